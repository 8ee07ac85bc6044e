// The GUI thread's longest stall while the Keys and Certificates dialog lists the card,
// generates a key pair and deletes it, at 20 ms a card call and 2,000 ms a key generation
// (the goal: under 30 ms). Prints the figures; not a test.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdio>

#include "app/keysdialog.h"
#include "app/operationrunner.h"
#include "bench/support/heartbeat.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {
const QString kReader = "Bench Window Keys";
}

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this must come first;
    // offscreen lets the bench run with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CLabFixture& lab = CLabFixture::instance();
    lab.plug(kReader);
    lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"});
    lab.askpassAnswer("1234");
    if (lab.korsim({"latency", kReader, "20", "--keygen", "2000"}) != 0 || !CPkcs11::GetInstance())
        return 1;
    korlab::Lab now = lab.lab();
    auto card = std::make_shared<CCard>(
        static_cast<unsigned long>(now.findReader(kReader.toStdString())->slotId));
    {
        // The card lock is held for this block alone and is released before the dialog exists, so
        // the dialog's own card work does not start under it.
        CBaseLocker guard(card->lock());
        card->SetBasicCardInfo();
    }
    // The dialog hands its card work to this callback. Each call gets a queue and an error text of
    // its own; the text is dropped, and the dialog sees just the returned result.
    CKeysDialog dialog(
        card, kReader.toStdString(), [](QWidget* window, const std::function<void()>& work) {
            CGuiThreadQueue queue;
            QString error;
            return runOnReaderOffGuiThread(window, queue, kReader.toStdString(), work, &error);
        });
    dialog.show();
    CHeartbeat beat;
    beat.start();
    dialog.refresh();
    std::printf("20 ms a card call, 2,000 ms a key generation; longest GUI stall:\n");
    std::printf("  listing              %6.1f ms\n", beat.longestStallMs());

    DialogDriver driver;
    // Both answers are registered before the click: invokeMethod on an object of this thread calls
    // click directly, so main gets no further turn until the click has been handled.
    driver.onDialog("keyTypeDialog", [](QDialog* d) {
        d->findChild<QComboBox*>()->setCurrentIndex(3);  // ec-p256
        QTest::keyClick(d, Qt::Key_Return);
    });
    driver.onDialog("keyLabelDialog", [](QDialog* d) {
        QTest::keyClicks(d->findChild<QLineEdit*>(), "Bench");
        QTest::keyClick(d, Qt::Key_Return);
    });
    beat.start();
    QMetaObject::invokeMethod(dialog.findChild<QWidget*>("m_generate"), "click");
    std::printf("  key generation       %6.1f ms  (%d objects)\n", beat.longestStallMs(),
                int(dialog.objects().size()));

    driver.onMessageBox(QMessageBox::Yes);
    beat.start();
    QMetaObject::invokeMethod(dialog.findChild<QWidget*>("m_delete"), "click");
    std::printf("  deletion             %6.1f ms  (%d objects)\n", beat.longestStallMs(),
                int(dialog.objects().size()));
    // Exit code 0 needs an empty list after the deletion, so an object left on the card turns the
    // run into a failure.
    return dialog.objects().empty() ? 0 : 1;
}
