// RSA_METHOD and the RSA ex_data calls are deprecated in OpenSSL 3.0 but present; this file
// alone uses them (cardkey.h says why).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "enroll/cardkey.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

// What the OpenSSL callbacks need to reach the card and to report back. They receive only the RSA
// object, so a pointer to this is kept in its ex_data.
struct CCardPKey::Bridge {
    ICardKey* key = nullptr;
    RSA* rsa = nullptr;  // the key object's, while it lives
    // Only the thread that runs the operation writes it; the object is not shared.
    QString error;
};

namespace {

struct DigestShape {
    ECardDigest md;
    int nid;
    int size;
};
// One row per supported digest: the card's enum value, OpenSSL's identifier and the length in
// bytes. cardSign looks rows up by identifier, cardDigestInfo by enum value, and both check the
// length against the row.
const DigestShape kDigests[] = {{ECardDigest::Sha1, NID_sha1, 20},
                                {ECardDigest::Sha256, NID_sha256, 32},
                                {ECardDigest::Sha384, NID_sha384, 48},
                                {ECardDigest::Sha512, NID_sha512, 64}};

const DigestShape* shapeOf(ECardDigest md)
{
    for (const DigestShape& d : kDigests)
        if (d.md == md)
            return &d;
    return nullptr;
}

int bridgeIndex()
{
    // Reserved once per process. Setting and reading must use the same index, while each RSA
    // object holds its own pointer under it.
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Null once the CCardPKey has been destroyed, so each callback tests the result before using it.
CCardPKey::Bridge* bridgeOf(const RSA* rsa)
{
    return static_cast<CCardPKey::Bridge*>(RSA_get_ex_data(rsa, bridgeIndex()));
}

// OpenSSL's sign hook: it gets the bare digest and its identifier, and returns 1 for success and 0
// for failure. The reason for a failure goes into the bridge, where CCardPKey::error() finds it.
int cardSign(int type, const unsigned char* m, unsigned int mLen, unsigned char* sig,
             unsigned int* sigLen, const RSA* rsa)
{
    CCardPKey::Bridge* b = bridgeOf(rsa);
    if (!b || !b->key)
        return 0;
    const DigestShape* shape = nullptr;
    for (const DigestShape& d : kDigests)
        if (d.nid == type)
            shape = &d;
    // Both must fit: NID_sha256 with 32 bytes goes to the card, the same identifier with 20 bytes
    // does not.
    if (!shape || int(mLen) != shape->size) {
        b->error = CCardPKey::tr("The card signs SHA-1 and SHA-2 digests only.");
        return 0;
    }
    QByteArray signature;
    QString why;
    if (!b->key->signDigest(shape->md, QByteArray(reinterpret_cast<const char*>(m), int(mLen)),
                            signature, &why)) {
        b->error = why;
        return 0;
    }
    // The caller provides room for RSA_size bytes, 256 for a 2048-bit key. A longer answer would
    // overrun sig, and a shorter one is no PKCS #1 signature.
    if (signature.size() != RSA_size(rsa)) {
        b->error = CCardPKey::tr("The card's signature is not as long as its key.");
        return 0;
    }
    std::memcpy(sig, signature.constData(), size_t(signature.size()));
    *sigLen = unsigned(signature.size());
    return 1;
}

// Returns the length of the plaintext, or -1 on failure, as OpenSSL expects of a private
// decryption.
int cardDecrypt(int len, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    CCardPKey::Bridge* b = bridgeOf(rsa);
    if (!b || !b->key)
        return -1;
    if (padding != RSA_PKCS1_PADDING) {
        b->error = CCardPKey::tr("The card decrypts with PKCS #1 v1.5 padding only.");
        return -1;
    }
    QByteArray plain;
    QString why;
    const bool ok =
        b->key->decrypt(QByteArray(reinterpret_cast<const char*>(from), len), plain, &why);
    // A PKCS #1 v1.5 block leaves at least 11 bytes of padding.
    const bool fits = ok && plain.size() <= RSA_size(rsa) - 11;
    // For a 2048-bit key at most 256 - 11 = 245 bytes are copied; anything longer never reaches
    // the caller's buffer.
    if (fits)
        std::memcpy(to, plain.constData(), size_t(plain.size()));
    const int n = plain.size();
    // The clearing stands before the error returns, so the content key is wiped on each path,
    // including a failed decryption that left bytes behind.
    if (!plain.isEmpty())
        explicit_bzero(plain.data(), size_t(plain.size()));
    if (!ok) {
        b->error = why;
        return -1;
    }
    if (!fits) {
        b->error = CCardPKey::tr("The card's decryption gave more than the key can hold.");
        return -1;
    }
    return n;
}

// What OpenSSL does with a raw private operation the card does not offer.
int refuseRaw(int, const unsigned char*, unsigned char*, RSA* rsa, int)
{
    if (CCardPKey::Bridge* b = bridgeOf(rsa))
        b->error = CCardPKey::tr("The card signs digests only (PKCS #1 v1.5).");
    return -1;
}

const RSA_METHOD* cardMethod()
{
    // Built on first use and shared by all card keys; it is never freed, as keys may refer to it
    // until the process ends. The copy keeps OpenSSL's own public key operations, and only the
    // private ones are replaced. A failed copy leaves null, which the constructor reports.
    static RSA_METHOD* method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (!m)
            return m;
        RSA_meth_set1_name(m, "Nordkey card key");
        RSA_meth_set_sign(m, cardSign);
        RSA_meth_set_priv_dec(m, cardDecrypt);
        RSA_meth_set_priv_enc(m, refuseRaw);
        // Tells OpenSSL that the private numbers are not in the RSA object.
        RSA_meth_set_flags(m, RSA_meth_get_flags(m) | RSA_FLAG_EXT_PKEY);
        return m;
    }();
    return method;
}

}  // namespace

