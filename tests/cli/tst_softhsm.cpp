// A real module that no one here wrote, without the card maker's functions: SoftHSMv2,
// through the real binary, each test with a token folder of its own. What standard
// Cryptoki allows works; what it does not is refused with a clear message before the
// token is touched. Logins are checked with OpenSC's pkcs11-tool.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <memory>

#include "profiles/complexity.h"
#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/softhsmtokens.h"

namespace {

const QString kModule = "softhsm2";  // as p11-kit names it
const QString kModuleFile = "/usr/lib/softhsm/libsofthsm2.so";
// SoftHSM served through a list of its functions with the entries FAKE_P11_NULL names left null.
const QString kWrapper = QStringLiteral(FAKE_MODULE_WRAP);
const QByteArray kUser = "Abcd1234";
const QByteArray kSo = "Wxyz9876";
const QByteArray kTyped = "Typed123";
const QString kDone = "Card was successfully personalized.\nThe card does not enforce the "
                      "profile's retry and expiry settings: only the card maker's module can "
                      "set them.\n";

using Run = CCliTextRun;

Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    return asText(runCli(program, arguments, input));
}

Run cli(QStringList arguments, const QByteArray& input = {})
{
    arguments << "--module" << kModule;
    return run(QStringLiteral(NK_CLI_BINARY), arguments, input);
}

KORPASSWDINFO profile(int useUserPin, int useUnPin, const QByteArray& user = kUser,
                      const QByteArray& so = kSo)
{
    KORPASSWDINFO r = newProfileRecord();
    const char label[] = "Soft card";
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, label, sizeof(label) - 1);
    r.useUserPin = int16_t(useUserPin);
    r.useUnPin = int16_t(useUnPin);
    std::memcpy(r.userPin, user.constData(), size_t(user.size()));
    r.userPinLen = int16_t(user.size());
    std::memcpy(r.unPin, so.constData(), size_t(so.size()));
    r.unPinLen = int16_t(so.size());
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

QJsonArray readers()
{
    const Run listed = cli({"readers", "--json"});
    return listed.status == 0 ? QJsonDocument::fromJson(listed.out.toUtf8()).array() : QJsonArray();
}

// The position readers gives the token with this label, initialized; 0 when none.
int indexOfLabel(const QString& label)
{
    for (const QJsonValue& row : readers())
        if (row.toObject().value("label").toString().trimmed() == label)
            return row.toObject().value("index").toInt();
    return 0;
}

// pkcs11-tool logs in to the token with this label as user (or SO) with pin.
bool logsIn(const QString& label, const QByteArray& pin, bool so = false)
{
    const QString tool = QStandardPaths::findExecutable("pkcs11-tool");
    if (tool.isEmpty())
        return false;
    QStringList arguments{"--module", kModuleFile, "--token-label", label, "--login"};
    // The SO's log-in is proved by what only the SO may do: setting the user PIN.
    if (so)
        arguments << "--login-type"
                  << "so"
                  << "--so-pin" << QString::fromLatin1(pin) << "--init-pin"
                  << "--new-pin"
                  << "Other123";
    else
        arguments << "--pin" << QString::fromLatin1(pin) << "--list-objects";
    return run(tool, arguments).status == 0;
}

// The reader readers prints for the token with this serial; empty when none.
QString readerOfSerial(const QString& serial)
{
    for (const QJsonValue& row : readers())
        if (row.toObject().value("serial").toString().trimmed() == serial)
            return row.toObject().value("reader").toString();
    return QString();
}

}  // namespace

class TestSoftHsm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readers();
    void format_data();
    void format();
    void refusedBeforeTouching_data();
    void refusedBeforeTouching();
    void randomPins_data();
    void randomPins();
    void formatAgain_data();
    void formatAgain();
    void wipe();
    void soPinByFile();
    void labelRefused();
    void unblock();
    void openscWithoutReader();
    void keyAndCertificate_data();
    void keyAndCertificate();
    void stationOverFreeSlots();
    void stationLeavesFreeSlots();
    void moreThanFifteenSlots_data();
    void moreThanFifteenSlots();
    void nullEntries_data();
    void nullEntries();

