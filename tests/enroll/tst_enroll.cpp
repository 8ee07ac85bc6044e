// Enrolment over SCEP and CMP against real servers no one here wrote: Debian's scepserver
// (a CA with a file depot and a challenge password) and OpenSSL's mock CMP server, each
// started by the test on 127.0.0.1 inside a network namespace of the test's own, so that
// they are reachable from nowhere else. The card is a software key behind ICardKey; what it
// signs and decrypts is counted. Certificates are checked with `openssl verify`.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enroll/cardkey.h"
#include "enroll/cmpclient.h"
#include "enroll/enrollurl.h"
#include "enroll/scepclient.h"
#include "operations/cardobjects.h"
#include "operations/pkcs11cardkey.h"
#include "operations/pkcs11cardkey.h"
#include "operations/requestextensions.h"
#include "operations/secretbytes.h"
#include "operations/secretfile.h"
#include "tests/enroll/fakescep.h"
#include "tests/enroll/privatenetwork.h"
#include "tests/enroll/softcardkey.h"
#include "tests/enroll/testservers.h"
#include "tests/support/outsidetool.h"
#include "tests/support/silentserver.h"
#include "tests/support/softhsmtokens.h"
#include "token/cpkcs11.h"

namespace {

// Set in main before the application object exists. initTestCase and the tests that need a local
// server read it, and the reason below goes into their skip message.
bool gPrivateNetwork = false;
QString gPrivateNetworkWhy;

const char kChallenge[] = "Kq7-challenge";
// This and the challenge begin with "Kq7", as do the wrong values the tests use, so one search for
// that prefix in an error message shows whether a secret leaked into it.
const char kCmpSecret[] = "Kq7-mac-secret";
const char kCmpReference[] = "1234";
const char kSoftHsm[] = "/usr/lib/softhsm/libsofthsm2.so";

// The slot whose token has this label, or ~0.
CK_SLOT_ID slotLabelled(CK_FUNCTION_LIST_PTR f, const QByteArray& label)
{
    // Room for 16 slots. With more, C_GetSlotList returns CKR_BUFFER_TOO_SMALL and the lookup ends
    // as if the label were not found.
    CK_SLOT_ID ids[16];
    CK_ULONG n = 16;
    if (f->C_GetSlotList(CK_TRUE, ids, &n) != CKR_OK)
        return ~CK_SLOT_ID(0);
    // A token label is 32 bytes filled up with blanks and has no terminating zero, so exactly 32
    // bytes are taken and trimmed: "Enrol" and 27 blanks compare equal to "Enrol".
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_TOKEN_INFO info;
        if (f->C_GetTokenInfo(ids[i], &info) == CKR_OK &&
            QByteArray(reinterpret_cast<const char*>(info.label), 32).trimmed() == label)
            return ids[i];
    }
    return ~CK_SLOT_ID(0);
}

// Lets unique_ptr release a key through OpenSSL, so a test that returns early from a failed
// QVERIFY still frees it.
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Key rsaKey() { return Key(EVP_RSA_gen(2048)); }

// A file that cannot be opened gives the same empty array as an empty one; callers notice through
// the comparison that follows.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set with chmod after the file is closed, so it does not depend on the umask. The
// default 0600 keeps secrets and private keys readable by their owner alone.
bool writeFile(const QString& path, const QByteArray& data, int mode = 0600)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The base64 body is one unbroken line, not wrapped at 64 characters. Its readers here are the
// openssl commands run by issue and verify.
QByteArray pemOf(const QByteArray& der, const char* what)
{
    return "-----BEGIN " + QByteArray(what) + "-----\n" + der.toBase64() + "\n-----END " +
           QByteArray(what) + "-----\n";
}

// Reads the first certificate of the PEM text and encodes it again as DER, so that it can be
// compared byte for byte with what a client returned. Text without a certificate gives an empty
// array.
QByteArray derOfPem(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* buf = nullptr;
    const int n = cert ? i2d_X509(cert, &buf) : 0;
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    X509_free(cert);
    return out;
}

// Whether the certificate (DER) carries the key's public key.
bool certificateOf(const QByteArray& der, EVP_PKEY* key)
{
    // d2i_X509 moves the pointer it is given past what it has read, so it gets a copy and not the
    // array's own pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, der.size());
    // EVP_PKEY_eq also returns negative values, for keys of different types among others, so the
    // result is compared with 1 and not used as a truth value. The get0 key belongs to the
    // certificate and is not freed.
    const bool same = cert && EVP_PKEY_eq(X509_get0_pubkey(cert), key) == 1;
    X509_free(cert);
    return same;
}

QString subjectOf(const QByteArray& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* cert = d2i_X509(nullptr, &p, der.size());
    // Zeroed so that a certificate that does not parse gives an empty string. X509_NAME_oneline
    // writes the form "/CN=NKL0042", which is why the tests look for "CN=NKL0042" inside it.
    char buf[256] = {0};
    if (cert)
        X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    X509_free(cert);
    return QString::fromUtf8(buf);
}

// `openssl verify -CAfile ca certificate`: its output, "…: OK" when it verifies.
QString verify(const QString& caFile, const QByteArray& certificateDer, const QString& dir)
{
    // One fixed file name, overwritten by each call. The command's exit status is not used: the
    // returned text is "<path>: OK" or the reason for the failure, and callers check its end and
    // print it when it differs.
    const QString path = dir + "/verify.pem";
    if (!writeFile(path, pemOf(certificateDer, "CERTIFICATE")))
        return "could not write " + path;
    QByteArray out;
    runOutsideTool("openssl", {"verify", "-CAfile", caFile, path}, &out);
    return QString::fromUtf8(out).trimmed();
}

}  // namespace

