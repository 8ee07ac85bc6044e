// The 156-byte parameter block in which personalization hands a profile's policy
// to the card (control code 0) and the card hands it back (control code 1).
#pragma once
#include <cstddef>
#include <cstdint>

#include "profiles/korpasswdinfo.h"

constexpr int KOR_PARAMETER_BLOCK_SIZE = 156;
constexpr uint32_t KOR_PARAMETER_BLOCK_TAG = 14;  // the block's first field, both ways

// Where each field lies. Numbers are little-endian and 16 bits wide unless marked;
// the card reads the offsets that are not listed as zero.
namespace KorBlockAt {
constexpr size_t Tag = 0;      // 32 bits
constexpr size_t PinType = 4;  // byte
constexpr size_t MaxChars = 6, MinChars = 8, MinNum = 10, MinAlphaNumeric = 12, MinNon = 14,
                 MinLower = 16, MinUpper = 18, MinAlpha = 20;
constexpr size_t MaxUserUn = 22, MaxUserAtt = 24;
constexpr size_t MustChange = 26;  // byte, only in the block read back
constexpr size_t DesAdmin = 27;    // byte
// The unblock (admin) PIN's rules.
constexpr size_t MaxCharsU = 28, MinCharsU = 30, MinNumU = 32, MinAlphaNumericU = 34, MinNonU = 36,
                 MinLowerU = 38, MinUpperU = 40, MinAlphaU = 42;
constexpr size_t MaxSoAtt = 44;
constexpr size_t DfSize = 48;                  // 32 bits
constexpr size_t CardType = 52;                // byte
constexpr size_t ValidFor = 56, Expires = 60;  // 32 bits each
constexpr size_t Date = 64;                    // 8 ASCII digits, YYYYMMDD
constexpr size_t DateSize = 8;
// Bytes from here on, save where marked.
constexpr size_t History = 72, Wipe = 74, BioQuality = 75;
constexpr size_t BioPurpose = 76;  // 32 bits
constexpr size_t BioMaxFin = 80, X931 = 81;
constexpr size_t MaxUserUnAgain = 82;  // 16 bits: the unblock count a second time
constexpr size_t MustChangeUn = 84;
constexpr size_t RepUser = 85, SeqUser = 86, RepAdmin = 87, SeqAdmin = 88;
// The signature PINs' rules.
constexpr size_t UseSig = 89, DsMaxSig = 90, DsSizeSig = 91, MaxCharsSig = 92, MinCharsSig = 93,
                 MinNumSig = 94, MinNonSig = 96, MinUpperSig = 98, MinAlphaSig = 99,
                 RepUserSig = 100, SeqUserSig = 101, MaxUserUnSig = 102, MaxUserAttSig = 103;
constexpr size_t MaxCharsSig2 = 104, MinCharsSig2 = 105, MinNumSig2 = 106, MinNonSig2 = 108,
                 MinUpperSig2 = 110, MinAlphaSig2 = 111, RepAdminSig = 112, SeqAdminSig = 113;
constexpr size_t FixedFour = 114;  // always 4
constexpr size_t MaxUserAttSig2 = 115;
constexpr size_t ValidFlag = 152;  // 1: the PIN never expires
}  // namespace KorBlockAt

// Little-endian numbers in the block and in the control codes' own buffers.
inline uint16_t korLe16(const unsigned char* p, size_t at)
{
    return uint16_t(p[at] | p[at + 1] << 8);
}

inline uint32_t korLe32(const unsigned char* p, size_t at)
{
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
           uint32_t(p[at + 3]) << 24;
}

inline void korPutLe16(unsigned char* p, size_t at, uint16_t value)
{
    p[at] = uint8_t(value);
    p[at + 1] = uint8_t(value >> 8);
}

inline void korPutLe32(unsigned char* p, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        p[at + i] = uint8_t(value >> (8 * i));
}

// Fills block from record; the date (local, of the personalization) goes in as the
// ASCII digits YYYYMMDD at KorBlockAt::Date.
void buildParameterBlock(const KORPASSWDINFO& record, int year, int month, int day,
                         unsigned char block[KOR_PARAMETER_BLOCK_SIZE]);