private:
    void useProfile(const QString& name, const KORPASSWDINFO& record);
    // A station issues count free slots under Soft.ppf; the lines of its manifest.
    void issueFreeSlots(int count, QList<QJsonObject>& lines);

    QTemporaryDir mRoot;
    std::unique_ptr<QTemporaryDir> mTokens;
};

void TestSoftHsm::initTestCase()
{
    QVERIFY(mRoot.isValid());
    qputenv("NORDKEY_ROOT", QFile::encodeName(mRoot.path()));
    qputenv("HOME", QFile::encodeName(mRoot.path()));
    qunsetenv("NORDKEY_MODULE");
    QVERIFY(QDir().mkpath(mRoot.path() + "/etc/Velmora/ppf"));
    QVERIFY2(QFileInfo::exists(kModuleFile), "SoftHSM is not installed (scripts/setup)");
}

void TestSoftHsm::init()
{
    // A token folder of its own: one free slot and nothing else.
    mTokens = std::make_unique<QTemporaryDir>();
    QVERIFY(mTokens->isValid());
    QVERIFY(useOwnSoftHsmTokens(mTokens->path()));
}

void TestSoftHsm::useProfile(const QString& name, const KORPASSWDINFO& record)
{
    passwdDB store;
    QVERIFY(store.writeProfile(name.toStdString(), record));
}

void TestSoftHsm::issueFreeSlots(int count, QList<QJsonObject>& lines)
{
    useProfile("Soft.ppf", profile(1, 1));
    const QString manifest = mTokens->path() + "/issued.jsonl";
    const Run station = cli({"station", "--profile", "Soft.ppf", "--include-free-slots", "--count",
                             QString::number(count), "--manifest", manifest});
    QVERIFY2(station.status == 0, qPrintable(station.err));
    lines = jsonLines(manifest);
}

void TestSoftHsm::readers()
{
    // The slot as a reader, the card table from C_GetTokenInfo alone.
    const QJsonArray rows = ::readers();
    QCOMPARE(rows.size(), 1);
    const QJsonObject slot = rows.at(0).toObject();
    QVERIFY2(slot.value("reader").toString().startsWith("SoftHSM slot"),
             qPrintable(slot.value("reader").toString()));
    QCOMPARE(slot.value("card").toBool(), true);
    QCOMPARE(slot.value("name").toString(), QString("SoftHSM project SoftHSM v2"));
    QCOMPARE(slot.value("cardState").toString(), QString("blank"));
    QCOMPARE(slot.value("display").toObject().value("cardState").toString(),
             QString("Card is not personalized"));
    QVERIFY2(
        QRegularExpression("^\\d+\\.\\d+$").match(slot.value("osVersion").toString()).hasMatch(),
        qPrintable(slot.value("osVersion").toString()));
    // SoftHSM reports no memory figures.
    QCOMPARE(slot.value("totalMemory").toString(), QString("unknown"));
    QCOMPARE(slot.value("totalFreeMemory").toString(), QString("unknown"));
    QCOMPARE(slot.value("biometrics").toString(), QString("No"));
}

void TestSoftHsm::format_data()
{
    QTest::addColumn<int>("useUserPin");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("userPin");

    QTest::newRow("stored") << 1 << QByteArray() << kUser;
    QTest::newRow("typed") << 0 << kTyped + "\n" + kTyped + "\n" << kTyped;
}

void TestSoftHsm::format()
{
    QFETCH(int, useUserPin);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, userPin);
    useProfile("Soft.ppf", profile(useUserPin, 1));
    const Run formatted = cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}, input);
    QVERIFY2(formatted.status == 0, qPrintable(formatted.err));
    QCOMPARE(formatted.out, kDone);

    // SoftHSM moves the initialized token to a slot of its own.
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QJsonObject card = ::readers().at(index - 1).toObject();
    QCOMPARE(card.value("cardState").toString(), QString("personalized"));
    QVERIFY(!card.value("serial").toString().trimmed().isEmpty());
    QVERIFY(logsIn("Soft card", userPin));
    QVERIFY(!logsIn("Soft card", userPin + "x"));

    // The audit line names the module the card was served by.
    QFile audit(mRoot.path() + "/.kor/audit.log");
    QVERIFY(audit.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = audit.readAll().trimmed().split('\n');
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(last.value("outcome").toString(), QString("personalized"));
    // p11-kit gives the file as its configuration names it, the same file by another path.
    QCOMPARE(QFileInfo(last.value("module").toString()).canonicalFilePath(),
             QFileInfo(kModuleFile).canonicalFilePath());
}

