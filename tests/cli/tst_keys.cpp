// Keys and certificates through the real binary, loader and card lab: key pairs generated
// on the card, requests signed by it and checked with openssl, certificates from a test CA
// written back, exported and verified, and the refusals that leave the card as it was.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "token/pkcs11.h"

namespace {

// The name holds a space, so each run also shows that it travels as one argument. It comes back
// inside the request's subject through {reader} in issueACard.
const QString kReader = "Keys Reader";
// Letters that no hexadecimal field or time of a log line holds.
const QByteArray kUser = "Kz4321";
// This goes unescaped into a regular expression in requestSaysWhoAndWhatFor, so it has to stay
// free of characters with a meaning there.
const QByteArray kChallenge = "Kq7-challenge-of-the-CA";

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliRun;

// The input becomes the command's standard input: a typed PIN or the answer to a question, each
// ending in a line break. By default there is none, so such runs have to get the PIN from a file
// or need no PIN.
Run cli(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    return runCli(QStringLiteral(NK_CLI_BINARY), arguments, input);
}

// A file that is missing or cannot be opened reads as empty, just like an empty one. A test that
// searches the result for something absent therefore needs another check that there was content at
// all.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An existing file is overwritten. The file closes when the function returns, so a process started
// afterwards finds all the bytes on disk.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

// initTestCase() makes the long-lived files once, init() clears the card lab and the per-row files
// before every row, and each test then calls card() to get a fresh card. A new test has to call
// card() itself and should name its outputs so that the patterns in init() match them.
class TestKeys : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // All are paths below tmp, empty until initTestCase() sets them, and they outlive init()
    // because none of their names match its patterns.
    QString pinFile, caKey, caCert, otherCaCert, challengeFile, openChallengeFile;

    // Plugs the reader and puts in a card with known PINs, serial and label. "NKK0007" and "Desk"
    // are what {serial} and {label} turn into in issueACard, so changing them here changes the
    // subject expected there. The extra options come last.
    void card(const QStringList& extra = {})
    {
        lab().plug(kReader);
        lab().insert(kReader, QStringList{"--personalized", "--so-pin", "12345678", "--user-pin",
                                          kUser, "--serial", "NKK0007", "--label", "Desk"} +
                                  extra);
    }

    // The command has to come first, with the reader right behind it; requestRefusals builds the
    // same order by hand with insert().
    QStringList on(const QString& command, const QStringList& args = {}) const
    {
        return QStringList{command, "--reader", kReader} + args;
    }

    QStringList p11(const QStringList& args) const
    {
        return QStringList{"--module", lab().modulePath()} + args;
    }

    // keygen with the PIN file; the new key pair's id.
    QString keygen(const QString& type, const QStringList& extra = {})
    {
        // The PIN comes from the file, so nothing is read from standard input. The extra options
        // can ask for a request as well, as certificateFiles does with --subject and --csr.
        const Run r = cli(on("keygen", QStringList{"--key", type, "--pin-file", pinFile} + extra));
        // The id alone on standard output.
        const QRegularExpression id("^([0-9a-f]{40})\n$");
        // The id is 40 lower-case hexadecimal digits, 20 bytes, from the very start of the output.
        // A warning printed ahead of it on standard output makes the match fail, and the caller
        // gets an empty string.
        const auto m = id.match(QString::fromUtf8(r.out));
        return r.status == 0 && m.hasMatch() ? m.captured(1) : QString();
    }

    // Signs the request with the test CA; the certificate's path.
    QString sign(const QString& csr, const QString& name, const QString& days = "30",
                 const QStringList& extra = {})
    {
        // Days may be negative: "-1" gives a certificate that has already expired. The extra
        // options end the command line, which is how certificateFiles adds an extension file and
        // asks for DER instead of PEM.
        const QString cert = tmp.filePath(name);
        QByteArray out;
        return runOutsideTool("openssl",
                              QStringList{"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey",
                                          caKey, "-CAcreateserial", "-days", days, "-out", cert} +
                                  extra,
                              &out) == 0
                   ? cert
                   : QString();
    }

