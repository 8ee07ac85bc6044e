// File > "Manage Profiles..." on the real window: the chooser is refreshed only when
// the profiles dialog reports a change.
#include <QComboBox>
#include <QTimer>
#include <QtTest>

#include "app/mainwindow.h"
#include "tests/profiledialogs/profiletestroot.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/windowprobe.h"

namespace {

QStringList entries(QComboBox* c)
{
    QStringList names;
    for (int i = 0; i < c->count(); ++i)
        names << c->itemText(i);
    return names;
}

}  // namespace

class TestProfilesMenu : public QObject {
    Q_OBJECT

    ProfileTestRoot root;  // before the window: its store reads NORDKEY_ROOT
    MainWindow* window = nullptr;

private slots:
    void initTestCase()
    {
        qputenv("HOME", root.configDir().toLocal8Bit());
        qunsetenv("KOR_DATABASE_PATH");
        root.touch("KorDefault.ppf");
        window = new MainWindow;
    }
    void cleanupTestCase() { delete window; }

    void closingWithoutChangeLeavesChooser()
    {
        QComboBox* chooser = MainWindowProbe(*window).chooser();
        chooser->clear();
        chooser->addItem("untouched");
        root.touch("Later.ppf");  // would show up in a refresh

        DialogDriver driver;
        driver.onDialog("profiles", [](QDialog* d) {
            // Open an editor and cancel it: still no change.
            QTimer::singleShot(0, d, [d] { DialogDriver::click(d, "pushButton_2"); });
        });
        driver.onDialog("formatParams", [](QDialog* e) { DialogDriver::click(e, "pushButton_2"); });
        driver.onDialog("profiles", [](QDialog* d) { DialogDriver::click(d, "m_close"); });
        MainWindowProbe(*window).manageProfiles();

        QCOMPARE(driver.dialogs(), (QStringList{"profiles", "formatParams", "profiles"}));
        QCOMPARE(entries(chooser), QStringList{"untouched"});
        QVERIFY(MainWindowProbe(*window).profilesDialogGone());
    }

    void savedProfileRefreshesChooser()
    {
        QComboBox* chooser = MainWindowProbe(*window).chooser();
        chooser->clear();
        chooser->addItem("stale");

        DialogDriver driver;
        driver.onDialog("profiles", [](QDialog* d) {
            QTimer::singleShot(0, d, [d] { DialogDriver::click(d, "pushButton_2"); });
        });
        driver.onDialog("formatParams", [](QDialog* e) {
            DialogDriver::setText(e, "prfEdit", "Office");
            DialogDriver::click(e, "pushButton");
        });
        driver.onDialog("profiles", [](QDialog* d) { DialogDriver::click(d, "m_close"); });
        MainWindowProbe(*window).manageProfiles();

        QCOMPARE(driver.unexpected(), QStringList());
        QVERIFY(QFile::exists(root.path("Office.ppf")));
        QCOMPARE(entries(chooser), (QStringList{"KorDefault.ppf", "Later.ppf", "Office.ppf"}));
        // Nothing remembered: the fallback profile is preselected.
        QCOMPARE(chooser->currentText(), QString("KorDefault.ppf"));
        QVERIFY(MainWindowProbe(*window).profilesDialogGone());
    }
};

QTEST_MAIN(TestProfilesMenu)
#include "tst_profilesmenu.moc"
