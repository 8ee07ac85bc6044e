/*
 * Manages key pairs, requests and certificates on a card through one PKCS#11 session, with OpenSSL
 * doing the parsing and encoding. Callers open() a session, login() where private keys are needed,
 * and then run the steps. The audited steps wrap private workers: beginStep arms the "started"
 * line, the worker calls changeStarts just before its card operation, and audit records the end in
 * inventory and log. A pair generated in this session is remembered in mMade, so that the request
 * and the certificate that follow need no search; close() forgets it.
 */
#include "operations/cardobjects.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <memory>

#include "operations/attributeread.h"
#include "operations/audit.h"
#include "operations/inventoryrecorder.h"
#include "operations/operation.h"
#include "operations/pkcs11cardkey.h"
#include "operations/requestextensions.h"
#include "token/cardbinding.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {

// The freeing function is a template argument, so these pointers carry no deleter state and stay
// the size of a raw pointer. It has to return void: that is why Bio uses BIO_free_all, since
// BIO_free returns int.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Req = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Obj = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Octets =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Null when there is no module instance. list() and exportCertificate() do not test for that
// themselves: find() fails without a module and so leaves them no handle to read.
CK_FUNCTION_LIST_PTR functions()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    return p11 ? p11->mFunctionList : nullptr;
}

// Returns false so that a caller can set the reason and leave in one statement; error may be null,
// as in the helpers below.
bool noModule(QString* error)
{
    if (error)
        *error = CCardObjects::tr("The card's module is not loaded.");
    return false;
}

bool encodingFailed(QString* error)
{
    if (error)
        *error = CCardObjects::tr("OpenSSL could not encode the request or certificate.");
    return false;
}

QString rvText(CK_RV rv) { return QStringLiteral("0x%1").arg(qulonglong(rv), 0, 16); }

// what is a verb phrase already translated, such as "sign the request", set into the sentence with
// the raw return code: CKR_DEVICE_ERROR shows as 0x30.
QString cardRefused(const QString& what, CK_RV rv)
{
    return CCardObjects::tr("The card refused to %1 (%2).").arg(what, rvText(rv));
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the bytes are copied and the
// result may outlive the BIO.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

QString nameText(const X509_NAME* name)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The RFC 2253 form lists the fields last to first, so /O=b/CN=a prints as CN=a,O=b. Without
    // the ESC_MSB flag, letters beyond ASCII stay UTF-8 instead of turning into backslash hex
    // escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(bioText(bio.get()));
}

// prime256v1 becomes P-256 and secp384r1 becomes P-384; a curve without a NIST name keeps
// OpenSSL's short name.
QString curveName(int nid)
{
    const char* nist = EC_curve_nid2nist(nid);
    return nist ? QString::fromLatin1(nist) : QString::fromLatin1(OBJ_nid2sn(nid));
}

// The text shown and recorded for a key, such as RSA 2048 or EC P-256. list() builds the same
// wording from the card's attributes without making a key, so a change here must be made there
// too.
QString keyTypeOf(const EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        return QStringLiteral("RSA %1").arg(EVP_PKEY_get_bits(key));
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char group[64] = {0};
        size_t len = 0;
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len);
        return QStringLiteral("EC %1").arg(curveName(OBJ_sn2nid(group)));
    }
    return QStringLiteral("?");
}

QDateTime timeOf(const ASN1_TIME* t)
{
    struct tm tm = {};
    // ASN1_TIME_to_tm takes a null time to mean the current time, so null is ruled out first and
    // gives an invalid QDateTime, as a malformed time does.
    if (!t || !ASN1_TIME_to_tm(t, &tm))
        return QDateTime();
    // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January
    // 2025.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// o.der must be set before the call, because the SHA-256 is taken over it and not over cert.
// Handle, id and label stay as the caller set them, since the certificate does not hold them.
void fillCertificate(CCardObject& o, X509* cert)
{
    o.subject = nameText(X509_get_subject_name(cert));
    o.issuer = nameText(X509_get_issuer_name(cert));
    Bn serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (serial) {
        // BN_bn2hex allocates upper-case hex without a prefix (serial 26 gives 1A), which is ours
        // to free.
        char* hex = BN_bn2hex(serial.get());
        o.serial = QString::fromLatin1(hex);
        OPENSSL_free(hex);
    }
    o.notBefore = timeOf(X509_get0_notBefore(cert));
    o.notAfter = timeOf(X509_get0_notAfter(cert));
    o.sha256 = QCryptographicHash::hash(o.der, QCryptographicHash::Sha256).toHex();
    if (const EVP_PKEY* key = X509_get0_pubkey(cert))
        o.keyType = keyTypeOf(key);
}

using Refusal = CCardObjects::ImportRefusal;

// A certificate from DER bytes; *after: how many bytes follow it. TRUSTED CERTIFICATE blocks
// carry OpenSSL's trust settings after the certificate, which belong to it.
Cert fromDer(const QByteArray& der, bool trusted, int* after)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* p = begin;
    // The decoder moves p past what it consumed, so the distance from begin is the certificate's
    // own length: 1000 bytes read from a buffer of 1002 leave *after at 2. A failed decode reports
    // 0 as well, so the returned pointer has to be tested first.
    Cert cert(trusted ? d2i_X509_AUX(nullptr, &p, der.size()) : d2i_X509(nullptr, &p, der.size()));
    *after = cert ? int(der.size() - (p - begin)) : 0;
    return cert;
}

// A card's certificate value: its DER, nothing after it.
Cert cardCertificate(const QByteArray& der)
{
    int after = 0;
    Cert cert = fromDer(der, false, &after);
    // A value that did not decode has after at 0 too, but a null cert, so both kinds of bad value
    // end as null. The move is needed because a conditional expression would otherwise try to copy
    // the named pointer.
    return after == 0 ? std::move(cert) : Cert();
}

// A card's certificate value in PEM; empty when it is none.
QByteArray certificatePem(const QByteArray& der)
{
    Cert cert = cardCertificate(der);
    Bio bio(BIO_new(BIO_s_mem()));
    if (!cert || !bio || !PEM_write_bio_X509(bio.get(), cert.get()))
        return QByteArray();
    return bioText(bio.get());
}

// Common exit for refused certificate data: sets the text and the reason, either of which may be
// null, and empties OpenSSL's error queue so that a failed parse is not taken for the error of a
// later call.
bool refuse(QString* error, Refusal* refusal, Refusal why, const QString& text)
{
    if (error)
        *error = text;
    if (refusal)
        *refusal = why;
    ERR_clear_error();
    return false;
}

// Every certificate in data; see CCardObjects::readCertificates.
bool readAll(const QByteArray& data, std::vector<Cert>& out, QString* error, Refusal* refusal)
{
    out.clear();
    const QString notOne = QCoreApplication::translate(
        "CCardObjects", "The file is not an X.509 certificate (PEM or DER).");
    // Tested before any parsing, so the sizes passed on to OpenSSL are bounded; a file of exactly
    // the limit is still read.
    if (data.size() > CCardObjects::kCertificateFileLimit)
        return refuse(
            error, refusal, Refusal::TooLarge,
            QCoreApplication::translate(
                "CCardObjects", "The file is larger than 1 MiB: too large for a certificate."));
    // Runs in step with out: after[i] is the number of bytes left behind out[i].
    std::vector<int> after;
    // A certificate is longer than 127 bytes, so its DER opens with 0x30 and a long-form
    // length (0x81 to 0x84); in text that pair is no UTF-8, so no PEM file opens so. The
    // form is chosen by the opening alone, never by text found inside DER.
    const bool der = data.size() >= 2 && uchar(data[0]) == 0x30 && uchar(data[1]) >= 0x81 &&
                     uchar(data[1]) <= 0x84;
    // A 1000-byte certificate opens with 30 82 03 E4: the length bytes say 996, and the header
    // adds 4. This form yields one certificate; whatever follows it is counted and refused below.
    if (der) {
        int trailing = 0;
        Cert cert = fromDer(data, false, &trailing);
        if (!cert)
            return refuse(error, refusal, Refusal::NotACertificate, notOne);
        out.push_back(std::move(cert));
        after.push_back(trailing);
    } else {
        // The BIO reads data in place, so data has to outlive it. PEM_read_bio skips text ahead of
        // a BEGIN line, so remarks between the blocks are passed over.
        Bio bio(BIO_new_mem_buf(data.constData(), data.size()));
        for (;;) {
            char* name = nullptr;
            char* header = nullptr;
            unsigned char* bytes = nullptr;
            long length = 0;
            if (!bio || !PEM_read_bio(bio.get(), &name, &header, &bytes, &length)) {
                // The end of the text, or a block that is no PEM at all.
                const unsigned long e = ERR_peek_last_error();
                // Running out of text is reported as "no start line", which is the normal way out
                // once a certificate was found. Another error, such as a block cut off before its
                // END line, refuses the file even when earlier blocks were good.
                const bool end =
                    ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
                if (!end || out.empty())
                    return refuse(error, refusal, Refusal::NotACertificate, notOne);
                break;
            }
            // Copied so that OpenSSL's three buffers can be freed here, ahead of the continue and
            // the refusal below.
            const QByteArray kind(name);
            const QByteArray content(reinterpret_cast<const char*>(bytes), int(length));
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_free(bytes);
            const bool trusted = kind == PEM_STRING_X509_TRUSTED;
            if (kind != PEM_STRING_X509 && kind != PEM_STRING_X509_OLD && !trusted)
                continue;  // a key or a request beside the certificates
            int trailing = 0;
            Cert cert = fromDer(content, trusted, &trailing);
            if (!cert)
                return refuse(error, refusal, Refusal::NotACertificate, notOne);
            out.push_back(std::move(cert));
            after.push_back(trailing);
        }
    }
    // One bad certificate refuses the whole file, so a caller is not left with a part of it. On
    // true, out holds at least one certificate, in the order of the data and with repeats kept.
    for (size_t i = 0; i < out.size(); ++i) {
        QString why;
        struct tm tm = {};
        if (after[i] > 0)
            why = QCoreApplication::translate(
                      "CCardObjects",
                      "The certificate is followed by %1 bytes that are not part of it.")
                      .arg(after[i]);
        else if (!ASN1_TIME_to_tm(X509_get0_notAfter(out[i].get()), &tm))
            why = QCoreApplication::translate(
                "CCardObjects",
                "The certificate's end of validity (notAfter) is not a valid time.");
        if (why.isEmpty())
            continue;
        // With several certificates the reason names the place, counted from 1, as in "Certificate
        // 2 of 3 in the file".
        if (out.size() > 1)
            why =
                QCoreApplication::translate("CCardObjects", "Certificate %1 of %2 in the file: %3")
                    .arg(i + 1)
                    .arg(out.size())
                    .arg(why);
        out.clear();
        return refuse(error, refusal, Refusal::Malformed, why);
    }
    // A PEM file read to its end leaves the "no start line" error queued, though nothing failed.
    ERR_clear_error();
    return true;
}

