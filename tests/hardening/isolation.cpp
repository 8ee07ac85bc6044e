#include "tests/hardening/isolation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
const char* const kMarker = "NK_TEST_ISOLATED";

// The top folder under /tmp that holds path ("" when path is not under /tmp): a checkout
// or build tree there must stay visible under the private /tmp.
std::string topUnderTmp(const std::string& path)
{
    const std::string prefix = "/tmp/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    const std::string rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

// Mounts the private tmpfs on /tmp and binds the kept folders of the old /tmp (one per
// line in NK_KEEP_TMP, reached through a descriptor opened before the mount) back in;
// not canonicalized, since the path through the descriptor names the old /tmp.
const char* const kScript =
    "exec 3</tmp || exit 1\n"
    "mount -t tmpfs -o mode=1777,size=64m nk-test-tmp /tmp || exit 1\n"
    "IFS='\n'\n"
    "for d in $NK_KEEP_TMP; do\n"
    "  mkdir -p \"/tmp/$d\" && mount --no-canonicalize --bind \"/proc/self/fd/3/$d\" \"/tmp/$d\" || exit 1\n"
    "done\n"
    "unset IFS NK_KEEP_TMP\n"
    "exec 3<&-\n"
    "exec \"$@\"\n";
}  // namespace

void NkRunIsolated(int argc, char** argv)
{
    if (std::getenv(kMarker) || ::geteuid() != 0)
        return;
    // A container may refuse new namespaces even to root: then the caller skips.
    if (std::system("unshare --ipc --mount --propagation private -- /bin/sh -c "
                    "'mount -t tmpfs nk-test-probe /tmp' >/dev/null 2>&1") != 0)
        return;
    ::setenv(kMarker, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--ipc"),
                               const_cast<char*>("--mount"), const_cast<char*>("--propagation"),
                               const_cast<char*>("private"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(kScript),   const_cast<char*>("sh")};
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    std::string keep;
    for (const std::string& top : {topUnderTmp(self), topUnderTmp(NK_SOURCE_DIR)})
        if (!top.empty() && keep.find(top + "\n") == std::string::npos)
            keep += top + "\n";
    ::setenv("NK_KEEP_TMP", keep.c_str(), 1);
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    ::unsetenv(kMarker);  // no unshare here: the caller skips
}

bool NkIsolated() { return std::getenv(kMarker) != nullptr; }
