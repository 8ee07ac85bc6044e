// The call-counting module's counts: every Cryptoki call a process makes through it, by
// name, added up in a file that the module maps shared, so that a test or a benchmark
// reads them while the process runs or after it has ended (also by _exit).
//
//   NK_CALLCOUNT_MODULE=<the real module> NK_CALLCOUNT_FILE=<counts> <the tool, loading
//   libnkcallcount.so in the real module's place>
//   std::map<std::string, unsigned long long> counts;
//   NkCallCounts::read(path, counts);        // {"C_GetAttributeValue": 100, ...}
//   NkCallCounts::cardCalls(counts);          // all but the slot and loading calls
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// The function list's entries in its order, then the maker's five functions: the
// counts file holds one 64-bit count for each, in this order.
#define NK_CALLCOUNT_LISTED(X)                                                                     \
    X(C_Initialize)                                                                                \
    X(C_Finalize)                                                                                  \
    X(C_GetInfo)                                                                                   \
    X(C_GetFunctionList)                                                                           \
    X(C_GetSlotList)                                                                               \
    X(C_GetSlotInfo)                                                                               \
    X(C_GetTokenInfo)                                                                              \
    X(C_GetMechanismList)                                                                          \
    X(C_GetMechanismInfo)                                                                          \
    X(C_InitToken)                                                                                 \
    X(C_InitPIN)                                                                                   \
    X(C_SetPIN)                                                                                    \
    X(C_OpenSession)                                                                               \
    X(C_CloseSession)                                                                              \
    X(C_CloseAllSessions)                                                                          \
    X(C_GetSessionInfo)                                                                            \
    X(C_GetOperationState)                                                                         \
    X(C_SetOperationState)                                                                         \
    X(C_Login)                                                                                     \
    X(C_Logout)                                                                                    \
    X(C_CreateObject)                                                                              \
    X(C_CopyObject)                                                                                \
    X(C_DestroyObject)                                                                             \
    X(C_GetObjectSize)                                                                             \
    X(C_GetAttributeValue)                                                                         \
    X(C_SetAttributeValue)                                                                         \
    X(C_FindObjectsInit)                                                                           \
    X(C_FindObjects)                                                                               \
    X(C_FindObjectsFinal)                                                                          \
    X(C_EncryptInit)                                                                               \
    X(C_Encrypt)                                                                                   \
    X(C_EncryptUpdate)                                                                             \
    X(C_EncryptFinal)                                                                              \
    X(C_DecryptInit)                                                                               \
    X(C_Decrypt)                                                                                   \
    X(C_DecryptUpdate)                                                                             \
    X(C_DecryptFinal)                                                                              \
    X(C_DigestInit)                                                                                \
    X(C_Digest)                                                                                    \
    X(C_DigestUpdate)                                                                              \
    X(C_DigestKey)                                                                                 \
    X(C_DigestFinal)                                                                               \
    X(C_SignInit)                                                                                  \
    X(C_Sign)                                                                                      \
    X(C_SignUpdate)                                                                                \
    X(C_SignFinal)                                                                                 \
    X(C_SignRecoverInit)                                                                           \
    X(C_SignRecover)                                                                               \
    X(C_VerifyInit)                                                                                \
    X(C_Verify)                                                                                    \
    X(C_VerifyUpdate)                                                                              \
    X(C_VerifyFinal)                                                                               \
    X(C_VerifyRecoverInit)                                                                         \
    X(C_VerifyRecover)                                                                             \
    X(C_DigestEncryptUpdate)                                                                       \
    X(C_DecryptDigestUpdate)                                                                       \
    X(C_SignEncryptUpdate)                                                                         \
    X(C_DecryptVerifyUpdate)                                                                       \
    X(C_GenerateKey)                                                                               \
    X(C_GenerateKeyPair)                                                                           \
    X(C_WrapKey)                                                                                   \
    X(C_UnwrapKey)                                                                                 \
    X(C_DeriveKey)                                                                                 \
    X(C_SeedRandom)                                                                                \
    X(C_GenerateRandom)                                                                            \
    X(C_GetFunctionStatus)                                                                         \
    X(C_CancelFunction)                                                                            \
    X(C_WaitForSlotEvent)

#define NK_CALLCOUNT_VENDOR(X)                                                                     \
    X(C_Control)                                                                                   \
    X(C_Control2)                                                                                  \
    X(C_InitPIN2)                                                                                  \
    X(C_DeleteMF)                                                                                  \
    X(C_GetSupportedCards)

namespace NkCallCounts {

enum Call : int {
#define NK_CALLCOUNT_ENUM(name) name,
    NK_CALLCOUNT_LISTED(NK_CALLCOUNT_ENUM) NK_CALLCOUNT_VENDOR(NK_CALLCOUNT_ENUM)
#undef NK_CALLCOUNT_ENUM
        kCallKinds
};

// The file: this magic, then kCallKinds counts in the host's byte order.
constexpr char kMagic[8] = {'N', 'K', 'C', 'A', 'L', 'L', 'S', '1'};
constexpr size_t kFileSize = sizeof kMagic + kCallKinds * sizeof(uint64_t);

const char* name(int call);

// The calls counted in the file, by name; those never made are left out. False when the
// file is missing or not a counts file.
bool read(const std::string& path, std::map<std::string, unsigned long long>& out);
// Empties the counts (makes the file when it is missing); the module adds to them.
bool reset(const std::string& path);

// The calls that reach a card: every call but the listing of slots and their events, which
// the reader registry's listener makes without pause whatever a command does, and the
// module's loading (C_GetFunctionList, C_Initialize, C_GetInfo, C_Finalize).
unsigned long long cardCalls(const std::map<std::string, unsigned long long>& counts);
// The sum over the names starting with prefix ("C_GetAttributeValue", "C_Find").
unsigned long long sum(const std::map<std::string, unsigned long long>& counts,
                       const std::string& prefix);
// "C_GetAttributeValue 100, C_FindObjects 3, ...": the card calls, most made first.
std::string cardCallText(const std::map<std::string, unsigned long long>& counts);

}  // namespace NkCallCounts
