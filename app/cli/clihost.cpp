/*
 * Answers a card operation's questions from the command line's options or from the terminal, and
 * carries its messages back. PINs can be read ahead by readTypedPins, which holds them until
 * requestPins hands them over; otherwise requestPins reads them itself. Generated PINs are written
 * to the PIN folder before requestPins returns them. If that file had to take a provisional name,
 * serialAssigned must follow once the token has its serial. Messages are collected, printed, or
 * both, depending on the live option.
 */
#include "app/cli/clihost.h"

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/cli/cardjob.h"
#include "app/cli/cliresult.h"
#include "app/cli/clisignals.h"
#include "app/cli/clitext.h"
#include "app/cli/pinfolder.h"
#include "app/cli/pinsources.h"
#include "app/cli/terminal.h"
#include "operations/korhex.h"
#include "operations/secretbytes.h"
#include "operations/unblock.h"
#include "profiles/complexity.h"
#include "profiles/pingenerator.h"
#include "token/cpkcs11.h"

namespace {

// Looks the text up in the "setPin" translation context, so the source string must match the one
// translated there exactly.
QString setPinText(const char* text) { return QCoreApplication::translate("setPin", text); }

// The dialog's three attempts would be one here: a person at a terminal gets three.
constexpr int kAttempts = 3;

}  // namespace

void CCliHost::progress(int value)
{
    if (onProgress)
        onProgress(value);
}

// Clears PINs that were read ahead but never asked for, as when the operation stops before
// requestPins, and a kept user PIN nobody took.
CCliHost::~CCliHost()
{
    CTerminal::wipe(mTypedUser);
    CTerminal::wipe(mTypedAdmin);
    explicit_bzero(mKeptUser.data(), size_t(mKeptUser.size()));
}

// Hands the kept PIN over by swapping, so the host holds no copy afterwards and a second call
// returns an empty array. Clearing the returned bytes is then up to the caller.
QByteArray CCliHost::takeUserPin()
{
    QByteArray pin;
    pin.swap(mKeptUser);
    return pin;
}

// The text is recorded in mMessages whether or not it is printed. When live, only the success
// text, alone or followed by a newline and a note, goes out as a result; anything else is printed
// as an error.
void CCliHost::shown(const QString& text)
{
    mMessages << text;
    if (!mOptions.live)
        return;
    // The success text may carry a note on a line of its own (a module without the maker's
    // functions says what the card does not enforce).
    if (!mOptions.successText.isEmpty() &&
        (text == mOptions.successText || text.startsWith(mOptions.successText + '\n')))
        CCliResult::done(text);
    else
        CTerminal::error(text);
}

// Unlike shown, a live notice is printed without being recorded, and it is not treated as an
// error.
void CCliHost::notice(const QString& text)
{
    if (mOptions.live)
        CTerminal::plain(text);
    else
        mMessages << text;
}

bool CCliHost::readTyped(const QString& promptText, ELoginRole role, QString& secret)
{
    if (CTerminal::readSecret(promptText, secret))
        return true;
    // A missing terminal is explained once per host, so asking for the user PIN and then the admin
    // PIN does not print the explanation twice.
    if (!CTerminal::inputIsTerminal() && !mNoTerminalSaid) {
        CTerminal::error(CPinSources::noTerminalText(
            role == ELoginRole::User ? CPinSources::ERole::User : CPinSources::ERole::So));
        mNoTerminalSaid = true;
    }
    return false;
}

// False means no source was given for this role, and callers then turn to the terminal. The PIN is
// copied unchecked; typedPin applies the profile's rules to it.
bool CCliHost::givenPin(ELoginRole role, CSecretBytes& pin)
{
    const CPinSources::ERole source =
        role == ELoginRole::User ? CPinSources::ERole::User : CPinSources::ERole::So;
    if (!mOptions.pinSources || !mOptions.pinSources->has(source))
        return false;
    const std::string& given = mOptions.pinSources->pin(source).text();
    pin.assign(given.data(), given.size());
    return true;
}

