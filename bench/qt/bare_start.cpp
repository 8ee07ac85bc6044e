// The floor of a subcommand's start-up: a bare program that loads the maker's module from
// its fixed path under NORDKEY_ROOT, initializes it as the tool does and lists its slots,
// and nothing else (no Qt, no allocator of the tool's). Exit status 0 when all three worked.
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "token/pkcs11.h"

// qtcore_start.cpp runs the same after making its application object.
#ifdef NK_BARE_START_ENTRY
static int nkBareStart()
#else
int main()
#endif
{
    const char* root = std::getenv("NORDKEY_ROOT");
    const std::string path =
        std::string(root && *root ? root : "") + "/usr/lib/x64-velmora/libKORP11.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 1;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (!getList || getList(&f) != CKR_OK || !f)
        return 1;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    if (f->C_Initialize(&args) != CKR_OK)
        return 1;
    CK_SLOT_ID slots[15];
    CK_ULONG count = 15;
    return f->C_GetSlotList(CK_FALSE, slots, &count) == CKR_OK ? 0 : 1;
}
