// The request extensions: the option lists, good and bad, the request they encode (read
// back with the openssl command), a renewal's subject and extensions taken from a
// certificate openssl made, and the checked reader of secret files.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "operations/cardobjects.h"
#include "operations/requestextensions.h"
#include "operations/secretbytes.h"
#include "operations/secretfile.h"
#include "tests/enroll/softcardkey.h"
#include "tests/support/outsidetool.h"

namespace {

// Compared in upnIsUtf8String with the digits OBJ_obj2txt writes. fromCertificate spells out the
// same OID in the otherName it hands to openssl, so the two must stay alike.
const char kUpnOid[] = "1.3.6.1.4.1.311.20.2.3";

// The key is made on the first call and the same pointer is handed out after that, since making a
// 2048-bit RSA key takes noticeable time. nothingGiven relies on this: it verifies a request with
// the very key cardStyleRequest signed it with. Nothing in this file frees the key.
EVP_PKEY* testKey()
{
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

// False when the file cannot be opened, the write falls short or the mode cannot be set. An
// existing file is emptied first.
bool writeFile(const QString& path, const QByteArray& data, int mode = 0600)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    // The file is closed first, so the data is flushed before the mode changes. The mode is then
    // set with chmod rather than left to creation, where the umask would take bits away: a row
    // that asks for 0640 must get exactly 0640, and 0400 must not get in the way of the writing.
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// A request built as the card builds one: the extensions go in after the public key, then
// the signed part is taken and signed through ICardKey (here in software, on the card with
// C_Sign). PEM; empty with *error on failure.
QByteArray cardStyleRequest(const QString& subject, const CRequestExtensions& ext,
                            const CSecretBytes* challenge, QString* error)
{
    // The software key stands in for the card, so the tests need no reader.
    CSoftCardKey key(testKey());
    const QByteArray der = requestThrough(key, subject, ext, challenge, error);
    // An empty DER is passed on as an empty PEM, which is how callers see a failure. Otherwise the
    // base64 goes between the markers as one long line, not wrapped at 64 columns.
    return der.isEmpty() ? QByteArray()
                         : "-----BEGIN CERTIFICATE REQUEST-----\n" + der.toBase64() +
                               "\n-----END CERTIFICATE REQUEST-----\n";
}

// The lines of `openssl req -text` that follow a heading, up to the next heading.
QString section(const QString& text, const QString& heading)
{
    // The result is the heading's own line from the heading on, plus the one line after it: the
    // inner search finds the line end of the heading, the outer one the next line end. For "X509v3
    // Key Usage: critical" followed by "Digital Signature, Key Encipherment" both lines come back,
    // so a caller can look for "critical" as well as for the values.
    const int at = text.indexOf(heading);
    // An empty result means the heading is missing. Callers that check that something is absent
    // must check for this too, or a missing extension would pass.
    if (at < 0)
        return QString();
    const int end = text.indexOf(QLatin1Char('\n'), text.indexOf(QLatin1Char('\n'), at) + 1);
    return text.mid(at, end - at);
}

}  // namespace

// Qt Test runs the private slots in turn and calls a slot once for each row of the slot that has
// its name with _data added. The folder in tmp is shared by the whole run, so each test that
// writes there uses file names of its own.
class TestRequestExtensions : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void altNames_data()
    {
        // The column names and types must match the QFETCH lines in altNames, which look them up
        // by name while the test runs.
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("ok");
        // Good: the names back as a list; bad: a piece of the message (the value it names).
        QTest::addColumn<QString>("expected");
        // An empty list is accepted and clears what was there: altNames starts each row with one
        // DNS name, and this row expects none afterwards.
        QTest::newRow("none") << "" << true << "";
        QTest::newRow("email") << "email:ann@example.org" << true << "email:ann@example.org";
        QTest::newRow("all four, spaces around")
            << " email:ann@example.org , upn:ann@corp.example,dns:pc1.corp.example,"
               "uri:https://example.org/people/ann"
            << true
            << "email:ann@example.org,upn:ann@corp.example,dns:pc1.corp.example,"
               "uri:https://example.org/people/ann";
        // A UPN may hold characters beyond ASCII, while an email address may not, as the row
        // "email not ASCII" shows with the same name.
        QTest::newRow("upn in UTF-8") << QString::fromUtf8("upn:jürgen@corp.example") << true
                                      << QString::fromUtf8("upn:jürgen@corp.example");
        QTest::newRow("dns wildcard") << "dns:*.corp.example" << true << "dns:*.corp.example";
        // The expected piece includes the quotation marks, so the message must quote the entry as
        // it was typed, kind and value together.
        QTest::newRow("unknown kind")
            << "mail:ann@example.org" << false << "\"mail:ann@example.org\"";
        QTest::newRow("no kind") << "ann@example.org" << false << "\"ann@example.org\"";
        QTest::newRow("no value") << "email:" << false << "\"email:\" has no value";
        QTest::newRow("email without domain") << "email:ann" << false << "\"email:ann\"";
        QTest::newRow("email with two @")
            << "email:a@b@example.org" << false << "\"email:a@b@example.org\"";
        QTest::newRow("email not ASCII")
            << QString::fromUtf8("email:jürgen@example.org") << false << "jürgen";
        QTest::newRow("upn without @") << "upn:ann" << false << "\"upn:ann\"";
        // A label may not begin with a hyphen. The next row has two dots in a row, which leaves a
        // label with nothing in it.
        QTest::newRow("dns bad label")
            << "dns:-pc.corp.example" << false << "\"dns:-pc.corp.example\"";
        QTest::newRow("dns empty label") << "dns:pc..example" << false << "\"dns:pc..example\"";
        QTest::newRow("uri relative") << "uri:people/ann" << false << "\"uri:people/ann\"";
        QTest::newRow("uri with space")
            << "uri:https://example.org/a b" << false << "\"uri:https://example.org/a b\"";
        // Two commas in a row are refused rather than skipped, even though the entries on both
        // sides are good.
        QTest::newRow("empty entry")
            << "email:ann@example.org,,dns:pc1.corp.example" << false << "empty entry";
    }
    void altNames()
    {
        QFETCH(QString, list);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        CRequestExtensions ext;
        // One name is there before the call. A good list must replace it, not add to it, and a
        // refused list must leave it alone.
        ext.altNames << CSubjectAltName{CSubjectAltName::Dns, "before.example"};
        QString error;
        QCOMPARE(ext.setAltNames(list, &error), ok);
        if (ok) {
            // The text form is compared, so this also checks that altNamesText joins the entries
            // with bare commas in the order given.
            QCOMPARE(ext.altNamesText(), expected);
            QVERIFY(error.isEmpty());
        } else {
            QVERIFY2(error.contains(expected), qPrintable(error));
            // Nothing changes when a list is refused.
            QCOMPARE(ext.altNamesText(), QString("dns:before.example"));
        }
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("email");  // what {holder.email} stands for
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replaced") << "email:{holder.email},upn:{holder.upn}"
                                  << "ann@example.org" << true
                                  << "email:ann@example.org,upn:ann@corp.example";
        // The placeholder may be part of a longer value. The email column is not used by this row,
        // so "x" is only a filler.
        QTest::newRow("inside a value")
            << "uri:https://example.org/{holder.upn}"
            << "x" << true << "uri:https://example.org/ann@corp.example";
        // A holder's value never adds an entry: the comma stays inside the address.
        QTest::newRow("comma in a value") << "email:{holder.email}"
                                          << "ann@example.org,dns:evil.example" << false
                                          << "\"email:ann@example.org,dns:evil.example\"";
        // This message is written by the resolver in placeholders, so the row shows that its error
        // reaches the caller of setAltNames.
        QTest::newRow("unknown placeholder") << "email:{holder.mail}"
                                             << "x" << false << "{holder.mail}";
        QTest::newRow("unclosed") << "email:{holder.email"
                                  << "x" << false << "unclosed";
        // A closing brace with no opening one before it gets the same "unclosed" message, although
        // a good placeholder follows.
        QTest::newRow("stray close") << "email:a}{holder.email}"
                                     << "x" << false << "unclosed";
    }
    void placeholders()
    {
        QFETCH(QString, list);
        QFETCH(QString, email);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        // The resolver gets the name without braces, puts the replacement in value and returns
        // true. For an unknown name it fills *error and returns false. In the row "comma in a
        // value" it returns a text with a comma, and the message quotes that whole text as one
        // entry, which shows that the list is split before values are put in.
        const CPlaceholderResolver resolve = [&](const QString& name, QString& value,
                                                 QString* error) {
            if (name == "holder.email")
                value = email;
            else if (name == "holder.upn")
                value = "ann@corp.example";
            else {
                *error = QString("unknown placeholder {%1}").arg(name);
                // A false return must make setAltNames fail too; the row "unknown placeholder"
                // expects that.
                return false;
            }
            return true;
        };
        CRequestExtensions ext;
        QString error;
        QCOMPARE(ext.setAltNames(list, &error, resolve), ok);
        if (ok)
            QCOMPARE(ext.altNamesText(), expected);
        else
            QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void extendedKeyUsages_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");  // the OIDs, or a piece of the message
        QTest::newRow("none") << "" << true << "";
        // Each name becomes its dotted OID, in the order given; the expected text joins them with
        // spaces.
        QTest::newRow("names")
            << "clientAuth,smartcardLogon,emailProtection,codeSigning" << true
            << "1.3.6.1.5.5.7.3.2 1.3.6.1.4.1.311.20.2.2 1.3.6.1.5.5.7.3.4 1.3.6.1.5.5.7.3.3";
        // Any well-formed OID is taken, known by name or not, and the space after the comma is
        // dropped.
        QTest::newRow("dotted") << "1.2.840.113583.1.1.5, 2.5.29.37.0" << true
                                << "1.2.840.113583.1.1.5 2.5.29.37.0";
        // clientAuth stands for 1.3.6.1.5.5.7.3.2, so the name and the digits are one usage and a
        // single entry is left. Duplicates are therefore found by OID, not by spelling.
        QTest::newRow("each once") << "clientAuth,1.3.6.1.5.5.7.3.2" << true << "1.3.6.1.5.5.7.3.2";
        QTest::newRow("unknown name") << "serverAuth" << false << "\"serverAuth\"";
        // Names are matched with their exact case.
        QTest::newRow("name in other case") << "clientauth" << false << "\"clientauth\"";
        // The first number of an OID can be 0, 1 or 2. The rows after this one cover the other
        // rules: at least two numbers, no leading zero, digits only.
        QTest::newRow("first arc 3") << "3.1.2" << false << "\"3.1.2\"";
        QTest::newRow("one arc") << "1" << false << "\"1\"";
        QTest::newRow("leading zero") << "1.02.3" << false << "\"1.02.3\"";
        QTest::newRow("letters") << "1.2.x" << false << "\"1.2.x\"";
        // A comma at the end leaves an empty last entry, which is refused like one in the middle.
        QTest::newRow("empty entry") << "clientAuth," << false << "empty entry";
    }
    void extendedKeyUsages()
    {
        QFETCH(QString, list);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        CRequestExtensions ext;
        QString error;
        QCOMPARE(ext.setExtendedKeyUsages(list, &error), ok);
        // The field holds OIDs even where names were given; extendedKeyUsagesText is what turns
        // known ones back into names.
        if (ok)
            QCOMPARE(ext.extendedKeyUsages.join(' '), expected);
        else
            QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void keyUsages_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("ok");
        // Typed uint to match QFETCH and the type that keyUsage is compared as.
        QTest::addColumn<uint>("bits");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << "" << true << 0u << "";
        // The four names set four separate bits, 0x17 together. The value 0x08 is not among them.
        QTest::newRow("all four") << "digitalSignature,keyEncipherment,keyAgreement,nonRepudiation"
                                  << true << uint(0x01 | 0x02 | 0x04 | 0x10) << "";
        // Naming a usage twice sets the same bit again, so the result is 1, not 2.
        QTest::newRow("twice") << "digitalSignature, digitalSignature" << true << 1u << "";
        // Refused when asked for by name; a certificate that has it is still read by
        // fromCertificate, which leaves the bit out and reports it.
        QTest::newRow("a CA's bit") << "keyCertSign" << false << 0u << "\"keyCertSign\"";
        QTest::newRow("unknown") << "signing" << false << 0u << "\"signing\"";
    }
    void keyUsages()
    {
        QFETCH(QString, list);
        QFETCH(bool, ok);
        QFETCH(uint, bits);
        QFETCH(QString, message);
        CRequestExtensions ext;
        QString error;
        QCOMPARE(ext.setKeyUsages(list, &error), ok);
        // The bits are compared only for accepted lists. For a refused list the row's 0 is a
        // filler and the message is what counts.
        if (ok)
            QCOMPARE(ext.keyUsage, bits);
        else
            QVERIFY2(error.contains(message), qPrintable(error));
    }

