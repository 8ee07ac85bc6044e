// The Keys and Certificates dialog driven by keys alone, through the real loader and the
// card lab: a key pair generated, listed with its private half after the module's own PIN
// prompt, and deleted after the question.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

#include "app/keysdialog.h"
#include "app/operationrunner.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {
const QString kReader = "Window Keys Reader";

// The card as the registry would hand it over: its slot and its information read.
std::shared_ptr<CCard> cardIn(const QString& reader)
{
    korlab::Lab now = CLabFixture::instance().lab();
    const korlab::Reader* r = now.findReader(reader.toStdString());
    if (!r)
        return nullptr;
    auto card = std::make_shared<CCard>(static_cast<unsigned long>(r->slotId));
    CBaseLocker guard(card->lock());
    card->SetBasicCardInfo();
    return card;
}
// What takes the keys in window, once it is the active window again (after a dialog).
QWidget* focused(QWidget* window)
{
    QApplication::setActiveWindow(window);
    QWidget* w = QApplication::focusWidget();
    return w && w->window() == window ? w : window;
}
}  // namespace

class TestKeysDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { CLabFixture::instance(); }

    void generateAndDeleteByKeys()
    {
        auto& lab = CLabFixture::instance();
        lab.reset();
        lab.plug(kReader);
        lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"});
        lab.askpassAnswer("1234");
        QVERIFY(CPkcs11::GetInstance());
        const std::shared_ptr<CCard> card = cardIn(kReader);
        QVERIFY(card);

        int runs = 0;
        CKeysDialog dialog(
            card, kReader.toStdString(), [&](QWidget* window, const std::function<void()>& work) {
                ++runs;
                CGuiThreadQueue queue;
                std::string error;
                return runOnReaderOffGuiThread(window, queue, kReader.toStdString(), work, &error);
            });
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.refresh();
        auto* table = dialog.findChild<QTableWidget*>("m_objects");
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(!dialog.findChild<QWidget*>("m_delete")->isEnabled());

        // Alt+G, the key type chosen with the arrow keys, the label typed.
        DialogDriver driver;
        QString offered;
        driver.onDialog("keyTypeDialog", [&](QDialog* d) {
            auto* combo = d->findChild<QComboBox*>();
            for (int i = 0; i < combo->count(); ++i)
                offered += combo->itemText(i) + ' ';
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(d, Qt::Key_Return);
        });
        driver.onDialog("keyLabelDialog", [](QDialog* d) {
            QTest::keyClicks(d->findChild<QLineEdit*>(), "Login");
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::keyClick(focused(&dialog), Qt::Key_G, Qt::AltModifier);
        // A mnemonic clicks its button a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 20000);
        QCOMPARE(offered, QString("rsa2048 rsa3072 rsa4096 ec-p256 ec-p384 "));
        QCOMPARE(driver.unexpected(), QStringList());
        QCOMPARE(table->rowCount(), 2);  // listed after the log-in: both halves
        QCOMPARE(table->item(0, 1)->text(), QString("EC P-256"));
        QCOMPARE(table->item(0, 3)->text(), QString("Login"));
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(2));
        QVERIFY(!lab.askpassPrompts().isEmpty());  // the module asked for the PIN
        QVERIFY(dialog.findChild<QWidget*>("m_delete")->isEnabled());
        QVERIFY(!dialog.findChild<QWidget*>("m_export")->isEnabled());  // no certificate yet

        // Alt+D, the question answered No, then Yes, by keys.
        driver.onMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
        QTest::keyClick(focused(&dialog), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(driver.messages().size(), 1, 10000);
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(2));
        driver.onMessageBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Y); });
        QTest::keyClick(focused(&dialog), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 0, 20000);
        QCOMPARE(lab.card(kReader)->objects.size(), size_t(0));
        QVERIFY(runs >= 4);  // every card step went through the worker runner
        QCOMPARE(driver.pending(), 0);
    }
};

QTEST_MAIN(TestKeysDialog)
#include "tst_keysdialog.moc"
