// The station issuing ready cards through the real binary and card lab: a key pair made on
// each personalized card, its request signed by a local OpenSSL CA through --sign-command
// and the certificate written back; a sign command that fails leaves the key and says so.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"
#include "token/pkcs11.h"

namespace {

const QString kReaderA = "Issue Reader A";
const QString kReaderB = "Issue Reader B";
const QByteArray kAdmin = "Wxyz9876";

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliRun;

Run cli(const QStringList& arguments) { return runCli(QStringLiteral(NK_CLI_BINARY), arguments); }

// A station for as many cards as cards puts in once it waits.
Run station(const QStringList& arguments, int count, const std::function<void()>& cards,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return runStation(QStringLiteral(NK_CLI_BINARY), arguments, count, cards, 60000,
                      environment);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The card's user PIN from the PIN file the station wrote.
QByteArray userPinIn(const QString& pinFile)
{
    for (const QByteArray& line : readAll(pinFile).split('\n'))
        if (line.startsWith("User PIN:"))
            return line.mid(9).trimmed();
    return QByteArray();
}

// The tool's environment with the shim that fills folder up once the file onSwitch exists.
QProcessEnvironment fullFolderEnvironment(const QString& folder, const QString& onSwitch)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", NK_FULL_FOLDER);
    environment.insert("NK_FULL_DIR", QDir(folder).canonicalPath());
    environment.insert("NK_FULL_SWITCH", onSwitch);
    // The shim comes before the sanitizer's runtime in a sanitized build.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                           (environment.contains("ASAN_OPTIONS") ? ":" : "") +
                                           "verify_asan_link_order=0");
    return environment;
}

bool touch(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Certificates among the card's objects, and all of them.
int certificatesOn(const QString& reader)
{
    const auto card = lab().card(reader);
    if (!card)
        return -1;
    int certificates = 0;
    for (const korlab::CardObject& o : card->objects) {
        const auto found = o.attrs.find(CKA_CLASS);
        CK_OBJECT_CLASS cls = 0;
        if (found != o.attrs.end() && found->second.size() == sizeof cls)
            std::memcpy(&cls, found->second.data(), sizeof cls);
        certificates += cls == CKO_CERTIFICATE;
    }
    return certificates;
}

}  // namespace

class TestStationKeys : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString caKey, caCert;

    QString path(const QString& name) const { return tmp.filePath(name); }
    QString auditLog() const { return path("home/.kor/audit.log"); }
    // The local CA as a sign command; each run records its environment.
    QString caCommand() const
    {
        return QStringLiteral("env > '%1'/env.$NK_SERIAL && openssl x509 -req -CA '%2' -CAkey "
                              "'%3' -days 30 -set_serial 0x$(openssl rand -hex 8)")
            .arg(tmp.path(), caCert, caKey);
    }
    QStringList common() const
    {
        return {"--profile", "Random.ppf",   "--pins",     path("pins"),
                "--manifest", path("m.jsonl"), "--key",      "ec-p256",
                "--subject", "/CN={serial}/O=Nordkey/OU={reader}"};
    }

