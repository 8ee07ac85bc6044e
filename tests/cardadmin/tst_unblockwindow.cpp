// PIN, Unblock User PIN... in the window, by keyboard alone: the menu, the question, the Set
// PIN dialog's user part with the profile's rules and the final message, on a card whose user
// PIN is locked.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QtTest>
#include <cstring>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "tests/support/windowsettled.h"
#include "ui_mainwindow.h"

namespace {

// Names the one reader that both rows share; each row puts a new card into it.
const QString kReader = QStringLiteral("Unblock Window Reader");
// Used twice, as the card's SO PIN on insertion and as the prepared answer to the prompt, so the
// two can't drift apart.
const QByteArray kSoPin = "12345678";
// Has to satisfy the profile written in initTestCase(): 9 characters lie between 6 and 12, and it
// has 4 digits where 1 is required.
const QByteArray kNewPin = "Fresh2468";

CLabFixture& lab() { return CLabFixture::instance(); }

// Keys on whatever has the focus (or on widget): "Tab", "Enter", "Down", "Y", "text:...".
void press(const QString& keys, QWidget* widget = nullptr)
{
    // Keys are separated by blanks, so a "text:" entry can't contain one itself.
    for (const QString& key : keys.split(' ', Qt::SkipEmptyParts)) {
        // The focus is looked up again for every key, so text after a "Tab" goes to the next
        // field.
        QWidget* target = widget ? widget : QApplication::focusWidget();
        QVERIFY2(target, qPrintable("nothing takes the key " + key));
        if (key.startsWith("text:"))
            QTest::keyClicks(target, key.mid(5));
        else if (key == "Tab")
            QTest::keyClick(target, Qt::Key_Tab);
        else if (key == "Enter")
            QTest::keyClick(target, Qt::Key_Return);
        else if (key == "Down")
            QTest::keyClick(target, Qt::Key_Down);
        else if (key == "Y")
            QTest::keyClick(target, Qt::Key_Y);
        else
            QFAIL(qPrintable("unknown key " + key));
    }
}

}  // namespace

// One window and one reader serve the whole run, while byKeyboard() inserts and locks a fresh card
// for each row.
class TestUnblockWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { delete mWindow; }
    void byKeyboard_data();
    void byKeyboard();

private:
    QTemporaryDir mHome;
    MainWindow* mWindow = nullptr;
    // Starts without a window; initTestCase() sets it once the window exists, and the probe must
    // not be used before that.
    MainWindowProbe mProbe{nullptr};
};

void TestUnblockWindow::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid());
    // Set before the window is created, so whatever it looks up under HOME lands in the temporary
    // directory.
    qputenv("HOME", mHome.path().toLocal8Bit());
    qunsetenv("KOR_DATABASE_PATH");
    // The chooser's only profile: the user PIN is typed.
    KORPASSWDINFO record = newProfileRecord();
    std::memset(record.cardLabel, ' ', 32);
    record.useUserPin = 0;
    record.useUnPin = 1;
    record.pinType = 1;
    // These limits come back as text in the rules check of byKeyboard(), so the two must change
    // together.
    record.maxChars = 12;
    record.minChars = 6;
    record.minAlpha = record.minUpper = record.minNon = 0;
    record.minNum = 1;
    record.repUser = 3;
    record.seqUser = 0;
    passwdDB store;
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    QVERIFY(store.writeProfile("Helpdesk.ppf", record));
    QVERIFY(lab().plug(kReader));
    mWindow = new MainWindow;
    mWindow->show();
    QVERIFY(QTest::qWaitForWindowActive(mWindow));
    mProbe.w = mWindow;
    // The first item added to an empty combo box becomes the current one, so this also selects the
    // profile.
    mProbe.ui()->m_comboBox->clear();
    mProbe.ui()->m_comboBox->addItem("Helpdesk.ppf");
}

void TestUnblockWindow::byKeyboard_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes, then the new PIN") << true;
    QTest::newRow("Enter answers No") << false;
}

