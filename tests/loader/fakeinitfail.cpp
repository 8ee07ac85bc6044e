// C_Initialize fails.
#include "tests/loader/fakemodule.h"

namespace {
CK_RV initialize(CK_VOID_PTR)
{
    fake::countInit();
    return CKR_GENERAL_ERROR;
}
}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list) { list.C_Initialize = initialize; }
