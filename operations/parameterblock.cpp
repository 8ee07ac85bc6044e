#include "operations/parameterblock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Between 1 and limit - 1 as it is, limit when larger, 0 when 0 or negative.
uint16_t limited(int value, int limit)
{
    if (value <= 0)
        return 0;
    return uint16_t(std::min(value, limit));
}

// The field's low byte, 16 when that byte is 0.
uint8_t sixteenIfZero(int value)
{
    const uint8_t low = uint8_t(value & 0xFF);
    return low ? low : 16;
}

void put16(unsigned char* block, int offset, uint16_t value)
{
    block[offset] = uint8_t(value);
    block[offset + 1] = uint8_t(value >> 8);
}

void put32(unsigned char* block, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[offset + i] = uint8_t(value >> (8 * i));
}

}  // namespace

void buildParameterBlock(const KORPASSWDINFO& r, int year, int month, int day,
                         unsigned char block[KOR_PARAMETER_BLOCK_SIZE])
{
    std::memset(block, 0, KOR_PARAMETER_BLOCK_SIZE);
    put32(block, 0, 14);
    block[4] = uint8_t(r.pinType);
    put16(block, 6, limited(r.maxChars, 16));
    put16(block, 8, limited(r.minChars, 16));
    put16(block, 10, limited(r.minNum, 16));
    put16(block, 12, limited(r.minAlphaNumeric, 16));
    put16(block, 14, limited(r.minNon, 16));
    put16(block, 16, limited(r.minLower, 16));
    put16(block, 18, limited(r.minUpper, 16));
    put16(block, 20, limited(r.minAlpha, 16));
    const uint16_t unblocks = limited(r.maxUserUn, 255);
    put16(block, 22, unblocks);
    put16(block, 24, limited(r.maxUserAtt, 15));
    block[27] = r.desAdmin > KorAdminKind::Pin ? 1 : 0;
    put16(block, 28, limited(r.maxCharsU, 16));
    put16(block, 30, limited(r.minCharsU, 16));
    put16(block, 32, limited(r.minNumU, 16));
    put16(block, 34, limited(r.minAlphaNumericU, 16));
    put16(block, 36, limited(r.minNonU, 16));
    put16(block, 38, limited(r.minLowerU, 16));
    put16(block, 40, limited(r.minUpperU, 16));
    put16(block, 42, limited(r.minAlphaU, 16));
    put16(block, 44, limited(r.maxSoAtt, 15));
    if (r.limitDf)
        put32(block, 48, uint32_t(r.dfSize));
    block[52] = uint8_t(r.cardType);
    put32(block, 56, r.validFor == -1 ? 0u : uint32_t(r.validFor));
    put32(block, 60, uint32_t(int32_t(r.expires)));
    const unsigned digits[] = {unsigned(std::clamp(year, 0, 9999)),
                               unsigned(std::clamp(month, 0, 99)),
                               unsigned(std::clamp(day, 0, 99))};
    char date[16];
    std::snprintf(date, sizeof(date), "%04u%02u%02u", digits[0], digits[1], digits[2]);
    std::memcpy(block + 64, date, 8);
    block[72] = uint8_t(r.history);
    block[74] = r.wipe;
    block[75] = r.bioQuality;
    put32(block, 76, uint32_t(r.bioPurpose));
    if (biometricPin(r))
        block[80] = uint8_t(r.bioMaxFin);
    block[81] = uint8_t(r.x391);
    put16(block, 82, unblocks);
    block[84] = r.mustChangeUn;
    block[85] = sixteenIfZero(r.repUser);
    block[86] = sixteenIfZero(r.seqUser);
    block[87] = sixteenIfZero(r.repAdmin);
    block[88] = sixteenIfZero(r.seqAdmin);
    block[89] = r.useSig;
    block[90] = uint8_t(r.dsMaxSig);
    block[91] = uint8_t(r.dsSizeSig);
    block[92] = uint8_t(r.maxCharsSig);
    block[93] = uint8_t(r.minCharsSig);
    block[94] = uint8_t(r.minNumSig);
    block[96] = uint8_t(r.minNonSig);
    block[98] = uint8_t(r.minUpperSig);
    block[99] = uint8_t(r.minAlphaSig);
    block[100] = sixteenIfZero(r.repUserSig);
    block[101] = sixteenIfZero(r.seqUserSig);
    block[102] = uint8_t(r.maxUserUnSig);
    block[103] = uint8_t(r.maxUserAttSig);
    block[104] = uint8_t(r.maxCharsSig2);
    block[105] = uint8_t(r.minCharsSig2);
    block[106] = uint8_t(r.minNumSig2);
    block[108] = uint8_t(r.minNonSig2);
    block[110] = uint8_t(r.minUpperSig2);
    block[111] = uint8_t(r.minAlphaSig2);
    block[112] = sixteenIfZero(r.repAdminSig);
    block[113] = sixteenIfZero(r.seqAdminSig);
    block[114] = 4;
    block[115] = uint8_t(r.maxUserAttSig2);
    block[152] = r.validFor == -1 ? 1 : 0;
}