// Of the different certificates in certs, those for which fits is true; their indexes.
std::vector<size_t> certificatesThatFit(const std::vector<Cert>& certs,
                                        const std::function<bool(const EVP_PKEY*)>& fits)
{
    // The indexes come out in ascending order. A repeat is looked for among the found ones only,
    // which is enough: a repeat of one that did not fit fails fits again. Certificates A, B, A
    // that fit give 0 and 1.
    std::vector<size_t> found;
    for (size_t i = 0; i < certs.size(); ++i) {
        const EVP_PKEY* key = X509_get0_pubkey(certs[i].get());
        bool again = false;  // the same certificate twice is one certificate
        for (size_t j : found)
            again = again || X509_cmp(certs[i].get(), certs[j].get()) == 0;
        if (key && !again && fits(key))
            found.push_back(i);
    }
    // Decoding a certificate's key can leave errors queued, although a certificate that does not
    // fit is no failure here.
    ERR_clear_error();
    return found;
}

QByteArray derOf(X509* cert)
{
    // Given a null buffer pointer, i2d allocates the output itself, which is then ours to free; n
    // is 0 or less on failure, and the result is empty.
    unsigned char* buf = nullptr;
    const int n = i2d_X509(cert, &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

// Splits a distinguished name written as "/CN=a/O=b" or "CN=a,O=b" into its parts; a
// backslash keeps the next character as it is.
bool nameParts(const QString& text, QList<QPair<QString, QString>>& parts)
{
    // The first character picks the form: with a leading slash the commas are plain text, without
    // one the slashes are.
    const bool slashes = text.startsWith(QLatin1Char('/'));
    const QChar separator = slashes ? QLatin1Char('/') : QLatin1Char(',');
    QStringList pieces;
    QString current;
    for (int i = slashes ? 1 : 0; i < text.size(); ++i) {
        // The backslash is dropped and the character after it taken as text: /CN=a\/b/O=c splits
        // into CN=a/b and O=c. A backslash that ends the text has nothing to protect and stays.
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            current += text[++i];
        } else if (text[i] == separator) {
            pieces << current;
            current.clear();
        } else {
            current += text[i];
        }
    }
    // The last field has no separator behind it. A text that ends in a separator yields an empty
    // piece here, which the loop below refuses.
    pieces << current;
    for (const QString& piece : pieces) {
        // Only the first equals sign divides, so CN=a=b has the value a=b. An eq of 0 is a field
        // without a name, -1 a piece without the sign. On false, parts may hold the fields read so
        // far.
        const int eq = piece.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        const QString key = piece.left(eq).trimmed(), value = piece.mid(eq + 1).trimmed();
        if (key.isEmpty() || value.isEmpty())
            return false;
        parts.append({key, value});
    }
    return !parts.isEmpty();
}

// The X.509 name for a subject text, its fields in the order written; null with the reason when
// the text does not parse or OpenSSL refuses a field. No card is involved, so validSubject can use
// it as a test.
Name buildName(const QString& text, QString* error)
{
    QList<QPair<QString, QString>> parts;
    Name name(X509_NAME_new());
    if (!nameParts(text, parts)) {
        if (error)
            *error = CCardObjects::tr("The subject \"%1\" is not a name: write it as /CN=.../O=... or "
                        "CN=...,O=....")
                         .arg(text);
        return Name();
    }
    for (const auto& part : parts) {
        const QByteArray key = part.first.toUtf8(), value = part.second.toUtf8();
        // OpenSSL checks the field here: its name has to be one it knows or a dotted OID, and the
        // value has to keep the field's length limits (64 characters for CN). The -1 and 0 append
        // it as a component of its own.
        if (!X509_NAME_add_entry_by_txt(name.get(), key.constData(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.constData()),
                                        value.size(), -1, 0)) {
            if (error)
                *error =
                    CCardObjects::tr("The subject \"%1\" is not a valid name (field %2).").arg(text, part.first);
            return Name();
        }
    }
    return name;
}

// The key pair's public key as OpenSSL holds it, from the card's attributes.
PKey rsaKey(const QByteArray& modulus, const QByteArray& exponent)
{
    // PKCS#11 gives modulus and exponent as unsigned big-endian numbers, the form BN_bin2bn reads.
    Bn n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.constData()), modulus.size(),
                   nullptr));
    Bn e(BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.constData()), exponent.size(),
                   nullptr));
    // The builder refers to n and e until OSSL_PARAM_BLD_to_param has copied them, so both have to
    // live past that call.
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return PKey();
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return PKey();
    return PKey(key);
}

// Works for named curves: ecParams has to be the curve's OID in DER, and explicit curve parameters
// end as a null key. A point that is not on the curve is refused by EVP_PKEY_fromdata.
PKey ecKey(const QByteArray& ecParams, const QByteArray& ecPoint)
{
    const auto* p = reinterpret_cast<const unsigned char*>(ecParams.constData());
    Obj oid(d2i_ASN1_OBJECT(nullptr, &p, ecParams.size()));
    const auto* q = reinterpret_cast<const unsigned char*>(ecPoint.constData());
    // The card wraps the point in a DER OCTET STRING, while OpenSSL wants the bare point, so the
    // wrapping is taken off here.
    Octets point(d2i_ASN1_OCTET_STRING(nullptr, &q, ecPoint.size()));
    if (!oid || !point)
        return PKey();
    const char* group = OBJ_nid2sn(OBJ_obj2nid(oid.get()));
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!group || !bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data,
                                          size_t(point->length)))
        return PKey();
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return PKey();
    return PKey(key);
}

// Null when the bytes are no SubjectPublicKeyInfo, an empty array included.
PKey keyFromDer(const QByteArray& spki)
{
    const auto* p = reinterpret_cast<const unsigned char*>(spki.constData());
    return PKey(d2i_PUBKEY(nullptr, &p, spki.size()));
}

// One key type the tool can generate. bits is the modulus length or the curve's field size; it is
// compared with the card's mechanism limits and sizes the buffer for reading a new public key. nid
// names the curve and is NID_undef for RSA.
struct KeyShape {
    ECardKeyType type;
    const char* name;
    bool rsa;
    CK_ULONG bits;
    const char* oidDer;  // hex of the curve's OID, EC only
    int nid;
};

// The order here is the order allCardKeyTypes returns, and the names are what parseCardKeyType
// accepts. A new ECardKeyType needs a row: shapeOf answers with the first one, RSA 2048, for a
// type it does not find.
const KeyShape kKeys[] = {
    {ECardKeyType::Rsa2048, "rsa2048", true, 2048, nullptr, NID_undef},
    {ECardKeyType::Rsa3072, "rsa3072", true, 3072, nullptr, NID_undef},
    {ECardKeyType::Rsa4096, "rsa4096", true, 4096, nullptr, NID_undef},
    {ECardKeyType::EcP256, "ec-p256", false, 256, nullptr, NID_X9_62_prime256v1},
    {ECardKeyType::EcP384, "ec-p384", false, 384, nullptr, NID_secp384r1},
};

const KeyShape& shapeOf(ECardKeyType t)
{
    for (const KeyShape& k : kKeys)
        if (k.type == t)
            return k;
    return kKeys[0];
}

// Handles asked for at once: a listing's, and for one object two, so that a single
// match ends its search at the first answer and a second one still shows.
constexpr CK_ULONG kListBatch = 64;
constexpr CK_ULONG kOneObjectBatch = 2;

// The DER of the curve's OID, as CKA_EC_PARAMS wants it: 10 bytes for P-256, 06 08 and then the
// eight of the identifier.
QByteArray curveParams(int nid)
{
    unsigned char* buf = nullptr;
    const int n = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

}  // namespace

// The match is exact, case included; type keeps its value when nothing matches.
bool parseCardKeyType(const QString& text, ECardKeyType& type)
{
    for (const KeyShape& k : kKeys)
        if (text == QLatin1String(k.name)) {
            type = k.type;
            return true;
        }
    return false;
}

