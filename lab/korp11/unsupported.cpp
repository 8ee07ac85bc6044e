// Entry points of the function list that the lab card does not offer. Generated
// from the declarations of token/pkcs11.h; each still honours injected faults.
#include "lab/korp11/korp11internal.h"

extern "C" {
CK_RV C_GetOperationState(CK_SESSION_HANDLE session, unsigned char* operation_state,
                          unsigned long* operation_state_len)
{
    return korp11::notSupported("C_GetOperationState", korp11::Target::session(session));
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE session, unsigned char* operation_state,
                          unsigned long operation_state_len, CK_OBJECT_HANDLE encryption_key,
                          CK_OBJECT_HANDLE authentiation_key)
{
    return korp11::notSupported("C_SetOperationState", korp11::Target::session(session));
}

CK_RV C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                   unsigned long count, CK_OBJECT_HANDLE* new_object)
{
    return korp11::notSupported("C_CopyObject", korp11::Target::session(session));
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, unsigned long* size)
{
    return korp11::notSupported("C_GetObjectSize", korp11::Target::session(session));
}

CK_RV C_EncryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return korp11::notSupported("C_EncryptInit", korp11::Target::session(session));
}

CK_RV C_Encrypt(CK_SESSION_HANDLE session, unsigned char* data, unsigned long data_len,
                unsigned char* encrypted_data, unsigned long* encrypted_data_len)
{
    return korp11::notSupported("C_Encrypt", korp11::Target::session(session));
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE session, unsigned char* part, unsigned long part_len,
                      unsigned char* encrypted_part, unsigned long* encrypted_part_len)
{
    return korp11::notSupported("C_EncryptUpdate", korp11::Target::session(session));
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE session, unsigned char* last_encrypted_part,
                     unsigned long* last_encrypted_part_len)
{
    return korp11::notSupported("C_EncryptFinal", korp11::Target::session(session));
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE session, unsigned char* encrypted_part,
                      unsigned long encrypted_part_len, unsigned char* part,
                      unsigned long* part_len)
{
    return korp11::notSupported("C_DecryptUpdate", korp11::Target::session(session));
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE session, unsigned char* last_part,
                     unsigned long* last_part_len)
{
    return korp11::notSupported("C_DecryptFinal", korp11::Target::session(session));
}

CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism)
{
    return korp11::notSupported("C_DigestInit", korp11::Target::session(session));
}

CK_RV C_Digest(CK_SESSION_HANDLE session, unsigned char* data, unsigned long data_len,
               unsigned char* digest, unsigned long* digest_len)
{
    return korp11::notSupported("C_Digest", korp11::Target::session(session));
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE session, unsigned char* part, unsigned long part_len)
{
    return korp11::notSupported("C_DigestUpdate", korp11::Target::session(session));
}

CK_RV C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
{
    return korp11::notSupported("C_DigestKey", korp11::Target::session(session));
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE session, unsigned char* digest, unsigned long* digest_len)
{
    return korp11::notSupported("C_DigestFinal", korp11::Target::session(session));
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return korp11::notSupported("C_SignRecoverInit", korp11::Target::session(session));
}

CK_RV C_SignRecover(CK_SESSION_HANDLE session, unsigned char* data, unsigned long data_len,
                    unsigned char* signature, unsigned long* signature_len)
{
    return korp11::notSupported("C_SignRecover", korp11::Target::session(session));
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return korp11::notSupported("C_VerifyInit", korp11::Target::session(session));
}

CK_RV C_Verify(CK_SESSION_HANDLE session, unsigned char* data, unsigned long data_len,
               unsigned char* signature, unsigned long signature_len)
{
    return korp11::notSupported("C_Verify", korp11::Target::session(session));
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE session, unsigned char* part, unsigned long part_len)
{
    return korp11::notSupported("C_VerifyUpdate", korp11::Target::session(session));
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, unsigned char* signature,
                    unsigned long signature_len)
{
    return korp11::notSupported("C_VerifyFinal", korp11::Target::session(session));
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return korp11::notSupported("C_VerifyRecoverInit", korp11::Target::session(session));
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE session, unsigned char* signature,
                      unsigned long signature_len, unsigned char* data, unsigned long* data_len)
{
    return korp11::notSupported("C_VerifyRecover", korp11::Target::session(session));
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE session, unsigned char* part, unsigned long part_len,
                            unsigned char* encrypted_part, unsigned long* encrypted_part_len)
{
    return korp11::notSupported("C_DigestEncryptUpdate", korp11::Target::session(session));
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE session, unsigned char* encrypted_part,
                            unsigned long encrypted_part_len, unsigned char* part,
                            unsigned long* part_len)
{
    return korp11::notSupported("C_DecryptDigestUpdate", korp11::Target::session(session));
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE session, unsigned char* part, unsigned long part_len,
                          unsigned char* encrypted_part, unsigned long* encrypted_part_len)
{
    return korp11::notSupported("C_SignEncryptUpdate", korp11::Target::session(session));
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE session, unsigned char* encrypted_part,
                            unsigned long encrypted_part_len, unsigned char* part,
                            unsigned long* part_len)
{
    return korp11::notSupported("C_DecryptVerifyUpdate", korp11::Target::session(session));
}

CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* templ,
                    unsigned long count, CK_OBJECT_HANDLE* key)
{
    return korp11::notSupported("C_GenerateKey", korp11::Target::session(session));
}

