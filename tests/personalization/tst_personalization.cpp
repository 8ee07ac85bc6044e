// Personalization through the real window, loader and card lab. One window for
// the whole executable: its constructor blocks for seconds and the loader and the
// registry are process singletons.
#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "app/resp.h"
#include "app/setpin.h"
#include "lab/korlab/korcrypto.h"
#include "operations/parameterblock.h"
#include "profiles/passwddb.h"
#include "tests/support/dialogdriver.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"
#include "tests/support/windowprobe.h"
#include "tests/support/windowsettled.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

namespace {

// The tests share this one reader, so a card or fault left in it would be met by the next test.
const char* const kReader = "Lab Reader 1";
const QString kDone = "Card was successfully personalized.";
const QString kPersError = "An error occurred while personalizing the card";
// A card pulled out before anything was changed on it (%1: its serial).
const QString kPulledUnchanged = "The card was removed or replaced during the operation.\nIt was "
                                 "started on the card %1. Nothing was changed on that card.";
// This text and the next one start with a line break because they are appended to kPersError.
const QString kNoUserPin =
    "\nThe card is initialized but has no user PIN: wipe it and personalize it again.";
const QString kUnfinished = "\nThe card has its user PIN but its personalization did not finish: "
                            "wipe it and personalize it again.";
const QString kWipeQuestion =
    "Are you sure that you want to wipe the card? all your keys and certificates will be lost.";
// 32 hexadecimal digits, that is 16 key bytes. The tests use it both as text, for the card options
// and the profile, and decoded, for computing a response.
const QString kKey = "0123456789ABCDEFFEDCBA9876543210";

CLabFixture& lab() { return CLabFixture::instance(); }

// Returns a copy of the card's state at this moment, so call it again after an operation that may
// have changed the card. With no card in the reader the result is a default Card, not an error.
korlab::Card labCard()
{
    const std::optional<korlab::Card> card = lab().card(kReader);
    return card ? *card : korlab::Card();
}

// Asks the lab directly instead of going through the window, so the result shows what is on the
// card whatever the window displays. True selects the user PIN, false the admin PIN.
bool verifies(bool user, const QString& pin)
{
    return lab().verifyPin(kReader, user, pin.toLatin1());
}

// The lab works the response out for the card now in the reader, so it has to be asked before that
// card is taken out, as cardPulled() does.
QString responseFor(const QString& challengeHex)
{
    return lab().response(kReader, QByteArray::fromHex(challengeHex.toLatin1())).toHex().toUpper();
}

// The leading "::" is needed: inside this namespace the plain name finds this function, which
// takes no argument and hides the shared one.
KORPASSWDINFO storedPinProfile() { return ::storedPinProfile("Lab profile"); }

// The block contains the date of the format, so the expected block is built with today's date. The
// result is capital hexadecimal text, ready to compare with the lab's.
QByteArray blockFor(const KORPASSWDINFO& r)
{
    unsigned char block[KOR_PARAMETER_BLOCK_SIZE];
    const QDate today = QDate::currentDate();
    buildParameterBlock(r, today.year(), today.month(), today.day(), block);
    return QByteArray(reinterpret_cast<char*>(block), sizeof(block)).toHex().toUpper();
}

}  // namespace

// Drives complete personalizations through one shared main window and checks the result in three
// places: the messages shown, the state of the window, and the card as the lab sees it. A typical
// test stores a profile, inserts a card, arms faults if it needs any, queues the answers to the
// coming dialogs, and calls format(). init() and cleanup() run around every data row and renew the
// driver, the stored profile and the faults. The card is not renewed, so a test that needs a
// certain card must call newCard().
class TestPersonalization : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void blankCardStoredPins();
    void blockReadBack_data();
    void blockReadBack();
    void modeTable_data();
    void modeTable();
    void typedPins();
    void soPin_data();
    void soPin();
    void wipeDeclined();
    void challengeResponse_data();
    void challengeResponse();
    void tripleDesProfile();
    void adminCardProfileWithoutLibrary();
    void adminCardProfileWithLibrary();
    void putTagsResults_data();
    void putTagsResults();
    void faults_data();
    void faults();
    void retriedLogin();
    void secondFormatAfterInitializedFailure_data();
    void secondFormatAfterInitializedFailure();
    void cardPulled_data();
    void cardPulled();
    void cardSwapped();
    void formatCommandWithoutCard();

private:
    // A fresh card in the reader (korsim insert options); waits until the window has it.
    void newCard(const QStringList& options = {});
    void useProfile(const KORPASSWDINFO& record, const QString& name = "lab.ppf");
    // Returns when the run is over, dialogs included, so all answers have to be queued beforehand
    // and the results can be read straight afterwards.
    void format() { MainWindowProbe(mWindow.get()).format(); }
    void checkRestored();
    QString tableText(int row);
    void installAdminLib(bool present);
    void clearFaults();
    // The module's PIN prompts run during this test.
    QStringList prompts() const
    {
        // The fixture's list grows over the whole run of the executable. Skipping the entries
        // counted in init() leaves those of the current row.
        return CLabFixture::instance().askpassPrompts().mid(mPromptsBefore);
    }

    QTemporaryDir mHome;
    // Filled by the first row of blockReadBack() that runs and read by the later ones, so that a
    // single format serves the whole table.
    QByteArray mExampleBlock;
    int mPromptsBefore = 0;
    std::unique_ptr<MainWindow> mWindow;
    // Belongs to mWindow and is valid only as long as the window lives.
    Ui::MainWindow* mUi = nullptr;
    // The record as read back from the store by useProfile(), not the one passed in.
    KORPASSWDINFO mProfile{};
    // Replaced in the middle of a test that formats twice, so that the second run starts with an
    // empty list of messages.
    std::unique_ptr<DialogDriver> mDriver;
};

