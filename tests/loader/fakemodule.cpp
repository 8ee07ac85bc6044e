// A minimal Cryptoki module for the loader's tests. What it lacks or answers is
// chosen at build time (FAKE_* definitions); slot descriptions come from the
// environment variable FAKE_P11_SLOTS ("first|second|..."), read at each call.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "token/pkcs11.h"

#ifdef FAKE_NONSENSE
#define FAKE_STANDARD
#endif
#ifdef FAKE_STANDARD_CANT_LOCK
#define FAKE_STANDARD
#define FAKE_CANT_LOCK
#endif
#ifndef FAKE_INIT_RV
#define FAKE_INIT_RV CKR_OK
#endif

namespace {
std::atomic<int> gInitCalls{0};

std::vector<std::string> slots()
{
    std::vector<std::string> out;
    const char* env = std::getenv("FAKE_P11_SLOTS");
    if (!env)
        return out;
    std::string all(env);
    size_t start = 0;
    for (;;) {
        const size_t bar = all.find('|', start);
        out.push_back(
            all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

CK_RV fakeInitialize(CK_VOID_PTR args)
{
    ++gInitCalls;
#ifdef FAKE_CANT_LOCK
    // Cannot lock on its own: refuses the OS-locking arguments, takes none.
    return args ? CKR_CANT_LOCK : CKR_OK;
#else
    (void)args;
    return FAKE_INIT_RV;
#endif
}

CK_RV fakeFinalize(CK_VOID_PTR) { return CKR_OK; }

// Whether the slots hold a token: the first byte of the file FAKE_P11_PRESENT names ('1'),
// read at each call; every slot holds one when the variable is unset.
bool tokenPresent()
{
    const char* path = std::getenv("FAKE_P11_PRESENT");
    if (!path)
        return true;
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    const int first = std::fgetc(file);
    std::fclose(file);
    return first == '1';
}

CK_RV fakeGetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    const std::vector<std::string> all = slots();
    if (id >= all.size())
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof(*info));
    std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
    std::memcpy(info->slotDescription, all[id].data(),
                std::min(all[id].size(), sizeof(info->slotDescription)));
    info->flags = CKF_REMOVABLE_DEVICE | (tokenPresent() ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV fakeGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
#ifdef FAKE_NONSENSE
    // A list that changes size from one call for the list to the next: the first slot,
    // then all of them. A size query tells the size of the next list.
    static std::atomic<unsigned> calls{0};
    const CK_ULONG n = (list ? calls++ : calls.load()) % 2
                           ? slots().size()
                           : std::min<size_t>(1, slots().size());
#else
    const CK_ULONG n = slots().size();
#endif
    if (list && *count < n)
        return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; list && i < n; ++i)
        list[i] = i;
    *count = n;
    return CKR_OK;
}

CK_RV fakeGetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    if (id >= slots().size())
        return CKR_SLOT_ID_INVALID;
    if (!tokenPresent())
        return CKR_TOKEN_NOT_PRESENT;
#ifdef FAKE_NONSENSE
    // Text fields filled to their edge with no blank or terminator, every number unknown.
    std::memset(info, 'X', sizeof(*info));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    info->ulMaxSessionCount = info->ulSessionCount = info->ulMaxRwSessionCount =
        info->ulRwSessionCount = info->ulMaxPinLen = info->ulMinPinLen =
            info->ulTotalPublicMemory = info->ulFreePublicMemory = info->ulTotalPrivateMemory =
                info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
#endif
    std::memset(info, ' ', sizeof(*info));
    info->flags = 0;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 8;
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

CK_FUNCTION_LIST gList = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = fakeInitialize;
    list.C_Finalize = fakeFinalize;
    list.C_GetSlotInfo = fakeGetSlotInfo;
    // No C_WaitForSlotEvent: the tool has to look at the slots itself.
    list.C_GetSlotList = fakeGetSlotList;
    list.C_GetTokenInfo = fakeGetTokenInfo;
    return list;
}();
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int fake_init_calls() { return gInitCalls; }

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    *list = &gList;
    return CKR_OK;
}
#ifndef FAKE_STANDARD  // a module without the maker's functions
__attribute__((visibility("default"))) CK_RV C_Control(CK_SLOT_ID, CK_ULONG, CK_BYTE_PTR,
                                                       CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#ifndef FAKE_OMIT_SUPPORTEDCARDS
__attribute__((visibility("default"))) CK_RV C_GetSupportedCards(CK_BYTE_PTR, CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#endif
__attribute__((visibility("default"))) CK_RV C_Control2(const char*, CK_ULONG, CK_BYTE_PTR,
                                                        CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
__attribute__((visibility("default"))) CK_RV C_InitPIN2(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR,
                                                        CK_ULONG, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#ifndef FAKE_OMIT_DELETEMF
__attribute__((visibility("default"))) CK_RV C_DeleteMF(CK_SLOT_ID)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#endif
#endif
}
