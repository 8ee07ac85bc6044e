/*
 * A small SCEP server on loopback that stands in for a real one in tests and can give deliberately
 * wrong replies. The constructor makes two self-signed CAs, start() binds a port and launches one
 * thread, and serve() on that thread takes a connection, passes the request through answer() and,
 * for PKI messages, certRep(), then writes the reply and closes. The test's thread steers it
 * through script(), setCapabilities() and setRedirect() and reads back what arrived; that shared
 * state is guarded by mLock. Keys and CA certificates are set before the thread starts and not
 * changed until it has been joined, so they are read without the lock.
 */
#include "tests/enroll/fakescep.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Dotted form, because OBJ_txt2obj is called with its second argument 1, which accepts numeric
// identifiers only and no names.
const char kTransactionId[] = "2.16.840.1.113733.1.9.7";
const char kMessageType[] = "2.16.840.1.113733.1.9.2";
const char kPkiStatus[] = "2.16.840.1.113733.1.9.3";
const char kFailInfo[] = "2.16.840.1.113733.1.9.4";
const char kSenderNonce[] = "2.16.840.1.113733.1.9.5";
const char kRecipientNonce[] = "2.16.840.1.113733.1.9.6";
const char kFailInfoText[] = "1.3.6.1.5.5.7.24.1";

// With a null issuer the certificate is self-signed, so issuerKey must then be the private half of
// key. The caller owns the result.
X509* certificate(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                  long serial)
{
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
    // Starting a minute in the past keeps the certificate from being not yet valid when compared
    // with a slightly earlier time.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    if (ca) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* bc =
            X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
        // X509_add_ext stores a copy, so bc is still ours to free.
        X509_add_ext(x, bc, -1);
        X509_EXTENSION_free(bc);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

QByteArray der(CMS_ContentInfo* cms)
{
    unsigned char* buf = nullptr;
    // With buf null, OpenSSL allocates the output itself; it is copied into the QByteArray and
    // then released. An encoding error gives an empty array.
    const int n = i2d_CMS_ContentInfo(cms, &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

QByteArray signedValue(CMS_SignerInfo* si, const char* oid, int type)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    // The -3 makes the lookup fail unless the attribute occurs exactly once with exactly one
    // value; a different ASN.1 type also gives null. The returned pointer belongs to si, hence the
    // copy below.
    const auto* s = static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(si, obj, -3, type));
    ASN1_OBJECT_free(obj);
    return s ? QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                          ASN1_STRING_length(s))
             : QByteArray();
}

void addSigned(CMS_SignerInfo* si, const char* oid, int type, const QByteArray& value)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    CMS_signed_add1_attr_by_OBJ(si, obj, type, value.constData(), value.size());
    ASN1_OBJECT_free(obj);
}

bool sendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, so the loop continues from the first unsent byte.
        // MSG_NOSIGNAL turns a client that has hung up into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n =
            ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

}  // namespace

CFakeScep::CFakeScep(EVP_PKEY* subjectKey) : mSubjectKey(subjectKey)
{
    // Takes a reference of its own, matching the EVP_PKEY_free in the destructor; the caller keeps
    // its own.
    EVP_PKEY_up_ref(subjectKey);
    mCaKey = EVP_RSA_gen(2048);
    mOtherKey = EVP_RSA_gen(2048);
    mCa = certificate("Fake SCEP CA", mCaKey, nullptr, mCaKey, true, 1);
    mOtherCa = certificate("Another CA", mOtherKey, nullptr, mOtherKey, true, 2);
}

CFakeScep::~CFakeScep()
{
    // The thread must be gone before the socket and keys it uses are released. It notices the flag
    // after at most about 100 ms when idle, the timeout of its polls.
    mRunning = false;
    if (mThread.joinable())
        mThread.join();
    if (mListen >= 0)
        ::close(mListen);
    X509_free(mCa);
    X509_free(mOtherCa);
    EVP_PKEY_free(mCaKey);
    EVP_PKEY_free(mOtherKey);
    EVP_PKEY_free(mSubjectKey);
}

