// libnkcallcount.so: a Cryptoki module that loads the real one ($NK_CALLCOUNT_MODULE) and
// hands every call on to it unchanged, counting the calls by name in the file
// $NK_CALLCOUNT_FILE (callcounts.h). Installed where the tool looks for the maker's module,
// it shows which calls a command makes; the maker's five functions are counted as well.
// Without a counts file it only forwards.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "lab/callcount/callcounts.h"
#include "token/vendorfunctions.h"

namespace {

struct Real {
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_FUNCTION_LIST counted{};
    CK_C_Control control = nullptr;
    CK_C_Control2 control2 = nullptr;
    CK_C_InitPIN2 initPin2 = nullptr;
    CK_C_DeleteMF deleteMf = nullptr;
    CK_C_GetSupportedCards supportedCards = nullptr;
    uint64_t* counts = nullptr;  // shared with every process that maps the file
};

Real& real();

void count(int call)
{
    if (uint64_t* counts = real().counts)
        __atomic_fetch_add(&counts[call], 1, __ATOMIC_RELAXED);
}

template <typename Fn> struct Counted;

template <typename... A> struct Counted<CK_RV (*)(A...)> {
    using Fn = CK_RV (*)(A...);
    template <Fn CK_FUNCTION_LIST::*Member, int Call> static CK_RV listed(A... a)
    {
        count(Call);
        return (real().list->*Member)(a...);
    }
};

uint64_t* mapCounts()
{
    const char* path = std::getenv("NK_CALLCOUNT_FILE");
    if (!path || !*path)
        return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    void* map = ::mmap(nullptr, NkCallCounts::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    if (std::memcmp(map, NkCallCounts::kMagic, sizeof NkCallCounts::kMagic) != 0) {
        ::munmap(map, NkCallCounts::kFileSize);
        return nullptr;
    }
    return reinterpret_cast<uint64_t*>(static_cast<char*>(map) + sizeof NkCallCounts::kMagic);
}

Real load()
{
    Real r;
    r.counts = mapCounts();
    const char* path = std::getenv("NK_CALLCOUNT_MODULE");
    if (!path || !*path || !(r.library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL)))
        return r;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(r.library, "C_GetFunctionList"));
    if (!getList || getList(&r.list) != CKR_OK || !r.list) {
        r.list = nullptr;
        return r;
    }
    r.control = reinterpret_cast<CK_C_Control>(::dlsym(r.library, "C_Control"));
    r.control2 = reinterpret_cast<CK_C_Control2>(::dlsym(r.library, "C_Control2"));
    r.initPin2 = reinterpret_cast<CK_C_InitPIN2>(::dlsym(r.library, "C_InitPIN2"));
    r.deleteMf = reinterpret_cast<CK_C_DeleteMF>(::dlsym(r.library, "C_DeleteMF"));
    r.supportedCards =
        reinterpret_cast<CK_C_GetSupportedCards>(::dlsym(r.library, "C_GetSupportedCards"));
    r.counted.version = r.list->version;
    // An entry the real module leaves empty stays empty.
#define NK_CALLCOUNT_WRAP(name)                                                                    \
    r.counted.name = r.list->name                                                                  \
                         ? &Counted<decltype(r.list->name)>::listed<&CK_FUNCTION_LIST::name,       \
                                                                    NkCallCounts::name>            \
                         : nullptr;
    NK_CK_FUNCTIONS(NK_CALLCOUNT_WRAP)
#undef NK_CALLCOUNT_WRAP
    return r;
}

Real& real()
{
    static Real loaded = load();
    return loaded;
}

}  // namespace

extern "C" {

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    count(NkCallCounts::C_GetFunctionList);
    if (!list)
        return CKR_ARGUMENTS_BAD;
    if (!real().list)
        return CKR_GENERAL_ERROR;
    *list = &real().counted;
    return CKR_OK;
}

CK_RV C_Control(CK_SLOT_ID slot, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    count(NkCallCounts::C_Control);
    return real().control ? real().control(slot, code, data, len) : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_Control2(const char* reader, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    count(NkCallCounts::C_Control2);
    return real().control2 ? real().control2(reader, code, data, len) : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_InitPIN2(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_ULONG flag)
{
    count(NkCallCounts::C_InitPIN2);
    return real().initPin2 ? real().initPin2(session, pin, pinLen, flag)
                           : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DeleteMF(CK_SLOT_ID slot)
{
    count(NkCallCounts::C_DeleteMF);
    return real().deleteMf ? real().deleteMf(slot) : CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_GetSupportedCards(CK_BYTE_PTR names, CK_ULONG_PTR len)
{
    count(NkCallCounts::C_GetSupportedCards);
    return real().supportedCards ? real().supportedCards(names, len) : CKR_FUNCTION_NOT_SUPPORTED;
}

}  // extern "C"
