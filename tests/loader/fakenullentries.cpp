// A maker's module that leaves null the entries named in FAKE_P11_NULL ("C_Sign,C_InitToken").
#include "tests/loader/fakemodule.h"

CK_FUNCTION_LIST* fake::served(CK_FUNCTION_LIST& list)
{
    fake::nullNamed(list);
    return &list;
}
