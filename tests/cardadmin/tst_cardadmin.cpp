// Card administration through the real window, loader and card lab: wipe, label
// change, card settings, the PIN program and the default-certificate command.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "lab/korlab/korblock.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/windowprobe.h"
#include "tests/support/windowsettled.h"
#include "token/vendorfunctions.h"
#include "ui_mainwindow.h"

namespace {

// Its blanks matter to pinToolStartedByItsPath: the tool must get this name as one argument, not
// split into six words.
const QString kReader = QStringLiteral("Nordkey Lab Reader 0 with blanks");
// Each personalized card is inserted with either this PIN or kAdminKey, never both, and that
// choice decides how a wipe or a settings change must authenticate. The rows for a wrong PIN use
// "00000000" and "9999", so the PINs here must stay different from those.
const QString kSoPin = "87654321";
const QString kUserPin = "1234";
const QString kAdminKey = "0123456789ABCDEFFEDCBA9876543210";

// The values stand in column 1 of the table. A missing item gives an empty string, so a cell that
// was cleared and a cell that was never filled compare alike.
QString tableText(MainWindowProbe& p, int row)
{
    QTableWidgetItem* item = p.ui()->tableWidget->item(row, 1);
    return item ? item->text() : QString();
}

// Labels are 32 characters on the card and in the table, so "Lab 1" gets 27 trailing blanks. A
// longer string comes back uncut; changeLabel_data does the cutting for its long label itself.
QString padded(const QString& s) { return s.leftJustified(32, ' '); }

}  // namespace

// Each test follows the same path: useCard puts a new card in the lab reader and waits for the
// window to show it, fail and the askpass calls set how the module will behave, DialogDriver is
// told how to handle the coming dialogs, and then mProbe runs one command of the window. The
// checks compare what the user saw with what the lab's card holds afterwards. The window and the
// lab are shared by all the tests, so cleanup must take back every fault and PIN answer between
// them.
class TestCardAdmin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs this after each data row, also after one that failed, so no row inherits a
    // fault or a PIN from the row before.
    void cleanup();

    void wipeBlankCard_data();
    void wipeBlankCard();
    void wipePersonalized_data();
    void wipePersonalized();
    void wipeAsksTheCard_data();
    void wipeAsksTheCard();
    void wipeChallengeResponse_data();
    void wipeChallengeResponse();

    void changeLabel_data();
    void changeLabel();

    void settingsShownAndClosed();
    void settingsApplied();
    void settingsWriteFaults_data();
    void settingsWriteFaults();
    void settingsAuthentication_data();
    void settingsAuthentication();

    void pinToolMissing();
    void pinToolStartedByItsPath();
    void defaultCertificate();

private:
    CLabFixture& lab() { return CLabFixture::instance(); }
    // A fresh card in the reader, shown by the window and clicked.
    void useCard(const QStringList& insertOptions);
    // Makes the named module call fail until cleanup. A number after the colon narrows it to one
    // function code, as in "C_Control:6". With rv left at 0 the call still fails; a test passes a
    // code only where the window's message depends on it.
    void fail(const QString& call, unsigned long rv = 0);
    // Changes the kept parameter block of the card in the reader.
    void editBlock(const std::function<void(korlab::Card&)>& fn);
    // The module's PIN prompts since useCard.
    QStringList newPrompts();

    // Serves as HOME for the whole run and also holds the PIN program's record and the decoy
    // program.
    QTemporaryDir mHome;
    MainWindow* mWindow = nullptr;
    // Gets its window in initTestCase, because the window may be built only after the lab has set
    // up the environment.
    MainWindowProbe mProbe{nullptr};
    // The calls made to fail since the last cleanup, which is the list cleanup has to clear.
    QStringList mFaults;
    // The lab's list of prompts keeps growing through the run; this is its length when the current
    // card was ready.
    int mPromptsBefore = 0;
    // Counts the cards inserted by useCard, so that no two of them share a serial number.
    int mSerial = 0;
};

void TestCardAdmin::initTestCase()
{
    lab();  // the lab root and environment before anything loads the module
    QVERIFY(mHome.isValid());
    qputenv("HOME", mHome.path().toLocal8Bit());
    qunsetenv("KOR_DATABASE_PATH");
    // The reader and a first card are in place before the window is built, so it has a current
    // reader from the start.
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader).isEmpty());
    mWindow = new MainWindow;
    mWindow->show();
    mProbe.w = mWindow;
    QCOMPARE(QString::fromStdString(mProbe.current()), kReader);
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.card() != nullptr, 5000);
}

// If initTestCase stopped before building the window, the pointer is still null and the delete
// does nothing.
void TestCardAdmin::cleanupTestCase() { delete mWindow; }

void TestCardAdmin::cleanup()
{
    for (const QString& call : mFaults)
        lab().clearFault(kReader, call);
    mFaults.clear();
    // Back to cancelling, so that a prompt a later test does not expect is cancelled and not
    // answered with a PIN left over from this one.
    lab().askpassCancel();
}

