// Unblocking a locked user PIN through the real binary, loader and card lab: the admin
// proves his rights, the card takes a new user PIN with a full retry counter, and keeps
// its label and parameter block.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"

namespace {

const QString kReader = "Unblock Reader";
const QByteArray kSoPin = "Old5678";
const QByteArray kStoredUser = "Abcd1234";
const QByteArray kTypedUser = "Typed123";
const QString kKey = "0123456789ABCDEFFEDCBA9876543210";
const QString kDone =
    "The user PIN was unblocked and set. The card's keys, certificates and label are unchanged.";

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliRun;

// Runs the binary with input (the typed PINs come first); a challenge printed on standard
// error is then answered, right, or wrong when wrongResponse.
Run cli(const QStringList& arguments, const QByteArray& input = QByteArray(),
        bool wrongResponse = false)
{
    CRunOptions options;
    options.input = input;
    options.timeoutMs = 30000;
    options.dialogue = [wrongResponse](QProcess& process, CCliRun& run) {
        const QByteArray marker = "Challenge data: ";
        QElapsedTimer clock;
        clock.start();
        while (process.state() == QProcess::Running && clock.elapsed() < 30000) {
            process.waitForReadyRead(100);
            run.err += process.readAllStandardError();
            if (run.err.contains("Response data: ")) {
                const int at = run.err.indexOf(marker) + marker.size();
                QByteArray response =
                    lab().response(kReader, QByteArray::fromHex(run.err.mid(at, 16))).toHex();
                if (wrongResponse)
                    response = "0000000000000000";
                process.write(response + "\n");
                break;
            }
            if (!run.err.contains("Challenge data") && clock.elapsed() > 1500)
                break;  // no challenge coming
        }
        return true;
    };
    return runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options);
}

KORPASSWDINFO profileRecord(int useUserPin, int minChars = 4)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Unblock card", 12);
    r.useUserPin = int16_t(useUserPin);
    r.useUnPin = 1;
    r.minChars = int16_t(minChars);
    std::memcpy(r.userPin, kStoredUser.constData(), size_t(kStoredUser.size()));
    r.userPinLen = int16_t(kStoredUser.size());
    std::memcpy(r.unPin, kSoPin.constData(), size_t(kSoPin.size()));
    r.unPinLen = int16_t(kSoPin.size());
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

bool userPinIs(const QByteArray& pin)
{
    return lab().korsim({"verify", kReader, "user", QString::fromLatin1(pin)}) == 0;
}

// The PIN file's "User PIN:" value.
QByteArray pinFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("User PIN:"))
            return line.mid(9).trimmed();
    return QByteArray();
}

}  // namespace

class TestUnblock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unblocks_data();
    void unblocks();
    void refused_data();
    void refused();
    void voidsPinFile();

private:
    void useProfile(const QString& name, const KORPASSWDINFO& record);
    // A card personalized by the tool under Stored.ppf (SO PIN, or the 3DES key), its user
    // PIN then locked by wrong tries.
    void lockedCard(bool keyCard);
    QString profileDir() const { return lab().root() + "/etc/Velmora/ppf"; }

    QTemporaryDir mHome;
    QTemporaryDir mWork;
};

void TestUnblock::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
}

void TestUnblock::init()
{
    lab().reset();
    QDir(profileDir()).removeRecursively();
    QVERIFY(QDir().mkpath(profileDir()));
    useProfile("Stored.ppf", profileRecord(1));
    QFile::remove(mHome.path() + "/.kor/audit.log");
    QVERIFY(lab().plug(kReader));
}

void TestUnblock::useProfile(const QString& name, const KORPASSWDINFO& record)
{
    passwdDB store;
    QVERIFY(store.writeProfile(name.toStdString(), record));
}

