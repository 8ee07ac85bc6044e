// Enrolment through the real binary: keygen, csr --id and the station send the card's
// request to Debian's scepserver and to OpenSSL's mock CMP server, both started by the test
// on 127.0.0.1 inside a network namespace of the test's own, and write the certificate they
// issue onto the card, a lab card or a SoftHSM token. Certificates are read back from the
// card and checked with `openssl verify`; secrets are looked for in every output and log.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

#include "profiles/passwddb.h"
#include "tests/enroll/privatenetwork.h"
#include "tests/enroll/testservers.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/softhsmtokens.h"
#include "tests/support/storedpinprofile.h"
#include "token/pkcs11.h"

namespace {

// Set once in main, before Qt starts, and read by initTestCase and csrOverCmp. While it is false
// no server is started and the tests that talk to one are skipped; the others still run.
bool gPrivateNetwork = false;
// Why the namespace could not be entered. initTestCase puts it into serverWhy, so it shows up in
// the skip message of each test that needs a server.
QString gPrivateNetworkWhy;

const QString kReaderA = "Enrol Reader A";
const QString kReaderB = "Enrol Reader B";
const QByteArray kUser = "Kz4321";
const QByteArray kSo = "Wxyz9876";
const QByteArray kChallenge = "Kq7-scep-challenge";
const QByteArray kCmpSecret = "Kq7-cmp-mac-secret";
const QByteArray kCmpReference = "4711";
const char kSoftHsm[] = "softhsm2";  // as p11-kit names it
#if defined(__SANITIZE_THREAD__)
// SoftHSM races inside itself (gmtime in C_GetTokenInfo, called by two card threads): its
// cases run in the other builds.
const char* const kSoftHsmSkipped = "SoftHSM's own data race would end a ThreadSanitizer run";
#else
// Null means the SoftHSM cases run. The tests use the pointer both as the condition and as the
// skip message.
const char* const kSoftHsmSkipped = nullptr;
#endif

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliRun;

Run cli(const QStringList& arguments)
{
    return runCli(QStringLiteral(NK_CLI_BINARY), arguments, QByteArray(), 90000);
}

// A station for count cards, put in by cards once it waits for them.
Run station(const QStringList& arguments, int count, const std::function<void()>& cards)
{
    return runStation(QStringLiteral(NK_CLI_BINARY), arguments, count, cards, 120000);
}

// A file that cannot be opened reads as empty, so a log that was not written and an empty one look
// the same to callers.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stops at the first step that fails and returns false. The permissions are set explicitly after
// the write, so the umask of whoever runs the tests has no say in them; the group-readable secret
// file depends on that.
bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() &&
           f.setPermissions(permissions);
}

// The key pair id keygen printed; empty when none.
QString keyIdIn(const QByteArray& out)
{
    // keygen prints the id alone on standard output.
    return QRegularExpression("^([0-9a-f]{40})\n$").match(QString::fromUtf8(out)).captured(1);
}

// openssl's fingerprint of a certificate file, "AB:CD:...".
QString fingerprintOf(const QString& certificate)
{
    // The exit status is not looked at: when openssl prints no fingerprint the result is an empty
    // string, which pinnedCa rules out by checking the length.
    QByteArray out;
    runOutsideTool("openssl", {"x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"},
                   &out);
    // Takes what follows the first equals sign: "sha256 Fingerprint=AB:CD:..." gives "AB:CD:...",
    // in upper case with colons.
    return QString::fromLatin1(out.trimmed()).section('=', 1);
}

}  // namespace