// A call is noted for cleanup only once the lab has accepted the fault. Tests call this after
// useCard, so that the window's first reading of the new card is not disturbed.
void TestCardAdmin::fail(const QString& call, unsigned long rv)
{
    QVERIFY(lab().fail(kReader, call, rv));
    mFaults << call;
}

// Returns only when the window has caught up with the new card. Without the waits a test could run
// its command while the table and the menu still belong to the card before.
void TestCardAdmin::useCard(const QStringList& insertOptions)
{
    // The first card is SER00001, the second SER00002: five digits, filled with zeros.
    const QString serial = QStringLiteral("SER%1").arg(++mSerial, 5, 10, QLatin1Char('0'));
    QVERIFY(lab().remove(kReader));
    QVERIFY(!lab().insert(kReader, QStringList{"--serial", serial} + insertOptions).isEmpty());
    // The serial number is new for every card, so its appearance in row 4 proves that the table
    // shows this card and not the previous one.
    QTRY_VERIFY_WITH_TIMEOUT(tableText(mProbe, 4).startsWith(serial), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(mProbe.settled(kReader.toStdString()), 10000);
    // A click sets the card commands for this card.
    mProbe.clickReader(0);
    // Counted last, so that prompts from before this point are not charged to the command under
    // test.
    mPromptsBefore = lab().askpassPrompts().size();
}

// With 3 prompts before the command and 4 now, this gives the one at index 3. An empty list means
// that the module asked for no PIN.
QStringList TestCardAdmin::newPrompts() { return lab().askpassPrompts().mid(mPromptsBefore); }

// Writes to the lab's own store and not through a module call, so it needs no log-in and can set
// up states that the window has not been told about.
void TestCardAdmin::editBlock(const std::function<void(korlab::Card&)>& fn)
{
    std::string err;
    const std::string reader = kReader.toStdString();
    const bool ok = korlab::Store().update(
        [&](korlab::Lab& l) {
            // Both the reader and a card in it are needed; if either is missing, fn is not called.
            korlab::Reader* r = l.findReader(reader);
            korlab::Card* c = r ? l.cardIn(*r) : nullptr;
            if (!c)
                return false;
            fn(*c);
            return true;
        },
        &err);
    QVERIFY2(ok, err.c_str());
}

namespace {

// Stores the number with its lowest byte first: 5400 is 0x1518, so the four bytes become 18 15 00
// 00. The cast to unsigned keeps the shift well defined for a negative value.
void put32(korlab::Card& c, int offset, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        c.block[size_t(offset + i)] = uint8_t(uint32_t(value) >> (8 * i));
}

// The inverse of put32: the bytes 18 15 00 00 give 5400 again.
int32_t get32(const korlab::Card& c, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(c.block[size_t(offset + i)]) << (8 * i);
    return int32_t(v);
}

// Compared with the message box word for word, so a change to the window's text must be made here
// as well.
const QString kWipeQuestion =
    "Are you sure that you want to wipe the card? all your keys and certificates will be lost.";
const QString kWipeFailed = "An error occurred while wiping the card";

}  // namespace

// ---- Wipe -------------------------------------------------------------------

void TestCardAdmin::wipeBlankCard_data()
{
    QTest::addColumn<bool>("deleteFails");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("deleted") << false << QStringList();
    QTest::newRow("deletion refused") << true << QStringList{kWipeFailed};
}

// A blank card holds nothing to lose, so it is deleted without a question. The proof is indirect:
// the calls for a session, a log-in and an erase are all made to fail, and the wipe must still
// succeed without a message.
void TestCardAdmin::wipeBlankCard()
{
    QFETCH(bool, deleteFails);
    QFETCH(QStringList, messages);
    useCard({});
    // No question, no session, no log-in, no erase: C_DeleteMF alone.
    fail("C_OpenSession");
    fail("C_Login");
    fail("C_Control:6");
    if (deleteFails)
        fail("C_DeleteMF");
    // The answers are set before the command, because wipe does not return while one of its
    // message boxes is open.
    DialogDriver driver;
    for (int i = 0; i < messages.size(); ++i)
        driver.onMessageBox();
    mProbe.wipe();
    QCOMPARE(driver.messages(), messages);
    QCOMPARE(newPrompts(), QStringList());
    QVERIFY(mWindow->isEnabled());
    // The commands must be usable again after a refused deletion too, so these checks stand
    // outside the condition below.
    QVERIFY(mProbe.ui()->m_format->isEnabled());
    QVERIFY(mProbe.ui()->menu_Card->isEnabled());
    QVERIFY(mProbe.ui()->menu_PIN->isEnabled());
    // After a wipe, row 2 reads "Not Personalized", whereas a blank card that was just inserted
    // reads "Card is not personalized". The actions that need a personalized card go off with it.
    if (!deleteFails) {
        QCOMPARE(tableText(mProbe, 1), QString());
        QCOMPARE(tableText(mProbe, 2), QString("Not Personalized"));
        QVERIFY(!mProbe.changeLabelAction()->isEnabled());
        QVERIFY(!mProbe.wipeAction()->isEnabled());
        QVERIFY(!mProbe.modifyAdminAction()->isEnabled());
    }
}

// There are two ways to wipe. The card may delete itself with C_DeleteMF, and if that fails the
// window logs in as SO and erases with C_Control:6. Every row but the first makes C_DeleteMF fail
// in order to reach the second way.
void TestCardAdmin::wipePersonalized_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("soPin");  // empty: the prompt is cancelled
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("wiped");

    const int yes = QMessageBox::Yes;
    // With C_Login and C_OpenSession failing and no PIN on offer, this row can pass only if
    // C_DeleteMF alone was enough.
    QTest::newRow("deleted by the card, no log-in")
        << QStringList{"C_Login", "C_OpenSession"} << yes << QByteArray()
        << QStringList{kWipeQuestion} << true;
    QTest::newRow("SO log-in and erase") << QStringList{"C_DeleteMF"} << yes << kSoPin.toLatin1()
                                         << QStringList{kWipeQuestion} << true;
    // Two boxes follow the question: the module's return code in hexadecimal, then the tries left,
    // which are 2 after the first wrong SO PIN on a fresh card.
    QTest::newRow("wrong SO PIN") << QStringList{"C_DeleteMF"} << yes << QByteArray("00000000")
                                  << QStringList{kWipeQuestion, "A0",
                                                 "Verification failure. Number of retries : 2"}
                                  << false;
    QTest::newRow("SO prompt cancelled") << QStringList{"C_DeleteMF"} << yes << QByteArray()
                                         << QStringList{kWipeQuestion, "50", kWipeFailed} << false;
    QTest::newRow("no session") << QStringList{"C_DeleteMF", "C_OpenSession"} << yes
                                << kSoPin.toLatin1() << QStringList{kWipeQuestion, kWipeFailed}
                                << false;
    QTest::newRow("erase refused")
        << QStringList{"C_DeleteMF", "C_Control:6"} << yes << kSoPin.toLatin1()
        << QStringList{kWipeQuestion, kWipeFailed} << false;
    // The right PIN is ready here, so if the window went on in spite of the "No", the log-in and
    // erase would succeed and the card would show it.
    QTest::newRow("declined") << QStringList{"C_DeleteMF"} << int(QMessageBox::No)
                              << kSoPin.toLatin1() << QStringList{kWipeQuestion} << false;
}

