// Random PINs for profiles whose user or unblock PIN is generated. Every draw
// comes from getrandom(2); a failing random source yields no PIN at all.
#pragma once
#include <QString>
#include <sys/types.h>

#include "profiles/korpasswdinfo.h"

// The class minima handed to GenPass, copied from the record's 16-bit fields.
struct _complex_t {
    unsigned char lower;
    unsigned char upper;
    unsigned char alpha;
    unsigned char digits;
    unsigned char alnum;
    unsigned char nonAlnum;
};

// Thrown by irand when the random source fails; GenPass turns it into false.
class CRandomSourceError {};

// Uniform in [0, n) without modulo bias; 0 when n is 0.
unsigned int irand(unsigned int n);
// count bytes, each first + irand(range); returns count.
unsigned int fillRandom(unsigned char* buf, unsigned int count, unsigned char first,
                        unsigned int range);
// Exactly length characters and a zero byte into buf (length + 1 bytes). False for a
// null buf, length 0, minima that do not fit, or a failing random source (buf zeroed).
bool GenPass(_complex_t& minima, unsigned char length, unsigned char* buf);

// The minima and the PIN length of the user (pinKind 1) or unblock (2) rule set.
_complex_t profileMinima(const KORPASSWDINFO& record, int pinKind, unsigned char* length);

// Up to 200 candidates, each checked against the record's rules. True with pin set
// when one complies; false with *failureMessage set to the one text the caller shows.
bool generateProfilePin(const KORPASSWDINFO& record, int pinKind, QString& pin,
                        QString* failureMessage);

// getrandom(2)'s shape. Lets tests stand in a failing source; returns the previous one.
using NkRandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);
NkRandomSource setRandomSource(NkRandomSource source);