bool CFakeScep::start()
{
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back into mPort.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (mListen < 0 || ::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(mListen, 8) != 0 ||
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    mPort = ntohs(a.sin_port);
    // Set before the thread is created, otherwise serve() could see false and return at once.
    mRunning = true;
    mThread = std::thread([this] { serve(); });
    return true;
}

// Answers are used in order and the last one stays: after {Pending, Success} the first PKI message
// gets Pending and the later ones Success. An empty list means Success.
void CFakeScep::script(const QList<Answer>& answers)
{
    std::lock_guard<std::mutex> lock(mLock);
    mScript = answers;
}

void CFakeScep::setCapabilities(const QByteArray& caps)
{
    std::lock_guard<std::mutex> lock(mLock);
    mCaps = caps;
}

void CFakeScep::setRedirect(const QByteArray& url)
{
    std::lock_guard<std::mutex> lock(mLock);
    mRedirect = url;
}

// Counts connections answered, including capability and CA certificate requests. The count rises
// before the reply is sent, so a client holding its reply is already included.
int CFakeScep::requests()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRequests;
}

// Holds GET or POST for PKI messages only, not for GetCACaps or GetCACert.
QStringList CFakeScep::methods()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mMethods;
}

QStringList CFakeScep::messageTypes()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mTypes;
}

QByteArray CFakeScep::caCertificate() const
{
    unsigned char* buf = nullptr;
    const int n = i2d_X509(mCa, &buf);
    QByteArray out(reinterpret_cast<const char*>(buf), n);
    OPENSSL_free(buf);
    return out;
}

void CFakeScep::serve()
{
    while (mRunning) {
        pollfd p{mListen, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // One request per connection, read within a few seconds at most.
        QByteArray in;
        // Total bytes to expect, or -1 until the blank line ending the headers is seen. With that
        // line at offset 120 and a Content-Length of 300, it becomes 124 + 300 = 424.
        int wanted = -1;
        // Only idle polls count towards the limit: 50 of 100 ms each, about five seconds.
        for (int waits = 0; waits < 50 && mRunning;) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 100) <= 0) {
                ++waits;
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, int(n));
            const int end = in.indexOf("\r\n\r\n");
            if (end >= 0 && wanted < 0) {
                wanted = end + 4;
                for (const QByteArray& line : in.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        wanted += line.mid(15).trimmed().toInt();
            }
            if (wanted >= 0 && in.size() >= wanted)
                break;
        }
        const int end = in.indexOf("\r\n\r\n");
        QByteArray type;
        const QByteArray body =
            end >= 0 ? answer(in.left(in.indexOf("\r\n")), in.mid(end + 4), type) : QByteArray();
        QByteArray redirect;
        {
            // Taken only after answer() has returned, since answer() and certRep() lock the same
            // non-recursive mutex. A redirect therefore replaces the reply, but the message has
            // already been logged and its script entry used.
            std::lock_guard<std::mutex> lock(mLock);
            ++mRequests;
            redirect = mRedirect;
        }
        const QByteArray head =
            redirect.isEmpty()
                ? "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                : "HTTP/1.0 302 Found\r\nLocation: " + redirect + "\r\nContent-Length: 0\r\n\r\n";
        sendAll(fd, redirect.isEmpty() ? head + body : head);
        ::close(fd);
    }
}

QByteArray CFakeScep::answer(const QByteArray& requestLine, const QByteArray& body,
                             QByteArray& type)
{
    if (requestLine.contains("operation=GetCACaps")) {
        type = "text/plain";
        std::lock_guard<std::mutex> lock(mLock);
        return mCaps;
    }
    if (requestLine.contains("operation=GetCACert")) {
        type = "application/x-x509-ca-cert";
        return caCertificate();
    }
    type = "application/x-pki-message";
    const bool get = requestLine.startsWith("GET ");
    {
        std::lock_guard<std::mutex> lock(mLock);
        mMethods << (get ? "GET" : "POST");
    }
    if (!get)
        return certRep(body);
    // GET carries the message in the query, in base64 and percent-encoded.
    const int at = requestLine.indexOf("message=");
    const QByteArray message = requestLine.mid(at + 8).split(' ').first();
    // Percent-decoding must come first: %2B has to become + again before base64 can read it.
    return certRep(QByteArray::fromBase64(QByteArray::fromPercentEncoding(message)));
}

