// Keys and certificates through the core, the real loader and the card lab, checked from
// outside with the openssl command and OpenSC's pkcs11-tool.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "operations/cardobjects.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "token/cpkcs11.h"

namespace {
// The name the lab plugs the reader in under, and also the slot description slotOf looks for, so
// both must stay the same text.
const QString kA = QStringLiteral("Lab Reader A");
// Letters that no hexadecimal field or time of a log line holds.
const QByteArray kUser = "Kz1234";

// Dereferences the instance unchecked; initTestCase has verified that it exists before a test
// function gets here.
CK_FUNCTION_LIST_PTR fl() { return CPkcs11::GetInstance()->mFunctionList; }

// Finds a slot by its reader's name, because slot numbers are the module's to choose. An unknown
// reader or a failed call gives ~0, which then fails at the caller's first open.
CK_SLOT_ID slotOf(const QString& reader)
{
    // Goes in as the room in ids and comes back as the number of slots found. With more than 16
    // slots C_GetSlotList answers CKR_BUFFER_TOO_SMALL, and the result is ~0.
    CK_ULONG n = 16;
    CK_SLOT_ID ids[16];
    // CK_FALSE also lists readers that hold no card.
    if (fl()->C_GetSlotList(CK_FALSE, ids, &n) != CKR_OK)
        return ~CK_SLOT_ID(0);
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_SLOT_INFO info;
        // A slot description is 64 bytes padded with blanks and has no terminating zero, so the
        // length is given explicitly and the padding trimmed before the comparison.
        if (fl()->C_GetSlotInfo(ids[i], &info) == CKR_OK &&
            QByteArray(reinterpret_cast<const char*>(info.slotDescription), 64).trimmed() ==
                reader.toUtf8())
            return ids[i];
    }
    return ~CK_SLOT_ID(0);
}

// A file that can't be opened reads as empty. auditLines relies on this: before the first audited
// step there is no log, and the result is simply no lines.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held, so data rows can reuse the same names in tmp. A short write counts
// as failure.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Tests that skip on this need openssl, pkcs11-tool or both; one check serves them all.
bool haveTools() { return haveOutsideTool("openssl") && haveOutsideTool("pkcs11-tool"); }

// A certificate for the request's key, signed by the CA, valid from notBefore to notAfter
// (days from now), with a Netscape comment when one is given; PEM.
QByteArray issue(const QByteArray& csrPem, const QString& caKey, const QString& caCert,
                 long notBefore, long notAfter, const char* comment = nullptr)
{
    // A memory BIO made this way reads the caller's bytes in place, so the array has to outlive
    // it. That is why the key and the certificate below are kept in named variables until their
    // BIOs are freed.
    BIO* b = BIO_new_mem_buf(csrPem.constData(), csrPem.size());
    X509_REQ* req = PEM_read_bio_X509_REQ(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    const QByteArray keyPem = readAll(caKey), certPem = readAll(caCert);
    b = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    EVP_PKEY* ca = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(certPem.constData(), certPem.size());
    X509* caX = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    QByteArray out;
    X509* x = X509_new();
    // Input that doesn't parse leaves a null pointer here, and the function returns an empty
    // array; callers check for that. The free calls at the end accept null, so one exit serves
    // both cases.
    if (req && ca && caX && x) {
        ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
        // X.509 counts versions from zero: 2 means version 3, the first one that may carry
        // extensions.
        X509_set_version(x, 2);
        // The setters copy the names, so the request and the CA certificate stay owned here and
        // are freed separately below.
        X509_set_subject_name(x, X509_REQ_get_subject_name(req));
        X509_set_issuer_name(x, X509_get_subject_name(caX));
        // Offsets from now in seconds: 10 days are 864000. Negative days lie in the past, so -20
        // and -10 give a certificate that expired ten days ago.
        X509_gmtime_adj(X509_getm_notBefore(x), notBefore * 86400);
        X509_gmtime_adj(X509_getm_notAfter(x), notAfter * 86400);
        X509_set_pubkey(x, X509_REQ_get0_pubkey(req));
        // The comment's text ends up as plain bytes inside the DER, which lets a test plant a PEM
        // marker there.
        X509_EXTENSION* ext =
            comment ? X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment)
                    : nullptr;
        // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
        // With no comment asked for there is nothing to add, and that counts as success.
        const bool extended = !comment || (ext && X509_add_ext(x, ext, -1));
        X509_EXTENSION_free(ext);
        // Signing comes last because the signature covers all the fields set above; a later change
        // would invalidate it.
        if (extended && X509_sign(x, ca, EVP_sha256()) > 0) {
            BIO* o = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(o, x);
            char* data = nullptr;
            // The pointer leads into the BIO's own buffer, so the bytes are copied into out before
            // the BIO is freed.
            const long n = BIO_get_mem_data(o, &data);
            out = QByteArray(data, int(n));
            BIO_free(o);
        }
    }
    X509_free(x);
    X509_free(caX);
    EVP_PKEY_free(ca);
    X509_REQ_free(req);
    return out;
}
}  // namespace

// The lab and the temporary directory are shared by all tests of the class. init() resets the lab
// and drops the audit log before each one, so a test must insert its own card, usually through
// card(), and can count log lines from zero.
class TestCardObjects : public QObject {
    Q_OBJECT
    CLabFixture* lab = nullptr;
    // Holds the CA files for the whole run, the scratch files of the tests, and the directory that
    // HOME points to.
    QTemporaryDir tmp;
    // Filled in by initTestCase only when openssl is there; the tests that use them skip
    // themselves otherwise.
    QString caKey, caCert, otherCaCert;

    // Puts a personalized card with known PINs, serial and label into the reader and returns its
    // slot. The serial, label and reader name are the values the subject tests expect, as in
    // "/CN=NKL0042/O=Nordkey/OU=Lab Reader A".
    CK_SLOT_ID card()
    {
        // The reader has to be there before a card can go into it, and the slot is looked up after
        // both.
        lab->plug(kA);
        lab->insert(kA, {"--personalized", "--so-pin", "12345678", "--user-pin", kUser, "--serial",
                         "NKL0042", "--label", "Office"});
        return slotOf(kA);
    }

