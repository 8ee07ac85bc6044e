#include "profiles/complexity.h"

#include <QObject>
#include <new>
#include <vector>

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

// The eight rules in the message's order and words; optional: a value of 0 asks nothing.
struct RuleLine {
    QString text;
    bool optional;
    int value;
};

std::vector<RuleLine> ruleLines(const KORPASSWDINFO& record, int pinKind)
{
    const Rules rules = rulesFor(record, pinKind);
    std::vector<RuleLine> lines;
    const auto line = [&lines](const char* format, int value, bool optional) {
        lines.push_back({QObject::tr(format).arg(value), optional, value});
    };
    line(QT_TRANSLATE_NOOP("QObject", "Maximum length: %1 characters"), rules.maxLength, false);
    line(QT_TRANSLATE_NOOP("QObject", "Minimum length: %1 characters"), rules.minLength, false);
    line(QT_TRANSLATE_NOOP("QObject", "Minimum Alphabetic: %1 characters"), rules.minAlpha, true);
    line(QT_TRANSLATE_NOOP("QObject", "Minimum Uppercase: %1 characters"), rules.minUpper, true);
    line(QT_TRANSLATE_NOOP("QObject", "Minimum Digits: %1 characters"), rules.minDigits, true);
    line(QT_TRANSLATE_NOOP("QObject", "Minimum Non AlphaNumeric: %1 characters"), rules.minNon,
         true);
    line(QT_TRANSLATE_NOOP("QObject", "Maximum repeating characters: %1"), rules.repetition, true);
    line(QT_TRANSLATE_NOOP("QObject", "Maximum characters in a sequence: %1"), rules.sequence,
         true);
    return lines;
}

}  // namespace

QString complexityMessage(const KORPASSWDINFO& record, int pinKind)
{
    const QString eol = QStringLiteral("\r\n");
    QString text = QObject::tr("The PIN does not comply with the complexity rules:") + eol + eol;
    for (const RuleLine& line : ruleLines(record, pinKind))
        text += line.text + eol;
    return text;
}

QStringList complexityRuleLines(const KORPASSWDINFO& record, int pinKind)
{
    QStringList lines;
    for (const RuleLine& line : ruleLines(record, pinKind))
        if (!line.optional || line.value > 0)
            lines << line.text;
    return lines;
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