// Takes from the request only its first signer's attributes and its certificates. Input that does
// not parse as CMS gives an empty reply, uses no script entry and records no message type.
QByteArray CFakeScep::certRep(const QByteArray& pkiMessage)
{
    const auto* p = reinterpret_cast<const unsigned char*>(pkiMessage.constData());
    CMS_ContentInfo* req = d2i_CMS_ContentInfo(nullptr, &p, pkiMessage.size());
    if (!req)
        return QByteArray();
    CMS_SignerInfo* reqSi = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(req), 0);
    const QByteArray transaction = signedValue(reqSi, kTransactionId, V_ASN1_PRINTABLESTRING);
    const QByteArray nonce = signedValue(reqSi, kSenderNonce, V_ASN1_OCTET_STRING);
    // These certificates are the recipients of the envelope below, so the client needs the
    // matching private key to open it. The stack holds its own references and is freed separately
    // from req.
    STACK_OF(X509)* reqCerts = CMS_get1_certs(req);
    Answer a = Success;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mTypes << QString::fromLatin1(signedValue(reqSi, kMessageType, V_ASN1_PRINTABLESTRING));
        if (!mScript.isEmpty())
            a = mScript.size() > 1 ? mScript.takeFirst() : mScript.first();
    }
    QByteArray content;
    // The remaining wrong answers also count as success here: they carry status 0 and a
    // certificate, with one detail altered.
    const bool success = a != Pending && a != BrokenPending && a != Failure;
    if (success) {
        // The certificate in a certificates-only signedData, enveloped to the requester.
        EVP_PKEY* subject = a == OtherKey ? mOtherKey : mSubjectKey;
        // OtherKey certifies a key that is not the requester's, while OtherCa changes the issuer
        // but leaves the reply signed by mCa.
        X509* issued = a == OtherCa ? certificate("Issued", subject, mOtherCa, mOtherKey, false, 7)
                                    : certificate("Issued", subject, mCa, mCaKey, false, 7);
        STACK_OF(X509)* certs = sk_X509_new_null();
        sk_X509_push(certs, issued);
        CMS_ContentInfo* degenerate = CMS_sign(nullptr, nullptr, certs, nullptr, CMS_PARTIAL);
        const QByteArray inner = der(degenerate);
        BIO* in = BIO_new_mem_buf(inner.constData(), inner.size());
        // CMS_BINARY stops OpenSSL from converting line endings as if the DER were text, which
        // would corrupt it.
        CMS_ContentInfo* envelope = CMS_encrypt(reqCerts, in, EVP_aes_128_cbc(), CMS_BINARY);
        content = der(envelope);
        CMS_ContentInfo_free(envelope);
        BIO_free(in);
        CMS_ContentInfo_free(degenerate);
        sk_X509_pop_free(certs, X509_free);
    }
    X509* signerCert = a == ForeignSigner ? mOtherCa : mCa;
    EVP_PKEY* signerKey = a == ForeignSigner ? mOtherKey : mCaKey;
    // CMS_PARTIAL leaves the message open, so that the attributes can be added before CMS_final
    // computes the signature over them.
    CMS_ContentInfo* rep = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
    CMS_SignerInfo* si =
        CMS_add1_signer(rep, signerCert, signerKey, EVP_sha256(), CMS_NOSMIMECAP | CMS_BINARY);
    addSigned(si, kMessageType, V_ASN1_PRINTABLESTRING, "3");
    // Transaction ID and nonce are echoed from the request so the client can match the reply to
    // it; the two Wrong answers replace one of them with a fixed value.
    addSigned(si, kTransactionId, V_ASN1_PRINTABLESTRING,
              a == WrongTransaction ? QByteArray("0123456789") : transaction);
    addSigned(si, kRecipientNonce, V_ASN1_OCTET_STRING,
              a == WrongNonce ? QByteArray(16, '\x11') : nonce);
    addSigned(si, kSenderNonce, V_ASN1_OCTET_STRING, QByteArray(16, '\x22'));
    addSigned(si, kPkiStatus, V_ASN1_PRINTABLESTRING,
              a == Pending || a == BrokenPending ? "3"
              : a == Failure                     ? "2"
                                                 : "0");
    if (a == Failure) {
        addSigned(si, kFailInfo, V_ASN1_PRINTABLESTRING, "4");
        addSigned(si, kFailInfoText, V_ASN1_UTF8STRING, "no such certificate to renew");
    }
    BIO* data = BIO_new_mem_buf(content.constData(), content.size());
    CMS_final(rep, data, nullptr, CMS_BINARY);
    BIO_free(data);
    // PENDING carries no content at all; FAILURE an empty one.
    if (a == Pending || a == BrokenPending)
        CMS_set_detached(rep, 1);
    if (a == BrokenPending) {
        ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
        // Flips one bit in the middle, byte 128 of the 256 that a 2048-bit RSA key gives. The
        // length is unchanged, so the reply still parses and only signature verification fails.
        sig->data[sig->length / 2] ^= 0x01;
    }
    const QByteArray out = der(rep);
    CMS_ContentInfo_free(rep);
    sk_X509_pop_free(reqCerts, X509_free);
    CMS_ContentInfo_free(req);
    // OpenSSL queues errors per thread, and this thread goes on to the next request, so leftovers
    // are dropped here.
    ERR_clear_error();
    return out;
}
