/*
 * Signs and decrypts with an RSA private key on a card, through the Cryptoki function list and
 * session given by the caller. signDigest() first wraps the digest with cardDigestInfo(),
 * decrypt() passes its data on unchanged, and both end in run(). That looks the key up by its
 * CKA_ID on each call, then asks for the output length and calls again for the bytes. The session
 * is neither opened nor closed here.
 */
#include "operations/pkcs11cardkey.h"

#include <cstring>

namespace {
// Lower-case hexadecimal without padding: 160 becomes 0xa0.
QString rvText(CK_RV rv) { return QStringLiteral("0x%1").arg(qulonglong(rv), 0, 16); }
}  // namespace

CPkcs11CardKey::CPkcs11CardKey(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE session,
                               const QByteArray& id, const QByteArray& spki)
    : mF(functions), mSession(session), mId(id), mSpki(spki)
{
}

bool CPkcs11CardKey::moduleDecrypts(CK_FUNCTION_LIST_PTR functions)
{
    return functions && functions->C_DecryptInit && functions->C_Decrypt;
}

CK_OBJECT_HANDLE CPkcs11CardKey::privateKey(QString* error)
{
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_ID, mId.data(), CK_ULONG(mId.size())}};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    CK_RV rv = mF->C_FindObjectsInit(mSession, find, 2);
    if (rv == CKR_OK) {
        // One handle at most is asked for, so where several private keys share the id, the first
        // one returned is used.
        rv = mF->C_FindObjects(mSession, &h, 1, &n);
        mF->C_FindObjectsFinal(mSession);
    }
    // A search that ran but matched nothing arrives here with CKR_OK, so the message then shows
    // 0x0.
    if (rv != CKR_OK || n != 1) {
        if (error)
            *error = tr("The card holds no private key with the id %1 (%2).")
                         .arg(QString::fromLatin1(mId.toHex()), rvText(rv));
        return 0;
    }
    return h;
}

bool CPkcs11CardKey::run(bool sign, const QByteArray& in, QByteArray& out, QString* error)
{
    if (!sign && !moduleDecrypts(mF)) {
        if (error)
            *error = tr("The card's module offers no decryption (C_Decrypt).");
        return false;
    }
    const CK_OBJECT_HANDLE key = privateKey(error);
    if (!key)
        return false;
    // This mechanism pads but does not hash or name the digest, which is why signDigest() hands in
    // a finished DigestInfo.
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(in.constData()));
    CK_ULONG len = 0;
    CK_RV rv =
        sign ? mF->C_SignInit(mSession, &mech, key) : mF->C_DecryptInit(mSession, &mech, key);
    // A null output buffer asks for the length alone and leaves the operation active, so the
    // second call needs no new Init.
    if (rv == CKR_OK)
        rv = sign ? mF->C_Sign(mSession, data, CK_ULONG(in.size()), nullptr, &len)
                  : mF->C_Decrypt(mSession, data, CK_ULONG(in.size()), nullptr, &len);
    out.resize(int(len));
    if (rv == CKR_OK)
        rv = sign ? mF->C_Sign(mSession, data, CK_ULONG(in.size()),
                               reinterpret_cast<CK_BYTE_PTR>(out.data()), &len)
                  : mF->C_Decrypt(mSession, data, CK_ULONG(in.size()),
                                  reinterpret_cast<CK_BYTE_PTR>(out.data()), &len);
    if (rv != CKR_OK) {
        if (!out.isEmpty())
            explicit_bzero(out.data(), size_t(out.size()));
        out.clear();
        if (error)
            *error = sign ? tr("The card refused to sign (%1).").arg(rvText(rv))
                          : tr("The card refused to decrypt (%1).").arg(rvText(rv));
        return false;
    }
    // What a decryption gives is shorter than the length asked for: the rest is cleared.
    if (int(len) < out.size())
        explicit_bzero(out.data() + len, size_t(out.size()) - len);
    // For instance, with 256 bytes announced and 32 recovered, 224 are zeroed above and cut off
    // here.
    out.truncate(int(len));
    return true;
}

bool CPkcs11CardKey::signDigest(ECardDigest md, const QByteArray& digest, QByteArray& signature,
                                QString* error)
{
    const QByteArray info = cardDigestInfo(md, digest);
    if (info.isEmpty()) {
        if (error)
            *error = tr("The card signs SHA-1 and SHA-2 digests only.");
        return false;
    }
    return run(true, info, signature, error);
}

bool CPkcs11CardKey::decrypt(const QByteArray& data, QByteArray& plain, QString* error)
{
    return run(false, data, plain, error);
}