QString cardKeyTypeName(ECardKeyType type) { return QLatin1String(shapeOf(type).name); }

std::vector<ECardKeyType> allCardKeyTypes()
{
    std::vector<ECardKeyType> out;
    for (const KeyShape& k : kKeys)
        out.push_back(k.type);
    return out;
}

QString cardObjectKindName(CCardObject::Kind kind)
{
    switch (kind) {
    case CCardObject::PrivateKey:
        return QStringLiteral("private key");
    case CCardObject::PublicKey:
        return QStringLiteral("public key");
    case CCardObject::Certificate:
        return QStringLiteral("certificate");
    default:
        return QStringLiteral("other");
    }
}

QJsonObject cardObjectJson(const CCardObject& o)
{
    QJsonObject j;
    j.insert("class", cardObjectKindName(o.kind));
    j.insert("keyType", o.keyType);
    j.insert("id", QString::fromLatin1(o.id.toHex()));
    j.insert("label", o.label);
    // A card value that did not parse as a certificate still gets these keys, with empty texts.
    if (o.kind == CCardObject::Certificate) {
        j.insert("subject", o.subject);
        j.insert("issuer", o.issuer);
        j.insert("serial", o.serial);
        j.insert("notAfter", o.notAfter.toUTC().toString(Qt::ISODate));
        j.insert("sha256", QString::fromLatin1(o.sha256));
    }
    return j;
}

namespace {
// der goes first, since fillCertificate hashes it. The certificate comes from data and not from a
// card object, so handle, id and label are not filled in.
CCardObject listingOf(X509* cert)
{
    CCardObject out;
    out.kind = CCardObject::Certificate;
    out.der = derOf(cert);
    fillCertificate(out, cert);
    return out;
}
}  // namespace

// Repeated certificates are listed as often as they occur; out is empty on false.
bool CCardObjects::readCertificates(const QByteArray& data, std::vector<CCardObject>& out,
                                    QString* error, ImportRefusal* refusal)
{
    std::vector<Cert> certs;
    out.clear();
    if (!readAll(data, certs, error, refusal))
        return false;
    for (const Cert& cert : certs)
        out.push_back(listingOf(cert.get()));
    return true;
}

// Picks the one certificate made for the public key spki out of data that may carry its chain as
// well. An spki that does not decode leaves wanted null, so nothing fits and the refusal is
// NoMatchingKey. out is written only on true.
bool CCardObjects::certificateForKey(const QByteArray& data, const QByteArray& spki,
                                     CCardObject& out, QString* error, ImportRefusal* refusal)
{
    std::vector<Cert> certs;
    if (!readAll(data, certs, error, refusal))
        return false;
    PKey wanted = keyFromDer(spki);
    // EVP_PKEY_eq answers 1 for equal keys but 0 or a negative number otherwise, so the result is
    // compared with 1 and not used as a bool.
    const std::vector<size_t> fit = certificatesThatFit(
        certs, [&](const EVP_PKEY* key) { return wanted && EVP_PKEY_eq(key, wanted.get()) == 1; });
    if (fit.size() == 1) {
        out = listingOf(certs[fit[0]].get());
        return true;
    }
    if (fit.empty())
        return refuse(error, refusal, ImportRefusal::NoMatchingKey,
                      certs.size() == 1
                          ? CCardObjects::tr("The certificate does not carry the key pair's public key.")
                          : CCardObjects::tr("None of the %1 certificates carries the key pair's public key.")
                                .arg(certs.size()));
    return refuse(error, refusal, ImportRefusal::SeveralMatch,
                  CCardObjects::tr("%1 of the %2 certificates carry the key pair's public key: it is not clear "
                     "which one is meant.")
                      .arg(fit.size())
                      .arg(certs.size()));
}

// Data with two certificates is refused as well, since out can describe only one.
bool CCardObjects::parseCertificate(const QByteArray& data, CCardObject& out)
{
    std::vector<Cert> certs;
    if (!readAll(data, certs, nullptr, nullptr) || certs.size() != 1)
        return false;
    out = listingOf(certs[0].get());
    return true;
}

// Turns recording on. Until this is called auditLine returns at once, and neither the log nor the
// inventory hears of a step.
void CCardObjects::setAudit(const QString& reader, const QString& serial, const QString& card)
{
    mAuditing = true;
    mAuditReader = reader;
    mAuditSerial = serial;
    mAuditCard = card;
}

void CCardObjects::audit(const QString& operation, bool ok, const QString& message,
                         const QJsonObject& fields, qint64 ms, const CRecordFacts& facts)
{
    auditLine(operation, ok ? QStringLiteral("done") : QStringLiteral("failed"), message, fields,
              ms, facts);
}

void CCardObjects::auditCancelled(const QString& operation, const QString& message,
                                  const QJsonObject& fields)
{
    auditLine(operation, QStringLiteral("cancelled"), message, fields, 0, CRecordFacts());
}

// Writes its line on each call and leaves the step's state alone, unlike changeStarts, which
// writes once per beginStep.
void CCardObjects::auditStarted(const QString& operation, const QJsonObject& fields)
{
    auditLine(operation, QStringLiteral("started"), QString(), fields, 0, CRecordFacts());
}

void CCardObjects::auditEnded(const QString& operation, bool ok, const QString& message,
                              const QJsonObject& fields, qint64 ms)
{
    audit(operation, ok, message, fields, ms, CRecordFacts());
}

// Arms changeStarts for one "started" line. It has to run before the worker, because changeStarts
// takes the operation's name from mStep.
void CCardObjects::beginStep(const QString& operation)
{
    mStep = operation;
    mStepStarted = false;
}

// The workers call this right before the card operation and after the checks that can refuse
// without it, so a step refused earlier has only its end in the log. The flag keeps a second call
// in the same step silent.
void CCardObjects::changeStarts(const QJsonObject& fields)
{
    if (mStepStarted || mStep.isEmpty())
        return;
    mStepStarted = true;
    auditLine(mStep, QStringLiteral("started"), QString(), fields, 0, CRecordFacts());
}

void CCardObjects::auditLine(const QString& operation, const QString& outcome,
                             const QString& message, const QJsonObject& fields, qint64 ms,
                             const CRecordFacts& facts)
{
    if (!mAuditing)
        return;
    CCardRecord r;
    r.time = QDateTime::currentDateTimeUtc();
    r.operation = operation;
    r.reader = mAuditReader;
    r.serial = mAuditSerial;
    r.card = mAuditCard;
    r.outcome = outcome;
    r.message = message;
    r.ms = ms;
    r.keyFields = fields;
    // The step's end is recorded in the inventory; its start is the audit log's alone.
    if (mInventory && outcome != QLatin1String("started")) {
        CRecordFacts recorded = facts;
        recorded.stateIfNew = ECardState::Active;  // a card with keys is personalized
        recorded.issue = mIssue;
        if (outcome == QLatin1String("done"))
            recorded.left = ECardLeft::Unknown;  // changed, or (csr) read: worth saying
        QString warning;
        // Recorded ahead of the log line, because append writes "inventory":"missing" from the
        // flag set here.
        r.inventoryMissing = !mInventory->record(r, recorded, &warning);
        // A later step that is recorded does not clear this again.
        mInventoryMissed = mInventoryMissed || r.inventoryMissing;
        if (mAuditWarning.isEmpty())
            mAuditWarning = warning;
    }
    const QString warning = CAuditTrail::append(r);
    // The earliest warning is kept, so one from the inventory goes ahead of one from the log.
    // append returns a warning only at the process's first failure, so it would be lost if it were
    // not stored.
    if (mAuditWarning.isEmpty())
        mAuditWarning = warning;
}

namespace {
QString hexId(const QByteArray& id) { return QString::fromLatin1(id.toHex()); }
// The same keys go on the "started" line and on the final one, so the two can be matched by
// certSha256.
QJsonObject certificateFields(const CCardObject& c)
{
    QJsonObject f;
    f.insert("certSerial", c.serial);
    f.insert("certSha256", QString::fromLatin1(c.sha256));
    f.insert("certNotAfter", c.notAfter.toUTC().toString(Qt::ISODate));
    return f;
}
}  // namespace

// Either half of the pair will do: a private key may be hidden before the log-in, and the public
// one then tells the type. Empty when nothing matches or the card cannot be listed.
QString CCardObjects::keyTypeOfId(const QByteArray& id)
{
    std::vector<CCardObject> all;
    if (list(all) != CKR_OK)
        return QString();
    for (const CCardObject& o : all)
        if (o.id == id && o.kind != CCardObject::Certificate && !o.keyType.isEmpty())
            return o.keyType;
    return QString();
}

bool CCardObjects::generate(ECardKeyType type, const QString& label, CCardKeyPair& out,
                            QString* error)
{
    // The audited steps share this sequence: arm the "started" line, run the worker, replace the
    // reason if the card is gone, record the end. Recording comes last, so the log holds the
    // reason the caller gets.
    QElapsedTimer t;
    t.start();
    QString why;
    beginStep(QStringLiteral("keygen"));
    const bool ok = generateKey(type, label, out, &why);
    sayIfLost(ok, why);
    QJsonObject f;
    // A finished pair is recorded in the card's wording (RSA 2048), a failed one by the name of
    // the type asked for (rsa2048), as there is no key to describe.
    f.insert("keyType", ok ? out.keyType : cardKeyTypeName(type));
    CRecordFacts facts;
    // facts only points at pair, so pair has to live until audit has returned.
    const CKeyPairFacts pair{hexId(out.id), out.keyType};
    if (ok) {
        f.insert("keyId", pair.keyId);
        facts.keyPair = &pair;
    }
    audit(QStringLiteral("keygen"), ok, why, f, t.elapsed(), facts);
    // error is written on success too, which replaces an older text in it.
    if (error)
        *error = why;
    return ok;
}

