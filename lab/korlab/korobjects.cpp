/*
 * Does the lab card's public-key work with OpenSSL and reads the attribute values of its objects.
 * Key generation returns the public parts as attribute bytes and the private key through keepKey
 * as hexadecimal DER; signing and decryption turn that text back into a key with loadKey on each
 * call, so no OpenSSL key object outlives a call. decryptData starts with decryptedLength, so the
 * length query and the operation refuse the same mechanisms and key types. Failures come back as
 * PKCS#11 return codes.
 */
#include "lab/korlab/korobjects.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace korlab {

namespace {

// The free function is a template argument, so the owners below need no function pointer of their
// own. unique_ptr does not call it for a null pointer.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Obj = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Octets =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;

// Given a null buffer pointer, the i2d function allocates the DER itself, so it is copied and then
// freed here. An empty result means the encoding failed, and callers must test for it.
template <typename T, typename F> Bytes derOf(const T* value, F i2d)
{
    unsigned char* buf = nullptr;
    const int n = i2d(value, &buf);
    if (n <= 0)
        return Bytes();
    Bytes out(buf, buf + n);
    OPENSSL_free(buf);
    return out;
}

// Big-endian without leading zeros, as PKCS#11 carries a modulus or exponent: 65537 becomes 01 00
// 01.
Bytes bnBytes(const BIGNUM* bn)
{
    Bytes out(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// The private key, kept as DER in the object's secret.
bool keepKey(EVP_PKEY* key, std::string& secretHex)
{
    unsigned char* buf = nullptr;
    const int n = i2d_PrivateKey(key, &buf);
    if (n <= 0)
        return false;
    secretHex = toHex(buf, size_t(n));
    // The DER is the private key in clear, so the buffer is wiped as it is freed.
    OPENSSL_clear_free(buf, size_t(n));
    return true;
}

// Gives an empty pointer both for text that is not hexadecimal and for DER that OpenSSL cannot
// read; the callers report either as CKR_DEVICE_ERROR.
PKey loadKey(const std::string& secretHex)
{
    Bytes der;
    if (!fromHex(secretHex, der))
        return PKey();
    const unsigned char* p = der.data();
    PKey key(d2i_AutoPrivateKey(nullptr, &p, long(der.size())));
    cleanse(der);
    return key;
}

int curveOf(const Bytes& ecParams)
{
    const unsigned char* p = ecParams.data();
    Obj obj(d2i_ASN1_OBJECT(nullptr, &p, long(ecParams.size())));
    // d2i moves p past what it read, so this demands that the OID fill the value exactly. One
    // stray byte at the end gives NID_undef, just as unreadable DER does.
    if (!obj || p != ecParams.data() + ecParams.size())
        return NID_undef;
    return OBJ_obj2nid(obj.get());
}

bool isEc(const EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC; }

}  // namespace

// The bytes are in the host's order and width, as a CK_ULONG lies in a caller's memory. ulongAttr
// reads back only values of exactly this size.
Bytes ulongValue(CK_ULONG v)
{
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

Bytes boolValue(bool v) { return Bytes{CK_BBOOL(v ? CK_TRUE : CK_FALSE)}; }

// An absent attribute and one of the wrong size both give otherwise, so a caller cannot tell them
// apart. Any nonzero byte counts as true.
bool boolAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type, bool otherwise)
{
    auto it = o.attrs.find(type);
    if (it == o.attrs.end() || it->second.size() != sizeof(CK_BBOOL))
        return otherwise;
    return it->second[0] != CK_FALSE;
}

CK_ULONG ulongAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type, CK_ULONG otherwise)
{
    auto it = o.attrs.find(type);
    if (it == o.attrs.end() || it->second.size() != sizeof(CK_ULONG))
        return otherwise;
    CK_ULONG v = 0;
    std::memcpy(&v, it->second.data(), sizeof v);
    return v;
}

// The class is tested first because CKA_VALUE is secret in a private key but is the public DER in
// a certificate. An object without a readable class counts as not private.
bool sensitiveAttr(const CardObject& o, CK_ATTRIBUTE_TYPE type)
{
    if (ulongAttr(o, CKA_CLASS, CK_UNAVAILABLE_INFORMATION) != CKO_PRIVATE_KEY)
        return false;
    switch (type) {
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
        return true;
    default:
        return false;
    }
}

bool rsaSizeOffered(CK_ULONG bits) { return bits == 2048 || bits == 3072 || bits == 4096; }

CK_RV generateRsa(CK_ULONG bits, const Bytes& publicExponent, Bytes& modulus, Bytes& exponent,
                  std::string& secretHex)
{
    if (!rsaSizeOffered(bits))
        return CKR_KEY_SIZE_RANGE;
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) <= 0)
        return CKR_DEVICE_ERROR;
    // Without an exponent from the caller, OpenSSL uses its default, 65537.
    if (!publicExponent.empty()) {
        // The bounds are in bits: 65537 has 17 and passes, while 3 has only 2 and is refused.
        Bn e(BN_bin2bn(publicExponent.data(), int(publicExponent.size()), nullptr));
        // An even or tiny exponent makes no RSA key.
        if (!e || !BN_is_odd(e.get()) || BN_num_bits(e.get()) < 17 || BN_num_bits(e.get()) > 64)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0)
            return CKR_DEVICE_ERROR;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        return CKR_DEVICE_ERROR;
    PKey key(raw);
    BIGNUM *n = nullptr, *e = nullptr;
    // Each call allocates its number. When only the first succeeds, n has no owner yet and must be
    // freed by hand; BN_free accepts null for the case where the first one failed.
    if (!EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) ||
        !EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e)) {
        BN_free(n);
        return CKR_DEVICE_ERROR;
    }
    Bn nn(n), ee(e);
    modulus = bnBytes(n);
    exponent = bnBytes(e);
    // modulus and exponent are already filled at this point, so a caller must ignore them unless
    // the result is CKR_OK.
    return keepKey(key.get(), secretHex) ? CKR_OK : CKR_DEVICE_ERROR;
}