// The order matters: the lab has to be set up before the module is loaded, HOME has to be
// redirected before the window is built, and a card has to be in the reader for the last line to
// find.
void TestPersonalization::initTestCase()
{
    lab();  // before anything loads the module
    QVERIFY(mHome.isValid());
    // A temporary home directory keeps the test away from the files of the person running it.
    qputenv("HOME", mHome.path().toUtf8());
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    QVERIFY(lab().plug(kReader));
    QVERIFY(!lab().insert(kReader).isEmpty());
    mWindow.reset(new MainWindow);
    mUi = MainWindowProbe(mWindow.get()).ui();
    mWindow->show();
    // The window notices the card some time after it is shown, so this polls for up to ten seconds
    // while events are processed.
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
}

// Runs before each data row and undoes what the previous one may have left in the profile and in
// the PIN answers.
void TestPersonalization::init()
{
    mDriver.reset(new DialogDriver);
    // Cancelling is the default answer to the module's PIN prompt. A test that expects the prompt
    // sets its own answer.
    lab().askpassCancel();
    mPromptsBefore = lab().askpassPrompts().size();
    mProfile = storedPinProfile();
    useProfile(mProfile);
}

// Dialogs that nobody had queued an answer for are reported here. After a failure the check is
// skipped, so that the first cause stays the one reported.
void TestPersonalization::cleanup()
{
    if (!QTest::currentTestFailed())
        QCOMPARE(mDriver->unexpected(), QStringList());
    mDriver.reset();
    clearFaults();
}

// Faults outlive a test when the call they are set on is never made, as in blankCardStoredPins(),
// and would then hit the next one. Going through all readers avoids having to know which were
// armed.
void TestPersonalization::clearFaults()
{
    for (const korlab::Reader& r : lab().lab().readers)
        for (const korlab::Fault& f : r.faults)
            lab().clearFault(QString::fromStdString(r.name), QString::fromStdString(f.call));
}

// Works in stages, each waiting for the window: old card gone, new card object present, its serial
// number in the table, reader settled. Starting a format earlier would compete with the window
// still reading the card. A failed check leaves only this function, not the test that called it.
void TestPersonalization::newCard(const QStringList& options)
{
    // Holding the old object also keeps its address in use, so the comparison below cannot mistake
    // a new card at the same address for the old one.
    const std::shared_ptr<CCard> old = MainWindowProbe(mWindow.get()).card();
    // Out and in, each seen by the listener: a removal and an insertion between two
    // of its polls would look like no change at all.
    QVERIFY(lab().remove(kReader));
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() == nullptr, 10000);
    QVERIFY(!lab().insert(kReader, options).isEmpty());
    // The serial number comes from the lab and not from the window, so that the table is compared
    // with an independent source.
    const QString serial = QString::fromStdString(labCard().serial);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() &&
                                 MainWindowProbe(mWindow.get()).card() != old,
                             10000);
    // The window has shown the new card once its serial number is in the table.
    QTRY_VERIFY_WITH_TIMEOUT(tableText(4).trimmed() == serial, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).settled(kReader), 10000);
}

// Goes through the store because that is where the window gets its profile from.
void TestPersonalization::useProfile(const KORPASSWDINFO& record, const QString& name)
{
    passwdDB store;
    QVERIFY(store.writeProfile(name.toStdString(), record));
    // What the window reads is what the block is built from.
    QVERIFY(store.readProfile(name.toStdString(), mProfile));
    // The box is emptied first because Qt makes the first item added to an empty combo box the
    // current one. The format then uses exactly this profile.
    mUi->m_comboBox->clear();
    mUi->m_comboBox->addItem(name);
}

// The state that the window has to return to after a run, whether it succeeded, failed or was
// cancelled: controls usable, progress bar hidden, normal cursor and no dialog left open.
void TestPersonalization::checkRestored()
{
    QVERIFY(mWindow->isEnabled());
    QVERIFY(mUi->m_format->isEnabled());
    QVERIFY(mUi->menu_Card->isEnabled());
    QVERIFY(mUi->menu_PIN->isEnabled());
    QVERIFY(mUi->progressBar->isHidden());
    QCOMPARE(mWindow->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!MainWindowProbe(mWindow.get()).setPinOpen());
    QVERIFY(!MainWindowProbe(mWindow.get()).respOpen());
}

// Column 1 holds the values. A cell that does not exist yet gives an empty string, so the waiting
// checks can poll while the table is being filled. The tests read row 0 for the no-card notice, 1
// for the label, 2 for the state, 4 for the serial number, and 5 and 6 for total and free memory.
QString TestPersonalization::tableText(int row)
{
    QTableWidgetItem* item = mUi->tableWidget->item(row, 1);
    return item ? item->text() : QString();
}

// Changing the installation alone is not enough, because the window lives through all tests; it is
// also told to forget what it knew of the library.
void TestPersonalization::installAdminLib(bool present)
{
    QVERIFY(lab().setAdminLibInstalled(present));
    MainWindowProbe(mWindow.get()).forgetAdminLib(false);
}

