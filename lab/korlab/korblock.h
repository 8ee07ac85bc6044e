// What the lab card reads from the 156-byte parameter block it keeps.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "lab/korlab/korstate.h"
#include "operations/parameterblock.h"

namespace korlab {

namespace BlockAt = ::KorBlockAt;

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