void TestCardAdmin::wipePersonalized()
{
    QFETCH(QStringList, faults);
    QFETCH(int, answer);
    QFETCH(QByteArray, soPin);
    QFETCH(QStringList, messages);
    QFETCH(bool, wiped);

    useCard({"--personalized", "--label", "Wipe me", "--so-pin", kSoPin, "--user-pin", kUserPin});
    for (const QString& call : faults)
        fail(call);
    if (soPin.isEmpty())
        lab().askpassCancel();
    else
        lab().askpassAnswer(soPin);
    // Kept from before the wipe, since a wipe that fails must leave this very text in the table.
    const QString label = tableText(mProbe, 1);

    DialogDriver driver;
    driver.onMessageBox(QMessageBox::StandardButton(answer));
    // Starts at 1, because the first message is the question, which already has its answer above.
    for (int i = 1; i < messages.size(); ++i)
        driver.onMessageBox();
    mProbe.wipe();
    QCOMPARE(driver.messages(), messages);
    // The card in the lab and the table are checked separately: the window must neither claim a
    // wipe that did not happen nor miss one that did.
    QCOMPARE(lab().card(kReader)->personalized, !wiped);
    QCOMPARE(tableText(mProbe, 1), wiped ? QString() : label);
    QCOMPARE(tableText(mProbe, 2), wiped ? QString("Not Personalized") : QString("Personalized"));
    QCOMPARE(mProbe.wipeAction()->isEnabled(), !wiped);
    QVERIFY(mWindow->isEnabled());
    QVERIFY(mProbe.ui()->m_format->isEnabled());
    QVERIFY(mProbe.ui()->menu_Card->isEnabled());
    QVERIFY(mProbe.ui()->menu_PIN->isEnabled());
}

// In the last row the card's state cannot be read at all, and the question must still come: not
// knowing counts as having something to lose.
void TestCardAdmin::wipeAsksTheCard_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("wiped");
    QTest::newRow("personalized meanwhile, declined")
        << QStringList() << int(QMessageBox::No) << false;
    QTest::newRow("personalized meanwhile, confirmed")
        << QStringList() << int(QMessageBox::Yes) << true;
    QTest::newRow("state unreadable, declined")
        << QStringList{"C_GetTokenInfo"} << int(QMessageBox::No) << false;
}