void CCliHost::showMessage(const QString& text) { shown(text); }

// The code is printed in upper-case hexadecimal without a prefix: 160 is shown as "A0".
void CCliHost::showResultCode(unsigned long rv) { shown(QString::number(rv, 16).toUpper()); }

// Reads ahead the PINs that requestPins would otherwise prompt for in the middle of the operation.
// If the admin PIN fails after the user PIN was read, the user PIN stays held until requestPins
// takes it or the host is destroyed.
bool CCliHost::readTypedPins(const CPinRequest& request)
{
    if (!request.record)
        return false;
    // Mode 0 covers both PINs, 1 the user PIN alone and 2 the admin PIN alone. A random PIN is not
    // typed; requestPins generates it.
    const bool typedUser = (request.mode == 0 || request.mode == 1) && !request.randomUser;
    const bool typedAdmin = (request.mode == 0 || request.mode == 2) && !request.randomAdmin;
    if (typedUser && !typedPin(*request.record, KOR_PIN_USER, mTypedUser))
        return false;
    mHasTypedUser = typedUser;
    if (typedAdmin && !typedPin(*request.record, KOR_PIN_UNBLOCK, mTypedAdmin))
        return false;
    mHasTypedAdmin = typedAdmin;
    return true;
}

bool CCliHost::askYesNo(const QString& text)
{
    // A supplied answer function decides every question, ahead of the yes option and the terminal.
    if (mOptions.answer)
        return mOptions.answer(text);
    // Only the wipe and unblock questions: an admin card's warning is always asked.
    if (mOptions.yes && (text == wipeQuestion() || text == CUnblock::question()))
        return true;
    const CCliSignals::CAsking asking;
    return CTerminal::ask(text);
}

// Gets one PIN that meets the profile's rules, from its given source or by prompting twice.
// inputEnded, when passed, is set only if the terminal stops giving input, which lets requestPins
// tell a cancelled prompt from a PIN that was refused.
bool CCliHost::typedPin(const KORPASSWDINFO& record, int pinKind, QString& pin, bool* inputEnded)
{
    const QString what = pinKind == KOR_PIN_UNBLOCK
                             ? QCoreApplication::translate("CCliHost", "Admin PIN")
                             : QCoreApplication::translate("CCliHost", "User PIN");
    const ELoginRole role = pinKind == KOR_PIN_UNBLOCK ? ELoginRole::So : ELoginRole::User;
    CSecretBytes given;
    if (givenPin(role, given)) {
        // Given once, checked as a typed one; a refused one is not asked again.
        QString problem;
        // Read as the terminal's are, so that a PIN given by file is the PIN typed.
        QString candidate =
            QString::fromLocal8Bit(reinterpret_cast<const char*>(given.data()), given.size());
        given.clear();
        if (checkPinComplexity(record, candidate, pinKind, &problem)) {
            pin = candidate;
            CTerminal::wipe(candidate);
            return true;
        }
        CTerminal::wipe(candidate);
        CTerminal::error(problem);
        return false;
    }
    // Created only after the given-PIN branch, since that one never waits at the terminal; it
    // covers all the attempts.
    const CCliSignals::CAsking asking;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        QString first;
        QString second;
        if (!readTyped(what + QStringLiteral(": "), role, first)) {
            if (inputEnded)
                *inputEnded = true;
            return false;
        }
        // Read directly, not through readTyped: a failure here is reported below as a missing
        // confirmation, and it ends the loop instead of using up another attempt.
        const bool gotSecond = CTerminal::readSecret(
            QCoreApplication::translate("CCliHost", "%1 again: ").arg(what), second);
        QString problem;
        // An empty entry, a mismatch or a PIN the profile refuses each costs one of the three
        // attempts. The empty statement is deliberate: checkPinComplexity has already filled
        // problem, which is printed after both entries are wiped.
        if (!gotSecond || first.isEmpty() || second.isEmpty())
            problem = setPinText("Please enter PIN and confirmation PIN values");
        else if (first != second)
            problem =
                setPinText("Please enter the same values in PIN and confirmation PIN data fields!");
        else if (!checkPinComplexity(record, first, pinKind, &problem))
            ;
        else {
            pin = first;
            CTerminal::wipe(first);
            CTerminal::wipe(second);
            return true;
        }
        CTerminal::wipe(first);
        CTerminal::wipe(second);
        CTerminal::error(problem);
        if (!gotSecond) {
            if (inputEnded)
                *inputEnded = true;
            return false;
        }
    }
    return false;
}

