// End to end: a profile made in the profile editor, then used by "Format" on a lab card.
#include <QComboBox>
#include <QDir>
#include <QTimer>
#include <QtTest>

#include "app/mainwindow.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"

namespace {
const char* const kReader = "Lab Reader 1";
}

class TestProfileFormat : public QObject {
    Q_OBJECT

    MainWindow* window = nullptr;

private slots:
    void initTestCase()
    {
        CLabFixture& lab = CLabFixture::instance();  // before the module is loaded
        qputenv("HOME", (lab.root() + "/home").toUtf8());
        // A home that exists: the audit log of the format goes there.
        QVERIFY(QDir().mkpath(lab.root() + "/home"));
        qunsetenv("KOR_DATABASE_PATH");
        QVERIFY(lab.plug(kReader));
        // An ordinary card: a profile made in the editor (verification type 0) must work on it.
        QVERIFY(!lab.insert(kReader).isEmpty());
        window = new MainWindow;
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(*window).card() != nullptr, 10000);
    }
    void cleanupTestCase() { delete window; }

    void editorProfileFormatsCard()
    {
        CLabFixture& lab = CLabFixture::instance();
        DialogDriver driver;
        driver.onDialog("profiles", [](QDialog* d) {
            QTimer::singleShot(0, d, [d] { DialogDriver::click(d, "pushButton_2"); });
        });
        driver.onDialog("formatParams", [](QDialog* e) {
            DialogDriver::setText(e, "prfEdit", "Office");
            DialogDriver::setText(e, "LabelEdit", "Office card");
            DialogDriver::click(e, "pushButton");  // the shipped PINs, stored in the profile
        });
        driver.onDialog("profiles", [](QDialog* d) { DialogDriver::click(d, "m_close"); });
        MainWindowProbe(*window).manageProfiles();
        QCOMPARE(driver.unexpected(), QStringList());

        QComboBox* chooser = MainWindowProbe(*window).chooser();
        const int office = chooser->findText("Office.ppf");
        QVERIFY(office >= 0);
        chooser->setCurrentIndex(office);

        driver.onMessageBox(QMessageBox::Ok);
        MainWindowProbe(*window).format();
        QCOMPARE(driver.messages(), QStringList{"Card was successfully personalized."});

        const auto card = lab.card(kReader);
        QVERIFY(card.has_value());
        QVERIFY(card->personalized);
        QCOMPARE(lab.label(kReader), QString("Office card"));
        QVERIFY(lab.verifyPin(kReader, true, "52830796"));
        QVERIFY(lab.verifyPin(kReader, false, "47315926"));
        QCOMPARE(card->userMax, 10);  // the new-profile attempts
        QCOMPARE(card->soMax, 3);
    }
};

QTEST_MAIN(TestProfileFormat)
#include "tst_profileformat.moc"
