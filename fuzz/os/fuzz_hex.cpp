// The hexadecimal text of binary configuration values: bytes survive the round trip,
// and text of any bytes decodes to half its length without reading past its end.
#include <cctype>
#include <cstdint>
#include <string>

#include "os/osutils.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string text = CUtils::BytesToHexText(input);
    require(text.size() == 2 * input.size());
    require(text.find_first_not_of("0123456789abcdef") == std::string::npos);
    require(CUtils::HexTextToBytes(text) == input);

    const std::string bytes = CUtils::HexTextToBytes(input);
    require(bytes.size() == input.size() / 2);
    // Text made of digits alone comes back as its even prefix in lower case.
    bool digits = true;
    for (size_t i = 0; i < bytes.size() * 2 && digits; ++i)
        digits = std::isxdigit(static_cast<unsigned char>(input[i])) != 0;
    if (digits && input.size() >= 2) {
        std::string lower = input.substr(0, bytes.size() * 2);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        require(CUtils::BytesToHexText(bytes) == lower);
    }
    return 0;
}
