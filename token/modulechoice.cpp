#include "token/modulechoice.h"

#include <cstdlib>
#include <p11-kit/p11-kit.h>

#ifndef NK_P11_MODULE_PATH
#define NK_P11_MODULE_PATH "/usr/lib/x86_64-linux-gnu/pkcs11"
#endif

namespace NkModules {

std::vector<CRegistered> Registered()
{
    std::vector<CRegistered> found;
    // Unmanaged: the modules are opened to read their names, never initialized.
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (!modules)
        return found;
    for (CK_FUNCTION_LIST** m = modules; *m; ++m) {
        char* name = p11_kit_module_get_name(*m);
        // The file p11-kit loaded for the name; its configuration's own value otherwise,
        // placed as p11-kit places a relative one.
        char* loaded = p11_kit_module_get_filename(*m);
        char* configured = loaded ? nullptr : p11_kit_config_option(*m, "module");
        if (name && (loaded || configured)) {
            std::string path = loaded ? loaded : configured;
            if (path.empty() || path[0] != '/')
                path = std::string(NK_P11_MODULE_PATH) + "/" + path;
            char* trust = p11_kit_config_option(*m, "trust-policy");
            const std::string policy = trust ? trust : "";
            std::free(trust);
            found.push_back({name, path, policy == "yes" || policy == "true"});
        }
        std::free(name);
        std::free(loaded);
        std::free(configured);
    }
    p11_kit_modules_release(modules);
    return found;
}

bool Resolve(const std::string& pathOrName, std::string* file, std::string* error)
{
    if (pathOrName.find('/') != std::string::npos) {
        *file = pathOrName;
        return true;
    }
    for (const CRegistered& module : Registered())
        if (module.name == pathOrName) {
            *file = module.path;
            return true;
        }
    *error = pathOrName;
    return false;
}

}  // namespace NkModules
