// The card model against the lab module, through the real loader.
#include <QElapsedTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "lab/korlab/korstate.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {

// init() plugs this reader in ahead of each test, so the tests can insert cards into it straight
// away.
const QString kReader = QStringLiteral("Lab Reader 1");
// The top bit puts this in the range PKCS#11 leaves to vendors, so it equals no standard result
// code. A call that returns it must have passed on the injected fault.
constexpr CK_RV kInjected = 0x80000077UL;

// Takes the slot number from the lab's own state, not from the module under test. An unknown
// reader gives ~0UL, since 0 could be a real slot.
unsigned long slotOf(const QString& reader)
{
    // The named local keeps the Lab alive while r is used below.
    korlab::Lab lab = CLabFixture::instance().lab();
    const korlab::Reader* r = lab.findReader(reader.toStdString());
    return r ? static_cast<unsigned long>(r->slotId) : ~0UL;
}

// One reading as the window does it: under the card's lock.
long readCard(CCard& card)
{
    // The guard lives until the result has been computed, so the whole reading happens under one
    // hold of the lock.
    CBaseLocker guard(card.lock());
    return card.SetBasicCardInfo();
}

// The text must not be longer than width: the subtraction is unsigned and would wrap to a huge
// count. padded("S1", 16) gives S1 and 14 blanks.
std::string padded(const std::string& text, size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// Changes the lab's stored state directly, without going through the module or the card object.
// The error text is dropped, so a caller learns only whether the update succeeded.
bool updateLab(const std::function<bool(korlab::Lab&)>& change)
{
    std::string err;
    return korlab::Store(CLabFixture::instance().labDir().toStdString()).update(change, &err);
}

}  // namespace

// QtTest runs initTestCase() once and init() before each test function and each data row, so rows
// do not build on each other's cards. Most tests read synchronously through readCard(); those that
// call card.Init() let the card's own thread do it and must take the lock before looking at the
// members.
class TestCCard : public QObject {
    Q_OBJECT

private slots:
    // The fixture is created before the loader is first asked for its module. If this fails,
    // QtTest runs none of the tests, so they may rely on a loaded module.
    void initTestCase()
    {
        CLabFixture::instance();
        QVERIFY(CPkcs11::GetInstance() != nullptr);
    }

    void init()
    {
        CLabFixture::instance().reset();
        QVERIFY(CLabFixture::instance().plug(kReader));
    }

    // The options column goes to the lab's insert command; the other columns are what the card
    // object must hold after one reading.
    void information_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("osVersion");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("freeMemory");
        QTest::addColumn<bool>("biometrics");
        QTest::addColumn<bool>("personalized");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("serial");

