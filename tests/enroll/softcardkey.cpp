/*
 * Performs the RSA private-key operations in OpenSSL with PKCS #1 v1.5 padding, and builds a
 * certificate request whose signature comes through the ICardKey interface. signDigest and decrypt
 * share one pattern: count the call, return the scripted failure if there is one, ask OpenSSL for
 * the output size, then run and cut the output to its real length. requestThrough uses
 * publicKeyInfo and signDigest alone, so it works for another ICardKey just as well.
 */
#include "tests/enroll/softcardkey.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "operations/requestextensions.h"

CSoftCardKey::CSoftCardKey(EVP_PKEY* key) : mKey(key) { EVP_PKEY_up_ref(key); }

CSoftCardKey::~CSoftCardKey() { EVP_PKEY_free(mKey); }

QByteArray CSoftCardKey::publicKeyInfo() const
{
    unsigned char* buf = nullptr;
    const int n = i2d_PUBKEY(mKey, &buf);
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

bool CSoftCardKey::signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                              QString* error)
{
    // Counted before the scripted failure is looked at, so a refused attempt counts too.
    ++signs;
    if (!signFailure.isEmpty()) {
        *error = signFailure;
        return false;
    }
    // CKM_RSA_PKCS signs the DigestInfo as it is given.
    const QByteArray info = cardDigestInfo(md, digest);
    // No digest is set on the context, so OpenSSL pads the input as it stands. Setting SHA-256
    // would make it expect a bare 32-byte digest and refuse the 51-byte DigestInfo.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mKey, nullptr);
    size_t len = 0;
    bool ok =
        !info.isEmpty() && ctx && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(info.constData()),
                      size_t(info.size())) == 1;
    if (ok) {
        signature.resize(int(len));
        ok = EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &len,
                           reinterpret_cast<const unsigned char*>(info.constData()),
                           size_t(info.size())) == 1;
        signature.truncate(int(len));
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        *error = QStringLiteral("the software key could not sign");
    return ok;
}

bool CSoftCardKey::decrypt(const QByteArray& data, QByteArray& plain, QString* error)
{
    ++decrypts;
    if (!decryptFailure.isEmpty()) {
        *error = decryptFailure;
        return false;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mKey, nullptr);
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &len, in, size_t(data.size())) == 1;
    if (ok) {
        plain.resize(int(len));
        ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in,
                              size_t(data.size())) == 1;
        // The size query gives an upper bound, the second call the true length: with a 2048-bit
        // key the buffer is 256 bytes, and a 16-byte AES key leaves 16 after the cut.
        plain.truncate(int(len));
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        *error = QStringLiteral("the software key could not decrypt");
    return ok;
}

QByteArray requestThrough(ICardKey& key, const QString& subject, const CRequestExtensions& ext,
                          const CSecretBytes* challenge, QString* refusal)
{
    const QByteArray spki = key.publicKeyInfo();
    const auto* p = reinterpret_cast<const unsigned char*>(spki.constData());
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, spki.size());
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    const QByteArray cn = subject.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), cn.size(),
                               -1, 0);
    QByteArray der;
    QString error;
    if (pub && X509_REQ_set_version(req, 0) && X509_REQ_set_subject_name(req, name) &&
        X509_REQ_set_pubkey(req, pub) && ext.addTo(req, challenge, &error)) {
        // The algorithm identifier stands outside the signed part of a PKCS #10 request, but
        // X509_REQ_verify reads it to choose the digest, so it has to match the SHA-256 used
        // below.
        X509_ALGOR* alg = X509_ALGOR_new();
        X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr);
        X509_REQ_set1_signature_algo(req, alg);
        X509_ALGOR_free(alg);
        unsigned char* tbs = nullptr;
        // Encodes the signed part afresh, with the extensions just added; these are the bytes the
        // digest is taken over.
        const int tbsLen = i2d_re_X509_REQ_tbs(req, &tbs);
        unsigned char digest[32];
        unsigned int digestLen = 0;
        QByteArray sig;
        if (tbsLen > 0 &&
            EVP_Digest(tbs, size_t(tbsLen), digest, &digestLen, EVP_sha256(), nullptr) &&
            key.signDigest(ECardDigest::Sha256,
                           QByteArray(reinterpret_cast<const char*>(digest), int(digestLen)), sig,
                           &error)) {
            ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
            ASN1_BIT_STRING_set(bits, reinterpret_cast<unsigned char*>(sig.data()), sig.size());
            // Declares zero unused bits. Without the flag the encoder works out the unused bits
            // from trailing zeros, and a signature whose last byte is 0x50 would be written with
            // four unused bits.
            bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
            bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
            // The request takes ownership of bits here, so it is freed with req and not on its
            // own.
            X509_REQ_set0_signature(req, bits);
            unsigned char* buf = nullptr;
            const int n = i2d_X509_REQ(req, &buf);
            // The finished request is checked against its own public key; a signature from a key
            // that does not match publicKeyInfo gives an empty result.
            if (n > 0 && X509_REQ_verify(req, pub) == 1)
                der = QByteArray(reinterpret_cast<const char*>(buf), n);
            OPENSSL_free(buf);
        }
        OPENSSL_free(tbs);
    }
    X509_NAME_free(name);
    X509_REQ_free(req);
    EVP_PKEY_free(pub);
    if (refusal)
        *refusal = error;
    return der;
}