void TestUnblock::lockedCard(bool keyCard)
{
    if (keyCard) {
        KORPASSWDINFO key = profileRecord(1);
        key.desAdmin = 4;
        key.useUnPin = 1;
        std::memset(key.unPin, 0, sizeof key.unPin);
        std::memcpy(key.unPin, kKey.toLatin1().constData(), size_t(kKey.size()));
        key.unPinLen = int16_t(kKey.size());
        useProfile("Key.ppf", key);
    }
    QVERIFY(!lab().insert(kReader).isEmpty());
    const Run format =
        cli({"format", "--reader", kReader, "--profile", keyCard ? "Key.ppf" : "Stored.ppf"});
    QVERIFY2(format.status == 0, format.err.constData());
    // A key pair made by another tool, which the unblock must leave as it is.
    QVERIFY2(haveOutsideTool("pkcs11-tool"), "OpenSC's pkcs11-tool is missing (scripts/setup)");
    QByteArray out;
    QVERIFY2(runOutsideTool("pkcs11-tool",
                            {"--module", lab().modulePath(), "--token-label", "Unblock card",
                             "--login", "--pin", QString::fromLatin1(kStoredUser), "--keypairgen",
                             "--key-type", "EC:prime256v1", "--id", "0a0b", "--label", "kept"},
                            &out) == 0,
             out.constData());
    QCOMPARE(lab().card(kReader)->objects.size(), size_t(2));
    QCOMPARE(lab().korsim({"lock", kReader, "user"}), 0);
    QVERIFY(lab().card(kReader)->userRetries == 0);
}

void TestUnblock::unblocks_data()
{
    QTest::addColumn<bool>("keyCard");
    QTest::addColumn<int>("useUserPin");
    QTest::addColumn<QByteArray>("typed");   // the terminal's input
    QTest::addColumn<QByteArray>("newPin");  // empty: the one in the PIN file

    const QByteArray twice = kTypedUser + "\n" + kTypedUser + "\n";
    QTest::newRow("SO PIN, typed") << false << 0 << twice << kTypedUser;
    QTest::newRow("SO PIN, stored") << false << 1 << QByteArray() << kStoredUser;
    QTest::newRow("SO PIN, generated") << false << 2 << QByteArray() << QByteArray();
    QTest::newRow("challenge, typed") << true << 0 << twice << kTypedUser;
    QTest::newRow("challenge, generated") << true << 2 << QByteArray() << QByteArray();
}

void TestUnblock::unblocks()
{
    QFETCH(bool, keyCard);
    QFETCH(int, useUserPin);
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, newPin);
    lockedCard(keyCard);
    const korlab::Card before = *lab().card(kReader);
    useProfile("Help.ppf", profileRecord(useUserPin));
    lab().askpassAnswer(kSoPin);

    const QString pins = mWork.path() + "/pins-" + QTest::currentDataTag();
    QStringList arguments{"unblock", "--reader", kReader, "--profile", "Help.ppf", "--yes"};
    if (useUserPin == 2)
        arguments << "--pins" << pins;
    const Run run = cli(arguments, typed);
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(QString::fromLocal8Bit(run.out), kDone + "\n");

    if (newPin.isEmpty())
        newPin = pinFromFile(pins + "/" + QString::fromStdString(before.serial) + ".pin");
    QVERIFY(!newPin.isEmpty());
    QVERIFY2(!run.out.contains(newPin) && !run.err.contains(newPin), "a PIN was printed");
    const korlab::Card after = *lab().card(kReader);
    QCOMPARE(after.userRetries, after.userMax);
    QVERIFY(userPinIs(newPin));
    // Nothing else changed: label, parameter block, admin credential.
    QCOMPARE(after.label, before.label);
    QVERIFY(after.block == before.block);
    QCOMPARE(after.personalized, true);
    QCOMPARE(after.soRetries, before.soRetries);
    QCOMPARE(after.objects.size(), before.objects.size());
    for (size_t i = 0; i < after.objects.size(); ++i) {
        QCOMPARE(after.objects[i].handle, before.objects[i].handle);
        QVERIFY(after.objects[i].attrs == before.objects[i].attrs);
    }

    QFile audit(mHome.path() + "/.kor/audit.log");
    QVERIFY(audit.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = audit.readAll().trimmed().split('\n');
    QVERIFY(lines.size() >= 2);
    // A start line, flushed before the new PIN goes to the card, then the outcome's.
    const QJsonObject started = QJsonDocument::fromJson(lines.at(lines.size() - 2)).object();
    const QJsonObject line = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(started.value("operation").toString(), QString("unblock"));
    QCOMPARE(started.value("outcome").toString(), QString("started"));
    QCOMPARE(line.value("operation").toString(), QString("unblock"));
    QCOMPARE(line.value("outcome").toString(), QString("done"));
    QCOMPARE(line.value("profile").toString(), QString("Help.ppf"));
    // The hash of the profile's bytes, as for a format.
    QFile profile(profileDir() + "/Help.ppf");
    QVERIFY(profile.open(QIODevice::ReadOnly));
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(profile.readAll(), QCryptographicHash::Sha256).toHex());
    QCOMPARE(line.value("profileSha256").toString(), sha256);
    QCOMPARE(started.value("profileSha256").toString(), sha256);
    for (const QByteArray& bytes : lines.mid(lines.size() - 2))
        QVERIFY(!bytes.contains(newPin) && !bytes.contains(kSoPin));
}