bool CCardObjects::makeRequest(const QByteArray& id, const QString& subject, QByteArray& pem,
                               QString* error, const CRequestExtensions* ext,
                               const CSecretBytes* challenge)
{
    QElapsedTimer t;
    t.start();
    QString why;
    QByteArray der;
    // signRequest fills this as soon as it has read the key, so a failed signing is still recorded
    // with its type; a failure before that leaves it empty.
    QString keyType;
    beginStep(QStringLiteral("csr"));
    const bool ok = signRequest(id, subject, pem, der, keyType, &why, ext, challenge);
    sayIfLost(ok, why);
    QJsonObject f;
    f.insert("keyId", hexId(id));
    f.insert("keyType", keyType);
    // The hash is taken over the DER, so it does not depend on how the PEM text is laid out.
    if (ok)
        f.insert(
            "csrSha256",
            QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex()));
    audit(QStringLiteral("csr"), ok, why, f, t.elapsed(), CRecordFacts());
    if (error)
        *error = why;
    return ok;
}

bool CCardObjects::importCertificate(const QByteArray& data, bool force, CCardObject& written,
                                     QString* error, ImportRefusal* refusal)
{
    QElapsedTimer t;
    t.start();
    QString why;
    ImportRefusal reason = ImportRefusal::None;
    beginStep(QStringLiteral("import-cert"));
    const bool ok = writeCertificate(data, force, written, &why, reason);
    // A failed search leaves no key pairs, so a card that was pulled would look like
    // NoMatchingKey; asking whether it is still there turns that into a card error. Data that is
    // no certificate is wrong with or without a card and keeps its reason.
    if (!ok && reason != ImportRefusal::NotACertificate && cardLost()) {
        sayIfLost(ok, why);
        reason = ImportRefusal::Card;
    }
    if (refusal)
        *refusal = reason;
    QJsonObject f;
    CRecordFacts facts;
    // Declared outside the if because facts keeps a pointer to it until audit has run.
    CCertificateFacts certificate;
    if (ok) {
        f = certificateFields(written);
        f.insert("keyId", hexId(written.id));
        f.insert("keyType", written.keyType);
        certificate.keyId = hexId(written.id);
        certificate.serial = written.serial;
        certificate.sha256 = QString::fromLatin1(written.sha256);
        certificate.subject = written.subject;
        certificate.issuer = written.issuer;
        certificate.notBefore = written.notBefore;
        certificate.notAfter = written.notAfter;
        certificate.pem = QString::fromLatin1(certificatePem(written.der));
        facts.certificate = &certificate;
    }
    audit(QStringLiteral("import-cert"), ok, why, f, t.elapsed(), facts);
    if (error)
        *error = why;
    return ok;
}

bool CCardObjects::deleteKey(const QByteArray& id, int* removed, QString* error)
{
    QElapsedTimer t;
    t.start();
    QString why;
    QJsonObject f;
    f.insert("keyId", hexId(id));
    // Read before removeKey runs, as there is nothing left to read it from afterwards.
    f.insert("keyType", keyTypeOfId(id));
    beginStep(QStringLiteral("delete-key"));
    const bool ok = removeKey(id, removed, &why);
    sayIfLost(ok, why);
    CRecordFacts facts;
    if (ok)
        facts.removedKeyId = hexId(id);
    audit(QStringLiteral("delete-key"), ok, why, f, t.elapsed(), facts);
    if (error)
        *error = why;
    return ok;
}

// The returned key is built on this object's session handle, so it is of use only until close().
// The public half alone is looked up; the private one is not checked here.
std::unique_ptr<ICardKey> CCardObjects::cardKey(const QByteArray& id, QString* error)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f) {
        noModule(error);
        return nullptr;
    }
    // The pair this session made is known as the card gave it.
    if (const CMadePair* made = madePair(id))
        return std::unique_ptr<ICardKey>(new CPkcs11CardKey(f, mSession, id, made->spki));
    std::vector<CK_OBJECT_HANDLE> pubs;
    findById(CKO_PUBLIC_KEY, id, pubs);
    // A public key object that cannot be read is passed over, and the next one with the same id
    // gets its turn.
    for (CK_OBJECT_HANDLE h : pubs) {
        const QByteArray spki = publicKeyDer(h);
        if (!spki.isEmpty())
            return std::unique_ptr<ICardKey>(new CPkcs11CardKey(f, mSession, id, spki));
    }
    if (error)
        *error =
            CCardObjects::tr("The card holds no key pair with the id %1.").arg(QString::fromLatin1(id.toHex()));
    return nullptr;
}

bool CCardObjects::decrypts(QString* why)
{
    CK_FUNCTION_LIST_PTR f = functions();
    // What the slot offers is the bound token's only while it is the one in it.
    CCardBinding* const binding = mBound ? mBound->binding() : nullptr;
    if (binding && !binding->mayCall()) {
        if (why)
            *why = COperation::replacedText(binding->serial(), mChanged, QString());
        return false;
    }
    CK_MECHANISM_INFO info{};
    // It is not enough that the card lists the mechanism, which may be there for signing alone, so
    // the CKF_DECRYPT flag is tested too.
    const bool ok = CPkcs11CardKey::moduleDecrypts(f) &&
                    mechanismInfo(CKM_RSA_PKCS, info) == CKR_OK && (info.flags & CKF_DECRYPT);
    if (!ok && why)
        *why = CCardObjects::tr("The card cannot decrypt with its RSA keys (C_Decrypt with CKM_RSA_PKCS), as "
                  "SCEP needs to open the CA's answer.");
    return ok;
}

CCardObjects::CCardObjects(CK_SLOT_ID slot) : mSlot(slot) {}

// Without a binding there is no card to compare with, so the answer is false and a failure keeps
// its own reason.
bool CCardObjects::cardLost()
{
    CCardBinding* const binding = mBound ? mBound->binding() : nullptr;
    return binding && !binding->stillThere();
}

// Once the bound card has gone, the reason a worker gave describes only a symptom, so it is
// replaced. mBound is not null inside the if, because cardLost returned true. A step that
// succeeded is left alone.
void CCardObjects::sayIfLost(bool ok, QString& why)
{
    if (!ok && cardLost())
        why = COperation::replacedText(mBound->binding()->serial(), mChanged, QString());
}

CCardObjects::~CCardObjects() { close(); }

CK_RV CCardObjects::open(bool readWrite)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f)
        return CKR_GENERAL_ERROR;
    // A session still open is ended first, along with its log-in and remembered pair. The stored
    // mechanism answers are dropped too, because another card may be in the slot by now.
    close();
    mMechanisms.clear();
    // PKCS#11 requires CKF_SERIAL_SESSION on each call. Without CKF_RW_SESSION the session cannot
    // create or delete objects stored on the card.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    if (mBound)
        return mBound->runC_OpenSession(flags, &mSession);
    return f->C_OpenSession(mSlot, flags, nullptr, nullptr, &mSession);
}

void CCardObjects::close()
{
    // The remembered pair goes with the session, and it goes before the early return so that a
    // close without a module forgets it too. A second call finds mSession at 0 and returns early,
    // which lets the destructor call this after an explicit close.
    mMade = CMadePair();
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f || !mSession)
        return;
    if (mLoggedIn)
        f->C_Logout(mSession);
    f->C_CloseSession(mSession);
    mSession = 0;
    mLoggedIn = false;
}

// A null pin passes no PIN to C_Login, which PKCS#11 provides for readers with a PIN pad of their
// own. A given pin goes with its length and needs no closing zero.
CK_RV CCardObjects::login(const QByteArray* pin)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f || !mSession)
        return CKR_SESSION_HANDLE_INVALID;
    const CK_RV rv = f->C_Login(
        mSession, CKU_USER,
        pin ? reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin->constData())) : nullptr,
        pin ? CK_ULONG(pin->size()) : 0);
    // The sessions of a process share one log-in per token, so C_Login may find the user already
    // logged in. That counts as success here and is returned as CKR_OK.
    mLoggedIn = rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN;
    return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

QString CCardObjects::loginRefusal(CK_RV rv)
{
    switch (rv) {
    case CKR_PIN_INCORRECT:
        return tr("The user PIN is wrong.");
    case CKR_PIN_LOCKED:
        return tr("The user PIN is locked.");
    case CKR_FUNCTION_CANCELED:
        return tr("The log-in was cancelled.");
    default:
        return tr("The card refused the user's log-in (0x%1).").arg(qulonglong(rv), 0, 16);
    }
}

