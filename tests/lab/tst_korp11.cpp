// The lab module through its real entry points, with readers and cards made by korsim.
#include <openssl/evp.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

#include "lab/korlab/korblock.h"
#include "lab/korlab/korstate.h"
#include "tests/lab/labmodule.h"
#include "token/cpkcs11.h"

namespace {
// Drives the module through its PKCS#11 and vendor functions and compares each return code, and
// often the lab's own record of the card, with what is expected. Two sides work on one lab: the
// fixture plugs readers, inserts cards and sets faults or delays from outside, while LabModule
// makes the calls inside this process. The lab is reset before each test, but the module is loaded
// once and stays initialized for the whole run. Some tests add a third party, such as a probe
// process, a second store on the lab directory or a thread, to show what a change made elsewhere
// does to the module.
const QString kA = QStringLiteral("Lab Reader A");
const QString kB = QStringLiteral("Lab Reader B");
const QByteArray kSo = "12345678";
// Four characters, the shortest PIN the default block allows; crossProcessVisibility expects this
// length in korsim's output.
const QByteArray kUser = "1234";

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// A block as personalization sends it, with the given bytes changed.
QByteArray block(std::initializer_list<std::pair<int, int>> bytes = {})
{
    // Each pair is an offset and the value for that byte, so {{4, 3}} sets byte 4 to 3 and leaves
    // the rest of the default block alone.
    const auto b = korlab::defaultBlock(false);
    QByteArray q(reinterpret_cast<const char*>(b.data()), int(b.size()));
    for (const auto& kv : bytes)
        q[kv.first] = char(kv.second);
    return q;
}

// Encrypts one 8-byte challenge with OpenSSL, apart from the lab's own code, so that a response
// can be checked against a second source. The key must be 24 bytes; callers widen a 16-byte key by
// appending its first 8 bytes.
QByteArray tdes(const QByteArray& key24, const QByteArray& in)
{
    unsigned char out[16];
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key24.constData()), nullptr);
    // Without padding, 8 bytes in give exactly 8 bytes out. With it, the final step would add a
    // second block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(in.constData()), 8);
    EVP_EncryptFinal_ex(ctx, out + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(out), 8);
}
}  // namespace

// The tests share the lab and the loaded module, so each one builds the readers and cards it needs
// and must not count on what an earlier one left. Where a test has a _data function, it runs once
// for each row, with a fresh lab every time.
class TestKorp11 : public QObject {
    Q_OBJECT
    CLabFixture* lab = nullptr;
    // One instance serves the whole run. What the module remembers, such as slot events not yet
    // fetched, can therefore pass from one test to the next.
    LabModule m;

    // Gives a reader with a card that korsim has already personalized, so no module call or log-in
    // has taken place. The options in extra follow the standard ones.
    CK_SLOT_ID personalized(const QString& reader, QStringList extra = {})
    {
        // QVERIFY leaves a function without a value and cannot be used in one that returns a slot.
        // If plugging fails, the caller gets ~0 from slotOf instead.
        lab->plug(reader);
        lab->insert(reader, QStringList{"--personalized", "--so-pin", kSo, "--user-pin", kUser,
                                        "--label", "Card A"} +
                                extra);
        return m.slotOf(reader);
    }

    // The tool's personalization on a blank card: block, token, SO log-in, user PIN.
    CK_RV personalize(CK_SLOT_ID s, QByteArray blk, const QByteArray& so, const QByteArray& user)
    {
        // The block has to come first, while the card is still blank: on a personalized card the
        // same code needs a log-in, as settingsNeedAdminRights shows. blk is a copy because ctl
        // may write to it or shorten it.
        CK_RV rv = m.ctl(s, KorControl::SetParameters, blk);
        if (rv != CKR_OK)
            return rv;
        // C_InitToken takes the label without a length, so it must be exactly 32 bytes, padded
        // with blanks.
        QByteArray label = QByteArray("Fresh").leftJustified(32, ' ');
        rv = m.f->C_InitToken(s, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(so.data())),
                              CK_ULONG(so.size()), reinterpret_cast<CK_UTF8CHAR_PTR>(label.data()));
        if (rv != CKR_OK)
            return rv;
        const CK_SESSION_HANDLE h = m.open(s, &rv);
        if (rv != CKR_OK)
            return rv;
        // Setting the user PIN needs the SO logged in on this session. An empty user PIN skips
        // that step and leaves the card without one.
        rv = m.login(h, CKU_SO, so);
        if (rv == CKR_OK && !user.isEmpty())
            rv = m.initPin2(h, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(user.data())),
                            CK_ULONG(user.size()), 0);
        // The results of the log-out and the close are dropped on purpose: the caller wants the
        // code of the log-in or of the PIN step.
        m.f->C_Logout(h);
        m.f->C_CloseSession(h);
        return rv;
    }