void TestUnblock::refused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("message");

    const QByteArray twice = kTypedUser + "\n" + kTypedUser + "\n";
    QTest::newRow("wrong SO PIN") << "wrong" << twice
                                  << "Verification failure. Number of retries : 2";
    QTest::newRow("wrong response")
        << "wrong response" << twice << "Verification failure. Number of retries : 2";
    QTest::newRow("SO PIN locked")
        << "admin locked" << twice
        << "The card's admin PIN or key is blocked: the user PIN cannot be unblocked. Nothing "
           "was changed.";
    QTest::newRow("SO prompt cancelled") << "cancel" << twice << "Unblock canceled";
    QTest::newRow("not personalized")
        << "blank" << twice << "The card is not personalized: it has no user PIN to unblock.";
    QTest::newRow("typed PIN breaks the profile's rules")
        << "rules" << QByteArray("12\n12\n") << "PIN is not valid";
    QTest::newRow("card's own rules refuse it")
        << "card rules" << QByteArray("123456\n123456\n")
        << "The card refused the new PIN: its length is outside the card's limits.";
    QTest::newRow("question without a terminal") << "no yes" << twice << "";
}

void TestUnblock::refused()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, typed);
    QFETCH(QString, message);
    if (situation == "blank") {
        QVERIFY(!lab().insert(kReader).isEmpty());
    } else {
        // The card's own rules: personalized under a profile asking 8 characters at least.
        if (situation == "card rules")
            useProfile("Stored.ppf", profileRecord(1, 8));
        lockedCard(situation == "wrong response");
    }
    const std::optional<korlab::Card> before = lab().card(kReader);
    useProfile("Help.ppf", profileRecord(0, situation == "rules" ? 6 : 4));
    if (situation == "admin locked")
        QCOMPARE(lab().korsim({"lock", kReader, "so"}), 0);
    if (situation == "cancel")
        lab().askpassCancel();
    else
        lab().askpassAnswer(situation == "wrong" ? QByteArray("Bad0000") : kSoPin);

    QStringList arguments{"unblock", "--reader", kReader, "--profile", "Help.ppf"};
    if (situation != "no yes")
        arguments << "--yes";
    const Run run = cli(arguments, typed, situation == "wrong response");
    QCOMPARE(run.status, 1);
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());

    // Nothing changed: the user PIN stays locked (or unset) and the label as it was.
    const korlab::Card after = *lab().card(kReader);
    QCOMPARE(after.userRetries, before->userRetries);
    QCOMPARE(after.label, before->label);
    QVERIFY(after.block == before->block);
    QCOMPARE(after.objects.size(), before->objects.size());
    if (before->userPin.set)
        QVERIFY(!userPinIs(kTypedUser));
}

// A generated PIN goes to its file before the admin proves his rights: refused, the card
// never got it, and the file says so by its name.
void TestUnblock::voidsPinFile()
{
    lockedCard(false);
    const QString serial = QString::fromStdString(lab().card(kReader)->serial);
    useProfile("Help.ppf", profileRecord(2));
    lab().askpassAnswer("Bad0000");
    const QString pins = mWork.path() + "/pins-void";

    const Run run =
        cli({"unblock", "--reader", kReader, "--profile", "Help.ppf", "--pins", pins, "--yes"});
    QCOMPARE(run.status, 1);
    const QString voided = pins + "/" + serial + ".pin.void";
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(
                 "The unblock did not finish: the card did not get the PIN of the PIN file, "
                 "which is now " +
                 voided + "."),
             run.err.constData());
    QVERIFY(QFile::exists(voided));
    QVERIFY(!QFile::exists(pins + "/" + serial + ".pin"));
    QVERIFY(!userPinIs(pinFromFile(voided)));
    QCOMPARE(lab().card(kReader)->userRetries, 0);
}

QTEST_GUILESS_MAIN(TestUnblock)
#include "tst_unblock.moc"