void TestSoftHsm::refusedBeforeTouching_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("message");

    KORPASSWDINFO des = profile(1, 1);
    des.desAdmin = 4;
    QTest::newRow("3DES admin key")
        << QByteArray(reinterpret_cast<const char*>(&des), sizeof des)
        << "This profile proves the admin's rights with a 3DES key or an admin card, which only "
           "the card maker's module can use.";
    KORPASSWDINFO adminCard = profile(1, 1);
    adminCard.desAdmin = 3;
    QTest::newRow("admin card")
        << QByteArray(reinterpret_cast<const char*>(&adminCard), sizeof adminCard)
        << "This profile proves the admin's rights with a 3DES key or an admin card, which only "
           "the card maker's module can use.";
    // The profile allows three characters; SoftHSM takes no PIN shorter than four.
    KORPASSWDINFO shortPin = profile(1, 1, "a1b");
    shortPin.minChars = 3;
    QTest::newRow("shorter than the token takes")
        << QByteArray(reinterpret_cast<const char*>(&shortPin), sizeof shortPin)
        << "This card takes PINs of 4 to 255 characters only.";
    // The tool applies the profile's rules itself.
    KORPASSWDINFO strict = profile(1, 1);
    strict.minNum = 6;
    QTest::newRow("against the profile's rules")
        << QByteArray(reinterpret_cast<const char*>(&strict), sizeof strict)
        << complexityMessage(strict, KOR_PIN_USER);
}

void TestSoftHsm::refusedBeforeTouching()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, message);
    KORPASSWDINFO r;
    std::memcpy(&r, record.constData(), sizeof r);
    useProfile("Refused.ppf", r);
    const Run formatted = cli({"format", "--reader-index", "1", "--profile", "Refused.ppf"});
    QCOMPARE(formatted.status, 1);
    QCOMPARE(formatted.out, QString());
    QCOMPARE(formatted.err, "nordkey-format: " + message + "\n");
    // The free slot is still the only one, its token not initialized.
    const QJsonArray rows = ::readers();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("label").toString().trimmed(), QString());
}

void TestSoftHsm::randomPins_data()
{
    QTest::addColumn<int>("useUnPin");
    QTest::newRow("user PIN generated") << 1;
    QTest::newRow("both PINs generated") << 2;
}

