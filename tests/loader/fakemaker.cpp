// The maker's extra functions every maker's module has, none of them served.
#include "tests/loader/fakemodule.h"

extern "C" {
FAKE_EXPORT CK_RV C_Control(CK_SLOT_ID, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
FAKE_EXPORT CK_RV C_Control2(const char*, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
FAKE_EXPORT CK_RV C_InitPIN2(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
}