CK_RV generateEc(const Bytes& ecParams, Bytes& ecPoint, std::string& secretHex)
{
    const int nid = curveOf(ecParams);
    // These two curves must agree with kEcMinBits and kEcMaxBits in the header, 256 and 384.
    if (nid != NID_X9_62_prime256v1 && nid != NID_secp384r1)
        return CKR_CURVE_NOT_SUPPORTED;
    PKey key(EVP_EC_gen(OBJ_nid2sn(nid)));
    if (!key)
        return CKR_DEVICE_ERROR;
    // An uncompressed point takes one marker byte and two coordinates: 1 + 2 * 32 = 65 bytes for
    // P-256 and 1 + 2 * 48 = 97 for P-384, so both fit.
    unsigned char point[256];
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                         sizeof point, &len))
        return CKR_DEVICE_ERROR;
    Octets os(ASN1_OCTET_STRING_new());
    if (!os || !ASN1_OCTET_STRING_set(os.get(), point, int(len)))
        return CKR_DEVICE_ERROR;
    // The wrapping adds a tag and a length byte, so a P-256 point of 65 bytes becomes 67.
    ecPoint = derOf(os.get(), i2d_ASN1_OCTET_STRING);
    if (ecPoint.empty())
        return CKR_DEVICE_ERROR;
    return keepKey(key.get(), secretHex) ? CKR_OK : CKR_DEVICE_ERROR;
}

CK_RV signatureLength(const std::string& secretHex, CK_MECHANISM_TYPE mech, CK_ULONG& len)
{
    PKey key = loadKey(secretHex);
    if (!key)
        return CKR_DEVICE_ERROR;
    const bool ecMech = mech == CKM_ECDSA || mech == CKM_ECDSA_SHA256;
    // One comparison refuses both an ECDSA mechanism on an RSA key and any other mechanism on an
    // EC key.
    if (ecMech != isEc(key.get()))
        return CKR_KEY_TYPE_INCONSISTENT;
    // r and s each take the field size rounded up to whole bytes, so P-384 gives 2 * 48 = 96. An
    // RSA signature is as long as the modulus, 256 bytes for 2048 bits.
    len = ecMech ? 2 * CK_ULONG((EVP_PKEY_get_bits(key.get()) + 7) / 8)
                 : CK_ULONG(EVP_PKEY_get_size(key.get()));
    return CKR_OK;
}

