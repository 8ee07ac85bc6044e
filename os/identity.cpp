#include "os/identity.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// The password database's entry of the effective user, handed to use; false when none.
template <typename Use> bool ownEntry(Use use)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    use(*found);
    return true;
}

}  // namespace

namespace NkIdentity {

std::string userName()
{
    std::string name;
    if (ownEntry([&](const passwd& entry) { name = entry.pw_name ? entry.pw_name : ""; }) &&
        !name.empty())
        return name;
    return std::to_string(geteuid());
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::string folder;
    ownEntry([&](const passwd& entry) { folder = entry.pw_dir ? entry.pw_dir : ""; });
    return folder;
}

}  // namespace NkIdentity