    // The request as OpenSSL's own command reads it: the OIDs, the UPN as UTF8String, key
    // usage alone critical, the challenge password, and the signature taken after them.
    void encodedRequest()
    {
        // Without the command the test is skipped, not failed, so the suite still runs on a
        // machine that lacks it.
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is not installed");
        CRequestExtensions ext;
        QString error;
        QVERIFY(ext.setAltNames(QString::fromUtf8("email:ann@example.org,upn:jürgen@corp.example,"
                                                  "dns:pc1.corp.example,uri:https://example.org/a"),
                                &error));
        QVERIFY(ext.setExtendedKeyUsages("clientAuth,smartcardLogon,1.2.3.4", &error));
        QVERIFY(ext.setKeyUsages("digitalSignature,keyEncipherment", &error));
        CSecretBytes challenge;
        // The length is given by hand and must match the text: "Kq7-challenge" has 13 bytes.
        challenge.assign("Kq7-challenge", 13);
        const QByteArray pem = cardStyleRequest("NKL0042", ext, &challenge, &error);
        QVERIFY2(!pem.isEmpty(), qPrintable(error));

        QByteArray out;
        // No -in is given, so openssl reads the request from its standard input. With -verify it
        // checks the request's signature against the public key inside it.
        QCOMPARE(runOutsideTool("openssl", {"req", "-text", "-noout", "-verify"}, &out, pem), 0);
        const QString text = QString::fromUtf8(out);
        QVERIFY2(text.contains("verify OK"), qPrintable(text));
        QVERIFY2(text.contains("challengePassword"), qPrintable(text));
        QVERIFY2(text.contains("Kq7-challenge"), qPrintable(text));
        // Openssl writes "critical" on the heading's line, which section includes. The check for
        // an empty result comes first, since an extension that is missing would also lack the
        // word.
        const QString san = section(text, "X509v3 Subject Alternative Name:");
        QVERIFY2(!san.isEmpty() && !san.contains("critical"), qPrintable(text));
        QVERIFY2(san.contains("email:ann@example.org"), qPrintable(san));
        QVERIFY2(san.contains("DNS:pc1.corp.example"), qPrintable(san));
        QVERIFY2(san.contains("URI:https://example.org/a"), qPrintable(san));
        // The two colons are how openssl prints this otherName. The ü is found only because the
        // output was decoded as UTF-8 above.
        QVERIFY2(san.contains(QString::fromUtf8("UPN::jürgen@corp.example")), qPrintable(san));
        const QString eku = section(text, "X509v3 Extended Key Usage:");
        QVERIFY2(!eku.isEmpty() && !eku.contains("critical"), qPrintable(text));
        QVERIFY2(eku.contains("TLS Web Client Authentication"), qPrintable(eku));
        QVERIFY2(eku.contains("Microsoft Smartcard Login"), qPrintable(eku));
        // Openssl has no name for this OID, so it prints the digits.
        QVERIFY2(eku.contains("1.2.3.4"), qPrintable(eku));
        // The heading is given with its "X509v3" prefix, so the search cannot stop at "X509v3
        // Extended Key Usage:", where "Key Usage:" occurs as well.
        const QString ku = section(text, "X509v3 Key Usage:");
        QVERIFY2(ku.contains("critical"), qPrintable(text));
        QVERIFY2(ku.contains("Digital Signature, Key Encipherment"), qPrintable(ku));
        // Key agreement was not asked for, so this catches a bit too many in the encoding.
        QVERIFY2(!ku.contains("Key Agreement"), qPrintable(ku));
    }

