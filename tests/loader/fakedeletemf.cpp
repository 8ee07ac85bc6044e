// The maker's C_DeleteMF, not served: a file of its own for a module without it.
#include "tests/loader/fakemodule.h"

extern "C" FAKE_EXPORT CK_RV C_DeleteMF(CK_SLOT_ID) { return CKR_FUNCTION_NOT_SUPPORTED; }