void TestCardAdmin::wipeAsksTheCard()
{
    // The window shows a blank card; another process personalizes it meanwhile. Wipe card
    // must ask the card, not the table, whether keys would be lost.
    QFETCH(QStringList, faults);
    QFETCH(int, answer);
    QFETCH(bool, wiped);
    useCard({});
    QCOMPARE(tableText(mProbe, 2), QString("Card is not personalized"));
    // The window gets no sign of this change. Its table goes on saying that the card is blank,
    // which is the situation under test.
    editBlock([](korlab::Card& c) {
        c.personalized = true;
        c.label = "Personalized meanwhile";
        c.hasBlock = true;
        c.block[korlab::BlockAt::Wipe] = 1;  // the card may delete itself: no log-in needed
    });
    for (const QString& call : faults)
        fail(call);

    DialogDriver driver;
    driver.onMessageBox(QMessageBox::StandardButton(answer));
    mProbe.wipe();
    // Exactly one box in every row: the question is asked even though the table shows a blank
    // card, and a confirmed wipe adds no further message.
    QCOMPARE(driver.messages(), QStringList{kWipeQuestion});
    QCOMPARE(lab().card(kReader)->personalized, !wiped);
    QVERIFY(mWindow->isEnabled());
    QVERIFY(mProbe.ui()->m_format->isEnabled());
}

// These cards have an admin key in place of an SO PIN. The dialog "resp" shows a challenge from
// the card and takes the response to it, and unlike a settings change, a wipe works without the
// admin-card library too.
void TestCardAdmin::wipeChallengeResponse_data()
{
    QTest::addColumn<bool>("adminLib");
    QTest::addColumn<QString>("response");  // "right", "wrong" or "cancel"
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("wiped");

    // Without the library first: a library once loaded stays loaded in the process.
    QTest::newRow("without the library") << false << "right" << QStringList{kWipeQuestion} << true;
    QTest::newRow("wrong response")
        << false << "wrong"
        << QStringList{kWipeQuestion, "Verification failure. Number of retries : 2"} << false;
    QTest::newRow("cancelled") << false << "cancel"
                               << QStringList{kWipeQuestion, "The operation was canceled"} << false;
    QTest::newRow("with the admin-card library")
        << true << "right" << QStringList{kWipeQuestion} << true;
}

void TestCardAdmin::wipeChallengeResponse()
{
    QFETCH(bool, adminLib);
    QFETCH(QString, response);
    QFETCH(QStringList, messages);
    QFETCH(bool, wiped);

    QVERIFY(lab().setAdminLibInstalled(adminLib));
    mProbe.forgetAdminLib(true);
    useCard(
        {"--personalized", "--label", "CR card", "--admin-key", kAdminKey, "--user-pin", kUserPin});
    // The card may not delete itself, so the wipe has to go through the challenge and response.
    fail("C_DeleteMF");

    DialogDriver driver;
    driver.onMessageBox(QMessageBox::Yes);
    // Read inside the callback, because the dialog exists only while wipe is running.
    bool divHidden = false;
    driver.onDialog("resp", [&](QDialog* d) {
        divHidden = d->findChild<QLineEdit*>("divE")->isHidden();
        if (response == "cancel") {
            DialogDriver::click(d, "m_can");
            return;
        }
        // The dialog shows the challenge as hexadecimal digits, and the response is typed in the
        // same form.
        const QByteArray challenge = QByteArray::fromHex(DialogDriver::text(d, "chalE").toLatin1());
        QByteArray answer = lab().response(kReader, challenge);
        // Flipping the lowest bit of the first byte, say 3A to 3B, gives a response of the right
        // length that is certain to be wrong.
        if (response == "wrong")
            answer[0] = char(answer[0] ^ 0x01);
        DialogDriver::setText(d, "respE", QString::fromLatin1(answer.toHex()));
        DialogDriver::click(d, "m_ok");
    });
    for (int i = 1; i < messages.size(); ++i)
        driver.onMessageBox();
    mProbe.wipe();
    QCOMPARE(driver.messages(), messages);
    QCOMPARE(driver.dialogs(), QStringList{"resp"});
    // Diversification data from the library hide the field for typed ones; no admin
    // card is in play, so no admin-card question either.
    QCOMPARE(divHidden, adminLib);
    // An admin key is not a PIN, so the module's PIN prompt must not appear.
    QCOMPARE(newPrompts(), QStringList());
    QCOMPARE(lab().card(kReader)->personalized, !wiped);
    QVERIFY(mWindow->isEnabled());
    QCOMPARE(mProbe.wipeAction()->isEnabled(), !wiped);
}

// ---- Label ------------------------------------------------------------------