CK_RV C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE wrapping_key,
                CK_OBJECT_HANDLE key, unsigned char* wrapped_key, unsigned long* wrapped_key_len)
{
    return korp11::notSupported("C_WrapKey", korp11::Target::session(session));
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism,
                  CK_OBJECT_HANDLE unwrapping_key, unsigned char* wrapped_key,
                  unsigned long wrapped_key_len, CK_ATTRIBUTE* templ, unsigned long attribute_count,
                  CK_OBJECT_HANDLE* key)
{
    return korp11::notSupported("C_UnwrapKey", korp11::Target::session(session));
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE base_key,
                  CK_ATTRIBUTE* templ, unsigned long attribute_count, CK_OBJECT_HANDLE* key)
{
    return korp11::notSupported("C_DeriveKey", korp11::Target::session(session));
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE session, unsigned char* seed, unsigned long seed_len)
{
    return korp11::notSupported("C_SeedRandom", korp11::Target::session(session));
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE session)
{
    return korp11::notSupported("C_GetFunctionStatus", korp11::Target::session(session));
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE session)
{
    return korp11::notSupported("C_CancelFunction", korp11::Target::session(session));
}

}  // extern "C"

namespace korp11 {
void fillFunctionList(CK_FUNCTION_LIST& list)
{
    list.version.major = 2;
    list.version.minor = 40;
    list.C_Initialize = C_Initialize;
    list.C_Finalize = C_Finalize;
    list.C_GetInfo = C_GetInfo;
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_GetSlotList = C_GetSlotList;
    list.C_GetSlotInfo = C_GetSlotInfo;
    list.C_GetTokenInfo = C_GetTokenInfo;
    list.C_GetMechanismList = C_GetMechanismList;
    list.C_GetMechanismInfo = C_GetMechanismInfo;
    list.C_InitToken = C_InitToken;
    list.C_InitPIN = C_InitPIN;
    list.C_SetPIN = C_SetPIN;
    list.C_OpenSession = C_OpenSession;
    list.C_CloseSession = C_CloseSession;
    list.C_CloseAllSessions = C_CloseAllSessions;
    list.C_GetSessionInfo = C_GetSessionInfo;
    list.C_GetOperationState = C_GetOperationState;
    list.C_SetOperationState = C_SetOperationState;
    list.C_Login = C_Login;
    list.C_Logout = C_Logout;
    list.C_CreateObject = C_CreateObject;
    list.C_CopyObject = C_CopyObject;
    list.C_DestroyObject = C_DestroyObject;
    list.C_GetObjectSize = C_GetObjectSize;
    list.C_GetAttributeValue = C_GetAttributeValue;
    list.C_SetAttributeValue = C_SetAttributeValue;
    list.C_FindObjectsInit = C_FindObjectsInit;
    list.C_FindObjects = C_FindObjects;
    list.C_FindObjectsFinal = C_FindObjectsFinal;
    list.C_EncryptInit = C_EncryptInit;
    list.C_Encrypt = C_Encrypt;
    list.C_EncryptUpdate = C_EncryptUpdate;
    list.C_EncryptFinal = C_EncryptFinal;
    list.C_DecryptInit = C_DecryptInit;
    list.C_Decrypt = C_Decrypt;
    list.C_DecryptUpdate = C_DecryptUpdate;
    list.C_DecryptFinal = C_DecryptFinal;
    list.C_DigestInit = C_DigestInit;
    list.C_Digest = C_Digest;
    list.C_DigestUpdate = C_DigestUpdate;
    list.C_DigestKey = C_DigestKey;
    list.C_DigestFinal = C_DigestFinal;
    list.C_SignInit = C_SignInit;
    list.C_Sign = C_Sign;
    list.C_SignUpdate = C_SignUpdate;
    list.C_SignFinal = C_SignFinal;
    list.C_SignRecoverInit = C_SignRecoverInit;
    list.C_SignRecover = C_SignRecover;
    list.C_VerifyInit = C_VerifyInit;
    list.C_Verify = C_Verify;
    list.C_VerifyUpdate = C_VerifyUpdate;
    list.C_VerifyFinal = C_VerifyFinal;
    list.C_VerifyRecoverInit = C_VerifyRecoverInit;
    list.C_VerifyRecover = C_VerifyRecover;
    list.C_DigestEncryptUpdate = C_DigestEncryptUpdate;
    list.C_DecryptDigestUpdate = C_DecryptDigestUpdate;
    list.C_SignEncryptUpdate = C_SignEncryptUpdate;
    list.C_DecryptVerifyUpdate = C_DecryptVerifyUpdate;
    list.C_GenerateKey = C_GenerateKey;
    list.C_GenerateKeyPair = C_GenerateKeyPair;
    list.C_WrapKey = C_WrapKey;
    list.C_UnwrapKey = C_UnwrapKey;
    list.C_DeriveKey = C_DeriveKey;
    list.C_SeedRandom = C_SeedRandom;
    list.C_GenerateRandom = C_GenerateRandom;
    list.C_GetFunctionStatus = C_GetFunctionStatus;
    list.C_CancelFunction = C_CancelFunction;
    list.C_WaitForSlotEvent = C_WaitForSlotEvent;
}
}  // namespace korp11