CK_RV signData(const std::string& secretHex, CK_MECHANISM_TYPE mech, const Bytes& data, Bytes& sig)
{
    PKey key = loadKey(secretHex);
    if (!key)
        return CKR_DEVICE_ERROR;
    const bool ecMech = mech == CKM_ECDSA || mech == CKM_ECDSA_SHA256;
    if (ecMech != isEc(key.get()))
        return CKR_KEY_TYPE_INCONSISTENT;
    Bytes der;
    size_t n = 0;
    if (mech == CKM_SHA256_RSA_PKCS || mech == CKM_ECDSA_SHA256) {
        // With a null output the first EVP_DigestSign call only reports the size needed; the
        // second one signs.
        MdCtx md(EVP_MD_CTX_new());
        if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0 ||
            EVP_DigestSign(md.get(), nullptr, &n, data.data(), data.size()) <= 0)
            return CKR_DEVICE_ERROR;
        der.resize(n);
        if (EVP_DigestSign(md.get(), der.data(), &n, data.data(), data.size()) <= 0)
            return CKR_DEVICE_ERROR;
    } else if (mech == CKM_RSA_PKCS || mech == CKM_ECDSA) {
        // The caller hashed (and for RSA wrapped the hash in a DigestInfo) already.
        PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0)
            return CKR_DEVICE_ERROR;
        if (mech == CKM_RSA_PKCS) {
            if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
                return CKR_DEVICE_ERROR;
            // PKCS #1 v1.5 padding takes at least 11 bytes, so a 2048-bit key signs at most 256 -
            // 11 = 245. Testing it here gives the caller a length error in place of the general
            // device error.
            if (data.size() + 11 > size_t(EVP_PKEY_get_size(key.get())))
                return CKR_DATA_LEN_RANGE;
        }
        if (EVP_PKEY_sign(ctx.get(), nullptr, &n, data.data(), data.size()) <= 0)
            return CKR_DEVICE_ERROR;
        der.resize(n);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &n, data.data(), data.size()) <= 0)
            return CKR_DEVICE_ERROR;
    } else {
        // Reached with an RSA key only: for an EC key, an unlisted mechanism has already failed
        // the key type test above.
        return CKR_MECHANISM_INVALID;
    }
    // The size reported beforehand is an upper bound. A DER ECDSA signature grows and shrinks with
    // the values of r and s, so the unused tail is cut off before parsing.
    der.resize(n);
    if (!ecMech) {
        sig = der;
        return CKR_OK;
    }
    // PKCS#11 gives ECDSA signatures as r || s, each as long as the field.
    const unsigned char* p = der.data();
    EcSig es(d2i_ECDSA_SIG(nullptr, &p, long(der.size())));
    if (!es)
        return CKR_DEVICE_ERROR;
    const int half = (EVP_PKEY_get_bits(key.get()) + 7) / 8;
    sig.assign(size_t(2 * half), 0);
    // ECDSA_SIG_get0 only lends the two numbers; they belong to es and must not be freed here.
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(es.get(), &r, &s);
    // Short numbers are filled with zeros on the left: on P-256 an r of 31 bytes still takes 32,
    // so s begins at offset 32 every time.
    if (BN_bn2binpad(r, sig.data(), half) < 0 || BN_bn2binpad(s, sig.data() + half, half) < 0)
        return CKR_DEVICE_ERROR;
    return CKR_OK;
}

CK_RV decryptedLength(const std::string& secretHex, CK_MECHANISM_TYPE mech, CK_ULONG& len)
{
    if (mech != CKM_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    PKey key = loadKey(secretHex);
    if (!key)
        return CKR_DEVICE_ERROR;
    if (isEc(key.get()))
        return CKR_KEY_TYPE_INCONSISTENT;
    // A PKCS #1 v1.5 block keeps at least 11 bytes of padding.
    len = CK_ULONG(EVP_PKEY_get_size(key.get()) - 11);
    return CKR_OK;
}

CK_RV decryptData(const std::string& secretHex, CK_MECHANISM_TYPE mech, const Bytes& data,
                  Bytes& plain)
{
    CK_ULONG most = 0;
    // Called for its checks, so that a wrong mechanism or key type gives the same code here as in
    // the length query.
    const CK_RV rv = decryptedLength(secretHex, mech, most);
    if (rv != CKR_OK)
        return rv;
    PKey key = loadKey(secretHex);
    if (!key)
        return CKR_DEVICE_ERROR;
    // An RSA ciphertext is as long as the modulus, 256 bytes for a 2048-bit key. Any other length
    // gets its own code before decryption is tried.
    if (data.size() != size_t(EVP_PKEY_get_size(key.get())))
        return CKR_ENCRYPTED_DATA_LEN_RANGE;
    PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return CKR_DEVICE_ERROR;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // A card says when the padding is wrong; OpenSSL 3.2 would hand back random bytes.
    unsigned int explicitRejection = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION,
                                                     &explicitRejection),
                           OSSL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) <= 0)
        return CKR_DEVICE_ERROR;
