// Which Cryptoki module the process uses: the maker's module at its fixed path, a file
// named by its path, or a module registered with p11-kit named as p11-kit names it.
#pragma once
#include <string>
#include <vector>

namespace NkModules {

struct CRegistered {
    std::string name;  // as p11-kit names it
    std::string path;  // the module file, absolute
    // Its configuration marks it as a source of trust policy (p11-kit's own trust module):
    // its tokens are certificate stores, never cards.
    bool trustPolicy = false;
};

// Every module registered with p11-kit (its configuration), in p11-kit's order.
std::vector<CRegistered> Registered();

// The module file for a path (anything with a '/') or a p11-kit name; false with the
// reason in *error when no registered module has that name.
bool Resolve(const std::string& pathOrName, std::string* file, std::string* error);

}  // namespace NkModules
