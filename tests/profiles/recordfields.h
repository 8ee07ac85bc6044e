// Numeric fields of a record by name, spelt out member by member for the tests.
#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>

#include "profiles/korpasswdinfo.h"

inline const QMap<QByteArray, std::function<long(const KORPASSWDINFO&)>>& recordFields()
{
#define F(name)                                                                                    \
    {                                                                                              \
#name, [](const KORPASSWDINFO& r) { return long(r.name); }                                 \
    }
    static const QMap<QByteArray, std::function<long(const KORPASSWDINFO&)>> fields = {
        F(loaded),         F(maxChars),        F(minChars),
        F(minNum),         F(minAlpha),        F(maxUserUn),
        F(maxUserAtt),     F(maxSoAtt),        F(maxUserAttSig),
        F(maxUserUnSig),   F(maxUserAttSig2),  F(maxCharsSig),
        F(minCharsSig),    F(minUpperSig),     F(minNonSig),
        F(minAlphaSig),    F(minNumSig),       F(repUserSig),
        F(seqUserSig),     F(maxCharsSig2),    F(minCharsSig2),
        F(minUpperSig2),   F(minNonSig2),      F(minAlphaSig2),
        F(minNumSig2),     F(repAdminSig),     F(seqAdminSig),
        F(useSig),         F(dfSize),          F(userPinLen),
        F(unPinLen),       F(useUserPin),      F(useUnPin),
        F(userPinLenSig),  F(unPinLenSig),     F(useUserPinSig),
        F(useUserPinSigP), F(dsMaxSig),        F(dsSizeSig),
        F(maxCharsU),      F(minCharsU),       F(minNumU),
        F(minAlphaU),      F(minLower),        F(minLowerU),
        F(minUpper),       F(minUpperU),       F(minNon),
        F(minNonU),        F(minAlphaNumeric), F(minAlphaNumericU),
        F(repUser),        F(repAdmin),        F(seqUser),
        F(seqAdmin),       F(mustChange),      F(mustChangeUn),
        F(limitDf),        F(cardType),        F(validFor),
        F(expires),        F(history),         F(wipe),
        F(pinType),        F(bioPurpose),      F(bioQuality),
        F(bioMaxFin),      F(desAdmin),        F(x391),
        F(useDiv),
    };
#undef F
    return fields;
}

// "name=value;name=value" checked against the record; returns the first mismatch, or empty.
inline QByteArray mismatch(const KORPASSWDINFO& r, const QByteArray& expectations)
{
    for (const QByteArray& item : expectations.split(';')) {
        if (item.isEmpty())
            continue;
        const QList<QByteArray> kv = item.split('=');
        const auto it = recordFields().find(kv.value(0));
        if (it == recordFields().end())
            return "unknown field " + kv.value(0);
        const long actual = (*it)(r);
        if (actual != kv.value(1).toLong())
            return kv.value(0) + " is " + QByteArray::number(qlonglong(actual)) + ", expected " +
                   kv.value(1);
    }
    return {};
}
