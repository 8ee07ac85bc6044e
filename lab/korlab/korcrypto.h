// The lab card's cryptography: PIN hashes, the 3DES challenge response and
// hexadecimal text. Every secret buffer is cleared after use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lab/korlab/korstate.h"

namespace korlab {

using Bytes = std::vector<uint8_t>;

std::string toHex(const uint8_t* data, size_t len);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
// Even length, digits and a-f/A-F only; false otherwise.
bool fromHex(const std::string& hex, Bytes& out);

Bytes randomBytes(size_t n);
uint64_t randomU64();

PinRecord hashPin(const uint8_t* pin, size_t len);
bool verifyPin(const PinRecord& rec, const uint8_t* pin, size_t len);

// 3DES-ECB of 8 bytes: 24-byte keys as 3-key, 16-byte keys as 2-key (K1 K2 K1),
// 8-byte keys as K1 K1 K1 (single DES). False for any other key length.
bool tdesEncrypt(const Bytes& key, const uint8_t in[8], uint8_t out[8]);
// The 16-byte key of a card whose admin is an admin card: HMAC-SHA256 of the
// card's diversification data under the lab's master key, first 16 bytes.
Bytes deriveKey(const std::string& masterKeyHex, const uint8_t* div, size_t len);
// The admin key of a challenge-response card (empty when it has none).
Bytes adminKeyOf(const Lab& lab, const Card& card);
// The 8 bytes the card accepts for the challenge.
bool cardResponse(const Lab& lab, const Card& card, const uint8_t challenge[8], uint8_t out[8]);
// Compares in constant time.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t len);
void cleanse(void* p, size_t len);
void cleanse(Bytes& b);
void cleanse(std::string& s);

}  // namespace korlab