#endif
    // The buffer holds a whole modulus, more than the plaintext can need. n goes in as the
    // capacity and comes back as the length of the plaintext.
    Bytes out(size_t(EVP_PKEY_get_size(key.get())));
    size_t n = out.size();
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, data.data(), data.size()) <= 0) {
        cleanse(out);
        return CKR_ENCRYPTED_DATA_INVALID;
    }
    plain.assign(out.begin(), out.begin() + long(n));
    cleanse(out);
    return CKR_OK;
}

bool certificateFields(const Bytes& der, Bytes& subject, Bytes& issuer, Bytes& serial)
{
    const unsigned char* p = der.data();
    Cert cert(d2i_X509(nullptr, &p, long(der.size())));
    // Bytes after the end of the certificate make the whole value invalid, and the three outputs
    // are then left untouched.
    if (!cert || p != der.data() + der.size())
        return false;
    subject = derOf(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    issuer = derOf(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
    serial = derOf(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    // All three outputs are assigned before this test, so some may be filled when it returns
    // false.
    return !subject.empty() && !issuer.empty() && !serial.empty();
}

std::string describeObject(const CardObject& o)
{
    std::string out;
    const CK_ULONG cls = ulongAttr(o, CKA_CLASS, CK_UNAVAILABLE_INFORMATION);
    const CK_ULONG type = ulongAttr(o, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    switch (cls) {
    case CKO_PRIVATE_KEY:
        out = "private key";
        break;
    case CKO_PUBLIC_KEY:
        out = "public key";
        break;
    case CKO_CERTIFICATE:
        out = "certificate";
        break;
    default:
        out = "object of class " + std::to_string(cls);
    }
    auto attr = [&](CK_ATTRIBUTE_TYPE t) {
        auto it = o.attrs.find(t);
        return it == o.attrs.end() ? Bytes() : it->second;
    };
    if (cls == CKO_PRIVATE_KEY || cls == CKO_PUBLIC_KEY) {
        if (type == CKK_RSA) {
            // The size comes from the stored modulus: 256 bytes print as RSA 2048, and a key
            // without the attribute prints as RSA 0.
            out += ", RSA " + std::to_string(attr(CKA_MODULUS).size() * 8);
        } else if (type == CKK_EC) {
            const int nid = curveOf(attr(CKA_EC_PARAMS));
            out += std::string(", EC ") + (nid == NID_undef ? "unknown curve" : OBJ_nid2sn(nid));
        }
    }
    if (cls == CKO_CERTIFICATE) {
        const Bytes der = attr(CKA_VALUE);
        const unsigned char* p = der.data();
        Cert cert(d2i_X509(nullptr, &p, long(der.size())));
        // A value that does not parse just leaves the subject out, so a damaged certificate can
        // still be listed.
        if (cert) {
            char buf[256];
            // A long subject is cut to fit the buffer, terminator included.
            X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof buf);
            out += std::string(", subject ") + buf;
        }
    }
    const Bytes label = attr(CKA_LABEL);
    // An ID that is present but empty prints as nothing after "id", unlike a missing one, which
    // prints "none".
    out += ", id " + (o.attrs.count(CKA_ID) ? toHex(attr(CKA_ID)) : std::string("none"));
    out += ", label \"" + std::string(label.begin(), label.end()) + "\"";
    if (boolAttr(o, CKA_PRIVATE, false))
        out += ", private";
    out += ", " + std::to_string(o.size()) + " bytes";
    return out;
}

}  // namespace korlab
