#include "os/secretmemory.h"

#include <cstdlib>
#include <cstring>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Deeper than the calls of a dialog, a conversion or a Cryptoki call go; far below any
// thread's stack size.
constexpr size_t kStackWipe = 256 * 1024;

}  // namespace

namespace NkSecretMemory {

bool dumpsAllowed()
{
    const char* value = std::getenv("NORDKEY_ALLOW_DUMP");
    return value && std::strcmp(value, "1") == 0;
}

bool protectProcess()
{
    if (dumpsAllowed())
        return true;
    // A system that dumps non-dumpable processes for root (fs.suid_dumpable=2) still
    // honours the size limit.
    const struct rlimit none = {0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

__attribute__((noinline)) void wipeUnusedStack()
{
    unsigned char area[kStackWipe];
    explicit_bzero(area, sizeof area);
    // Keeps the compiler from dropping the array or the call.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace NkSecretMemory