    // Points pkcs11-tool at the lab's module, so it sees the same card as the code under test, but
    // from a process of its own.
    QStringList p11(const QStringList& args) const
    {
        return QStringList{"--module", lab->modulePath()} + args;
    }

    // The objects' count and the card's free memory: what "nothing written" leaves alone.
    QPair<size_t, uint32_t> footprint() const
    {
        // Asks the lab directly, not the PKCS #11 interface, so private objects count without a
        // log-in. With no card in the reader both numbers are 0.
        const auto c = lab->card(kA);
        return {c ? c->objects.size() : 0, c ? c->freeMemory : 0};
    }

    // Reads the file anew on each call, so the result holds the lines written up to that moment.
    QList<QJsonObject> auditLines() const
    {
        QList<QJsonObject> out;
        // The newline that ends the last line leaves an empty piece after the split, skipped
        // below. A line that isn't JSON becomes an empty object, so it still counts and fails the
        // checks on its fields.
        const QList<QByteArray> lines = readAll(tmp.filePath("home/.kor/audit.log")).split('\n');
        for (const QByteArray& l : lines)
            if (!l.isEmpty())
                out << QJsonDocument::fromJson(l).object();
        return out;
    }

private slots:
    // Runs once before all tests. A check that fails here keeps the test functions from running.
    void initTestCase()
    {
        lab = &CLabFixture::instance();
        QVERIFY(tmp.isValid());
        QVERIFY(QDir().mkpath(tmp.filePath("home")));
        // Keeps the log out of the real home directory of whoever runs the tests. It is set before
        // the first use of CPkcs11 in this class, and auditLines reads below this path.
        qputenv("HOME", tmp.filePath("home").toUtf8());
        QVERIFY(CPkcs11::GetInstance());
        // Without openssl there is no CA, but the subject, log-in and refused-key tests can still
        // run.
        if (haveOutsideTool("openssl")) {
            caKey = tmp.filePath("ca.key");
            caCert = tmp.filePath("ca.pem");
            QVERIFY(makeTestCa(caKey, caCert, "Test CA"));
            // A second issuer that signs nothing here; its certificate gives a file with two
            // certificates of which neither belongs to the card.
            otherCaCert = tmp.filePath("ca2.pem");
            QVERIFY(makeTestCa(tmp.filePath("ca2.key"), otherCaCert, "Other CA"));
        }
    }
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the card or the log lines of the row before.
    void init()
    {
        lab->reset();
        QFile::remove(tmp.filePath("home/.kor/audit.log"));
    }