CK_RV CCardObjects::find(CK_ATTRIBUTE* templ, CK_ULONG count, CK_ULONG batch,
                         std::vector<CK_OBJECT_HANDLE>& out)
{
    CK_FUNCTION_LIST_PTR f = functions();
    out.clear();
    if (!f)
        return CKR_GENERAL_ERROR;
    // A null template with count 0 matches whatever the session can see. Once this call has
    // succeeded the search is open and must reach C_FindObjectsFinal, or the session refuses the
    // next search; hence no return from inside the loop.
    CK_RV rv = f->C_FindObjectsInit(mSession, templ, count);
    if (rv != CKR_OK)
        return rv;
    std::vector<CK_OBJECT_HANDLE> handles(batch);
    CK_ULONG n = 0;
    // A full batch means there may be more: 130 objects in batches of 64 come as 64, 64 and 2.
    // With a batch of 2, a single match fills half of it and ends the search after one call.
    do {
        n = 0;
        rv = f->C_FindObjects(mSession, handles.data(), batch, &n);
        // The count comes from the module, so it is capped at the batch to stay inside handles.
        if (rv == CKR_OK)
            out.insert(out.end(), handles.begin(), handles.begin() + long(std::min(n, batch)));
    } while (rv == CKR_OK && n == batch);
    const CK_RV end = f->C_FindObjectsFinal(mSession);
    // An error of the search goes ahead of one from ending it; out then keeps the handles found
    // before it.
    return rv != CKR_OK ? rv : end;
}

CK_RV CCardObjects::findAll(std::vector<CK_OBJECT_HANDLE>& out, CK_OBJECT_CLASS cls)
{
    CK_ATTRIBUTE t{CKA_CLASS, &cls, sizeof cls};
    return find(&t, 1, kListBatch, out);
}

CK_RV CCardObjects::findById(CK_OBJECT_CLASS cls, const QByteArray& id,
                             std::vector<CK_OBJECT_HANDLE>& out)
{
    // CK_ATTRIBUTE takes a pointer to writable data, so the id is copied, though the search only
    // reads it.
    QByteArray value = id;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_ID, value.data(), CK_ULONG(value.size())}};
    return find(t, 2, kOneObjectBatch, out);
}

// Both handles have to be set (0 is PKCS#11's invalid handle) and the id has to be equal. The
// pointer is to the member itself, so what it shows is gone after close() or the removal of that
// key.
const CCardObjects::CMadePair* CCardObjects::madePair(const QByteArray& id) const
{
    return mMade.pub && mMade.priv && mMade.id == id ? &mMade : nullptr;
}