// Returns an empty array for a digest of the wrong length or when OpenSSL fails. For SHA-256 the
// result is 51 bytes: 19 of DER header and algorithm, then the 32 of the digest.
QByteArray cardDigestInfo(ECardDigest md, const QByteArray& digest)
{
    const DigestShape* shape = shapeOf(md);
    if (!shape || digest.size() != shape->size)
        return QByteArray();
    X509_SIG* info = X509_SIG_new();
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    QByteArray out;
    if (info) {
        // alg and value point into info and are freed with it.
        X509_SIG_getm(info, &alg, &value);
        unsigned char* der = nullptr;
        // V_ASN1_NULL writes the algorithm's parameters as an explicit NULL, which is part of the
        // bytes a PKCS #1 v1.5 signature covers.
        if (X509_ALGOR_set0(alg, OBJ_nid2obj(shape->nid), V_ASN1_NULL, nullptr) &&
            ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(digest.constData()),
                                  digest.size())) {
            const int n = i2d_X509_SIG(info, &der);
            if (n > 0)
                out = QByteArray(reinterpret_cast<const char*>(der), n);
        }
        OPENSSL_free(der);
    }
    X509_SIG_free(info);
    return out;
}

CCardPKey::CCardPKey(ICardKey& key) : mBridge(new Bridge)
{
    mBridge->key = &key;
    const QByteArray spki = key.publicKeyInfo();
    // d2i advances the pointer it is given, so it gets a copy and not the array's own.
    const auto* p = reinterpret_cast<const unsigned char*>(spki.constData());
    RSA* rsa = d2i_RSA_PUBKEY(nullptr, &p, spki.size());
    const RSA_METHOD* method = cardMethod();
    if (!rsa || !method) {
        RSA_free(rsa);
        mBridge->error = tr("The enrolment protocols need an RSA key on the card.");
        return;
    }
    // The method first: OpenSSL takes a key with its own method for a foreign one and
    // sends its private operations to the method rather than to a provider.
    EVP_PKEY* pkey = EVP_PKEY_new();
    // EVP_PKEY_assign_RSA comes last because it hands rsa over to pkey. If any step fails, the two
    // are still separate and both must be freed; after success, freeing pkey frees rsa.
    if (!pkey || !RSA_set_method(rsa, method) || !RSA_set_ex_data(rsa, bridgeIndex(), mBridge) ||
        !EVP_PKEY_assign_RSA(pkey, rsa)) {
        EVP_PKEY_free(pkey);
        RSA_free(rsa);
        mBridge->error = tr("OpenSSL could not hold the card's key.");
        return;
    }
    mBridge->rsa = rsa;
    mPkey = pkey;
}

CCardPKey::~CCardPKey()
{
    // Whoever still holds a reference to the key reaches no card after this.
    if (mPkey) {
        // Must come before EVP_PKEY_free, which may destroy the RSA object, and before the bridge
        // is deleted. OpenSSL structures can hold further references to the key; their private
        // operations then find no bridge and fail.
        RSA_set_ex_data(mBridge->rsa, bridgeIndex(), nullptr);
        EVP_PKEY_free(mPkey);
    }
    delete mBridge;
}

// A later success does not clear the text, so it only means something after a failure.
QString CCardPKey::error() const { return mBridge->error; }