    // Rows for both ways of writing a name, with slashes and with commas, then the templates to
    // refuse. An empty subject marks a refusal, and why must then be part of the error text.
    void subjectTemplates_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("subject");  // empty: refused
        QTest::addColumn<QString>("why");      // a piece of the refusal
        QTest::newRow("slashes") << "/CN={serial}/O=Nordkey/OU={reader}"
                                 << "/CN=NKL0042/O=Nordkey/OU=Lab Reader A"
                                 << "";
        // Two placeholders share one value here, with the blank between them kept: "{label}
        // {serial}" gives "Office NKL0042".
        QTest::newRow("commas") << "CN={label} {serial},O=Nordkey"
                                << "CN=Office NKL0042,O=Nordkey"
                                << "";
        QTest::newRow("separator in a value kept") << "/CN={reader}/O=x"
                                                   << "/CN=Lab Reader A/O=x"
                                                   << "";
        QTest::newRow("unknown placeholder") << "/CN={user}"
                                             << ""
                                             << "{user}";
        QTest::newRow("unclosed") << "/CN={serial"
                                  << ""
                                  << "unclosed";
        QTest::newRow("no name") << "just text"
                                 << ""
                                 << "not a name";
        QTest::newRow("unknown field") << "/XYZ={serial}"
                                       << ""
                                       << "XYZ";
        QTest::newRow("empty value") << "/CN="
                                     << ""
                                     << "not a name";
    }
    // Uses the overload that takes serial, label and reader one by one and knows of no holder;
    // holderSubjects covers the one with the full set of values.
    void subjectTemplates()
    {
        QFETCH(QString, templ);
        QFETCH(QString, subject);
        QFETCH(QString, why);
        QString out, error;
        const bool ok =
            CCardObjects::expandSubject(templ, "NKL0042", "Office", "Lab Reader A", out, &error);
        // Success is expected exactly when the row names a subject, so a template accepted by
        // mistake fails here before any text is compared.
        QCOMPARE(ok, !subject.isEmpty());
        if (ok)
            QCOMPARE(out, subject);
        else
            QVERIFY2(error.contains(why), qPrintable(error));
    }

    // The holder's values go into the template's values: they never add or change a field.
    void holderSubjects_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("name");     // the holder's; empty: the card has no holder
        QTest::addColumn<QString>("subject");  // empty: refused
        QTest::addColumn<QString>("why");
        QTest::newRow("slashes") << "/CN={holder.name}/UID={holder.id}/O=Nordkey"
                                 << "Ann Example"
                                 << "/CN=Ann Example/UID=h1/O=Nordkey"
                                 << "";
        // The doubled backslash is one character in the string: the result reads
        // /CN=Ann\/O=Evil/O=Nordkey. The escaped slash keeps "O=Evil" inside CN; unescaped, the
        // name would have added an O field of its own.
        QTest::newRow("a slash in the name stays in its field") << "/CN={holder.name}/O=Nordkey"
                                                                << "Ann/O=Evil"
                                                                << "/CN=Ann\\/O=Evil/O=Nordkey"
                                                                << "";
        // The same rule for the comma form, where the comma is the character to escape.
        QTest::newRow("a comma in the name stays in its field")
            << "CN={holder.name},emailAddress={holder.email}"
            << "Example, Ann"
            << "CN=Example\\, Ann,emailAddress=ann@example.org"
            << "";
        QTest::newRow("card values and holder values")
            << "/CN={holder.upn}/serialNumber={serial}"
            << "Ann"
            << "/CN=ann@corp.example/serialNumber=NKL0042"
            << "";
        QTest::newRow("no holder") << "/CN={holder.name}"
                                   << ""
                                   << ""
                                   << "no holder is known";
        // The "x" after the placeholder matters: with an empty replacement the title would be "x",
        // a valid value. The refusal must therefore come from the missing value itself, not from
        // an empty field.
        QTest::newRow("a value the holder lacks") << "/CN={holder.name}/title={holder.upn}x"
                                                  << "Ann"
                                                  << ""
                                                  << "{holder.upn}";
        QTest::newRow("unknown holder field") << "/CN={holder.phone}"
                                              << "Ann"
                                              << ""
                                              << "{holder.phone}";
        // The holder does have an id, "h1", so it is the placeholder's position that gets this
        // refused: a holder's value must not choose which field is written.
        QTest::newRow("placeholder in a field name") << "/{holder.id}=x"
                                                     << "Ann"
                                                     << ""
                                                     << "field name";
    }
    // Expands the template with a holder's values, then checks the bare template. "no holder" and
    // "a value the holder lacks" fail only the expansion, since they depend on the card; the two
    // rows named at the end are faulty in the template itself and fail both.
    void holderSubjects()
    {
        QFETCH(QString, templ);
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(QString, why);
        CCardObjects::CSubjectValues values;
        values.serial = "NKL0042";
        values.label = "Office";
        values.reader = "Lab Reader A";
        // The holder's id and email are filled in below even when this is false, so the "no
        // holder" row shows that the flag decides, not whether the fields are empty.
        values.hasHolder = !name.isEmpty();
        values.holder.id = "h1";
        values.holder.name = name;
        values.holder.email = "ann@example.org";
        // Chosen by the row's name, as is the template check at the end: renaming one of those
        // rows changes what is tested.
        values.holder.upn = QTest::currentDataTag() == QByteArray("a value the holder lacks")
                                ? QString()
                                : QString("ann@corp.example");
        QString out, error;
        const bool ok = CCardObjects::expandSubject(templ, values, out, &error);
        QCOMPARE(ok, !subject.isEmpty());
        if (ok) {
            QCOMPARE(out, subject);
            // The escaped text must also parse as a name, or a request made from it would be
            // refused later.
            QVERIFY2(CCardObjects::validSubject(out, &error), qPrintable(error));
        } else {
            QVERIFY2(error.contains(why), qPrintable(error));
        }
        // Checked before any card is known, the template itself is sound or not.
        QCOMPARE(CCardObjects::checkSubjectTemplate(templ, &error),
                 QTest::currentDataTag() != QByteArray("unknown holder field") &&
                     QTest::currentDataTag() != QByteArray("placeholder in a field name"));
    }

    // type is the spelling a user gives, keyType the one shown for a key. The audit log uses both:
    // the start line of a key generation has the first, its outcome line the second.
    void generateAndRequest_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("keyType");
        QTest::newRow("rsa2048") << "rsa2048"
                                 << "RSA 2048";
        QTest::newRow("rsa3072") << "rsa3072"
                                 << "RSA 3072";
        QTest::newRow("rsa4096") << "rsa4096"
                                 << "RSA 4096";
        QTest::newRow("ec-p256") << "ec-p256"
                                 << "EC P-256";
        QTest::newRow("ec-p384") << "ec-p384"
                                 << "EC P-384";
    }
    // Takes a key from generation to a signed request, then has openssl check the request,
    // pkcs11-tool check the key's attributes, and the audit log checked line by line against both.
    void generateAndRequest()
    {
        QFETCH(QString, type);
        QFETCH(QString, keyType);
        if (!haveTools())
            QSKIP("openssl and pkcs11-tool (Debian package opensc) are needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        ECardKeyType kt;
        QVERIFY(parseCardKeyType(type, kt));
        CCardObjects objects(s);
        // Set before the first step, so that key generation is logged too.
        objects.setAudit(kA, "NKL0042", "Lab card");
        // These tests pass true where they are going to change the card, and false where they only
        // list objects or log in.
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        QVERIFY(objects.offers(kt, nullptr));
        CCardKeyPair key;
        QString error;
        QVERIFY2(objects.generate(kt, "Signing", key, &error), qPrintable(error));
        QCOMPARE(key.keyType, keyType);
        // 20 bytes is the length of a SHA-1 digest; the id is compared with the real digest
        // further down.
        QCOMPARE(key.id.size(), 20);

        // Both halves carry the id and the label; the private key stays on the card.
        std::vector<CCardObject> all;
        QCOMPARE(objects.list(all), CKR_OK);
        QCOMPARE(int(all.size()), 2);
        for (const CCardObject& o : all) {
            QCOMPARE(o.id, key.id);
            QCOMPARE(o.label, QString("Signing"));
            QCOMPARE(o.keyType, keyType);
        }
        QByteArray pem;
        QString subject;
        QVERIFY(CCardObjects::expandSubject("/CN={serial}/O=Nordkey/OU={reader}", "NKL0042",
                                            "Office", kA, subject, &error));
        QVERIFY2(objects.makeRequest(key.id, subject, pem, &error), qPrintable(error));
        // PKCS #11 shares a log-in among all sessions an application has with a token. This
        // session has to be closed before anon opens below, or anon would see the private key as
        // well.
        objects.close();

        const QString csr = tmp.filePath("req.csr");
        QVERIFY(writeFile(csr, pem));
        QByteArray out;
        // A request is signed with its own key, so this proves that the card's private key and the
        // public key in the request belong together.
        QCOMPARE(runOutsideTool("openssl", {"req", "-verify", "-noout", "-in", csr}, &out), 0);
        QCOMPARE(runOutsideTool("openssl",
                                {"req", "-noout", "-subject", "-nameopt", "RFC2253", "-in", csr},
                                &out),
                 0);
        // RFC 2253 prints a name from its last field to its first, so the CN that leads the
        // template comes out at the end.
        QCOMPARE(out.trimmed(), QByteArray("subject=OU=Lab Reader A,O=Nordkey,CN=NKL0042"));
        // The id is the SHA-1 of the public key the request carries.
        QCOMPARE(runOutsideTool("openssl", {"req", "-noout", "-pubkey", "-in", csr}, &out), 0);
        QVERIFY(writeFile(tmp.filePath("pub.pem"), out));
        // Turns the PEM into the DER of the whole public key structure, algorithm included. The
        // digest below is taken over all of it, not over the bare key bits.
        QCOMPARE(runOutsideTool("openssl", {"pkey", "-pubin", "-in", tmp.filePath("pub.pem"),
                                            "-outform", "DER", "-out", tmp.filePath("pub.der")}),
                 0);
        QCOMPARE(
            QCryptographicHash::hash(readAll(tmp.filePath("pub.der")), QCryptographicHash::Sha1),
            key.id);
        QCOMPARE(runOutsideTool("openssl", {"req", "-noout", "-text", "-in", csr}, &out), 0);
        QVERIFY2(
            out.contains(type.startsWith("rsa") ? "sha256WithRSAEncryption" : "ecdsa-with-SHA256"),
            out);

        // Seen from outside: the key is private, sensitive and never extractable.
        QCOMPARE(runOutsideTool(
                     "pkcs11-tool",
                     p11({"--login", "--pin", kUser, "--list-objects", "--type", "privkey"}), &out),
                 0);
        QVERIFY2(out.contains("sensitive") && out.contains("never extractable") &&
                     out.contains(key.id.toHex()) && out.contains("sign"),
                 out);
        // An RSA key may both sign and decrypt, while an EC key is offered for signing only.
        QCOMPARE(out.contains("decrypt"), type.startsWith("rsa"));

        // Without a log-in the public half only.
        CCardObjects anon(s);
        QCOMPARE(anon.open(false), CKR_OK);
        // The vector still holds the two objects of the first listing; a size of 1 shows that list
        // replaces its contents and doesn't append to them.
        QCOMPARE(anon.list(all), CKR_OK);
        QCOMPARE(int(all.size()), 1);
        QCOMPARE(all[0].kind, CCardObject::PublicKey);

        // Each step: a start line just before its change to the card, then its outcome.
        const auto lines = auditLines();
        // Two steps with two lines each. Opening, logging in and listing add none, so the fixed
        // indexes below hold.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0]["operation"].toString(), QString("keygen"));
        QCOMPARE(lines[0]["outcome"].toString(), QString("started"));
        QCOMPARE(lines[0]["message"].toString(), QString());
        QCOMPARE(lines[0]["ms"].toInt(), 0);
        QCOMPARE(lines[0]["keyType"].toString(), type);
        QCOMPARE(lines[1]["operation"].toString(), QString("keygen"));
        QCOMPARE(lines[1]["keyId"].toString(), QString(key.id.toHex()));
        QCOMPARE(lines[1]["keyType"].toString(), keyType);
        QCOMPARE(lines[1]["outcome"].toString(), QString("done"));
        QCOMPARE(lines[2]["operation"].toString(), QString("csr"));
        QCOMPARE(lines[2]["outcome"].toString(), QString("started"));
        QCOMPARE(lines[2]["keyId"].toString(), QString(key.id.toHex()));
        QCOMPARE(lines[3]["operation"].toString(), QString("csr"));
        // The logged digest is that of the DER form, so the PEM has to be converted before
        // hashing; a digest of the PEM text would not match.
        QCOMPARE(runOutsideTool("openssl", {"req", "-in", csr, "-outform", "DER", "-out",
                                            tmp.filePath("req.der")}),
                 0);
        QCOMPARE(lines[3]["csrSha256"].toString(),
                 QString(QCryptographicHash::hash(readAll(tmp.filePath("req.der")),
                                                  QCryptographicHash::Sha256)
                             .toHex()));
        QCOMPARE(lines[3]["keyId"].toString(), QString(key.id.toHex()));
    }

    // Follows one certificate through its life: issued for a key on the card, imported, listed,
    // exported, read back by another program and deleted with its key. The log must show these
    // steps in that order.
    void importExportDelete()
    {
        if (!haveTools())
            QSKIP("openssl and pkcs11-tool (Debian package opensc) are needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        CCardObjects objects(s);
        objects.setAudit(kA, "NKL0042", "Lab card");
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        CCardKeyPair key, other;
        QString error;
        QVERIFY(objects.generate(ECardKeyType::EcP256, "Mine", key, &error));
        // A bystander: it has no certificate, so exporting by its id must fail, and it must
        // survive the deletion of the first key.
        QVERIFY(objects.generate(ECardKeyType::Rsa2048, "Other", other, &error));
        QByteArray csr;
        QVERIFY(objects.makeRequest(key.id, "/CN=NKL0042", csr, &error));
        const QByteArray certPem = issue(csr, caKey, caCert, 0, 10);
        QVERIFY(!certPem.isEmpty());

        CCardObject written;
        // The caller names no key. The import finds the pair by the certificate's public key and
        // takes the id and the label "Mine" from it.
        QVERIFY2(objects.importCertificate(certPem, false, written, &error), qPrintable(error));
        QCOMPARE(written.id, key.id);
        QCOMPARE(written.label, QString("Mine"));
        QCOMPARE(written.subject, QString("CN=NKL0042"));
        QCOMPARE(written.issuer, QString("CN=Test CA"));
        // The serial is shown in hexadecimal: 4242 is 4096 + 146, or 0x1000 + 0x92.
        QCOMPARE(written.serial, QString("1092"));  // 4242
        QByteArray out;
        QVERIFY(writeFile(tmp.filePath("issued.pem"), certPem));
        QCOMPARE(runOutsideTool("openssl",
                                {"x509", "-noout", "-fingerprint", "-sha256", "-in",
                                 tmp.filePath("issued.pem")},
                                &out),
                 0);
        // openssl prints a prefix and then the bytes in pairs with colons between them, so the
        // colons are taken out, both sides are put in upper case and the digest is looked for
        // inside the line.
        QVERIFY2(out.toUpper().replace(":", "").contains(written.sha256.toUpper()), out);

        // Listed with its facts, exported as PEM that verifies against the CA.
        std::vector<CCardObject> all;
        QCOMPARE(objects.list(all), CKR_OK);
        const auto cert = std::find_if(all.begin(), all.end(), [](const CCardObject& o) {
            return o.kind == CCardObject::Certificate;
        });
        QVERIFY(cert != all.end());
        QCOMPARE(cert->id, key.id);
        QCOMPARE(cert->sha256, written.sha256);
        // Only the day is compared, since some time has passed between issuing the certificate and
        // this line.
        QCOMPARE(cert->notAfter.date(), QDateTime::currentDateTimeUtc().addDays(10).date());
        QCOMPARE(cert->keyType, QString("EC P-256"));
        QByteArray exported;
        QVERIFY(objects.exportCertificate(key.id, exported, &error));
        QVERIFY(exported.startsWith("-----BEGIN CERTIFICATE-----"));
        QVERIFY(writeFile(tmp.filePath("exported.pem"), exported));
        QCOMPARE(runOutsideTool("openssl",
                                {"verify", "-CAfile", caCert, tmp.filePath("exported.pem")}, &out),
                 0);
        QVERIFY(!objects.exportCertificate(other.id, exported, &error));
        // pkcs11-tool reads it back by the key's id.
        QCOMPARE(runOutsideTool("pkcs11-tool",
                                p11({"--read-object", "--type", "cert", "--id", key.id.toHex(),
                                     "-o", tmp.filePath("back.der")}),
                                &out),
                 0);
        // Equal SHA-256 digests mean that the other program got the very bytes that were imported.
        CCardObject back;
        QVERIFY(CCardObjects::parseCertificate(readAll(tmp.filePath("back.der")), back));
        QCOMPARE(back.sha256, written.sha256);

        // Deleting the key pair takes its certificate along and leaves the other key.
        int removed = 0;
        QVERIFY2(objects.deleteKey(key.id, &removed, &error), qPrintable(error));
        // The private key, the public key and the certificate. Of the five objects on the card two
        // remain, both with the other key's id.
        QCOMPARE(removed, 3);
        QCOMPARE(objects.list(all), CKR_OK);
        QCOMPARE(int(all.size()), 2);
        for (const CCardObject& o : all)
            QCOMPARE(o.id, other.id);
        // The id is gone by now, so a second deletion must fail, and its message must name the id
        // in hexadecimal.
        QVERIFY(!objects.deleteKey(key.id, &removed, &error));
        QVERIFY2(error.contains(QString(key.id.toHex())), qPrintable(error));

        QStringList ops;
        for (const QJsonObject& l : auditLines())
            ops << l["operation"].toString() + "/" + l["outcome"].toString();
        // A step refused before it changed anything has no start line.
        QCOMPARE(ops,
                 QStringList({"keygen/started", "keygen/done", "keygen/started", "keygen/done",
                              "csr/started", "csr/done", "import-cert/started", "import-cert/done",
                              "delete-key/started", "delete-key/done", "delete-key/failed"}));
        // Index 7 is the line import-cert/done in the list above. Adding an audited step before
        // the import would shift it.
        const QJsonObject imported = auditLines()[7];
        QCOMPARE(imported["certSerial"].toString(), QString("1092"));
        QCOMPARE(imported["certSha256"].toString(), QString(written.sha256));
        QCOMPARE(imported["keyId"].toString(), QString(key.id.toHex()));
        // Works because the PIN has letters that cannot turn up by chance in a digest, an id or a
        // time.
        QVERIFY(!readAll(tmp.filePath("home/.kor/audit.log")).contains(kUser));
    }

    // Certificate files as the reader takes them, and the import of the same bytes: DER and
    // PEM decided by how the bytes open, nothing after a DER, a notAfter that is a time, at
    // most 1 MiB, of several certificates the one whose key pair is on the card, and an
    // expired one only when forced.
    void refusedImports_data()
    {
        // count and why are independent: the reader may accept a file that the import then
        // refuses. "another key's" gives one readable certificate, yet nothing on the card matches
        // it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("count");    // certificates the reader gives; 0: it refuses
        QTest::addColumn<QString>("why");  // a piece of the refusal, empty when written
        QTest::addColumn<int>("refusal");
        using R = CCardObjects::ImportRefusal;
        QTest::newRow("not a certificate")
            << "garbage" << false << 0 << "not an X.509 certificate" << int(R::NotACertificate);
        QTest::newRow("PEM that is no certificate")
            << "key" << false << 0 << "not an X.509 certificate" << int(R::NotACertificate);
        QTest::newRow("another key's")
            << "ca" << false << 1 << "matches no key pair" << int(R::NoMatchingKey);
        QTest::newRow("expired") << "expired" << false << 1 << "expired" << int(R::Expired);
        QTest::newRow("expired, forced") << "expired" << true << 1 << "" << int(R::None);
        QTest::newRow("DER") << "der" << false << 1 << "" << int(R::None);
        // The six bytes are two zeros and "junk"; the message must give their number.
        QTest::newRow("DER with bytes after it")
            << "trailing" << false << 0 << "followed by 6 bytes" << int(R::Malformed);
        QTest::newRow("DER, notAfter no time")
            << "badtime-der" << false << 0 << "(notAfter) is not a valid" << int(R::Malformed);
        QTest::newRow("PEM, notAfter no time")
            << "badtime-pem" << false << 0 << "(notAfter) is not a valid" << int(R::Malformed);
        // One bad certificate refuses the whole file, although the first one is sound and matches
        // the card's key.
        QTest::newRow("chain, notAfter no time in the second")
            << "badtime-chain" << false << 0 << "Certificate 2 of 2 in the file"
            << int(R::Malformed);
        QTest::newRow("over 1 MiB")
            << "large" << false << 0 << "larger than 1 MiB" << int(R::TooLarge);
        QTest::newRow("1 MiB exactly") << "limit" << false << 1 << "" << int(R::None);
        QTest::newRow("DER holding -----BEGIN") << "der-begin" << false << 1 << "" << int(R::None);
        QTest::newRow("PEM holding -----BEGIN") << "pem-begin" << false << 1 << "" << int(R::None);
        QTest::newRow("chain, the CA's first") << "chain" << false << 2 << "" << int(R::None);
        QTest::newRow("a key block before the certificate")
            << "key-first" << false << 1 << "" << int(R::None);
        // The reader reports both copies, but the import must treat them as one match and write a
        // single object.
        QTest::newRow("the same certificate twice") << "twice" << false << 2 << "" << int(R::None);
        QTest::newRow("two, neither the card's")
            << "two-cas" << false << 2 << "None of the 2 certificates in the file matches"
            << int(R::NoMatchingKey);
        // Two different certificates for two different keys on the card: the import refuses to
        // choose between them and writes neither.
        QTest::newRow("two, both the card's")
            << "both-keys" << false << 2 << "2 of the 2 certificates in the file match"
            << int(R::SeveralMatch);
    }
    // Builds the file that the row's kind names, gives it to the reader alone and then to the
    // import. Both must agree on a file the reader refuses; the rows about keys and expiry fail
    // only in the import.
    void refusedImports()
    {
        QFETCH(QString, kind);
        QFETCH(bool, force);
        QFETCH(int, count);
        QFETCH(QString, why);
        QFETCH(int, refusal);
        if (!haveTools())
            QSKIP("openssl is needed (scripts/setup)");
        CCardObjects objects(card());
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        CCardKeyPair key, second;
        QString error;
        QVERIFY(objects.generate(ECardKeyType::EcP256, "Mine", key, &error));
        // Needed for "both-keys", where a certificate for this pair is added to the file. In the
        // other rows it must simply not be picked.
        QVERIFY(objects.generate(ECardKeyType::EcP256, "Second", second, &error));
        QByteArray csr, secondCsr;
        QVERIFY(objects.makeRequest(key.id, "/CN=x", csr, &error));
        QVERIFY(objects.makeRequest(second.id, "/CN=y", secondCsr, &error));
        const QByteArray mine = issue(csr, caKey, caCert, 0, 10);
        const QByteArray mineDer = derFromPem(mine);
        const QByteArray ca = readAll(caCert);
        const QByteArray begin = "-----BEGIN CERTIFICATE-----";
        QByteArray data, expected = mineDer;  // the certificate written
        // The markers are right but the text between them isn't base64, so finding the markers
        // alone must not be enough.
        if (kind == "garbage") {
            data = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
        } else if (kind == "key") {
            data = readAll(caKey);
        } else if (kind == "ca") {
            data = ca;
        } else if (kind == "expired") {
            data = issue(csr, caKey, caCert, -20, -10);
            // The forced import writes this certificate and not mine, so the expected bytes change
            // with it.
            expected = derFromPem(data);
        } else if (kind == "der") {
            // As openssl writes DER.
            QVERIFY(writeFile(tmp.filePath("c.pem"), mine));
            // Takes the DER from openssl's own conversion, so this row does not depend on the
            // test's helper for the file it imports.
            QCOMPARE(runOutsideTool("openssl", {"x509", "-in", tmp.filePath("c.pem"), "-outform",
                                                "DER", "-out", tmp.filePath("c.der")}),
                     0);
            data = readAll(tmp.filePath("c.der"));
        } else if (kind == "trailing") {
            // The length must be given: the bytes begin with a zero, and without it the text would
            // count as empty.
            data = mineDer + QByteArray("\0\0junk", 6);
        } else if (kind == "badtime-der") {
            data = withBadNotAfter(mineDer);
        } else if (kind == "badtime-pem") {
            data = pemFromDer(withBadNotAfter(mineDer));
        } else if (kind == "badtime-chain") {
            // The damaged certificate comes second, which is what the message "Certificate 2 of 2"
            // must say.
            data = mine + pemFromDer(withBadNotAfter(derFromPem(ca)));
        } else if (kind == "large") {
            // One byte past the limit, while "limit" below lands exactly on it; together they pin
            // down that the limit itself is still allowed.
            data = paddedTo(mine, CCardObjects::kCertificateFileLimit + 1);
        } else if (kind == "limit") {
            data = paddedTo(mine, CCardObjects::kCertificateFileLimit);
        } else if (kind == "der-begin" || kind == "pem-begin") {
            // Plants the PEM marker inside the certificate. A reader that searched the bytes for
            // "-----BEGIN" would take the DER form for PEM; this one must go by how the bytes
            // open.
            const QByteArray marked = issue(csr, caKey, caCert, 0, 10, begin.constData());
            expected = derFromPem(marked);
            QVERIFY(expected.contains(begin));
            data = kind == "der-begin" ? expected : marked;
        } else if (kind == "chain") {
            // The CA's certificate comes first, so an import that simply took the first one would
            // fail here.
            data = ca + mine;
        } else if (kind == "key-first") {
            data = readAll(caKey) + mine;
        } else if (kind == "twice") {
            data = mine + mine;
        } else if (kind == "two-cas") {
            data = ca + readAll(otherCaCert);
        } else if (kind == "both-keys") {
            data = mine + issue(secondCsr, caKey, caCert, 0, 10);
        }
        // issue() and the file helpers report failure by an empty array. Without this check a
        // broken setup could pass as a refusal in the rows that expect one.
        QVERIFY(!data.isEmpty() && !mineDer.isEmpty());
        // The comparison adds 1 for "large" and 0 for "limit", and shows that the padding came out
        // at the exact size.
        if (kind == "large" || kind == "limit")
            QCOMPARE(data.size(), CCardObjects::kCertificateFileLimit + (kind == "large"));

        // The reader.
        std::vector<CCardObject> read;
        QString readError;
        auto readRefusal = CCardObjects::ImportRefusal::None;
        // A static call that needs no card. On a refusal the list must be empty as well, which the
        // count of 0 checks.
        const bool readable = CCardObjects::readCertificates(data, read, &readError, &readRefusal);
        QCOMPARE(readable, count > 0);
        QCOMPARE(int(read.size()), count);
        if (!readable) {
            QVERIFY2(readError.contains(why), qPrintable(readError));
            QCOMPARE(int(readRefusal), refusal);
        }

        // The import of the same bytes.
        const auto before = footprint();
        CCardObject written;
        // Starts at a value that no row expects, so the import has to set it in each case, to None
        // when it succeeds.
        auto reason = CCardObjects::ImportRefusal::Card;
        const bool ok = objects.importCertificate(data, force, written, &error, &reason);
        QCOMPARE(ok, why.isEmpty());
        QCOMPARE(int(reason), refusal);
        if (ok) {
            QCOMPARE(written.der, expected);
            QCOMPARE(written.id, key.id);
            QCOMPARE(int(footprint().first), int(before.first) + 1);
        } else {
            QVERIFY2(error.contains(why), qPrintable(error));
            // Compares the number of objects and the free memory, so a partly written object would
            // show even if it had been removed without giving its memory back.
            QCOMPARE(footprint(), before);
        }
    }

    // The station's check: of what the sign command printed, the certificate for the
    // request's key, read as the import reads it.
    void certificateForKey_data()
    {
        // The refusal column is compared only in the rows that fail; on success the test expects
        // the reason to be left as it was.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");  // a piece of the refusal, empty when found
        QTest::addColumn<int>("refusal");
        using R = CCardObjects::ImportRefusal;
        QTest::newRow("the certificate") << "mine"
                                         << "" << int(R::None);
        QTest::newRow("chain, the CA's first") << "chain"
                                               << "" << int(R::None);
        QTest::newRow("DER with bytes after it") << "trailing"
                                                 << "followed by 2 bytes" << int(R::Malformed);
        QTest::newRow("another key's") << "ca"
                                       << "does not carry" << int(R::NoMatchingKey);
        QTest::newRow("no certificate") << "garbage"
                                        << "not an X.509" << int(R::NotACertificate);
    }
    // The check takes the public key as bytes and not a card, so the key is first drawn from the
    // request by openssl, independently of the code under test.
    void certificateForKey()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QFETCH(int, refusal);
        if (!haveTools())
            QSKIP("openssl is needed (scripts/setup)");
        CCardObjects objects(card());
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        CCardKeyPair key;
        QString error;
        QVERIFY(objects.generate(ECardKeyType::EcP256, "Mine", key, &error));
        QByteArray csr;
        QVERIFY(objects.makeRequest(key.id, "/CN=x", csr, &error));
        const QByteArray mine = issue(csr, caKey, caCert, 0, 10);
        QByteArray spki;
        QVERIFY(writeFile(tmp.filePath("for-key.csr"), csr));
        QCOMPARE(runOutsideTool("openssl", {"req", "-in", tmp.filePath("for-key.csr"), "-noout",
                                            "-pubkey", "-out", tmp.filePath("for-key.pub")}),
                 0);
        // openssl req writes the public key as PEM; this second step makes the DER that
        // certificateForKey is given.
        QCOMPARE(
            runOutsideTool("openssl", {"pkey", "-pubin", "-in", tmp.filePath("for-key.pub"),
                                       "-outform", "DER", "-out", tmp.filePath("for-key.der")}),
            0);
        spki = readAll(tmp.filePath("for-key.der"));
        // Ties the extracted key to the card: the id is the SHA-1 of these same bytes, so a wrong
        // extraction is caught here and not mistaken for a refusal.
        QCOMPARE(QCryptographicHash::hash(spki, QCryptographicHash::Sha1), key.id);
        QByteArray data;
        if (kind == "mine")
            data = mine;
        else if (kind == "chain")
            data = readAll(caCert) + mine;
        else if (kind == "trailing")
            data = derFromPem(mine) + "\n\n";
        else if (kind == "ca")
            data = readAll(caCert);
        else
            data = "garbage\n";
        CCardObject found;
        // Unlike the import in refusedImports, this call leaves the reason untouched on success:
        // the marker value Card must still be there afterwards.
        auto reason = CCardObjects::ImportRefusal::Card;
        const bool ok = CCardObjects::certificateForKey(data, spki, found, &error, &reason);
        QCOMPARE(ok, why.isEmpty());
        QCOMPARE(int(reason), ok ? int(CCardObjects::ImportRefusal::Card) : refusal);
        if (ok)
            QCOMPARE(found.der, derFromPem(mine));
        else
            QVERIFY2(error.contains(why), qPrintable(error));
    }

    // In the last row neither way of signing is left, so the key type must not be offered at all.
    // The flag is therefore also the expected answer of offers().
    void rawEcdsaOnly_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("rawEcdsa");  // the card still signs with CKM_ECDSA
        QTest::newRow("ec-p256") << "ec-p256" << true;
        QTest::newRow("ec-p384") << "ec-p384" << true;
        QTest::newRow("ec-p256, no ECDSA at all") << "ec-p256" << false;
    }
    void rawEcdsaOnly()
    {
        // A card without ECDSA-SHA256, as SoftHSM: it signs the digest with raw ECDSA.
        QFETCH(QString, type);
        QFETCH(bool, rawEcdsa);
        if (!haveTools())
            QSKIP("openssl is needed (scripts/setup)");
        const CK_SLOT_ID s = card();
        // The lab takes a fault for one mechanism as the call's name, a colon and the mechanism in
        // decimal: CKM_ECDSA_SHA256 is 0x1044, so the name ends in ":4164".
        const QString sha256 = QString::number(CKM_ECDSA_SHA256);
        QVERIFY(lab->fail(kA, "C_GetMechanismInfo:" + sha256, CKR_MECHANISM_INVALID));
        // Refused in the signing call as well as in the query, so the request can't succeed by
        // trying the mechanism regardless.
        QVERIFY(lab->fail(kA, "C_SignInit:" + sha256, CKR_MECHANISM_INVALID));
        if (!rawEcdsa)
            QVERIFY(lab->fail(kA, "C_GetMechanismInfo:" + QString::number(CKM_ECDSA),
                              CKR_MECHANISM_INVALID));
        ECardKeyType kt;
        QVERIFY(parseCardKeyType(type, kt));
        CCardObjects objects(s);
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        QCOMPARE(objects.offers(kt, nullptr), rawEcdsa);
        CCardKeyPair key;
        QString error;
        // The refusal must come before anything is created: a key that could never sign its
        // request would be useless on the card, and the object count must stay at 0.
        if (!rawEcdsa) {
            QVERIFY(!objects.generate(kt, "x", key, &error));
            QVERIFY2(error.contains("does not offer " + type), qPrintable(error));
            QCOMPARE(footprint().first, size_t(0));
            return;
        }
        QVERIFY2(objects.generate(kt, "Signing", key, &error), qPrintable(error));
        QByteArray pem;
        QVERIFY2(objects.makeRequest(key.id, "/CN=NKL0042", pem, &error), qPrintable(error));
        const QString csr = tmp.filePath("raw.csr");
        QVERIFY(writeFile(csr, pem));
        QByteArray out;
        // PKCS #11 returns an ECDSA signature as r and s side by side, 64 bytes for P-256, while a
        // request holds them as a DER sequence. The check passes only if both the hashing and this
        // conversion were done right outside the card.
        QCOMPARE(runOutsideTool("openssl", {"req", "-verify", "-noout", "-in", csr}, &out), 0);
        QCOMPARE(runOutsideTool("openssl", {"req", "-noout", "-text", "-in", csr}, &out), 0);
        QVERIFY2(out.contains("ecdsa-with-SHA256"), out);
    }

    // A refused log-in says why in the same words wherever the user logs in.
    void loginRefused_data()
    {
        // The casts to ulong in the rows are needed because Qt Test requires a value to have
        // exactly the type of its column.
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<ulong>("fault");  // the lab's answer to C_Login; 0: none
        QTest::addColumn<ulong>("rv");
        QTest::addColumn<QString>("text");
        // The lab itself turns down this PIN, with no fault set; the other rows use the right PIN
        // and force the answer.
        QTest::newRow("wrong PIN")
            << QByteArray("999999") << 0ul << ulong(CKR_PIN_INCORRECT) << "The user PIN is wrong.";
        QTest::newRow("locked") << kUser << ulong(CKR_PIN_LOCKED) << ulong(CKR_PIN_LOCKED)
                                << "The user PIN is locked.";
        // A code without a text of its own goes into the general sentence, in hexadecimal.
        QTest::newRow("other") << kUser << 0x5ul << 0x5ul
                               << "The card refused the user's log-in (0x5).";
    }
    // Checks three things that must agree: the code login returns, the session's own idea of being
    // logged in, and the sentence made from the code.
    void loginRefused()
    {
        QFETCH(QByteArray, pin);
        QFETCH(ulong, fault);
        QFETCH(ulong, rv);
        QFETCH(QString, text);
        const CK_SLOT_ID s = card();
        // Set after the card is in and before the log-in it is meant to hit; 0 stands for no
        // fault, so the card answers by itself.
        if (fault)
            QVERIFY(lab->fail(kA, "C_Login", fault));
        CCardObjects objects(s);
        QCOMPARE(objects.open(false), CKR_OK);
        const CK_RV answer = objects.login(&pin);
        QCOMPARE(ulong(answer), rv);
        QVERIFY(!objects.loggedIn());
        QCOMPARE(CCardObjects::loginRefusal(answer), text);
    }

    // Goes through refusals that must leave the card as it was: a key type it doesn't offer, a
    // card with too little memory, and a request for an id it doesn't hold.
    void refusedKeys()
    {
        const CK_SLOT_ID s = card();
        CCardObjects objects(s);
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&kUser), CKR_OK);
        const auto before = footprint();
        CCardKeyPair key;
        QString error;
        // A card whose mechanism list does not offer the key: nothing is asked of it.
        QVERIFY(lab->fail(kA, "C_GetMechanismInfo", CKR_MECHANISM_INVALID));
        QVERIFY(!objects.offers(ECardKeyType::Rsa3072, nullptr));
        QVERIFY(!objects.generate(ECardKeyType::Rsa3072, "x", key, &error));
        QVERIFY2(error.contains("does not offer rsa3072"), qPrintable(error));
        QVERIFY(lab->clearFault(kA, "C_GetMechanismInfo"));
        QCOMPARE(footprint(), before);
        // A card with too little memory left keeps nothing.
        lab->reset();
        // The reset drops the first card, so reader and card are set up again, this time with 700
        // bytes free. The session on the first card is not used after this.
        lab->plug(kA);
        lab->insert(kA, {"--personalized", "--so-pin", "12345678", "--user-pin", kUser,
                         "--free-memory", "700"});
        CCardObjects small(slotOf(kA));
        QCOMPARE(small.open(true), CKR_OK);
        QCOMPARE(small.login(&kUser), CKR_OK);
        // An RSA 2048 modulus alone takes 256 bytes, and the private half holds several numbers
        // more, so the pair can't fit into 700.
        QVERIFY(!small.generate(ECardKeyType::Rsa2048, "x", key, &error));
        QVERIFY2(error.contains("too little free memory"), qPrintable(error));
        // No half of the pair may stay behind, and the free memory must be back at exactly 700.
        QCOMPARE(footprint().first, size_t(0));
        QCOMPARE(footprint().second, uint32_t(700));
        // A request for a key that is not there.
        QByteArray pem;
        // The id is given with its length, as raw bytes; the message shows it in hexadecimal, as
        // "0102".
        QVERIFY(!small.makeRequest(QByteArray("\x01\x02", 2), "/CN=x", pem, &error));
        QVERIFY2(error.contains("0102"), qPrintable(error));
    }
};

// Runs under QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCardObjects)
#include "tst_cardobjects.moc"
