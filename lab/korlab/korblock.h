// What the lab card reads from the 156-byte parameter block it keeps.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "lab/korlab/korstate.h"

namespace korlab {

namespace BlockAt {
constexpr size_t Tag = 0;  // 4 bytes, 14
constexpr size_t PinType = 4;
constexpr size_t MaxChars = 6, MinChars = 8, MinNum = 10, MinAlphaNumeric = 12, MinNon = 14,
                 MinLower = 16, MinUpper = 18, MinAlpha = 20;
constexpr size_t MaxUserUn = 22, MaxUserAtt = 24;
constexpr size_t MustChange = 26;  // only in the block read back
constexpr size_t DesAdmin = 27;
constexpr size_t MaxSoAtt = 44;
constexpr size_t ValidFor = 56, Expires = 60;
constexpr size_t Wipe = 74;
constexpr size_t X931 = 81;
constexpr size_t MustChangeUn = 84;
constexpr size_t RepUser = 85, SeqUser = 86;
constexpr size_t ValidFlag = 152;
}  // namespace BlockAt

constexpr uint32_t kBlockTag = 14;

uint16_t le16(const std::array<uint8_t, kBlockSize>& b, size_t at);
uint32_t le32(const std::array<uint8_t, kBlockSize>& b, size_t at);
void putLe16(std::array<uint8_t, kBlockSize>& b, size_t at, uint16_t v);
void putLe32(std::array<uint8_t, kBlockSize>& b, size_t at, uint32_t v);

// Checks a user PIN against the block's user rules: "" when it complies, else
// the rule it breaks ("length", "digits", ...). Bytes outside ASCII letters
// and digits count as non-alphanumeric; a maximum length of 0 sets no maximum.
std::string userPinRuleBroken(const std::array<uint8_t, kBlockSize>& block, const uint8_t* pin,
                              size_t len);

// The block `korsim insert --personalized` gives a card: PIN verification,
// user PIN of 4 to 16 characters, 10 user and 3 admin attempts, wipe allowed.
std::array<uint8_t, kBlockSize> defaultBlock(bool keyAdmin);

// Retry limits the block asks for (0 = unlimited).
int userAttemptsOf(const std::array<uint8_t, kBlockSize>& block);
int soAttemptsOf(const std::array<uint8_t, kBlockSize>& block);

}  // namespace korlab
