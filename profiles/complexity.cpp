#include "profiles/complexity.h"

#include <QObject>
#include <new>

namespace {

struct Rules {
    int maxLength;
    int minLength;
    int minAlpha;
    int minUpper;
    int minDigits;
    int minNon;
    int repetition;
    int sequence;
};

Rules rulesFor(const KORPASSWDINFO& r, int pinKind)
{
    if (pinKind == KOR_PIN_UNBLOCK)
        return {r.maxCharsU, r.minCharsU, r.minAlphaU, r.minUpperU,
                r.minNumU,   r.minNonU,   r.repAdmin,  r.seqAdmin};
    return {r.maxChars, r.minChars, r.minAlpha, r.minUpper,
            r.minNum,   r.minNon,   r.repUser,  r.seqUser};
}

bool isAsciiAlnum(ushort u)
{
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool passesClasses(const QString& pin, const Rules& rules)
{
    int letters = 0, upper = 0, digits = 0, non = 0;
    for (const QChar c : pin) {
        if (c.isLetter()) {
            ++letters;
            // Title-case and caseless letters count as upper case.
            if (c.category() != QChar::Letter_Lowercase)
                ++upper;
        } else if (c.isNumber()) {
            ++digits;
        } else {
            ++non;
        }
    }
    return upper >= rules.minUpper && letters >= rules.minAlpha && non >= rules.minNon &&
           digits >= rules.minDigits;
}

// Counts every occurrence, not only neighbours; characters without a Latin-1 form count as 0.
bool passesRepetition(const QString& pin, int limit)
{
    if (limit <= 0)
        return true;
    int counts[256] = {};
    for (const QChar c : pin) {
        if (++counts[static_cast<unsigned char>(c.toLatin1())] > limit)
            return false;
    }
    return true;
}

// Each stretch of ascending ASCII letters or digits is counted on its own.
bool passesSequence(const QString& pin, int limit)
{
    if (limit <= 0)
        return true;
    // A limit of 1 still allows pairs.
    const int longest = limit == 1 ? 2 : limit;
    int run = 0;
    ushort previous = 0;
    for (const QChar c : pin) {
        const ushort u = c.unicode();
        if (!isAsciiAlnum(u)) {
            run = 0;
            continue;
        }
        run = (run > 0 && u == previous + 1) ? run + 1 : 1;
        previous = u;
        if (run > longest)
            return false;
    }
    return true;
}

}  // namespace

QString complexityMessage(const KORPASSWDINFO& record, int pinKind)
{
    const Rules rules = rulesFor(record, pinKind);
    const QString eol = QStringLiteral("\r\n");
    const QString characters = QObject::tr(" characters");
    QString text = QObject::tr("The PIN does not comply with the complexity rules:") + eol + eol;
    text += QObject::tr("Maximum length: ") + QString::number(rules.maxLength) + characters + eol;
    text += QObject::tr("Minimum length: ") + QString::number(rules.minLength) + characters + eol;
    text +=
        QObject::tr("Minimum Alphabetic: ") + QString::number(rules.minAlpha) + characters + eol;
    text += QObject::tr("Minimum Uppercase: ") + QString::number(rules.minUpper) + characters + eol;
    text += QObject::tr("Minimum Digits: ") + QString::number(rules.minDigits) + characters + eol;
    text += QObject::tr("Minimum Non AlphaNumeric: ") + QString::number(rules.minNon) + characters +
            eol;
    text += QObject::tr("Maximum repeating characters: ") + QString::number(rules.repetition) + eol;
    text +=
        QObject::tr("Maximum characters in a sequence: ") + QString::number(rules.sequence) + eol;
    return text;
}

bool checkPinComplexity(const KORPASSWDINFO& record, const QString& pin, int pinKind,
                        QString* message)
{
    try {
        const Rules rules = rulesFor(record, pinKind);
        const int n = pin.size();
        const bool complies =
            n >= rules.minLength && n <= rules.maxLength && passesClasses(pin, rules) &&
            passesRepetition(pin, rules.repetition) && passesSequence(pin, rules.sequence);
        if (!complies && message)
            *message = complexityMessage(record, pinKind);
        return complies;
    } catch (...) {
        if (message)
            *message = QObject::tr("Unknown error while checking PIN value");
        return false;
    }
}