// The plain successful run: a blank card and a profile with both PINs stored, so no question,
// dialog or PIN prompt may appear.
void TestPersonalization::blankCardStoredPins()
{
    newCard();
    // Neither an erase nor any admin authentication may reach a blank card.
    QVERIFY(lab().fail(kReader, "C_Control:6"));
    // These faults work as tripwires. If either call were made it would fail, and the run could
    // not end with kDone. They are still armed at the end of the test, and cleanup() removes them.
    QVERIFY(lab().fail(kReader, "C_Control2:5"));
    // Each step's progress, with the window's state at that moment: the whole window
    // is disabled from the session of the PIN steps on; the cursor turns busy just
    // after the first value is shown.
    QStringList steps;
    // The lambda writes to the local list, while the progress bar outlives this function. The
    // connection therefore has to be cut before the list goes out of scope.
    const QMetaObject::Connection progress =
        connect(mUi->progressBar, &QProgressBar::valueChanged, [&](int value) {
            QString step =
                QString("%1 %2").arg(value).arg(mWindow->isEnabled() ? "enabled" : "disabled");
            if (value > 10 && mWindow->cursor().shape() != Qt::BusyCursor)
                step += " not busy";
            steps << step;
        });
    mDriver->onMessageBox();
    format();
    disconnect(progress);
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    QVERIFY(mDriver->dialogs().isEmpty());
    QVERIFY(prompts().isEmpty());
    // The list fixes the values, their order and their number, as well as the point at which the
    // window is disabled, between 80 and 85.
    QCOMPARE(steps, (QStringList{"10 enabled", "20 enabled", "80 enabled", "85 disabled",
                                 "95 disabled", "100 disabled"}));
    checkRestored();

    const korlab::Card card = labCard();
    QVERIFY(card.personalized);
    QCOMPARE(lab().label(kReader), QString("Lab profile"));
    QVERIFY(card.adminKind == korlab::AdminKind::SoPin);
    // The expected block is built from mProfile, the record as it came back from the store, so
    // both sides start from the same data.
    QCOMPARE(lab().block(kReader).toHex().toUpper(), blockFor(mProfile));
    QVERIFY(verifies(true, "Abcd1234"));
    QVERIFY(verifies(false, "Wxyz9876"));
    QVERIFY(!card.mustChange);

    QCOMPARE(tableText(2), QString("Personolized"));
    // The label is padded with spaces to 32 characters: "Lab profile" has 11, so 21 spaces follow.
    QCOMPARE(tableText(1), QString("Lab profile").leftJustified(32));
    // The memory as the table shows a card read afresh.
    QCOMPARE(tableText(5), QString::number(card.totalMemory) + " Bytes");
    QCOMPARE(tableText(6), QString::number(card.freeMemory) + " Bytes");
    QCOMPARE(tableText(7), QString("No"));
    // Being enabled is the only flag allowed, so the cell can be neither edited nor selected.
    QCOMPARE(mUi->tableWidget->item(2, 1)->flags(), Qt::ItemIsEnabled);
    QVERIFY(MainWindowProbe(mWindow.get()).changeLabelAction()->isEnabled());
    QVERIFY(MainWindowProbe(mWindow.get()).wipeAction()->isEnabled());
    QVERIFY(MainWindowProbe(mWindow.get()).modifyAdminAction()->isEnabled());
    // A successful format also makes the profile it used the default one.
    std::string def;
    QVERIFY(passwdDB().getDefProfile(def));
    QCOMPARE(QString::fromStdString(def), QString("lab.ppf"));
}

// Names bytes of the block by offset and width, as the table for buildParameterBlock() alone does.
// Here they are read from the card after a real format, which shows that the limited values arrive
// there.
void TestPersonalization::blockReadBack_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("width");
    QTest::addColumn<qint64>("value");
    QTest::newRow("maxChars 20 -> 16") << 6 << 2 << qint64(16);
    QTest::newRow("minChars 0") << 8 << 2 << qint64(0);
    QTest::newRow("maxUserAtt 30 -> 15") << 24 << 2 << qint64(15);
    QTest::newRow("maxUserUn 300 at 22") << 22 << 2 << qint64(255);
    QTest::newRow("maxUserUn 300 at 82") << 82 << 2 << qint64(255);
    QTest::newRow("validFor -1") << 56 << 4 << qint64(0);
    QTest::newRow("validFor -1 flag") << 152 << 1 << qint64(1);
    QTest::newRow("repUser 0 -> 16") << 85 << 1 << qint64(16);
    QTest::newRow("bioMaxFin with pinType 1") << 80 << 1 << qint64(0);
    QTest::newRow("tag") << 0 << 4 << qint64(14);
    QTest::newRow("constant 4") << 114 << 1 << qint64(4);
}

// The rows share one personalization. Whichever row runs first does the format, so a single row
// can also be run alone.
void TestPersonalization::blockReadBack()
{
    QFETCH(int, offset);
    QFETCH(int, width);
    QFETCH(qint64, value);
    if (mExampleBlock.isEmpty()) {
        KORPASSWDINFO r = storedPinProfile();
        // The values lie outside the limits or are special cases: 20 becomes 16, 30 becomes 15,
        // 300 becomes 255, and -1 becomes 0 with its flag set. The 5 in bioMaxFin is dropped
        // because of the pinType.
        r.maxChars = 20;
        r.minChars = 0;
        r.maxUserAtt = 30;
        r.maxUserUn = 300;
        r.validFor = -1;
        r.repUser = 0;
        r.bioMaxFin = 5;
        useProfile(r);
        newCard();
        mDriver->onMessageBox();
        format();
        QCOMPARE(mDriver->messages(), QStringList{kDone});
        mExampleBlock = lab().block(kReader);
    }
    const QByteArray block = mExampleBlock;
    QCOMPARE(block.size(), KOR_PARAMETER_BLOCK_SIZE);
    // Adds the bytes up from the lowest. The cast to uchar matters because char may be signed: a
    // byte of 0xFF would otherwise count as -1 instead of 255.
    qint64 got = 0;
    for (int i = 0; i < width; ++i)
        got |= qint64(uchar(block[offset + i])) << (8 * i);
    QCOMPARE(got, value);
    const QByteArray date = QDate::currentDate().toString("yyyyMMdd").toLatin1();
    QCOMPARE(block.mid(64, 8), date);
}