// Works in a fixed order: generate, take or prompt for typed PINs, write the PIN file, then fill
// the answer. Any failure returns before valid is set at the end, so a caller must check valid
// before using either PIN.
CPinAnswer CCliHost::requestPins(const CPinRequest& request)
{
    CPinAnswer answer;
    if (!request.record)
        return answer;
    const KORPASSWDINFO& record = *request.record;
    const bool wantsUser = request.mode == 0 || request.mode == 1;
    const bool wantsAdmin = request.mode == 0 || request.mode == 2;
    const bool randomUser = wantsUser && request.randomUser;
    const bool randomAdmin = wantsAdmin && request.randomAdmin;

    QString generatedUser;
    QString generatedAdmin;
    // Leaves answer.cancelled alone, so a cancelled prompt is still reported as such after the
    // PINs are wiped.
    auto forget = [&]() {
        CTerminal::wipe(generatedUser);
        CTerminal::wipe(generatedAdmin);
        CTerminal::wipe(answer.userPin);
        CTerminal::wipe(answer.adminPin);
        answer.valid = false;
    };

    // Checked before anything is generated or prompted for, so nobody types a PIN for a request
    // that cannot be completed.
    if ((randomUser || randomAdmin) && !mOptions.pins) {
        shown(QCoreApplication::translate(
            "CCliHost", "The profile generates PINs: give a PIN folder with --pins."));
        return answer;
    }
    QString failure;
    if (randomUser && !generateProfilePin(record, KOR_PIN_USER, generatedUser, &failure)) {
        shown(failure);
        forget();
        return answer;
    }
    if (randomAdmin && !generateProfilePin(record, KOR_PIN_UNBLOCK, generatedAdmin, &failure)) {
        shown(failure);
        forget();
        return answer;
    }

    // PINs read before the operation are handed over, not copied.
    if (wantsUser && !randomUser && mHasTypedUser) {
        answer.userPin.swap(mTypedUser);
        mHasTypedUser = false;
    } else if (wantsUser && !randomUser &&
               !typedPin(record, KOR_PIN_USER, answer.userPin, &answer.cancelled)) {
        forget();
        return answer;
    }
    if (wantsAdmin && !randomAdmin && mHasTypedAdmin) {
        answer.adminPin.swap(mTypedAdmin);
        mHasTypedAdmin = false;
    } else if (wantsAdmin && !randomAdmin &&
               !typedPin(record, KOR_PIN_UNBLOCK, answer.adminPin, &answer.cancelled)) {
        forget();
        return answer;
    }

    // Kept before the card gets them: a PIN never lives on a card alone.
    if (randomUser || randomAdmin) {
        // A blank token of a standard module gets its serial only when it is initialized:
        // the file is kept under a provisional name until then (serialAssigned).
        if (CPinFolder::fileName(mOptions.serial).isEmpty() && CPkcs11::LoadedStandardOnly()) {
            static std::atomic<unsigned> provisional{0};  // one per card of a station run
            // In process 4321 the first such card gets "pending-4321-1" and the next
            // "pending-4321-2", so cards handled by one process do not share a file name.
            mOptions.serial = QStringLiteral("pending-%1-%2").arg(::getpid()).arg(++provisional);
            mProvisional = true;
        }
        // Only generated PINs are passed: with a random user PIN and a typed admin PIN, the second
        // argument is empty and the typed PIN is not written.
        if (!mOptions.pins->write(mOptions.serial, generatedUser, generatedAdmin, &failure)) {
            shown(failure);
            forget();
            return answer;
        }
        mPinFileWritten = true;
    }
    if (randomUser)
        answer.userPin = generatedUser;
    if (randomAdmin)
        answer.adminPin = generatedAdmin;
    CTerminal::wipe(generatedUser);
    CTerminal::wipe(generatedAdmin);
    // The earlier kept PIN is zeroed before being replaced, as a plain assignment could leave its
    // bytes in freed memory.
    if (mOptions.keepUserPin && !answer.userPin.isEmpty()) {
        explicit_bzero(mKeptUser.data(), size_t(mKeptUser.size()));
        mKeptUser = answer.userPin.toUtf8();
    }
    answer.valid = true;
    return answer;
}

