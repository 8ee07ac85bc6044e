// The maker's C_GetSupportedCards, not served: a file of its own for a module without it.
#include "tests/loader/fakemodule.h"

extern "C" FAKE_EXPORT CK_RV C_GetSupportedCards(CK_BYTE_PTR, CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
