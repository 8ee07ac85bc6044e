/*
 * Enrols a card's key with a CA over SCEP. enrolWith checks that the request carries the card's
 * key, fetches the server's capabilities and CA certificates, has the card sign a short-lived
 * certificate, then sends the enveloped request and polls while the CA holds it. The fetched
 * certificates decide both who may sign an answer and who may have issued the result. The card's
 * key signs the messages and opens the final envelope. enrol wraps all this: it resets the outcome
 * and the CA list before, and clears OpenSSL's error queue after.
 */
#include "enroll/scepclient.h"

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCryptographicHash>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/random.h>
#include <thread>

#include "enroll/enrollhttp.h"
#include "enroll/enrollopenssl.h"

namespace {

using namespace NkEnroll;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Obj = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
// Frees the certificates together with the stack, so a Certs must own a reference to each
// certificate pushed into it. A function of its own, because Deleter takes one with a single
// argument.
void freeCerts(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using Certs = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCerts>>;

// The attributes of RFC 8894, section 3.2.1.
const char kTransactionId[] = "2.16.840.1.113733.1.9.7";
const char kMessageType[] = "2.16.840.1.113733.1.9.2";
const char kPkiStatus[] = "2.16.840.1.113733.1.9.3";
const char kFailInfo[] = "2.16.840.1.113733.1.9.4";
const char kSenderNonce[] = "2.16.840.1.113733.1.9.5";
const char kRecipientNonce[] = "2.16.840.1.113733.1.9.6";
const char kFailInfoText[] = "1.3.6.1.5.5.7.24.1";

// The same digit means different things in different attributes: "3" is kCertRep as a message type
// but kPending as a status. Each value must be compared with the attribute it belongs to.
const char kCertRep[] = "3";
const char kPkcsReq[] = "19";
const char kCertPoll[] = "20";
const char kSuccess[] = "0";
const char kFailure[] = "2";
const char kPending[] = "3";

// Indexed by the number in the failInfo attribute, so the order is fixed: 2 gives badRequest.
const char* const kFailInfoNames[] = {"badAlg", "badMessageCheck", "badRequest", "badTime",
                                      "badCertId"};

// Copies the bytes, as the BIO keeps its memory; the result may outlive the BIO.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

QByteArray cmsDer(const CMS_ContentInfo* c) { return der<CMS_ContentInfo, i2d_CMS_ContentInfo>(c); }
QByteArray nameDer(const X509_NAME* n) { return der<X509_NAME, i2d_X509_NAME>(n); }

// The CA's answer may come enveloped with single DES (Debian's scepserver does so). What it
// holds is the issued certificate, public anyway, and the CA's signature covers the envelope,
// so a weak cipher there reveals and changes nothing; what this client sends is enveloped
// with AES or DES3 alone. Single DES lives in OpenSSL's legacy provider, loaded into a
// library context of this file's own, used only to open that envelope.
OSSL_LIB_CTX* answerContext()
{
    // Built on the first call and kept for the life of the process. C++ runs the initialiser once
    // even when several threads arrive together.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c) {
            // Once any provider is loaded explicitly, OpenSSL no longer falls back to the default
            // one by itself, so it is loaded by name next to the legacy one.
            OSSL_PROVIDER_load(c, "default");
            OSSL_PROVIDER_load(c, "legacy");
        }
        // Drops what a failed load left behind, which would otherwise turn up in a later message
        // about something else.
        ERR_clear_error();
        return c;
    }();
    return context;
}

// With a context, d2i fills an empty object created in it. The object keeps that context, and this
// is how CMS_decrypt later finds the legacy ciphers. Without one, OpenSSL's default context
// applies. Null when the data does not parse.
Cms readCms(const QByteArray& data, OSSL_LIB_CTX* context = nullptr)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    CMS_ContentInfo* ci = context ? CMS_ContentInfo_new_ex(context, nullptr) : nullptr;
    if (context && !ci)
        return Cms();
    // A failed parse frees what it was given.
    ci = d2i_CMS_ContentInfo(context ? &ci : nullptr, &p, data.size());
    return Cms(ci);
}

// getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
// from got until n bytes are there. After false the buffer may be partly filled and must not be
// used.
bool randomBytes(unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// DER of SEQUENCE { parts }.
QByteArray sequence(const QByteArray& parts)
{
    // 0x30 is the SEQUENCE tag. A length below 128 takes one byte; a longer one takes a byte with
    // the top bit set and the count of length bytes, then the length itself, highest byte first.
    // 300 bytes of parts thus begin 30 82 01 2C.
    QByteArray out(1, char(0x30));
    const int n = parts.size();
    if (n < 0x80) {
        out += char(n);
    } else {
        QByteArray len;
        for (int v = n; v > 0; v >>= 8)
            len.prepend(char(v & 0xff));
        out += char(0x80 | len.size());
        out += len;
    }
    return out + parts;
}

// One signed attribute's single value of the given type; empty when absent or not one.
QByteArray signedValue(CMS_SignerInfo* si, const char* oid, int type, bool* present = nullptr)
{
    // A missing attribute, a repeated one and a value of another ASN.1 type all come back empty,
    // and so fail the equality checks in enrolWith. The 1 accepts dotted numbers only, not names.
    Obj obj(OBJ_txt2obj(oid, 1));
    // -3: exactly one attribute of this type, with exactly one value.
    const auto* s = static_cast<const ASN1_STRING*>(
        obj ? CMS_signed_get0_data_by_OBJ(si, obj.get(), -3, type) : nullptr);
    if (present)
        *present = s != nullptr;
    ERR_clear_error();
    return s ? QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                          ASN1_STRING_length(s))
             : QByteArray();
}

// A signed attribute is covered by the signature, so each one must be added before CMS_final
// computes it.
bool addSigned(CMS_SignerInfo* si, const char* oid, int type, const QByteArray& value)
{
    Obj obj(OBJ_txt2obj(oid, 1));
    return obj &&
           CMS_signed_add1_attr_by_OBJ(si, obj.get(), type, value.constData(), value.size()) == 1;
}