private slots:
    void initTestCase()
    {
        lab();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(path("home")));
        qputenv("HOME", QFile::encodeName(path("home")));
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        caKey = path("ca.key");
        caCert = path("ca.pem");
        QCOMPARE(runOutsideTool("openssl",
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey,
                                 "-subj", "/CN=Station Test CA", "-days", "30", "-out", caCert}),
                 0);
    }
    void init()
    {
        lab().reset();
        const QString profiles = lab().root() + "/etc/Velmora/ppf";
        QDir(profiles).removeRecursively();
        QVERIFY(QDir().mkpath(profiles));
        // A generated user PIN (in the PIN file only), a stored admin PIN.
        passwdDB store;
        QVERIFY(store.writeProfile("Random.ppf",
                                   generatedUserPinProfile("Issued", kAdmin.constData())));
        for (const char* name : {"pins", "csr"})
            QDir(path(name)).removeRecursively();
        QFile::remove(path("m.jsonl"));
        QFile::remove(auditLog());
        QVERIFY(lab().plug(kReaderA));
        QVERIFY(lab().plug(kReaderB));
    }

    // Two cards at once: each gets its PINs, a key pair, a request in the folder and the
    // CA's certificate, which verifies; no PIN reaches the command, the manifest or the log.
    void twoCards()
    {
        const Run run =
            station(common() << "--csr-dir" << path("csr") << "--sign-command" << caCommand(), 2,
                    [] {
                        lab().insert(kReaderA, {"--serial", "NKISSUE0001"});
                        lab().insert(kReaderB, {"--serial", "NKISSUE0002"});
                    });
        QVERIFY2(run.status == 0, run.err.constData());
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 2);
        const QByteArray audit = readAll(auditLog());
        for (const QJsonObject& line : lines) {
            const QString serial = line.value("serial").toString();
            QVERIFY(serial == "NKISSUE0001" || serial == "NKISSUE0002");
            QCOMPARE(line.value("outcome").toString(), QString("personalized"));
            const QString id = line.value("keyId").toString();
            QVERIFY2(QRegularExpression("^[0-9a-f]{40}$").match(id).hasMatch(), qPrintable(id));
            QCOMPARE(line.value("keyType").toString(), QString("EC P-256"));

            // The request in its file, 0600, is the one the manifest names.
            const QString csr = path("csr/" + serial + ".csr");
            QVERIFY2(modeOf(csr) == 0600, qPrintable(QDir(path("csr")).entryList().join(",") + " " + serial));
            QByteArray der;
            QCOMPARE(runOutsideTool("openssl", {"req", "-in", csr, "-outform", "DER"}, &der), 0);
            QCOMPARE(line.value("csrSha256").toString(),
                     QString::fromLatin1(
                         QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex()));

            // The certificate on the card, read back, verifies against the CA.
            const QString reader = line.value("reader").toString();
            const QString cert = path(serial + ".crt");
            QFile::remove(cert);
            const Run exported =
                cli({"export-cert", "--reader", reader, "--id", id, "--out", cert});
            QVERIFY2(exported.status == 0, exported.err.constData());
            QByteArray out;
            QCOMPARE(runOutsideTool("openssl", {"verify", "-CAfile", caCert, cert}, &out), 0);
            QCOMPARE(runOutsideTool("openssl", {"x509", "-in", cert, "-noout", "-fingerprint",
                                                "-sha256"},
                                    &out),
                     0);
            QCOMPARE(QString::fromLatin1(out.trimmed().split('=').last()).remove(':').toLower(),
                     line.value("certSha256").toString());
            QVERIFY(!line.value("certSerial").toString().isEmpty());
            QVERIFY(QDateTime::fromString(line.value("certNotAfter").toString(), Qt::ISODate)
                        .isValid());

            // The command had the card's names, never its PIN.
            const QByteArray env = readAll(path("env." + serial));
            QVERIFY(env.contains("NK_SERIAL=" + serial.toLatin1() + "\n"));
            QVERIFY(env.contains("NK_READER=" + reader.toLatin1() + "\n"));
            QVERIFY(env.contains("NK_PROFILE=Random.ppf\n"));
            const QByteArray pin = userPinIn(path("pins/" + serial + ".pin"));
            QVERIFY(pin.size() >= 4);
            for (const QByteArray& secret : {pin, kAdmin}) {
                QVERIFY(!env.contains(secret));
                QVERIFY(!readAll(path("m.jsonl")).contains(secret));
                QVERIFY(!audit.contains(secret));
                QVERIFY(!run.out.contains(secret) && !run.err.contains(secret));
            }
        }
        // Each card's key steps are in the audit log with the key's fields, each after its
        // start line (a key pair's id is known once it is made).
        QStringList steps;
        for (const QByteArray& bytes : audit.split('\n')) {
            const QJsonObject line = QJsonDocument::fromJson(bytes).object();
            const QString op = line.value("operation").toString();
            const QString outcome = line.value("outcome").toString();
            if (op == "keygen" || op == "csr" || op == "import-cert") {
                QVERIFY((op == "keygen" && outcome == "started") ||
                        !line.value("keyId").toString().isEmpty());
                steps << op + " " + outcome;
            }
        }
        steps.sort();
        QCOMPARE(steps, QStringList({"csr done", "csr done", "csr started", "csr started",
                                     "import-cert done", "import-cert done", "import-cert started",
                                     "import-cert started", "keygen done", "keygen done",
                                     "keygen started", "keygen started"}));
    }

    // A sign command that fails, prints no certificate or does not finish fails the card: its
    // key pair stays, without a certificate, and the manifest names it.
    void signFails_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("garbage") << "cat > /dev/null; echo garbage" << QStringList()
                                 << "The sign command printed no certificate for the card's key.";
        QTest::newRow("fails") << "cat > /dev/null; echo 'CA offline' >&2; exit 3" << QStringList()
                               << "The sign command failed (status 3): CA offline";
        QTest::newRow("times out") << "sleep 20" << QStringList{"--sign-timeout", "0.5"}
                                   << "The sign command did not finish within 0.5 s.";
        // A certificate, but for another key.
        QTest::newRow("other key") << QString("cat > /dev/null; cat '%1'").arg(caCert)
                                   << QStringList()
                                   << "The sign command printed no certificate for the card's key.";
        // Read as the import reads it: nothing may follow the DER.
        QTest::newRow("DER with bytes after it")
            << caCommand() + " -outform DER; printf xx" << QStringList()
            << "The sign command printed a certificate that cannot be used: The certificate is "
               "followed by 2 bytes that are not part of it.";
    }
    void signFails()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, extra);
        QFETCH(QString, message);
        QElapsedTimer clock;
        clock.start();
        const Run run = station(common() << "--sign-command" << command << extra, 1,
                                [] { lab().insert(kReaderA, {"--serial", "NKFAIL0001"}); });
        QCOMPARE(run.status, 1);
        QVERIFY(clock.elapsed() < 15000);  // the timed-out command was not waited for
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("failed"));
        const QString id = lines.at(0).value("keyId").toString();
        QCOMPARE(id.size(), 40);
        QCOMPARE(lines.at(0).value("message").toString(),
                 message + " The key pair " + id + " stays on the card.");
        QVERIFY(!lines.at(0).contains("certSerial"));
        QCOMPARE(lines.at(0).value("csrSha256").toString().size(), 64);
        const auto card = lab().card(kReaderA);
        QVERIFY(card && card->personalized);
        QCOMPARE(card->objects.size(), size_t(2));  // the key pair's halves
        QCOMPARE(certificatesOn(kReaderA), 0);
    }

    // What the sign command prints is read as the import reads certificates: DER by how it
    // opens, whatever text it holds, and of a chain the certificate for the card's key.
    void signedForms_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("chain, the CA's first") << QString("cat '%1'; %2").arg(caCert, caCommand());
        QTest::newRow("DER holding -----BEGIN")
            << caCommand() + QString(" -outform DER -extfile '%1'").arg(path("marked.ext"));
    }
    void signedForms()
    {
        QFETCH(QString, command);
        QFile ext(path("marked.ext"));
        QVERIFY(ext.open(QIODevice::WriteOnly) &&
                ext.write("nsComment = -----BEGIN CERTIFICATE-----\n") > 0);
        ext.close();
        const Run run = station(common() << "--sign-command" << command, 1, [] {
            lab().insert(kReaderA, {"--serial", "NKFORM0001"});
        });
        QVERIFY2(run.status == 0, run.err.constData());
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
        QCOMPARE(certificatesOn(kReaderA), 1);
        // The card's own certificate went on it, not the CA's.
        const QString cert = path("NKFORM0001.crt");
        QFile::remove(cert);
        const Run exported = cli({"export-cert", "--reader", kReaderA, "--id",
                                  lines.at(0).value("keyId").toString(), "--out", cert});
        QVERIFY2(exported.status == 0, exported.err.constData());
        QByteArray out;
        QCOMPARE(runOutsideTool("openssl",
                                {"x509", "-in", cert, "-noout", "-subject", "-nameopt", "RFC2253"},
                                &out),
                 0);
        QVERIFY2(out.contains("CN=NKFORM0001"), out.constData());
        QCOMPARE(runOutsideTool("openssl",
                                {"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"}, &out),
                 0);
        QCOMPARE(QString::fromLatin1(out.trimmed().split('=').last()).remove(':').toLower(),
                 lines.at(0).value("certSha256").toString());
    }

    // A key type the card does not offer fails that card, personalized, with nothing made.
    // A profile that stores the user PIN: the key step logs in with it as well.
    void storedUserPin()
    {
        KORPASSWDINFO r = newProfileRecord();
        std::memset(r.cardLabel, ' ', 32);
        std::memcpy(r.cardLabel, "Stored", 6);
        r.useUserPin = 1;
        std::memcpy(r.userPin, "Stor3dPin", 9);
        r.userPinLen = 9;
        r.useUnPin = 1;
        std::memcpy(r.unPin, kAdmin.constData(), size_t(kAdmin.size()));
        r.unPinLen = int16_t(kAdmin.size());
        r.wipe = 1;
        r.pinType = 1;
        passwdDB store;
        QVERIFY(store.writeProfile("Stored.ppf", r));
        QStringList arguments = common();
        arguments[1] = "Stored.ppf";
        const Run run = station(arguments << "--sign-command" << caCommand(), 1,
                                [] { lab().insert(kReaderA, {"--serial", "NKSTORED01"}); });
        QVERIFY2(run.status == 0, run.err.constData());
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
        QVERIFY(!lines.at(0).value("certSha256").toString().isEmpty());
        QCOMPARE(certificatesOn(kReaderA), 1);
        QVERIFY(!run.out.contains("Stor3dPin") && !run.err.contains("Stor3dPin"));
        QVERIFY(!readAll(auditLog()).contains("Stor3dPin"));
    }

    void keyTypeNotOffered()
    {
        QVERIFY(lab().fail(kReaderA, "C_GetMechanismInfo", CKR_MECHANISM_INVALID));
        const Run run = station(common() << "--csr-dir" << path("csr"), 1,
                                [] { lab().insert(kReaderA, {"--serial", "NKNOKEY001"}); });
        QCOMPARE(run.status, 1);
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("failed"));
        QVERIFY2(lines.at(0).value("message").toString().contains("does not offer ec-p256"),
                 qPrintable(lines.at(0).value("message").toString()));
        QVERIFY(!lines.at(0).contains("keyId"));
        QVERIFY(lab().card(kReaderA)->personalized);
        QCOMPARE(lab().card(kReaderA)->objects.size(), size_t(0));
        QVERIFY(QDir(path("csr")).isEmpty());
    }

    // A card pulled out (or replaced) while its key pair is made keeps its PINs and its PIN
    // file: its line says it is personalized without its key pair, and covers the key step.
    void keyStepCardPulled_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("pulled out") << false;
        QTest::newRow("replaced") << true;
    }
    void keyStepCardPulled()
    {
        QFETCH(bool, replaced);
        const QString serial = "NKPULLED01";
        QVERIFY(lab().korsim({"latency", kReaderA, "0", "--keygen", "3000"}) == 0);
        QString idA;
        const Run run = station(common() << "--sign-command" << caCommand(), 1, [&] {
            idA = lab().insert(kReaderA, {"--serial", serial});
            QTRY_VERIFY_WITH_TIMEOUT(readAll(auditLog()).contains("\"outcome\":\"personalized\""),
                                     20000);
            QTest::qWait(500);  // the key pair is being made
            QVERIFY(lab().remove(kReaderA));
            if (replaced)
                QVERIFY(!lab().insert(kReaderA, {"--serial", "NKPULLED02"}).isEmpty());
        });
        QVERIFY(lab().korsim({"latency", kReaderA, "0"}) == 0);
        QCOMPARE(run.status, 1);
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        const QJsonObject line = lines.at(0);
        QCOMPARE(line.value("serial").toString(), serial);
        QCOMPARE(line.value("outcome").toString(), QString("personalized"));
        QCOMPARE(line.value("message").toString(),
                 QString("The card was removed or replaced during its key step: it is "
                         "personalized, without its key pair. Put it in again to finish it."));
        QVERIFY(!line.contains("keyId"));
        // The whole card, key step included.
        QVERIFY2(line.value("ms").toInt() >= 2500,
                 qPrintable(QString::number(line.value("ms").toInt())));
        QJsonObject keygen;
        for (const QJsonObject& audited : jsonLines(auditLog()))
            if (audited.value("operation") == "keygen")
                keygen = audited;
        QCOMPARE(keygen.value("outcome").toString(), QString("failed"));
        QVERIFY2(keygen.value("message").toString().startsWith(
                     "The card was removed or replaced during the operation."),
                 qPrintable(keygen.value("message").toString()));
        QVERIFY(line.value("time").toString() >= keygen.value("time").toString());
        if (replaced) {
            QVERIFY(!lab().card(kReaderA)->personalized);
            QVERIFY(lab().card(kReaderA)->objects.empty());
            QVERIFY(lab().remove(kReaderA));
        }
        // The PIN file stays, and opens the card.
        const QByteArray pin = userPinIn(path("pins/" + serial + ".pin"));
        QVERIFY(!pin.isEmpty());
        QVERIFY(!lab().insert(kReaderA, {"--card", idA}).isEmpty());
        QVERIFY(lab().verifyPin(kReaderA, true, pin));
    }

    // A card whose key step did not finish is finished by the next run when its PIN file
    // opens it, with --wipe too; without its PIN file the run says what to do.
    void unfinishedCardFinished_data()
    {
        QTest::addColumn<bool>("keyMade");       // the first run made the key pair
        QTest::addColumn<bool>("wipe");          // the second run has --wipe
        QTest::addColumn<bool>("pinFileThere");  // the PIN file is in --pins then
        QTest::newRow("key pair without certificate") << true << false << true;
        QTest::newRow("no key pair, --wipe") << false << true << true;
        QTest::newRow("PIN file moved away") << true << false << false;
    }
    void unfinishedCardFinished()
    {
        QFETCH(bool, keyMade);
        QFETCH(bool, wipe);
        QFETCH(bool, pinFileThere);
        const QString serial = "NKAGAIN001";
        const QStringList options = common() << "--csr-dir" << path("csr");
        QString id;
        Run run;
        if (keyMade) {
            run = station(QStringList(options) << "--sign-command"
                                               << "cat > /dev/null; exit 3",
                          1, [&] {
                              id = lab().insert(kReaderA, {"--serial", serial});
                          });
        } else {
            QVERIFY(lab().korsim({"latency", kReaderA, "0", "--keygen", "3000"}) == 0);
            run = station(QStringList(options) << "--sign-command" << caCommand(), 1, [&] {
                id = lab().insert(kReaderA, {"--serial", serial});
                QTRY_VERIFY_WITH_TIMEOUT(
                    readAll(auditLog()).contains("\"outcome\":\"personalized\""), 20000);
                QTest::qWait(500);
                QVERIFY(lab().remove(kReaderA));
            });
            QVERIFY(lab().korsim({"latency", kReaderA, "0"}) == 0);
        }
        QCOMPARE(run.status, 1);
        const QString firstKey = jsonLines(path("m.jsonl")).at(0).value("keyId").toString();
        QCOMPARE(firstKey.isEmpty(), !keyMade);
        const QString pinFile = path("pins/" + serial + ".pin");
        const QByteArray pin = userPinIn(pinFile);
        QVERIFY(!pin.isEmpty());
        if (!pinFileThere)
            QVERIFY(QFile::rename(pinFile, path("away.pin")));
        if (lab().card(kReaderA))
            QVERIFY(lab().remove(kReaderA));
        const size_t objectsBefore = keyMade ? 2 : 0;

        QStringList again = QStringList(options) << "--sign-command" << caCommand();
        if (wipe)
            again << "--wipe";
        lab().askpassAnswer(kAdmin);
        run = station(again, 1, [&] {
            QVERIFY(!lab().insert(kReaderA, {"--card", id}).isEmpty());
        });
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 2);
        const QJsonObject line = lines.at(1);
        QCOMPARE(line.value("serial").toString(), serial);
        if (!pinFileThere) {
            QCOMPARE(run.status, 0);
            QCOMPARE(line.value("outcome").toString(), QString("skipped"));
            QCOMPARE(line.value("message").toString(),
                     "already personalized, without its key pair: its PIN file " + serial +
                         ".pin is not in " + path("pins") +
                         ". Put it there to finish the card, or issue the card again with "
                         "--wipe.");
            QCOMPARE(lab().card(kReaderA)->objects.size(), objectsBefore);
            return;
        }
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(line.value("outcome").toString(), QString("personalized"));
        QCOMPARE(line.value("message").toString(),
                 QString("The card was personalized before; its key step is done now."));
        // Its PINs kept, its key pair (the one made before, if any) with the CA's certificate.
        QVERIFY(lab().verifyPin(kReaderA, true, pin));
        QCOMPARE(certificatesOn(kReaderA), 1);
        QCOMPARE(lab().card(kReaderA)->objects.size(), size_t(3));
        if (keyMade)
            QCOMPARE(line.value("keyId").toString(), firstKey);
        QVERIFY(!line.value("certSha256").toString().isEmpty());
        QCOMPARE(modeOf(path("csr/" + serial + ".csr")), 0600);
    }

    // Bad options are refused before any card is touched or file written.
    void refusedAtStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("key type") << QStringList{"--key", "rsa1024", "--subject", "/CN=x"};
        QTest::newRow("placeholder") << QStringList{"--key", "ec-p256", "--subject", "/CN={pin}"};
        QTest::newRow("no subject") << QStringList{"--key", "ec-p256"};
        QTest::newRow("without key") << QStringList{"--sign-command", "cat"};
        QTest::newRow("timeout") << QStringList{"--key", "ec-p256", "--subject", "/CN=x",
                                                "--sign-command", "cat", "--sign-timeout", "0"};
        QTest::newRow("open folder")
            << QStringList{"--key", "ec-p256", "--subject", "/CN=x", "--csr-dir", "OPEN"};
    }
    void refusedAtStart()
    {
        QFETCH(QStringList, arguments);
        QVERIFY(QDir().mkpath(path("open")));
        QVERIFY(QFile::setPermissions(path("open"), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
        arguments.replaceInStrings("OPEN", path("open"));
        QVERIFY(!lab().insert(kReaderA, {"--serial", "NKKEEP0001"}).isEmpty());
        const Run run = cli(QStringList{"station", "--profile", "Random.ppf", "--pins",
                                        path("pins"), "--manifest", path("m.jsonl")} +
                            arguments);
        QCOMPARE(run.status, 2);
        QVERIFY(!run.err.isEmpty());
        QVERIFY(!QFile::exists(path("m.jsonl")));
        QVERIFY(!QFile::exists(path("pins")));
        QVERIFY(QDir(path("open")).isEmpty());
        QVERIFY(!lab().card(kReaderA)->personalized);
    }

    // A sign command that prints its certificate and exits while a child of it keeps the
    // output open: the certificate is taken once the command has ended, not failed when the
    // timeout runs out.
    void signCommandLeavesAChild()
    {
        const QString pidFile = path("child.pid");
        QFile::remove(pidFile);
        const QString command =
            caCommand() + QStringLiteral("; sleep 60 & echo $! > '%1'").arg(pidFile);
        QElapsedTimer clock;
        clock.start();
        const Run run = station(common() << "--sign-command" << command << "--sign-timeout"
                                         << "30",
                                1, [] {
                                    lab().insert(kReaderA, {"--serial", "NKCHILD001"});
                                });
        const qint64 took = clock.elapsed();
        const qint64 child = readAll(pidFile).trimmed().toLongLong();
        if (child > 0)
            ::kill(pid_t(child), SIGKILL);
        QVERIFY2(child > 0, "the sign command left no child behind");
        QVERIFY2(run.status == 0, run.err.constData());
        QVERIFY2(took < 25000, qPrintable(QString::number(took)));
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
        QCOMPARE(lines.at(0).value("certSha256").toString().size(), 64);
        QCOMPARE(certificatesOn(kReaderA), 1);
    }

    // The request folder is written to at the start, as the manifest is: a full one stops
    // the station before any card.
    void requestFolderFullAtStart()
    {
        QVERIFY(QDir().mkpath(path("csr")));
        QVERIFY(QFile::setPermissions(path("csr"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(touch(path("full")));
        QVERIFY(!lab().insert(kReaderA, {"--serial", "NKKEEP0002"}).isEmpty());
        QProcess tool;
        tool.setProcessEnvironment(fullFolderEnvironment(path("csr"), path("full")));
        tool.start(QStringLiteral(NK_CLI_BINARY), QStringList{"station"} + common()
                                                      << "--csr-dir" << path("csr"));
        const bool ended = tool.waitForFinished(30000);
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        if (!ended) {
            tool.kill();
            tool.waitForFinished();
        }
        QVERIFY2(ended, qPrintable("the station started on a full request folder: " + out));
        QCOMPARE(tool.exitCode(), 2);
        QVERIFY2(err.contains("The request folder " + path("csr") +
                              " cannot be used: " + QString::fromLocal8Bit(strerror(ENOSPC))),
                 qPrintable(err));
        QVERIFY(!out.contains("waiting for cards"));
        QVERIFY(QDir(path("csr")).isEmpty());
        QVERIFY(!QFile::exists(path("m.jsonl")));
        QVERIFY(!lab().card(kReaderA)->personalized);
        QFile::remove(path("full"));
    }

    // A request folder that fills up during the run: the card whose request it refused is
    // failed with the reason, and the station stops before the next card, as it does for
    // its manifest.
    void requestFolderFillsUp()
    {
        QVERIFY(QDir().mkpath(path("csr")));
        QVERIFY(QFile::setPermissions(path("csr"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(path("full"));
        const Run run = station(
            common() << "--csr-dir" << path("csr"), 2,
            [this] {
                QVERIFY(touch(path("full")));
                lab().insert(kReaderA, {"--serial", "NKFULL0001"});
            },
            fullFolderEnvironment(path("csr"), path("full")));
        QFile::remove(path("full"));
        // Ended by itself after one card of the two it was to issue.
        QVERIFY2(run.status == 1, run.err.constData());
        const QString err = QString::fromLocal8Bit(run.err);
        QVERIFY2(err.contains("The station stops: no card is issued without its request in " +
                              path("csr") + "."),
                 qPrintable(err));
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("failed"));
        const QString id = lines.at(0).value("keyId").toString();
        QCOMPARE(lines.at(0).value("message").toString(),
                 "The request " + path("csr") + "/NKFULL0001.csr cannot be written: " +
                     QString::fromLocal8Bit(strerror(ENOSPC)) + " The key pair " + id +
                     " stays on the card.");
        QVERIFY(QDir(path("csr")).isEmpty());  // no torn request
        QVERIFY(lab().card(kReaderA)->personalized);
    }

    // A folder given with a trailing slash is the folder named, not where a link leads: a
    // link is refused however it is spelt.
    void linkWithTrailingSlash_data()
    {
        QTest::addColumn<QStringList>("arguments");  // LINK: a link to a folder of ours
        const QStringList key{"--key", "ec-p256", "--subject", "/CN=x"};
        QTest::newRow("station, --csr-dir link/")
            << QStringList{"station", "--profile", "Random.ppf", "--pins", path("pins")} + key +
                   QStringList{"--csr-dir", "LINK/"};
        QTest::newRow("station, --csr-dir link//")
            << QStringList{"station", "--profile", "Random.ppf", "--pins", path("pins")} + key +
                   QStringList{"--csr-dir", "LINK//"};
        QTest::newRow("station, --pins link/")
            << QStringList{"station", "--profile", "Random.ppf", "--pins", "LINK/"};
        QTest::newRow("format, --pins link/") << QStringList{
            "format", "--reader", kReaderA, "--profile", "Random.ppf", "--pins", "LINK/"};
    }
    void linkWithTrailingSlash()
    {
        QFETCH(QStringList, arguments);
        const QString target = path("target");
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(path("link"));
        QVERIFY(QFile::link(target, path("link")));
        arguments.replaceInStrings("LINK", path("link"));
        QVERIFY(!lab().insert(kReaderA, {"--serial", "NKLINK0001"}).isEmpty());
        const Run run = cli(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(QString::fromLocal8Bit(run.err).contains("symbolic link"), run.err.constData());
        QVERIFY(QDir(target).isEmpty());
        QVERIFY(!lab().card(kReaderA)->personalized);
    }

    // A run refused after its request folder was made leaves no empty folder behind; one
    // that was there already stays.
    void requestFolderNotLeftBehind()
    {
        const QStringList refused{"station",  "--profile", "Missing.ppf", "--key",
                                  "ec-p256",  "--subject", "/CN=x",       "--csr-dir"};
        Run run = cli(refused + QStringList{path("new-csr")});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains("Missing.ppf"), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(path("new-csr")));
        QVERIFY(QDir().mkpath(path("old-csr")));
        QVERIFY(QFile::setPermissions(path("old-csr"), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner));
        run = cli(refused + QStringList{path("old-csr")});
        QCOMPARE(run.status, 2);
        QVERIFY(QFileInfo(path("old-csr")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestStationKeys)
#include "tst_stationkeys.moc"
