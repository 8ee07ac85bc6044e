// A software RSA key standing in for the card in the enrolment tests: it signs digests and
// decrypts as C_Sign and C_Decrypt with CKM_RSA_PKCS would, counts its calls, and fails
// with a card's message when told to.
#pragma once
#include <QByteArray>
#include <QString>
#include <openssl/evp.h>

#include "enroll/cardkey.h"

class CRequestExtensions;
class CSecretBytes;

class CSoftCardKey : public ICardKey {
public:
    explicit CSoftCardKey(EVP_PKEY* key);  // takes a reference of its own
    ~CSoftCardKey() override;

    QByteArray publicKeyInfo() const override;
    bool signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                    QString* error) override;
    bool decrypt(const QByteArray& data, QByteArray& plain, QString* error) override;

    EVP_PKEY* key() const { return mKey; }
    int signs = 0;
    int decrypts = 0;
    QString signFailure;     // when not empty, signing fails with it
    QString decryptFailure;  // when not empty, decrypting fails with it

private:
    EVP_PKEY* mKey;
};

// A PKCS #10 request (DER) for the key's public key, its extensions added before the
// signed part is taken and that part signed through ICardKey, as the card signs one. Empty
// on failure, with the extensions' refusal in *error.
QByteArray requestThrough(ICardKey& key, const QString& subject, const CRequestExtensions& ext,
                          const CSecretBytes* challenge, QString* error = nullptr);