// Compares whole names, ignoring case: "aes" counts as AES, "AES256" does not.
bool hasCapability(const QStringList& caps, const char* name)
{
    for (const QString& c : caps)
        if (c.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// X509_check_issued compares names and extensions without touching the signature, so X509_verify
// has to confirm that the CA's key really made it.
bool issuedBy(X509* cert, X509* ca)
{
    EVP_PKEY* key = X509_get0_pubkey(ca);
    return X509_check_issued(ca, cert) == X509_V_OK && key && X509_verify(cert, key) == 1;
}

}  // namespace

CScepClient::CScepClient(const CScepOptions& options) : mOptions(options) {}

bool CScepClient::capabilities(QStringList& out, QString* error)
{
    CHttpExchange get;
    get.pathAndQuery = mOptions.url.path.toUtf8() + "?operation=GetCACaps";
    get.timeoutSeconds = mOptions.timeoutSeconds;
    get.maxAnswer = 64 * 1024;
    QByteArray answer;
    bool httpStatus = false;
    if (!CEnrollHttp::exchange(mOptions.url, get, answer, error, &httpStatus)) {
        // A server too old to say what it offers answers with an error status.
        if (!httpStatus)
            return false;
        // Success with an empty list, which enrolWith then turns into a refusal for want of a
        // cipher. exchange may have filled *error by now, so callers must go by the return value.
        out.clear();
        return true;
    }
    QStringList caps;
    const QList<QByteArray> lines = answer.split('\n');
    for (const QByteArray& line : lines) {
        // Splitting at LF leaves the CR of a CRLF line end, which trimmed() removes; blank lines
        // are dropped.
        const QString cap = QString::fromLatin1(line.trimmed());
        if (!cap.isEmpty())
            caps << cap;
    }
    out = caps;
    return true;
}

bool CScepClient::caCertificates(QList<QByteArray>& out, QString* error)
{
    CHttpExchange get;
    get.pathAndQuery = mOptions.url.path.toUtf8() + "?operation=GetCACert";
    // Encoded, since an identifier holding & or a space would otherwise break up the query.
    if (!mOptions.caIdentifier.isEmpty())
        get.pathAndQuery += "&message=" + QUrl::toPercentEncoding(mOptions.caIdentifier);
    get.asn1Answer = true;
    get.timeoutSeconds = mOptions.timeoutSeconds;
    QByteArray answer;
    if (!CEnrollHttp::exchange(mOptions.url, get, answer, error))
        return false;
    QList<QByteArray> certs;
    // The server may answer with one bare certificate or with a bundle, so the bytes are tried as
    // the first and then as the second. Either way certs ends up as a list of DER encodings in the
    // server's order.
    if (Cert one = readCertificate(answer)) {
        certs << certificateDer(one.get());
    } else if (Cms chain = readCms(answer)) {
        // An RA and its CA: a certificates-only signedData.
        if (OBJ_obj2nid(CMS_get0_type(chain.get())) == NID_pkcs7_signed) {
            // The get1 call returns references of its own, which Certs releases. It gives null
            // when the bundle holds no certificates, hence the test of all in the loop.
            Certs all(CMS_get1_certs(chain.get()));
            for (int i = 0; all && i < sk_X509_num(all.get()); ++i)
                certs << certificateDer(sk_X509_value(all.get(), i));
        }
    }
    ERR_clear_error();
    if (certs.isEmpty()) {
        if (error)
            *error = tr("The SCEP server at %1 gave no CA certificate.").arg(mOptions.url.text());
        return false;
    }
    out = certs;
    return true;
}

bool CScepClient::enrol(const QByteArray& request, ICardKey& key, QByteArray& certificate,
                        QString* error)
{
    // enrolWith changes this only where the CA refuses or still holds the request, so a return for
    // another reason leaves Failed in place.
    mOutcome = Outcome::Failed;
    mCaCertificates.clear();
    const bool ok = enrolWith(request, key, certificate, error);
    ERR_clear_error();
    if (ok)
        mOutcome = Outcome::Issued;
    return ok;
}

bool CScepClient::enrolWith(const QByteArray& request, ICardKey& key, QByteArray& certificate,
                            QString* error)
{
    // Returns false, so that a failing step can report its reason and leave in one statement.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Takes the error queue at the moment of the call, so nothing may clear the queue between the
    // failing OpenSSL call and this.
    auto encodingFailed = [&]() {
        return fail(
            tr("OpenSSL could not build the SCEP message: %1.").arg(COpensslErrors::take().text));
    };
    const QString server = mOptions.url.text();

    // The request must be the card key's, and an RSA key: the answer comes enveloped to it.
    Req req = readRequest(request);
    if (!req)
        return fail(tr("The data is not a PKCS #10 request."));
    // Borrowed from req, which has to live to the end of the method, where the issued certificate
    // is compared with this key.
    EVP_PKEY* reqKey = X509_REQ_get0_pubkey(req.get());
    CCardPKey cardKey(key);
    if (!cardKey.get())
        return fail(cardKey.error());
    if (!reqKey || EVP_PKEY_eq(reqKey, cardKey.get()) != 1)
        return fail(tr("The request is not for the card's key."));

    QStringList caps;
    if (!capabilities(caps, error))
        return false;
    // Tested in order of preference, and SCEPStandard stands for AES, SHA-256 and POST together. A
    // server listing DES3, SHA-1 and SHA-512 gets DES3 with SHA-512, sent by GET; one that adds
    // AES gets AES.
    const EVP_CIPHER* cipher = hasCapability(caps, "AES") || hasCapability(caps, "SCEPStandard")
                                   ? EVP_aes_128_cbc()
                               : hasCapability(caps, "DES3") ? EVP_des_ede3_cbc()
                                                             : nullptr;
    const EVP_MD* md = hasCapability(caps, "SHA-256") || hasCapability(caps, "SCEPStandard")
                           ? EVP_sha256()
                       : hasCapability(caps, "SHA-512") ? EVP_sha512()
                       : hasCapability(caps, "SHA-1")   ? EVP_sha1()
                                                        : nullptr;
    const QString capsText = caps.isEmpty() ? tr("none") : caps.join(QStringLiteral(", "));
    // Single DES and MD5, what a server that names nothing offers, are broken.
    if (!cipher)
        return fail(tr("The SCEP server at %1 offers neither AES nor DES3 (it offers: %2).")
                        .arg(server, capsText));
    if (!md)
        return fail(tr("The SCEP server at %1 offers no SHA-1 or SHA-2 digest (it offers: %2).")
                        .arg(server, capsText));
    const bool post =
        hasCapability(caps, "POSTPKIOperation") || hasCapability(caps, "SCEPStandard");

    // The CA, and whom the request is enveloped to: an RA's certificate that may encrypt
    // when there is one, else the CA's own.
    QList<QByteArray> caDer;
    if (!caCertificates(caDer, error))
        return false;
    Certs caCerts(sk_X509_new_null());
    if (!caCerts)
        return encodingFailed();
    for (const QByteArray& d : caDer) {
        X509* c = readCertificate(d).release();
        // The stack owns c only once the push has succeeded. Until then it must be freed here, and
        // X509_free accepts null.
        if (!c || !sk_X509_push(caCerts.get(), c)) {
            X509_free(c);
            return fail(
                tr("The SCEP server at %1 gave a CA certificate OpenSSL cannot read.").arg(server));
        }
    }
    X509* ca = nullptr;
    X509* recipient = nullptr;
    for (int i = 0; i < sk_X509_num(caCerts.get()); ++i) {
        X509* c = sk_X509_value(caCerts.get(), i);
        const bool isCa = X509_check_ca(c) > 0;
        // OpenSSL reports all bits set when a certificate has no key usage extension, so such a
        // certificate counts as one that may encrypt.
        const bool encrypts = X509_get_key_usage(c) & KU_KEY_ENCIPHERMENT;
        // The first match wins for each role. From a CA, an RA certificate for signing and one for
        // encryption, in that order, ca is the first and recipient the third. Both pointers are
        // borrowed from caCerts.
        if (isCa && !ca)
            ca = c;
        if (!isCa && encrypts && !recipient)
            recipient = c;
    }
    // With no certificate marked as a CA the first one takes the role. Index 0 exists, because
    // caCertificates fails on an empty list.
    if (!ca)
        ca = sk_X509_value(caCerts.get(), 0);
    if (!recipient)
        recipient = ca;
    // The fingerprint is the 32 raw bytes of SHA-256 over the DER encoding, not hex text; hex is
    // used for the message alone.
    if (!mOptions.caFingerprint.isEmpty()) {
        X509* pinned = nullptr;
        for (int i = 0; i < sk_X509_num(caCerts.get()); ++i) {
            X509* c = sk_X509_value(caCerts.get(), i);
            if (QCryptographicHash::hash(certificateDer(c), QCryptographicHash::Sha256) ==
                mOptions.caFingerprint)
                pinned = c;
        }
        if (!pinned)
            return fail(tr("The SCEP server at %1 gave a CA certificate other than the one "
                           "expected (SHA-256 %2).")
                            .arg(server, QString::fromLatin1(mOptions.caFingerprint.toHex())));
        // The fingerprint vouches for one certificate, so the recipient must be that one or be
        // issued by it directly; an intermediate between the two is refused.
        if (recipient != pinned && !issuedBy(recipient, pinned))
            return fail(tr("The SCEP server at %1 gave an RA certificate that the expected CA "
                           "did not issue.")
                            .arg(server));
        ca = pinned;
    }
    // Stored only after the fingerprint check, and kept when a later step fails, until the next
    // enrol clears it.
    mCaCertificates = caDer;

    // The self-signed certificate the protocol signs with and encrypts the answer to.
    const QByteArray spki = key.publicKeyInfo();
    // Derived from the public key, so the request and its polls share one transaction, and the
    // same key information gives the same 64 hex digits in a later run.
    const QByteArray transactionId =
        QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toHex().toUpper();
    Cert self(X509_new());
    unsigned char serialBytes[8];
    if (!randomBytes(serialBytes, sizeof serialBytes))
        return fail(tr("The system's random source failed."));
    // Keeps the serial below 2^63, so its DER integer never needs an extra leading zero byte.
    serialBytes[0] &= 0x7f;
    Bn serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    X509_NAME* subject = X509_REQ_get_subject_name(req.get());
    // The value 2 stands for X.509 version 3. Subject and issuer are both the request's name, as
    // in any self-signed certificate. The start lies an hour back, so a server whose clock runs a
    // little behind still finds the certificate valid; it ends a day from now.
    if (!self || !serial || !X509_set_version(self.get(), 2) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(self.get())) ||
        !X509_set_subject_name(self.get(), subject) || !X509_set_issuer_name(self.get(), subject) ||
        !X509_gmtime_adj(X509_getm_notBefore(self.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(self.get()), 86400) ||
        !X509_set_pubkey(self.get(), reqKey))
        return encodingFailed();
    // X509_sign returns the signature's length, so anything above zero is success. The card's own
    // reason is preferred in the message, with OpenSSL's queue as the fallback.
    if (X509_sign(self.get(), cardKey.get(), md) <= 0) {
        const QString why = cardKey.error();
        return fail(why.isEmpty() ? tr("The card could not sign the SCEP certificate: %1.")
                                        .arg(COpensslErrors::take().text)
                                  : why);
    }

    // One pkiMessage: the content enveloped to the recipient, signed by the card.
    auto message = [&](const char* type, const QByteArray& content, QByteArray& nonce,
                       QByteArray& out) {
        // recipient belongs to caCerts. The extra reference lets this stack free it without taking
        // it away from there.
        Certs to(sk_X509_new_null());
        if (!to || !X509_up_ref(recipient) || !sk_X509_push(to.get(), recipient))
            return encodingFailed();
        Bio in(BIO_new_mem_buf(content.constData(), content.size()));
        // CMS_BINARY keeps the content byte for byte; without it OpenSSL would convert line ends
        // as for mail text and spoil the DER.
        Cms envelope(CMS_encrypt(to.get(), in.get(), cipher, CMS_BINARY));
        const QByteArray envelopeDer = envelope ? cmsDer(envelope.get()) : QByteArray();
        unsigned char n[16];
        if (envelopeDer.isEmpty())
            return encodingFailed();
        if (!randomBytes(n, sizeof n))
            return fail(tr("The system's random source failed."));
        // New for each message and handed back to the caller, because exchange expects to find it
        // again as the answer's recipient nonce.
        nonce = QByteArray(reinterpret_cast<const char*>(n), sizeof n);
        // CMS_PARTIAL holds the signature back until the signer and its attributes are in place.
        // CMS_final below then takes in the envelope, adds its digest and has the card sign.
        Cms signedData(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
        CMS_SignerInfo* si = signedData
                                 ? CMS_add1_signer(signedData.get(), self.get(), cardKey.get(), md,
                                                   CMS_NOSMIMECAP | CMS_BINARY)
                                 : nullptr;
        if (!si || !addSigned(si, kTransactionId, V_ASN1_PRINTABLESTRING, transactionId) ||
            !addSigned(si, kMessageType, V_ASN1_PRINTABLESTRING, type) ||
            !addSigned(si, kSenderNonce, V_ASN1_OCTET_STRING, nonce))
            return encodingFailed();
        Bio data(BIO_new_mem_buf(envelopeDer.constData(), envelopeDer.size()));
        if (CMS_final(signedData.get(), data.get(), nullptr, CMS_BINARY) != 1) {
            const QString why = cardKey.error();
            return fail(why.isEmpty() ? tr("The card could not sign the SCEP message: %1.")
                                            .arg(COpensslErrors::take().text)
                                      : why);
        }
        out = cmsDer(signedData.get());
        return !out.isEmpty() || encodingFailed();
    };

    // Sends one message and checks the CertRep: its signer, transaction and nonce.
    auto exchange = [&](const QByteArray& pkiMessage, const QByteArray& nonce, QByteArray& status,
                        CMS_SignerInfo*& si, Cms& rep, QByteArray& content) {
        CHttpExchange x;
        x.pathAndQuery = mOptions.url.path.toUtf8() + "?operation=PKIOperation";
        if (post) {
            x.body = pkiMessage;
            x.contentType = "application/x-pki-message";
        } else {
            // Base64 uses +, / and =, and an unescaped + would be read as a space in a query.
            x.pathAndQuery += "&message=" + QUrl::toPercentEncoding(pkiMessage.toBase64());
        }
        x.asn1Answer = true;
        x.timeoutSeconds = mOptions.timeoutSeconds;
        QByteArray answer;
        if (!CEnrollHttp::exchange(mOptions.url, x, answer, error))
            return false;
        rep = readCms(answer);
        // With exactly one signer, the attributes read below surely belong to the signature that
        // is verified.
        if (!rep || OBJ_obj2nid(CMS_get0_type(rep.get())) != NID_pkcs7_signed ||
            sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(rep.get())) != 1)
            return fail(tr("The SCEP server at %1 answered with no signed message.").arg(server));
        // Points into rep, so it is valid only while the caller keeps that object; the next
        // exchange replaces both.
        si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(rep.get()), 0);
        // Signed by a certificate GetCACert gave, and by nothing the answer brings itself.
        X509* signer = nullptr;
        CMS_set1_signers_certs(rep.get(), caCerts.get(), CMS_NOINTERN);
        // signer stays null when no certificate in caCerts matches the signer named in the answer,
        // and verified then stays false.
        CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
        bool verified = false;
        ASN1_OCTET_STRING** inner = CMS_get0_content(rep.get());
        if (signer && inner && *inner) {
            Bio out(BIO_new(BIO_s_mem()));
            // No chain is built, which is why the store may be null: being in caCerts is what
            // qualifies the signer. The signature and the content's digest are still checked.
            verified = CMS_verify(rep.get(), caCerts.get(), nullptr, nullptr, out.get(),
                                  CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
            content = bioBytes(out.get());
        } else if (signer) {
            // FAILURE and PENDING carry no content: the signature over the attributes.
            verified = CMS_SignerInfo_verify(si) == 1;
            content.clear();
        }
        ERR_clear_error();
        if (!verified)
            return fail(tr("The SCEP server's answer is not signed by its CA or RA "
                           "certificate."));
        // Read only after verification, since the signature is what ties these attributes to the
        // signer.
        if (signedValue(si, kMessageType, V_ASN1_PRINTABLESTRING) != kCertRep ||
            signedValue(si, kTransactionId, V_ASN1_PRINTABLESTRING) != transactionId)
            return fail(tr("The SCEP server's answer is not for this request."));
        if (signedValue(si, kRecipientNonce, V_ASN1_OCTET_STRING) != nonce)
            return fail(tr("The SCEP server's answer does not carry this message's nonce: it may "
                           "be a replay."));
        // Empty when the attribute is missing, which matches none of the known statuses and ends
        // at the last status check.
        status = signedValue(si, kPkiStatus, V_ASN1_PRINTABLESTRING);
        return true;
    };

    QByteArray pkiMessage, nonce, status, content;
    const QByteArray requestBytes = requestDer(req.get());
    if (!message(kPkcsReq, requestBytes, nonce, pkiMessage))
        return false;
    // Declared outside the lambda, as si and the attributes read from it after the loop need the
    // last answer to be still alive.
    Cms rep;
    CMS_SignerInfo* si = nullptr;
    if (!exchange(pkiMessage, nonce, status, si, rep, content))
        return false;
    // While the CA holds the request: CertPoll for the issuer's and the request's names.
    const QByteArray issuerAndSubject =
        sequence(nameDer(X509_get_subject_name(ca)) + nameDer(subject));
    // With pollAttempts at 3 and a CA that stays pending, the request is followed by three polls,
    // and attempt 3 gives up: four messages in all. With 0 it gives up without polling.
    for (int attempt = 0; status == kPending; ++attempt) {
        if (attempt >= mOptions.pollAttempts) {
            mOutcome = Outcome::StillPending;
            return fail(tr("The CA still holds the request after %1 polls (transaction %2).")
                            .arg(mOptions.pollAttempts)
                            .arg(QString::fromLatin1(transactionId)));
        }
        // Blocks the calling thread, so a full run may last pollAttempts times this interval plus
        // the exchanges themselves.
        std::this_thread::sleep_for(std::chrono::seconds(mOptions.pollIntervalSeconds));
        // Each poll is signed by the card afresh, with a new nonce under the same transaction.
        if (!message(kCertPoll, issuerAndSubject, nonce, pkiMessage) ||
            !exchange(pkiMessage, nonce, status, si, rep, content))
            return false;
    }
    if (status == kFailure) {
        mOutcome = Outcome::Refused;
        const QByteArray code = signedValue(si, kFailInfo, V_ASN1_PRINTABLESTRING);
        bool isNumber = false;
        const int n = code.toInt(&isNumber);
        // A code that is no number or has no entry in the table falls back to the general text:
        // "2" gives badRequest, "7" gives no reason given.
        QString reason = isNumber && n >= 0 && n < int(sizeof kFailInfoNames / sizeof(char*))
                             ? QLatin1String(kFailInfoNames[n])
                             : tr("no reason given");
        const QString text = QString::fromUtf8(signedValue(si, kFailInfoText, V_ASN1_UTF8STRING));
        if (!text.isEmpty())
            reason += QStringLiteral(": ") + text;
        return fail(tr("The CA refused the request (%1).").arg(reason));
    }
    if (status != kSuccess)
        return fail(tr("The SCEP server's answer has no valid status."));

    // The certificate, enveloped to the self-signed certificate: the card opens it.
    Cms envelope = readCms(content, answerContext());
    if (!envelope || OBJ_obj2nid(CMS_get0_type(envelope.get())) != NID_pkcs7_enveloped)
        return fail(tr("The SCEP server's answer holds no enveloped certificate."));
    Bio opened(BIO_new(BIO_s_mem()));
    // self serves to find the envelope's entry for this recipient, by issuer and serial number;
    // the key operation itself goes to the card.
    if (CMS_decrypt(envelope.get(), cardKey.get(), self.get(), nullptr, opened.get(), CMS_BINARY) !=
        1) {
        const QString why = cardKey.error();
        return fail(why.isEmpty() ? tr("The card could not open the CA's answer: %1.")
                                        .arg(COpensslErrors::take().text)
                                  : why);
    }
    // The opened envelope holds another signedData, used purely as a container: its certificates
    // are taken, and each is judged by its own key and signature.
    Cms issued = readCms(bioBytes(opened.get()));
    Certs certs(issued && OBJ_obj2nid(CMS_get0_type(issued.get())) == NID_pkcs7_signed
                    ? CMS_get1_certs(issued.get())
                    : nullptr);
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* c = sk_X509_value(certs.get(), i);
        // The CA may send its own chain along, so the certificate is picked by its key and not by
        // its position.
        if (EVP_PKEY_eq(X509_get0_pubkey(c), reqKey) != 1)
            continue;
        // Any certificate from GetCACert may be the issuer, not just the one chosen as ca.
        for (int j = 0; j < sk_X509_num(caCerts.get()); ++j)
            if (issuedBy(c, sk_X509_value(caCerts.get(), j))) {
                certificate = certificateDer(c);
                return true;
            }
        // Reached by the first certificate with the card's key when none of the CA certificates
        // issued it; later entries are not tried.
        return fail(tr("The certificate the CA sent was not issued by its CA certificate."));
    }
    return fail(tr("The CA's answer holds no certificate for the card's key."));
}
