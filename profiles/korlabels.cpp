#include "profiles/korlabels.h"

#include <cstddef>

#define KOR_NUM(label, group, kind, field, def)                                                    \
    {                                                                                              \
        label, group, KorValueKind::kind, offsetof(KORPASSWDINFO, field), 0, 0, 0, 0, def          \
    }
#define KOR_TEXT(label, group, field, capacity, lengthField, limit, keyLimit)                      \
    {                                                                                              \
        label, group, KorValueKind::PinText, offsetof(KORPASSWDINFO, field), capacity,             \
            offsetof(KORPASSWDINFO, lengthField), limit, keyLimit, 0                               \
    }

// The order is the file's order of value lines.
const KorProfileLine kKorProfileLines[KOR_PROFILE_LINE_COUNT] = {
    KOR_NUM(KOR_CARDTYPE, 'A', Int32, cardType, 0),
    KOR_NUM(KOR_DF_SIZE, 'A', Int32, dfSize, 0),
    KOR_NUM(KOR_MAXCHARS, 'A', Int16, maxChars, 0),
    KOR_NUM(KOR_MINCHARS, 'A', Int16, minChars, 0),
    KOR_NUM(KOR_MAX_SO_ATT, 'A', Int16, maxSoAtt, 0),
    KOR_NUM(KOR_MAX_USER_ATT, 'A', Int16, maxUserAtt, 0),
    KOR_NUM(KOR_MAX_USER_UN, 'A', Int16, maxUserUn, 0),
    {KOR_CARD_LABEL, 'A', KorValueKind::Label, offsetof(KORPASSWDINFO, cardLabel), 32, 0, 0, 0, 0},
    KOR_NUM(KOR_MIN_ALPHA, 'A', Int16, minAlpha, 0),
    KOR_NUM(KOR_MIN_NUM, 'A', Int16, minNum, 0),
    KOR_NUM(KOR_LIMIT_DF, 'A', Flag, limitDf, 0),
    KOR_NUM(KOR_USE_USER_PIN, 'A', Int16, useUserPin, 0),
    KOR_NUM(KOR_USE_UN_PIN, 'A', Int16, useUnPin, 0),
    KOR_NUM(KOR_MIN_ALPHANUMERIC, 'A', Int16, minAlphaNumeric, 0),
    KOR_NUM(KOR_MIN_ALPHANUMERIC_U, 'A', Int16, minAlphaNumericU, 0),
    KOR_NUM(KOR_MIN_LOWER, 'A', Int16, minLower, 0),
    KOR_NUM(KOR_MIN_LOWER_U, 'A', Int16, minLowerU, 0),
    KOR_NUM(KOR_MIN_UPPER, 'A', Int16, minUpper, 0),
    KOR_NUM(KOR_MIN_UPPER_U, 'A', Int16, minUpperU, 0),
    KOR_NUM(KOR_MIN_NON, 'A', Int16, minNon, 0),
    KOR_NUM(KOR_MIN_NON_U, 'A', Int16, minNonU, 0),
    KOR_NUM(KOR_MIN_NUM_U, 'A', Int16, minNumU, 0),
    KOR_NUM(KOR_MIN_ALPHA_U, 'A', Int16, minAlphaU, 0),
    KOR_NUM(KOR_MAXCHARS_U, 'A', Int16, maxCharsU, 0),
    KOR_NUM(KOR_MINCHARS_U, 'A', Int16, minCharsU, 0),
    // userPin may be filled completely; unPin keeps its closing zero byte.
    KOR_TEXT(KOR_USER_PIN, 'A', userPin, 16, userPinLen, 16, 16),
    KOR_NUM(KOR_USER_PIN_LEN, 'A', Int16, userPinLen, 0),
    KOR_TEXT(KOR_UN_PIN, 'A', unPin, 48, unPinLen, 16, 48),
    KOR_NUM(KOR_UN_PIN_LEN, 'A', Int16, unPinLen, 0),
    KOR_NUM(KOR_MUST_CHANGE, 'A', Flag, mustChange, 0),

    KOR_NUM(KOR_VALID_FOR, 'B', Int32, validFor, 0),
    KOR_NUM(KOR_EXPIRES, 'B', Int16, expires, 0),
    KOR_NUM(KOR_HISTORY, 'B', Int16, history, 0),

    KOR_NUM(KOR_WIPE, 'C', Flag, wipe, 1),
    KOR_NUM(KOR_PIN_TYPE, 'C', Int16, pinType, 1),
    KOR_NUM(KOR_BIO_QUALITY, 'C', UInt8, bioQuality, 51),
    KOR_NUM(KOR_BIO_PRPS, 'C', Int32, bioPurpose, 214748),
    KOR_NUM(KOR_BIO_MAX_FIN, 'C', Int32, bioMaxFin, 1),
    KOR_NUM(KOR_DES_ADMIN, 'C', Int32, desAdmin, 0),
    KOR_NUM(KOR_X391, 'C', Int32, x391, 0),
    KOR_NUM(KOR_USE_DIV, 'C', Flag, useDiv, 0),
    KOR_NUM(KOR_USE_SIG, 'C', Flag, useSig, 0),
    KOR_NUM(KOR_SEQ_USER, 'C', Int16, seqUser, 0),
    KOR_NUM(KOR_SEQ_ADMIN, 'C', Int16, seqAdmin, 0),
    KOR_NUM(KOR_REP_USER, 'C', Int16, repUser, 0),
    KOR_NUM(KOR_REP_ADMIN, 'C', Int16, repAdmin, 0),

    KOR_NUM(KOR_MIN_UPPER_SIG, 'D', Int16, minUpperSig, 0),
    KOR_NUM(KOR_MIN_NON_SIG, 'D', Int16, minNonSig, 0),
    KOR_NUM(KOR_MIN_ALPHA_SIG, 'D', Int16, minAlphaSig, 0),
    KOR_NUM(KOR_MIN_NUM_SIG, 'D', Int16, minNumSig, 0),
    KOR_NUM(KOR_MAXCHARS_SIG, 'D', Int16, maxCharsSig, 10),
    KOR_NUM(KOR_MINCHARS_SIG, 'D', Int16, minCharsSig, 4),
    KOR_NUM(KOR_MIN_UPPER_SIG2, 'D', Int16, minUpperSig2, 0),
    KOR_NUM(KOR_MIN_NON_SIG2, 'D', Int16, minNonSig2, 0),
    KOR_NUM(KOR_MIN_ALPHA_SIG2, 'D', Int16, minAlphaSig2, 0),
    KOR_NUM(KOR_MIN_NUM_SIG2, 'D', Int16, minNumSig2, 0),
    KOR_NUM(KOR_MAXCHARS_SIG2, 'D', Int16, maxCharsSig2, 10),
    KOR_NUM(KOR_MINCHARS_SIG2, 'D', Int16, minCharsSig2, 4),
    KOR_NUM(KOR_MAX_USER_ATT_SIG, 'D', Int16, maxUserAttSig, 10),
    KOR_NUM(KOR_MAX_USER_UN_SIG, 'D', Int16, maxUserUnSig, 0),
    KOR_NUM(KOR_MAX_USER_ATT_SIG2, 'D', Int16, maxUserAttSig2, 10),
    KOR_NUM(KOR_SEQ_USER_SIG, 'D', Int16, seqUserSig, 0),
    KOR_NUM(KOR_SEQ_ADMIN_SIG, 'D', Int16, seqAdminSig, 0),
    KOR_NUM(KOR_REP_USER_SIG, 'D', Int16, repUserSig, 0),
    KOR_NUM(KOR_REP_ADMIN_SIG, 'D', Int16, repAdminSig, 0),
    KOR_NUM(KOR_USE_USER_PIN_SIG, 'D', Int16, useUserPinSig, 0),
    KOR_NUM(KOR_USE_USER_PIN_SIGP, 'D', Int16, useUserPinSigP, 0),
    KOR_TEXT(KOR_USER_PIN_SIG, 'D', userPinSig, 16, userPinLenSig, 16, 16),
    KOR_NUM(KOR_USER_PIN_LEN_SIG, 'D', Int16, userPinLenSig, 0),
    KOR_TEXT(KOR_UN_PIN_SIG, 'D', unPinSig, 48, unPinLenSig, 16, 16),
    KOR_NUM(KOR_UN_PIN_LEN_SIG, 'D', Int16, unPinLenSig, 0),
    KOR_NUM(KOR_DS_MAX_SIG, 'D', Int32, dsMaxSig, 2),
    KOR_NUM(KOR_DS_SIZE_SIG, 'D', Int16, dsSizeSig, 2),

    KOR_NUM(KOR_MUST_CHANGE_UN, 'E', Flag, mustChangeUn, 0),
};

static_assert(sizeof(kKorProfileLines) / sizeof(kKorProfileLines[0]) == KOR_PROFILE_LINE_COUNT);