// Generates 50 rows: five values of useUserPin by five of useUnPin by two of pinType, with the
// expected dialog mode and random flags for each.
void TestPersonalization::modeTable_data()
{
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("t");
    QTest::addColumn<int>("mode");  // -1: no dialog
    QTest::addColumn<bool>("randomUser");
    QTest::addColumn<bool>("randomAdmin");
    // Rows of the table: U by A, "m0" = mode 0, or 2 when pinType is 3.
    struct Cell {
        int mode;  // 0 = m0, 1, 2, -1 none
        bool ru, ra;
    };
    const Cell m0{0, false, false}, m1{1, false, false}, m2{2, false, false},
        none{-1, false, false};
    // The first index is useUserPin, the second useUnPin. "none" stands where neither PIN has to
    // be asked for or generated, so no dialog opens.
    const Cell table[4][4] = {
        {m0, m1, {0, false, true}, m1},
        {m2, none, {2, false, true}, none},
        {{0, true, false}, {1, true, false}, {0, true, true}, {0, true, false}},
        {m2, none, {0, false, true}, none},
    };
    for (int u = 0; u <= 4; ++u)
        for (int a = 0; a <= 4; ++a)
            for (int t : {1, 3}) {
                // The values 3 and 4 behave alike, so both use the last row or column of the
                // table.
                const Cell c = table[std::min(u, 3)][std::min(a, 3)];
                // pinType 3 turns mode 0 into mode 2 and leaves the random flags alone. For U2 A0
                // the cell is mode 0 with a random user PIN: T1 expects mode 0, T3 expects mode 2,
                // and randomUser is true in both.
                const int mode = (c.mode == 0 && t == 3) ? 2 : c.mode;
                QTest::addRow("U%d A%d T%d", u, a, t) << u << a << t << mode << c.ru << c.ra;
            }
}

// Checks which form of the Set PIN dialog a profile leads to, if any. No run gets as far as
// changing the card, which lets all rows share one.
void TestPersonalization::modeTable()
{
    QFETCH(int, u);
    QFETCH(int, a);
    QFETCH(int, t);
    QFETCH(int, mode);
    QFETCH(bool, randomUser);
    QFETCH(bool, randomAdmin);
    KORPASSWDINFO r = storedPinProfile();
    r.useUserPin = int16_t(u);
    r.useUnPin = int16_t(a);
    r.pinType = int16_t(t);
    useProfile(r);
    // Only the first row inserts a blank card, to save time; the later ones rely on it still being
    // blank. The tag therefore has to stay that of the first generated row.
    if (QTest::currentDataTag() == QByteArray("U0 A0 T1"))
        newCard();
    // Stop every run that gets past the PINs at the parameter block, so the card stays blank.
    QVERIFY(lab().fail(kReader, "C_Control:0"));

    int seenMode = -1;
    bool seenRandomUser = false, seenRandomAdmin = false;
    // Without a handler, a dialog that opens against expectation is not answered as planned, and
    // the checks on dialogs and messages catch it.
    if (mode >= 0)
        mDriver->onDialog("setPin", [&](QDialog* d) {
            // The handler is called for the dialog named "setPin", so the cast is valid. The
            // members are copied now because the dialog exists only during the run.
            auto* dlg = static_cast<setPin*>(d);
            seenMode = dlg->mode;
            seenRandomUser = dlg->randomUser;
            seenRandomAdmin = dlg->randomAdmin;
            DialogDriver::click(d, "m_can");
        });
    mDriver->onMessageBox();
    format();
    if (mode >= 0) {
        QCOMPARE(mDriver->dialogs(), QStringList{"setPin"});
        QCOMPARE(seenMode, mode);
        QCOMPARE(seenRandomUser, randomUser);
        QCOMPARE(seenRandomAdmin, randomAdmin);
        // Cancelling the dialog ends the run with this message. Without a dialog the run continues
        // to the armed fault and ends with kPersError, so the two outcomes can be told apart.
        QCOMPARE(mDriver->messages(), QStringList{"PIN is not valid"});
    } else {
        QVERIFY(mDriver->dialogs().isEmpty());
        QCOMPARE(mDriver->messages(), QStringList{kPersError});
    }
    checkRestored();
    QVERIFY(!labCard().personalized);
}

// Combines a typed user PIN with a random admin PIN and proves that both reach the card, along
// with the demand to change the PIN at first use.
void TestPersonalization::typedPins()
{
    KORPASSWDINFO r = storedPinProfile();
    r.useUserPin = 0;
    r.useUnPin = 2;  // mode 0: typed user PIN, random admin PIN
    r.mustChange = 1;
    useProfile(r);
    newCard();
    QString adminPin;
    mDriver->onDialog("setPin", [&](QDialog* d) {
        // The random PIN is read while the dialog is open, since that is where it can be seen. The
        // card is then checked against this copy.
        adminPin = DialogDriver::text(d, "adminE");
        DialogDriver::setText(d, "userE", "Typed123");
        DialogDriver::setText(d, "userEC", "Typed123");
        DialogDriver::click(d, "m_set");
    });
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    QCOMPARE(adminPin.size(), 16);
    QVERIFY(verifies(true, "Typed123"));
    QVERIFY(verifies(false, adminPin));
    QVERIFY(labCard().mustChange);
}

// The answer goes to the module's PIN prompt. "CANCEL" is a marker that soPin() turns into a
// cancelled prompt, not a PIN that gets entered.
void TestPersonalization::soPin_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("right") << "Old5678" << kDone;
    // Two retries are left after one wrong attempt, so the lab's card starts with three.
    QTest::newRow("wrong") << "Bad5678"
                           << "Verification failure. Number of retries : 2";
    QTest::newRow("cancelled") << "CANCEL"
                               << "Format canceled";
}