        // The minor version is expected in hexadecimal: 30 becomes 1e.
        QTest::newRow("record fields")
            << QStringList{"--name",         "ID",    "--os-version",  "1.30",
                           "--total-memory", "65536", "--free-memory", "1000",
                           "--serial",       "SN42"}
            << "ID"
            << "1.1e"
            << "65536"
            << "1000" << false << false << ""
            << "SN42";
        // 65535 becomes ffff. 4294967295 is the largest unsigned 32-bit value and would show as -1
        // if it were formatted as signed. Zero free memory must read "0", not an empty string.
        QTest::newRow("version extremes")
            << QStringList{"--name",        "X",       "--serial",       "1",
                           "--os-version",  "0.65535", "--total-memory", "4294967295",
                           "--free-memory", "0"}
            << "X"
            << "0.ffff"
            << "4294967295"
            << "0" << false << false << ""
            << "1";
        // Firmware 2.5 is expected to report biometrics and 3.0, in the next row, is not. The
        // memory sizes are not set here, so 81920 and 65536 are the lab card's defaults.
        QTest::newRow("firmware 2.5") << QStringList{"--name",     "Bio", "--serial",     "B",
                                                     "--firmware", "2.5", "--os-version", "3.2"}
                                      << "Bio"
                                      << "3.2"
                                      << "81920"
                                      << "65536" << true << false << ""
                                      << "B";
        // The label is set without --personalized, and the expected label is empty: it is taken
        // over only from a personalized token.
        QTest::newRow("firmware 3.0")
            << QStringList{"--name", "Plain",        "--serial", "P",       "--firmware",
                           "3.0",    "--os-version", "3.2",      "--label", "Not read"}
            << "Plain"
            << "3.2"
            << "81920"
            << "65536" << false << false << ""
            << "P";
        // This serial number fills all 16 characters, so padding adds nothing, while the
        // 9-character label gets 23 blanks.
        QTest::newRow("personalized")
            << QStringList{"--personalized", "--so-pin", "12345678",
                           "--user-pin",     "1234",     "--label",
                           "Team card",      "--serial", "0123456789ABCDEF",
                           "--name",         "Team"}
            << "Team"
            << "3.2"
            << "81920"
            << "65536" << false << true << "Team card"
            << "0123456789ABCDEF";
        // All 67 characters must come back, with none cut off at the end.
        const QString longest(67, QLatin1Char('N'));
        QTest::newRow("longest name")
            << QStringList{"--name", longest, "--serial", "L", "--os-version", "3.2"} << longest
            << "3.2"
            << "81920"
            << "65536" << false << false << ""
            << "L";
    }

    // No thread is started here, so once readCard() returns the members can be compared without
    // the lock.
    void information()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(QString, osVersion);
        QFETCH(QString, total);
        QFETCH(QString, freeMemory);
        QFETCH(bool, biometrics);
        QFETCH(bool, personalized);
        QFETCH(QString, label);
        QFETCH(QString, serial);
        QVERIFY(!CLabFixture::instance().insert(kReader, options).isEmpty());

        CCard card(slotOf(kReader));
        QCOMPARE(readCard(card), long(CKR_OK));
        QVERIFY(card.mInfoValid);
        QCOMPARE(QString::fromStdString(card.mName), name);
        QCOMPARE(QString::fromStdString(card.mOsVersion), osVersion);
        QCOMPARE(QString::fromStdString(card.mTotalMemory), total);
        QCOMPARE(QString::fromStdString(card.mFreeMemory), freeMemory);
        QCOMPARE(card.mBiometrics, biometrics);
        QCOMPARE(card.mPersonalized, personalized);
        // Label and serial number are kept as the token reports them, blank-padded.
        QCOMPARE(card.mLabel, personalized ? padded(label.toStdString(), 32) : std::string());
        QCOMPARE(card.mSerialNumber, padded(serial.toStdString(), 16));
    }

    // Name, version and memory sizes come from control call 65, the serial number from the token
    // information. A failed control call neither fails the reading nor empties what an earlier
    // reading stored.
    void failingControlKeepsRecordFields()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert(kReader, {"--name", "ID", "--serial", "S1"}).isEmpty());
        QVERIFY(lab.fail(kReader, "C_Control:65"));
        CCard card(slotOf(kReader));
        QCOMPARE(readCard(card), long(CKR_OK));
        QVERIFY(card.mInfoValid);  // the token information alone makes a valid card
        QCOMPARE(card.mName, std::string());
        QCOMPARE(card.mOsVersion, std::string());
        QCOMPARE(card.mTotalMemory, std::string());
        QCOMPARE(card.mSerialNumber, padded("S1", 16));

        // The same card object now reads once with success and once with the fault back, so the
        // values compared last can only be left over from the good reading.
        QVERIFY(lab.clearFault(kReader, "C_Control:65"));
        QCOMPARE(readCard(card), long(CKR_OK));
        QCOMPARE(card.mName, std::string("ID"));
        QVERIFY(lab.fail(kReader, "C_Control:65"));
        QCOMPARE(readCard(card), long(CKR_OK));
        QCOMPARE(card.mName, std::string("ID"));
        QCOMPARE(card.mOsVersion, std::string("3.2"));
        QCOMPARE(card.mTotalMemory, std::string("81920"));
    }

    // The reverse case: the token information decides both the result and mInfoValid. Old values
    // stay in place after a failure, so a user of the card must check mInfoValid before relying on
    // them.
    void failingTokenInfoMakesCardUnrecognised()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert(kReader, {"--name", "ID", "--serial", "S1"}).isEmpty());
        CCard card(slotOf(kReader));
        QCOMPARE(readCard(card), long(CKR_OK));
        QVERIFY(card.mInfoValid);

        QVERIFY(lab.fail(kReader, "C_GetTokenInfo", kInjected));
        QCOMPARE(readCard(card), long(kInjected));
        QVERIFY(!card.mInfoValid);
        QCOMPARE(card.mName, std::string("ID"));  // the control call still succeeded
        QCOMPARE(card.mSerialNumber, padded("S1", 16));

        // A new object has no earlier serial number to keep, so it stays empty, while the name
        // still arrives through the control call.
        CCard fresh(slotOf(kReader));
        QCOMPARE(readCard(fresh), long(kInjected));
        QVERIFY(!fresh.mInfoValid);
        QCOMPARE(fresh.mName, std::string("ID"));
        QCOMPARE(fresh.mSerialNumber, std::string());
    }

    // A token that no longer reports itself initialized clears the state, not the label.
    void labelSurvivesLostInitialization()
    {
        auto& lab = CLabFixture::instance();
        const QString id = lab.insert(kReader, {"--personalized", "--so-pin", "12345678",
                                                "--user-pin", "1234", "--label", "Old"});
        QVERIFY(!id.isEmpty());
        CCard card(slotOf(kReader));
        QCOMPARE(readCard(card), long(CKR_OK));
        QVERIFY(card.mPersonalized);
        QCOMPARE(card.mLabel, padded("Old", 32));

        // Writing a different label tells the outcomes apart: "New" would mean the label was read
        // again, empty that it was cleared, and "Old" that it was left alone.
        QVERIFY(updateLab([&](korlab::Lab& l) {
            korlab::Card* c = l.findCard(id.toStdString());
            if (!c)
                return false;
            c->personalized = false;
            c->label = "New";
            return true;
        }));
        QCOMPARE(readCard(card), long(CKR_OK));
        QVERIFY(!card.mPersonalized);
        QCOMPARE(card.mLabel, padded("Old", 32));
    }

    void informationThreadAndDestructor()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(!lab.insert(kReader, {"--name", "Threaded"}).isEmpty());
        {
            CCard card(slotOf(kReader));
            QCOMPARE(card.Init(), 0L);
            QVERIFY(card.mThreadStarted);
            // The lock is taken afresh for each try and released between tries, so the wait does
            // not block the thread that fills the card.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    CBaseLocker guard(card.lock());
                    return card.mInfoValid && card.mName == "Threaded";
                }(),
                5000);
        }

        // Destroyed while the thread still waits on a slow card: the destructor waits.
        const int latencyMs = 300;
        QVERIFY(lab.latency(kReader, latencyMs));
        // The clock starts before the card exists, so the measured time covers the whole slowed
        // reading. A destructor that did not wait would finish well under 300 ms.
        QElapsedTimer clock;
        clock.start();
        auto card = std::make_unique<CCard>(slotOf(kReader));
        card->Init();
        card.reset();
        QVERIFY2(clock.elapsed() >= latencyMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(lab.latency(kReader, 0));
    }

    void displayCopy()
    {
        QVERIFY(!CLabFixture::instance()
                     .insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin",
                                       "1234", "--label", "L", "--name", "N", "--firmware", "2.0"})
                     .isEmpty());
        CCard card(slotOf(kReader));
        // Init() is used instead of readCard() so that the source has had a thread of its own,
        // which the copy must not claim.
        card.Init();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                CBaseLocker guard(card.lock());
                return card.mInfoValid;
            }(),
            5000);
        CBaseLocker guard(card.lock());  // the copy may be made by a holder of the lock
        const CCard copy(card);
        QVERIFY(!copy.mThreadStarted);
        QCOMPARE(copy.mSlotId, card.mSlotId);
        QCOMPARE(copy.mName, card.mName);
        QCOMPARE(copy.mLabel, card.mLabel);
        QCOMPARE(copy.mOsVersion, card.mOsVersion);
        QCOMPARE(copy.mSerialNumber, card.mSerialNumber);
        QCOMPARE(copy.mTotalMemory, card.mTotalMemory);
        QCOMPARE(copy.mFreeMemory, card.mFreeMemory);
        QCOMPARE(copy.mBiometrics, true);
        QCOMPARE(copy.mInfoValid, true);
        QCOMPARE(copy.mPersonalized, true);
        // The source is locked at this moment, so a copied lock state would show up here. The cast
        // is needed because lock() is not a const method.
        QVERIFY(!const_cast<CCard&>(copy).lock()->isLocked());
    }

    // Each wrapper reaches its own module function and hands its result back unchanged.
    void wrapperResults_data()
    {
        QTest::addColumn<QString>("call");
        for (const char* call :
             {"C_Control", "C_Control2", "C_Login", "C_Logout", "C_OpenSession", "C_CloseSession",
              "C_InitToken", "C_InitPIN2", "C_SetPIN", "C_DeleteMF"})
            QTest::newRow(call) << QString::fromLatin1(call);
    }

    // The row's name serves both as the function to fail and as the choice of wrapper, so a
    // wrapper that called another module function would not return kInjected.
    void wrapperResults()
    {
        QFETCH(QString, call);
        auto& lab = CLabFixture::instance();
        QVERIFY(
            !lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"})
                 .isEmpty());
        CCard card(slotOf(kReader));
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(card.runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session),
                 CK_RV(CKR_OK));

        // The fault is set only after the session is open; otherwise the C_OpenSession row would
        // fail in its own preparation.
        QVERIFY(lab.fail(kReader, call, kInjected, 1));
        unsigned char buffer[92] = {2};
        unsigned long length = sizeof buffer;
        unsigned char pin[] = "1234";
        unsigned char label[32];
        // PKCS#11 token labels are 32 bytes padded with blanks, without a terminating zero.
        memset(label, ' ', sizeof label);
        // Starting from CKR_OK makes a row that matches no branch fail the comparison below.
        CK_RV rv = CKR_OK;
        CK_SESSION_HANDLE other = 0;
        if (call == "C_Control")
            rv = card.runC_Control(65, buffer, &length);
        else if (call == "C_Control2")
            rv = card.runC_Control2(kReader.toStdString(), 17, buffer, &length);
        else if (call == "C_Login")
            rv = card.runC_Login(CKU_USER, session, pin, 4);
        else if (call == "C_Logout")
            rv = card.runC_Logout(session);
        else if (call == "C_OpenSession")
            rv = card.runC_OpenSession(CKF_SERIAL_SESSION, &other);
        else if (call == "C_CloseSession")
            rv = card.runC_CloseSession(session);
        else if (call == "C_InitToken")
            rv = card.runC_InitToken(pin, 4, label);
        else if (call == "C_InitPIN2")
            rv = card.runC_InitPIN2(session, pin, 4, true);
        else if (call == "C_SetPIN")
            rv = card.runC_SetPIN(session, pin, 4, pin, 4);
        else if (call == "C_DeleteMF")
            rv = card.runC_DeleteMF();
        QCOMPARE(rv, kInjected);
        card.runC_CloseSession(session);
    }

    // The steps depend on each other: the PIN is changed in the logged-in session, and the old PIN
    // is needed for that.
    void wrappersReachTheCard()
    {
        auto& lab = CLabFixture::instance();
        QVERIFY(
            !lab.insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", "1234"})
                 .isEmpty());
        CCard card(slotOf(kReader));
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(card.runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session),
                 CK_RV(CKR_OK));
        unsigned char wrong[] = "0000";
        unsigned char pin[] = "1234";
        unsigned char newPin[] = "5678";
        QCOMPARE(card.runC_Login(CKU_USER, session, wrong, 4), CK_RV(CKR_PIN_INCORRECT));
        QCOMPARE(card.runC_Login(CKU_USER, session, pin, 4), CK_RV(CKR_OK));
        QCOMPARE(card.runC_SetPIN(session, pin, 4, newPin, 4), CK_RV(CKR_OK));
        // Asks the lab rather than the wrapper, so a SetPIN that only claimed success would be
        // noticed.
        QVERIFY(lab.verifyPin(kReader, true, "5678"));
        QCOMPARE(card.runC_Logout(session), CK_RV(CKR_OK));
        QCOMPARE(card.runC_CloseSession(session), CK_RV(CKR_OK));

        unsigned char record[92] = {2};
        // Passes the buffer's size in and receives the record's length back.
        unsigned long length = sizeof record;
        QCOMPARE(card.runC_Control(65, record, &length), CK_RV(CKR_OK));
        QCOMPARE(length, 92UL);

        // A card taken out fails its calls; the wrapper says so.
        QVERIFY(lab.remove(kReader));
        QVERIFY(card.runC_OpenSession(CKF_SERIAL_SESSION, &session) != CKR_OK);
        QVERIFY(card.runC_DeleteMF() != CKR_OK);
    }
};

QTEST_GUILESS_MAIN(TestCCard)
#include "tst_ccard.moc"
