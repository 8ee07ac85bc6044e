/*
 * Turns pairs of hexadecimal characters into bytes in one pass with no error path: a character
 * that is no digit becomes 0, and a small output buffer cuts the result short.
 */
#include "operations/korhex.h"

#include <algorithm>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

}  // namespace

int korHexToBytes(const std::string& text, unsigned char* out, size_t capacity)
{
    if (text.empty() || !out)
        return 0;
    // The empty text had to be ruled out above, or size() - 1 would wrap. "ABC" gives (3 - 1) / 2
    // + 1 = 2 bytes, AB and C0.
    const size_t bytes = std::min((text.size() - 1) / 2 + 1, capacity);
    for (size_t i = 0; i < bytes; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = 2 * i + 1 < text.size() ? hexValue(text[2 * i + 1]) : 0;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return static_cast<int>(bytes);
}