// QtTest calls initTestCase once, then init before each data row of each test, and cleanupTestCase
// at the end. The secret files, the test CA and the SCEP server are made once and shared; cards,
// audit log, manifest and PIN directory start afresh for every row. Members are destroyed in
// reverse order, so tmp, declared first, removes its directory after the server object is gone.
class TestEnrollCli : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // One server for all SCEP tests, running from initTestCase to cleanupTestCase. csrOverCmp
    // starts a CMP server of its own instead.
    CTestServer scep;
    // Empty means the SCEP server is up. initTestCase fills it and returns early instead of
    // skipping, and each SCEP test checks it first.
    QString serverWhy;  // why the tests with servers cannot run
    QString scepCa;     // the scepserver CA's certificate
    QString challengeFile, wrongChallengeFile, openSecretFile, cmpSecretFile, wrongSecretFile,
        pinFile, caKey, caCert;
    // Counts the SoftHSM directories handed out, so that each call of softToken gets a new one:
    // softhsm-1, softhsm-2 and so on.
    int tokens = 0;

    QString path(const QString& name) const { return tmp.filePath(name); }
    // Lies under the HOME that initTestCase sets, so the tool's log lands in the temporary
    // directory and not in the home of the person running the tests.
    QString auditLog() const { return path("home/.kor/audit.log"); }
    QString scepUrl() const { return QString("scep://127.0.0.1:%1/scep").arg(scep.port()); }

    // Plugs the reader first, then inserts a card that already has its PINs. The user PIN is the
    // one in pinFile, so keygen can log in with that file.
    void personalizedCard(const QString& reader, const QString& serial)
    {
        lab().plug(reader);
        lab().insert(reader, {"--personalized", "--so-pin", kSo, "--user-pin", kUser, "--serial",
                              serial, "--label", "Desk"});
    }

    // Certificates among the card's objects.
    int certificatesOn(const QString& reader) const
    {
        // Looks at the lab's own record of the card, not at what the tool reports, so a tool that
        // wrongly claims success is found out.
        const auto card = lab().card(reader);
        int certificates = 0;
        // Without a card the loop runs over an empty vector. The conditional yields a temporary
        // copy, which the range-for keeps alive until the loop ends.
        for (const korlab::CardObject& o :
             card ? card->objects : std::vector<korlab::CardObject>()) {
            const auto found = o.attrs.find(CKA_CLASS);
            CK_OBJECT_CLASS cls = 0;
            // The attribute value is raw bytes, so it is copied out only when its size fits. An
            // object without a usable class keeps cls at 0, which is CKO_DATA, and is not counted.
            if (found != o.attrs.end() && found->second.size() == sizeof cls)
                std::memcpy(&cls, found->second.data(), sizeof cls);
            certificates += cls == CKO_CERTIFICATE;
        }
        // Returns -1 for a reader without a card, so that a lost card cannot pass for a card with
        // 0 certificates.
        return card ? certificates : -1;
    }

    // A SoftHSM token of its own, initialized with the user PIN; the arguments that choose
    // it (its module and its position in readers).
    bool softToken(const QString& label, QStringList& choice, const QString& module = kSoftHsm)
    {
        // A fresh directory for each token keeps tokens of earlier rows out of the listing below.
        if (!useOwnSoftHsmTokens(path(QString("softhsm-%1").arg(++tokens))))
            return false;
        QByteArray out;
        if (runOutsideTool(
                "softhsm2-util",
                {"--init-token", "--free", "--label", label, "--so-pin", kSo, "--pin", kUser},
                &out) != 0)
            return false;
        // The token is found by its label after initialization, because SoftHSM gives a newly
        // initialized token another slot number. The listing goes through the given module, so the
        // index fits the module the later commands use. PKCS#11 pads labels with blanks, hence the
        // trimming.
        const Run listed = cli({"readers", "--json", "--module", module});
        for (const QJsonValue& row : QJsonDocument::fromJson(listed.out).array())
            if (row.toObject().value("label").toString().trimmed() == label) {
                // Replaces whatever the caller had in choice. When the function returns false,
                // choice is left as it was.
                choice = QStringList{"--module", module, "--reader-index",
                                     QString::number(row.toObject().value("index").toInt())};
                return true;
            }
        return false;
    }

    // The certificate of key pair id, read back from the card into a file; its path.
    QString exported(const QStringList& choice, const QString& id, const QString& name)
    {
        // A file left by an earlier row is removed first, so the file checked afterwards can only
        // come from this export. The empty path returned on failure is a result in itself:
        // renewOverScep uses it to show that the old certificate is gone.
        const QString file = path(name);
        QFile::remove(file);
        const Run r = cli(QStringList{"export-cert", "--id", id, "--out", file} + choice);
        return r.status == 0 ? file : QString();
    }

    QString verified(const QString& ca, const QString& certificate)
    {
        QByteArray out;
        runOutsideTool("openssl", {"verify", "-CAfile", ca, certificate}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    // Neither output nor any file the tool wrote holds a secret.
    void noSecretIn(const Run& run, const QStringList& files = {})
    {
        // A failed QVERIFY2 in a helper returns from the helper alone: the test is marked as
        // failed, but its caller carries on. The audit log is read anew at each call, so the call
        // belongs after the run it is to check.
        QList<QByteArray> places{run.out, run.err, readAll(auditLog())};
        for (const QString& f : files)
            places << readAll(f);
        for (const QByteArray& place : places)
            for (const QByteArray& secret : {kChallenge, kCmpSecret, kUser, kSo})
                QVERIFY2(!place.contains(secret), secret.constData());
    }

    // The steps in the order of the log, such as "keygen started" followed by "keygen done". Lines
    // of other operations are dropped, so the lists compared against need not name them.
    QStringList auditSteps() const
    {
        QStringList steps;
        for (const QJsonObject& line : jsonLines(auditLog())) {
            const QString op = line.value("operation").toString();
            if (op == "keygen" || op == "csr" || op == "import-cert")
                steps << op + " " + line.value("outcome").toString();
        }
        return steps;
    }

private slots:
    void initTestCase()
    {
        lab();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(path("home")));
        // Programs started from here on inherit this HOME, so it has to be set before the first
        // run of the tool.
        qputenv("HOME", QFile::encodeName(path("home")));
        // A proxy named in the environment is never used: it leads nowhere.
        qputenv("http_proxy", "http://127.0.0.1:9");
        // Read and write for the owner alone. The tool refuses a CMP secret file that others may
        // read, so wider permissions would make the enrolments fail for the wrong reason.
        const QFile::Permissions mine = QFile::ReadOwner | QFile::WriteOwner;
        challengeFile = path("challenge");
        wrongChallengeFile = path("wrong-challenge");
        cmpSecretFile = path("cmp-secret");
        wrongSecretFile = path("wrong-secret");
        openSecretFile = path("open-secret");
        pinFile = path("user.pin");
        // The file ends in a newline while the server is started with the bare challenge, so an
        // enrolment succeeds only if the tool drops the line end.
        QVERIFY(writeFile(challengeFile, kChallenge + "\n", mine));
        QVERIFY(writeFile(wrongChallengeFile, "Kq7-not-the-challenge\n", mine));
        QVERIFY(writeFile(cmpSecretFile, kCmpSecret + "\n", mine));
        QVERIFY(writeFile(wrongSecretFile, "Kq7-not-the-secret\n", mine));
        // The same secret as in cmpSecretFile but with mode 0640, so the permissions are the one
        // thing the tool can object to.
        QVERIFY(writeFile(openSecretFile, kCmpSecret + "\n", mine | QFile::ReadGroup));
        QVERIFY(writeFile(pinFile, "User PIN: " + kUser + "\n", mine));
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is needed (scripts/setup)");
        caKey = path("ca.key");
        caCert = path("ca.pem");
        // This CA has nothing to do with the scepserver's. It issues the certificate of the CMP
        // test and serves as the wrong CA in pinnedCa. It is made before the early returns below
        // because refusedBeforeTheCard needs it even when no server runs.
        QVERIFY(makeTestCa(caKey, caCert, "CMP Test CA"));
        if (!gPrivateNetwork) {
            // A plain return, since QSKIP in initTestCase would skip every test, including those
            // that need no server.
            serverWhy = "no network namespace of the test's own (" + gPrivateNetworkWhy +
                        "): the servers would listen beyond loopback";
            return;
        }
        // Loopback alone: the servers are reachable from nowhere else.
        QCOMPARE(networkInterfaces(), QStringList{"lo"});
        if (!haveOutsideTool("scepserver")) {
            serverWhy = "scepserver is not installed (scripts/setup installs Debian's scep)";
            return;
        }
        QString why;
        // The server's CA certificate sits in the depot directory handed to startScepServer. The
        // tests verify issued certificates against this file and take the expected fingerprint
        // from it.
        scepCa = path("depot/ca.pem");
        QVERIFY2(startScepServer(scep, path("depot"), kChallenge, &why), qPrintable(why));
    }
    void cleanupTestCase() { scep.stop(); }

    void init()
    {
        // Tests compare the audit log and the manifest as a whole, so lines left by an earlier row
        // would break them. The PIN directory has to be gone too: refusedBeforeTheCard takes its
        // absence as proof that nothing was written.
        lab().reset();
        QFile::remove(auditLog());
        QFile::remove(path("m.jsonl"));
        QDir(path("pins")).removeRecursively();
    }

    // keygen makes an RSA key pair, its request with the names, usages and challenge, sends
    // it to the scepserver, and writes the certificate next to the key pair: it verifies
    // against the server's CA. Without a fingerprint the CA it trusted is named once.
    void keygenOverScep_data()
    {
        QTest::addColumn<QString>("card");
        QTest::newRow("lab card") << "lab";
        QTest::newRow("SoftHSM token") << "softhsm";
    }
    void keygenOverScep()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        QFETCH(QString, card);
        if (card == "softhsm" && kSoftHsmSkipped)
            QSKIP(kSoftHsmSkipped);
        // Holds for the lab card; for the other row softToken overwrites it with the module and
        // the token's index.
        QStringList choice{"--reader", kReaderA};
        if (card == "lab")
            personalizedCard(kReaderA, "NKENROL001");
        else
            QVERIFY2(softToken("Enrol token", choice), "no SoftHSM token (softhsm2-util)");
        // The key is RSA because a SCEP reply is encrypted to the requester's key and the card has
        // to decrypt it. The challenge and the PIN are passed as files, so neither appears on the
        // command line.
        const Run r =
            cli(QStringList{"keygen", "--key", "rsa2048", "--label", "Login", "--subject",
                            "/CN=Enrolled {label}/O=Nordkey", "--san",
                            "email:ann@example.org,upn:ann@corp.example", "--eku",
                            "clientAuth,smartcardLogon", "--key-usage",
                            "digitalSignature,keyEncipherment", "--challenge-password-file",
                            challengeFile, "--enroll", scepUrl(), "--pin-file", pinFile} +
                choice);
        QVERIFY2(r.status == 0, r.err + "\n" + scep.output());
        const QString id = keyIdIn(r.out);
        QVERIFY2(!id.isEmpty(), r.out);
        QVERIFY2(r.err.contains("written next to key pair " + id.toLatin1()), r.err);
        // The fingerprint is expected exactly as openssl prints it, with upper-case digits and
        // colons, so that a user can compare the two by eye.
        const QString trusted = QString("as the SCEP server at %1 presented it (SHA-256 %2)")
                                    .arg(scepUrl(), fingerprintOf(scepCa));
        QCOMPARE(QString::fromUtf8(r.err).count("Trusted the CA"), 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(trusted), r.err);

        const QString cert = exported(choice, id, "keygen-" + card + ".pem");
        QVERIFY(!cert.isEmpty());
        const QString checked = verified(scepCa, cert);
        QVERIFY2(checked.endsWith(": OK"), qPrintable(checked));
        QByteArray out;
        QCOMPARE(runOutsideTool("openssl", {"x509", "-in", cert, "-noout", "-subject"}, &out), 0);
        QVERIFY2(out.contains("Enrolled"), out);
        // Each step's start line, written before its change to the card, then its outcome.
        QCOMPARE(auditSteps(),
                 QStringList({"keygen started", "keygen done", "csr started", "csr done",
                              "import-cert started", "import-cert done"}));
        noSecretIn(r);
    }

    // renew over SCEP: the enrolled key pair's certificate renewed with a new RSA key pair
    // whose request carries the old names and the challenge; the scepserver's certificate
    // verifies, the old key pair and certificate are gone.
    void renewOverScep()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        // The PIN file is part of choice here, so it goes to keygen and renew. The exports below
        // name the reader alone and work without a PIN.
        const QStringList choice{"--reader", kReaderA, "--pin-file", pinFile};
        personalizedCard(kReaderA, "NKENROL003");
        Run r = cli(QStringList{"keygen", "--key", "rsa2048", "--label", "Login", "--subject",
                                "/CN=Renewed over SCEP/O=Nordkey", "--san", "email:ann@example.org",
                                "--eku", "clientAuth", "--challenge-password-file", challengeFile,
                                "--enroll", scepUrl()} +
                    choice);
        QVERIFY2(r.status == 0, r.err + "\n" + scep.output());
        const QString oldId = keyIdIn(r.out);
        QVERIFY(!oldId.isEmpty());
        // No key pair id is given: the card holds just the one that keygen made above.
        r = cli(QStringList{"renew", "--challenge-password-file", challengeFile, "--enroll",
                            scepUrl()} +
                choice);
        QVERIFY2(r.status == 0, r.err + "\n" + scep.output());
        // renew names the new key pair in its messages on standard error, unlike keygen, which
        // prints the bare id on standard output; keyIdIn would find nothing here.
        const QString newId = QRegularExpression("Key pair ([0-9a-f]{40}) ")
                                  .match(QString::fromUtf8(r.err))
                                  .captured(1);
        QVERIFY2(!newId.isEmpty() && newId != oldId, r.err);
        QVERIFY2(r.out.contains("is renewed as certificate"), r.out);
        // One certificate means the new one was added and the old one deleted; 2 would mean the
        // old one was left behind, 0 that both are gone.
        QCOMPARE(certificatesOn(kReaderA), 1);
        QVERIFY(exported({"--reader", kReaderA}, oldId, "renew-old.pem").isEmpty());
        const QString cert = exported({"--reader", kReaderA}, newId, "renew-new.pem");
        QVERIFY(!cert.isEmpty());
        const QString checked = verified(scepCa, cert);
        QVERIFY2(checked.endsWith(": OK"), qPrintable(checked));
        QByteArray out;
        QCOMPARE(runOutsideTool("openssl", {"x509", "-in", cert, "-noout", "-subject"}, &out), 0);
        QVERIFY2(out.contains("CN = Renewed over SCEP"), out);
        noSecretIn(r);
    }

    // The CA pinned by its fingerprint: the one pinned enrols without a word of trust, another
    // fails the enrolment with the key pair left on the card and no certificate.
    void pinnedCa_data()
    {
        QTest::addColumn<bool>("right");
        QTest::newRow("the server's CA") << true;
        QTest::newRow("another CA") << false;
    }
    void pinnedCa()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        QFETCH(bool, right);
        personalizedCard(kReaderA, "NKENROL002");
        // The wrong pin is the fingerprint of a real CA, the test's own, so it is well formed and
        // fails only when compared with the certificate the server presents.
        const QString pin = right ? fingerprintOf(scepCa) : fingerprintOf(caCert);
        // 32 bytes as 64 hexadecimal digits with 31 colons between them make 95 characters. An
        // empty result from openssl would otherwise be passed on as the pin.
        QVERIFY(pin.size() == 95);
        const Run r = cli({"keygen", "--reader", kReaderA, "--key", "rsa2048", "--subject",
                           "/CN={serial}", "--challenge-password-file", challengeFile, "--enroll",
                           scepUrl(), "--enroll-ca-fingerprint", pin, "--pin-file", pinFile});
        // Holds for both rows: with a pin the tool has nothing to take on trust, whether the CA
        // matches or not.
        QVERIFY(!r.err.contains("Trusted the CA"));
        QCOMPARE(certificatesOn(kReaderA), right ? 1 : 0);
        // 3 objects are the private key, the public key and the certificate; 2 are the key pair
        // alone. The count above gives -1 without a card and ends the test there, so the card
        // pointer is not null here.
        QCOMPARE(lab().card(kReaderA)->objects.size(), size_t(right ? 3 : 2));
        if (right) {
            QVERIFY2(r.status == 0, r.err);
            return;
        }
        // Status 1 is a failure during the work, as opposed to 2 for options refused at the start,
        // which refusedBeforeTheCard expects.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("gave a CA certificate other than the one expected") &&
                     r.err.contains("The key pair stays on the card."),
                 r.err);
    }

    // Two lab cards at once through the station: each personalized, its RSA key pair's
    // request sent with the challenge, the certificate from the scepserver on the card; both
    // verify against the server's CA, and the CA trusted is said once for the run.
    void stationOverScep()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        lab().plug(kReaderA);
        lab().plug(kReaderB);
        // The profile file has to exist before the station starts, since the command line below
        // names it.
        useRandomProfile();
        // The lambda inserts both cards once the station waits for them, so the two are worked on
        // at the same time.
        const Run run = station({"--profile", "Random.ppf", "--pins", path("pins"), "--manifest",
                                 path("m.jsonl"), "--key", "rsa2048", "--subject",
                                 "/CN={serial}/O=Nordkey", "--eku", "clientAuth,smartcardLogon",
                                 "--challenge-password-file", challengeFile, "--enroll", scepUrl()},
                                2, [] {
                                    lab().insert(kReaderA, {"--serial", "NKSCEP0001"});
                                    lab().insert(kReaderB, {"--serial", "NKSCEP0002"});
                                });
        QVERIFY2(run.status == 0, run.err + "\n" + scep.output());
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 2);
        // Which card finishes first is open, so reader, key pair and serial are taken from the
        // manifest line and not from its position.
        for (const QJsonObject& line : lines) {
            QCOMPARE(line.value("outcome").toString(), QString("personalized"));
            const QString reader = line.value("reader").toString();
            const QString cert = exported({"--reader", reader}, line.value("keyId").toString(),
                                          line.value("serial").toString() + ".pem");
            QVERIFY2(!cert.isEmpty(), qPrintable(reader));
            const QString checked = verified(scepCa, cert);
            QVERIFY2(checked.endsWith(": OK"), qPrintable(checked));
            QByteArray fingerprint;
            QCOMPARE(runOutsideTool("openssl",
                                    {"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"},
                                    &fingerprint),
                     0);
            // openssl prints "AB:CD:..." and the manifest holds "abcd...", so the colons are
            // removed and the letters lowered before comparing.
            QCOMPARE(
                QString::fromLatin1(fingerprint.trimmed().split('=').last()).remove(':').toLower(),
                line.value("certSha256").toString());
            QCOMPARE(line.value("keyType").toString(), QString("RSA 2048"));
        }
        QCOMPARE(QString::fromUtf8(run.err).count("Trusted the CA"), 1);
        QVERIFY2(run.err.contains(fingerprintOf(scepCa).toLatin1()), run.err);
        // The steps of two cards interleave differently from run to run. Sorted, the list still
        // shows that each of the six steps happened twice, though no longer in which order;
        // keygenOverScep checks the order with a single card.
        QStringList steps = auditSteps();
        steps.sort();
        QCOMPARE(steps, QStringList({"csr done", "csr done", "csr started", "csr started",
                                     "import-cert done", "import-cert done", "import-cert started",
                                     "import-cert started", "keygen done", "keygen done",
                                     "keygen started", "keygen started"}));
        noSecretIn(run, {path("m.jsonl")});
    }

    // A challenge the server does not hold: the card fails with the server's reason, its key
    // pair stays without a certificate, and the manifest says so.
    void stationWrongChallenge()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        lab().plug(kReaderA);
        useRandomProfile();
        const Run run =
            station({"--profile", "Random.ppf", "--pins", path("pins"), "--manifest",
                     path("m.jsonl"), "--key", "rsa2048", "--subject", "/CN={serial}",
                     "--challenge-password-file", wrongChallengeFile, "--enroll", scepUrl()},
                    1, [] {
                        lab().insert(kReaderA, {"--serial", "NKSCEP0003"});
                    });
        // A single failed card is enough for the whole station run to end with status 1.
        QCOMPARE(run.status, 1);
        const QList<QJsonObject> lines = jsonLines(path("m.jsonl"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).value("outcome").toString(), QString("failed"));
        const QString id = lines.at(0).value("keyId").toString();
        // The manifest names the key pair even though the card failed, so an operator can still
        // find the key and request a certificate for it later.
        QCOMPARE(id.size(), 40);
        const QString message = lines.at(0).value("message").toString();
        // Only the start and the end are compared, which leaves the wording between them open.
        QVERIFY2(message.startsWith("The CA refused the request (badRequest") &&
                     message.endsWith(" The key pair " + id + " stays on the card."),
                 qPrintable(message));
        QVERIFY(!lines.at(0).contains("certSha256"));
        // A refused request does not undo the steps before it: the card keeps its PINs and its key
        // pair.
        QVERIFY(lab().card(kReaderA)->personalized);
        QCOMPARE(certificatesOn(kReaderA), 0);
        QVERIFY(!run.err.contains("Kq7-not-the-challenge"));
        QVERIFY(!readAll(path("m.jsonl")).contains("Kq7-not-the-challenge"));
        QVERIFY(!readAll(auditLog()).contains("Kq7-not-the-challenge"));
    }

    // csr --id sends the request of a key pair made earlier to OpenSSL's mock CMP server
    // (p10cr, MAC-protected) and writes the certificate it answers with; with a MAC secret
    // the server does not hold, nothing is written.
    void csrOverCmp_data()
    {
        QTest::addColumn<QString>("secretFile");  // "right" or "wrong"
        QTest::newRow("the server's MAC secret") << "right";
        QTest::newRow("another MAC secret") << "wrong";
    }
    void csrOverCmp()
    {
        // Asks for the namespace and not for serverWhy being empty, because this test can run
        // where scepserver is not installed. Without the namespace serverWhy holds the reason.
        if (!gPrivateNetwork)
            QSKIP(qPrintable(serverWhy));
        QFETCH(QString, secretFile);
        const bool right = secretFile == "right";
        personalizedCard(kReaderA, "NKCMP0001");
        const QString csr = path("cmp.csr");
        // Otherwise the second row could have the request of the first row's key pair signed if
        // keygen wrote none.
        QFile::remove(csr);
        // An EC key will do here: unlike SCEP, this enrolment does not need the card to decrypt
        // anything.
        Run r = cli({"keygen", "--reader", kReaderA, "--key", "ec-p256", "--subject",
                     "/CN=NKCMP0001", "--csr", csr, "--pin-file", pinFile});
        QVERIFY2(r.status == 0, r.err);
        const QString id = keyIdIn(r.out);
        const QString issued = path("cmp-issued.pem");
        // The mock server does not issue anything, it answers with a certificate prepared
        // beforehand. That one has to be made from this key pair's request, or it would not belong
        // to the key on the card.
        QCOMPARE(
            runOutsideTool("openssl", {"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey,
                                       "-set_serial", "0x4711", "-days", "30", "-out", issued}),
            0);
        // Each row starts its own server, because the certificate it hands out is made for the key
        // pair of that row.
        CTestServer cmp;
        QString why;
        QVERIFY2(startMockCmp(cmp, issued, caCert, kCmpSecret, kCmpReference, &why),
                 qPrintable(why));
        r = cli({"csr", "--reader", kReaderA, "--id", id, "--subject", "/CN={serial}", "--enroll",
                 QString("cmp://127.0.0.1:%1/pkix/").arg(cmp.port()), "--cmp-secret-file",
                 right ? cmpSecretFile : wrongSecretFile, "--cmp-reference", kCmpReference,
                 "--pin-file", pinFile});
        // Checked before the rows part: whatever the tool reports, a reply under the wrong secret
        // must not leave a certificate on the card.
        QCOMPARE(certificatesOn(kReaderA), right ? 1 : 0);
        noSecretIn(r);
        if (!right) {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("does not verify with the MAC secret"), r.err);
            QVERIFY(!r.err.contains("Kq7-not-the-secret"));
            return;
        }
        QVERIFY2(r.status == 0, r.err + "\n" + cmp.output());
        const QString cert = exported({"--reader", kReaderA}, id, "cmp-back.pem");
        QVERIFY(!cert.isEmpty());
        // Anything before the PEM header in openssl's file is cut off; from there on the exported
        // file has to be the same byte for byte.
        QCOMPARE(readAll(cert), readAll(issued).mid(readAll(issued).indexOf("-----BEGIN")));
        // The MAC secret vouches for the server's reply, so there is no CA to be trusted at first
        // sight as with SCEP.
        QVERIFY(!r.err.contains("Trusted the CA"));
        // keygen's request, then csr's, sent.
        QCOMPARE(auditSteps(), QStringList({"keygen started", "keygen done", "csr started",
                                            "csr done", "csr started", "csr done",
                                            "import-cert started", "import-cert done"}));
    }

    // A module without C_Decrypt still loads and makes key pairs; SCEP, which needs the card
    // to decrypt, is refused before a key pair is made.
    void moduleWithoutDecryption()
    {
        if (!serverWhy.isEmpty())
            QSKIP(qPrintable(serverWhy));
        if (kSoftHsmSkipped)
            QSKIP(kSoftHsmSkipped);
        // The wrapper module reads these variables inside the programs the test starts, so they
        // have to be set before softToken, which already lists the readers through it.
        qputenv("FAKE_P11_WRAP", "/usr/lib/softhsm/libsofthsm2.so");
        qputenv("FAKE_P11_NULL", "C_DecryptInit,C_Decrypt");
        QStringList choice;
        // The result is kept and checked only after the guard below exists. A QVERIFY2 here would
        // return at once and leave the variables set for the tests that follow.
        const bool made = softToken("No decryption", choice, FAKE_MODULE_WRAP);
        const auto cleared = qScopeGuard([] {
            qunsetenv("FAKE_P11_WRAP");
            qunsetenv("FAKE_P11_NULL");
        });
        QVERIFY2(made, "no SoftHSM token through the wrapper");
        Run r = cli(QStringList{"keygen", "--key", "rsa2048", "--subject", "/CN=x",
                                "--challenge-password-file", challengeFile, "--enroll", scepUrl(),
                                "--pin-file", pinFile} +
                    choice);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("cannot decrypt with its RSA keys (C_Decrypt"), r.err);
        // No id on standard output, and the empty object list below confirms that no key pair was
        // made.
        QVERIFY(keyIdIn(r.out).isEmpty());
        // PKCS#11 shows private objects only after login, so without --login a leftover private
        // key could go unseen.
        r = cli(QStringList{"objects", "--login", "--json", "--pin-file", pinFile} + choice);
        QCOMPARE(r.status, 0);
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value("objects").toArray().size(), 0);
        // The same module and key type without SCEP: this shows the refusal above was about
        // decryption and not about the module as such.
        r = cli(QStringList{"keygen", "--key", "rsa2048", "--pin-file", pinFile} + choice);
        QVERIFY2(r.status == 0, r.err);
        QVERIFY(!keyIdIn(r.out).isEmpty());
    }

    // Enrolment options that cannot work are refused before the card is touched (status 2).
    void refusedBeforeTheCard_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The rows append their options to these two lists. Words in braces such as {pins} are
        // replaced in the test function, except {serial}, which is left for the tool. The servers
        // named in the rows do not exist, so the rows run without a network namespace too.
        const QStringList keygen{"keygen", "--reader", kReaderA, "--subject", "/CN=x"};
        const QStringList station{"station", "--profile", "Random.ppf",  "--pins",
                                  "{pins}",  "--subject", "/CN={serial}"};
        QTest::newRow("SCEP with an EC key")
            << keygen + QStringList{"--key", "ec-p256", "--enroll", "scep://127.0.0.1:1/scep"}
            << "SCEP enrolment needs an RSA key";
        // A plain http address counts as SCEP as well, so the rule about RSA keys applies to it in
        // the same way.
        QTest::newRow("station, SCEP with an EC key")
            << station + QStringList{"--key", "ec-p384", "--enroll", "http://127.0.0.1:1/scep"}
            << "SCEP enrolment needs an RSA key";
        QTest::newRow("station, --enroll and --sign-command")
            << station + QStringList{"--key",          "rsa2048",
                                     "--enroll",       "scep://127.0.0.1:1/scep",
                                     "--sign-command", "cat"}
            << "give one";
        QTest::newRow("station, --enroll without --key")
            << QStringList{"station", "--profile", "Random.ppf", "--enroll",
                           "scep://127.0.0.1:1/scep"}
            << "go with --key";
        QTest::newRow("CMP without protection")
            << keygen + QStringList{"--key", "rsa2048", "--enroll", "cmp://127.0.0.1:1/pkix/"}
            << "needs --cmp-secret-file FILE or --cmp-cert FILE --cmp-key FILE";
        QTest::newRow("CMP secret others may read")
            << keygen + QStringList{"--key",
                                    "ec-p256",
                                    "--enroll",
                                    "cmp://127.0.0.1:1/pkix/",
                                    "--cmp-secret-file",
                                    "{open}"}
            << "chmod 600";
        QTest::newRow("CMP client certificate without its key")
            << keygen + QStringList{"--key",      "ec-p256", "--enroll", "cmp://127.0.0.1:1/pkix/",
                                    "--cmp-cert", "{ca}"}
            << "--cmp-cert and --cmp-key go together";
        // 64 digits make a well-formed fingerprint, so it can be refused only because it does not
        // go with CMP.
        QTest::newRow("a fingerprint for CMP") << keygen + QStringList{"--key",
                                                                       "ec-p256",
                                                                       "--enroll",
                                                                       "cmp://127.0.0.1:1/pkix/",
                                                                       "--cmp-secret-file",
                                                                       "{secret}",
                                                                       "--enroll-ca-fingerprint",
                                                                       QString(64, 'a')}
                                               << "is for SCEP enrolment";
        // The secret file has the right permissions, so the protocol is the only reason left to
        // refuse it.
        QTest::newRow("a CMP secret for SCEP") << keygen + QStringList{"--key",
                                                                       "rsa2048",
                                                                       "--enroll",
                                                                       "scep://127.0.0.1:1/scep",
                                                                       "--cmp-secret-file",
                                                                       "{secret}"}
                                               << "is for CMP enrolment";
        // Without its colon AB:CD has 4 digits where a SHA-256 fingerprint has 64.
        QTest::newRow("fingerprint too short") << keygen + QStringList{"--key",
                                                                       "rsa2048",
                                                                       "--enroll",
                                                                       "scep://127.0.0.1:1/scep",
                                                                       "--enroll-ca-fingerprint",
                                                                       "AB:CD"}
                                               << "64 hexadecimal digits";
        // Written out in full because the shared keygen list already contains --subject.
        QTest::newRow("--enroll without --subject") << QStringList{"keygen",
                                                                   "--reader",
                                                                   kReaderA,
                                                                   "--key",
                                                                   "rsa2048",
                                                                   "--enroll",
                                                                   "scep://127.0.0.1:1/scep"}
                                                    << "go with --subject";
    }
    void refusedBeforeTheCard()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        personalizedCard(kReaderA, "NKKEEP0001");
        // With the profile in place, the station rows cannot fail for want of it.
        useRandomProfile();
        arguments.replaceInStrings("{pins}", path("pins"));
        arguments.replaceInStrings("{open}", openSecretFile);
        arguments.replaceInStrings("{secret}", cmpSecretFile);
        arguments.replaceInStrings("{ca}", caCert);
        // Only keygen takes the PIN file. With it the command lacks nothing but valid options, so
        // a missing PIN cannot be the cause of the refusal.
        if (arguments.first() == "keygen")
            arguments << "--pin-file" << pinFile;
        // Taken after the card is inserted and before the tool runs. The lab's state file has to
        // be the same byte for byte afterwards, so even a change that leaves the object count
        // alone would be noticed.
        const QByteArray before = readAll(lab().labDir() + "/state");
        const Run r = cli(arguments);
        // Status 2 alone could come from any bad option, so the message is compared as well.
        QCOMPARE(r.status, 2);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        QCOMPARE(readAll(lab().labDir() + "/state"), before);
        QVERIFY(!QFile::exists(path("pins")));
        noSecretIn(r);
    }

private:
    void useRandomProfile()
    {
        const QString profiles = lab().root() + "/etc/Velmora/ppf";
        QVERIFY(QDir().mkpath(profiles));
        passwdDB store;
        QVERIFY(
            store.writeProfile("Random.ppf", generatedUserPinProfile("Enrolled", kSo.constData())));
    }
};

// Written by hand in place of QTEST_MAIN, which leaves no room for a step before the application
// object. The namespace belongs to the process, so the servers and the tool started later run
// inside it too. A failure is not fatal: it is stored, and the server tests skip themselves.
int main(int argc, char** argv)
{
    // Before Qt or anything else starts a thread.
    gPrivateNetwork = enterPrivateNetwork(&gPrivateNetworkWhy);
    QCoreApplication app(argc, argv);
    TestEnrollCli test;
    // What QTEST_MAIN would do as well: it tells QtTest where this source lies, for finding test
    // data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_enrollcli.moc"