    // Asks the lab directly rather than the command line tool, so private keys count without a
    // log-in. A missing card gives -1, which keeps it apart from an empty card with 0.
    int objectCount() const
    {
        const auto c = lab().card(kReader);
        return c ? int(c->objects.size()) : -1;
    }

    // The lines of the section that starts with title in `openssl req -text`, up to the next
    // line as little indented as the title.
    static QString section(const QString& text, const QString& title)
    {
        const QStringList lines = text.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (!lines[i].trimmed().startsWith(title))
                continue;
            // The trimmed line starts with the title, so the title's first position is also the
            // width of the indent.
            const int indent = lines[i].indexOf(title);
            QString out = lines[i];
            for (int j = i + 1; j < lines.size(); ++j) {
                // With the title at column 12, values at column 16 are kept and the next title at
                // column 12 ends the section. A blank line has no match and gives -1, which ends
                // it too.
                const int at = lines[j].indexOf(QRegularExpression("\\S"));
                if (at <= indent)
                    break;
                out += '\n' + lines[j];
            }
            return out;
        }
        // A missing section gives an empty string, so the caller's contains() fails and prints the
        // whole text.
        return QString();
    }

private slots:
    void initTestCase()
    {
        // The result is not used; the call makes the first use of the lab happen here, before HOME
        // changes.
        lab();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(tmp.filePath("home")));
        // Child processes inherit this, so the tool writes its audit log below tmp, where the
        // tests read it, and not in the home of whoever runs them.
        qputenv("HOME", tmp.filePath("home").toUtf8());
        pinFile = tmp.filePath("NKK0007.pin");
        // The user PIN is the one card() gives the card, so --pin-file and a typed kUser do the
        // same job.
        QVERIFY(writeFile(pinFile, "Admin PIN: 87654321\nUser PIN: " + kUser + "\n"));
        QFile::setPermissions(pinFile, QFile::ReadOwner | QFile::WriteOwner);
        challengeFile = tmp.filePath("challenge");
        // The line break is not part of the password: requestSaysWhoAndWhatFor expects the request
        // to hold kChallenge alone.
        QVERIFY(writeFile(challengeFile, kChallenge + "\n"));
        // Owner only, since a challenge file that others may read is refused, as the "challenge
        // open to others" row shows.
        QFile::setPermissions(challengeFile, QFile::ReadOwner | QFile::WriteOwner);
        openChallengeFile = tmp.filePath("challenge-open");
        QVERIFY(writeFile(openChallengeFile, kChallenge + "\n"));
        // Same content as the other challenge file, with read access for others as the only
        // difference, so a refusal can come from nothing but the permissions.
        QFile::setPermissions(openChallengeFile,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        // A skip in initTestCase() skips every test of the class, so no test has to look for the
        // tools again.
        if (!haveOutsideTool("openssl") || !haveOutsideTool("pkcs11-tool"))
            QSKIP("openssl and pkcs11-tool (Debian package opensc) are needed (scripts/setup)");
        caKey = tmp.filePath("ca.key");
        caCert = tmp.filePath("ca.pem");
        // -nodes leaves the CA's key without a pass phrase, so sign() can use it with nobody there
        // to type one.
        QCOMPARE(runOutsideTool("openssl",
                                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey,
                                 "-subj", "/CN=Keys Test CA", "-days", "30", "-out", caCert}),
                 0);
        otherCaCert = tmp.filePath("ca2.pem");
        // This CA signs nothing here. Its certificate serves as a valid one whose key is not on
        // the card, for the "two-cas" row.
        QVERIFY(makeTestCa(tmp.filePath("ca2.key"), otherCaCert, "Other CA"));
    }
    void init()
    {
        // Runs before each data row, not just before each test, so no row sees the keys, objects
        // or faults of the one before.
        lab().reset();
        // The tests pick audit lines by position, so the log has to start empty for every row.
        QFile::remove(tmp.filePath("home/.kor/audit.log"));
        // keygen refuses a request file that exists already, so the req.csr of the ec-p256 row
        // would make the rsa2048 row fail. The CA files, the PIN file and the challenge files
        // match none of the patterns and stay.
        for (const QString& f : QDir(tmp.path()).entryList({"*.csr", "*.crt", "out*"}))
            QFile::remove(tmp.filePath(f));
    }

    void issueACard_data()
    {
        // The type is keygen's name for the key and the mechanism is pkcs11-tool's name for
        // signing with it. Both mechanisms hash with SHA-256, which is why one openssl dgst
        // -sha256 call can verify either row.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("mechanism");
        QTest::newRow("ec-p256") << "ec-p256"
                                 << "ECDSA-SHA256";
        QTest::newRow("rsa2048") << "rsa2048"
                                 << "SHA256-RSA-PKCS";
    }
    void issueACard()
    {
        QFETCH(QString, type);
        QFETCH(QString, mechanism);
        card();
        const QString csr = tmp.filePath("req.csr");
        // The PIN typed (not a terminal: a line on standard input), never shown.
        Run r = cli(on("keygen", {"--key", type, "--label", "Login", "--subject",
                                  "/CN={serial}/O=Nordkey/OU={label} at {reader}", "--csr", csr}),
                    kUser + "\n");
        QVERIFY2(r.status == 0, r.err);
        QVERIFY(!r.out.contains(kUser) && !r.err.contains(kUser));
        // Qt keeps permissions as hexadecimal digits, so 0x0077 covers group and others. A file
        // with 0x6600 gives 0 and passes; group read access would leave 0x0040.
        QCOMPARE(QFileInfo(csr).permissions() & 0x0077, QFile::Permissions());
        const QString id =
            QRegularExpression("^([0-9a-f]{40})\n$").match(QString::fromUtf8(r.out)).captured(1);
        // A failed match captures an empty string, so this also catches an output of the wrong
        // form.
        QVERIFY2(!id.isEmpty(), r.out);
        // What was done is said beside it.
        QVERIFY2(r.err.contains("Key pair " + id.toLatin1() + " ("), r.err);
        QVERIFY2(r.err.contains(" is in " + csr.toUtf8() + "."), r.err);

        QByteArray out;
        // Checks the request's own signature with the public key inside it, which shows that the
        // card signed with the private half.
        QCOMPARE(runOutsideTool("openssl", {"req", "-verify", "-noout", "-in", csr}, &out), 0);
        QCOMPARE(runOutsideTool("openssl",
                                {"req", "-noout", "-subject", "-nameopt", "RFC2253", "-in", csr},
                                &out),
                 0);
        // RFC2253 prints the name backwards, so the CN given first comes last. {label} is the
        // card's label "Desk", not the key's label "Login" from the same command line.
        QCOMPARE(out.trimmed(), QByteArray("subject=OU=Desk at Keys Reader,O=Nordkey,CN=NKK0007"));

        // The CA's certificate goes back next to the key and verifies after export.
        const QString cert = sign(csr, "login.crt");
        QVERIFY(!cert.isEmpty());
        // No id is given: the tool finds the key pair by the certificate's public key. The export
        // below then asks by the key's id, so it works only if the certificate was stored under
        // that id.
        r = cli(on("import-cert", {cert, "--pin-file", pinFile}));
        QVERIFY2(r.status == 0, r.err);
        r = cli(on("export-cert", {"--id", id, "--out", tmp.filePath("out.pem")}));
        QVERIFY2(r.status == 0, r.err);
        QCOMPARE(
            runOutsideTool("openssl", {"verify", "-CAfile", caCert, tmp.filePath("out.pem")}, &out),
            0);
        // Without --out the certificate goes to standard output, byte for byte what the file
        // holds.
        r = cli(on("export-cert", {"--id", id}));
        QCOMPARE(r.out, readAll(tmp.filePath("out.pem")));
        QCOMPARE(r.err, QByteArray());  // nothing but the certificate, no parser warning

        // Listed: without the log-in the public objects; with it the private key too.
        r = cli(on("objects", {"--json"}));
        QCOMPARE(r.status, 0);
        QJsonArray objects = QJsonDocument::fromJson(r.out).object()["objects"].toArray();
        QCOMPARE(objects.size(), 2);
        r = cli(on("objects", {"--json", "--login", "--pin-file", pinFile}));
        QCOMPARE(r.status, 0);
        objects = QJsonDocument::fromJson(r.out).object()["objects"].toArray();
        QCOMPARE(objects.size(), 3);
        QStringList classes;
        // All three objects have to share one id, as that is what ties the certificate to its key
        // pair for other programs.
        for (const QJsonValue& v : objects) {
            QCOMPARE(v["id"].toString(), id);
            classes << v["class"].toString();
            if (v["class"] == "certificate") {
                QCOMPARE(v["issuer"].toString(), QString("CN=Keys Test CA"));
                QVERIFY(!v["sha256"].toString().isEmpty());
            }
        }
        // Sorted because the order in which the objects are listed is not part of what is checked.
        classes.sort();
        QCOMPARE(classes, QStringList({"certificate", "private key", "public key"}));

        // pkcs11-tool signs with the key; the signature verifies against the certificate.
        QVERIFY(writeFile(tmp.filePath("msg"), "hello\n"));
        // An ECDSA signature leaves a PKCS#11 module as two bare numbers, while openssl dgst
        // expects them in a DER structure; --signature-format openssl converts it.
        QCOMPARE(runOutsideTool("pkcs11-tool",
                                p11({"--login", "--pin", kUser, "--sign", "--id", id, "-m",
                                     mechanism, "--signature-format", "openssl", "-i",
                                     tmp.filePath("msg"), "-o", tmp.filePath("sig")}),
                                &out),
                 0);
        // The public key is taken from the certificate rather than from the card, so the check
        // below fails if the certificate belongs to another key.
        QCOMPARE(runOutsideTool("openssl", {"x509", "-in", cert, "-pubkey", "-noout", "-out",
                                            tmp.filePath("pub.pem")}),
                 0);
        QCOMPARE(runOutsideTool("openssl",
                                {"dgst", "-sha256", "-verify", tmp.filePath("pub.pem"),
                                 "-signature", tmp.filePath("sig"), tmp.filePath("msg")},
                                &out),
                 0);

        // Each step left its audit lines, a "started" one flushed before its change to the
        // card and its outcome's, with no PIN in them.
        const auto steps = [this] {
            // Reads the log anew on each call and returns all of it, so later checks skip what was
            // seen before with mid().
            QStringList ops;
            for (const QJsonObject& line : jsonLines(tmp.filePath("home/.kor/audit.log")))
                ops << line["operation"].toString() + " " + line["outcome"].toString();
            return ops;
        };
        // Exporting and listing ran in between and left no lines. The request made by keygen has
        // its own pair, so three changes give six lines.
        QCOMPARE(steps(), QStringList({"keygen started", "keygen done", "csr started", "csr done",
                                       "import-cert started", "import-cert done"}));
        QVERIFY(!readAll(tmp.filePath("home/.kor/audit.log")).contains(kUser));

        // Deleted with its certificate after the question; No is recorded as cancelled.
        r = cli(on("delete-key", {"--id", id, "--pin-file", pinFile}), "n\n");
        QCOMPARE(r.status, 1);
        QCOMPARE(objectCount(), 3);
        // The six lines from before are skipped. A refused deletion leaves one line and no
        // "started", because nothing was about to change.
        QCOMPARE(steps().mid(6), QStringList{"delete-key cancelled"});
        r = cli(on("delete-key", {"--id", id, "--pin-file", pinFile}), "y\n");
        QVERIFY2(r.status == 0, r.err);
        // The one id takes the certificate and both halves of the key pair with it.
        QCOMPARE(objectCount(), 0);
        QCOMPARE(steps().mid(7), QStringList({"delete-key started", "delete-key done"}));
        // Index 7 follows the six earlier lines and the cancelled one, so this is the "started"
        // line of the deletion.
        const QJsonObject started = jsonLines(tmp.filePath("home/.kor/audit.log")).at(7);
        QCOMPARE(started["keyId"].toString(), id);
        // A "started" line has no outcome yet, hence no message and no duration. Both checks also
        // hold when the fields are left out, since Qt then gives an empty string and 0.
        QCOMPARE(started["message"].toString(), QString());
        QCOMPARE(started["ms"].toInt(), 0);
    }

    // The request says who the holder is and what the key is for: keygen and csr put the
    // alternative names, extended key usages, key usages and the challenge password from its
    // file into it, as openssl reads it; the password is in no output and no audit line.
    void requestSaysWhoAndWhatFor_data()
    {
        // The two rows take the two ways to a request: keygen writes it along with a new key, csr
        // writes it for a key that is already there.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("type");
        QTest::newRow("keygen, ec-p256") << "keygen"
                                         << "ec-p256";
        QTest::newRow("csr, rsa2048") << "csr"
                                      << "rsa2048";
    }
    void requestSaysWhoAndWhatFor()
    {
        QFETCH(QString, command);
        QFETCH(QString, type);
        card();
        const QString csr = tmp.filePath("said.csr");
        // The space after the first comma in --san is deliberate input: entries are accepted with
        // or without one. The last --eku entry is a plain object identifier without a name.
        const QStringList request{
            "--subject",
            "/CN={serial}",
            "--san",
            "email:ann@example.org, upn:ann@corp.example,dns:desk7.corp.example,"
            "uri:https://corp.example/people/ann",
            "--eku",
            "clientAuth,smartcardLogon,1.3.6.1.4.1.99999.1",
            "--key-usage",
            "digitalSignature,keyEncipherment",
            "--challenge-password-file",
            challengeFile};
        Run r;
        if (command == "keygen") {
            r = cli(on("keygen",
                       QStringList{"--key", type, "--csr", csr, "--pin-file", pinFile} + request));
        } else {
            // This key is made without a request, so the file checked below can only come from the
            // csr command.
            const QString id = keygen(type);
            QVERIFY(!id.isEmpty());
            r = cli(
                on("csr", QStringList{"--id", id, "--out", csr, "--pin-file", pinFile} + request));
        }
        QVERIFY2(r.status == 0, r.err);
        QByteArray out;
        QCOMPARE(runOutsideTool("openssl", {"req", "-text", "-noout", "-verify", "-in", csr}, &out),
                 0);
        const QString text = QString::fromUtf8(out);
        QVERIFY2(text.contains("verify OK"), qPrintable(text));
        // openssl pads the attribute's name with spaces before the colon. The line break right
        // after the password shows that nothing was added to it.
        QVERIFY2(text.contains(QRegularExpression("challengePassword *:" + kChallenge + "\n")),
                 qPrintable(text));
        // Cut down to one section so that the same words elsewhere in the text, such as in another
        // extension, cannot satisfy the check.
        const QString san = section(text, "X509v3 Subject Alternative Name:");
        QVERIFY2(san.contains("email:ann@example.org, othername: UPN::ann@corp.example, "
                              "DNS:desk7.corp.example, URI:https://corp.example/people/ann"),
                 qPrintable(text));
        const QString eku = section(text, "X509v3 Extended Key Usage:");
        // openssl prints its own long names for the two known usages and the bare number for the
        // third, in the order given.
        QVERIFY2(eku.contains("TLS Web Client Authentication, Microsoft Smartcard Login, "
                              "1.3.6.1.4.1.99999.1"),
                 qPrintable(text));
        const QString ku = section(text, "X509v3 Key Usage:");
        // "critical" stands on the title's line, which section() keeps as its first.
        QVERIFY2(ku.contains("critical") && ku.contains("Digital Signature, Key Encipherment"),
                 qPrintable(text));
        QCOMPARE(QFileInfo(csr).permissions() & 0x0077, QFile::Permissions());
        const QByteArray log = readAll(tmp.filePath("home/.kor/audit.log"));
        // Without this, a log that is missing or empty would pass the search for the password
        // below.
        QVERIFY(log.contains("\"operation\":\"csr\""));
        for (const QByteArray& where : {r.out, r.err, log})
            QVERIFY(!where.contains(kChallenge));
    }

    // A request option that does not parse, or a secret file others may read, is refused
    // before the card is touched (status 2), and so is a challenge password bound for
    // standard output.
    void requestRefusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // {csr}, {id}, {open} and {challenge} are filled in by the test, since the id exists only
        // once a key has been made. Other names in braces, such as {pin}, reach the tool as they
        // are and are what the row is about.
        const QStringList keygen{"keygen", "--key", "ec-p256", "--subject",
                                 "/CN=x",  "--csr", "{csr}"};
        // No --out here, so the request would go to standard output, which the "challenge to
        // standard output" row depends on.
        const QStringList csr{"csr", "--id", "{id}", "--subject", "/CN=x"};
        QTest::newRow("alternative name") << keygen + QStringList{"--san", "email:nobody"}
                                          << "\"email:nobody\" is not a valid email";
        QTest::newRow("alternative name's kind")
            << csr + QStringList{"--san", "ip:10.0.0.1"} << "not one of email:ADDRESS";
        QTest::newRow("empty entry")
            << keygen + QStringList{"--san", "email:a@b.example,,"} << "has an empty entry";
        QTest::newRow("holder placeholder")
            << keygen + QStringList{"--san", "email:{holder.email}"} << "no holder is known";
        QTest::newRow("unknown placeholder")
            << csr + QStringList{"--san", "email:{pin}@x.example"} << "unknown placeholder {pin}";
        QTest::newRow("extended key usage")
            << keygen + QStringList{"--eku", "serverAuthX"} << "\"serverAuthX\" is not clientAuth";
        QTest::newRow("key usage")
            << csr + QStringList{"--key-usage", "signing"} << "\"signing\" is not digitalSignature";
        QTest::newRow("challenge open to others")
            << keygen + QStringList{"--challenge-password-file", "{open}"} << "chmod 600";
        QTest::newRow("challenge to standard output")
            << csr + QStringList{"--challenge-password-file", "{challenge}"}
            << "never to standard output";
        QTest::newRow("without a subject")
            << QStringList{"keygen", "--key", "ec-p256", "--eku", "clientAuth"}
            << "go with --subject";
        QTest::newRow("enrolment address")
            << keygen + QStringList{"--enroll", "https://ca/scep"} << "scheme https";
        QTest::newRow("fingerprint without --enroll")
            << keygen + QStringList{"--enroll-ca-fingerprint", QString(64, 'a')}
            << "--enroll-ca-fingerprint goes with --enroll";
    }
    void requestRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        card();
        // A real key pair comes first so that the csr rows name an existing id and can be refused
        // only for the option under test.
        const QString id = keygen("ec-p256");
        QVERIFY(!id.isEmpty());
        const QString csr = tmp.filePath("refused.csr");
        arguments.replaceInStrings("{csr}", csr);
        arguments.replaceInStrings("{id}", id);
        arguments.replaceInStrings("{challenge}", challengeFile);
        arguments.replaceInStrings("{open}", openChallengeFile);
        // The command stays at index 0: "csr --id ..." becomes "csr --reader NAME --id ...".
        arguments.insert(1, "--reader");
        arguments.insert(2, kReader);
        // Taken after keygen, which changes the card itself. Everything from here on has to leave
        // the state file the same to the byte.
        const QByteArray before = readAll(lab().labDir() + "/state");
        const Run r = cli(arguments + QStringList{"--pin-file", pinFile});
        QCOMPARE(r.status, 2);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        QVERIFY(!r.err.contains(kChallenge) && !r.out.contains(kChallenge));
        QCOMPARE(readAll(lab().labDir() + "/state"), before);
        QVERIFY(!QFile::exists(csr));
    }

    // Certificate files read as every caller reads them: refused before the PIN is asked
    // (status 2) when malformed or too large, and of several the one for the card's key.
    void certificateFiles_data()
    {
        // Status 2 means the file could not be read as certificates. Status 1 means it was read,
        // but what it holds does not suit the card or has expired.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");  // a piece of standard error, empty when written
        QTest::newRow("DER with bytes after it") << "trailing" << 2 << "followed by 6 bytes";
        QTest::newRow("notAfter no time") << "badtime" << 2 << "(notAfter) is not a valid time";
        QTest::newRow("over 1 MiB") << "large" << 2 << "larger than 1 MiB";
        QTest::newRow("DER holding -----BEGIN") << "der-begin" << 0 << "";
        QTest::newRow("chain, the CA's first") << "chain" << 0 << "";
        QTest::newRow("chain, the card's expired") << "chain-expired" << 1 << "--force";
        QTest::newRow("two, neither the card's")
            << "two-cas" << 1 << "None of the 2 certificates in the file matches";
    }
    void certificateFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        card();
        const QString csr = tmp.filePath("mine.csr");
        const QString id = keygen("ec-p256", {"--subject", "/CN=x", "--csr", csr});
        QVERIFY(!id.isEmpty());
        const QByteArray ca = readAll(caCert);
        QByteArray data;
        if (kind == "der-begin") {
            // The comment puts the PEM marker inside a DER certificate, so a reader that takes any
            // file with that marker for PEM would fail on it.
            QVERIFY(
                writeFile(tmp.filePath("marked.ext"), "nsComment = -----BEGIN CERTIFICATE-----\n"));
            const QString cert = sign(csr, "marked.crt", "30",
                                      {"-extfile", tmp.filePath("marked.ext"), "-outform", "DER"});
            QVERIFY(!cert.isEmpty());
            data = readAll(cert);
            // Makes sure the marker really is in the encoded bytes, as otherwise the row would
            // prove nothing.
            QVERIFY(data.contains("-----BEGIN"));
        } else {
            const QString cert = sign(csr, "mine.crt", kind == "chain-expired" ? "-1" : "30");
            QVERIFY(!cert.isEmpty());
            const QByteArray mine = readAll(cert);
            // The length is given because the text starts with zero bytes and would otherwise
            // count as empty. These 6 bytes are the 6 in the expected message.
            if (kind == "trailing")
                data = derFromPem(mine) + QByteArray("\0\0junk", 6);
            else if (kind == "badtime")
                data = withBadNotAfter(derFromPem(mine));
            else if (kind == "large")
                data = paddedTo(mine, 1024 * 1024 + 1);
            else if (kind == "chain" || kind == "chain-expired")
                data = ca + mine;
            else if (kind == "two-cas")
                data = ca + readAll(otherCaCert);
        }
        // Stops a row whose kind has no branch above, or whose source file could not be read,
        // before it passes for the wrong reason.
        QVERIFY(!data.isEmpty());
        const QString file = tmp.filePath("out-" + kind);
        QVERIFY(writeFile(file, data));
        const QByteArray before = readAll(lab().labDir() + "/state");
        const int count = objectCount();
        const Run r = cli(on("import-cert", {file, "--pin-file", pinFile}));
        QCOMPARE(r.status, status);
        if (status == 0) {
            QVERIFY2(r.out.contains("written next to key pair " + id.toLatin1()), r.out);
            // Exactly one object more: the certificate joins the key pair, and the CA's
            // certificate from a chain is not stored.
            QCOMPARE(objectCount(), count + 1);
            return;
        }
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        QCOMPARE(objectCount(), count);
        QCOMPARE(readAll(lab().labDir() + "/state"), before);
    }

    void refusals_data()
    {
        // Each name in "what" selects a branch in refusals(). Status 2 goes with input that is
        // wrong in itself, status 1 with well-formed input that the card, an existing file or the
        // certificate's dates rule out.
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown key type") << "keytype" << 2 << "Unknown key type";
        QTest::newRow("not offered") << "offered" << 1 << "does not offer ec-p384";
        QTest::newRow("unknown placeholder") << "placeholder" << 2 << "{name}";
        QTest::newRow("invalid name") << "name" << 2 << "not a valid name";
        QTest::newRow("request file exists") << "csrexists" << 1 << "exists already";
        QTest::newRow("not a certificate") << "garbage" << 2 << "not an X.509 certificate";
        QTest::newRow("another key's certificate") << "otherkey" << 1 << "matches no key pair";
        QTest::newRow("expired") << "expired" << 1 << "--force";
        QTest::newRow("wrong PIN") << "wrongpin" << 1 << "wrong";
        QTest::newRow("no such key") << "noid" << 1 << "no key pair with the id 0102";
        QTest::newRow("bad id") << "badid" << 2 << "not hexadecimal";
    }
    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(QString, message);
        card();
        // Besides the key, this leaves mine.csr behind, which the "csrexists" row runs into and
        // the "expired" row has signed.
        const QString id =
            keygen("ec-p256", {"--subject", "/CN=x", "--csr", tmp.filePath("mine.csr")});
        QVERIFY(!id.isEmpty());
        const QByteArray before = readAll(lab().labDir() + "/state");
        const int count = objectCount();
        const QString csr = tmp.filePath("new.csr");
        Run r;
        if (what == "keytype") {
            r = cli(on("keygen", {"--key", "dsa1024", "--pin-file", pinFile}));
        } else if (what == "offered") {
            // The lab makes the card's module answer this call with an error, so the key type is
            // known to the tool but not offered by the card.
            QVERIFY(lab().fail(kReader, "C_GetMechanismInfo", CKR_MECHANISM_INVALID));
            r = cli(on("keygen", {"--key", "ec-p384", "--pin-file", pinFile}));
        } else if (what == "placeholder") {
            r = cli(on("keygen", {"--key", "ec-p256", "--subject", "/CN={name}", "--csr", csr,
                                  "--pin-file", pinFile}));
        } else if (what == "name") {
            r = cli(on("keygen", {"--key", "ec-p256", "--subject", "/NOPE={serial}", "--csr", csr,
                                  "--pin-file", pinFile}));
        } else if (what == "csrexists") {
            // The unchanged state checked at the end shows that the existing file is noticed
            // before a key is generated, not after.
            r = cli(on("keygen", {"--key", "ec-p256", "--subject", "/CN=x", "--csr",
                                  tmp.filePath("mine.csr"), "--pin-file", pinFile}));
        } else if (what == "garbage") {
            QVERIFY(writeFile(tmp.filePath("out-garbage"), "hello, not a certificate\n"));
            r = cli(on("import-cert", {tmp.filePath("out-garbage"), "--pin-file", pinFile}));
        } else if (what == "otherkey") {
            // A valid certificate that differs only in its key, so nothing but the missing match
            // can refuse it.
            r = cli(on("import-cert", {caCert, "--pin-file", pinFile}));
        } else if (what == "expired") {
            // Signed with a validity that ended before now: openssl takes a past end date.
            QByteArray out;
            QCOMPARE(runOutsideTool("openssl",
                                    {"x509", "-req", "-in", tmp.filePath("mine.csr"), "-CA", caCert,
                                     "-CAkey", caKey, "-CAcreateserial", "-days", "-1", "-out",
                                     tmp.filePath("old.crt")},
                                    &out),
                     0);
            r = cli(on("import-cert", {tmp.filePath("old.crt"), "--pin-file", pinFile}));
        } else if (what == "wrongpin") {
            // No PIN file here: the wrong PIN comes in on standard input.
            r = cli(on("keygen", {"--key", "ec-p256"}), "9999\n");
        } else if (what == "noid") {
            // --yes leaves out the question, so the refusal is about the id and not about a
            // missing answer.
            r = cli(on("delete-key", {"--id", "0102", "--yes", "--pin-file", pinFile}));
        } else if (what == "badid") {
            r = cli(on("export-cert", {"--id", "xyz"}));
        }
        QCOMPARE(r.status, status);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err);
        // Taken away before the state is compared, with the run that needed it already over.
        if (what == "offered")
            QVERIFY(lab().clearFault(kReader, "C_GetMechanismInfo"));
        QCOMPARE(objectCount(), count);
        // Only the "placeholder" and "name" rows pass this path; for them it shows that a refused
        // subject leaves no request file behind.
        QVERIFY(!QFile::exists(csr));
        if (what != "wrongpin")  // a wrong PIN costs a retry: that is the card's own change
            QCOMPARE(readAll(lab().labDir() + "/state"), before);
    }
};

// Supplies main() with a core application and no GUI, so the tests need no display. The include
// after it brings in the code moc makes for a Q_OBJECT class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestKeys)
#include "tst_keys.moc"