void TestCardAdmin::changeLabel_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("userPin");  // empty: the prompt is cancelled
    QTest::addColumn<QString>("fault");
    QTest::addColumn<unsigned long>("faultRv");
    QTest::addColumn<QString>("label");  // on the card afterwards, without padding
    QTest::addColumn<QStringList>("messages");

    const QString old = "Old label";
    QTest::newRow("short label padded")
        << "Lab 1" << kUserPin.toLatin1() << "" << 0ul << "Lab 1" << QStringList();
    // Forty characters are typed and the first 32 kept, so the label on the card ends in "8901".
    QTest::newRow("long label cut")
        << QString("0123456789").repeated(4) << kUserPin.toLatin1() << "" << 0ul
        << QString("0123456789").repeated(4).left(32) << QStringList();
    // A user who cancels the PIN prompt knows it, so no message follows.
    QTest::newRow("prompt cancelled")
        << "Lab 2" << QByteArray() << "" << 0ul << old << QStringList();
    QTest::newRow("wrong PIN") << "Lab 3" << QByteArray("9999") << "" << 0ul << old
                               << QStringList{"Verification failure. Number of retries : 9"};
    // 0xA4 is Cryptoki's CKR_PIN_LOCKED. The code has to be given here, since the message is
    // chosen by it.
    QTest::newRow("PIN blocked") << "Lab 4" << kUserPin.toLatin1() << "C_Login" << 0xA4ul << old
                                 << QStringList{"the PIN is blocked."};
    QTest::newRow("write refused") << "Lab 5" << kUserPin.toLatin1() << "C_Control:5" << 0ul << old
                                   << QStringList{"Unknown card error ,failed to change the "
                                                  "label."};
    QTest::newRow("no session") << "Lab 6" << kUserPin.toLatin1() << "C_OpenSession" << 0ul << old
                                << QStringList{"Error occurred while connecting to the card"};
}

void TestCardAdmin::changeLabel()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, userPin);
    QFETCH(QString, fault);
    QFETCH(unsigned long, faultRv);
    QFETCH(QString, label);
    QFETCH(QStringList, messages);

    useCard({"--personalized", "--label", "Old label", "--so-pin", kSoPin, "--user-pin", kUserPin});
    if (!fault.isEmpty())
        fail(fault, faultRv);
    if (userPin.isEmpty())
        lab().askpassCancel();
    else
        lab().askpassAnswer(userPin);

    DialogDriver driver;
    QString shown;
    driver.onDialog("setLabel", [&](QDialog* d) {
        shown = DialogDriver::text(d, "lineEdit");
        DialogDriver::setText(d, "lineEdit", typed);
        DialogDriver::click(d, "m_ok");
    });
    for (int i = 0; i < messages.size(); ++i)
        driver.onMessageBox();
    mProbe.changeLabel();
    // The field starts with the label the table shows, trailing blanks included.
    QCOMPARE(shown, padded("Old label"));
    QCOMPARE(driver.messages(), messages);
    // The lab gives the label without its padding, while the table shows all 32 characters, hence
    // the two forms of the same expected value.
    QCOMPARE(lab().label(kReader), label);
    QCOMPARE(tableText(mProbe, 1), padded(label));
    // With either of these calls failing, the test does not ask for a prompt. In the other rows
    // there is exactly one, also where it was cancelled or the PIN was wrong.
    if (fault != "C_OpenSession" && fault != "C_Login") {
        // The user, not the SO, was asked, in the module's own prompt.
        QCOMPARE(newPrompts().size(), 1);
        QVERIFY2(newPrompts().value(0).startsWith("Enter the user PIN"),
                 qPrintable(newPrompts().value(0)));
    }
    QVERIFY(mWindow->isEnabled());
}

// ---- Card settings ----------------------------------------------------------

void TestCardAdmin::settingsShownAndClosed()
{
    useCard({"--personalized", "--label", "Settings", "--so-pin", kSoPin, "--user-pin", kUserPin});
    // The validity at offset 56 is in seconds and shown in minutes, so 5400 must appear as 90. The
    // days at offset 60 are shown as they are, and byte 84 is the box m_changeA.
    editBlock([](korlab::Card& c) {
        put32(c, 56, 5400);
        put32(c, 60, 30);
        c.block[84] = 1;
    });
    const korlab::Card before = *lab().card(kReader);

    DialogDriver driver;
    // Each starts as the opposite of what is expected below, so the test cannot pass if the
    // callback never ran.
    bool valid = false, exp = false, changeA = false, change = true;
    QString minutes, days, label;
    driver.onDialog("modifyAdmin", [&](QDialog* d) {
        valid = d->findChild<QCheckBox*>("m_valid")->isChecked();
        exp = d->findChild<QCheckBox*>("m_exp")->isChecked();
        changeA = d->findChild<QCheckBox*>("m_changeA")->isChecked();
        change = d->findChild<QCheckBox*>("m_change")->isChecked();
        minutes = DialogDriver::text(d, "MinEdit");
        days = DialogDriver::text(d, "DaysEdit");
        label = DialogDriver::text(d, "labelE");
        // The label and a box are changed before closing. Otherwise a "Close" that wrote the
        // fields back would leave the card as it was and go unnoticed.
        DialogDriver::setText(d, "labelE", "Not written");
        d->findChild<QCheckBox*>("m_valid")->setChecked(false);
        DialogDriver::click(d, "m_close");
    });
    mProbe.modifySettings();
    QCOMPARE(driver.dialogs(), QStringList{"modifyAdmin"});
    QCOMPARE(driver.messages(), QStringList());
    QVERIFY(valid);
    QCOMPARE(minutes, QString("90"));
    QVERIFY(exp);
    QCOMPARE(days, QString("30"));
    QVERIFY(changeA);
    QVERIFY(!change);
    QCOMPARE(label, QString("Settings"));
    // "Close" writes nothing and logs nobody in.
    const korlab::Card after = *lab().card(kReader);
    QCOMPARE(QString::fromStdString(after.label), QString::fromStdString(before.label));
    QVERIFY(after.block == before.block);
    // These two flags are kept outside the parameter block, so the comparison of the blocks does
    // not cover them.
    QCOMPARE(after.validFlag, before.validFlag);
    QCOMPARE(after.mustChange, before.mustChange);
    QCOMPARE(newPrompts(), QStringList());
}