void TestSoftHsm::randomPins()
{
    // A blank SoftHSM token gets its serial number only when it is initialized: the PIN
    // file is named by it before the user PIN reaches the token.
    QFETCH(int, useUnPin);
    useProfile("Random.ppf", profile(2, useUnPin));
    const QString folder = mTokens->path() + "/pins";
    const Run formatted =
        cli({"format", "--reader-index", "1", "--profile", "Random.ppf", "--pins", folder});
    QVERIFY2(formatted.status == 0, qPrintable(formatted.err));
    QVERIFY2(formatted.out.startsWith("Card was successfully personalized."),
             qPrintable(formatted.out));

    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QString serial =
        ::readers().at(index - 1).toObject().value("serial").toString().trimmed();
    QVERIFY(!serial.isEmpty());
    // Only the card's file, nothing provisional left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{serial + ".pin"});
    QFile file(folder + "/" + serial + ".pin");
    QCOMPARE(file.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QByteArray user, admin;
    for (const QByteArray& line : lines) {
        if (line.startsWith("User PIN: "))
            user = line.mid(10);
        if (line.startsWith("Admin PIN: "))
            admin = line.mid(11);
    }
    QVERIFY(!user.isEmpty());
    QVERIFY(!formatted.out.contains(QString::fromLatin1(user)));
    QVERIFY(logsIn("Soft card", user));
    QVERIFY(!logsIn("Soft card", user + "x"));
    if (useUnPin == 2) {
        QVERIFY(!admin.isEmpty());
        QVERIFY(logsIn("Soft card", admin, true));
    } else {
        QVERIFY(admin.isEmpty());
        QVERIFY(logsIn("Soft card", kSo, true));
    }
}

void TestSoftHsm::formatAgain_data()
{
    QTest::addColumn<QByteArray>("newSo");    // the second profile's SO PIN
    QTest::addColumn<QByteArray>("typedSo");  // typed as the token's current one; empty: none
    QTest::addColumn<bool>("formatted");

    QTest::newRow("another SO PIN") << QByteArray("Qrst5432") << kSo << true;
    QTest::newRow("the same SO PIN") << kSo << kSo << true;
    QTest::newRow("a wrong current SO PIN")
        << QByteArray("Qrst5432") << QByteArray("Wrong999") << false;
    QTest::newRow("no SO PIN given") << QByteArray("Qrst5432") << QByteArray() << false;
}

void TestSoftHsm::formatAgain()
{
    // A personalized token is initialized again with the SO PIN it has, asked as Wipe asks
    // it; the second profile's SO PIN and user PIN are set afterwards.
    QFETCH(QByteArray, newSo);
    QFETCH(QByteArray, typedSo);
    QFETCH(bool, formatted);
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QByteArray secondUser = "Efgh5678";
    useProfile("Second.ppf", profile(1, 1, secondUser, newSo));
    const QByteArray input = "y\n" + (typedSo.isEmpty() ? QByteArray() : typedSo + "\n");
    const Run again =
        cli({"format", "--reader-index", QString::number(index), "--profile", "Second.ppf"}, input);
    QVERIFY2(again.err.contains("The card's SO PIN:"), qPrintable(again.err));
    for (const QByteArray& secret : {kSo, newSo, secondUser, typedSo})
        if (!secret.isEmpty())
            QVERIFY(!again.out.contains(QString::fromLatin1(secret)) &&
                    !again.err.contains(QString::fromLatin1(secret)));
    if (formatted) {
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QCOMPARE(again.out, kDone);
        QVERIFY(logsIn("Soft card", secondUser));
        QVERIFY(!logsIn("Soft card", kUser));
        QVERIFY(logsIn("Soft card", newSo, true));
        if (newSo != kSo)
            QVERIFY(!logsIn("Soft card", kSo, true));
        return;
    }
    // Refused before anything changed: the token keeps its PINs.
    QCOMPARE(again.status, 1);
    QVERIFY2(again.err.contains(typedSo.isEmpty()
                                    ? "Format canceled"
                                    : "An error occurred while personalizing the card"),
             qPrintable(again.err));
    // A prompt left without an answer is a cancelled one.
    const QList<QJsonObject> audit = jsonLines(mRoot.path() + "/.kor/audit.log");
    QVERIFY(!audit.isEmpty());
    QCOMPARE(audit.last().value("outcome").toString(),
             QString(typedSo.isEmpty() ? "cancelled" : "failed"));
    QVERIFY(logsIn("Soft card", kUser));
    QVERIFY(logsIn("Soft card", kSo, true));
}

void TestSoftHsm::wipe()
{
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QStringList wipeIt{"wipe", "--reader-index", QString::number(index)};

    // A wrong SO PIN: refused by the token, which keeps its user PIN.
    const Run wrong = cli(wipeIt, "y\nWrong999\n");
    QCOMPARE(wrong.status, 1);
    QVERIFY2(wrong.err.contains("An error occurred while wiping the card"), qPrintable(wrong.err));
    QVERIFY(logsIn("Soft card", kUser));

    // The SO PIN the profile gave: the token is initialized again, without a user PIN.
    const Run wiped = cli(wipeIt, "y\n" + kSo + "\n");
    QCOMPARE(wiped.status, 0);
    QVERIFY2(wiped.err.contains("The card's SO PIN:"), qPrintable(wiped.err));
    QVERIFY(!wiped.err.contains(QString::fromLatin1(kSo)));
    const QJsonObject card = ::readers().at(index - 1).toObject();
    QCOMPARE(card.value("cardState").toString(), QString("blank"));
    QVERIFY(!logsIn("Soft card", kUser));
    QVERIFY(logsIn("Soft card", kSo, true));
}

void TestSoftHsm::soPinByFile()
{
    // Standard Cryptoki has no prompt of the module's own: the SO PIN is asked on the
    // terminal, or taken from --so-pin-file; without either, that is said.
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QStringList wipeIt{"wipe", "--reader-index", QString::number(index), "--yes"};
    const Run asked = cli(wipeIt);
    QCOMPARE(asked.status, 1);
    QVERIFY2(
        asked.err.contains("nordkey-format: no terminal to ask the SO PIN: use --so-pin-file\n"),
        qPrintable(asked.err));
    QVERIFY(logsIn("Soft card", kUser));

    const QString file = mTokens->path() + "/so.pin";
    {
        QFile pin(file);
        QVERIFY(pin.open(QIODevice::WriteOnly) && pin.write(kSo + "\n") > 0);
        QVERIFY(pin.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const Run wiped = cli(wipeIt + QStringList{"--so-pin-file", file});
    QVERIFY2(wiped.status == 0, qPrintable(wiped.err));
    QVERIFY2(!wiped.err.contains("The card's SO PIN:"), qPrintable(wiped.err));
    QVERIFY(!logsIn("Soft card", kUser));
    QVERIFY(logsIn("Soft card", kSo, true));
}

void TestSoftHsm::labelRefused()
{
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    const Run label = cli({"label", "--reader-index", QString::number(index), "--label", "Other"});
    QCOMPARE(label.status, 1);
    QCOMPARE(label.err,
             QString("nordkey-format: Standard Cryptoki has no call that changes a card's label: "
                     "this needs the card maker's module.\n"));
    QCOMPARE(indexOfLabel("Soft card"), index);
}

void TestSoftHsm::unblock()
{
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    useProfile("Typed.ppf", profile(0, 1));
    const QStringList unblockIt{"unblock",   "--reader-index", QString::number(index),
                                "--profile", "Typed.ppf",      "--yes"};
    const QByteArray typedTwice = kTyped + "\n" + kTyped + "\n";

    // A wrong SO PIN: the token refuses the log-in and keeps its user PIN.
    const Run wrong = cli(unblockIt, typedTwice + "Wrong999\n");
    QCOMPARE(wrong.status, 1);
    QVERIFY2(wrong.err.contains("An error occurred while unblocking the user PIN"),
             qPrintable(wrong.err));
    QVERIFY(logsIn("Soft card", kUser));

    // The SO PIN: C_InitPIN sets the new user PIN, and the token keeps its label.
    const Run unblocked = cli(unblockIt, typedTwice + kSo + "\n");
    QVERIFY2(unblocked.status == 0, qPrintable(unblocked.err));
    QVERIFY2(unblocked.err.contains("The card's SO PIN:"), qPrintable(unblocked.err));
    QVERIFY(!unblocked.err.contains(QString::fromLatin1(kSo)));
    QVERIFY(!unblocked.out.contains(QString::fromLatin1(kTyped)));
    QVERIFY(logsIn("Soft card", kTyped));
    QVERIFY(!logsIn("Soft card", kUser));
    QCOMPARE(indexOfLabel("Soft card"), index);
}

void TestSoftHsm::openscWithoutReader()
{
    // OpenSC's module where no reader is attached (as on the build machines): loads, lists
    // nothing, says nothing.
    const Run listed = run(QStringLiteral(NK_CLI_BINARY), {"readers", "--module", "opensc-pkcs11"});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, QString());
    QCOMPARE(listed.err, QString());
}

void TestSoftHsm::keyAndCertificate_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("algorithm");  // the request's signature
    // How pkcs11-tool signs with the key; SoftHSM signs EC only raw, over the digest.
    QTest::addColumn<QStringList>("signing");
    QTest::addColumn<bool>("digestFirst");
    // What each half may do, as pkcs11-tool lists it: set by the tool, not SoftHSM's defaults.
    QTest::addColumn<QString>("privateUsage");
    QTest::addColumn<QString>("publicUsage");

    QTest::newRow("rsa2048") << "rsa2048"
                             << "sha256WithRSAEncryption" << QStringList{"-m", "SHA256-RSA-PKCS"}
                             << false << "decrypt, sign"
                             << "encrypt, verify";
    const QStringList ecdsa{"-m", "ECDSA", "--signature-format", "openssl"};
    QTest::newRow("ec-p256") << "ec-p256"
                             << "ecdsa-with-SHA256" << ecdsa << true << "sign"
                             << "verify";
    QTest::newRow("ec-p384") << "ec-p384"
                             << "ecdsa-with-SHA256" << ecdsa << true << "sign"
                             << "verify";
}

void TestSoftHsm::keyAndCertificate()
{
    QFETCH(QString, key);
    QFETCH(QString, algorithm);
    QFETCH(QStringList, signing);
    QFETCH(bool, digestFirst);
    QFETCH(QString, privateUsage);
    QFETCH(QString, publicUsage);
    useProfile("Soft.ppf", profile(1, 1));
    QCOMPARE(cli({"format", "--reader-index", "1", "--profile", "Soft.ppf"}).status, 0);
    const int index = indexOfLabel("Soft card");
    QVERIFY(index > 0);
    const QString reader = QString::number(index);
    const QString dir = mTokens->path();

    // A key pair and its request, the user PIN typed on standard input.
    Run r = cli({"keygen", "--reader-index", reader, "--key", key, "--label", "Login", "--subject",
                 "/CN=Soft user", "--csr", dir + "/req.csr"},
                kUser + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(!r.out.contains(QString::fromLatin1(kUser)) &&
            !r.err.contains(QString::fromLatin1(kUser)));
    const QString id = QRegularExpression("^([0-9a-f]{40})\n$").match(r.out).captured(1);
    QVERIFY2(!id.isEmpty(), qPrintable(r.out));
    const Run keys =
        run("pkcs11-tool", {"--module", kModuleFile, "--token-label", "Soft card", "--login",
                            "--pin", QString::fromLatin1(kUser), "--list-objects"});
    QCOMPARE(keys.status, 0);
    QMap<QString, QString> usage;  // "Private" or "Public": the Usage line after the object
    QString object;
    for (const QString& line : keys.out.split('\n')) {
        if (line.contains(" Key Object"))
            object = line.section(' ', 0, 0);
        else if (line.trimmed().startsWith("Usage:") && !object.isEmpty())
            usage[object] = line.section(':', 1).trimmed();
    }
    QCOMPARE(usage.value("Private"), privateUsage);
    QCOMPARE(usage.value("Public"), publicUsage);
    QCOMPARE(run("openssl", {"req", "-verify", "-noout", "-in", dir + "/req.csr"}).status, 0);
    const Run text = run("openssl", {"req", "-noout", "-text", "-in", dir + "/req.csr"});
    QVERIFY2(text.out.contains("Signature Algorithm: " + algorithm), qPrintable(text.out));

    // Signed by a CA of the test's own and written back next to the key.
    QCOMPARE(run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt", "-subj",
                             "/CN=Soft CA", "-days", "2"})
                 .status,
             0);
    QCOMPARE(run("openssl",
                 {"x509", "-req", "-in", dir + "/req.csr", "-CA", dir + "/ca.crt", "-CAkey",
                  dir + "/ca.key", "-CAcreateserial", "-days", "1", "-out", dir + "/login.crt"})
                 .status,
             0);
    r = cli({"import-cert", "--reader-index", reader, dir + "/login.crt"}, kUser + "\n");
    QVERIFY2(r.status == 0, qPrintable(r.err));

    // pkcs11-tool finds the certificate and signs with the key; the signature verifies.
    const Run listed = run("pkcs11-tool", {"--module", kModuleFile, "--token-label", "Soft card",
                                           "--list-objects", "--type", "cert"});
    QVERIFY2(listed.out.contains("ID:") && listed.out.contains(id), qPrintable(listed.out));
    QFile message(dir + "/msg");
    QVERIFY(message.open(QIODevice::WriteOnly) && message.write("hello\n") == 6);
    message.close();
    if (digestFirst)
        QCOMPARE(
            run("openssl", {"dgst", "-sha256", "-binary", "-out", dir + "/signed", dir + "/msg"})
                .status,
            0);
    const Run signedIt = run(
        "pkcs11-tool", QStringList{"--module", kModuleFile, "--token-label", "Soft card", "--login",
                                   "--pin", QString::fromLatin1(kUser), "--sign", "--id", id, "-i",
                                   dir + (digestFirst ? "/signed" : "/msg"), "-o", dir + "/sig"} +
                           signing);
    QVERIFY2(signedIt.status == 0, qPrintable(signedIt.err));
    QCOMPARE(run("openssl",
                 {"x509", "-in", dir + "/login.crt", "-pubkey", "-noout", "-out", dir + "/pub.pem"})
                 .status,
             0);
    QCOMPARE(run("openssl", {"dgst", "-sha256", "-verify", dir + "/pub.pem", "-signature",
                             dir + "/sig", dir + "/msg"})
                 .status,
             0);
}

