/*
 * Checks a PIN against the user rules in a card's parameter block and builds the block a new card
 * starts with. userPinRuleBroken counts the PIN's characters in one pass, then tests the rules in
 * a fixed order and names the first one that fails. defaultBlock writes the same fields the check
 * reads, and the two attempt getters return the limits it stored.
 */
#include "lab/korlab/korblock.h"

#include <ctime>
#include <map>

namespace korlab {

std::string userPinRuleBroken(const std::array<uint8_t, kBlockSize>& block, const uint8_t* pin,
                              size_t len)
{
    const unsigned maxChars = korLe16(block.data(), BlockAt::MaxChars);
    const unsigned minChars = korLe16(block.data(), BlockAt::MinChars);
    // With the default block's limits of 4 and 16, lengths 3 and 17 fail while 4 and 16 pass.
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
    if (digits < korLe16(block.data(), BlockAt::MinNum))
        return "digits";
    if (alpha + digits < korLe16(block.data(), BlockAt::MinAlphaNumeric))
        return "alphanumeric";
    if (non < korLe16(block.data(), BlockAt::MinNon))
        return "non-alphanumeric";
    if (lower < korLe16(block.data(), BlockAt::MinLower))
        return "lower-case";
    if (upper < korLe16(block.data(), BlockAt::MinUpper))
        return "upper-case";
    if (alpha < korLe16(block.data(), BlockAt::MinAlpha))
        return "letters";
    // The limit is on a byte's total count in the PIN, neighbours or not: with a limit of 2,
    // "1a1b1" fails because '1' occurs three times. A limit of 0 turns the rule off.
    const unsigned rep = block[BlockAt::RepUser];
    if (rep)
        for (const auto& kv : seen)
            if (kv.second > rep)
                return "repetition";
    const unsigned seq = block[BlockAt::SeqUser];
    // A single character is already a run of 1, so the smallest limit used is 2: settings 1 and 2
    // both allow "12" and refuse "123". A setting of 0 skips the rule.
    if (seq) {
        // Each stretch of ascending letters or digits counts on its own.
        const unsigned limit = seq == 1 ? 2 : seq;
        auto alnum = [](uint8_t c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        // run is 0 at the start and after any other byte, so pin[i - 1] is read only when i is at
        // least 1. For "ab1234" it goes 1, 2, 1, 2, 3, 4.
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
    // Fields not written below stay 0, which makes the minimum counts of digits, letters and other
    // characters in userPinRuleBroken always met.
    std::array<uint8_t, kBlockSize> b{};
    korPutLe32(b.data(), BlockAt::Tag, KOR_PARAMETER_BLOCK_TAG);
    b[BlockAt::PinType] = 1;
    korPutLe16(b.data(), BlockAt::MaxChars, 16);
    korPutLe16(b.data(), BlockAt::MinChars, 4);
    korPutLe16(b.data(), BlockAt::MaxUserAtt, 10);
    b[BlockAt::DesAdmin] = keyAdmin ? 1 : 0;
    korPutLe16(b.data(), BlockAt::MaxCharsU, 16);  // unblock PIN: 4 to 16 characters
    korPutLe16(b.data(), BlockAt::MinCharsU, 4);
    korPutLe16(b.data(), BlockAt::MaxSoAtt, 3);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[40];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                  tm.tm_mday);
    for (size_t i = 0; i < BlockAt::DateSize; ++i)
        b[BlockAt::Date + i] = uint8_t(date[i]);
    b[BlockAt::Wipe] = 1;
    // For the user PIN these limits equal the longest length the block admits, so a count or run
    // of 16 is never above them and neither rule can fail.
    for (size_t at :
         {BlockAt::RepUser, BlockAt::SeqUser, BlockAt::RepAdmin, BlockAt::SeqAdmin,
          BlockAt::RepUserSig, BlockAt::SeqUserSig, BlockAt::RepAdminSig, BlockAt::SeqAdminSig})
        b[at] = 16;
    b[BlockAt::FixedFour] = 4;
    return b;
}

int userAttemptsOf(const std::array<uint8_t, kBlockSize>& block)
{
    return korLe16(block.data(), BlockAt::MaxUserAtt);
}

int soAttemptsOf(const std::array<uint8_t, kBlockSize>& block)
{
    return korLe16(block.data(), BlockAt::MaxSoAtt);
}

}  // namespace korlab
