// A profile under the given label that stores both PINs ("Abcd1234" the user's,
// "Wxyz9876" the unblocking one), so personalizing under it asks for none; it wipes
// the card first.
#pragma once
#include <cstring>

#include "profiles/korpasswdinfo.h"

inline KORPASSWDINFO storedPinProfile(const char* label)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, label, std::strlen(label));
    r.useUserPin = 1;
    std::memcpy(r.userPin, "Abcd1234", 8);
    r.userPinLen = 8;
    r.useUnPin = 1;
    std::memcpy(r.unPin, "Wxyz9876", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

// A profile under the given label that generates the user PIN (a station writes it to its
// PIN folder only) and stores the unblocking PIN adminPin; it wipes the card first.
inline KORPASSWDINFO generatedUserPinProfile(const char* label, const char* adminPin)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, label, std::strlen(label));
    r.useUserPin = 2;
    r.useUnPin = 1;
    std::memcpy(r.unPin, adminPin, std::strlen(adminPin));
    r.unPinLen = int16_t(std::strlen(adminPin));
    r.wipe = 1;
    r.pinType = 1;
    return r;
}
