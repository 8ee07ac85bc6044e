#include "tests/hardening/isolation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
const char* const kMarker = "NK_TEST_ISOLATED";
}

void NkRunIsolated(int argc, char** argv)
{
    if (std::getenv(kMarker) || ::geteuid() != 0)
        return;
    // A container may refuse new namespaces even to root: then the caller skips.
    if (std::system("unshare --ipc --mount --propagation private -- /bin/sh -c "
                    "'mount -t tmpfs nk-test-probe /tmp' >/dev/null 2>&1") != 0)
        return;
    ::setenv(kMarker, "1", 1);
    std::vector<char*> args = {
        const_cast<char*>("unshare"),
        const_cast<char*>("--ipc"),
        const_cast<char*>("--mount"),
        const_cast<char*>("--propagation"),
        const_cast<char*>("private"),
        const_cast<char*>("--"),
        const_cast<char*>("/bin/sh"),
        const_cast<char*>("-c"),
        const_cast<char*>("mount -t tmpfs -o mode=1777,size=64m nk-test-tmp /tmp && exec \"$@\""),
        const_cast<char*>("sh")};
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    ::unsetenv(kMarker);  // no unshare here: the caller skips
}

bool NkIsolated() { return std::getenv(kMarker) != nullptr; }