QByteArray CCardObjects::publicKeyDer(CK_OBJECT_HANDLE pub, QByteArray* id, QByteArray* label)
{
    CK_FUNCTION_LIST_PTR f = functions();
    CAttributeRead read({CKA_KEY_TYPE}, {CKA_ID, CKA_LABEL, CKA_MODULUS, CKA_PUBLIC_EXPONENT,
                                         CKA_EC_PARAMS, CKA_EC_POINT});
    if (!read.lengths(f, mSession, pub))
        return QByteArray();
    // The key type decides which values are fetched next: modulus and exponent for RSA, curve and
    // point for EC. Another type leaves key null and the result empty.
    const CK_KEY_TYPE kt = read.number(CKA_KEY_TYPE);
    PKey key;
    if (kt == CKK_RSA) {
        read.values(f, mSession, pub, {CKA_ID, CKA_LABEL, CKA_MODULUS, CKA_PUBLIC_EXPONENT});
        if (read.has(CKA_MODULUS) && read.has(CKA_PUBLIC_EXPONENT))
            key = rsaKey(read.value(CKA_MODULUS), read.value(CKA_PUBLIC_EXPONENT));
    } else if (kt == CKK_EC) {
        read.values(f, mSession, pub, {CKA_ID, CKA_LABEL, CKA_EC_PARAMS, CKA_EC_POINT});
        if (read.has(CKA_EC_PARAMS) && read.has(CKA_EC_POINT))
            key = ecKey(read.value(CKA_EC_PARAMS), read.value(CKA_EC_POINT));
    }
    if (!key)
        return QByteArray();
    // id and label are handed out only once the key could be built, so a caller has to look at the
    // result before using them.
    if (id)
        *id = read.value(CKA_ID);
    if (label)
        *label = read.value(CKA_LABEL);
    unsigned char* buf = nullptr;
    const int n = i2d_PUBKEY(key.get(), &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

CK_RV CCardObjects::list(std::vector<CCardObject>& out)
{
    out.clear();
    CK_FUNCTION_LIST_PTR f = functions();
    std::vector<CK_OBJECT_HANDLE> handles;
    // One search over every object; each object's class comes with its first read.
    const CK_RV rv = find(nullptr, 0, kListBatch, handles);
    if (rv != CKR_OK)
        return rv;
    // Private keys, public keys, certificates: each kind in the card's order.
    std::vector<CCardObject> kinds[3];
    for (CK_OBJECT_HANDLE h : handles) {
        CAttributeRead read({CKA_CLASS, CKA_KEY_TYPE},
                            {CKA_ID, CKA_LABEL, CKA_VALUE, CKA_MODULUS, CKA_EC_PARAMS});
        // An object whose class the card does not give (gone since the search) is none of
        // them.
        if (!read.lengths(f, mSession, h))
            continue;
        CCardObject o;
        o.handle = h;
        switch (read.number(CKA_CLASS)) {
        case CKO_PRIVATE_KEY:
            o.kind = CCardObject::PrivateKey;
            break;
        case CKO_PUBLIC_KEY:
            o.kind = CCardObject::PublicKey;
            break;
        case CKO_CERTIFICATE:
            o.kind = CCardObject::Certificate;
            break;
        // This continue belongs to the for loop: objects of other classes are left out of the
        // listing.
        default:
            continue;
        }
        const CK_KEY_TYPE kt = read.number(CKA_KEY_TYPE);
        // Only what the kind needs is fetched. An RSA key gets by without its modulus, since the
        // length alone tells the size: 256 bytes make RSA 2048.
        if (o.kind == CCardObject::Certificate)
            read.values(f, mSession, h, {CKA_ID, CKA_LABEL, CKA_VALUE});
        else if (kt == CKK_EC)
            read.values(f, mSession, h, {CKA_ID, CKA_LABEL, CKA_EC_PARAMS});
        else
            read.values(f, mSession, h, {CKA_ID, CKA_LABEL});
        o.id = read.value(CKA_ID);
        o.label = QString::fromUtf8(read.value(CKA_LABEL));
        if (o.kind == CCardObject::Certificate) {
            if (read.has(CKA_VALUE)) {
                o.der = read.value(CKA_VALUE);
                // A value that is no certificate is still listed, with its id, label and raw bytes
                // but without subject, dates or hash.
                Cert cert = cardCertificate(o.der);
                if (cert)
                    fillCertificate(o, cert.get());
            }
        } else if (kt == CKK_RSA && read.length(CKA_MODULUS) != CK_UNAVAILABLE_INFORMATION) {
            // The modulus's length is the key's size: its value is not needed.
            o.keyType = QStringLiteral("RSA %1").arg(read.length(CKA_MODULUS) * 8);
        } else if (kt == CKK_EC && read.has(CKA_EC_PARAMS)) {
            const QByteArray v = read.value(CKA_EC_PARAMS);
            const auto* p = reinterpret_cast<const unsigned char*>(v.constData());
            Obj oid(d2i_ASN1_OBJECT(nullptr, &p, v.size()));
            // Explicit curve parameters hold no OID to read, so such a key is listed with a
            // question mark for its curve.
            o.keyType = QStringLiteral("EC %1").arg(oid ? curveName(OBJ_obj2nid(oid.get()))
                                                        : QStringLiteral("?"));
        }
        // kind is the index, so the three kinds have to keep the values 0 to 2 for this array to
        // hold them.
        kinds[o.kind].push_back(o);
    }
    for (auto& kind : kinds)
        out.insert(out.end(), kind.begin(), kind.end());
    return CKR_OK;
}

CK_RV CCardObjects::mechanismInfo(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_INFO& info)
{
    auto known = mMechanisms.find(mechanism);
    // The return code is stored with the answer, so a mechanism the card lacks is not asked for
    // again either. open() empties the store.
    if (known == mMechanisms.end()) {
        CK_FUNCTION_LIST_PTR f = functions();
        CK_MECHANISM_INFO answer{};
        const CK_RV rv = f ? f->C_GetMechanismInfo(mSlot, mechanism, &answer) : CKR_GENERAL_ERROR;
        known = mMechanisms.emplace(mechanism, std::make_pair(rv, answer)).first;
    }
    info = known->second.second;
    return known->second.first;
}

bool CCardObjects::offers(ECardKeyType type, QString* why)
{
    const KeyShape& shape = shapeOf(type);
    // What the slot offers is the bound token's only while it is the one in it.
    CCardBinding* const binding = mBound ? mBound->binding() : nullptr;
    if (binding && !binding->mayCall()) {
        if (why)
            *why = COperation::replacedText(binding->serial(), mChanged, QString());
        return false;
    }
    // A mechanism fits when the key size lies within the limits the card states, both ends
    // included: rsa4096 against a maximum of 2048 fails. Generating and signing are tested
    // separately, as a card may do one without the other.
    auto fits = [&](CK_MECHANISM_TYPE m) {
        CK_MECHANISM_INFO info{};
        return mechanismInfo(m, info) == CKR_OK && shape.bits >= info.ulMinKeySize &&
               shape.bits <= info.ulMaxKeySize;
    };
    // A card that signs EC only raw (SoftHSM) signs the digest the tool computes.
    const bool offered = fits(shape.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN) &&
                         (fits(shape.rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256) ||
                          (!shape.rsa && fits(CKM_ECDSA)));
    if (!offered && why)
        *why = CCardObjects::tr("The card does not offer %1 keys.").arg(QLatin1String(shape.name));
    return offered;
}

namespace {

// The public key of a pair just generated to the shape asked for: its type, curve and
// exponent are the ones the card was given, and the modulus (RSA) or the point (EC) has a
// size the shape fixes, so that one call reads it. Empty when the card does not give it.
QByteArray madePublicKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE pub,
                         const KeyShape& shape, const QByteArray& ecParams,
                         const QByteArray& exponent)
{
    // For RSA 2048 this is 256 bytes, the whole buffer. For P-256 it is 32, which makes a buffer
    // of 68 for a value that takes 67: 2 of header, 1 for the 04 and 64 of coordinates.
    const CK_ULONG fieldBytes = (shape.bits + 7) / 8;
    // An EC point is an OCTET STRING of 04 || x || y, its header at most 3 bytes.
    QByteArray value(int(shape.rsa ? fieldBytes : 2 * fieldBytes + 1 + 3), 0);
    CK_ATTRIBUTE a{shape.rsa ? CKA_MODULUS : CKA_EC_POINT, value.data(), CK_ULONG(value.size())};
    // A buffer that is too small or an attribute that cannot be read gives an error code, or a
    // length of CK_UNAVAILABLE_INFORMATION, the largest CK_ULONG. Both end as an empty result, and
    // generateKey falls back to publicKeyDer.
    if (f->C_GetAttributeValue(session, pub, &a, 1) != CKR_OK ||
        a.ulValueLen > CK_ULONG(value.size()))
        return QByteArray();
    value.resize(int(a.ulValueLen));
    PKey key = shape.rsa ? rsaKey(value, exponent) : ecKey(ecParams, value);
    if (!key)
        return QByteArray();
    unsigned char* buf = nullptr;
    const int n = i2d_PUBKEY(key.get(), &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

}  // namespace

bool CCardObjects::generateKey(ECardKeyType type, const QString& label, CCardKeyPair& out,
                               QString* error)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f)
        return noModule(error);
    // Refused before the card is changed, so a type the card lacks causes no "started" line and
    // leaves mChanged as it was.
    if (!offers(type, error))
        return false;
    const KeyShape& shape = shapeOf(type);
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = shape.bits;
    // 65537 as big-endian bytes. madePublicKey is given the same ones, so it need not read the
    // exponent back from the card.
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    const QByteArray name = label.toUtf8();
    const QByteArray params = shape.rsa ? QByteArray() : curveParams(shape.nid);
    // Each half says what it may do, so that no module's defaults (SoftHSM's decrypt and
    // unwrap for an EC key) widen it: signing, and for RSA decryption, nothing else.
    CK_BBOOL& rsaOnly = shape.rsa ? yes : no;
    // The templates hold pointers and not values: the flags, bits, exponent, name and params above
    // have to live until C_GenerateKeyPair has returned. The const_cast is there for the struct's
    // field type.
    std::vector<CK_ATTRIBUTE> pub = {
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &no, 1},
        {CKA_VERIFY, &yes, 1},
        {CKA_ENCRYPT, &rsaOnly, 1},
        {CKA_WRAP, &no, 1},
        {CKA_DERIVE, &no, 1},
        {CKA_LABEL, const_cast<char*>(name.constData()), CK_ULONG(name.size())}};
    // RSA is described by its size and exponent, an elliptic curve by its OID alone.
    if (shape.rsa) {
        pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        pub.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
    } else {
        pub.push_back(
            {CKA_EC_PARAMS, const_cast<char*>(params.constData()), CK_ULONG(params.size())});
    }
    // Sensitive and not extractable together keep the private value from being read out of the
    // card. CKA_PRIVATE hides the object until the user has logged in, which is what signRequest's
    // error text refers to.
    std::vector<CK_ATTRIBUTE> priv = {
        {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &yes, 1},
        {CKA_SENSITIVE, &yes, 1},
        {CKA_EXTRACTABLE, &no, 1},
        {CKA_SIGN, &yes, 1},
        {CKA_DECRYPT, &rsaOnly, 1},
        {CKA_UNWRAP, &no, 1},
        {CKA_DERIVE, &no, 1},
        {CKA_LABEL, const_cast<char*>(name.constData()), CK_ULONG(name.size())}};
    CK_MECHANISM mech{shape.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPub = 0, hPriv = 0;
    // The id is derived from the finished key, so the "started" line can name only the type.
    QJsonObject known;
    known.insert("keyType", cardKeyTypeName(type));
    changeStarts(known);
    // Set before the call and not after its success, because a card pulled in the middle may have
    // been changed already; the text for a lost card is made with this flag.
    mChanged = true;
    CK_RV rv = f->C_GenerateKeyPair(mSession, &mech, pub.data(), CK_ULONG(pub.size()), priv.data(),
                                    CK_ULONG(priv.size()), &hPub, &hPriv);
    if (rv != CKR_OK) {
        if (error)
            *error = rv == CKR_DEVICE_MEMORY
                         ? CCardObjects::tr("The card has too little free memory for the key pair.")
                         : cardRefused(CCardObjects::tr("generate the key pair"), rv);
        return false;
    }
    // The id names the key by its public half, so that its certificate finds it.
    QByteArray spki =
        madePublicKey(f, mSession, hPub, shape, params,
                      QByteArray(reinterpret_cast<const char*>(exponent), int(sizeof exponent)));
    if (spki.isEmpty())
        spki = publicKeyDer(hPub);
    // SHA-1 over the whole DER public key gives 20 bytes, shown as 40 hex digits. The id follows
    // from the key alone, not from its label or the card.
    QByteArray id = QCryptographicHash::hash(spki, QCryptographicHash::Sha1);
    CK_ATTRIBUTE idAttr{CKA_ID, id.data(), CK_ULONG(id.size())};
    // Both halves need the id, since later searches go by class and id. If either cannot be named,
    // the card is told to destroy both again, as a pair without its id could not be found by the
    // other methods.
    if (spki.isEmpty() || (rv = f->C_SetAttributeValue(mSession, hPub, &idAttr, 1)) != CKR_OK ||
        (rv = f->C_SetAttributeValue(mSession, hPriv, &idAttr, 1)) != CKR_OK) {
        f->C_DestroyObject(mSession, hPriv);
        f->C_DestroyObject(mSession, hPub);
        if (error)
            *error = cardRefused(CCardObjects::tr("name the key pair"), rv);
        return false;
    }
    out.id = id;
    out.keyType = keyTypeOf(keyFromDer(spki).get());
    // signRequest and writeCertificate take handles, label and public key from here and skip the
    // search on the card. The latest pair replaces the one before.
    mMade.id = id;
    mMade.label = name;
    mMade.spki = spki;
    mMade.pub = hPub;
    mMade.priv = hPriv;
    return true;
}

bool CCardObjects::validSubject(const QString& subject, QString* error)
{
    // The built name is dropped; only whether it could be built is returned.
    return bool(buildName(subject, error));
}

bool CCardObjects::expandSubject(const QString& templ, const QString& serial, const QString& label,
                                 const QString& reader, QString& subject, QString* error)
{
    CSubjectValues values;
    values.serial = serial;
    values.label = label;
    values.reader = reader;
    return expandSubject(templ, values, subject, error);
}

bool CCardObjects::subjectNamesHolder(const QString& templ)
{
    // Known or not, a placeholder that starts with "holder." matches, so {holder.phone} counts
    // too; expandSubject is what refuses the unknown ones.
    static const QRegularExpression holder(QStringLiteral("\\{holder\\.[^{}]*\\}"));
    return templ.contains(holder);
}

bool CCardObjects::checkSubjectTemplate(const QString& templ, QString* error)
{
    // A trial run with x in each place: unknown placeholders, unclosed braces and field names
    // OpenSSL does not know show up before a card or holder is at hand. The expanded text is
    // thrown away.
    CSubjectValues values;
    values.hasHolder = true;
    for (QString* value : {&values.serial, &values.label, &values.reader, &values.holder.id,
                           &values.holder.name, &values.holder.email, &values.holder.upn})
        *value = QStringLiteral("x");
    QString subject;
    return expandSubject(templ, values, subject, error);
}

bool CCardObjects::expandSubject(const QString& templ, const CSubjectValues& values,
                                 QString& subject, QString* error)
{
    const CPlaceholderResolver holder =
        holderPlaceholders(values.hasHolder ? &values.holder : nullptr);
    // Card values are looked up here, the four holder names are passed on to holder, and another
    // name is refused with the list of known ones.
    const CPlaceholderResolver resolve = [&](const QString& name, QString& value, QString* why) {
        const QPair<const char*, const QString*> card[] = {
            {"serial", &values.serial}, {"label", &values.label}, {"reader", &values.reader}};
        for (const auto& entry : card)
            if (name == QLatin1String(entry.first)) {
                value = *entry.second;
                return true;
            }
        for (const char* field : {"holder.id", "holder.name", "holder.email", "holder.upn"})
            if (name == QLatin1String(field))
                return holder(name, value, why);
        if (why)
            *why = CCardObjects::tr("The subject template has an unknown placeholder {%1} (known: {serial}, "
                      "{label}, {reader}, {holder.id}, {holder.name}, {holder.email}, "
                      "{holder.upn}).")
                       .arg(name);
        return false;
    };
    // The template is read as a name first and its values filled in afterwards, so that a
    // value (a holder's name with a separator in it) never adds or changes a field; the
    // name is then written again with the separator and backslash in values escaped.
    const bool slashes = templ.startsWith(QLatin1Char('/'));
    QList<QPair<QString, QString>> parts;
    // buildName runs the same nameParts, so validSubject fails on this text as well and is called
    // for its error message.
    if (!nameParts(templ, parts))
        return validSubject(templ, error);
    QString out;
    for (const auto& part : parts) {
        QString key, value;
        bool unclosed = false;
        if (!fillPlaceholders(part.first, resolve, &key, &unclosed, error) ||
            !fillPlaceholders(part.second, resolve, &value, &unclosed, error)) {
            // An open brace is reported through unclosed and gets its wording here.
            if (unclosed && error)
                *error = CCardObjects::tr("The subject template has an unclosed placeholder.");
            return false;
        }
        // A filled field name that differs from the template's had a placeholder in it. That is
        // refused, as data from a card or holder would then choose the field.
        if (key != part.first) {
            if (error)
                *error = CCardObjects::tr("The subject template has a placeholder in the field name %1: "
                            "placeholders stand in values only.")
                             .arg(part.first);
            return false;
        }
        // nameParts has taken the escapes off, so they are put back. The backslash goes first; the
        // other way round, the ones added for separators would be doubled. In the comma form the
        // value Doe, Ann becomes Doe\, Ann.
        value = value.trimmed();
        value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        value.replace(slashes ? QLatin1String("/") : QLatin1String(","),
                      slashes ? QLatin1String("\\/") : QLatin1String("\\,"));
        // The slash form has a separator ahead of its first field too, the comma form only between
        // fields: /CN=a/O=b against CN=a,O=b.
        if (slashes || !out.isEmpty())
            out += slashes ? QLatin1Char('/') : QLatin1Char(',');
        out += key + QLatin1Char('=') + value;
    }
    // The finished text is parsed again with its values in, which catches an empty label or a
    // value too long for its field. subject is changed only after that.
    if (!validSubject(out, error))
        return false;
    subject = out;
    return true;
}

bool CCardObjects::signRequest(const QByteArray& id, const QString& subject, QByteArray& pem,
                               QByteArray& der, QString& keyType, QString* error,
                               const CRequestExtensions* ext, const CSecretBytes* challenge)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f)
        return noModule(error);
    // Parsed ahead of the card search, so a bad subject costs no card call.
    Name name = buildName(subject, error);
    if (!name)
        return false;
    // With a remembered pair the loop below searches nothing. Otherwise both halves are looked up
    // by id, and the last handle found is taken when an id occurs more than once.
    const CMadePair* made = madePair(id);
    CK_OBJECT_HANDLE hPub = made ? made->pub : 0, hPriv = made ? made->priv : 0;
    for (auto cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        std::vector<CK_OBJECT_HANDLE> handles;
        if (!made && findById(cls, id, handles) == CKR_OK && !handles.empty())
            (cls == CKO_PUBLIC_KEY ? hPub : hPriv) = handles.back();
    }
    // A public half without its private one before the log-in may just mean that the private key
    // is hidden, so the text then points to the log-in instead of denying the pair.
    if (!hPub || !hPriv) {
        if (error)
            *error = hPub && !mLoggedIn
                         ? CCardObjects::tr("The card shows its private keys only after the user's log-in.")
                         : CCardObjects::tr("The card holds no key pair with the id %1.")
                               .arg(QString::fromLatin1(id.toHex()));
        return false;
    }
    PKey key = keyFromDer(made ? made->spki : publicKeyDer(hPub));
    if (key)
        keyType = keyTypeOf(key.get());
    Req req(X509_REQ_new());
    // Version 0 is how a PKCS#10 request encodes v1.
    if (!key || !req || !X509_REQ_set_version(req.get(), 0) ||
        !X509_REQ_set_subject_name(req.get(), name.get()) ||
        !X509_REQ_set_pubkey(req.get(), key.get()))
        return encodingFailed(error);
    // The attributes before the signed part is taken: the card's signature covers them.
    const CRequestExtensions none;
    // A challenge without extensions goes through the empty none, since addTo takes both.
    if ((ext || challenge) && !(ext ? ext : &none)->addTo(req.get(), challenge, error))
        return false;
    const bool rsa = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA;
    // RSA signatures carry an explicit NULL as algorithm parameters, ECDSA ones carry none at all.
    // set1 copies alg, so it is freed right away.
    X509_ALGOR* alg = X509_ALGOR_new();
    X509_ALGOR_set0(alg, OBJ_nid2obj(rsa ? NID_sha256WithRSAEncryption : NID_ecdsa_with_SHA256),
                    rsa ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr);
    const int algoSet = X509_REQ_set1_signature_algo(req.get(), alg);
    X509_ALGOR_free(alg);
    unsigned char* tbs = nullptr;
    // Encodes the signed part afresh instead of from a cached copy, so the attributes just added
    // are in it. tbs is ours to free, and each exit up to the signing has to do so.
    const int tbsLen = i2d_re_X509_REQ_tbs(req.get(), &tbs);
    if (!algoSet || tbsLen <= 0) {
        OPENSSL_free(tbs);
        return encodingFailed(error);
    }
    // The card signs what the request says about itself; the key never leaves it.
    QJsonObject known;
    known.insert("keyId", hexId(id));
    known.insert("keyType", keyType);
    // Signing changes no object on the card, so mChanged stays as it is, but the use of the key
    // still gets its "started" line.
    changeStarts(known);
    CK_MECHANISM mech{rsa ? CKM_SHA256_RSA_PKCS : CKM_ECDSA_SHA256, nullptr, 0};
    CK_RV rv = f->C_SignInit(mSession, &mech, hPriv);
    CK_BYTE_PTR data = tbs;
    CK_ULONG dataLen = CK_ULONG(tbsLen);
    // Declared out here because data may point into it until C_Sign is done.
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (!rsa && (rv == CKR_MECHANISM_INVALID || rv == CKR_KEY_SIZE_RANGE)) {
        // A card without ECDSA-SHA256 (SoftHSM) signs the SHA-256 digest with raw ECDSA.
        unsigned int digestLen = 0;
        if (!EVP_Digest(tbs, size_t(tbsLen), digest, &digestLen, EVP_sha256(), nullptr)) {
            OPENSSL_free(tbs);
            return encodingFailed(error);
        }
        // Raw ECDSA takes its input as the finished hash, so the result is an ECDSA signature over
        // SHA-256 either way, and the algorithm already named in the request stays right. A
        // C_SignInit that failed leaves no operation open, so it may be called again.
        mech.mechanism = CKM_ECDSA;
        data = digest;
        dataLen = digestLen;
        rv = f->C_SignInit(mSession, &mech, hPriv);
    }
    // The key's size bounds the signature: one call signs, and one more only when the card
    // still wants a larger buffer (the signing stays under way after that answer).
    QByteArray sig(EVP_PKEY_get_size(key.get()), 0);
    // EVP_PKEY_get_size gives 256 for RSA 2048. For P-256 it gives 72, the largest DER form, while
    // the card returns 64 raw bytes, so there is room to spare and the array is cut to sigLen
    // below.
    CK_ULONG sigLen = CK_ULONG(sig.size());
    if (rv == CKR_OK)
        rv = f->C_Sign(mSession, data, dataLen, reinterpret_cast<CK_BYTE_PTR>(sig.data()), &sigLen);
    if (rv == CKR_BUFFER_TOO_SMALL) {
        sig.resize(int(sigLen));
        sigLen = CK_ULONG(sig.size());
        rv = f->C_Sign(mSession, data, dataLen, reinterpret_cast<CK_BYTE_PTR>(sig.data()), &sigLen);
    }
    // Not freed earlier because data may still point at it during the second C_Sign.
    OPENSSL_free(tbs);
    if (rv != CKR_OK) {
        if (error)
            *error = cardRefused(CCardObjects::tr("sign the request"), rv);
        return false;
    }
    sig.truncate(int(sigLen));
    if (!rsa) {
        // The card gives r || s; the request carries the DER of both.
        EcSig es(ECDSA_SIG_new());
        // Both numbers are padded to the same length, so the middle divides them: 64 bytes for
        // P-256 make 32 and 32.
        const int half = sig.size() / 2;
        BIGNUM* r =
            BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.constData()), half, nullptr);
        BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.constData()) + half, half,
                              nullptr);
        // ECDSA_SIG_set0 takes over r and s when it succeeds; when it does not they are still
        // ours, and BN_free accepts null.
        if (!es || !r || !s || !ECDSA_SIG_set0(es.get(), r, s)) {
            BN_free(r);
            BN_free(s);
            return encodingFailed(error);
        }
        unsigned char* sigDer = nullptr;
        const int n = i2d_ECDSA_SIG(es.get(), &sigDer);
        if (n <= 0)
            return encodingFailed(error);
        sig = QByteArray(reinterpret_cast<const char*>(sigDer), n);
        OPENSSL_free(sigDer);
    }
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    if (!bits ||
        !ASN1_BIT_STRING_set(bits, reinterpret_cast<unsigned char*>(sig.data()), sig.size())) {
        ASN1_BIT_STRING_free(bits);
        return encodingFailed(error);
    }
    // The low three flag bits count the unused bits of the last byte. Setting the count to 0 and
    // marking it as given stops the encoder from trimming zero bits off the end, which would spoil
    // a signature that ends in them.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    // req owns bits from here on, so no exit below frees it.
    X509_REQ_set0_signature(req.get(), bits);
    // Checked with the public key in the request, so a private key that shares the id but belongs
    // to another pair, or a signature in an unexpected form, is caught before the request is
    // handed out.
    if (X509_REQ_verify(req.get(), key.get()) != 1) {
        if (error)
            *error = CCardObjects::tr("The card's signature on the request does not verify.");
        return false;
    }
    Bio bio(BIO_new(BIO_s_mem()));
    unsigned char* buf = nullptr;
    const int n = i2d_X509_REQ(req.get(), &buf);
    der = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    // der and pem are two forms of the same request: makeRequest hashes der for the log, and pem
    // goes to the caller.
    if (der.isEmpty() || !PEM_write_bio_X509_REQ(bio.get(), req.get()))
        return encodingFailed(error);
    pem = bioText(bio.get());
    return true;
}