void TestSoftHsm::stationOverFreeSlots()
{
    // SoftHSM offers a fresh free slot once its free one is initialized: asked to, the
    // station issues slot after slot. Each token is found again by its serial number, in
    // whichever slot SoftHSM shows it to the next process.
    QList<QJsonObject> lines;
    issueFreeSlots(3, lines);
    QCOMPARE(lines.size(), 3);
    QSet<QString> serials;
    for (const QJsonObject& line : lines) {
        QCOMPARE(line.value("outcome").toString(), QString("personalized"));
        serials.insert(line.value("serial").toString());
    }
    QCOMPARE(serials.size(), 3);
    QVERIFY(!serials.contains(QString()));

    const QJsonArray rows = ::readers();
    QCOMPARE(rows.size(), 4);  // the three tokens and a fresh free slot
    for (const QString& serial : serials) {
        const QString reader = readerOfSerial(serial);
        QVERIFY2(!reader.isEmpty(), qPrintable(serial));
        QVERIFY(
            run("pkcs11-tool", {"--module", kModuleFile, "--slot-description", reader, "--login",
                                "--pin", QString::fromLatin1(kUser), "--list-objects"})
                .status == 0);
    }

    // The command line follows a token by its serial number: wiped there, and only there.
    const QString wiped = *serials.begin();
    const Run wipe = cli({"wipe", "--serial", wiped}, "y\n" + kSo + "\n");
    QVERIFY2(wipe.status == 0, qPrintable(wipe.err));
    int personalized = 0;
    for (const QJsonValue& row : ::readers()) {
        const QString serial = row.toObject().value("serial").toString().trimmed();
        const bool isPersonalized =
            row.toObject().value("cardState").toString() == QLatin1String("personalized");
        QVERIFY(!(serial == wiped && isPersonalized));
        personalized += isPersonalized ? 1 : 0;
    }
    QCOMPARE(personalized, 2);
    const Run missing = cli({"wipe", "--serial", "0000000000000000", "--yes"});
    QCOMPARE(missing.status, 3);
    QCOMPARE(missing.err,
             QString("nordkey-format: No card with the serial number 0000000000000000\n"));
}

