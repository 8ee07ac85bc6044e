// The facts a card reports about itself, taken apart without any Cryptoki call: the
// record of the card-information control code and the fields of C_GetTokenInfo. Pure
// functions, so that every byte a module may hand back can be fuzzed.
#pragma once
#include <cstddef>
#include <string>

#include "token/pkcs11.h"

// Control code 65 fills this many bytes: lengths and versions, then the card name.
constexpr size_t kCardInfoRecordSize = 92;

struct CCardRecordFields {
    std::string name;         // at offset 24, up to the end of the record or its first NUL
    std::string osVersion;    // "major.minor" in hexadecimal, from offsets 20 and 22
    std::string totalMemory;  // decimal, from offset 4
};

struct CTokenInfoFields {
    bool biometrics = false;  // firmware major version 2
    std::string serialNumber;
    std::string freeMemory;
    bool personalized = false;        // CKF_TOKEN_INITIALIZED
    bool userPinInitialized = false;  // CKF_USER_PIN_INITIALIZED
    std::string label;                // only when personalized
};

// record holds size bytes; bytes beyond size read as zero.
CCardRecordFields ReadCardInfoRecord(const unsigned char* record, size_t size);
CTokenInfoFields ReadTokenInfoFields(const CK_TOKEN_INFO& info);

// What a module without the maker's functions tells of its token, from the same fields:
// the name from maker and model, the firmware version as OS version, the public memory
// (empty where the module reports CK_UNAVAILABLE_INFORMATION). No biometrics.
struct CStandardTokenFields {
    std::string name;
    std::string osVersion;
    std::string totalMemory;
    std::string freeMemory;
};
CStandardTokenFields ReadStandardTokenFields(const CK_TOKEN_INFO& info);