bool CCardObjects::writeCertificate(const QByteArray& data, bool force, CCardObject& written,
                                    QString* error, ImportRefusal& refusal)
{
    CK_FUNCTION_LIST_PTR f = functions();
    // Card is the starting assumption, which covers a missing module. readAll overwrites it when
    // the data is at fault, and a successful write sets None at the end.
    refusal = ImportRefusal::Card;
    if (!f)
        return noModule(error);
    std::vector<Cert> certs;
    if (!readAll(data, certs, error, &refusal))
        return false;
    // The card's key pairs: their public halves, with the id and label each carries.
    struct KeyPair {
        CK_OBJECT_HANDLE pub;
        PKey key;
        QByteArray id, label;
    };
    std::vector<KeyPair> keys;
    PKey madeKey = mMade.pub ? keyFromDer(mMade.spki) : PKey();
    // With several certificates the shortcut is not taken: the others may belong to further pairs
    // on the card, and then the import has to end as SeveralMatch.
    if (certs.size() == 1 && madeKey &&
        EVP_PKEY_eq(madeKey.get(), X509_get0_pubkey(certs[0].get())) == 1) {
        // The one certificate is for the pair this session made: nothing to look up.
        keys.push_back({mMade.pub, std::move(madeKey), mMade.id, mMade.label});
    } else {
        std::vector<CK_OBJECT_HANDLE> pubs;
        // A failed search leaves pubs empty and ends as NoMatchingKey; importCertificate corrects
        // that when the card is gone.
        findAll(pubs, CKO_PUBLIC_KEY);
        for (CK_OBJECT_HANDLE h : pubs) {
            KeyPair pair{h, PKey(), QByteArray(), QByteArray()};
            // The assignment inside the condition is meant: a pair is kept only when its public
            // key could be read and decoded.
            if ((pair.key = keyFromDer(publicKeyDer(h, &pair.id, &pair.label))))
                keys.push_back(std::move(pair));
        }
    }
    // The key pair of a certificate, null when it is not on the card.
    const auto keyPairOf = [&](const EVP_PKEY* certKey) -> const KeyPair* {
        for (const auto& k : keys)
            if (EVP_PKEY_eq(k.key.get(), certKey) == 1)
                return &k;
        return nullptr;
    };
    // keyPairOf hands out pointers into keys, so keys must not change from here on.
    const std::vector<size_t> fit =
        certificatesThatFit(certs, [&](const EVP_PKEY* key) { return keyPairOf(key) != nullptr; });
    if (fit.empty())
        return refuse(error, &refusal, ImportRefusal::NoMatchingKey,
                      certs.size() == 1
                          ? CCardObjects::tr("The certificate's public key matches no key pair on the card.")
                          : CCardObjects::tr("None of the %1 certificates in the file matches a key pair on "
                               "the card.")
                                .arg(certs.size()));
    if (fit.size() > 1)
        return refuse(error, &refusal, ImportRefusal::SeveralMatch,
                      CCardObjects::tr("%1 of the %2 certificates in the file match key pairs on the card: "
                         "import each from a file of its own.")
                          .arg(fit.size())
                          .arg(certs.size()));
    X509* const cert = certs[fit[0]].get();
    // Not null, as fit holds only certificates for which keyPairOf found a pair.
    const KeyPair* pair = keyPairOf(X509_get0_pubkey(cert));
    QByteArray id = pair->id, label = pair->label;
    // Filled before the expiry check and the write, so on false written may describe a certificate
    // that was refused.
    written = CCardObject();
    written.kind = CCardObject::Certificate;
    written.id = id;
    written.label = QString::fromUtf8(label);
    written.der = derOf(cert);
    fillCertificate(written, cert);
    // Looks at notAfter alone, and force lifts this check alone: a certificate without its key
    // pair on the card is refused either way.
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0 && !force) {
        refusal = ImportRefusal::Expired;
        if (error)
            *error = CCardObjects::tr("The certificate expired on %1.")
                         .arg(timeOf(X509_get0_notAfter(cert)).toString(Qt::ISODate));
        return false;
    }
    auto der = [](auto* value, auto i2d) {
        unsigned char* buf = nullptr;
        const int n = i2d(value, &buf);
        QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
        OPENSSL_free(buf);
        return out;
    };
    QByteArray subject = der(X509_get_subject_name(cert), i2d_X509_NAME);
    QByteArray issuer = der(X509_get_issuer_name(cert), i2d_X509_NAME);
    // CKA_SERIAL_NUMBER takes the DER INTEGER with tag and length, not the bare number: serial 26
    // is stored as 02 01 1A. Subject and issuer are DER names in the same way.
    QByteArray serial = der(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER);
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE ct = CKC_X_509;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // The certificate takes the key pair's id, which is how exportCertificate and removeKey find
    // it later. It is not private, so it can be read without a log-in. The template points into
    // written.der and the arrays above, which must stay unchanged until the call is done.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_CERTIFICATE_TYPE, &ct, sizeof ct},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &no, 1},
                        {CKA_ID, id.data(), CK_ULONG(id.size())},
                        {CKA_LABEL, label.data(), CK_ULONG(label.size())},
                        {CKA_SUBJECT, subject.data(), CK_ULONG(subject.size())},
                        {CKA_ISSUER, issuer.data(), CK_ULONG(issuer.size())},
                        {CKA_SERIAL_NUMBER, serial.data(), CK_ULONG(serial.size())},
                        {CKA_VALUE, written.der.data(), CK_ULONG(written.der.size())}};
    QJsonObject known = certificateFields(written);
    known.insert("keyId", hexId(id));
    changeStarts(known);
    mChanged = true;
    const CK_RV rv =
        f->C_CreateObject(mSession, t, CK_ULONG(sizeof t / sizeof t[0]), &written.handle);
    refusal = rv == CKR_OK ? ImportRefusal::None : ImportRefusal::Card;
    if (rv != CKR_OK) {
        if (error)
            *error = rv == CKR_DEVICE_MEMORY
                         ? CCardObjects::tr("The card has too little free memory for the certificate.")
                         : cardRefused(CCardObjects::tr("write the certificate"), rv);
        return false;
    }
    return true;
}