// A personalized card whose admin has a PIN must be unlocked with that PIN before it is wiped. Any
// other answer has to leave the card as it was.
void TestPersonalization::soPin()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    newCard({"--personalized", "--so-pin", "Old5678", "--label", "OLD"});
    QCOMPARE(tableText(2), QString("Personalized"));
    if (answer == "CANCEL")
        lab().askpassCancel();
    else
        lab().askpassAnswer(answer.toLatin1());
    // Answers are used in the order they are queued: the first goes to the wipe question, the
    // second to the closing message.
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, message}));
    // The PIN is asked for once; a wrong answer ends the run rather than bringing up the prompt
    // again.
    QCOMPARE(prompts().size(), 1);
    checkRestored();
    if (message == kDone) {
        QCOMPARE(lab().label(kReader), QString("Lab profile"));
        QVERIFY(verifies(false, "Wxyz9876"));
    } else {
        // The old label is the sign that nothing was erased.
        QCOMPARE(lab().label(kReader), QString("OLD"));
        QVERIFY(labCard().personalized);
    }
}

// Declining must stop the run before the module asks for a PIN, and no closing message follows the
// question.
void TestPersonalization::wipeDeclined()
{
    newCard({"--personalized", "--so-pin", "Old5678", "--label", "OLD"});
    mDriver->onMessageBox(QMessageBox::No);
    format();
    QCOMPARE(mDriver->messages(), QStringList{kWipeQuestion});
    QVERIFY(prompts().isEmpty());
    QVERIFY(mUi->m_format->isEnabled() && mUi->menu_Card->isEnabled() &&
            mUi->menu_PIN->isEnabled());
    QVERIFY(mUi->progressBar->isHidden());
    QCOMPARE(lab().label(kReader), QString("OLD"));
}

// As in soPin_data(), the rows cover the right answer, a wrong one and a cancelled one, here for a
// card whose admin proves the rights with a key.
void TestPersonalization::challengeResponse_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("message");
    QTest::newRow("right") << "right" << kDone;
    QTest::newRow("wrong") << "wrong"
                           << "Verification failure. Number of retries : 2";
    QTest::newRow("cancelled") << "cancel"
                               << "Unknown error occurred";
}

// A card with an admin key is unlocked through the response dialog, so the module's PIN prompt
// must stay silent.
void TestPersonalization::challengeResponse()
{
    QFETCH(QString, how);
    QFETCH(QString, message);
    newCard({"--personalized", "--admin-key", kKey, "--label", "KEYCARD"});
    QString shownLabel;
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onDialog("resp", [&](QDialog* d) {
        const QString challenge = DialogDriver::text(d, "chalE");
        shownLabel = d->findChild<QLabel*>("label")->text();
        QString response = responseFor(challenge);
        // Sixteen zeros have the right length, so the dialog accepts them and it is the card that
        // refuses.
        if (how == "wrong")
            response = "0000000000000000";
        // The response is typed in small letters although the lab's answer was turned into
        // capitals, so the conversion has to accept both. In the cancel case the right response is
        // entered too, which leaves the button as the only difference.
        DialogDriver::setText(d, "respE", response.toLower());
        DialogDriver::click(d, how == "cancel" ? "m_can" : "m_ok");
    });
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, message}));
    QVERIFY(prompts().isEmpty());
    QCOMPARE(shownLabel,
             "Enter response data for card labeled : " + QString("KEYCARD").leftJustified(32));
    checkRestored();
    // A challenge handed out by the card must not stay open, not even after Cancel.
    QVERIFY(!labCard().challengePending);
    QCOMPARE(lab().label(kReader), QString(how == "right" ? "Lab profile" : "KEYCARD"));
}

// The profile stores the admin key as 32 hexadecimal characters, and the card has to end up with
// the 16 bytes they stand for.
void TestPersonalization::tripleDesProfile()
{
    KORPASSWDINFO r = storedPinProfile();
    r.desAdmin = 4;
    r.useUnPin = 4;
    // Clears the stored PIN first, so that nothing of it remains behind the 32 characters copied
    // next, which are not followed by a terminator.
    std::memset(r.unPin, 0, sizeof(r.unPin));
    std::memcpy(r.unPin, kKey.toLatin1().constData(), 32);
    r.unPinLen = 32;
    useProfile(r);
    newCard();
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    const korlab::Card card = labCard();
    QVERIFY(card.adminKind == korlab::AdminKind::Key);
    QCOMPARE(QString::fromStdString(card.adminKey).toUpper(), kKey);
    QVERIFY(verifies(true, "Abcd1234"));

    // The card now answers challenges under exactly the 16 key bytes: a response
    // computed here from them opens the next personalization.
    mDriver.reset(new DialogDriver);
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onDialog("resp", [&](QDialog* d) {
        const QByteArray challenge = QByteArray::fromHex(DialogDriver::text(d, "chalE").toLatin1());
        // The response is computed from kKey itself and not by the lab from the card's key. It
        // fits only if personalization put exactly these bytes on the card.
        korlab::Bytes key;
        QVERIFY(korlab::fromHex(kKey.toStdString(), key));
        uint8_t out[8];
        QVERIFY(
            korlab::tdesEncrypt(key, reinterpret_cast<const uint8_t*>(challenge.constData()), out));
        DialogDriver::setText(d, "respE", QByteArray(reinterpret_cast<char*>(out), 8).toHex());
        DialogDriver::click(d, "m_ok");
    });
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, kDone}));
}

