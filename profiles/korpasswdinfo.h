// The PIN-policy profile record: a plain value type, all zero when value-initialised.
#pragma once
#include <cstdint>

struct KORPASSWDINFO {
    uint8_t loaded;
    int16_t maxChars;
    int16_t minChars;
    int16_t minNum;
    int16_t minAlpha;
    int16_t maxUserUn;
    int16_t maxUserAtt;
    int16_t maxSoAtt;
    int16_t maxUserAttSig;
    int16_t maxUserUnSig;
    int16_t maxUserAttSig2;
    int16_t maxCharsSig;
    int16_t minCharsSig;
    int16_t minUpperSig;
    int16_t minNonSig;
    int16_t minAlphaSig;
    int16_t minNumSig;
    int16_t repUserSig;
    int16_t seqUserSig;
    int16_t maxCharsSig2;
    int16_t minCharsSig2;
    int16_t minUpperSig2;
    int16_t minNonSig2;
    int16_t minAlphaSig2;
    int16_t minNumSig2;
    int16_t repAdminSig;
    int16_t seqAdminSig;
    uint8_t useSig;
    int32_t dfSize;
    char cardLabel[33];
    char userPin[16];
    char unPin[49];
    int16_t userPinLen;
    int16_t unPinLen;
    int16_t useUserPin;
    int16_t useUnPin;
    char userPinSig[16];
    char unPinSig[48];
    int16_t userPinLenSig;
    int16_t unPinLenSig;
    int16_t useUserPinSig;
    int16_t useUserPinSigP;
    int32_t dsMaxSig;
    int16_t dsSizeSig;
    int16_t maxCharsU;
    int16_t minCharsU;
    int16_t minNumU;
    int16_t minAlphaU;
    int16_t minLower;
    int16_t minLowerU;
    int16_t minUpper;
    int16_t minUpperU;
    int16_t minNon;
    int16_t minNonU;
    int16_t minAlphaNumeric;
    int16_t minAlphaNumericU;
    int16_t repUser;
    int16_t repAdmin;
    int16_t seqUser;
    int16_t seqAdmin;
    uint8_t mustChange;
    uint8_t mustChangeUn;
    uint8_t limitDf;
    int32_t cardType;
    int32_t validFor;
    int16_t expires;
    int16_t history;
    uint8_t wipe;
    int16_t pinType;
    int32_t bioPurpose;
    uint8_t bioQuality;
    int32_t bioMaxFin;
    int32_t desAdmin;
    int32_t x391;
    uint8_t useDiv;
};

// The codes the record's steering fields hold, as the profile files write them.

// useUserPin and useUnPin: where a PIN comes from.
namespace KorPinSource {
constexpr int Manual = 0;     // typed at personalization
constexpr int Stored = 1;     // the profile's own value (the editor's "Default")
constexpr int Random = 2;     // generated at personalization
constexpr int AdminCard = 3;  // useUnPin: an admin card proves the admin's rights
constexpr int DesKey = 4;     // useUnPin: the 3DES key held in unPin
}  // namespace KorPinSource

// desAdmin: the admin's credential.
namespace KorAdminKind {
constexpr int Pin = 0;
constexpr int AdminCard = 3;
constexpr int DesKey = 4;
}  // namespace KorAdminKind

// pinType: how the user proves himself; every code but Pin is a biometric one.
namespace KorPinType {
constexpr int Pin = 1;
constexpr int Biometric = 3;  // the one under which the Set PIN dialog asks no user PIN
}  // namespace KorPinType

inline bool adminByPin(const KORPASSWDINFO& r) { return r.desAdmin == KorAdminKind::Pin; }
inline bool adminByCard(const KORPASSWDINFO& r) { return r.desAdmin == KorAdminKind::AdminCard; }
inline bool adminByDesKey(const KORPASSWDINFO& r) { return r.desAdmin == KorAdminKind::DesKey; }
// The card is told to verify biometrically (C_InitPIN2's flag, the fingers in the block).
inline bool biometricPin(const KORPASSWDINFO& r) { return r.pinType != KorPinType::Pin; }
// The user PIN is the profile's stored one: Stored, or a code past Random, which the PIN
// table reads the same way.
inline bool userPinFromProfile(const KORPASSWDINFO& r)
{
    return r.useUserPin == KorPinSource::Stored || r.useUserPin > KorPinSource::Random;
}

// The record of a profile created in the editor.
KORPASSWDINFO newProfileRecord();