bool CCardObjects::exportCertificate(const QByteArray& id, QByteArray& pem, QString* error)
{
    CK_FUNCTION_LIST_PTR f = functions();
    std::vector<CK_OBJECT_HANDLE> certs;
    // The return code is not looked at: a failed search, a missing module included, leaves certs
    // empty and ends in the not-found text.
    findById(CKO_CERTIFICATE, id, certs);
    for (CK_OBJECT_HANDLE h : certs) {
        CAttributeRead read({}, {CKA_VALUE});
        // An object without a readable value is skipped, so another one with the same id can still
        // be exported. pem is written only on success.
        if (!read.lengths(f, mSession, h) || !read.values(f, mSession, h, {CKA_VALUE}) ||
            !read.has(CKA_VALUE))
            continue;
        const QByteArray text = certificatePem(read.value(CKA_VALUE));
        if (text.isEmpty())
            continue;
        pem = text;
        return true;
    }
    if (error)
        *error = CCardObjects::tr("The card holds no certificate with the id %1.")
                     .arg(QString::fromLatin1(id.toHex()));
    return false;
}

bool CCardObjects::removeKey(const QByteArray& id, int* removed, QString* error)
{
    CK_FUNCTION_LIST_PTR f = functions();
    if (!f)
        return noModule(error);
    std::vector<CK_OBJECT_HANDLE> doomed;
    bool hasKey = false;
    // Certificates go first and private keys last, so a deletion that stops halfway leaves a key
    // behind, and a second call still finds it and can finish. The private half is found only when
    // the user is logged in.
    for (auto cls : {CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
        std::vector<CK_OBJECT_HANDLE> handles;
        findById(cls, id, handles);
        doomed.insert(doomed.end(), handles.begin(), handles.end());
        hasKey = hasKey || (cls != CKO_CERTIFICATE && !handles.empty());
    }
    // A certificate alone does not count as a key pair and is left where it is.
    if (!hasKey) {
        if (error)
            *error = CCardObjects::tr("The card holds no key pair with the id %1.")
                         .arg(QString::fromLatin1(id.toHex()));
        return false;
    }
    // Forgotten before the deletion and not after it, as a failure halfway may already have made
    // one of the handles invalid.
    if (mMade.id == id)
        mMade = CMadePair();
    int n = 0;
    QJsonObject known;
    known.insert("keyId", hexId(id));
    changeStarts(known);
    mChanged = true;
    // Stops at the first refusal; removed then tells how many objects are gone, certificates
    // included.
    for (CK_OBJECT_HANDLE h : doomed) {
        const CK_RV rv = f->C_DestroyObject(mSession, h);
        if (rv != CKR_OK) {
            if (error)
                *error = cardRefused(CCardObjects::tr("delete the key pair"), rv);
            if (removed)
                *removed = n;
            return false;
        }
        ++n;
    }
    if (removed)
        *removed = n;
    return true;
}