    // The otherName's inner encoding, read with OpenSSL's parser from the request.
    void upnIsUtf8String()
    {
        CRequestExtensions ext;
        QString error;
        QVERIFY(ext.setAltNames("upn:ann@corp.example", &error));
        const QByteArray pem = cardStyleRequest("NKL0042", ext, nullptr, &error);
        // The BIO reads straight from the bytes of pem without copying them, so pem must stay
        // alive and unchanged until the BIO is freed.
        BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
        X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(req);
        STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
        // Only alternative names were set, so there must be one extension: usages that were not
        // given leave no empty extension behind. A null stack counts as -1 and fails here too.
        QCOMPARE(sk_X509_EXTENSION_num(exts), 1);
        // X509V3_EXT_d2i picks the decoder by the extension's OID and returns an untyped pointer.
        // The cast is right because the one extension present is the subject alternative name.
        auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(exts, 0)));
        QVERIFY(names);
        QCOMPARE(sk_GENERAL_NAME_num(names), 1);
        ASN1_OBJECT* oid = nullptr;
        ASN1_TYPE* value = nullptr;
        // The two pointers set here lead into names and are not owned, so they are not freed and
        // may not be used after GENERAL_NAMES_free.
        QCOMPARE(GENERAL_NAME_get0_otherName(sk_GENERAL_NAME_value(names, 0), &oid, &value), 1);
        char buf[64];
        // The last argument, 1, asks for digits even where OpenSSL knows a name for the OID.
        OBJ_obj2txt(buf, sizeof buf, oid, 1);
        QCOMPARE(QByteArray(buf), QByteArray(kUpnOid));
        // The type must be checked before the next lines read value.utf8string, since value is a
        // union and the type tells which member holds.
        QCOMPARE(value->type, V_ASN1_UTF8STRING);
        QCOMPARE(QByteArray(
                     reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.utf8string)),
                     ASN1_STRING_length(value->value.utf8string)),
                 QByteArray("ann@corp.example"));
        GENERAL_NAMES_free(names);
        // X509_REQ_get_extensions returned a new stack, which the caller owns apart from the
        // request, so the stack and its elements are freed here and the request on its own.
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
        X509_REQ_free(req);
    }

    void nothingGiven()
    {
        const CRequestExtensions ext;
        QString error;
        const QByteArray pem = cardStyleRequest("NKL0042", ext, nullptr, &error);
        BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
        X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(req);
        // No empty extensionRequest attribute: no attribute at all.
        QCOMPARE(X509_REQ_get_attr_count(req), 0);
        // The signature must hold for a request without attributes too. testKey returns the key
        // that signed it.
        QCOMPARE(X509_REQ_verify(req, testKey()), 1);
        X509_REQ_free(req);
    }

    void challengeRefused_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        // An empty challenge is not the same as none: a null pointer leaves the challenge out, as
        // in nothingGiven, while a pointer to an empty one is refused.
        QTest::newRow("empty") << QByteArray();
        // One more than the longest that is allowed; challengeLongest takes the 255.
        QTest::newRow("256 characters") << QByteArray(256, 'a');
        // The bytes 0xff and 0xfe never occur in UTF-8. The length 5 counts three letters and
        // these two.
        QTest::newRow("not UTF-8") << QByteArray("abc\xff\xfe", 5);
    }
    void challengeRefused()
    {
        QFETCH(QByteArray, challenge);
        CSecretBytes secret;
        secret.assign(challenge.constData(), size_t(challenge.size()));
        QString error;
        QVERIFY(cardStyleRequest("NKL0042", CRequestExtensions(), &secret, &error).isEmpty());
        QVERIFY2(error.contains("challenge password"), qPrintable(error));
        // The message must not give the secret away. The empty row is let through first because
        // every text contains the empty one. Latin-1 turns each byte into one character, so the
        // row that is not UTF-8 can be searched for as well.
        QVERIFY(challenge.isEmpty() || !error.contains(QString::fromLatin1(challenge)));
    }

    // 255 characters of any script is the longest PKCS #9 allows.
    void challengeLongest()
    {
        CSecretBytes secret;
        // Each ä takes two bytes in UTF-8, so this is 255 characters in 510 bytes. It passes only
        // if the limit counts characters, not bytes.
        const QByteArray text = QString(255, QChar(0x00e4)).toUtf8();
        secret.assign(text.constData(), size_t(text.size()));
        QString error;
        QVERIFY2(!cardStyleRequest("NKL0042", CRequestExtensions(), &secret, &error).isEmpty(),
                 qPrintable(error));
    }

    // A renewal's request: the subject and extensions of a certificate the openssl command
    // made; what the class does not know is left out and named.
    void fromCertificate()
    {
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is not installed");
        const QString key = tmp.filePath("renew.key"), cert = tmp.filePath("renew.pem");
        QByteArray out;
        // A self-signed certificate is made with one name and one key usage the class does not
        // take, an IP address and keyCertSign. After C++ has read the escapes, openssl gets "\/"
        // for a slash that belongs to the value and "\\" for one backslash, so the organization is
        // "Example/Org" and the unit "Back\slash".
        QCOMPARE(
            runOutsideTool("openssl",
                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                            cert, "-days", "30", "-subj",
                            "/CN=Ann Example/O=Example\\/Org/OU=Back\\\\slash", "-addext",
                            "subjectAltName=email:ann@example.org,otherName:1.3.6.1.4.1.311.20.2.3;"
                            "UTF8:ann@corp.example,IP:10.0.0.1,DNS:pc1.corp.example",
                            "-addext", "keyUsage=critical,digitalSignature,keyCertSign", "-addext",
                            "extendedKeyUsage=clientAuth,1.2.3.4"},
                           &out),
            0);
        QFile f(cert);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pem = f.readAll();

        QString subject, error;
        CRequestExtensions ext;
        QStringList dropped;
        QVERIFY2(CRequestExtensions::fromCertificate(pem, subject, ext, &dropped, &error),
                 qPrintable(error));
        // The subject comes back with its escapes, so the slash inside "Example/Org" cannot be
        // taken for the start of a new entry.
        QCOMPARE(subject, QString("/CN=Ann Example/O=Example\\/Org/OU=Back\\\\slash"));
        // The IP address stood between the UPN and the DNS name; the others keep their order
        // around the gap.
        QCOMPARE(ext.altNamesText(),
                 QString("email:ann@example.org,upn:ann@corp.example,dns:pc1.corp.example"));
        // A usage with a known name is written by that name, the other one in digits. Both forms
        // are ones setExtendedKeyUsages reads.
        QCOMPARE(ext.extendedKeyUsagesText(), QString("clientAuth,1.2.3.4"));
        QCOMPARE(ext.keyUsageText(), QString("digitalSignature"));
        // What was left out is listed in a fixed order, the alternative name before the key usage.
        QCOMPARE(dropped, QStringList({"IP address", "keyCertSign"}));

        // The subject is one the card's request takes, and it names the same entries.
        QVERIFY2(CCardObjects::validSubject(subject, &error), qPrintable(error));
        // The three text forms are read back into a fresh object, which must equal the first, so
        // nothing is lost when the extensions are shown as text and entered again.
        CRequestExtensions again;
        QVERIFY(again.setAltNames(ext.altNamesText(), &error));
        QVERIFY(again.setExtendedKeyUsages(ext.extendedKeyUsagesText(), &error));
        QVERIFY(again.setKeyUsages(ext.keyUsageText(), &error));
        QVERIFY(again == ext);
    }

    void fromCertificateRefused()
    {
        QString subject, error;
        CRequestExtensions ext;
        // The text has no certificate in it, so the call must return false with a message, and no
        // list of dropped items is asked for.
        QVERIFY(!CRequestExtensions::fromCertificate("not a certificate", subject, ext, nullptr,
                                                     &error));
        QVERIFY2(error.contains("X.509"), qPrintable(error));
    }

    void secretFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("secret");  // when ok
        QTest::addColumn<QString>("message");    // when not
        QTest::newRow("plain") << QByteArray("Kq7-secret") << 0600 << true
                               << QByteArray("Kq7-secret") << "";
        // One line end is removed, as editors and echo add one. The rows below fix the limits: CR
        // LF goes as a pair, a second line end stays, and a CR with no LF after it is part of the
        // secret.
        QTest::newRow("line end") << QByteArray("Kq7-secret\n") << 0600 << true
                                  << QByteArray("Kq7-secret") << "";
        // Mode 0400 is accepted as well: what matters is that group and others have no rights, not
        // that the mode is exactly 0600.
        QTest::newRow("CR LF") << QByteArray("Kq7-secret\r\n") << 0400 << true
                               << QByteArray("Kq7-secret") << "";
        QTest::newRow("one line end only")
            << QByteArray("Kq7-secret\n\n") << 0600 << true << QByteArray("Kq7-secret\n") << "";
        QTest::newRow("CR without LF kept")
            << QByteArray("Kq7-secret\r") << 0600 << true << QByteArray("Kq7-secret\r") << "";
        QTest::newRow("group may read")
            << QByteArray("Kq7-secret") << 0640 << false << QByteArray() << "chmod 600";
        QTest::newRow("others may read")
            << QByteArray("Kq7-secret") << 0604 << false << QByteArray() << "(mode 0604)";
        // The right to write is refused even where the group cannot read.
        QTest::newRow("group may write")
            << QByteArray("Kq7-secret") << 0620 << false << QByteArray() << "(mode 0620)";
        QTest::newRow("empty") << QByteArray() << 0600 << false << QByteArray() << "is empty";
        // The check for an empty secret applies to what is left once the line end is gone.
        QTest::newRow("only a line end")
            << QByteArray("\n") << 0600 << false << QByteArray() << "is empty";
        // Exactly 4096 bytes still pass; the next row has one more and is refused.
        QTest::newRow("4 KiB") << QByteArray(4096, 'k') << 0600 << true << QByteArray(4096, 'k')
                               << "";
        QTest::newRow("larger") << QByteArray(4097, 'k') << 0600 << false << QByteArray()
                                << "larger than 4096 bytes";
    }
    void secretFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, mode);
        QFETCH(bool, ok);
        QFETCH(QByteArray, secret);
        QFETCH(QString, message);
        // The row's name is part of the file name, so each row has its own file, and one left at
        // mode 0400 does not hinder the next.
        const QString path = tmp.filePath(QString("secret-%1").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(path, contents, mode));
        CSecretBytes out;
        QString error;
        QCOMPARE(CSecretFile::read(path, out, &error), ok);
        if (ok) {
            QCOMPARE(QByteArray::fromStdString(out.text()), secret);
        } else {
            // The message must name the file, so the user knows which one to correct.
            QVERIFY2(error.contains(message) && error.contains(path), qPrintable(error));
            // No part of the contents may show up in the message, and out must stay empty after a
            // refusal.
            QVERIFY(!error.contains("Kq7"));
            QVERIFY(out.empty());
        }
    }

    // A link is followed and what it reaches is checked; a directory, a FIFO (read without
    // waiting for a writer) and a missing file are refused.
    void secretFileKinds()
    {
        const QString target = tmp.filePath("kinds-target"), link = tmp.filePath("kinds-link");
        QVERIFY(writeFile(target, "Kq7-linked", 0600));
        QVERIFY(QFile::link(target, link));
        CSecretBytes out;
        QString error;
        QVERIFY2(CSecretFile::read(link, out, &error), qPrintable(error));
        QCOMPARE(QByteArray::fromStdString(out.text()), QByteArray("Kq7-linked"));
        // The mode is changed on the target, not on the link, and the same link is then refused:
        // the rights that count are those of the file reached.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
        QVERIFY(!CSecretFile::read(link, out, &error));
        QVERIFY2(error.contains("chmod 600"), qPrintable(error));

        QVERIFY(!CSecretFile::read(tmp.path(), out, &error));
        QVERIFY2(error.contains("not a regular file"), qPrintable(error));
        const QString fifo = tmp.filePath("kinds-fifo");
        // Mode 0600 leaves nothing to object to in the rights, so it is the kind of file that must
        // be refused. Nobody opens the other end, and a read that waited for a writer would hang
        // the test here.
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(!CSecretFile::read(fifo, out, &error));
        QVERIFY2(error.contains("not a regular file"), qPrintable(error));
        QVERIFY(!CSecretFile::read(tmp.filePath("missing"), out, &error));
        QVERIFY2(error.contains("cannot be read"), qPrintable(error));
    }

    void secretFileOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString path = tmp.filePath("others");
        QVERIFY(writeFile(path, "Kq7-theirs", 0600));
        // The mode stays 0600, so the owner alone is the reason for the refusal. Root could read
        // the file anyway, so the refusal must come from a check of the owner and not from a
        // failed open.
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        CSecretBytes out;
        QString error;
        QVERIFY(!CSecretFile::read(path, out, &error));
        QVERIFY2(error.contains("belongs to another user"), qPrintable(error));
    }
};

// This main makes a QCoreApplication, so the test runs without a display. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestRequestExtensions)
#include "tst_requestextensions.moc"