// With desAdmin 3 the profile has no admin PIN of its own, hence the length 0. The mode table
// treats useUnPin 3 like 1, so the Set PIN dialog does not open either.
void TestPersonalization::adminCardProfileWithoutLibrary()
{
    installAdminLib(false);
    KORPASSWDINFO r = storedPinProfile();
    r.desAdmin = 3;
    r.useUnPin = 3;
    r.unPinLen = 0;
    useProfile(r);
    newCard();
    QVERIFY(lab().fail(kReader, "C_SetPIN"));  // must not be called
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    QVERIFY(labCard().adminKind == korlab::AdminKind::DerivedKey);
    QVERIFY(verifies(true, "Abcd1234"));
    QVERIFY(lab().clearFault(kReader, "C_SetPIN"));

    // A challenge-response card needs the library's diversification data.
    newCard({"--personalized", "--admin-key", kKey});
    mDriver.reset(new DialogDriver);
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, "Unknown error occurred"}));
    // The run ends before the response dialog opens, because the data the dialog would need cannot
    // be had.
    QVERIFY(mDriver->dialogs().isEmpty());
    checkRestored();
}

// The counterpart with the library present: the first format gives the card a derived key, the
// second has to unlock that card again.
void TestPersonalization::adminCardProfileWithLibrary()
{
    installAdminLib(true);
    KORPASSWDINFO r = storedPinProfile();
    r.desAdmin = 3;
    r.useUnPin = 3;
    r.unPinLen = 0;
    useProfile(r);
    newCard();
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    // This copy is taken before the second format replaces the card's data; the dialog's content
    // is later compared with it.
    const korlab::Card first = labCard();
    QVERIFY(first.adminKind == korlab::AdminKind::DerivedKey);

    // Re-personalizing goes through the exchange with the card's diversification data.
    mDriver.reset(new DialogDriver);
    QString divShown;
    bool divHidden = false;
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onDialog("resp", [&](QDialog* d) {
        // The field is hidden because there is diversification data, as respForm() also expects.
        // The data itself is read from the dialog's members.
        divHidden = d->findChild<QLineEdit*>("divE")->isHidden();
        auto* dlg = static_cast<resp*>(d);
        divShown = QByteArray(reinterpret_cast<char*>(dlg->divData), dlg->divLen).toHex().toUpper();
        const QString response = responseFor(DialogDriver::text(d, "chalE"));
        DialogDriver::setText(d, "respE", response);
        DialogDriver::click(d, "m_ok");
    });
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, kDone}));
    QVERIFY(divHidden);
    QCOMPARE(divShown, QByteArray(reinterpret_cast<const char*>(first.divData.data()),
                                  int(first.divData.size()))
                           .toHex()
                           .toUpper());
    // Puts the installation back, as the later tests run without the library.
    installAdminLib(false);
}

// A failed write of the parameter block gives a special message for two profile settings and the
// general one for anything else.
void TestPersonalization::putTagsResults_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("biometrics") << "pinType"
                                << "This card does not support Biometric data";
    QTest::newRow("X9.31") << "x391"
                           << "This card does not support ANSI X9.31 RSA key pairs generation.";
    QTest::newRow("other") << "fault" << kPersError;
}

// The first two refusals come from the card, prompted by the profile alone; only the third needs a
// fault. The card was blank and stays so, which is why the message gets no addition about its
// state.
void TestPersonalization::putTagsResults()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    KORPASSWDINFO r = storedPinProfile();
    if (what == "pinType")
        r.pinType = 2;
    else if (what == "x391")
        r.x391 = 1;
    useProfile(r);
    newCard();
    if (what == "fault")
        QVERIFY(lab().fail(kReader, "C_Control:0", 0x5));
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{message});
    checkRestored();
    QVERIFY(!labCard().personalized);
}

// Lets the steps of a personalization fail one at a time. The expected message follows how far the
// run got: plain before the erase, "now blank" after it, kNoUserPin once the token is initialized,
// and kUnfinished once the user PIN is set. The first column selects a run that begins with the
// wipe or one that starts on a blank card.
void TestPersonalization::faults_data()
{
    QTest::addColumn<bool>("personalized");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("rv");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("userPinSet");  // the card keeps the state it reached
    const QStringList fail{kPersError};
    // After the wipe the message also says what the failure left on the card.
    const QStringList wiped{kPersError + "\nThe card was wiped and is now blank."};
    const QStringList noUserPin{kPersError + kNoUserPin};
    const QStringList unfinished{kPersError + kUnfinished};
    QTest::newRow("challenge") << true << "C_Control2:5"
                               << "0x5" << QStringList{"Failed to get random from the card."}
                               << false;
    QTest::newRow("wipe session") << true << "C_OpenSession"
                                  << "0x5" << fail << false;
    QTest::newRow("SO log-in") << true << "C_Login"
                               << "0x5" << fail << false;
    QTest::newRow("erase") << true << "C_Control:6"
                           << "0x5" << fail << false;
    // The session that failed to close is still open, so the module refuses to
    // initialize the token.
    QTest::newRow("wipe close") << true << "C_CloseSession"
                                << "0x5" << QStringList{"5", wiped.first()} << false;
    QTest::newRow("block after the wipe") << true << "C_Control:0"
                                          << "0x5" << wiped << false;
    QTest::newRow("init token after the wipe") << true << "C_InitToken"
                                               << "0x5" << wiped << false;
    // A blank card that was not wiped is left as it was: nothing to add.
    QTest::newRow("init token") << false << "C_InitToken"
                                << "0x5" << fail << false;
    QTest::newRow("session") << false << "C_OpenSession"
                             << "0x5" << noUserPin << false;
    QTest::newRow("log-in") << false << "C_Login"
                            << "0x5" << noUserPin << false;
    QTest::newRow("user PIN") << false << "C_InitPIN2"
                              << "0x5" << noUserPin << false;
    QTest::newRow("admin PIN") << false << "C_SetPIN"
                               << "0x5" << unfinished << true;
    // The same call fails as in the row above, but with the write-protected code, which is
    // tolerated: the run goes on and ends as a success.
    QTest::newRow("admin PIN write protected") << false << "C_SetPIN"
                                               << "0xE2" << QStringList{kDone} << true;
    QTest::newRow("must change") << false << "C_Control:2"
                                 << "0x5" << unfinished << true;
    QTest::newRow("log-out") << false << "C_Logout"
                             << "0x5" << unfinished << true;
    QTest::newRow("close") << false << "C_CloseSession"
                           << "0x5" << unfinished << true;
}