// Qt Test runs initTestCase first, then the slots in the order they are declared, then
// cleanupTestCase. Tests against scepserver share the one server started there and skip when
// scepWhy is set; tests with the scripted CFakeScep or the CMP mock start their own and skip on
// the network alone. The parsing, DigestInfo and card key tests need no server. Each test makes
// fresh keys, so the counts of signatures and decryptions start from zero.
class TestEnroll : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Started once for the whole class. Its depot therefore fills up from test to test, and tests
    // must not count on it being empty.
    CTestServer scep;
    QString scepDepot, scepCa;
    QString networkWhy;     // why the tests with servers cannot run
    QString scepWhy;        // why the scepserver tests cannot run
    QString caKey, caCert;  // the CMP tests' CA, made with openssl
    int serial = 4000;      // of the certificates it issues

    // The SCEP client's options for a server on 127.0.0.1; polls without a pause between.
    static CScepOptions scepOptions(int port, int pollAttempts = 30)
    {
        CScepOptions o;
        // The error pointer is null because the text is put together here from a port and fixed
        // parts.
        CEnrollUrl::parse(QString("scep://127.0.0.1:%1/scep").arg(port), o.url, nullptr);
        o.pollIntervalSeconds = 0;
        o.pollAttempts = pollAttempts;
        return o;
    }

    // Builds the request the way the application does, with names, extended usages and key usages.
    // A null challenge leaves the attribute out, which is not the same as sending a wrong one. An
    // empty result means that no request could be made.
    QByteArray scepRequest(CSoftCardKey& key, const char* challenge, const QString& cn = "NKL0042")
    {
        CRequestExtensions ext;
        QString error;
        ext.setAltNames("email:ann@example.org,upn:ann@corp.example", &error);
        ext.setExtendedKeyUsages("clientAuth,smartcardLogon", &error);
        ext.setKeyUsages("digitalSignature,keyEncipherment", &error);
        CSecretBytes secret;
        if (challenge)
            secret.assign(challenge, strlen(challenge));
        const QByteArray der = requestThrough(key, cn, ext, challenge ? &secret : nullptr);
        key.signs = 0;  // what the enrolment signs is counted from here
        return der;
    }

    // An openssl command; its output when it fails.
    bool openssl(const QStringList& args, QString* why)
    {
        QByteArray out;
        if (runOutsideTool("openssl", args, &out) == 0)
            return true;
        *why = "openssl " + args.join(' ') + ": " + QString::fromUtf8(out);
        return false;
    }

    // A certificate from the CMP tests' CA for the key (PEM file written to path).
    bool issue(EVP_PKEY* key, const QString& cn, const QString& path, QString* why,
               const QStringList& extra = {})
    {
        // The request is signed in this process, so the openssl command sees a request and not the
        // subject's private key. CSoftCardKey takes its own reference, and the caller's key stays
        // valid after it goes.
        CSoftCardKey soft(key);
        const QByteArray csr = requestThrough(soft, cn, CRequestExtensions(), nullptr);
        const QString csrPath = path + ".csr";
        if (csr.isEmpty() || !writeFile(csrPath, pemOf(csr, "CERTIFICATE REQUEST"))) {
            *why = "no request for " + cn;
            return false;
        }
        // The serial number is raised for each certificate, so no two from this CA share one. The
        // revocation test needs that: a CMP revocation request names its certificate by issuer and
        // serial number.
        return openssl(QStringList{"x509", "-req", "-in", csrPath, "-CA", caCert, "-CAkey", caKey,
                                   "-set_serial", QString::number(++serial), "-days", "30", "-out",
                                   path} +
                           extra,
                       why);
    }

    // OpenSSL's mock CMP server answering every request with the certificate file, its
    // messages MAC-protected with the test's secret; or signed (srvCert, srvKey) and taking
    // signed requests from clients the CA issued for.
    bool startCmp(CTestServer& server, const QString& responseCert, QString* why,
                  const QString& srvCert = QString(), const QString& srvKey = QString())
    {
        return startMockCmp(server, responseCert, caCert, kCmpSecret, kCmpReference, why, srvCert,
                            srvKey);
    }

    // A CMP case: a card key and its request, the mock serving the certificate the CA issued
    // for that key (or for another), and a MAC secret read from a checked file.
    struct CmpCase {
        // The card's key, which the request is made for. The second key gives the mock a
        // certificate that does not fit that request, or serves for a stranger's certificate.
        Key key = rsaKey();
        Key other = rsaKey();
        std::unique_ptr<CSoftCardKey> card;
        QByteArray request;
        QString issued;  // the certificate file the mock answers with
        CTestServer server;
        // cmpOptions stores a pointer to this secret's text, so the case has to live as long as
        // the options and the client that use it.
        CSecretBytes secret;
    };
    // Prepares one exchange in the order it depends on: the request, then the certificate, then
    // the server, which is given the certificate as a file when it starts. The mock holds
    // kCmpSecret in each case; the secret argument is what the client gets, so passing another
    // value makes the two disagree.
    bool startCmpCase(CmpCase& c, const QString& cn, bool forOtherKey, const QByteArray& secret,
                      QString* why)
    {
        c.card.reset(new CSoftCardKey(c.key.get()));
        c.request = scepRequest(*c.card, nullptr, cn);
        // The number keeps the file names apart when a name is used by more than one row. It is
        // raised here and again in issue: from 4000, the file is called cmp-NKL0043-4001.pem and
        // its certificate has serial number 4002.
        c.issued = tmp.filePath(QString("cmp-%1-%2.pem").arg(cn).arg(++serial));
        if (!issue(forOtherKey ? c.other.get() : c.key.get(), cn, c.issued, why) ||
            !startCmp(c.server, c.issued, why))
            return false;
        if (!readSecret(secret, c.secret)) {
            *why = "the secret file could not be read";
            return false;
        }
        return true;
    }

    // The secret is kept as a pointer and not copied. Null stands for no MAC protection; the
    // caller then has to add a client certificate and key.
    CCmpOptions cmpOptions(const CTestServer& server, const std::string* secret)
    {
        CCmpOptions o;
        CEnrollUrl::parse(QString("cmp://127.0.0.1:%1/pkix/").arg(server.port()), o.url, nullptr);
        o.secret = secret;
        o.reference = kCmpReference;
        o.messageTimeoutSeconds = 20;
        o.totalTimeoutSeconds = 60;
        return o;
    }

    bool readSecret(const QByteArray& value, CSecretBytes& out)
    {
        // The file ends with a newline, while the mock gets its secret without one. The two can
        // agree only if the newline is dropped on reading, so the successful enrolments cover that
        // as well.
        const QString path = tmp.filePath("cmp.secret");
        QString error;
        return writeFile(path, value + "\n") && CSecretFile::read(path, out, &error);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // A proxy named in the environment is never used: every exchange below would fail
        // through this one, where nothing listens.
        qputenv("http_proxy", "http://127.0.0.1:9");
        // OpenSSL's HTTP client looks at both spellings of the variable, so both are set.
        qputenv("HTTP_PROXY", "http://127.0.0.1:9");
        // Returns instead of skipping: QSKIP in initTestCase would skip the whole class, and the
        // tests that need no server can still run. The reason is stored for the others to show.
        if (!gPrivateNetwork) {
            networkWhy = "no network namespace of the test's own (" + gPrivateNetworkWhy +
                         "): the servers would listen beyond loopback";
            scepWhy = networkWhy;
            return;
        }
        // The namespace holds loopback alone, so the servers are reachable from nowhere else.
        QCOMPARE(networkInterfaces(), QStringList{"lo"});
        // Here the whole class is skipped, since QSKIP in initTestCase applies to each test after
        // it.
        if (!haveOutsideTool("openssl"))
            QSKIP("openssl is not installed");
        caKey = tmp.filePath("ca.key");
        caCert = tmp.filePath("ca.pem");
        QString why;
        // The CA certificate is marked as a CA and allowed to sign certificates, both critical,
        // because chain checks by `openssl verify` and by the CMP client depend on it. -nodes
        // leaves its key unencrypted, so that issue can use it without a passphrase prompt.
        QVERIFY2(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
                          caCert, "-days", "30", "-subj", "/CN=Nordkey Test CA", "-addext",
                          "basicConstraints=critical,CA:true", "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign"},
                         &why),
                 qPrintable(why));

        // Only scepWhy is set, so the tests with the scripted SCEP server and the CMP mock still
        // run.
        if (!haveOutsideTool("scepserver")) {
            scepWhy = "scepserver is not installed (scripts/setup installs Debian's scep)";
            return;
        }
        scepDepot = tmp.filePath("depot");
        scepCa = scepDepot + "/ca.pem";
        QVERIFY2(startScepServer(scep, scepDepot, kChallenge, &why), qPrintable(why));
    }

    // Stops the shared server before the class and its temporary directory go. When the server was
    // not started, stop returns at once.
    void cleanupTestCase() { scep.stop(); }

    void urls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // Good: protocol host port path; bad: a piece of the message.
        QTest::addColumn<QString>("expected");
        QTest::newRow("scep") << "scep://127.0.0.1:8080/scep" << true
                              << "scep 127.0.0.1 8080 /scep";
        // Plain http counts as SCEP, and a URL without a port gets 80.
        QTest::newRow("http is scep") << "http://ca.example/cgi-bin/pkiclient.exe" << true
                                      << "scep ca.example 80 /cgi-bin/pkiclient.exe";
        // The brackets belong to the URL syntax and not to the address, so the host comes back as
        // "::1".
        QTest::newRow("cmp ipv6") << "cmp://[::1]:8443/pkix/" << true << "cmp ::1 8443 /pkix/";
        // The scheme is matched whatever its case, and a missing path becomes "/".
        QTest::newRow("no path") << "CMP://ca.example" << true << "cmp ca.example 80 /";
        QTest::newRow("https") << "https://ca.example/scep" << false << "scheme https";
        QTest::newRow("ftp") << "ftp://ca.example/scep" << false << "scheme ftp";
        QTest::newRow("user") << "scep://admin:pw@ca.example/scep" << false << "user name";
        QTest::newRow("query") << "scep://ca.example/scep?operation=GetCACert" << false << "query";
        QTest::newRow("fragment") << "cmp://ca.example/pkix#x" << false << "fragment";
        QTest::newRow("no host") << "scep:///scep" << false << "no host";
        // Port 0 and port 70000 fail with different messages: 0 is a number a URL may hold but no
        // port to connect to, while 70000 is above 65535 and the text does not parse as a URL at
        // all.
        QTest::newRow("port 0") << "scep://ca.example:0/scep" << false << "no valid port";
        QTest::newRow("port too big") << "scep://ca.example:70000/scep" << false << "not a URL";
        QTest::newRow("no scheme") << "ca.example/scep" << false << "not a URL";
    }
    void urls()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        CEnrollUrl u;
        QString error;
        QCOMPARE(CEnrollUrl::parse(text, u, &error), ok);
        if (ok) {
            QCOMPARE(QString("%1 %2 %3 %4")
                         .arg(u.protocol == CEnrollUrl::Cmp ? "cmp" : "scep", u.host)
                         .arg(u.port)
                         .arg(u.path),
                     expected);
            // What text() writes has to parse again to the same text, because the URL is also
            // shown in messages from which a user may copy it.
            CEnrollUrl again;
            QVERIFY(CEnrollUrl::parse(u.text(), again, &error));
            QCOMPARE(again.text(), u.text());
        } else {
            QVERIFY2(error.contains(expected) && error.contains(text), qPrintable(error));
        }
    }

    void revocationReasons()
    {
        // Each name is parsed to its value and the value printed back, so a name changed in one
        // direction alone fails. The numbers are compared further down, so reordering the
        // enumeration fails too.
        const QList<QPair<QString, ERevocationReason>> all = {
            {"keyCompromise", ERevocationReason::KeyCompromise},
            {"cessationOfOperation", ERevocationReason::CessationOfOperation},
            {"superseded", ERevocationReason::Superseded}};
        for (const auto& r : all) {
            ERevocationReason parsed = ERevocationReason::Superseded;
            QVERIFY(parseRevocationReason(r.first, parsed));
            QCOMPARE(parsed, r.second);
            QCOMPARE(revocationReasonName(r.second), r.first);
        }
        ERevocationReason unused;
        QVERIFY(!parseRevocationReason("lost", unused));
        // The CRLReason numbers of RFC 5280.
        QCOMPARE(int(ERevocationReason::KeyCompromise), 1);
        QCOMPARE(int(ERevocationReason::Superseded), 4);
        QCOMPARE(int(ERevocationReason::CessationOfOperation), 5);
    }

    // RFC 8017's DigestInfo, which CKM_RSA_PKCS signs.
    void digestInfo()
    {
        // The expected prefix can be checked by its lengths: 0x31 is 49, made of 15 bytes of
        // algorithm identifier, 2 bytes of octet string header and 32 bytes of digest. For SHA-1,
        // 0x21 is 33, made of 11, 2 and 20.
        const QByteArray digest(32, '\x5a');
        QCOMPARE(cardDigestInfo(ECardDigest::Sha256, digest).toHex(),
                 QByteArray("3031300d060960864801650304020105000420") + digest.toHex());
        QCOMPARE(cardDigestInfo(ECardDigest::Sha1, QByteArray(20, '\1')).left(15).toHex(),
                 QByteArray("3021300906052b0e03021a05000414"));
        // A digest whose length does not fit its algorithm gives an empty result, which
        // CSoftCardKey::signDigest treats as a failure.
        QVERIFY(cardDigestInfo(ECardDigest::Sha256, QByteArray(20, '\1')).isEmpty());
    }

    // OpenSSL signs a certificate and CMS data, and opens an envelope, through the card key.
    void cardKeySignsAndDecrypts()
    {
        // The software key stands behind the card, and the card behind the EVP_PKEY that OpenSSL
        // uses. They are declared in that order so that they are destroyed in reverse, the
        // outermost first.
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CCardPKey pkey(card);
        QVERIFY2(pkey.get(), qPrintable(pkey.error()));

        X509* cert = X509_new();
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("card"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed. The name
        // is a part of the certificate and is not freed separately.
        X509_set_issuer_name(cert, name);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key.get());
        // Signed through the card's EVP_PKEY but verified below with the software key itself, so
        // the check does not depend on the code under test.
        QVERIFY(X509_sign(cert, pkey.get(), EVP_sha256()) > 0);
        QCOMPARE(card.signs, 1);
        QCOMPARE(X509_verify(cert, key.get()), 1);

        const QByteArray text = "the content";
        BIO* in = BIO_new_mem_buf(text.constData(), text.size());
        // CMS_sign makes one signature, over the signed attributes that include the content's
        // digest, so the card's count goes from 1 to 2. CMS_BINARY keeps the content from being
        // converted to MIME line ends.
        CMS_ContentInfo* signedData =
            CMS_sign(cert, pkey.get(), nullptr, in, CMS_BINARY | CMS_NOSMIMECAP);
        BIO_free(in);
        QVERIFY(signedData);
        QCOMPARE(card.signs, 2);
        STACK_OF(X509)* certs = sk_X509_new_null();
        sk_X509_push(certs, cert);
        BIO* out = BIO_new(BIO_s_mem());
        // CMS_NOINTERN takes the signer's certificate from the given stack and not from the
        // message. CMS_NO_SIGNER_CERT_VERIFY leaves out the chain check, since no store is passed
        // that would hold the self-signed certificate.
        QCOMPARE(CMS_verify(signedData, certs, nullptr, nullptr, out,
                            CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY),
                 1);
        BIO_free(out);
        CMS_ContentInfo_free(signedData);

        in = BIO_new_mem_buf(text.constData(), text.size());
        CMS_ContentInfo* envelope = CMS_encrypt(certs, in, EVP_aes_128_cbc(), CMS_BINARY);
        BIO_free(in);
        QVERIFY(envelope);
        out = BIO_new(BIO_s_mem());
        // The recipient's certificate is passed so that OpenSSL finds the one matching entry and
        // asks the card for a single decryption, which the count below relies on.
        QCOMPARE(CMS_decrypt(envelope, pkey.get(), cert, nullptr, out, CMS_BINARY), 1);
        char* data = nullptr;
        // The data pointer leads into the BIO's own buffer and has no terminating zero. It is
        // copied with its length before the BIO is freed.
        const long n = BIO_get_mem_data(out, &data);
        QCOMPARE(QByteArray(data, int(n)), text);
        QCOMPARE(card.decrypts, 1);
        BIO_free(out);
        CMS_ContentInfo_free(envelope);
        // Frees the stack but not its elements; the certificate was pushed without an extra
        // reference and is freed on its own line.
        sk_X509_free(certs);
        X509_free(cert);
    }

    // The card's own message comes back when it refuses to sign or decrypt.
    void cardKeyFailures()
    {
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CCardPKey pkey(card);
        card.signFailure = "The card was taken out.";
        X509* cert = X509_new();
        X509_set_pubkey(cert, key.get());
        // X509_sign reports a failure as 0 or less and knows nothing of the card's text, so the
        // reason has to be fetched from the CCardPKey that passed the call on.
        QVERIFY(X509_sign(cert, pkey.get(), EVP_sha256()) <= 0);
        QCOMPARE(pkey.error(), QString("The card was taken out."));

        card.decryptFailure = "The card refused to decrypt (0x70).";
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
        // 256 bytes is the modulus length of a 2048-bit key, the size of both an RSA ciphertext
        // and the largest output. The contents do not matter, because CSoftCardKey returns the
        // scripted failure before it decrypts anything.
        unsigned char outBuf[256];
        size_t outLen = sizeof outBuf;
        const unsigned char cipher[256] = {1};
        QVERIFY(ctx && EVP_PKEY_decrypt_init(ctx) == 1);
        QVERIFY(EVP_PKEY_decrypt(ctx, outBuf, &outLen, cipher, sizeof cipher) <= 0);
        QCOMPARE(pkey.error(), QString("The card refused to decrypt (0x70)."));
        EVP_PKEY_CTX_free(ctx);
        X509_free(cert);
        // The provoked failures can leave entries in OpenSSL's error queue for this thread. They
        // are dropped so that a later test does not report them as its own.
        ERR_clear_error();
    }

    void cardKeyNotRsa()
    {
        // The card key supports RSA alone. For a P-256 key no EVP_PKEY is made, and the reason is
        // available at once, before the first signature is asked for.
        Key ec(EVP_EC_gen("P-256"));
        CSoftCardKey card(ec.get());
        CCardPKey pkey(card);
        QVERIFY(!pkey.get());
        QVERIFY2(pkey.error().contains("RSA"), qPrintable(pkey.error()));
    }

    void scepCapabilitiesAndCa()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        CScepOptions o = scepOptions(scep.port());
        CScepClient client(o);
        QStringList caps;
        QString error;
        QVERIFY2(client.capabilities(caps, &error), qPrintable(error));
        QVERIFY2(caps.contains("POSTPKIOperation") && caps.contains("AES"),
                 qPrintable(caps.join(',')));
        QList<QByteArray> cas;
        QVERIFY2(client.caCertificates(cas, &error), qPrintable(error));
        // The server's CA is a single self-signed certificate, so one entry is expected, and it
        // has to equal depot/ca.pem byte for byte.
        QCOMPARE(cas.size(), 1);
        QCOMPARE(cas.first(), derOfPem(readAll(scepCa)));
    }

    // A request with its extensions and the challenge: the certificate verifies against the
    // server's CA, carries the card's key, and the card signed twice and decrypted once.
    void scepEnrols()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, kChallenge);
        QVERIFY(!request.isEmpty());
        CScepOptions o = scepOptions(scep.port());
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        // On a failure the server's own output is added to the message, since the client's error
        // alone may not say why the server said no.
        QVERIFY2(client.enrol(request, card, certificate, &error),
                 qPrintable(error + "\n" + QString::fromLocal8Bit(scep.output())));
        // The outcome is checked apart from the return value, because callers use it to tell a
        // refusal, a request still pending and a local failure from each other.
        QCOMPARE(client.outcome(), CScepClient::Outcome::Issued);
        QVERIFY(certificateOf(certificate, key.get()));
        QVERIFY2(subjectOf(certificate).contains("CN=NKL0042"), qPrintable(subjectOf(certificate)));
        const QString verified = verify(scepCa, certificate, tmp.path());
        QVERIFY2(verified.endsWith(": OK"), qPrintable(verified));
        QCOMPARE(card.signs, 2);  // the self-signed certificate and the pkiMessage
        QCOMPARE(card.decrypts, 1);
        QCOMPARE(client.lastCaCertificates().size(), 1);
        // The challenge is in no message, and the server's output does not matter here.
        QVERIFY(!error.contains(kChallenge));
    }

    void scepWrongChallenge_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::newRow("wrong") << QByteArray("Kq7-wrong");
        // The empty value becomes a null pointer in the test below, so this row sends a request
        // without a challenge attribute, not one with an empty challenge.
        QTest::newRow("none") << QByteArray();
    }
    void scepWrongChallenge()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        QFETCH(QByteArray, challenge);
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request =
            scepRequest(card, challenge.isEmpty() ? nullptr : challenge.constData());
        CScepOptions o = scepOptions(scep.port());
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        // A refusal is an answer from the CA and not a failed exchange, so the outcome is Refused.
        // The card decrypts nothing, as a failure message carries no envelope.
        QVERIFY(!client.enrol(request, card, certificate, &error));
        QCOMPARE(client.outcome(), CScepClient::Outcome::Refused);
        // The server's reason: RFC 8894's badRequest.
        QVERIFY2(error.contains("refused") && error.contains("badRequest"), qPrintable(error));
        QVERIFY(certificate.isEmpty());
        QCOMPARE(card.decrypts, 0);
        QVERIFY(challenge.isEmpty() || !error.contains(QString::fromLatin1(challenge)));
    }

    // The CA certificate pinned by its SHA-256: the right one enrols, another is refused
    // before the card signs anything.
    void scepPinnedCa()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, kChallenge);
        CScepOptions o = scepOptions(scep.port());
        // A fingerprint of the proper length but of other data, so that the comparison itself
        // refuses the CA and not a check of the length.
        o.caFingerprint =
            QCryptographicHash::hash(QByteArray(32, '\0'), QCryptographicHash::Sha256);
        QByteArray certificate;
        QString error;
        QVERIFY(!CScepClient(o).enrol(request, card, certificate, &error));
        QVERIFY2(error.contains("other than the one expected"), qPrintable(error));
        // scepRequest has reset the count, so zero means that neither the self-signed certificate
        // nor the message was signed for a CA that did not match.
        QCOMPARE(card.signs, 0);

        // The same request and options are used again with the right fingerprint; this shows that
        // the pin alone caused the refusal.
        o.caFingerprint =
            QCryptographicHash::hash(derOfPem(readAll(scepCa)), QCryptographicHash::Sha256);
        QVERIFY2(CScepClient(o).enrol(request, card, certificate, &error), qPrintable(error));
        QVERIFY(certificateOf(certificate, key.get()));
    }

    void scepRequestOfAnotherKey()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        Key key = rsaKey(), other = rsaKey();
        CSoftCardKey card(key.get()), otherCard(other.get());
        // The request is made and signed with the other card, then handed in with this one. The
        // client compares the public keys before using the card, so this card's count stays at
        // zero.
        const QByteArray request = scepRequest(otherCard, kChallenge);
        CScepOptions o = scepOptions(scep.port());
        QByteArray certificate;
        QString error;
        QVERIFY(!CScepClient(o).enrol(request, card, certificate, &error));
        QVERIFY2(error.contains("not for the card's key"), qPrintable(error));
        QCOMPARE(card.signs, 0);
        // Bytes that are no request at all get a message of their own, which keeps a damaged file
        // apart from a request for the wrong key.
        QVERIFY(!CScepClient(o).enrol("garbage", card, certificate, &error));
        QVERIFY2(error.contains("PKCS #10"), qPrintable(error));
    }

    // The card fails to open the envelope: its message, and no certificate.
    void scepCardCannotDecrypt()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, kChallenge);
        // Set after the request is made. Signing still works, so the exchange runs until the CA
        // has issued the certificate, and the first thing to fail is opening the answer. That is a
        // local failure, hence Failed and not Refused.
        card.decryptFailure = "The card refused to decrypt (0x70).";
        CScepOptions o = scepOptions(scep.port());
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        QVERIFY(!client.enrol(request, card, certificate, &error));
        QCOMPARE(error, QString("The card refused to decrypt (0x70)."));
        QCOMPARE(client.outcome(), CScepClient::Outcome::Failed);
        QVERIFY(certificate.isEmpty());
    }

    // Nothing listening, and a server that takes the connection and never answers: both end
    // with a message naming the address, the second after the exchange's timeout.
    void scepUnreachable()
    {
        // No scepserver is needed here, so the test depends on the network namespace alone and
        // also runs where scepwhy would skip the others.
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, kChallenge);
        CScepOptions o;
        // The port was released a moment ago, so connections to it are refused.
        CEnrollUrl::parse(QString("scep://127.0.0.1:%1/scep").arg(freeLoopbackPort()), o.url,
                          nullptr);
        // OpenSSL retries a refused connection until the timeout ends.
        o.timeoutSeconds = 2;
        QByteArray certificate;
        QString error;
        QVERIFY(!CScepClient(o).enrol(request, card, certificate, &error));
        QVERIFY2(error.contains(o.url.text()), qPrintable(error));

        // The connection is accepted here but stays without an answer, so only the client's own
        // timeout of 2 s can end the exchange.
        SilentServer silent;
        QVERIFY(silent.port > 0);
        CEnrollUrl::parse(QString("scep://127.0.0.1:%1/scep").arg(silent.port), o.url, nullptr);
        QElapsedTimer t;
        t.start();
        QVERIFY(!CScepClient(o).enrol(request, card, certificate, &error));
        QVERIFY2(error.contains(o.url.text()), qPrintable(error));
        // The bound is far above the 2 s timeout. It is there to catch an endless wait, not to
        // measure the timeout on a slow machine.
        QVERIFY2(t.elapsed() < 60000, "the exchange waited far beyond its timeout");
        QCOMPARE(card.signs, 0);
    }

    // The card side on a real module: a key pair generated on SoftHSM, its request signed
    // there with C_Sign, the pkiMessage signed with C_Sign and the answer opened with
    // C_Decrypt; the certificate verifies and is written next to its key.
    void scepWithSoftHsmKey()
    {
        if (!scepWhy.isEmpty())
            QSKIP(qPrintable(scepWhy));
        if (!QFile::exists(kSoftHsm))
            QSKIP("SoftHSM is not installed");
        // Comes before the module is chosen and loaded, because SoftHSM reads its configuration
        // when it is initialized.
        QVERIFY(useOwnSoftHsmTokens(tmp.filePath("softhsm")));
        CPkcs11::ChooseModule(kSoftHsm);
        CPkcs11* p11 = CPkcs11::GetInstance();
        QVERIFY2(p11, CPkcs11::LoadError().c_str());
        CK_FUNCTION_LIST_PTR f = p11->mFunctionList;
        CK_SLOT_ID free = 0;
        // On input this is the room in the list. One is enough while there is a single slot; with
        // more, the call would return CKR_BUFFER_TOO_SMALL and the comparison would fail.
        CK_ULONG n = 1;
        QCOMPARE(f->C_GetSlotList(CK_TRUE, &free, &n), CKR_OK);
        QByteArray so = "Wxyz9876", user = "Abcd1234", label(32, ' ');
        // C_InitToken takes no length for the label and reads exactly 32 bytes filled up with
        // blanks. Replacing 5 characters by 5 keeps the array at 32.
        label.replace(0, 5, "Enrol");
        QCOMPARE(f->C_InitToken(free, reinterpret_cast<CK_UTF8CHAR_PTR>(so.data()),
                                CK_ULONG(so.size()),
                                reinterpret_cast<CK_UTF8CHAR_PTR>(label.data())),
                 CKR_OK);
        // SoftHSM moves an initialized token to a slot of its own.
        const CK_SLOT_ID slot = slotLabelled(f, "Enrol");
        QVERIFY(slot != ~CK_SLOT_ID(0));
        CK_SESSION_HANDLE session = 0;
        QCOMPARE(
            f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
            CKR_OK);
        // The security officer has to log in to set the user's PIN, and that needs the read-write
        // session opened above. He logs out afterwards, since a token does not hold both log-ins
        // at once.
        QCOMPARE(f->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(so.data()),
                            CK_ULONG(so.size())),
                 CKR_OK);
        QCOMPARE(f->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(user.data()),
                              CK_ULONG(user.size())),
                 CKR_OK);
        QCOMPARE(f->C_Logout(session), CKR_OK);

        CCardObjects objects(slot);
        QCOMPARE(objects.open(true), CKR_OK);
        QCOMPARE(objects.login(&user), CKR_OK);
        CCardKeyPair pair;
        QString error;
        QVERIFY2(objects.generate(ECardKeyType::Rsa2048, "Enrol", pair, &error), qPrintable(error));
        QByteArray pem;
        // This request is made only to learn the new key pair's public key, which CPkcs11CardKey
        // has to be given. The one that is sent is built further down, with the extensions and the
        // challenge.
        QVERIFY2(objects.makeRequest(pair.id, "/CN=NKL0050", pem, &error), qPrintable(error));
        BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
        X509_REQ* cardRequest = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        QVERIFY(cardRequest);
        unsigned char* spkiBuf = nullptr;
        const int spkiLen = i2d_PUBKEY(X509_REQ_get0_pubkey(cardRequest), &spkiBuf);
        const QByteArray spki(reinterpret_cast<const char*>(spkiBuf), spkiLen);
        OPENSSL_free(spkiBuf);
        X509_REQ_free(cardRequest);

        // The token's log-in holds for every session of the process.
        CK_SESSION_HANDLE signing = 0;
        // A read-only session is enough, as signing and decrypting write no object to the token.
        QCOMPARE(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &signing), CKR_OK);
        CPkcs11CardKey card(f, signing, pair.id, spki);
        CRequestExtensions ext;
        QVERIFY(ext.setAltNames("email:ann@example.org", &error));
        CSecretBytes challenge;
        challenge.assign(kChallenge, strlen(kChallenge));
        const QByteArray request = requestThrough(card, "NKL0050", ext, &challenge);
        QVERIFY(!request.isEmpty());
        CScepOptions o = scepOptions(scep.port());
        QByteArray certificate;
        QVERIFY2(CScepClient(o).enrol(request, card, certificate, &error), qPrintable(error));
        const QString verified = verify(scepCa, certificate, tmp.path());
        QVERIFY2(verified.endsWith(": OK"), qPrintable(verified));
        CCardObject written;
        QVERIFY2(objects.importCertificate(certificate, false, written, &error), qPrintable(error));
        // The certificate gets the CKA_ID of its key pair; that shared id is what links the two
        // objects on a token.
        QCOMPARE(written.id, pair.id);
        f->C_CloseSession(signing);
        f->C_CloseSession(session);
    }

    // A CA that holds the request: polled with CertPoll, each poll signed by the card, until
    // the certificate comes.
    void scepPolls()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CFakeScep fake(key.get());
        QVERIFY(fake.start());
        // The first answer is for the request itself and the other two for polls, so the
        // certificate comes with the second poll, well within the five that are allowed.
        fake.script({CFakeScep::Pending, CFakeScep::Pending, CFakeScep::Success});
        const QByteArray request = scepRequest(card, kChallenge);
        CScepOptions o = scepOptions(fake.port(), 5);
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        QVERIFY2(client.enrol(request, card, certificate, &error), qPrintable(error));
        QCOMPARE(client.outcome(), CScepClient::Outcome::Issued);
        QVERIFY(certificateOf(certificate, key.get()));
        // 19 is PKCSReq and 20 is CertPoll: the request is sent once and then asked about, not
        // sent again.
        QCOMPARE(fake.messageTypes(), QStringList({"19", "20", "20"}));
        QCOMPARE(card.signs, 4);  // the self-signed certificate and three messages
        QCOMPARE(card.decrypts, 1);
    }

    void scepPendingBound()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CFakeScep fake(key.get());
        QVERIFY(fake.start());
        // The last answer repeats, so this server holds the request for good and the client's own
        // limit has to end the polling.
        fake.script({CFakeScep::Pending});
        const QByteArray request = scepRequest(card, kChallenge);
        CScepOptions o = scepOptions(fake.port(), 2);
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        QVERIFY(!client.enrol(request, card, certificate, &error));
        QCOMPARE(client.outcome(), CScepClient::Outcome::StillPending);
        QVERIFY2(error.contains("after 2 polls"), qPrintable(error));
        // The limit counts polls and not messages: with 2, the request and two polls make three
        // messages. The outcome StillPending tells the caller that the CA has not refused.
        QCOMPARE(fake.messageTypes(), QStringList({"19", "20", "20"}));
        QVERIFY(certificate.isEmpty());
    }

    void scepFailureText()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CFakeScep fake(key.get());
        QVERIFY(fake.start());
        fake.script({CFakeScep::Failure});
        CScepOptions o = scepOptions(fake.port());
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        QVERIFY(!client.enrol(scepRequest(card, kChallenge), card, certificate, &error));
        QCOMPARE(client.outcome(), CScepClient::Outcome::Refused);
        // The whole text is compared, so both the name of the failInfo and the server's own
        // failInfoText have to be there, in this form.
        QCOMPARE(error,
                 QString("The CA refused the request (badCertId: no such certificate to renew)."));
    }

    // What the server offers decides the message: GET without POSTPKIOperation, DES3 without
    // AES; a server without AES or DES3, or without a SHA digest, is refused before the card
    // signs anything.
    void scepCapabilities_data()
    {
        QTest::addColumn<QByteArray>("caps");
        QTest::addColumn<QString>("method");   // when it enrols
        QTest::addColumn<QString>("message");  // when it is refused
        QTest::newRow("post, AES") << QByteArray("POSTPKIOperation\nSHA-256\nAES\n") << "POST"
                                   << "";
        // SCEPStandard stands for AES, SHA-256 and POSTPKIOperation together, so this server needs
        // to list none of them.
        QTest::newRow("standard") << QByteArray("SCEPStandard\n") << "POST"
                                  << "";
        QTest::newRow("get, DES3, SHA-1") << QByteArray("SHA-1\nDES3\n") << "GET"
                                          << "";
        // A server that names neither AES nor DES3 is left with single DES, which the client does
        // not use.
        QTest::newRow("single DES") << QByteArray("POSTPKIOperation\nSHA-256\n") << ""
                                    << "neither AES nor DES3";
        QTest::newRow("MD5") << QByteArray("POSTPKIOperation\nAES\n") << ""
                             << "no SHA-1 or SHA-2 digest";
        // An empty list is refused too, and the message says that nothing was offered.
        QTest::newRow("says nothing") << QByteArray() << ""
                                      << "it offers: none";
    }
    void scepCapabilities()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        QFETCH(QByteArray, caps);
        QFETCH(QString, method);
        QFETCH(QString, message);
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CFakeScep fake(key.get());
        QVERIFY(fake.start());
        fake.setCapabilities(caps);
        const QByteArray request = scepRequest(card, kChallenge);
        CScepClient client(scepOptions(fake.port()));
        QByteArray certificate;
        QString error;
        // Each row fills either the method or the message, so an empty message means that
        // enrolment has to succeed.
        QCOMPARE(client.enrol(request, card, certificate, &error), message.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(certificateOf(certificate, key.get()));
            // One entry in the list: the certificate came with the first PKIOperation, sent by the
            // expected method.
            QCOMPARE(fake.methods(), QStringList{method});
        } else {
            QVERIFY2(error.contains(message), qPrintable(error));
            QCOMPARE(card.signs, 0);
            // The refusal rests on GetCACaps alone, so no PKIOperation has reached the server.
            QVERIFY(fake.methods().isEmpty());
        }
    }

    // A server that sends the client elsewhere: no redirect is followed, to another address
    // or to the same one.
    void scepFollowsNoRedirect_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::newRow("another server") << false;
        QTest::newRow("the same server") << true;
    }
    void scepFollowsNoRedirect()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        QFETCH(bool, sameServer);
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        // Two servers are started even when the redirect leads back to the first, so that the
        // second one's request count can show that it was left alone in both rows.
        CFakeScep redirecting(key.get()), elsewhere(key.get());
        QVERIFY(redirecting.start() && elsewhere.start());
        const int target = sameServer ? redirecting.port() : elsewhere.port();
        redirecting.setRedirect(QString("http://127.0.0.1:%1/scep").arg(target).toLatin1());
        CScepClient client(scepOptions(redirecting.port()));
        QByteArray certificate;
        QString error;
        QVERIFY(!client.enrol(scepRequest(card, kChallenge), card, certificate, &error));
        QVERIFY(certificate.isEmpty());
        QCOMPARE(elsewhere.requests(), 0);
        // GetCACaps, taken as a server that says nothing; nothing after that.
        QCOMPARE(redirecting.requests(), 1);
        QCOMPARE(card.signs, 0);
        QList<QByteArray> cas;
        // Asked for directly, the CA certificates make the client name the redirect. During enrol
        // it shows up only as a server without capabilities.
        QVERIFY(!client.caCertificates(cas, &error));
        QVERIFY2(error.contains("redirection"), qPrintable(error));
        QCOMPARE(elsewhere.requests(), 0);
    }

    // Answers the client must not believe: nothing of them is taken.
    void scepDistrusts_data()
    {
        // The answer travels as an int, because the enumeration is not declared to Qt's meta-type
        // system, and is cast back when the script is set.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("another nonce") << int(CFakeScep::WrongNonce) << "may be a replay";
        QTest::newRow("another transaction")
            << int(CFakeScep::WrongTransaction) << "not for this request";
        QTest::newRow("signed by another key")
            << int(CFakeScep::ForeignSigner) << "not signed by its CA or RA";
        // A pending answer has to be checked like the others. If its status were believed before
        // its signature, the client would go on polling and end as StillPending, not as Failed.
        QTest::newRow("pending with a spoilt signature")
            << int(CFakeScep::BrokenPending) << "not signed by its CA or RA";
        // Signed by the right CA and meant for this request, so only the comparison with the
        // card's public key can catch it. In the next row the key is right and the issuer is
        // wrong.
        QTest::newRow("certificate for another key")
            << int(CFakeScep::OtherKey) << "no certificate for the card's key";
        QTest::newRow("certificate from another CA")
            << int(CFakeScep::OtherCa) << "not issued by its CA certificate";
    }
    void scepDistrusts()
    {
        if (!gPrivateNetwork)
            QSKIP(qPrintable(networkWhy));
        QFETCH(int, answer);
        QFETCH(QString, message);
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        CFakeScep fake(key.get());
        QVERIFY(fake.start());
        fake.script({CFakeScep::Answer(answer)});
        CScepOptions o = scepOptions(fake.port(), 1);
        CScepClient client(o);
        QByteArray certificate;
        QString error;
        QVERIFY(!client.enrol(scepRequest(card, kChallenge), card, certificate, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // None of these answers counts as the CA's word, so the outcome is Failed even where the
        // message claims success.
        QCOMPARE(client.outcome(), CScepClient::Outcome::Failed);
        QVERIFY(certificate.isEmpty());
    }

    // p10cr with the MAC secret from a checked file: the certificate the CA issued for the
    // request's key, confirmed; it verifies against the CA.
    void cmpEnrolsWithMac()
    {
        if (!gPrivateNetwork || caCert.isEmpty())
            QSKIP(qPrintable(networkWhy));
        CmpCase c;
        QString why;
        QVERIFY2(startCmpCase(c, "NKL0043", false, kCmpSecret, &why), qPrintable(why));
        CCmpOptions o = cmpOptions(c.server, &c.secret.text());
        QByteArray certificate;
        QString error;
        QVERIFY2(CCmpClient(o).enrol(c.request, certificate, &error),
                 qPrintable(error + "\n" + QString::fromLocal8Bit(c.server.output())));
        // The mock answers with a fixed file, so the client has to return exactly that
        // certificate, changed from PEM to DER.
        QCOMPARE(certificate, derOfPem(readAll(c.issued)));
        const QString verified = verify(caCert, certificate, tmp.path());
        QVERIFY2(verified.endsWith(": OK"), qPrintable(verified));

        // With the CA named as trusted, the certificate's chain is checked in the confirmation:
        // it passes with the CA that issued it and is rejected with another.
        o.trustedCertificates = readAll(caCert);
        // The same server takes another transaction for the same request, so only the trusted
        // certificates differ between the three enrolments here.
        QVERIFY2(CCmpClient(o).enrol(c.request, certificate, &error), qPrintable(error));
        QCOMPARE(certificate, derOfPem(readAll(c.issued)));
        const QString otherCa = tmp.filePath("other-ca.pem");
        QVERIFY2(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          tmp.filePath("other-ca.key"), "-out", otherCa, "-days", "30", "-subj",
                          "/CN=Another CA"},
                         &why),
                 qPrintable(why));
        o.trustedCertificates = readAll(otherCa);
        // Cleared because the successful enrolment before has filled it; otherwise the check that
        // nothing was taken would see the old certificate.
        certificate.clear();
        QVERIFY(!CCmpClient(o).enrol(c.request, certificate, &error));
        QVERIFY2(error.contains("not accepted"), qPrintable(error));
        QVERIFY(certificate.isEmpty());
    }

    // A secret the CA does not hold, and a certificate for another key: nothing is taken.
    void cmpRefused_data()
    {
        QTest::addColumn<bool>("forOtherKey");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QString>("message");
        // The client's secret differs from the mock's, so the messages cannot be authenticated. In
        // the second row the secret agrees, and the client itself turns the certificate down.
        QTest::newRow("wrong secret") << false << QByteArray("Kq7-not-the-secret") << "MAC secret";
        QTest::newRow("certificate for another key")
            << true << QByteArray(kCmpSecret) << "not accepted";
    }
    void cmpRefused()
    {
        if (!gPrivateNetwork || caCert.isEmpty())
            QSKIP(qPrintable(networkWhy));
        QFETCH(bool, forOtherKey);
        QFETCH(QByteArray, secret);
        QFETCH(QString, message);
        CmpCase c;
        QString why;
        QVERIFY2(startCmpCase(c, "NKL0044", forOtherKey, secret, &why), qPrintable(why));
        QByteArray certificate;
        QString error;
        QVERIFY(!CCmpClient(cmpOptions(c.server, &c.secret.text()))
                     .enrol(c.request, certificate, &error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // Both secrets used in the rows begin with this prefix, so the message may quote neither.
        QVERIFY(!error.contains("Kq7"));
        QVERIFY(certificate.isEmpty());
    }

    // rr with each reason for the certificate the CA issued; one it did not issue is refused
    // with the CA's reason.
    void cmpRevokes()
    {
        if (!gPrivateNetwork || caCert.isEmpty())
            QSKIP(qPrintable(networkWhy));
        CmpCase c;
        QString why;
        QVERIFY2(startCmpCase(c, "NKL0046", false, kCmpSecret, &why), qPrintable(why));
        const QString stranger = tmp.filePath("cmp-stranger.pem");
        // Issued by the same CA but with another serial number. The mock knows only the
        // certificate file it was started with, so it refuses this one although the issuer is the
        // same.
        QVERIFY2(issue(c.other.get(), "NKL0047", stranger, &why), qPrintable(why));
        CCmpClient client(cmpOptions(c.server, &c.secret.text()));
        QString error;
        // The same certificate is revoked three times. The mock compares the request with its
        // certificate and answers, so the second and third requests pass as the first does.
        for (ERevocationReason reason :
             {ERevocationReason::KeyCompromise, ERevocationReason::CessationOfOperation,
              ERevocationReason::Superseded})
            QVERIFY2(client.revoke(readAll(c.issued), reason, &error),
                     qPrintable(revocationReasonName(reason) + ": " + error));
        QVERIFY(!client.revoke(readAll(stranger), ERevocationReason::KeyCompromise, &error));
        QVERIFY2(error.contains("refused"), qPrintable(error));
    }

    // Signed messages: a client certificate and key (the key read from a checked file), the
    // server's signature checked against the CA.
    void cmpEnrolsWithClientCertificate()
    {
        if (!gPrivateNetwork || caCert.isEmpty())
            QSKIP(qPrintable(networkWhy));
        // Three keys with separate roles: the card's key that gets the certificate, the client's
        // key that signs the CMP messages, and the server's key that signs its answers.
        Key key = rsaKey(), client = rsaKey(), srv = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, nullptr, "NKL0048");
        const QString issued = tmp.filePath("cmp-signed.pem"),
                      clientCert = tmp.filePath("cmp-client.pem"),
                      srvCert = tmp.filePath("cmp-srv.pem");
        QString why;
        QVERIFY2(issue(key.get(), "NKL0048", issued, &why), qPrintable(why));
        QVERIFY2(issue(client.get(), "Station 1", clientCert, &why), qPrintable(why));
        QVERIFY2(issue(srv.get(), "Test CMP server", srvCert, &why), qPrintable(why));
        // Writes the key as unencrypted PEM, as no cipher is passed. writeFile gives the file mode
        // 0600 before CSecretFile reads the client's key from it.
        auto writeKey = [&](EVP_PKEY* k, const QString& path) {
            BIO* b = BIO_new(BIO_s_mem());
            PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
            char* data = nullptr;
            const long n = BIO_get_mem_data(b, &data);
            const bool ok = writeFile(path, QByteArray(data, int(n)));
            BIO_free(b);
            return ok;
        };
        const QString clientKey = tmp.filePath("cmp-client.key"),
                      srvKey = tmp.filePath("cmp-srv.key");
        QVERIFY(writeKey(client.get(), clientKey));
        QVERIFY(writeKey(srv.get(), srvKey));
        CTestServer server;
        QVERIFY2(startCmp(server, issued, &why, srvCert, srvKey), qPrintable(why));

        CSecretBytes keyPem;
        QString error;
        QVERIFY2(CSecretFile::read(clientKey, keyPem, &error), qPrintable(error));
        // With a null secret the options carry no MAC protection, so the client certificate set
        // below is the one kind of protection in use. The reference goes with the MAC secret and
        // is cleared.
        CCmpOptions o = cmpOptions(server, nullptr);
        o.reference.clear();
        o.clientCertificate = readAll(clientCert);
        // A pointer into keyPem, which therefore has to stay alive until the last enrolment of
        // this test.
        o.clientKey = &keyPem.text();
        QByteArray certificate;
        // Without the CA to check the server's signature against, nothing is sent.
        QVERIFY(!CCmpClient(o).enrol(request, certificate, &error));
        QVERIFY2(error.contains("CA certificates"), qPrintable(error));
        o.trustedCertificates = readAll(caCert);
        QVERIFY2(CCmpClient(o).enrol(request, certificate, &error),
                 qPrintable(error + "\n" + QString::fromLocal8Bit(server.output())));
        QCOMPARE(certificate, derOfPem(readAll(issued)));
    }

    void cmpNeedsOneProtection()
    {
        // No server is started and none is needed: both calls are refused on their input. The test
        // therefore has no skip and runs without a network namespace too.
        CCmpOptions o;
        CEnrollUrl::parse("cmp://127.0.0.1:1/pkix/", o.url, nullptr);
        Key key = rsaKey();
        CSoftCardKey card(key.get());
        const QByteArray request = scepRequest(card, nullptr);
        QByteArray certificate;
        QString error;
        QVERIFY(!CCmpClient(o).enrol(request, certificate, &error));
        QVERIFY2(error.contains("either a MAC secret or a client certificate"), qPrintable(error));
        // The options still lack a protection, yet the message is about the request, which shows
        // that the request is checked first.
        QVERIFY(!CCmpClient(o).enrol("garbage", certificate, &error));
        QVERIFY2(error.contains("PKCS #10"), qPrintable(error));
    }
};

// The result of entering the namespace is stored and does not end the program, so the tests that
// need no server run on systems that forbid it. The order is forced by the kernel: a process with
// more than one thread cannot move to a new user namespace.
int main(int argc, char** argv)
{
    // Before Qt or anything else starts a thread.
    gPrivateNetwork = enterPrivateNetwork(&gPrivateNetworkWhy);
    QCoreApplication app(argc, argv);
    TestEnroll test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_enroll.moc"
