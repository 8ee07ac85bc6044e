// The card as signer and decrypter for the enrolment protocols. The card side (C_Sign and
// C_Decrypt with CKM_RSA_PKCS on the key pair's private half) implements ICardKey; the
// protocols see an OpenSSL key object whose private operations go there, so that OpenSSL
// builds every signed and enveloped structure itself and the key never leaves the card.
//
//   class CMyCardKey : public ICardKey { ... C_Sign / C_Decrypt ... };
//   CMyCardKey key(session, handle, spki);
//   CCardPKey pkey(key);
//   if (!pkey.get()) fail(pkey.error());
//   X509_sign(cert, pkey.get(), EVP_sha256());   // one C_Sign
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <openssl/evp.h>

enum class ECardDigest { Sha1, Sha256, Sha384, Sha512 };

class ICardKey {
public:
    virtual ~ICardKey() = default;
    // The key pair's public key as a DER SubjectPublicKeyInfo.
    virtual QByteArray publicKeyInfo() const = 0;
    // The RSA PKCS #1 v1.5 signature of a digest made with md, as long as the modulus:
    // what CKM_RSA_PKCS gives over cardDigestInfo(md, digest).
    virtual bool signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                            QString* error) = 0;
    // RSA PKCS #1 v1.5 decryption (CKM_RSA_PKCS) of data encrypted to the public key. What
    // comes out is a content key: the caller clears it.
    virtual bool decrypt(const QByteArray& data, QByteArray& plain, QString* error) = 0;
};

// The DER DigestInfo of RFC 8017 that a PKCS #1 v1.5 signature of digest covers.
QByteArray cardDigestInfo(ECardDigest md, const QByteArray& digest);

// An OpenSSL RSA key whose public half is the card key's and whose private operations
// (signing a digest and decrypting, both PKCS #1 v1.5) call the card key. It is built on an
// RSA_METHOD: OpenSSL's CMS, X.509 and CMP code sign and open key transport through any
// EVP_PKEY, and the method's hooks receive exactly what the card needs (the digest and its
// algorithm, the encrypted key). A provider would take several times the code for the same
// two operations, and a hand-built SignerInfo would copy CMS's encoding rules.
class CCardPKey {
    Q_DECLARE_TR_FUNCTIONS(CCardPKey)
public:
    // The key must outlive this object; the EVP_PKEY is this object's.
    explicit CCardPKey(ICardKey& key);
    ~CCardPKey();
    CCardPKey(const CCardPKey&) = delete;
    CCardPKey& operator=(const CCardPKey&) = delete;

    // Null when the card's public key is no RSA key (error() says so).
    EVP_PKEY* get() const { return mPkey; }
    // Why get() is null, or the card's message for the last private operation that failed.
    QString error() const;

    struct Bridge;

private:
    EVP_PKEY* mPkey = nullptr;
    Bridge* mBridge = nullptr;
};