// Besides the message, the user PIN on the card is checked, since the text about the card's state
// is only useful if it is true.
void TestPersonalization::faults()
{
    QFETCH(bool, personalized);
    QFETCH(QString, call);
    QFETCH(QString, rv);
    QFETCH(QStringList, messages);
    QFETCH(bool, userPinSet);
    KORPASSWDINFO r = storedPinProfile();
    // Without this setting the row "must change" would have no call to fail.
    r.mustChange = 1;
    useProfile(r);
    // A challenge is requested only from a card with an admin key, so this row needs such a card
    // instead of one with an SO PIN.
    if (call == "C_Control2:5")
        newCard({"--personalized", "--admin-key", kKey, "--label", "OLD"});
    else if (personalized)
        newCard({"--personalized", "--so-pin", "Old5678", "--label", "OLD"});
    else
        newCard();
    lab().askpassAnswer("Old5678");
    // The last argument limits the fault to one call, so later calls of the same function work
    // again. With base 16, toULong() accepts the "0x" in front of the digits.
    QVERIFY(lab().fail(kReader, call, rv.toULong(nullptr, 16), 1));
    if (personalized) {
        mDriver->onMessageBox(QMessageBox::Yes);
        messages.prepend(kWipeQuestion);
    }
    for (int i = 0; i < messages.size(); ++i)
        mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), messages);
    checkRestored();
    // Compares with the card itself: the PIN must be set in exactly those rows in which the run
    // got past C_InitPIN2.
    QCOMPARE(labCard().userPin.set, userPinSet);
    if (userPinSet)
        QVERIFY(verifies(true, "Abcd1234"));
}

void TestPersonalization::retriedLogin()
{
    // CKR_PIN_INCORRECT from setting the user PIN: log out, log in again, once more.
    newCard();
    // The fault strikes once, so the second attempt succeeds. Without the repetition the run would
    // end with kPersError and kNoUserPin, as the row "user PIN" of faults() does for another code.
    QVERIFY(lab().fail(kReader, "C_InitPIN2", 0xA0, 1));
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kDone});
    QVERIFY(verifies(true, "Abcd1234"));
}

// The first two calls fail before the user PIN is set and the last two after it, which decides the
// text added to the message.
void TestPersonalization::secondFormatAfterInitializedFailure_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("left");  // what the message says the card was left in
    QTest::newRow("SO log-in") << "C_Login" << kNoUserPin;
    QTest::newRow("user PIN") << "C_InitPIN2" << kNoUserPin;
    QTest::newRow("admin PIN") << "C_SetPIN" << kUnfinished;
    QTest::newRow("must change") << "C_Control:2" << kUnfinished;
}

void TestPersonalization::secondFormatAfterInitializedFailure()
{
    // A failure after the token was initialized leaves a personalized card: the next
    // Format must see it so, ask before wiping it and prove the admin's rights.
    QFETCH(QString, call);
    QFETCH(QString, left);
    KORPASSWDINFO r = storedPinProfile();
    r.mustChange = 1;
    useProfile(r);
    newCard();
    // The fault is limited to one call so that it is used up by the first format and cannot
    // disturb the second.
    QVERIFY(lab().fail(kReader, call, 0x5, 1));
    mDriver->onMessageBox();
    format();
    QCOMPARE(mDriver->messages(), QStringList{kPersError + left});
    QVERIFY(labCard().personalized);
    checkRestored();

    mDriver.reset(new DialogDriver);
    lab().askpassAnswer("Wxyz9876");  // the SO PIN the first run initialized the token with
    QList<int> values;
    const QMetaObject::Connection progress =
        connect(mUi->progressBar, &QProgressBar::valueChanged, [&](int value) { values << value; });
    mDriver->onMessageBox(QMessageBox::Yes);
    mDriver->onMessageBox();
    format();
    disconnect(progress);
    QCOMPARE(mDriver->messages(), (QStringList{kWipeQuestion, kDone}));
    // The first format worked on a blank card and asked for nothing, so the single prompt belongs
    // to the second.
    QCOMPARE(prompts().size(), 1);
    // The wipe adds no values of its own: the sequence is the one blankCardStoredPins() sees.
    QCOMPARE(values, (QList<int>{10, 20, 80, 85, 95, 100}));
    checkRestored();
    QVERIFY(verifies(true, "Abcd1234"));
    QVERIFY(verifies(false, "Wxyz9876"));
}

// The card goes at three moments at which the window waits for the user. "%1" is filled in by the
// test, as the serial number is not known before the card is inserted.
void TestPersonalization::cardPulled_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("wipe question") << "question" << QStringList{kWipeQuestion, kPulledUnchanged};
    QTest::newRow("response dialog") << "resp" << QStringList{kWipeQuestion, kPulledUnchanged};
    QTest::newRow("Set PIN dialog") << "setPin" << QStringList{kPulledUnchanged};
}