void TestCardAdmin::settingsApplied()
{
    useCard({"--personalized", "--label", "My card", "--so-pin", kSoPin, "--user-pin", kUserPin});
    // Just under a minute: 59 / 60 is 0 in whole minutes, the edge between a validity in minutes
    // and none.
    editBlock([](korlab::Card& c) { put32(c, 56, 59); });
    lab().askpassAnswer(kSoPin.toLatin1());

    DialogDriver driver;
    QString minutes;
    driver.onDialog("modifyAdmin", [&](QDialog* d) {
        minutes = DialogDriver::text(d, "MinEdit");
        d->findChild<QCheckBox*>("m_exp")->setChecked(true);
        DialogDriver::setText(d, "DaysEdit", "45");
        d->findChild<QCheckBox*>("m_changeA")->setChecked(true);
        d->findChild<QCheckBox*>("m_change")->setChecked(true);
        DialogDriver::click(d, "m_ok");
    });
    mProbe.modifySettings();
    QCOMPARE(driver.messages(), QStringList());
    // 59 seconds are 0 minutes, and 0 minutes apply as the card's validity flag.
    QCOMPARE(minutes, QString("0"));
    const korlab::Card card = *lab().card(kReader);
    QVERIFY(card.validFlag);
    // The 59 seconds are replaced by what the dialog showed, so applying the settings stores 0
    // even though nobody touched the minutes.
    QCOMPARE(get32(card, 56), 0);
    QCOMPARE(get32(card, 60), 45);
    QCOMPARE(int(card.block[84]), 1);
    QVERIFY(card.mustChange);
    // Written back with its blanks, which the card keeps as padding.
    QCOMPARE(QString::fromStdString(card.label), QString("My card"));
    QCOMPARE(tableText(mProbe, 1), padded("My card"));
    // One log-in covers all the settings, so the SO is asked once and not for each write.
    QCOMPARE(newPrompts().size(), 1);
    QVERIFY(newPrompts().value(0).startsWith("Enter the SO PIN"));
    QVERIFY(mWindow->isEnabled());
}

// The settings are written in the order 5, 117, 34, 18, 58, 2. A refused label is reported and the
// rest are still written; any later refusal ends the writing. So when 34 fails, 5 and 117 are on
// the card while 18, 58 and 2 are not.
void TestCardAdmin::settingsWriteFaults_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<int>>("written");  // the settings the card took

    const QString unknown = "Unknown error occurred";
    QTest::newRow("label") << 5 << "Unknown card error ,failed to change the label."
                           << QList<int>{117, 34, 18, 58, 2};
    QTest::newRow("validity flag") << 117 << unknown << QList<int>{5};
    QTest::newRow("validity") << 34 << unknown << QList<int>{5, 117};
    QTest::newRow("expiry") << 18 << unknown << QList<int>{5, 117, 34};
    QTest::newRow("change after unlock") << 58 << unknown << QList<int>{5, 117, 34, 18};
    QTest::newRow("change at first use") << 2 << unknown << QList<int>{5, 117, 34, 18, 58};
}

