// Every fixed path of the tool, formed in one place under $NORDKEY_ROOT
// (unset or empty means "/"), so that tests and the demo get roots of their own.
#pragma once
#include <string>

namespace NkPaths {
// $NORDKEY_ROOT + path; path starts with "/".
std::string underRoot(const std::string& path);

std::string pkcs11Module();  // "/usr/lib/x64-velmora/libKORP11" (no suffix)
std::string adminLibrary();  // "/lib/korAdmin.dll"
std::string pinToolDir();    // "/usr/bin"
std::string pinTool();       // "/usr/bin/NordkeyPINTool"
std::string profileDir();    // "/etc/Velmora/ppf"
std::string configDir();     // "/etc/Velmora"
// The readers' lock folders of a user (os/readerlock).
std::string sharedLockDir(unsigned long uid);  // "/tmp/nordkey-format-UID"
std::string runtimeDir(unsigned long uid);     // "/run/user/UID", a login session's
}  // namespace NkPaths