private slots:
    void initTestCase()
    {
        lab = &CLabFixture::instance();
        // When this check fails, Qt Test runs none of the tests, so none of them meets a module
        // that did not load.
        QVERIFY(m.load());
    }
    // Runs before every test and every data row. Tests such as crossProcessVisibility rely on
    // starting with no readers at all.
    void init() { lab->reset(); }

    void slotsInPluggingOrderWithPaddedNames()
    {
        // 64 characters fill the slot description completely, leaving room for neither padding nor
        // a terminator.
        const QString longName = QString(64, 'x');
        QVERIFY(lab->plug(kB));
        QVERIFY(lab->plug(kA));
        QVERIFY(lab->plug(longName));
        QVERIFY(!lab->insert(kA).isEmpty());
        const auto all = m.slotList();
        QCOMPARE(all.size(), size_t(3));
        // The IDs rise in the order of plugging, not of the names: B was plugged before A.
        QVERIFY(all[0] < all[1] && all[1] < all[2]);
        // Only A holds a card, so asking for slots with a token leaves just the middle one.
        QCOMPARE(m.slotList(true), std::vector<CK_SLOT_ID>{all[1]});
        const QStringList want{kB, kA, longName};
        for (int i = 0; i < 3; ++i) {
            CK_SLOT_INFO info;
            QCOMPARE(m.f->C_GetSlotInfo(all[size_t(i)], &info), CKR_OK);
            const QByteArray d(reinterpret_cast<const char*>(info.slotDescription), 64);
            QCOMPARE(d, want[i].toUtf8().leftJustified(64, ' '));
            QCOMPARE(bool(info.flags & CKF_TOKEN_PRESENT), i == 1);
        }
        // With room for two of three slots the call fails, yet n comes back as 3, the size a
        // caller needs for its next try.
        CK_ULONG n = 2;
        CK_SLOT_ID two[2];
        QCOMPARE(m.f->C_GetSlotList(CK_FALSE, two, &n), CKR_BUFFER_TOO_SMALL);
        QCOMPARE(n, CK_ULONG(3));
        CK_SLOT_INFO info;
        QCOMPARE(m.f->C_GetSlotInfo(all[2] + 100, &info), CKR_SLOT_ID_INVALID);
        // A reader plugged again is a new slot.
        QVERIFY(lab->unplug(kB) && lab->plug(kB));
        QVERIFY(m.slotOf(kB) > all[2]);
    }

    void eventsOncePerProcess()
    {
        QVERIFY(lab->plug(kA));
        CK_SLOT_ID s = 0;
        // Fetches whatever is still waiting, from earlier tests and from the plugging just done,
        // so that the next event can only be the insertion below.
        while (m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr) == CKR_OK) {
        }
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + "/lab_p11probe", QStringList());
        // The probe prints "ready" once its module is initialized. Changing the card before that
        // could hide the events from it.
        QVERIFY(probe.waitForReadyRead(30000));
        QCOMPARE(probe.readLine().trimmed(), QByteArray("ready"));

        const CK_SLOT_ID a = m.slotOf(kA);
        QVERIFY(!lab->insert(kA).isEmpty());
        QCOMPARE(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr), CKR_OK);
        QCOMPARE(s, a);
        // The event was handed out by the call before, so asking again finds nothing until the
        // card changes once more.
        QCOMPARE(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr), CKR_NO_EVENT);
        QVERIFY(lab->remove(kA));
        QCOMPARE(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr), CKR_OK);
        QCOMPARE(s, a);
        QCOMPARE(m.f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr), CKR_NO_EVENT);

        // The other process is told of the same two events, once each.
        const QByteArray want =
            "events " + QByteArray::number(qulonglong(a)) + " " + QByteArray::number(qulonglong(a));
        // Any line makes the probe fetch all its waiting events. The first answer names slot a
        // twice, for the insertion and the removal, and the second names none. That this process
        // fetched the same events earlier takes nothing from the probe.
        for (const QByteArray& expect : {want, QByteArray("events")}) {
            probe.write("poll\n");
            QVERIFY(probe.waitForReadyRead(30000));
            QCOMPARE(probe.readLine().trimmed(), expect);
        }
        // The end of its input ends the probe's read loop, so it exits by itself.
        probe.closeWriteChannel();
        QVERIFY(probe.waitForFinished(30000));
    }

    void tokenInfo()
    {
        // Two cards side by side: a blank one with chosen hardware values and a personalized one
        // with a label, so that the initialized flag is seen both clear and set.
        QVERIFY(lab->plug(kA) && lab->plug(kB));
        QVERIFY(!lab->insert(kA, {"--serial", "SER123", "--firmware", "2.5", "--free-memory",
                                  "40000", "--total-memory", "70000"})
                     .isEmpty());
        QVERIFY(!lab->insert(kB, {"--personalized", "--so-pin", kSo, "--label", "Team card"})
                     .isEmpty());
        CK_TOKEN_INFO info;
        QCOMPARE(m.f->C_GetTokenInfo(m.slotOf(kA), &info), CKR_OK);
        // The serial number is 16 bytes without a terminator: the 6 characters of SER123 and 10
        // blanks.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.serialNumber), 16),
                 QByteArray("SER123          "));
        QCOMPARE(int(info.firmwareVersion.major), 2);
        QCOMPARE(int(info.firmwareVersion.minor), 5);
        QCOMPARE(info.ulFreePublicMemory, CK_ULONG(40000));
        QVERIFY(!(info.flags & CKF_TOKEN_INITIALIZED));
        QCOMPARE(m.f->C_GetTokenInfo(m.slotOf(kB), &info), CKR_OK);
        QVERIFY(info.flags & CKF_TOKEN_INITIALIZED);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.label), 32),
                 QByteArray("Team card").leftJustified(32, ' '));
        QVERIFY(lab->remove(kB));
        // The reader keeps its slot when the card leaves, so the slot is still found and the
        // answer is about the token, not the slot ID.
        QCOMPARE(m.f->C_GetTokenInfo(m.slotOf(kB), &info), CKR_TOKEN_NOT_PRESENT);
    }

    void cardInformationRecord()
    {
        QVERIFY(lab->plug(kA));
        QVERIFY(
            !lab->insert(kA, {"--os-version", "1.30", "--total-memory", "65536", "--name", "ID"})
                 .isEmpty());
        // The record goes in with its first four bytes as 2, 0, 0, 0. The filler 0xAA makes a byte
        // the module did not write stand out, where a zero could pass for a real value.
        QByteArray rec(92, '\xAA');
        rec[0] = 2;
        rec[1] = rec[2] = rec[3] = 0;
        QCOMPARE(m.ctl(m.slotOf(kA), KorControl::CardInfo, rec), CKR_OK);
        QCOMPARE(rec.size(), 92);
        // 65536 is 0x00010000, stored with the lowest byte first: 00 00 01 00.
        QCOMPARE(rec.mid(4, 4), hex("00000100"));
        // Version 1.30 as two 16-bit numbers, lowest byte first: 01 00 for 1 and 1e 00 for 30.
        QCOMPARE(rec.mid(20, 4), hex("01001e00"));
        // The third byte checks that the name is closed by a zero and not followed by the 0xAA
        // filler.
        QCOMPARE(rec.mid(24, 3), QByteArray("ID\0", 3));
        // One byte less than the record needs, which is refused as a whole rather than filled in
        // part.
        QByteArray small(91, '\0');
        small[0] = 2;
        QCOMPARE(m.ctl(m.slotOf(kA), KorControl::CardInfo, small), CKR_BUFFER_TOO_SMALL);
    }

    void parameterBlockKeptAndSettingsWritten()
    {
        const CK_SLOT_ID s = [&] {
            lab->plug(kA);
            lab->insert(kA);
            return m.slotOf(kA);
        }();
        // Bytes 56, 60, 84 and 152 start with values that differ from those expected at the end,
        // so the later checks can pass only if the settings codes rewrote them.
        const QByteArray sent = block({{56, 0x10}, {60, 7}, {84, 0}, {152, 0}});
        QCOMPARE(personalize(s, sent, kSo, kUser), CKR_OK);
        QCOMPARE(lab->block(kA), sent);
        // The buffer has the full 156 bytes of a block and is zero except for byte 0, which goes
        // in as 14. The comparison then shows that the module filled in all the rest.
        QByteArray back(156, '\0');
        back[0] = 14;
        QCOMPARE(m.ctl(s, KorControl::GetParameters, back), CKR_OK);
        QCOMPARE(back, sent);

        // The settings codes, after an SO log-in and log-out as the card settings do it.
        const CK_SESSION_HANDLE h = m.open(s);
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_OK);
        QByteArray label = QByteArray("My card").leftJustified(32, ' ');
        QCOMPARE(m.ctl(s, KorControl::SetLabel, label), CKR_OK);
        QCOMPARE(m.f->C_Logout(h), CKR_OK);
        QCOMPARE(m.f->C_CloseSession(h), CKR_OK);
        // Both numbers are 32 bits with the lowest byte first: 10 27 00 00 is 0x2710, or 10000,
        // and 1e 00 00 00 is 30.
        QByteArray one(1, '\1'), secs = hex("10270000"), days = hex("1e000000"), two(2, '\0');
        // These codes run with nobody logged in and no session open. Since SetExpiry is refused on
        // a card that has seen no log-in, their success shows that the rights from the SO log-in
        // outlast C_Logout and C_CloseSession.
        QCOMPARE(m.ctl(s, KorControl::SetValidFlag, one), CKR_OK);
        QCOMPARE(m.ctl(s, KorControl::SetValidSeconds, secs), CKR_OK);
        QCOMPARE(m.ctl(s, KorControl::SetExpiry, days), CKR_OK);
        // ctl hands the module a writable buffer and may shorten it, so the flag is built anew
        // before it is used again.
        one = QByteArray(1, '\1');
        QCOMPARE(m.ctl(s, KorControl::MustChangeUnlock, one), CKR_OK);
        QCOMPARE(m.ctl(s, KorControl::MustChange, two), CKR_OK);

        QCOMPARE(lab->label(kA), QString("My card"));
        // Cleared again, or bytes left from the first read could pass for new ones.
        back = QByteArray(156, '\0');
        back[0] = 14;
        QCOMPARE(m.ctl(s, KorControl::GetParameters, back), CKR_OK);
        QCOMPARE(back.mid(56, 4), hex("10270000"));
        QCOMPARE(back.mid(60, 4), hex("1e000000"));
        QCOMPARE(int(back[84]), 1);
        QCOMPARE(int(back[26]), 1);
        QCOMPARE(int(back[152]), 1);
        QByteArray flag(1, '\0');
        QCOMPARE(m.ctl(s, KorControl::GetValidFlag, flag), CKR_OK);
        QCOMPARE(int(flag[0]), 1);
        CK_TOKEN_INFO info;
        QCOMPARE(m.f->C_GetTokenInfo(s, &info), CKR_OK);
        QVERIFY(info.flags & CKF_USER_PIN_TO_BE_CHANGED);
        QByteArray div(8, '\0');
        QCOMPARE(m.ctl(s, KorControl::DivData, div), CKR_OK);
        // The expected bytes come from the lab's record of the card, not from another module call.
        QCOMPARE(div, QByteArray(reinterpret_cast<const char*>(lab->card(kA)->divData.data()), 8));
    }

    void settingsNeedAdminRights()
    {
        // korsim personalized this card, so the module has seen no log-in for it and each of the
        // four codes must be refused.
        const CK_SLOT_ID s = personalized(kA);
        QByteArray days = hex("1e000000"), label(32, ' '), blk = block();
        QCOMPARE(m.ctl(s, KorControl::SetExpiry, days), CKR_USER_NOT_LOGGED_IN);
        QCOMPARE(m.ctl(s, KorControl::SetLabel, label), CKR_USER_NOT_LOGGED_IN);
        QCOMPARE(m.ctl(s, KorControl::SetParameters, blk), CKR_USER_NOT_LOGGED_IN);
        // The assignment empties days and passes it on in one step; ctl then sends a null pointer
        // with length 0.
        QCOMPARE(m.ctl(s, KorControl::Erase, days = QByteArray()), CKR_USER_NOT_LOGGED_IN);
        // A refused erase must leave the card as it was, not just return an error.
        QVERIFY(lab->card(kA)->personalized);
    }

    // The blocks with byte 4 or byte 81 changed are each sent to two cards, one with the ability
    // and one without. The block is the same in both rows, so the difference in the result comes
    // from the card.
    void vendorResults_data()
    {
        QTest::addColumn<QStringList>("card");
        QTest::addColumn<QByteArray>("blk");
        QTest::addColumn<CK_ULONG>("rv");
        QTest::newRow("PIN verification") << QStringList() << block() << CKR_OK;
        QTest::newRow("biometric, no biometrics")
            << QStringList() << block({{4, 3}}) << KOR_RV_NO_BIOMETRICS;
        QTest::newRow("biometric card") << QStringList{"--biometrics"} << block({{4, 3}}) << CKR_OK;
        QTest::newRow("X9.31, not supported")
            << QStringList() << block({{81, 1}}) << KOR_RV_NO_X931;
        QTest::newRow("X9.31 card") << QStringList{"--x931"} << block({{81, 1}}) << CKR_OK;
        // Byte 0 as 13 is refused for any use, on a card that takes the unchanged block in the
        // first row.
        QTest::newRow("wrong tag") << QStringList() << block({{0, 13}}) << CKR_DATA_INVALID;
    }
    void vendorResults()
    {
        QFETCH(QStringList, card);
        QFETCH(QByteArray, blk);
        QFETCH(CK_ULONG, rv);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA, card).isEmpty());
        QCOMPARE(m.ctl(m.slotOf(kA), KorControl::SetParameters, blk), rv);
        // The lab must hold a block exactly when the call succeeded; a refused one leaves nothing
        // behind.
        QCOMPARE(lab->card(kA)->hasBlock, rv == CKR_OK);
    }

    void retriesCountDownAndLock()
    {
        // Follows both retry counters through failure, success and locking. The middle byte of the
        // status is the number of tries left: 3 for this SO and 10 for the user.
        const CK_SLOT_ID s = personalized(kA);
        const CK_SESSION_HANDLE h = m.open(s);
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("010300"));
        QCOMPARE(m.login(h, CKU_SO, "wrong"), CKR_PIN_INCORRECT);
        // One wrong PIN takes the counter from 3 to 2, and the right one below brings it back to
        // 3, not just up by one.
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("010200"));
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_OK);
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("010300"));
        // A second log-in has two different refusals: one for the same user again and one for the
        // other user.
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_USER_ALREADY_LOGGED_IN);
        QCOMPARE(m.login(h, CKU_USER, kUser), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
        QCOMPARE(m.f->C_Logout(h), CKR_OK);
        QCOMPARE(m.f->C_Logout(h), CKR_USER_NOT_LOGGED_IN);

        QCOMPARE(m.status(s, KorControl::UserStatus), hex("010a00"));
        // Ten wrong PINs bring the counter from 10 to 0. The tenth is still answered as incorrect;
        // only the call after it says locked, and it does so even for the right PIN.
        for (int left = 9; left >= 0; --left) {
            QCOMPARE(m.login(h, CKU_USER, "0000"), CKR_PIN_INCORRECT);
            QCOMPARE(int(m.status(s, KorControl::UserStatus)[1]), left);
        }
        QCOMPARE(m.login(h, CKU_USER, kUser), CKR_PIN_LOCKED);
        CK_TOKEN_INFO info;
        QCOMPARE(m.f->C_GetTokenInfo(s, &info), CKR_OK);
        QVERIFY(info.flags & CKF_USER_PIN_LOCKED);
        // The SO unlocks with a new PIN; the counter is full again.
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_OK);
        QByteArray pin = "5678";
        QCOMPARE(m.initPin2(h, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), 4, 0), CKR_OK);
        QCOMPARE(m.f->C_Logout(h), CKR_OK);
        QCOMPARE(m.login(h, CKU_USER, pin), CKR_OK);
        // 10 again, though the counter stood at 0 before the SO set the new PIN.
        QCOMPARE(int(m.status(s, KorControl::UserStatus)[1]), 10);
        // The lab itself checks the PINs here, to show that the new one was stored and the old one
        // no longer works.
        QVERIFY(lab->verifyPin(kA, true, pin));
        QVERIFY(!lab->verifyPin(kA, true, kUser));
    }

    // Each row changes one rule of the default block and, for most rules, tries a PIN that just
    // keeps it or just breaks it. The PIN goes in through the whole personalization, so every
    // other step must succeed for the row's code to come out.
    void initPin2Rules_data()
    {
        QTest::addColumn<QByteArray>("blk");
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<CK_ULONG>("rv");
        // Default block: 4 to 16 characters, repetition and sequence limits 16.
        QTest::newRow("fits") << block() << QByteArray("1234") << CKR_OK;
        QTest::newRow("too short") << block() << QByteArray("123") << CKR_PIN_LEN_RANGE;
        // 17 equal characters also exceed the repetition limit of 16. The expected code is the one
        // for length, so the length has to be judged first.
        QTest::newRow("too long") << block() << QByteArray(17, 'a') << CKR_PIN_LEN_RANGE;
        // Byte 10 is the least number of digits: with 2, abc1 has one too few and ab12 has just
        // enough.
        QTest::newRow("digits missing")
            << block({{10, 2}}) << QByteArray("abc1") << CKR_PIN_INVALID;
        QTest::newRow("digits present") << block({{10, 2}}) << QByteArray("ab12") << CKR_OK;
        QTest::newRow("upper missing") << block({{18, 1}}) << QByteArray("abcd") << CKR_PIN_INVALID;
        QTest::newRow("lower missing") << block({{16, 1}}) << QByteArray("ABCD") << CKR_PIN_INVALID;
        QTest::newRow("non-alnum missing")
            << block({{14, 1}}) << QByteArray("ab12") << CKR_PIN_INVALID;
        QTest::newRow("non-alnum present") << block({{14, 1}}) << QByteArray("ab1!") << CKR_OK;
        // Byte 20 counts letters of either case: ab12 has two where three are asked for.
        QTest::newRow("letters missing")
            << block({{20, 3}}) << QByteArray("ab12") << CKR_PIN_INVALID;
        // Byte 12 counts letters and digits together: a1!! has two of the four needed.
        QTest::newRow("alnum missing") << block({{12, 4}}) << QByteArray("a1!!") << CKR_PIN_INVALID;
        // Byte 85 limits how often one character may occur anywhere in the PIN. With 2, abab
        // passes, as a and b occur twice each, while abaca fails on its third a although no two
        // stand together.
        QTest::newRow("repeated, not adjacent") << block({{85, 2}}) << QByteArray("abab") << CKR_OK;
        QTest::newRow("three times") << block({{85, 2}}) << QByteArray("abaca") << CKR_PIN_INVALID;
        // Byte 86 limits a run of rising characters. With 3, the run 1234 is one too long, while
        // 1239 stops after 123.
        QTest::newRow("sequence of 4, limit 3")
            << block({{86, 3}}) << QByteArray("1234") << CKR_PIN_INVALID;
        QTest::newRow("sequence of 3, limit 3") << block({{86, 3}}) << QByteArray("1239") << CKR_OK;
        // Only rising runs count: 4321 is four long and passes a limit of 2.
        QTest::newRow("counting down") << block({{86, 2}}) << QByteArray("4321") << CKR_OK;
        // A limit of 1 still lets a run of two pass, so 12a9 is taken, and 123a with its run of
        // three is refused. A change to the run check has to keep this edge.
        QTest::newRow("limit 1, run of 2") << block({{86, 1}}) << QByteArray("12a9") << CKR_OK;
        QTest::newRow("limit 1, run of 3")
            << block({{86, 1}}) << QByteArray("123a") << CKR_PIN_INVALID;
    }
    void initPin2Rules()
    {
        QFETCH(QByteArray, blk);
        QFETCH(QByteArray, pin);
        QFETCH(CK_ULONG, rv);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        QCOMPARE(personalize(m.slotOf(kA), blk, kSo, pin), rv);
        // After a refused PIN the card is personalized but has no user PIN; none is stored before
        // the rules are checked.
        QCOMPARE(lab->card(kA)->userPin.set, rv == CKR_OK);
    }

    // Being logged in is not enough: the call is refused with no log-in and again with the user's.
    void initPin2NeedsSo()
    {
        const CK_SLOT_ID s = personalized(kA);
        const CK_SESSION_HANDLE h = m.open(s);
        QByteArray pin = "5678";
        QCOMPARE(m.initPin2(h, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), 4, 1),
                 CKR_USER_NOT_LOGGED_IN);
        QCOMPARE(m.login(h, CKU_USER, kUser), CKR_OK);
        QCOMPARE(m.initPin2(h, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), 4, 1),
                 CKR_USER_NOT_LOGGED_IN);
        // The old PIN still opens the card, so neither refused call changed it.
        QVERIFY(lab->verifyPin(kA, true, kUser));
    }

    void tripleDesResponse_data()
    {
        // Fixed results for one challenge with keys of 16, 24 and 8 bytes. Triple DES with the
        // same key in all three places is plain DES, so the last row is also the plain DES result
        // for that key.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("want");  // for challenge 0123456789ABCDEF
        QTest::newRow("2-key") << hex("0123456789ABCDEFFEDCBA9876543210")
                               << hex("1A4D672DCA6CB335");
        QTest::newRow("3-key") << hex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567")
                               << hex("691747FD88B6D228");
        QTest::newRow("single key") << hex("0123456789ABCDEF") << hex("56CC09E7CFDC4CEF");
    }
    void tripleDesResponse()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, want);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA, {"--personalized", "--admin-key", key.toHex()}).isEmpty());
        // The same response is asked for twice, from the fixture and from the korsim command, so
        // that the two ways cannot drift apart.
        QCOMPARE(lab->response(kA, hex("0123456789ABCDEF")), want);
        QString out;
        // The challenge is typed in lower case here and the answer is expected in upper case, so
        // the command must take either and print one.
        QCOMPARE(lab->korsim({"response", kA, "0123456789abcdef"}, &out), 0);
        QCOMPARE(out.trimmed(), QString(want.toHex().toUpper()));
    }

    void challengeResponse()
    {
        const QByteArray key = hex("00112233445566778899AABBCCDDEEFF");
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA, {"--personalized", "--admin-key", key.toHex()}).isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        // The first byte is 2 for this card with an admin key, where the cards with an SO PIN show
        // 1.
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("020300"));
        QByteArray r(8, '\0');
        // With no challenge given out yet, a response is refused before it is compared, and it
        // costs no try: the counter is still 3 when the wrong answer below takes it to 2.
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, r), CKR_OPERATION_NOT_INITIALIZED);

        QByteArray ch(8, '\0');
        QCOMPARE(m.ctl2(kA, KorControl2::GetChallenge, ch), CKR_OK);
        // The 16-byte key is made into 24 bytes by repeating its first 8 at the end, the form that
        // tdes needs.
        QByteArray wrong = tdes(key + key.left(8), ch);
        // A single changed bit is enough for a wrong response, and because it starts from the
        // right one it can never match by chance.
        wrong[0] = char(wrong[0] ^ 1);
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, wrong), CKR_PIN_INCORRECT);
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("020200"));
        // One answer per challenge.
        r = tdes(key + key.left(8), ch);
        // This answer is the right one, but the failed try has used up the challenge. The caller
        // must fetch a new one first.
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, r), CKR_OPERATION_NOT_INITIALIZED);

        QCOMPARE(m.ctl2(kA, KorControl2::GetChallenge, ch), CKR_OK);
        QByteArray one(1, '\0');
        // Giving up a challenge has the same effect as answering it: the right response below
        // comes too late.
        QCOMPARE(m.ctl2(kA, KorControl2::AbandonChallenge, one), CKR_OK);
        r = tdes(key + key.left(8), ch);
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, r), CKR_OPERATION_NOT_INITIALIZED);

        QByteArray none;
        // The erase is refused here and allowed after the accepted response. No session is open
        // and nobody logs in, so the response alone gives the right.
        QCOMPARE(m.ctl(s, KorControl::Erase, none), CKR_USER_NOT_LOGGED_IN);
        QCOMPARE(m.ctl2(kA, KorControl2::GetChallenge, ch), CKR_OK);
        r = tdes(key + key.left(8), ch);
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, r), CKR_OK);
        // The accepted response brings the tries back from 2 to 3.
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("020300"));
        QCOMPARE(m.ctl(s, KorControl::Erase, none), CKR_OK);
        QVERIFY(!lab->card(kA)->personalized);
        // ctl2 names a reader instead of a slot, and a name that is not plugged gets the code for
        // a bad slot.
        QCOMPARE(m.ctl2("no such reader", KorControl2::GetChallenge, ch), CKR_SLOT_ID_INVALID);
    }

    void keyAdminPersonalization_data()
    {
        // Two ways to personalize without an SO PIN: the first row passes a 16-byte key as the SO
        // value and the second passes nothing.
        QTest::addColumn<QByteArray>("so");
        QTest::addColumn<QString>("kind");
        QTest::newRow("3DES key") << hex("0123456789ABCDEFFEDCBA9876543210") << "key";
        QTest::newRow("admin card") << QByteArray() << "derived";
    }
    void keyAdminPersonalization()
    {
        QFETCH(QByteArray, so);
        QFETCH(QString, kind);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        QCOMPARE(personalize(s, block({{27, 1}}), so, kUser), CKR_OK);
        const auto c = lab->card(kA);
        // The lab tells the two kinds apart, as 2 for the key and 3 for the derived one, but the
        // module's status below is the same for both.
        QCOMPARE(int(c->adminKind), kind == "key" ? 2 : 3);
        QCOMPARE(m.status(s, KorControl::AdminStatus), hex("020300"));
        // The response is the card's own: from the key, or derived from the div data.
        QByteArray ch(8, '\0');
        QCOMPARE(m.ctl2(kA, KorControl2::GetChallenge, ch), CKR_OK);
        QByteArray r = lab->response(kA, ch);
        // Only the first row knows the key, so only there can the lab's response be worked out a
        // second time. In the other row the module accepting it is the whole check.
        if (kind == "key")
            QCOMPARE(r, tdes(so + so.left(8), ch));
        QCOMPARE(m.ctl2(kA, KorControl2::SendResponse, r), CKR_OK);
        // After a removal an empty SO log-in no longer passes for the admin card.
        QVERIFY(lab->remove(kA));
        // Puts the very same card back by its ID, not a new one, so what it stored is kept and
        // only the removal makes the difference.
        QVERIFY(!lab->insert(kA, {"--card", c->id.c_str()}).isEmpty());
        const CK_SESSION_HANDLE h = m.open(s);
        // The key still works as the SO value. The empty value passed inside personalize() a
        // moment ago and is refused now.
        QCOMPARE(m.login(h, CKU_SO, so), kind == "key" ? CKR_OK : CKR_PIN_INCORRECT);
        m.f->C_CloseSession(h);
    }

    // Cards that may be wiped without a log-in, from untouched to fully personalized. The same end
    // state is expected for all of them.
    void deleteMfAndErase_data()
    {
        QTest::addColumn<QStringList>("card");
        QTest::addColumn<QByteArray>("blk");  // sent first when not empty
        QTest::addColumn<CK_ULONG>("rv");
        QTest::newRow("blank") << QStringList() << QByteArray() << CKR_OK;
        QTest::newRow("blank with a pending block") << QStringList() << block() << CKR_OK;
        QTest::newRow("personalized, wipe allowed")
            << QStringList{"--personalized", "--so-pin", QString(kSo)} << QByteArray() << CKR_OK;
    }
    void deleteMfAndErase()
    {
        QFETCH(QStringList, card);
        QFETCH(QByteArray, blk);
        QFETCH(CK_ULONG, rv);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA, card).isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        if (!blk.isEmpty())
            QCOMPARE(m.ctl(s, KorControl::SetParameters, blk), CKR_OK);
        QCOMPARE(m.deleteMF(s), rv);
        QVERIFY(!lab->card(kA)->personalized);
        // A block that was sent but never followed by C_InitToken has to go as well, or it would
        // shape the next personalization.
        QVERIFY(!lab->card(kA)->hasBlock);
    }

    void wipeRefusedNeedsSoErase()
    {
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        // Byte 74 as 0 forbids the wipe without a log-in; this is the only difference from a card
        // that deleteMF would clear.
        QCOMPARE(personalize(s, block({{74, 0}}), kSo, kUser), CKR_OK);
        QCOMPARE(m.deleteMF(s), CKR_FUNCTION_REJECTED);
        QVERIFY(lab->card(kA)->personalized);
        const CK_SESSION_HANDLE h = m.open(s);
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_OK);
        QByteArray none;
        // The way that remains is the erase code after an SO log-in. The session opened before it
        // can still be closed normally afterwards.
        QCOMPARE(m.ctl(s, KorControl::Erase, none), CKR_OK);
        QCOMPARE(m.f->C_CloseSession(h), CKR_OK);
        const auto c = lab->card(kA);
        // The erase has to take both PINs too, not only the personalized mark.
        QVERIFY(!c->personalized && !c->userPin.set && !c->soPin.set);
        CK_TOKEN_INFO info;
        QCOMPARE(m.f->C_GetTokenInfo(s, &info), CKR_OK);
        QVERIFY(!(info.flags & CKF_TOKEN_INITIALIZED));
    }

    void askpassLogin_data()
    {
        // Each row says whether the prompt gets an answer, what it is and what the log-in returns.
        // The last row gives none, which counts as the user cancelling.
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<CK_ULONG>("rv");
        QTest::newRow("right PIN") << true << kUser << CKR_OK;
        QTest::newRow("wrong PIN") << true << QByteArray("9999") << CKR_PIN_INCORRECT;
        QTest::newRow("cancelled") << false << QByteArray() << CKR_FUNCTION_CANCELED;
    }
    void askpassLogin()
    {
        QFETCH(bool, answer);
        QFETCH(QByteArray, pin);
        QFETCH(CK_ULONG, rv);
        const CK_SLOT_ID s = personalized(kA);
        if (answer)
            lab->askpassAnswer(pin);
        const CK_SESSION_HANDLE h = m.open(s);
        // The null pointer is what asks for the prompt; LabModule::login always passes a pin
        // buffer, so the call is made directly.
        QCOMPARE(m.f->C_Login(h, CKU_USER, nullptr, 0), rv);
        // Exactly one prompt per call, also for a wrong PIN: the module returns the error and does
        // not ask again by itself.
        QCOMPARE(lab->askpassPrompts().size(), 1);
        QVERIFY(lab->askpassPrompts()[0].contains(kA));
        // Only a wrong PIN costs a try, from 10 to 9. A cancelled prompt must leave the counter
        // alone.
        QCOMPARE(lab->card(kA)->userRetries, rv == CKR_PIN_INCORRECT ? 9 : 10);
        m.f->C_CloseSession(h);
    }

    void askpassCannotStart()
    {
        // A prompt that cannot be started fails the call: neither a cancel nor a wrong PIN.
        const CK_SLOT_ID s = personalized(kA);
        const QByteArray steered = qgetenv("KORSIM_ASKPASS");
        qputenv("KORSIM_ASKPASS", "/nonexistent/korsim-askpass");
        const CK_SESSION_HANDLE h = m.open(s);
        const CK_RV rv = m.f->C_Login(h, CKU_USER, nullptr, 0);
        // The setting is put back before anything is compared: a failed QCOMPARE leaves the
        // function at once, and later tests would then inherit the path that does not exist.
        qputenv("KORSIM_ASKPASS", steered);
        m.f->C_CloseSession(h);
        QCOMPARE(rv, CKR_FUNCTION_FAILED);
        // No PIN reached the card, so no try may be lost.
        QCOMPARE(lab->card(kA)->userRetries, 10);
    }

    void askpassBesideTheModule()
    {
        // Without KORSIM_ASKPASS the prompt is the one beside the module's file, also in a
        // process whose C_GetFunctionList is p11-kit's, as the tool's is.
        personalized(kA);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString asked = tmp.filePath("asked");
        QFile prompt(QFileInfo(lab->modulePath()).absolutePath() + "/korsim-askpass");
        QVERIFY(prompt.open(QIODevice::WriteOnly));
        // The script writes its first argument, the prompt text, to the file asked and then prints
        // 1234 as the PIN. The file is how the test later sees what the user would have been
        // shown.
        prompt.write("#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + asked.toUtf8() + "'\necho " + kUser +
                     "\n");
        prompt.close();
        // The module has to start this file as a program, so the owner needs the right to execute
        // it.
        QVERIFY(prompt.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess probe;
        // The variable is taken out of a copy meant for the probe, so this process keeps its own
        // setting for the other tests.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("KORSIM_ASKPASS");
        environment.insert("PATH", "/usr/bin:/bin");
        probe.setProcessEnvironment(environment);
        probe.start(QCoreApplication::applicationDirPath() + "/lab_p11probe", {"login"});
        const bool finished = probe.waitForFinished(30000);
        // The script is removed before the first check on the probe, so a failure cannot leave it
        // beside the module for others to find.
        prompt.remove();
        QVERIFY2(finished, "the probe's log-in did not end within 30 s");
        // 0 is CKR_OK in the probe's hexadecimal output: the printed PIN reached the card and was
        // right.
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("login 0"));
        QFile prompted(asked);
        QVERIFY(prompted.open(QIODevice::ReadOnly));
        QVERIFY(prompted.readAll().contains(kA.toUtf8()));
    }

    void crossProcessVisibility()
    {
        // With the lab just reset, this also shows that slots of an earlier test are gone.
        QVERIFY(m.slotList().empty());
        QVERIFY(lab->plug(kA));
        QCOMPARE(m.slotList().size(), size_t(1));
        QVERIFY(
            !lab->insert(kA, {"--personalized", "--so-pin", kSo, "--user-pin", kUser}).isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        const CK_SESSION_HANDLE h = m.open(s);
        QCOMPARE(m.login(h, CKU_USER, kUser), CKR_OK);
        QByteArray label = QByteArray("Written here").leftJustified(32, ' ');
        // Here a user log-in is enough for the label.
        QCOMPARE(m.ctl(s, KorControl::SetLabel, label), CKR_OK);
        QString json;
        QCOMPARE(lab->korsim({"show", kA, "--json"}, &json), 0);
        const QJsonObject card =
            QJsonDocument::fromJson(json.toUtf8())["readers"][0]["card"].toObject();
        QCOMPARE(card["label"].toString(), QString("Written here"));
        // The block is printed in hexadecimal, two digits for each of its 156 bytes, so 312
        // characters.
        QCOMPARE(card["block"].toString().size(), 312);
        QCOMPARE(card["userPin"].toObject()["length"].toInt(), 4);

        // Removal ends the session, also after the same card comes back.
        QVERIFY(lab->remove(kA));
        // After the removal a call on the session and a call on the slot fail differently: the
        // session reports a removed device, the slot a missing token.
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_DEVICE_REMOVED);
        QCOMPARE(m.ctl(s, KorControl::SetLabel, label), CKR_TOKEN_NOT_PRESENT);
        QVERIFY(!lab->insert(kA, {"--card", card["id"].toString()}).isEmpty());
        // The card is back in the same reader, but the old handle stays dead; the caller has to
        // close it and open a new one.
        QCOMPARE(m.login(h, CKU_SO, kSo), CKR_DEVICE_REMOVED);
        QCOMPARE(lab->label(kA), QString("Written here"));  // kept by its ID
        // The first close still reports the removal but gives the handle up, so the second no
        // longer knows it.
        QCOMPARE(m.f->C_CloseSession(h), CKR_DEVICE_REMOVED);
        QCOMPARE(m.f->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
    }

    // A commit made elsewhere shows at the module's very next call, also when it lands
    // right after the module last looked at the state file.
    void commitSeenAtNextCall()
    {
        // A second store on the same directory commits directly, without korsim and without
        // telling the module.
        const korlab::Store other(lab->labDir().toStdString());
        std::string err;
        for (int i = 0; i < 50; ++i) {
            // Even rounds start with no reader and plug one; odd rounds start with it and unplug
            // it. Round 0 goes from 0 to 1 and round 1 from 1 to 0. Reading the count just before
            // the commit makes the module look at the file right before it changes.
            QCOMPARE(m.slotList().size(), size_t(i % 2));
            QVERIFY(other.update(
                [&](korlab::Lab& l) {
                    // Plugging and unplugging return an error text; an empty one means success and
                    // becomes the true that the update expects.
                    return (i % 2 ? korlab::unplugReader(l, kA.toStdString())
                                  : korlab::plugReader(l, kA.toStdString()))
                        .empty();
                },
                &err));
            QCOMPARE(m.slotList().size(), size_t(1 - i % 2));
        }
    }

    // The lab directory removed and made again: the module finds the new lab, then
    // follows its commits at the next call, as it follows the first lab's.
    void labDirectoryReplaced()
    {
        QVERIFY(lab->plug(kA));
        QCOMPARE(m.slotList().size(), size_t(1));
        QVERIFY(QDir(lab->labDir()).removeRecursively());
        // Plugging after the removal makes the directory and its state file again, with nothing
        // left of the first lab.
        QVERIFY(lab->plug(kB));
        QTest::qWait(20);  // a file changed outside the lab's commits shows within 10 ms
        // One slot, not two: reader A belonged to the removed lab and must not linger beside B.
        QCOMPARE(m.slotList().size(), size_t(1));
        QVERIFY(m.slotOf(kB) != ~CK_SLOT_ID(0));
        const korlab::Store other(lab->labDir().toStdString());
        std::string err;
        // No wait this time: the new lab's commits have to show at once, which fails if the module
        // still follows the removed directory.
        QVERIFY(other.update(
            [&](korlab::Lab& l) { return korlab::plugReader(l, kA.toStdString()).empty(); }, &err));
        QCOMPARE(m.slotList().size(), size_t(2));
    }

    // A state file that is not the lab's: korsim says so and changes nothing, and the
    // module sees no readers rather than failing or crashing.
    void corruptStateFile()
    {
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        QCOMPARE(m.slotList().size(), size_t(1));
        const QString path = lab->labDir() + "/state";
        const QByteArray garbage = "not a lab {{{\n\x01\x02";
        {
            // The inner scope closes the file, so the text is on disk before the wait below
            // begins.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(garbage);
        }
        // Written behind the lab's back: the module notices within 10 ms.
        QTest::qWait(20);
        QVERIFY(m.slotList().empty());
        CK_SLOT_INFO info;
        // Any error will do; what matters is that asking about a slot from a lost lab fails
        // cleanly.
        QVERIFY(m.f->C_GetSlotInfo(0, &info) != CKR_OK);

        // One command that only reads and one that would write. Both must refuse, and the second
        // must not replace the file with a new lab.
        for (const QStringList& args : {QStringList{"show"}, QStringList{"plug", kB}}) {
            QString out, err;
            QVERIFY(lab->korsim(args, &out, &err) != 0);
            QVERIFY2(err.contains("not a lab state file"), qPrintable(err));
        }
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Byte for byte the same, so the contents can still be looked at after the refusals.
            QCOMPARE(f.readAll(), garbage);
        }
        // reset is the way back.
        QCOMPARE(lab->korsim({"reset"}), 0);
        QVERIFY(lab->plug(kA));
        QCOMPARE(m.slotList().size(), size_t(1));
    }

    // Names a call for the fault, with or without a control code after a colon. C_Control appears
    // both ways, and the same invocation must run into either one.
    void faults_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("C_Login") << "C_Login";
        QTest::newRow("C_Control:65") << "C_Control:65";
        QTest::newRow("C_Control") << "C_Control";
        QTest::newRow("C_Control2:5") << "C_Control2:5";
        QTest::newRow("C_GetSlotList") << "C_GetSlotList";
        QTest::newRow("C_GetTokenInfo") << "C_GetTokenInfo";
        QTest::newRow("C_InitPIN2") << "C_InitPIN2";
        QTest::newRow("C_DeleteMF") << "C_DeleteMF";
        QTest::newRow("C_Encrypt") << "C_Encrypt";
    }
    void faults()
    {
        QFETCH(QString, call);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA, {"--admin-key", "0123456789ABCDEFFEDCBA9876543210",
                                  "--personalized", "--user-pin", kUser})
                     .isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        const CK_SESSION_HANDLE h = m.open(s);
        // Makes the one call the row names. It has to return the same code every time it is
        // repeated, because the checks below compare later results with the first.
        auto invoke = [&]() -> CK_RV {
            QByteArray rec(92, '\0');
            rec[0] = 2;
            QByteArray ch(8, '\0');
            CK_ULONG n = 8;
            CK_SLOT_ID ids[8];
            CK_TOKEN_INFO info;
            QByteArray pin = "1234";
            if (call == "C_Login") {
                const CK_RV rv = m.login(h, CKU_USER, kUser);
                // Without the log-out the next round would be refused as already logged in and
                // would never equal the first result.
                m.f->C_Logout(h);
                return rv;
            }
            if (call.startsWith("C_Control:") || call == "C_Control")
                return m.ctl(s, KorControl::CardInfo, rec);
            if (call == "C_Control2:5")
                return m.ctl2(kA, KorControl2::GetChallenge, ch);
            if (call == "C_GetSlotList")
                return m.f->C_GetSlotList(CK_FALSE, ids, &n);
            if (call == "C_GetTokenInfo")
                return m.f->C_GetTokenInfo(s, &info);
            if (call == "C_InitPIN2")  // not logged in: CKR_USER_NOT_LOGGED_IN
                return m.initPin2(h, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), 4, 0);
            if (call == "C_DeleteMF")
                return m.deleteMF(s);  // wipe allowed: erases, then finds a blank card
            return m.f->C_Encrypt(h, nullptr, 0, nullptr, nullptr);
        };
        const CK_RV normal = invoke();
        // If the call returned 0xA4 on its own, the injected fault could not be told from it and
        // the test would prove nothing.
        QVERIFY(normal != 0xA4);
        // The count of 2 makes exactly the next two calls fail; the third has to be back to normal
        // without any clearing.
        QVERIFY(lab->fail(kA, call, 0xA4, 2));
        QCOMPARE(invoke(), CK_RV(0xA4));
        QCOMPARE(invoke(), CK_RV(0xA4));
        QCOMPARE(invoke(), normal);
        QVERIFY(lab->fail(kA, call));  // until cleared, with CKR_FUNCTION_FAILED
        for (int i = 0; i < 3; ++i)
            QCOMPARE(invoke(), CKR_FUNCTION_FAILED);
        QVERIFY(lab->clearFault(kA, call));
        // Clearing brings back the normal result itself, not just the absence of the fault.
        QCOMPARE(invoke(), normal);
        m.f->C_CloseSession(h);
    }

    void faultOnOtherCodeOnly()
    {
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        // The fault is set for code 4, the admin status. The user status is code 3 of the same
        // function and must go through untouched.
        QVERIFY(lab->fail(kA, "C_Control:4", 0x30));
        const CK_SLOT_ID s = m.slotOf(kA);
        QByteArray st(3, '\0'), ust(3, '\0');
        QCOMPARE(m.ctl(s, KorControl::AdminStatus, st), CK_RV(0x30));
        QCOMPARE(m.ctl(s, KorControl::UserStatus, ust), CKR_OK);
    }

    void latency()
    {
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        QVERIFY(lab->latency(kA, 150));
        CK_TOKEN_INFO info;
        QElapsedTimer t;
        // The timed part includes finding the slot, which can only add time. That does no harm, as
        // only a lower limit is checked.
        t.start();
        QCOMPARE(m.f->C_GetTokenInfo(m.slotOf(kA), &info), CKR_OK);
        // 140 instead of the full 150 leaves 10 ms for the coarseness of clocks and timers.
        QVERIFY2(t.elapsed() >= 140, qPrintable(QString::number(t.elapsed())));
    }

    void cardCallLostWithItsCard_data()
    {
        // The code depends on what is in the reader when the slow call ends: with another card it
        // is a removed device, with none it is a missing token.
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("another");  // a card put in after the first was pulled
        QTest::addColumn<CK_RV>("rv");
        QTest::newRow("policy, swapped") << "C_Control" << true << CK_RV(CKR_DEVICE_REMOVED);
        QTest::newRow("policy, pulled") << "C_Control" << false << CK_RV(CKR_TOKEN_NOT_PRESENT);
        QTest::newRow("token, swapped") << "C_InitToken" << true << CK_RV(CKR_DEVICE_REMOVED);
        QTest::newRow("session, swapped") << "C_OpenSession" << true << CK_RV(CKR_DEVICE_REMOVED);
    }

    void cardCallLostWithItsCard()
    {
        // A slow slot call under way when its card is pulled does nothing to either card.
        QFETCH(QString, call);
        QFETCH(bool, another);
        QFETCH(CK_RV, rv);
        QVERIFY(lab->plug(kA));
        const QString first = lab->insert(kA, {"--serial", "NKLOST0000000001"});
        QVERIFY(!first.isEmpty());
        const CK_SLOT_ID s = m.slotOf(kA);
        // Three seconds leave ample time to pull the card, and put in another, while the call is
        // still waiting.
        QVERIFY(lab->latency(kA, 3000));
        std::atomic<bool> calling{false};
        // Written by the thread and read here only after join(), so neither this nor h needs to be
        // atomic; only calling is shared while both run.
        CK_RV got = CKR_GENERAL_ERROR;
        CK_SESSION_HANDLE h = 0;
        std::thread caller([&] {
            QByteArray blk = block();
            QByteArray label = QByteArray("Lost").leftJustified(32, ' ');
            calling = true;
            if (call == "C_Control")
                got = m.ctl(s, KorControl::SetParameters, blk);
            else if (call == "C_InitToken")
                got = m.f->C_InitToken(
                    s, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kSo.data())),
                    CK_ULONG(kSo.size()), reinterpret_cast<CK_UTF8CHAR_PTR>(label.data()));
            else
                got = m.f->C_OpenSession(s, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                         &h);
        });
        // The flag is raised just before the call, not inside it, which is why a short wait
        // follows. Together they stay far below the 3000 ms delay.
        QTRY_VERIFY_WITH_TIMEOUT(calling.load(), 5000);
        QTest::qWait(200);  // the call has begun its latency
        QVERIFY(lab->remove(kA));
        if (another)
            QVERIFY(!lab->insert(kA, {"--serial", "NKLOST0000000002"}).isEmpty());
        caller.join();
        QCOMPARE(got, rv);
        korlab::Lab now = lab->lab();
        // The first card is in no reader now, so it is looked up by the ID that insert returned.
        const korlab::Card* pulled = now.findCard(first.toStdString());
        QVERIFY(pulled && !pulled->hasBlock && !pulled->personalized);
        if (another) {
            // Takes the delay away, or the token query below would wait three seconds too.
            QVERIFY(lab->latency(kA, 0));
            QVERIFY(!lab->card(kA)->hasBlock && !lab->card(kA)->personalized);
            CK_TOKEN_INFO info;
            QCOMPARE(m.f->C_GetTokenInfo(s, &info), CKR_OK);
            // The open that failed must not have left a session counted on the second card.
            QCOMPARE(info.ulSessionCount, CK_ULONG(0));
        }
    }

    void toolLoaderFindsModule()
    {
        QVERIFY(lab->plug(kA));
        CPkcs11* p11 = CPkcs11::GetInstance();
        QVERIFY(p11);
        QCOMPARE(CPkcs11::getReaderName(m.slotOf(kA)), kA.toStdString());
        // Equal addresses show that the tool's loader got the very library these tests use, not a
        // second copy with its own state.
        QVERIFY(p11->mControl == m.control && p11->mDeleteMF == m.deleteMF);
    }

    void functionListAndUnsupported()
    {
        QCOMPARE(int(m.f->version.major), 2);
        QCOMPARE(int(m.f->version.minor), 40);
        // An unsupported function still needs a real pointer in the list: callers go through it
        // without checking and expect an error code back.
        QVERIFY(m.f->C_DigestInit && m.f->C_WaitForSlotEvent && m.f->C_CancelFunction);
        QVERIFY(lab->plug(kA));
        QVERIFY(!lab->insert(kA).isEmpty());
        const CK_SESSION_HANDLE h = m.open(m.slotOf(kA));
        QCOMPARE(m.f->C_DigestInit(h, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
        QCOMPARE(m.f->C_EncryptInit(h, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
        // The handle is judged first: an unknown one is reported as such, even for a function that
        // is not supported anyway.
        QCOMPARE(m.f->C_DigestInit(h + 1000, nullptr), CKR_SESSION_HANDLE_INVALID);
        CK_ULONG len = 0;
        // A null buffer asks only for the length.
        QCOMPARE(m.supportedCards(nullptr, &len), CKR_OK);
        QVERIFY(len > 0);
        // This is the answer that load() accepts as success when the process has initialized the
        // module before.
        QCOMPARE(m.f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        m.f->C_CloseSession(h);
    }
};

// The version without a GUI needs no display but still creates the application object, which
// applicationDirPath() needs to find the probe.
QTEST_GUILESS_MAIN(TestKorp11)
#include "tst_korp11.moc"
