// ICardKey over a Cryptoki session, as the card side implements it: C_Sign and C_Decrypt
// with CKM_RSA_PKCS on the private half of the key pair with the given CKA_ID. The tests
// run it on SoftHSM, a real module no one here wrote.
#pragma once
#include <QByteArray>
#include <QString>

#include "enroll/cardkey.h"
#include "token/pkcs11.h"

class CPkcs11CardKey : public ICardKey {
public:
    // spki: the key pair's public key (DER SubjectPublicKeyInfo).
    CPkcs11CardKey(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, const QByteArray& id,
                   const QByteArray& spki);

    QByteArray publicKeyInfo() const override { return mSpki; }
    bool signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                    QString* error) override;
    bool decrypt(const QByteArray& data, QByteArray& plain, QString* error) override;

private:
    CK_OBJECT_HANDLE privateKey(QString* error);
    // C_SignInit/C_Sign or C_DecryptInit/C_Decrypt with CKM_RSA_PKCS.
    bool run(bool sign, const QByteArray& in, QByteArray& out, QString* error);

    CK_FUNCTION_LIST_PTR mF;
    CK_SESSION_HANDLE mSession;
    QByteArray mId, mSpki;
};