// Whichever dialog was open, the answer given after the removal must not lead to any change, and
// the closing message has to name the card that the run started on.
void TestPersonalization::cardPulled()
{
    QFETCH(QString, when);
    QFETCH(QStringList, messages);
    KORPASSWDINFO r = storedPinProfile();
    if (when == "setPin") {
        // With useUserPin 0 the user PIN has to be typed, which is what opens the Set PIN dialog
        // in this row.
        r.useUserPin = 0;
        newCard();
    } else if (when == "resp") {
        newCard({"--personalized", "--admin-key", kKey});
    } else {
        newCard({"--personalized", "--so-pin", "Old5678"});
    }
    useProfile(r);
    // Has to happen while the card is in the reader; afterwards labCard() would return an empty
    // one.
    messages.replaceInStrings("%1", QString::fromStdString(labCard().serial));
    lab().askpassAnswer("Old5678");
    auto pull = []() {
        lab().remove(kReader);
        QTest::qWait(1200);  // the window's ticks see the removal meanwhile
    };
    // The wipe question is answered here, not by the driver: the card goes first.
    QTimer questionWatch;
    if (when == "question") {
        // The driver is taken away so that it cannot answer the question before the card is out. A
        // new one is set up in the timer below, in time for the closing message.
        mDriver.reset();
        questionWatch.setInterval(10);
        // Polls for the wipe question. The timer is stopped before pull(), because the waiting in
        // there processes events and would call this function again while the box is still open.
        connect(&questionWatch, &QTimer::timeout, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->text() != kWipeQuestion)
                return;
            questionWatch.stop();
            pull();
            mDriver.reset(new DialogDriver);
            mDriver->onMessageBox();
            box->button(QMessageBox::Yes)->click();
        });
        questionWatch.start();
    } else if (when == "resp") {
        mDriver->onMessageBox(QMessageBox::Yes);
        mDriver->onDialog("resp", [&](QDialog* d) {
            // Computed before the removal, as the lab needs the card for it. The response is
            // therefore right, and only the missing card can stop the run.
            const QString response = responseFor(DialogDriver::text(d, "chalE"));
            pull();
            DialogDriver::setText(d, "respE", response);
            DialogDriver::click(d, "m_ok");
        });
    } else {
        mDriver->onDialog("setPin", [&](QDialog* d) {
            pull();
            DialogDriver::setText(d, "userE", "Typed123");
            DialogDriver::setText(d, "userEC", "Typed123");
            DialogDriver::click(d, "m_set");
        });
    }
    // In the "question" row there is no driver at this point; its answer is queued by the timer.
    if (mDriver)
        mDriver->onMessageBox();
    format();
    QStringList seen = mDriver->messages();
    if (when == "question")
        seen.prepend(kWipeQuestion);  // answered by the dialog step, not recorded as a box
    QCOMPARE(seen, messages);
    checkRestored();
    QCOMPARE(tableText(0), QString("No card is inserted"));
    // Leaves a card in the reader and waits for the window to find it, so that the next test
    // starts from the usual state.
    QVERIFY(!lab().insert(kReader).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
}

void TestPersonalization::cardSwapped()
{
    // Card A goes while the window formats it, its policy written, and card B comes in: B
    // gets nothing, the window says what A was left with and is itself again.
    newCard({"--serial", "NKWINB0000000002"});
    // Card B is inserted first to learn its id and is then taken out again by the next newCard().
    // The id later brings back this very card rather than a new one.
    const std::string idB = labCard().id;
    newCard({"--serial", "NKWINA0000000001"});
    // Slow enough that the swap comes well before the format's end on a loaded machine.
    QVERIFY(lab().latency(kReader, 150));
    bool swapped = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&]() {
        // The written block marks the moment at which A has been changed but is not finished. The
        // flag keeps this from happening twice, since the timer goes on ticking after the swap.
        if (swapped || !labCard().hasBlock)
            return;
        swapped = true;
        QVERIFY(lab().remove(kReader));
        QVERIFY(!lab().insert(kReader, {"--card", QString::fromStdString(idB)}).isEmpty());
    });
    watch.start();
    mDriver->onMessageBox();
    format();
    watch.stop();
    // The delay is taken back before the results are checked, so that a failing check does not
    // leave the reader slow for later tests.
    QVERIFY(lab().latency(kReader, 0));
    QVERIFY(swapped);
    const QStringList seen = mDriver->messages();
    QCOMPARE(seen.size(), 1);
    // Only the beginning is compared, because what follows tells what A was left with, and that
    // depends on how far the run got before the swap.
    QVERIFY2(seen.first().startsWith("The card was removed or replaced during the operation.\nIt "
                                     "was started on the card NKWINA0000000001. "),
             qPrintable(seen.first()));
    // The reader now holds B. None of the steps meant for A may have reached it: no block, no user
    // PIN, no personalization.
    const korlab::Card b = labCard();
    QCOMPARE(b.id, idB);
    QVERIFY(!b.personalized && !b.hasBlock && !b.userPin.set);
    checkRestored();
    QTRY_VERIFY_WITH_TIMEOUT(tableText(4).trimmed() == "NKWINB0000000002", 10000);
}

// Calls the command itself rather than pressing the button. Without a card it has to do nothing at
// all, not even show a message.
void TestPersonalization::formatCommandWithoutCard()
{
    QVERIFY(lab().remove(kReader));
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() == nullptr, 10000);
    MainWindowProbe(mWindow.get()).formatCommand();
    // Gives a dialog that opens with a delay the time to appear before its absence is checked.
    QTest::qWait(100);
    QVERIFY(mDriver->messages().isEmpty());
    QVERIFY(mDriver->dialogs().isEmpty());
    // Puts a card back, as the window is expected to have one when a test starts.
    QVERIFY(!lab().insert(kReader).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowProbe(mWindow.get()).card() != nullptr, 10000);
}

// QtTest runs the slots in the order of their declaration. The .moc file has to follow here
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestPersonalization)
#include "tst_personalization.moc"