void TestCardAdmin::settingsWriteFaults()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QList<int>, written);

    useCard({"--personalized", "--label", "Faults", "--so-pin", kSoPin, "--user-pin", kUserPin});
    // Every starting value differs from the one typed below: 600 seconds against 0, 10 days
    // against 45, byte 84 clear against set. A new value on the card therefore proves that its
    // write took place.
    editBlock([](korlab::Card& c) {
        put32(c, 56, 600);
        put32(c, 60, 10);
        c.block[84] = 0;
    });
    lab().askpassAnswer(kSoPin.toLatin1());
    fail(QStringLiteral("C_Control:%1").arg(code));

    DialogDriver driver;
    driver.onDialog("modifyAdmin", [](QDialog* d) {
        DialogDriver::setText(d, "labelE", "Written");
        // Zero minutes stand for two settings, the validity flag (117) and the validity itself
        // (34), which is how one field can reach both rows.
        DialogDriver::setText(d, "MinEdit", "0");
        DialogDriver::setText(d, "DaysEdit", "45");
        d->findChild<QCheckBox*>("m_changeA")->setChecked(true);
        d->findChild<QCheckBox*>("m_change")->setChecked(true);
        DialogDriver::click(d, "m_ok");
    });
    // One box in every row, also where the label is refused and the later settings still go
    // through.
    driver.onMessageBox();
    mProbe.modifySettings();
    QCOMPARE(driver.messages(), QStringList{message});

    // Each setting leaves its own trace on the card.
    const korlab::Card card = *lab().card(kReader);
    // Filled in the order of writing, as the lists in the data are, because QCOMPARE on lists
    // compares the order too.
    QList<int> took;
    if (card.label == "Written")
        took << 5;
    if (card.validFlag)
        took << 117;
    if (get32(card, 56) == 0)
        took << 34;
    if (get32(card, 60) == 45)
        took << 18;
    if (card.block[84] == 1)
        took << 58;
    if (card.mustChange)
        took << 2;
    QCOMPARE(took, written);
    QVERIFY(mWindow->isEnabled());
}

// A failed log-in must leave the whole card alone, so the label is enough to tell whether anything
// was written.
void TestCardAdmin::settingsAuthentication_data()
{
    QTest::addColumn<bool>("adminKey");  // challenge-response card, else SO PIN
    QTest::addColumn<bool>("adminLib");
    QTest::addColumn<QString>("answer");  // SO PIN, "cancel", or for the key "right"/"wrong"
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("written");

    const QStringList settings{"modifyAdmin"};
    const QStringList withResp{"modifyAdmin", "resp"};
    const QString unknown = "Unknown error occurred";
    QTest::newRow("wrong SO PIN") << false << false << "00000000"
                                  << ""
                                  << QStringList{"Verification failure. Number of retries : 2"}
                                  << settings << false;
    // The tries left are read with a separate call. If that fails too, the message still reports
    // the wrong PIN and puts "Unknown" where the number would be.
    QTest::newRow("wrong SO PIN, status unreadable")
        << false << false << "00000000"
        << "C_Control:4" << QStringList{"Verification failure. Number of retries : Unknown"}
        << settings << false;
    // Cancelling the SO prompt is silent, whereas cancelling the "resp" dialog further down gives
    // the message for an unknown error.
    QTest::newRow("SO prompt cancelled") << false << false << "cancel"
                                         << "" << QStringList() << settings << false;
    QTest::newRow("no session") << false << false << kSoPin << "C_OpenSession"
                                << QStringList{"Error occurred while connecting to the card"}
                                << settings << false;
    // Without the library first: a library once loaded stays loaded in the process.
    QTest::newRow("key without the library") << true << false << "right"
                                             << "" << QStringList{unknown} << settings << false;
    QTest::newRow("key, right response") << true << true << "right"
                                         << "" << QStringList() << withResp << true;
    QTest::newRow("key, wrong response")
        << true << true << "wrong"
        << "" << QStringList{"Verification failure. Number of retries : 2"} << withResp << false;
    QTest::newRow("key, response cancelled") << true << true << "cancel"
                                             << "" << QStringList{unknown} << withResp << false;
    // The challenge is fetched before the dialog opens, so when that call fails "resp" never
    // appears.
    QTest::newRow("key, no challenge")
        << true << true << "right"
        << "C_Control2:5" << QStringList{"Failed to get random from the card."} << settings
        << false;
}

