// A standard module that cannot lock on its own: refuses the OS-locking arguments, takes none.
#include "tests/loader/fakemodule.h"

namespace {
CK_RV initialize(CK_VOID_PTR args)
{
    fake::countInit();
    return args ? CKR_CANT_LOCK : CKR_OK;
}
}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list) { list.C_Initialize = initialize; }
