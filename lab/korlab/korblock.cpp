#include "lab/korlab/korblock.h"

#include <ctime>
#include <map>

namespace korlab {

uint16_t le16(const std::array<uint8_t, kBlockSize>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t le32(const std::array<uint8_t, kBlockSize>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

void putLe16(std::array<uint8_t, kBlockSize>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void putLe32(std::array<uint8_t, kBlockSize>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

std::string userPinRuleBroken(const std::array<uint8_t, kBlockSize>& block, const uint8_t* pin,
                              size_t len)
{
    const unsigned maxChars = le16(block, BlockAt::MaxChars);
    const unsigned minChars = le16(block, BlockAt::MinChars);
    if (len < minChars || (maxChars && len > maxChars))
        return "length";
    unsigned digits = 0, lower = 0, upper = 0, non = 0;
    std::map<uint8_t, unsigned> seen;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = pin[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c >= 'a' && c <= 'z')
            ++lower;
        else if (c >= 'A' && c <= 'Z')
            ++upper;
        else
            ++non;
        ++seen[c];
    }
    const unsigned alpha = lower + upper;
    if (digits < le16(block, BlockAt::MinNum))
        return "digits";
    if (alpha + digits < le16(block, BlockAt::MinAlphaNumeric))
        return "alphanumeric";
    if (non < le16(block, BlockAt::MinNon))
        return "non-alphanumeric";
    if (lower < le16(block, BlockAt::MinLower))
        return "lower-case";
    if (upper < le16(block, BlockAt::MinUpper))
        return "upper-case";
    if (alpha < le16(block, BlockAt::MinAlpha))
        return "letters";
    const unsigned rep = block[BlockAt::RepUser];
    if (rep)
        for (const auto& kv : seen)
            if (kv.second > rep)
                return "repetition";
    const unsigned seq = block[BlockAt::SeqUser];
    if (seq) {
        // Each stretch of ascending letters or digits counts on its own.
        const unsigned limit = seq == 1 ? 2 : seq;
        auto alnum = [](uint8_t c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        unsigned run = 0;
        for (size_t i = 0; i < len; ++i) {
            if (!alnum(pin[i]))
                run = 0;
            else if (run && pin[i] == pin[i - 1] + 1)
                ++run;
            else
                run = 1;
            if (run > limit)
                return "sequence";
        }
    }
    return std::string();
}

std::array<uint8_t, kBlockSize> defaultBlock(bool keyAdmin)
{
    std::array<uint8_t, kBlockSize> b{};
    putLe32(b, BlockAt::Tag, kBlockTag);
    b[BlockAt::PinType] = 1;
    putLe16(b, BlockAt::MaxChars, 16);
    putLe16(b, BlockAt::MinChars, 4);
    putLe16(b, BlockAt::MaxUserAtt, 10);
    b[BlockAt::DesAdmin] = keyAdmin ? 1 : 0;
    putLe16(b, 28, 16);  // unblock PIN: 4 to 16 characters
    putLe16(b, 30, 4);
    putLe16(b, BlockAt::MaxSoAtt, 3);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[40];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                  tm.tm_mday);
    for (int i = 0; i < 8; ++i)
        b[64 + i] = uint8_t(date[i]);
    b[BlockAt::Wipe] = 1;
    for (size_t at : {85, 86, 87, 88, 100, 101, 112, 113})
        b[at] = 16;
    b[114] = 4;
    return b;
}

int userAttemptsOf(const std::array<uint8_t, kBlockSize>& block)
{
    return le16(block, BlockAt::MaxUserAtt);
}

int soAttemptsOf(const std::array<uint8_t, kBlockSize>& block)
{
    return le16(block, BlockAt::MaxSoAtt);
}

}  // namespace korlab