void TestUnblockWindow::byKeyboard()
{
    QFETCH(bool, yes);
    // Takes out the card that the previous row left in the shared reader.
    lab().remove(kReader);
    // Each row has its own serial, so the wait on the table cell can't be satisfied by the
    // previous row's card.
    const QString serial = yes ? "UNBW0001" : "UNBW0002";
    QVERIFY(!lab()
                 .insert(kReader, {"--personalized", "--serial", serial, "--label", "Kept",
                                   "--so-pin", QString::fromLatin1(kSoPin), "--user-pin", "1234"})
                 .isEmpty());
    QCOMPARE(lab().korsim({"lock", kReader, "user"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.cell(4).startsWith(serial), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.settled(kReader.toStdString()), 10000);
    QTRY_VERIFY(mProbe.unblockAction()->isEnabled());
    // Set before the menu is used, so the answer is ready when the SO PIN is asked for.
    lab().askpassAnswer(kSoPin);

    DialogDriver driver;
    // What the Set PIN dialog showed: its admin half, and the rules beside the user PIN.
    bool adminShown = true;
    // Stays empty if the Set PIN dialog never opens, just as adminShown stays true; both checks at
    // the end then fail.
    QString rules;
    if (yes) {
        driver.onMessageBox([](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowActive(box));
            press("Y", box);
        });
        driver.onDialog("setPin", [&](QDialog* d) {
            // press() without a widget types into the focused one, so the dialog must be active
            // first.
            QVERIFY(QTest::qWaitForWindowActive(d));
            adminShown = d->findChild<QWidget*>("m_admin")->isVisible();
            if (auto* shown = d->findChild<QLabel*>("m_rulesText"))
                rules = shown->isVisible() ? shown->text() : QString();
            // The PIN is typed, repeated in the next field and confirmed with Enter.
            press("text:" + QString::fromLatin1(kNewPin) +
                  " Tab text:" + QString::fromLatin1(kNewPin) + " Enter");
        });
        driver.onMessageBox([](QMessageBox* box) { press("Enter", box); });
    } else {
        // Enter alone takes the default button, which must be No.
        driver.onMessageBox([](QMessageBox* box) { press("Enter", box); });
    }
    // Alt+P opens the PIN menu on "Manage..."; Down reaches the new entry.
    mWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mWindow));
    QTest::keyClick(mWindow, Qt::Key_P, Qt::AltModifier);
    QMenu* menu = mProbe.ui()->menu_PIN;
    QTRY_VERIFY(menu->isVisible());
    press("Down Enter", menu);
    // Yes leads to two messages, the question and the final report; No ends after the question.
    QTRY_VERIFY_WITH_TIMEOUT(driver.messages().size() == (yes ? 2 : 1), 20000);
    QTRY_VERIFY(mWindow->isEnabled());

    QCOMPARE(driver.unexpected(), QStringList());
    // Copied before the "verify" call below, so the retry counter shows what the unblocking did
    // and not what a correct PIN entry might change.
    const korlab::Card card = *lab().card(kReader);
    if (yes) {
        QCOMPARE(driver.messages().last(),
                 QString("The user PIN was unblocked and set. The card's keys, certificates and "
                         "label are unchanged."));
        QCOMPARE(lab().korsim({"verify", kReader, "user", QString::fromLatin1(kNewPin)}), 0);
        QCOMPARE(card.userRetries, card.userMax);
        QVERIFY(!adminShown);
        // The rules the profile sets for the user PIN; those at 0 ask nothing.
        QCOMPARE(rules, QString("Maximum length: 12 characters\nMinimum length: 6 characters\n"
                                "Minimum Digits: 1 characters\nMaximum repeating characters: 3"));
    } else {
        // After No the card must still be locked, with no tries left.
        QCOMPARE(card.userRetries, 0);
    }
    // Holds for both answers: neither path may touch the label.
    QCOMPARE(QString::fromStdString(card.label), QString("Kept"));
    QVERIFY(mProbe.ui()->m_format->isEnabled());
    QVERIFY(mProbe.ui()->menu_PIN->isEnabled());
}

QTEST_MAIN(TestUnblockWindow)
#include "tst_unblockwindow.moc"
