// The line labels of the ppf format and the table that orders them. The reader
// and the writer both walk this one table, so a label is spelt in one place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "profiles/korpasswdinfo.h"

inline constexpr char KOR_COMMENT[] = "#";

// The four comment lines every written file starts with.
inline constexpr const char* KOR_HEADER_LINES[4] = {
    " Kor Crypto Card Passwd Profile File !",
    " Used for passwd Complexity rules !",
    " Velmora Card Systems !",
    "",
};

// Group A
inline constexpr char KOR_CARDTYPE[] = "CARD TYPE : ";
inline constexpr char KOR_DF_SIZE[] = "DF SIZE : ";
inline constexpr char KOR_MAXCHARS[] = "MAX CHARS : ";
inline constexpr char KOR_MINCHARS[] = "MIN CHARS : ";
inline constexpr char KOR_MAX_SO_ATT[] = "MAX UNBLOCK ATT : ";
inline constexpr char KOR_MAX_USER_ATT[] = "MAX USER ATT : ";
inline constexpr char KOR_MAX_USER_UN[] = "MAX USER UNBLOCK : ";
inline constexpr char KOR_CARD_LABEL[] = "CARD LABEL : ";
inline constexpr char KOR_MIN_ALPHA[] = "MIN ALPHA CHARS : ";
inline constexpr char KOR_MIN_NUM[] = "MIN DIGITS : ";
inline constexpr char KOR_LIMIT_DF[] = "LIMIT DF SIZE : ";
inline constexpr char KOR_USE_USER_PIN[] = "USE USER PIN : ";
inline constexpr char KOR_USE_UN_PIN[] = "USE UNBLOCK PIN : ";
inline constexpr char KOR_MIN_ALPHANUMERIC[] = "MIN ALPHANUMERIC CHARS : ";
inline constexpr char KOR_MIN_ALPHANUMERIC_U[] = "MIN UNBLOCK ALPHANUMERIC CHARS : ";
inline constexpr char KOR_MIN_LOWER[] = "MIN LOWER CHARS : ";
inline constexpr char KOR_MIN_LOWER_U[] = "MIN UNBLOCK LOWER CHARS : ";
inline constexpr char KOR_MIN_UPPER[] = "MIN UPPER CHARS : ";
inline constexpr char KOR_MIN_UPPER_U[] = "MIN UNBLOCK UPPER CHARS : ";
inline constexpr char KOR_MIN_NON[] = "MIN NONALPHA CHARS : ";
inline constexpr char KOR_MIN_NON_U[] = "MIN UNBLOCK NONALPHA CHARS : ";
inline constexpr char KOR_MIN_NUM_U[] = "MIN UNBLOCK DIGITS : ";
inline constexpr char KOR_MIN_ALPHA_U[] = "MIN UNBLOCKALPHA CHARS : ";
inline constexpr char KOR_MAXCHARS_U[] = "MAX UNBLOCK CHARS : ";
inline constexpr char KOR_MINCHARS_U[] = "MIN UNBLOCK CHARS : ";
inline constexpr char KOR_USER_PIN[] = "USER PIN : ";
inline constexpr char KOR_USER_PIN_LEN[] = "USER PIN LEN : ";
inline constexpr char KOR_UN_PIN[] = "UNBLOCK PIN : ";
inline constexpr char KOR_UN_PIN_LEN[] = "UNBLOCK PIN LEN: ";
inline constexpr char KOR_MUST_CHANGE[] = "USER MUST CHANGE : ";
// Group B
inline constexpr char KOR_VALID_FOR[] = "PIN VALID FOR : ";
inline constexpr char KOR_EXPIRES[] = "PIN EXPIRES : ";
inline constexpr char KOR_HISTORY[] = "PIN HISTORY LEVEL : ";
// Group C
inline constexpr char KOR_WIPE[] = "ALLOW CARD WIPE : ";
inline constexpr char KOR_PIN_TYPE[] = "PIN TYPE : ";
inline constexpr char KOR_BIO_QUALITY[] = "BIO QUALITY : ";
inline constexpr char KOR_BIO_PRPS[] = "BIO PURPOSE : ";
inline constexpr char KOR_BIO_MAX_FIN[] = "MAX FINGERS : ";
inline constexpr char KOR_DES_ADMIN[] = "ADMIN PIN : ";
inline constexpr char KOR_X391[] = "X391 USE: ";
inline constexpr char KOR_USE_DIV[] = "DIV USE: ";
inline constexpr char KOR_USE_SIG[] = "USE SIGNATURE PIN: ";
inline constexpr char KOR_SEQ_USER[] = "MAX SEQUENCE PIN: ";
inline constexpr char KOR_SEQ_ADMIN[] = "MAX SEQUENCE ADMIN PIN: ";
inline constexpr char KOR_REP_USER[] = "MAX REPEATING PIN: ";
inline constexpr char KOR_REP_ADMIN[] = "MAX REPEATING ADMIN PIN: ";
// Group D (signature PIN and PUK)
inline constexpr char KOR_MIN_UPPER_SIG[] = "MIN UPPER CHARS SIG: ";
inline constexpr char KOR_MIN_NON_SIG[] = "MIN NONALPHA CHARS SIG: ";
inline constexpr char KOR_MIN_ALPHA_SIG[] = "MIN ALPHA CHARS SIG: ";
inline constexpr char KOR_MIN_NUM_SIG[] = "MIN DIGITS SIG: ";
inline constexpr char KOR_MAXCHARS_SIG[] = "MAX CHARS SIG: ";
inline constexpr char KOR_MINCHARS_SIG[] = "MIN CHARS SIG: ";
inline constexpr char KOR_MIN_UPPER_SIG2[] = "MIN UPPER CHARS SIG2: ";
inline constexpr char KOR_MIN_NON_SIG2[] = "MIN NONALPHA CHARS SIG2: ";
inline constexpr char KOR_MIN_ALPHA_SIG2[] = "MIN ALPHA CHARS SIG2: ";
inline constexpr char KOR_MIN_NUM_SIG2[] = "MIN DIGITS SIG2: ";
inline constexpr char KOR_MAXCHARS_SIG2[] = "MAX CHARS SIG2: ";
inline constexpr char KOR_MINCHARS_SIG2[] = "MIN CHARS SIG2: ";
inline constexpr char KOR_MAX_USER_ATT_SIG[] = "MAX USER ATT SIG: ";
inline constexpr char KOR_MAX_USER_UN_SIG[] = "MAX USER UNBLOCK SIG: ";
inline constexpr char KOR_MAX_USER_ATT_SIG2[] = "MAX USER ATT SIG2: ";
inline constexpr char KOR_SEQ_USER_SIG[] = "MAX SEQUENCE SIG PIN: ";
inline constexpr char KOR_SEQ_ADMIN_SIG[] = "MAX SEQUENCE SIG ADMIN PIN: ";
inline constexpr char KOR_REP_USER_SIG[] = "MAX REPEATING SIG PIN: ";
inline constexpr char KOR_REP_ADMIN_SIG[] = "MAX REPEATING SIG ADMIN PIN: ";
inline constexpr char KOR_USE_USER_PIN_SIG[] = "USE USER SIGN PIN : ";
inline constexpr char KOR_USE_USER_PIN_SIGP[] = "USE USER SIGN PUK PIN : ";
inline constexpr char KOR_USER_PIN_SIG[] = "USER SIGN PIN : ";
inline constexpr char KOR_USER_PIN_LEN_SIG[] = "USER SIGN PIN LEN : ";
inline constexpr char KOR_UN_PIN_SIG[] = "UNBLOCK SIGN PIN : ";
inline constexpr char KOR_UN_PIN_LEN_SIG[] = "UNBLOCK SIGN PIN LEN: ";
inline constexpr char KOR_DS_MAX_SIG[] = "MAX DS NUMBER: ";
inline constexpr char KOR_DS_SIZE_SIG[] = "MAX DS NUMBER 2048: ";
// Group E
inline constexpr char KOR_MUST_CHANGE_UN[] = "USER MUST CHANGE UNBLOCK: ";

// How a value is coded on its line.
enum class KorValueKind : uint8_t {
    Int16,    // signed decimal
    Int32,    // signed decimal
    Flag,     // "0" or "1"
    UInt8,    // unsigned decimal 0 to 255
    Label,    // the 32 label characters
    PinText,  // raw bytes of a stored PIN or key
};

// A: required; B: may be missing at the end; C, D, E: default when missing.
// D is present only when useSig is set.
struct KorProfileLine {
    const char* label;
    char group;
    KorValueKind kind;
    std::size_t offset;        // of the field in KORPASSWDINFO
    std::size_t capacity;      // text fields: bytes a read may fill
    std::size_t lengthOffset;  // PIN texts: offset of the length field
    int16_t writeLimit;        // PIN texts: most bytes written
    int16_t keyWriteLimit;     // unblock value when desAdmin is not 0
    long defaultValue;         // groups C, D, E
};

inline constexpr std::size_t KOR_PROFILE_LINE_COUNT = 74;
extern const KorProfileLine kKorProfileLines[KOR_PROFILE_LINE_COUNT];