void TestCardAdmin::settingsAuthentication()
{
    QFETCH(bool, adminKey);
    QFETCH(bool, adminLib);
    QFETCH(QString, answer);
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, written);

    QVERIFY(lab().setAdminLibInstalled(adminLib));
    mProbe.forgetAdminLib(true);
    if (adminKey)
        useCard({"--personalized", "--label", "Auth", "--admin-key", kAdminKey, "--user-pin",
                 kUserPin});
    else
        useCard({"--personalized", "--label", "Auth", "--so-pin", kSoPin, "--user-pin", kUserPin});
    // Only a card with an SO PIN leads to the module's prompt. For a card with an admin key the
    // prompt stays on cancel, as cleanup left it.
    if (!adminKey) {
        if (answer == "cancel")
            lab().askpassCancel();
        else
            lab().askpassAnswer(answer.toLatin1());
    }

    DialogDriver driver;
    driver.onDialog("modifyAdmin", [](QDialog* d) {
        DialogDriver::setText(d, "labelE", "Changed");
        DialogDriver::click(d, "m_ok");
    });
    // Set for every row with an admin key, including those in which the dialog must not open; the
    // list of dialogs compared below tells them apart.
    if (adminKey) {
        driver.onDialog("resp", [&](QDialog* d) {
            if (answer == "cancel") {
                DialogDriver::click(d, "m_can");
                return;
            }
            const QByteArray challenge =
                QByteArray::fromHex(DialogDriver::text(d, "chalE").toLatin1());
            QByteArray response = lab().response(kReader, challenge);
            if (answer == "wrong")
                response[0] = char(response[0] ^ 0x01);
            DialogDriver::setText(d, "respE", QString::fromLatin1(response.toHex()));
            DialogDriver::click(d, "m_ok");
        });
    }
    for (int i = 0; i < messages.size(); ++i)
        driver.onMessageBox();
    if (!fault.isEmpty())
        fail(fault);
    mProbe.modifySettings();
    QCOMPARE(driver.messages(), messages);
    QCOMPARE(driver.dialogs(), dialogs);
    QCOMPARE(lab().label(kReader), written ? QString("Changed") : QString("Auth"));
    // An admin key needs no PIN, and without a session the log-in is never reached. In the other
    // rows the SO is asked once, whether the PIN is right, wrong or cancelled.
    QCOMPARE(newPrompts().size(), adminKey ? 0 : (fault == "C_OpenSession" ? 0 : 1));
    QVERIFY(mWindow->isEnabled());
    QVERIFY(mProbe.ui()->m_format->isEnabled());
    QVERIFY(mProbe.ui()->menu_Card->isEnabled());
}

// ---- PIN program and default certificate ------------------------------------

void TestCardAdmin::pinToolMissing()
{
    useCard({});
    QVERIFY(lab().setPinToolInstalled(false));
    DialogDriver driver;
    driver.onMessageBox();
    mProbe.managePin();
    QCOMPARE(driver.messages(), QStringList{"Nordkey PINTool is not installed"});
}

void TestCardAdmin::pinToolStartedByItsPath()
{
    useCard({});
    // Written by whichever of the two programs runs, so its first line tells which one it was.
    const QString record = mHome.path() + "/pintool.record";
    // Puts a shell script at the path that records who it is, how many arguments it got, the first
    // argument, its working directory and one environment variable, each on a line of its own.
    auto install = [&record](const QString& path, const QString& who) {
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "{ echo %1; echo \"$#\"; printf '%s\\n' \"$1\"; pwd; "
                                  "echo \"$NK_PINTOOL_MARK\"; } > '%2'\n")
                       .arg(who, record)
                       .toUtf8());
        // Closed before it is made executable and run, because Linux refuses to execute a file
        // that is still open for writing.
        file.close();
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    };
    // The program at the fixed path records "installed"; one of the same name first in
    // PATH records "decoy" and must never run.
    QVERIFY(QDir().mkpath(QFileInfo(lab().pinToolPath()).path()));
    QVERIFY(install(lab().pinToolPath(), "installed"));
    const QString decoyDir = mHome.path() + "/decoy";
    QVERIFY(QDir().mkpath(decoyDir));
    QVERIFY(install(decoyDir + "/NordkeyPINTool", "decoy"));
    const QByteArray oldPath = qgetenv("PATH");
    // The window's process hands its environment on to the tool, so a start by name alone would
    // find the decoy first.
    qputenv("PATH", decoyDir.toLocal8Bit() + ":" + oldPath);
    qputenv("NK_PINTOOL_MARK", "from the tool's environment");
    // No old record may stand in for a run that did not happen.
    QFile::remove(record);

    DialogDriver driver;
    // The record is read soon after this returns, without a wait, so the test relies on managePin
    // coming back only when the tool has finished.
    mProbe.managePin();
    // Restored before the first check, since a failing QCOMPARE leaves the function and would keep
    // the decoy in PATH for the tests that follow.
    qputenv("PATH", oldPath);
    QCOMPARE(driver.messages(), QStringList());

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // value() gives an empty string for a line that is not there, so a short record fails the
    // comparison and does not crash the test.
    QCOMPARE(lines.value(0), QString("installed"));
    // The count and the text together show that the reader's name arrived whole, blanks included.
    QCOMPARE(lines.value(1), QString("1"));
    QCOMPARE(lines.value(2), kReader);
    // The tool must run in its own directory. Both paths are resolved first, because pwd and the
    // lab may name the same directory through different links.
    QCOMPARE(QDir(lines.value(3)).canonicalPath(),
             QDir(QFileInfo(lab().pinToolPath()).path()).canonicalPath());
    QCOMPARE(lines.value(4), QString("from the tool's environment"));
}

// This command puts up a single message and needs nothing from the card, so no fresh one is
// inserted.
void TestCardAdmin::defaultCertificate()
{
    DialogDriver driver;
    driver.onMessageBox();
    mProbe.setDefCert();
    QCOMPARE(driver.messages(), QStringList{"Set Default Certificate"});
}

// The variant that creates an application with a user interface, which the window needs. Qt Test
// runs the slots in the order of their declaration in the class.
QTEST_MAIN(TestCardAdmin)
#include "tst_cardadmin.moc"
