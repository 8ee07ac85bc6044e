// The card's key pair as the enrolment protocols use it: C_Sign and C_Decrypt with
// CKM_RSA_PKCS on the private half of the key pair with the given CKA_ID, in the caller's
// session (logged in as the user). Decryption is an optional entry of a module's function
// list: a module without it signs, and says so only when asked to decrypt.
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include "enroll/cardkey.h"
#include "token/pkcs11.h"

class CPkcs11CardKey : public ICardKey {
    Q_DECLARE_TR_FUNCTIONS(CPkcs11CardKey)
public:
    // spki: the key pair's public key (DER SubjectPublicKeyInfo). The session must outlive
    // this object.
    CPkcs11CardKey(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session, const QByteArray& id,
                   const QByteArray& spki);

    QByteArray publicKeyInfo() const override { return mSpki; }
    bool signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                    QString* error) override;
    bool decrypt(const QByteArray& data, QByteArray& plain, QString* error) override;

    // Whether the module's function list has C_DecryptInit and C_Decrypt.
    static bool moduleDecrypts(CK_FUNCTION_LIST_PTR functions);

private:
    CK_OBJECT_HANDLE privateKey(QString* error);
    // C_SignInit/C_Sign or C_DecryptInit/C_Decrypt with CKM_RSA_PKCS.
    bool run(bool sign, const QByteArray& in, QByteArray& out, QString* error);

    CK_FUNCTION_LIST_PTR mF;
    CK_SESSION_HANDLE mSession;
    QByteArray mId, mSpki;
};
