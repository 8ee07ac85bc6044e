/*
 * Turns a profile record into the fixed-size block of policy values that the card takes.
 * buildParameterBlock clears the block first and then writes field by field at the KorBlockAt
 * offsets, so whatever it passes over stays zero. The 16-bit counts go through limited, the Rep
 * and Seq bytes through sixteenIfZero, and the remaining numbers are stored at the width of their
 * field without a cap. No state is kept and no failure is reported: the result depends on the
 * record and the date alone.
 */
#include "operations/parameterblock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Between 1 and limit - 1 as it is, limit when larger, 0 when 0 or negative.
uint16_t limited(int value, int limit)
{
    // Tested before the conversion, because -1 cast to uint16_t would become 65535 instead of 0.
    if (value <= 0)
        return 0;
    return uint16_t(std::min(value, limit));
}

// The field's low byte, 16 when that byte is 0.
uint8_t sixteenIfZero(int value)
{
    // Only the low byte counts, so 256 gives 16 just as 0 does, while 5 stays 5.
    const uint8_t low = uint8_t(value & 0xFF);
    return low ? low : 16;
}

}  // namespace

void buildParameterBlock(const KORPASSWDINFO& r, int year, int month, int day,
                         unsigned char block[KOR_PARAMETER_BLOCK_SIZE])
{
    namespace At = KorBlockAt;
    // The gaps between fields, MustChange, and the fields written only under a condition below
    // rely on this clearing.
    std::memset(block, 0, KOR_PARAMETER_BLOCK_SIZE);
    korPutLe32(block, At::Tag, KOR_PARAMETER_BLOCK_TAG);
    block[At::PinType] = uint8_t(r.pinType);
    korPutLe16(block, At::MaxChars, limited(r.maxChars, 16));
    korPutLe16(block, At::MinChars, limited(r.minChars, 16));
    korPutLe16(block, At::MinNum, limited(r.minNum, 16));
    korPutLe16(block, At::MinAlphaNumeric, limited(r.minAlphaNumeric, 16));
    korPutLe16(block, At::MinNon, limited(r.minNon, 16));
    korPutLe16(block, At::MinLower, limited(r.minLower, 16));
    korPutLe16(block, At::MinUpper, limited(r.minUpper, 16));
    korPutLe16(block, At::MinAlpha, limited(r.minAlpha, 16));
    // Kept in a variable because the same capped count is written twice, here and at
    // MaxUserUnAgain; the two must agree.
    const uint16_t unblocks = limited(r.maxUserUn, 255);
    korPutLe16(block, At::MaxUserUn, unblocks);
    korPutLe16(block, At::MaxUserAtt, limited(r.maxUserAtt, 15));
    block[At::DesAdmin] = r.desAdmin > KorAdminKind::Pin ? 1 : 0;
    korPutLe16(block, At::MaxCharsU, limited(r.maxCharsU, 16));
    korPutLe16(block, At::MinCharsU, limited(r.minCharsU, 16));
    korPutLe16(block, At::MinNumU, limited(r.minNumU, 16));
    korPutLe16(block, At::MinAlphaNumericU, limited(r.minAlphaNumericU, 16));
    korPutLe16(block, At::MinNonU, limited(r.minNonU, 16));
    korPutLe16(block, At::MinLowerU, limited(r.minLowerU, 16));
    korPutLe16(block, At::MinUpperU, limited(r.minUpperU, 16));
    korPutLe16(block, At::MinAlphaU, limited(r.minAlphaU, 16));
    korPutLe16(block, At::MaxSoAtt, limited(r.maxSoAtt, 15));
    if (r.limitDf)
        korPutLe32(block, At::DfSize, uint32_t(r.dfSize));
    block[At::CardType] = uint8_t(r.cardType);
    // A validFor of 0 also writes 0 here, so only ValidFlag at the end of the block tells it from
    // -1.
    korPutLe32(block, At::ValidFor, r.validFor == -1 ? 0u : uint32_t(r.validFor));
    korPutLe32(block, At::Expires, uint32_t(int32_t(r.expires)));
    // The clamps hold the text to exactly 4 + 2 + 2 digits: 2031, 3, 5 gives "20310305". A
    // five-digit year would push the last digit of the day out of the eight bytes copied below.
    const unsigned digits[] = {unsigned(std::clamp(year, 0, 9999)),
                               unsigned(std::clamp(month, 0, 99)),
                               unsigned(std::clamp(day, 0, 99))};
    char date[16];
    std::snprintf(date, sizeof(date), "%04u%02u%02u", digits[0], digits[1], digits[2]);
    std::memcpy(block + At::Date, date, At::DateSize);
    block[At::History] = uint8_t(r.history);
    block[At::Wipe] = r.wipe;
    block[At::BioQuality] = r.bioQuality;
    korPutLe32(block, At::BioPurpose, uint32_t(r.bioPurpose));
    if (biometricPin(r))
        block[At::BioMaxFin] = uint8_t(r.bioMaxFin);
    block[At::X931] = uint8_t(r.x391);
    korPutLe16(block, At::MaxUserUnAgain, unblocks);
    block[At::MustChangeUn] = r.mustChangeUn;
    block[At::RepUser] = sixteenIfZero(r.repUser);
    block[At::SeqUser] = sixteenIfZero(r.seqUser);
    block[At::RepAdmin] = sixteenIfZero(r.repAdmin);
    block[At::SeqAdmin] = sixteenIfZero(r.seqAdmin);
    block[At::UseSig] = r.useSig;
    block[At::DsMaxSig] = uint8_t(r.dsMaxSig);
    block[At::DsSizeSig] = uint8_t(r.dsSizeSig);
    // These byte fields are not capped as the 16-bit counts are: only the low byte is stored, so
    // the record must already hold values up to 255.
    block[At::MaxCharsSig] = uint8_t(r.maxCharsSig);
    block[At::MinCharsSig] = uint8_t(r.minCharsSig);
    block[At::MinNumSig] = uint8_t(r.minNumSig);
    block[At::MinNonSig] = uint8_t(r.minNonSig);
    block[At::MinUpperSig] = uint8_t(r.minUpperSig);
    block[At::MinAlphaSig] = uint8_t(r.minAlphaSig);
    block[At::RepUserSig] = sixteenIfZero(r.repUserSig);
    block[At::SeqUserSig] = sixteenIfZero(r.seqUserSig);
    block[At::MaxUserUnSig] = uint8_t(r.maxUserUnSig);
    block[At::MaxUserAttSig] = uint8_t(r.maxUserAttSig);
    block[At::MaxCharsSig2] = uint8_t(r.maxCharsSig2);
    block[At::MinCharsSig2] = uint8_t(r.minCharsSig2);
    block[At::MinNumSig2] = uint8_t(r.minNumSig2);
    block[At::MinNonSig2] = uint8_t(r.minNonSig2);
    block[At::MinUpperSig2] = uint8_t(r.minUpperSig2);
    block[At::MinAlphaSig2] = uint8_t(r.minAlphaSig2);
    block[At::RepAdminSig] = sixteenIfZero(r.repAdminSig);
    block[At::SeqAdminSig] = sixteenIfZero(r.seqAdminSig);
    block[At::FixedFour] = 4;
    block[At::MaxUserAttSig2] = uint8_t(r.maxUserAttSig2);
    block[At::ValidFlag] = r.validFor == -1 ? 1 : 0;
}
