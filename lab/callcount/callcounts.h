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

#include "token/functionlist.h"

// The function list's entries in its order (NK_CK_FUNCTIONS), then the maker's five
// functions: the counts file holds one 64-bit count for each, in this order.
#define NK_CALLCOUNT_VENDOR(X)                                                                     \
    X(C_Control)                                                                                   \
    X(C_Control2)                                                                                  \
    X(C_InitPIN2)                                                                                  \
    X(C_DeleteMF)                                                                                  \
    X(C_GetSupportedCards)

namespace NkCallCounts {

enum Call : int {
#define NK_CALLCOUNT_ENUM(name) name,
    NK_CK_FUNCTIONS(NK_CALLCOUNT_ENUM) NK_CALLCOUNT_VENDOR(NK_CALLCOUNT_ENUM)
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
