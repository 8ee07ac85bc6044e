// A default-profile file of any bytes: true with a bounded name, or false.
#include <cstdint>
#include <sstream>
#include <string>

#include "profiles/ppfformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string name = "unchanged";
    if (!parseDefProfile(in, name)) {
        if (name != "unchanged")
            __builtin_trap();
        return 0;
    }
    if (name.size() > 255)
        __builtin_trap();
    // Written again, the name reads back up to its first zero character.
    std::istringstream again(formatDefProfile(name));
    std::string back;
    if (!parseDefProfile(again, back) || back != name.substr(0, name.find('\0')))
        __builtin_trap();
    return 0;
}
