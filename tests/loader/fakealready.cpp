// C_Initialize answers that Cryptoki is already initialized, as under another user of it.
#include "tests/loader/fakemodule.h"

namespace {
CK_RV initialize(CK_VOID_PTR)
{
    fake::countInit();
    return CKR_CRYPTOKI_ALREADY_INITIALIZED;
}
}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list) { list.C_Initialize = initialize; }