// Moves the PIN file from its provisional name to the real serial; does nothing when the serial
// was known from the start. The provisional state is cleared only after the rename succeeds, so
// after a failure mOptions.serial still names the file that exists.
bool CCliHost::serialAssigned(const QString& serial)
{
    if (!mProvisional)
        return true;
    QString failure;
    // The token was blank until now: a file of its serial is of a token wiped since.
    if (mOptions.pins->exists(serial)) {
        QString oldPath;
        if (!mOptions.pins->retire(serial, &oldPath, &failure)) {
            shown(failure);
            return false;
        }
        notice(retiredPinFileText(*mOptions.pins, serial, oldPath));
    }
    if (!mOptions.pins->rename(mOptions.serial, serial, &failure)) {
        shown(failure);
        return false;
    }
    mOptions.serial = serial;
    mProvisional = false;
    return true;
}

// Shows the 8 challenge bytes as 16 upper-case hex digits and reads the response in the same form.
// A wrong length is asked again without limit; false is returned only when no line can be read.
bool CCliHost::requestResponse(const CChallengeRequest& request, unsigned char response[8])
{
    const QString challenge =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(request.challenge), 8).toHex())
            .toUpper();
    const CCliSignals::CAsking asking;
    CTerminal::plain(QCoreApplication::translate("resp", "Enter response data for card labeled") +
                     QStringLiteral(" : ") + request.label);
    CTerminal::plain(QCoreApplication::translate("resp", "Challenge data") + QStringLiteral(": ") +
                     challenge);
    for (;;) {
        QString typed;
        if (!CTerminal::readLine(
                QCoreApplication::translate("resp", "Response data") + QStringLiteral(": "), typed))
            return false;
        typed = typed.trimmed();
        if (typed.size() != 16) {
            CTerminal::wipe(typed);
            CTerminal::plain(
                QCoreApplication::translate("resp", "Enter a correct response data length"));
            continue;
        }
        QByteArray bytes = typed.toUpper().toLatin1();
        std::string hex(bytes.constData(), size_t(bytes.size()));
        korHexToBytes(hex, response, 8);
        // Both intermediate copies of the response are zeroed, as well as the typed text.
        explicit_bzero(&hex[0], hex.size());
        explicit_bzero(bytes.data(), size_t(bytes.size()));
        CTerminal::wipe(typed);
        return true;
    }
}

// Takes the label from the options, with no prompt, and fails when there is none. Shorter labels
// are padded with spaces to the 32 characters of a PKCS#11 token label: "CARD" gets 28 spaces.
bool CCliHost::requestLabel(const QString&, QString& newLabel)
{
    if (mOptions.label.isEmpty())
        return false;
    newLabel = mOptions.label;
    while (newLabel.size() < 32)
        newLabel += QLatin1Char(' ');
    return true;
}

// The PIN already exists on the token, so it is neither confirmed by a second entry nor checked
// against a profile. A given one is decoded from the local 8-bit encoding, as in typedPin.
bool CCliHost::requestSecret(const QString& prompt, QString& secret)
{
    // Asked only for the SO PIN of a token of a standard module.
    CSecretBytes given;
    if (givenPin(ELoginRole::So, given)) {
        secret = QString::fromLocal8Bit(reinterpret_cast<const char*>(given.data()), given.size());
        return true;
    }
    return readTyped(prompt + QStringLiteral(" "), ELoginRole::So, secret);
}