void TestSoftHsm::stationLeavesFreeSlots()
{
    // A free slot is not a card put into a reader: without --include-free-slots the station
    // says so and leaves it blank.
    useProfile("Soft.ppf", profile(1, 1));
    const QString manifest = mTokens->path() + "/issued.jsonl";
    QProcess station;
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--module", kModule, "--profile",
                                                  "Soft.ppf", "--manifest", manifest});
    QVERIFY(station.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += station.readAllStandardError())
                                 .contains("is a free slot with a blank token: it is issued "
                                           "with --include-free-slots."),
                             15000);
    QVERIFY(::kill(pid_t(station.processId()), SIGINT) == 0);
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(jsonLines(manifest).isEmpty());
    const QJsonArray rows = ::readers();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).toObject().value("cardState").toString(), QString("blank"));
}

void TestSoftHsm::moreThanFifteenSlots_data()
{
    QTest::addColumn<int>("tokens");  // initialized beside the free slot
    QTest::newRow("15 tokens, 16 slots") << 15;
    QTest::newRow("20 tokens, 21 slots") << 20;
}

void TestSoftHsm::moreThanFifteenSlots()
{
    // Every slot is a reader, however many there are; a station issues the free slot that
    // comes after them.
    QFETCH(int, tokens);
    const QString tool = QStandardPaths::findExecutable("softhsm2-util");
    QVERIFY2(!tool.isEmpty(), "softhsm2-util is not installed (scripts/setup)");
    for (int i = 1; i <= tokens; ++i) {
        const Run made =
            run(tool, {"--init-token", "--free", "--label", QString("Made %1").arg(i), "--so-pin",
                       QString::fromLatin1(kSo), "--pin", QString::fromLatin1(kUser)});
        QVERIFY2(made.status == 0, qPrintable(made.err));
    }
    const QJsonArray before = ::readers();
    QCOMPARE(before.size(), tokens + 1);
    for (int i = 1; i <= tokens; ++i)
        QVERIFY2(indexOfLabel(QString("Made %1").arg(i)) > 0, qPrintable(QString::number(i)));

    QList<QJsonObject> lines;
    issueFreeSlots(1, lines);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    QCOMPARE(::readers().size(), tokens + 2);
    QVERIFY(logsIn("Soft card", kUser));
}

