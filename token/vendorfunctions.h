// The five vendor functions that the maker's Cryptoki module exports by name
// besides the standard function list.
#pragma once
#include "token/pkcs11.h"

extern "C" {
// Control command addressed by slot; *len is the buffer size in and the bytes returned out.
typedef CK_RV (*CK_C_Control)(CK_SLOT_ID slotId, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len);
// Control command addressed by reader name (the slot description without trailing blanks).
typedef CK_RV (*CK_C_Control2)(const char* readerName, CK_ULONG code, CK_BYTE_PTR data,
                               CK_ULONG_PTR len);
// Second user-PIN initialisation; flag is 0 or 1.
typedef CK_RV (*CK_C_InitPIN2)(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen,
                               CK_ULONG flag);
// Deletes the card's master file.
typedef CK_RV (*CK_C_DeleteMF)(CK_SLOT_ID slotId);
// Exported by the module; the tool never calls it.
typedef CK_RV (*CK_C_GetSupportedCards)(CK_BYTE_PTR names, CK_ULONG_PTR len);
}

// Vendor results the tool tells apart.
constexpr CK_RV KOR_RV_NO_BIOMETRICS = 0x80000012UL;
constexpr CK_RV KOR_RV_NO_X931 = 0x80000013UL;
constexpr CK_RV KOR_RV_RELOGIN = 0x8000000DUL;

// Control codes of C_Control (by slot).
namespace KorControl {
constexpr CK_ULONG SetParameters = 0;      // 156-byte parameter block
constexpr CK_ULONG GetParameters = 1;      // 156 bytes back, byte 26 included
constexpr CK_ULONG MustChange = 2;         // user must change the PIN at first use
constexpr CK_ULONG UserStatus = 3;         // 3 bytes
constexpr CK_ULONG AdminStatus = 4;        // 3 bytes
constexpr CK_ULONG SetLabel = 5;           // 32 bytes
constexpr CK_ULONG Erase = 6;              // no data
constexpr CK_ULONG AbandonPers = 16;       // no data
constexpr CK_ULONG SetExpiry = 18;         // 4 bytes
constexpr CK_ULONG SetValidSeconds = 34;   // 4 bytes
constexpr CK_ULONG DivData = 50;           // 8 bytes
constexpr CK_ULONG MustChangeUnlock = 58;  // 1 byte
constexpr CK_ULONG CardInfo = 65;          // 92 bytes
constexpr CK_ULONG GetValidFlag = 115;     // 1 byte
constexpr CK_ULONG SetValidFlag = 117;     // 1 byte
}  // namespace KorControl

// Control codes of C_Control2 (by reader name).
namespace KorControl2 {
constexpr CK_ULONG GetChallenge = 5;       // 8 bytes
constexpr CK_ULONG SendResponse = 9;       // 8 bytes
constexpr CK_ULONG AbandonChallenge = 17;  // 1 byte
}  // namespace KorControl2
