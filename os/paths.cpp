#include "os/paths.h"

#include <cstdlib>

namespace NkPaths {

std::string underRoot(const std::string& path)
{
    const char* root = std::getenv("NORDKEY_ROOT");
    if (!root || !*root)
        return path;
    std::string r(root);
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r + path;
}

std::string pkcs11Module() { return underRoot("/usr/lib/x64-velmora/libKORP11"); }
std::string adminLibrary() { return underRoot("/lib/korAdmin.dll"); }
std::string pinToolDir() { return underRoot("/usr/bin"); }
std::string pinTool() { return underRoot("/usr/bin/NordkeyPINTool"); }
std::string profileDir() { return underRoot("/etc/Velmora/ppf"); }
std::string configDir() { return underRoot("/etc/Velmora"); }
std::string sharedLockDir(unsigned long uid)
{
    return underRoot("/tmp/nordkey-format-" + std::to_string(uid));
}
std::string runtimeDir(unsigned long uid) { return underRoot("/run/user/" + std::to_string(uid)); }

}  // namespace NkPaths
