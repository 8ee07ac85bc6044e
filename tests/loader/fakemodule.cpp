// The loader's fake module as its variants share it (fakemodule.h).
#include "tests/loader/fakemodule.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "token/functionlist.h"

namespace {

std::atomic<int> gInitCalls{0};

CK_RV fakeInitialize(CK_VOID_PTR)
{
    fake::countInit();
    return CKR_OK;
}

CK_RV fakeFinalize(CK_VOID_PTR) { return CKR_OK; }

CK_RV fakeGetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    return fake::slotInfo(id, info, std::string());
}

CK_RV fakeGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (const CK_RV failure = fake::listFailure())
        return failure;
    return fake::slotList(fake::slots().size(), list, count);
}

CK_RV fakeGetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    if (const CK_RV absent = fake::tokenAbsent(id))
        return absent;
    std::memset(info, ' ', sizeof(*info));
    info->flags = 0;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 8;
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

template <typename Fn> struct Unsupported;
template <typename... A> struct Unsupported<CK_RV (*)(A...)> {
    static CK_RV call(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// Whether FAKE_P11_NULL names the entry.
bool nulled(const char* name)
{
    const char* env = std::getenv("FAKE_P11_NULL");
    const std::string list = std::string(",") + (env ? env : "") + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

CK_FUNCTION_LIST gList = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
#define FAKE_UNSUPPORTED(name) list.name = &Unsupported<decltype(list.name)>::call;
    NK_CK_FUNCTIONS(FAKE_UNSUPPORTED)
#undef FAKE_UNSUPPORTED
    // No C_WaitForSlotEvent: the tool has to look at the slots itself.
    list.C_WaitForSlotEvent = nullptr;
    list.C_Initialize = fakeInitialize;
    list.C_Finalize = fakeFinalize;
    list.C_GetSlotInfo = fakeGetSlotInfo;
    list.C_GetSlotList = fakeGetSlotList;
    list.C_GetTokenInfo = fakeGetTokenInfo;
    fake::adjust(list);
    return list;
}();

}  // namespace

namespace fake {

void countInit() { ++gInitCalls; }

std::vector<std::string> slots(const std::string& prefix)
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
            prefix + all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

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

CK_RV tokenAbsent(CK_SLOT_ID id)
{
    if (id >= slots().size())
        return CKR_SLOT_ID_INVALID;
    if (!tokenPresent())
        return CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

CK_RV listFailure()
{
    const char* path = std::getenv("FAKE_P11_LIST_FAIL");
    std::FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file)
        return CKR_OK;
    unsigned long rv = CKR_OK;
    if (std::fscanf(file, "%lx", &rv) != 1)
        rv = CKR_OK;
    std::fclose(file);
    return rv;
}

CK_RV slotList(CK_ULONG n, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (list && *count < n)
        return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; list && i < n; ++i)
        list[i] = i;
    *count = n;
    return CKR_OK;
}

CK_RV slotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info, const std::string& prefix)
{
    const std::vector<std::string> all = slots(prefix);
    if (id >= all.size())
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof(*info));
    std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
    std::memcpy(info->slotDescription, all[id].data(),
                std::min(all[id].size(), sizeof(info->slotDescription)));
    info->flags = CKF_REMOVABLE_DEVICE | (tokenPresent() ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

void nullNamed(CK_FUNCTION_LIST& list)
{
#define FAKE_NULL(name)                                                                            \
    if (nulled(#name))                                                                             \
        list.name = nullptr;
    NK_CK_FUNCTIONS(FAKE_NULL)
#undef FAKE_NULL
}

// The mock's own list, unchanged, where a module overrides neither.
__attribute__((weak)) void adjust(CK_FUNCTION_LIST&) {}
__attribute__((weak)) CK_FUNCTION_LIST* served(CK_FUNCTION_LIST& list) { return &list; }

}  // namespace fake

extern "C" {
FAKE_EXPORT int fake_init_calls() { return gInitCalls; }

FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    CK_FUNCTION_LIST* serving = fake::served(gList);
    if (!serving)
        return CKR_GENERAL_ERROR;
    *list = serving;
    return CKR_OK;
}
}
