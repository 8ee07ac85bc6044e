/*
 * Produces random PINs that fit a profile's rules. profileMinima narrows the record to byte-sized
 * minima and a length, GenPass fills and shuffles a buffer that meets them, and generateProfilePin
 * repeats this until checkPinComplexity accepts a candidate or the attempts run out. Randomness
 * passes from one replaceable, file-wide source through random32 and irand; when it fails, an
 * exception climbs back to GenPass, which turns it into false.
 */
#include "profiles/pingenerator.h"

#include <QObject>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

#include "profiles/complexity.h"

namespace {

constexpr int kAttempts = 200;

// Must not be null, since random32 calls it unchecked; setRandomSource puts getrandom back when
// given null.
NkRandomSource sRandomSource = &::getrandom;

uint32_t random32()
{
    uint32_t value = 0;
    auto* p = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    // The source may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // collects until all four are there. A result of 0 counts as failure, otherwise the loop could
    // spin forever.
    while (got < sizeof value) {
        const ssize_t n = sRandomSource(p + got, sizeof value - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CRandomSourceError();
        got += static_cast<size_t>(n);
    }
    return value;
}

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace

NkRandomSource setRandomSource(NkRandomSource source)
{
    NkRandomSource previous = sRandomSource;
    sRandomSource = source ? source : &::getrandom;
    return previous;
}

unsigned int irand(unsigned int n)
{
    if (n == 0)
        return 0;
    // Values below 2^32 mod n would make the low results more likely.
    const uint32_t threshold = static_cast<uint32_t>(0u - n) % n;
    uint32_t r;
    // For n = 10 the threshold is 4294967296 mod 10 = 6: draws 0 to 5 are thrown away, and the
    // 4294967290 left divide evenly by 10. For a power of two it is 0 and nothing is redrawn.
    do {
        r = random32();
    } while (r < threshold);
    return r % n;
}

unsigned int fillRandom(unsigned char* buf, unsigned int count, unsigned char first,
                        unsigned int range)
{
    for (unsigned int i = 0; i < count; ++i)
        buf[i] = static_cast<unsigned char>(first + irand(range));
    return count;
}

bool GenPass(_complex_t& minima, unsigned char length, unsigned char* buf)
{
    if (!buf || length == 0)
        return false;
    // Letters or alphanumerics still owed after the narrower minima are counted here. With lower
    // 1, upper 2, alpha 6, digits 2, alnum 10 and nonAlnum 1: 3 extra letters, 2 extra
    // alphanumerics, and 6 + 2 + 2 + 1 = 11 characters needed.
    const int extraLetters = std::max(0, int{minima.alpha} - minima.lower - minima.upper);
    const int lowerCount = minima.lower + extraLetters;
    const int letters = lowerCount + minima.upper;
    const int extraAlnum = std::max(0, int{minima.alnum} - minima.digits - letters);
    const int needed = letters + minima.digits + extraAlnum + minima.nonAlnum;
    if (length < needed)
        return false;
    try {
        unsigned int at = 0;
        at += fillRandom(buf + at, lowerCount, 'a', 26);
        at += fillRandom(buf + at, minima.upper, 'A', 26);
        at += fillRandom(buf + at, minima.digits, '0', 10);
        // Codes 33 to 47, the ASCII characters from '!' to '/'.
        at += fillRandom(buf + at, minima.nonAlnum, 33, 15);
        // The rest, which also covers the extra alphanumerics, is letters.
        const unsigned int rest = length - at;
        at += fillRandom(buf + at, rest / 2, 'A', 26);
        at += fillRandom(buf + at, rest - rest / 2, 'a', 26);
        // Until here the classes stand in fixed blocks. Swapping each position with a random one
        // from itself to the end makes every order equally likely.
        for (unsigned int i = 0; i + 1 < length; ++i) {
            const unsigned int j = i + irand(length - i);
            std::swap(buf[i], buf[j]);
        }
        buf[length] = 0;
        return true;
    } catch (const CRandomSourceError&) {
        wipe(buf, length + 1u);
        return false;
    }
}

_complex_t profileMinima(const KORPASSWDINFO& r, int pinKind, unsigned char* length)
{
    const bool unblock = pinKind == KOR_PIN_UNBLOCK;
    auto u8 = [](int16_t v) { return static_cast<unsigned char>(v); };
    if (length)
        *length = u8(unblock ? r.maxCharsU : r.maxChars);
    if (unblock)
        return {u8(r.minLowerU), u8(r.minUpperU),        u8(r.minAlphaU),
                u8(r.minNumU),   u8(r.minAlphaNumericU), u8(r.minNonU)};
    return {u8(r.minLower), u8(r.minUpper),        u8(r.minAlpha),
            u8(r.minNum),   u8(r.minAlphaNumeric), u8(r.minNon)};
}

bool generateProfilePin(const KORPASSWDINFO& record, int pinKind, QString& pin,
                        QString* failureMessage)
{
    unsigned char length = 0;
    _complex_t minima = profileMinima(record, pinKind, &length);
    // The length is a byte, so 255 characters and the closing zero just fit.
    unsigned char buf[256] = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The minima stay the same between attempts, so a refusal ends the search at once.
        if (!GenPass(minima, length, buf)) {
            wipe(buf, sizeof buf);
            if (failureMessage)
                *failureMessage = QObject::tr("Failed to create Random PIN, please check that your "
                                              "complexity rules are logical");
            return false;
        }
        QString candidate = QString::fromLatin1(reinterpret_cast<const char*>(buf), length);
        wipe(buf, sizeof buf);
        // GenPass knows only the class minima and the length; a candidate can still break another
        // rule, hence the retries.
        if (checkPinComplexity(record, candidate, pinKind, nullptr)) {
            pin = candidate;
            return true;
        }
        candidate.fill(QChar(0));
    }
    if (failureMessage)
        *failureMessage = QObject::tr(
            "Random PIN value cannot be generated with the complexity rules on this profile ");
    return false;
}
