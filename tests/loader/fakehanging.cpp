// C_Initialize as a module whose reader or daemon never answers: it returns once the file
// that FAKE_P11_HOLD names is gone, and never without that variable.
#include <cstdlib>
#include <unistd.h>

#include "tests/loader/fakemodule.h"

namespace {
CK_RV initialize(CK_VOID_PTR)
{
    fake::countInit();
    const char* hold = std::getenv("FAKE_P11_HOLD");
    while (!hold || ::access(hold, F_OK) == 0)
        ::usleep(20000);
    return CKR_OK;
}
}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list) { list.C_Initialize = initialize; }