void TestSoftHsm::nullEntries_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("function");  // left null in the list

    // {index}: the initialized token's position.
    QTest::newRow("objects, no C_FindObjectsInit")
        << QStringList{"objects", "--reader-index", "{index}"} << "C_FindObjectsInit";
    QTest::newRow("export-cert, no C_FindObjects")
        << QStringList{"export-cert", "--reader-index", "{index}", "--id", "01"} << "C_FindObjects";
    QTest::newRow("format, no C_InitToken")
        << QStringList{"format", "--reader-index", "{index}", "--profile", "Soft.ppf", "--yes"}
        << "C_InitToken";
    QTest::newRow("readers, no C_Initialize") << QStringList{"readers"} << "C_Initialize";
    QTest::newRow("readers, no C_GetTokenInfo") << QStringList{"readers"} << "C_GetTokenInfo";
}

void TestSoftHsm::nullEntries()
{
    // SoftHSM's own functions through a list with a null entry: the module is refused at load,
    // naming the function, before anything could call it.
    QFETCH(QStringList, arguments);
    QFETCH(QString, function);
    useProfile("Soft.ppf", profile(1, 1));
    const QString tool = QStandardPaths::findExecutable("softhsm2-util");
    QVERIFY2(!tool.isEmpty(), "softhsm2-util is not installed (scripts/setup)");
    QCOMPARE(run(tool, {"--init-token", "--free", "--label", "Wrapped", "--so-pin",
                        QString::fromLatin1(kSo), "--pin", QString::fromLatin1(kUser)})
                 .status,
             0);
    const int index = indexOfLabel("Wrapped");
    QVERIFY(index > 0);
    arguments.replaceInStrings("{index}", QString::number(index));
    qputenv("FAKE_P11_WRAP", QFile::encodeName(kModuleFile));
    qputenv("FAKE_P11_NULL", function.toLatin1());
    const Run result =
        run(QStringLiteral(NK_CLI_BINARY), arguments + QStringList{"--module", kWrapper});
    qunsetenv("FAKE_P11_WRAP");
    qunsetenv("FAKE_P11_NULL");
    QVERIFY2(result.status != -1, "ended by a signal, or still running after 60 s");
    QVERIFY2(result.status != 0, qPrintable(result.out));
    QVERIFY2(result.err.startsWith("nordkey-format: Card module " + kWrapper +
                                   " cannot be used: its function list lacks " + function + "\n"),
             qPrintable(result.err));
    // The token was not touched.
    QVERIFY(logsIn("Wrapped", kUser));
}

QTEST_GUILESS_MAIN(TestSoftHsm)
#include "tst_softhsm.moc"
