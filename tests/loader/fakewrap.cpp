// A standard module that serves the module FAKE_P11_WRAP names, with the entries FAKE_P11_NULL
// names null; C_GetFunctionList fails when that module cannot be loaded.
#include <cstdlib>
#include <dlfcn.h>

#include "tests/loader/fakemodule.h"

CK_FUNCTION_LIST* fake::served(CK_FUNCTION_LIST&)
{
    static bool loaded = false;
    static CK_FUNCTION_LIST wrapped = [] {
        CK_FUNCTION_LIST copy{};
        const char* path = std::getenv("FAKE_P11_WRAP");
        void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = handle
                       ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))
                       : nullptr;
        CK_FUNCTION_LIST_PTR real = nullptr;
        loaded = get && get(&real) == CKR_OK && real;
        if (loaded)
            copy = *real;
        fake::nullNamed(copy);
        return copy;
    }();
    return loaded ? &wrapped : nullptr;
}
