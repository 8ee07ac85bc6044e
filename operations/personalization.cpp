// Personalization ("Format"): wipes an already personalized card after proving admin
// rights, obtains the PINs the profile does not store, sends the profile's policy as
// the parameter block, initializes the token and sets its PINs.
#include "operations/personalization.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <string.h>

#include "operations/cardtext.h"
#include "operations/parameterblock.h"
#include "operations/secretbytes.h"
#include "profiles/complexity.h"
#include "profiles/passwddb.h"
#include "token/vendorfunctions.h"

namespace {

QString persErrorText()
{
    return QCoreApplication::translate("MainWindow",
                                       "An error occurred while personalizing the card");
}

// Column 1 of the card table after a card was personalized, and its repaint.
void showCardRows(IOperationHost& host, const QStringList& rows)
{
    // The list index is the row number, so the order of rows must match the card table; the
    // repaint follows once all cells are set.
    for (int row = 0; row < rows.size(); ++row)
        host.setCardCell(row, rows.at(row));
    host.windowStep(EWindowStep::TableRepainted);
}

}  // namespace

// Copies a PIN out of a fixed-size record field. It ends at the recorded length, the end of the
// field or the first zero byte, whichever comes first, so the field needs no terminator.
void storedPin(const char* field, size_t fieldSize, int length, CSecretBytes& out)
{
    // A negative length counts as 0 and gives an empty PIN. With length 8 and a field holding
    // "1234" followed by zeros, the limit is 8 and strnlen brings it down to 4.
    const size_t limit = std::min(size_t(std::max(length, 0)), fieldSize);
    out.assign(field, strnlen(field, limit));
}

// Works out from the two PIN sources whether the user must be asked, which is the return value,
// and which PINs the dialog supplies. collectPins reads the mode as 0 for both PINs, 1 for the
// user PIN and 2 for the admin PIN.
bool pinRequestFor(const KORPASSWDINFO& record, CPinRequest& request)
{
    const int u = std::max<int>(record.useUserPin, 0);
    const int a = std::max<int>(record.useUnPin, 0);
    // With a biometric profile a dialog that would supply both PINs supplies the admin PIN alone,
    // and collectPins takes the user PIN from the record.
    const int modeBoth = record.pinType == KorPinType::Biometric ? 2 : 0;
    bool dialog = true;
    // The request only points to the record, so the record must outlive it.
    request.record = &record;
    using namespace KorPinSource;
    const bool adminAsked = a == Manual || a == Random;
    request.randomUser = u == Random;
    request.randomAdmin = a == Random;
    if (u == Manual || u == Random) {
        // Mode 1 leaves the admin PIN out of the dialog, since it is stored or comes from a source
        // at or beyond AdminCard. Random for both PINs gives modeBoth: 0, or 2 for a biometric
        // profile.
        request.mode = (a == Stored || (u == Manual && a >= AdminCard)) ? 1 : modeBoth;
    } else if (u == Stored) {
        // With the user PIN stored, only the admin PIN can be missing: a Manual admin source opens
        // the dialog in mode 2, a Stored one opens none and collectPins reads both PINs from the
        // record.
        dialog = adminAsked;
        request.mode = 2;
    } else {
        dialog = adminAsked;
        request.mode = a == Manual ? 2 : modeBoth;
    }
    return dialog;
}

CPersonalization::CPersonalization(COperationContext context, passwdDB& store,
                                   std::string profileName)
    : COperation(std::move(context)), mStore(store), mProfileName(std::move(profileName))
{
}

// Adds to a failure text what the run has done to the card so far. mLeft moves on only after a
// step has succeeded, so the sentence describes the last state reached and not the step that
// failed.
QString CPersonalization::withCardState(const QString& text) const
{
    QString state;
    switch (mLeft) {
    case ELeft::AsItWas:
        return text;
    case ELeft::Wiped:
        state = QCoreApplication::translate("MainWindow", "The card was wiped and is now blank.");
        break;
    case ELeft::Initialized:
        state = QCoreApplication::translate(
            "MainWindow",
            "The card is initialized but has no user PIN: wipe it and personalize it again.");
        break;
    case ELeft::UserPinSet:
        state = QCoreApplication::translate("MainWindow",
                                            "The card has its user PIN but its personalization "
                                            "did not finish: wipe it and personalize it again.");
        break;
    }
    return text + QLatin1Char('\n') + state;
}

// Reduces mLeft to what callers tell apart: both states after token initialization count as
// Incomplete, and an untouched card gets the base class's answer.
ECardLeft CPersonalization::cardLeft() const
{
    switch (mLeft) {
    case ELeft::AsItWas:
        break;
    case ELeft::Wiped:
        return ECardLeft::Blank;
    case ELeft::Initialized:
    case ELeft::UserPinSet:
        // A run that ends here unfinished; one that succeeds says so by its outcome.
        return ECardLeft::Incomplete;
    }
    return COperation::cardLeft();
}

// Same states as withCardState, but as a sentence that stands alone and speaks of "that card";
// empty when this run changed nothing.
QString CPersonalization::leftOnCard() const
{
    switch (mLeft) {
    case ELeft::AsItWas:
        break;
    case ELeft::Wiped:
        return QCoreApplication::translate("MainWindow", "That card was wiped and is now blank.");
    case ELeft::Initialized:
        return QCoreApplication::translate(
            "MainWindow",
            "That card is initialized but has no user PIN: wipe it and personalize it again.");
    case ELeft::UserPinSet:
        return QCoreApplication::translate("MainWindow",
                                           "That card has its user PIN but its personalization "
                                           "did not finish: wipe it and personalize it again.");
    }
    return QString();
}

// Sends the policy stamped with today's local date. On failure it shows the final message itself,
// so the caller must not show another and only returns the result.
bool CPersonalization::putTags(const KORPASSWDINFO& record)
{
    unsigned char block[KOR_PARAMETER_BLOCK_SIZE];
    const QDate today = QDate::currentDate();
    buildParameterBlock(record, today.year(), today.month(), today.day(), block);

    // Starts as an error so that a missing card ends in the general message below, as an exception
    // does.
    CK_RV rv = CKR_GENERAL_ERROR;
    try {
        if (card()) {
            unsigned long len = sizeof(block);
            rv = card()->runC_Control(int(KorControl::SetParameters), block, &len);
        }
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv == CKR_OK)
        return true;

    QString text;
    if (rv == KOR_RV_NO_BIOMETRICS)
        text =
            QCoreApplication::translate("MainWindow", "This card does not support Biometric data");
    else if (rv == KOR_RV_NO_X931)
        text = QCoreApplication::translate(
            "MainWindow", "This card does not support ANSI X9.31 RSA key pairs generation.");
    else
        text = QCoreApplication::translate("MainWindow",
                                           "An error occurred while personalizing the card");
    // If wipeCard ran before, the message also says that the card is now blank.
    finalMessage(EOutcome::Failed, withCardState(text));
    return false;
}

// mProfileSha256 is filled by loadProfile, so the hash belongs to the profile as this run read it.
// The name is decoded as a file name, which follows the platform's file name encoding.
bool CPersonalization::auditProfile(QString& name, QString& sha256) const
{
    name = QFile::decodeName(QByteArray::fromStdString(mProfileName));
    sha256 = QString::fromStdString(mProfileSha256);
    return true;
}

// Each step returns false when it ended the operation, with the result in end.
bool CPersonalization::loadProfile(KORPASSWDINFO& record, COperationResult& end)
{
    // An exception from the store is treated like a refused read, so the operation ends with a
    // message instead of letting it escape.
    bool loaded = false;
    try {
        loaded = mStore.readProfile(mProfileName, record, &mProfileSha256);
    } catch (...) {
        loaded = false;
    }
    if (!loaded)
        end = failed(QCoreApplication::translate("MainWindow", "Failed to load profile."), false);
    return loaded;
}

// Returns false only when the user refuses the wipe; a card that is not personalized passes
// without a question. run uses the personalized flag to decide whether to call wipeCard, while
// runStandard needs only the question.
bool CPersonalization::wipeConfirmed(bool& personalized)
{
    // The card's state as it is now: a personalization that failed after the token
    // was initialized left a personalized card that the card object may not know of yet.
    personalized = readCardState().personalized;
    host().windowStep(EWindowStep::FormatBusy);
    if (personalized && !confirmWipe())
        return false;
    host().progress(10);
    host().windowStep(EWindowStep::ProgressShown);
    return true;
}

// Proves admin rights by challenge or by SO login, then erases the card. Each failure after the
// session is opened closes it before returning, and mLeft changes only once the erase has
// succeeded.
bool CPersonalization::wipeCard(const KORPASSWDINFO& record, bool statusRead,
                                const unsigned char* adminStatus, COperationResult& end)
{
    CCard* const card = this->card();
    const QString persError = persErrorText();
    bool authenticated = false;
    // statusRead has to be tested first: adminStatus has no defined content when reading it
    // failed. Without a status, or with another first byte, the SO login further down is used.
    if (statusRead && adminStatus[0] == 2) {
        unsigned char divData[128] = {};
        int divLen = 0;
        // Only an admin card needs diversification data read here; for other credentials the
        // challenge gets a length of 0. A missing library ends the run while the card is still
        // unchanged.
        if (adminByCard(record)) {
            if (!adminLib().available()) {
                end = failed(QCoreApplication::translate("MainWindow", "Unknown error occurred"),
                             false);
                return false;
            }
            divLen = readDivData(divData);
        }
        if (!authenticateByChallenge(
                divData, divLen,
                QCoreApplication::translate("MainWindow", "Unknown error occurred"), persError)) {
            end = ended();
            return false;
        }
        authenticated = true;
    }

    unsigned long hSession = 0;
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &hSession) != CKR_OK) {
        end = failed(persError, true);
        return false;
    }
    // A successful challenge has already proved the rights, so the SO PIN is asked for only
    // without one.
    if (!authenticated) {
        const CK_RV rv = soLogin(hSession);
        if (rv != CKR_OK) {
            card->runC_CloseSession(hSession);
            // Cancelling the login is reported as a cancelled operation, not as a failure.
            if (rv == CKR_FUNCTION_CANCELED) {
                end =
                    cancelled(QCoreApplication::translate("MainWindow", "Format canceled"), false);
                return false;
            }
            QString text = persError;
            // Only a wrong PIN asks for the retry report. The text is set back when that report
            // fails, since the call may have altered it.
            if (rv == CKR_PIN_INCORRECT && !adminRetriesReport(text))
                text = persError;
            end = failed(text, false);
            return false;
        }
    }
    unsigned long noData = 0;
    // Comes directly before the erase, the first command here that alters the card; up to this
    // point every exit leaves its content as it was.
    beginCardChange();
    if (card->runC_Control(int(KorControl::Erase), nullptr, &noData) != CKR_OK) {
        card->runC_CloseSession(hSession);
        end = failed(persError, false);
        return false;
    }
    const CK_RV closed = card->runC_CloseSession(hSession);
    // The erase is already done, so a failed close does not stop the run. Its code is shown and
    // kept as upper-case hex: CKR_SESSION_HANDLE_INVALID, 0xB3, becomes "B3".
    if (closed != CKR_OK) {
        mLastMessage = QString::number(closed, 16).toUpper();
        host().showResultCode(closed);
    }
    host().setCardCell(1, QString());
    host().setCardCell(2, QCoreApplication::translate("MainWindow", "Not Personalized"));
    mLeft = ELeft::Wiped;
    return true;
}

// Derives the SO PIN from the admin credential and initializes the token with it. soPin and soLen
// go back to the caller, because the SO login and the retries in setPins need the same bytes.
bool CPersonalization::initToken(const KORPASSWDINFO& record, CSecretBytes& adminPin,
                                 unsigned char* soPin, int& soLen, COperationResult& end)
{
    CCard* const card = this->card();
    std::memset(soPin, 0, kSoPinSize);
    soLen = 0;
    // A key arrives as text and is converted, a PIN is copied and cut at kSoPinSize. With an admin
    // card neither branch runs, and the token is initialized with a length of 0.
    if (adminByDesKey(record)) {
        soLen = asciiToUnSignedChar(adminPin.text(), soPin, kSoPinSize);
    } else if (!adminByCard(record)) {
        soLen = std::min(adminPin.size(), int(kSoPinSize));
        if (soLen)
            std::memcpy(soPin, adminPin.data(), size_t(soLen));
    }
    unsigned char label[33];
    // Copies 33 bytes, so cardLabel must be at least that long. Overwriting the last one
    // guarantees a terminator and limits the label to 32 characters.
    std::memcpy(label, record.cardLabel, sizeof(label));
    label[32] = 0;
    const CK_RV rv = card->runC_InitToken(soPin, soLen, label);
    host().progress(80);
    // The parameter block has been sent by now, so a failure here also tells the card to abandon
    // the personalization and shuts down the admin-card service if it was in use. The result of
    // the abandon command is ignored, as the run fails either way.
    if (rv != CKR_OK) {
        unsigned long noData = 0;
        card->runC_Control(int(KorControl::AbandonPers), nullptr, &noData);
        if (adminByCard(record) && adminLib().available())
            adminLib().finalizeService();
        end = failed(withCardState(persErrorText()), false);
        return false;
    }
    mLeft = ELeft::Initialized;
    return true;
}

// Common end for failures after token initialization: it refreshes the card object, which still
// describes the card from before. The inner scope releases the card's lock before the message is
// built and shown.
COperationResult CPersonalization::failInitialized()
{
    CCard* const card = this->card();
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
    }
    return failed(withCardState(persErrorText()), false);
}

COperationResult CPersonalization::failSession(unsigned long hSession)
{
    card()->runC_CloseSession(hSession);
    return failInitialized();
}

// Opens the read-write session that setPins works in and logs in as SO. On success the session is
// left open, and setPins or its failure paths must close it.
bool CPersonalization::openSoSession(unsigned char* soPin, int soLen, unsigned long& hSession,
                                     unsigned long& loginRv, COperationResult& end)
{
    CCard* const card = this->card();
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &hSession) != CKR_OK) {
        end = failInitialized();
        return false;
    }
    host().windowStep(EWindowStep::WindowDisabled);
    // The session is closed on this failure too: left open, it would make the module
    // refuse the next Format's token initialization.
    loginRv = card->runC_Login(CKU_SO, hSession, soPin, soLen);
    // An SO that is already logged in is good enough to go on. loginRv is handed to setPins all
    // the same, which insists on CKR_OK when there is no user PIN to set.
    if (loginRv != CKR_OK && loginRv != CKR_USER_ALREADY_LOGGED_IN) {
        end = failSession(hSession);
        return false;
    }
    host().progress(85);
    return true;
}

bool CPersonalization::setPins(const KORPASSWDINFO& record, CSecretBytes& userPin,
                               CSecretBytes& adminPin, unsigned long hSession,
                               unsigned long loginRv, unsigned char* soPin, int soLen,
                               COperationResult& end)
{
    CCard* const card = this->card();
    auto initUserPin = [&] {
        return card->runC_InitPIN2(hSession, userPin.data(), userPin.size(), biometricPin(record));
    };
    // Old and new PIN are the same value, since initToken has just given the token its SO PIN from
    // adminPin.
    auto setAdminPin = [&] {
        return card->runC_SetPIN(hSession, adminPin.data(), adminPin.size(), adminPin.data(),
                                 adminPin.size());
    };
    auto sendMustChange = [&] {
        unsigned char flag[1] = {1};
        unsigned long len = sizeof(flag);
        return card->runC_Control(int(KorControl::MustChange), flag, &len);
    };
    // A refusal that checkStatus mends is tried once more; accepted counts as done too.
    auto done = [&](auto call, CK_RV accepted) {
        CK_RV rv = call();
        // checkStatus gets the SO PIN along with the error. An accepted code skips it, so a
        // write-protected answer to setAdminPin is neither mended nor repeated.
        if (rv != CKR_OK && rv != accepted && checkStatus(rv, hSession, soPin, soLen))
            rv = call();
        return rv == CKR_OK || rv == accepted;
    };

    // Without a user PIN nothing is set and mLeft stays at Initialized; the run then goes on only
    // if the SO login itself returned CKR_OK.
    if (!userPin.empty()) {
        if (!done(initUserPin, CKR_OK)) {
            end = failSession(hSession);
            return false;
        }
        mLeft = ELeft::UserPinSet;
    } else if (loginRv != CKR_OK) {
        end = failSession(hSession);
        return false;
    }
    host().progress(95);
    // The admin PIN comes before the must-change flag, and a failure of the first skips the
    // second. Both follow the user PIN, so their failure is normally reported as UserPinSet.
    if ((adminByPin(record) && !done(setAdminPin, CKR_TOKEN_WRITE_PROTECTED)) ||
        (record.mustChange && !done(sendMustChange, CKR_OK))) {
        end = failSession(hSession);
        return false;
    }
    if (card->runC_Logout(hSession) != CKR_OK) {
        end = failSession(hSession);
        return false;
    }
    // A failed close goes to failInitialized and not to failSession, which would close the same
    // session again.
    if (card->runC_CloseSession(hSession) != CKR_OK) {
        end = failInitialized();
        return false;
    }
    return true;
}

COperationResult CPersonalization::personalizedCard()
{
    CCard* const card = this->card();
    // Reached only after every card step has succeeded, so a failed run never changes the default
    // profile.
    mStore.setDefProfile(mProfileName);

    // The table as a card read afresh shows it, save for the state's own text.
    QStringList rows;
    {
        // The lock covers both the refresh and the reading of the texts, so the rows describe one
        // state of the card.
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
        rows = cardInfoTexts(card);
        // Row 2 is the personalization state, the same cell that wipeCard sets to "Not
        // Personalized".
        if (card->mInfoValid)
            rows[2] = QStringLiteral("Personolized");
    }
    showCardRows(host(), rows);

    host().progress(100);
    // Despite its name, mErrorText carries the success message here.
    mErrorText = QCoreApplication::translate("MainWindow", "Card was successfully personalized.");
    finalMessage(EOutcome::Succeeded, mErrorText);
    host().windowStep(EWindowStep::Personalized);
    return result(EOutcome::Succeeded);
}

// Runs the steps in an order that matters: the questions that need no card change come first, then
// the wipe, the PINs, the parameter block, the token and its PINs. A failure ends the run at once,
// and mLeft tells the user how far the card got.
COperationResult CPersonalization::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    COperationResult end;

    mErrorText.clear();
    // Reset for each run, so that a failure before the first change does not report the state an
    // earlier run left.
    mLeft = ELeft::AsItWas;
    // The record holds stored PINs and keys: cleared on every way out.
    KORPASSWDINFO record{};
    // explicit_bzero is used because a compiler may drop a plain memset on an object about to die.
    // It overwrites the raw bytes, so KORPASSWDINFO must stay plain data without members that own
    // memory.
    struct RecordWiper {
        KORPASSWDINFO& r;
        ~RecordWiper() { explicit_bzero(&r, sizeof(r)); }
    } recordWiper{record};
    if (!loadProfile(record, end))
        return end;

    // Branches off before the admin-card library is touched and before the vendor control codes,
    // which the standard path does not send.
    if (standardModule())
        return runStandard(record);

    // The admin-card library, and the warning for an admin card.
    adminLib().available();
    if (!confirmAdminCardWarning())
        return result(EOutcome::Declined);

    bool personalized = false;
    if (!wipeConfirmed(personalized))
        return result(EOutcome::Declined);

    unsigned char adminStatus[3];
    const bool statusRead = readAdminStatus(adminStatus);
    if (personalized && !wipeCard(record, statusRead, adminStatus, end))
        return end;

    CSecretBytes userPin;
    CSecretBytes adminPin;
    bool pinsCancelled = false;
    // The PINs are collected after the wipe, so cancelling the dialog here can leave a card that
    // is already blank; mLeft is then Wiped.
    if (!collectPins(record, userPin, adminPin, pinsCancelled))
        return pinsNotGiven(pinsCancelled);

    // Needed here as well as in wipeCard, because a card that was not personalized skips the wipe
    // and has its first change in putTags.
    beginCardChange();
    if (!putTags(record)) {
        // putTags has shown its message.
        host().windowStep(EWindowStep::Restored);
        return result(EOutcome::Failed);
    }
    host().progress(20);

    // The token, with the SO PIN the admin credential gives.
    unsigned char soPin[kSoPinSize];
    int soLen = 0;
    // Clears the SO PIN on each return below, including the failures inside openSoSession and
    // setPins that end the run.
    struct SoPinWiper {
        unsigned char* p;
        ~SoPinWiper() { explicit_bzero(p, kSoPinSize); }
    } soPinWiper{soPin};
    if (!initToken(record, adminPin, soPin, soLen, end))
        return end;

    // From here the token is initialized: a failure leaves a personalized card without
    // its PINs, and the card object is told so before the message.
    unsigned long hSession = 0;
    unsigned long loginRv = CKR_OK;
    // The order of the operands matters: setPins needs the session and loginRv that openSoSession
    // fills in, and is skipped when that fails.
    if (!openSoSession(soPin, soLen, hSession, loginRv, end) ||
        !setPins(record, userPin, adminPin, hSession, loginRv, soPin, soLen, end))
        return end;
    // Cleared as soon as the token has them, so they are gone before the final message is shown.
    userPin.clear();
    adminPin.clear();
    return personalizedCard();
}

// The card keeps no policy of its own here: the tool checks the profile's rules and the
// token's PIN lengths before the first change, then initializes the token with the SO
// PIN and sets the user PIN, nothing else.
bool CPersonalization::collectPins(const KORPASSWDINFO& record, CSecretBytes& userPin,
                                   CSecretBytes& adminPin, bool& cancelled)
{
    cancelled = false;
    CPinRequest request;
    // No dialog is needed, so both PINs come from the record. For unPin the last byte of the field
    // is left out of the limit; for userPin the whole field counts.
    if (!pinRequestFor(record, request)) {
        storedPin(record.userPin, sizeof(record.userPin), record.userPinLen, userPin);
        storedPin(record.unPin, sizeof(record.unPin) - 1, record.unPinLen, adminPin);
        return true;
    }
    CPinAnswer answer = host().requestPins(request);
    if (!answer.valid) {
        cancelled = answer.cancelled;
        return false;
    }
    // Each PIN comes either from the dialog or from the record, never from both. Mode 2, for
    // example, takes the admin PIN as typed and the user PIN as stored.
    if (request.mode == 0 || request.mode == 1)
        userPin.assign(answer.userPin);
    else
        storedPin(record.userPin, sizeof(record.userPin), record.userPinLen, userPin);
    if (request.mode == 0 || request.mode == 2)
        adminPin.assign(answer.adminPin);
    else
        storedPin(record.unPin, sizeof(record.unPin) - 1, record.unPinLen, adminPin);
    // The PINs now live in the caller's buffers, so the dialog's copies are wiped at once.
    wipeText(answer.userPin);
    wipeText(answer.adminPin);
    return true;
}

// Personalizes through standard PKCS#11 calls alone. There is no separate erase, as C_InitToken
// destroys the token's objects, and every check that can refuse the profile or its PINs comes
// before that call.
COperationResult CPersonalization::runStandard(const KORPASSWDINFO& record)
{
    CCard* const card = this->card();
    const QString persError =
        QCoreApplication::translate("MainWindow", "An error occurred while personalizing the card");
    if (adminByCard(record) || adminByDesKey(record))
        return failed(QCoreApplication::translate(
                          "MainWindow",
                          "This profile proves the admin's rights with a 3DES key or an admin "
                          "card, which only the card maker's module can use."),
                      false);

    bool personalized = false;
    if (!wipeConfirmed(personalized))
        return result(EOutcome::Declined);

    CSecretBytes userPin;
    CSecretBytes adminPin;
    bool pinsCancelled = false;
    if (!collectPins(record, userPin, adminPin, pinsCancelled))
        return pinsNotGiven(pinsCancelled);

    // Nothing is changed on the card before both PINs pass the profile and the token.
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (card->runC_GetTokenInfo(&info) != CKR_OK)
        return failed(persError, false);
    struct Check {
        const CSecretBytes& pin;
        int kind;
    };
    // Latin-1 maps each byte to one character, so the rules see as many characters as the token
    // gets bytes. The temporary text is wiped before the verdict is acted on, so a refusal leaves
    // no copy behind.
    for (const Check& check : {Check{userPin, KOR_PIN_USER}, Check{adminPin, KOR_PIN_UNBLOCK}}) {
        QString pinText = QString::fromLatin1(check.pin.text().data(), check.pin.size());
        QString problem;
        const bool complies = checkPinComplexity(record, pinText, check.kind, &problem);
        wipeText(pinText);
        if (!complies)
            return failed(problem, false);
        const CK_ULONG length = CK_ULONG(check.pin.size());
        // The "unavailable" marker is the largest CK_ULONG, which would reject every PIN if taken
        // as a minimum; it counts as 0 here.
        const CK_ULONG least =
            info.ulMinPinLen == CK_UNAVAILABLE_INFORMATION ? 0 : info.ulMinPinLen;
        // A maximum of 0 or "unavailable" means no upper limit. With limits 4 and 8 a PIN of 10
        // characters is refused; with 4 and 0 it passes, and the message names only the minimum.
        const bool bounded =
            info.ulMaxPinLen != CK_UNAVAILABLE_INFORMATION && info.ulMaxPinLen != 0;
        if (length < least || (bounded && length > info.ulMaxPinLen))
            return failed(
                bounded ? QCoreApplication::translate(
                              "MainWindow", "This card takes PINs of %1 to %2 characters only.")
                              .arg(least)
                              .arg(info.ulMaxPinLen)
                        : QCoreApplication::translate(
                              "MainWindow", "This card takes PINs of at least %1 characters only.")
                              .arg(least),
                false);
    }

    // An initialized token is initialized again only with the SO PIN it has now, asked as
    // Wipe asks it; the profile's SO PIN replaces it once the SO is logged in.
    const bool initialized = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    CSecretBytes currentSoPin;
    if (initialized) {
        QString typed;
        const bool given = host().requestSecret(
            QCoreApplication::translate("MainWindow", "The card's SO PIN:"), typed);
        // Copied and wiped whether or not the user confirmed, so the typed text does not outlive
        // this block. An empty entry counts as cancelling, and the card is still unchanged.
        currentSoPin.assign(typed);
        wipeText(typed);
        if (!given || currentSoPin.empty())
            return cancelled(QCoreApplication::translate("MainWindow", "Format canceled"), false);
    }
    // A reference, not a copy: clearing currentSoPin further down empties soPin too, so it must
    // not be used after that. A blank token takes the profile's admin PIN directly.
    CSecretBytes& soPin = initialized ? currentSoPin : adminPin;

    unsigned char label[33];
    std::memcpy(label, record.cardLabel, sizeof(label));
    label[32] = 0;
    beginCardChange();
    CK_RV rv = card->runC_InitToken(soPin.data(), soPin.size(), label);
    host().progress(80);
    if (rv != CKR_OK) {
        host().showResultCode(rv);
        return failed(withCardState(persError), false);
    }
    mLeft = ELeft::Initialized;
    auto failInitialized = [&]() {
        {
            CBaseLocker lock(card->lock());
            card->SetBasicCardInfo();
        }
        return failed(withCardState(persError), false);
    };
    // The token information is read anew because the earlier copy dates from before the
    // initialization. serialNumber is a fixed-width field without a terminator, hence the explicit
    // size.
    if (host().awaitsSerial()) {
        // The PIN file gets the token's new serial before the user PIN reaches the token.
        CK_TOKEN_INFO after;
        std::memset(&after, 0, sizeof after);
        if (card->runC_GetTokenInfo(&after) != CKR_OK ||
            !host().serialAssigned(QString::fromLatin1(
                reinterpret_cast<const char*>(after.serialNumber), sizeof after.serialNumber)))
            return failInitialized();
    }

    unsigned long hSession = 0;
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &hSession) != CKR_OK)
        return failInitialized();
    host().windowStep(EWindowStep::WindowDisabled);
    auto failSession = [&]() {
        card->runC_CloseSession(hSession);
        return failInitialized();
    };
    if (card->runC_Login(CKU_SO, hSession, soPin.data(), soPin.size()) != CKR_OK)
        return failSession();
    // Only a token that was initialized before still has its old SO PIN, and only a different one
    // needs replacing; a blank token got adminPin from C_InitToken.
    if (initialized && soPin.text() != adminPin.text() &&
        card->runC_SetPIN(hSession, soPin.data(), soPin.size(), adminPin.data(), adminPin.size()) !=
            CKR_OK)
        return failSession();
    currentSoPin.clear();
    host().progress(85);
    // An empty user PIN skips this step, and a later failure is then reported as a card without a
    // user PIN.
    if (!userPin.empty()) {
        if (card->runC_InitPIN(hSession, userPin.data(), userPin.size()) != CKR_OK)
            return failSession();
        mLeft = ELeft::UserPinSet;
    }
    host().progress(95);
    // The result of the logout is not examined, unlike in setPins; the close that follows decides
    // whether the run succeeded.
    card->runC_Logout(hSession);
    if (card->runC_CloseSession(hSession) != CKR_OK)
        return failInitialized();
    userPin.clear();
    adminPin.clear();

    mStore.setDefProfile(mProfileName);
    QStringList rows;
    {
        // Read under the lock as in personalizedCard, but the state's text stays as cardInfoTexts
        // gives it.
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
        rows = cardInfoTexts(card);
    }
    showCardRows(host(), rows);

    host().progress(100);
    mErrorText = QCoreApplication::translate("MainWindow", "Card was successfully personalized.") +
                 QLatin1Char('\n') +
                 QCoreApplication::translate(
                     "MainWindow", "The card does not enforce the profile's retry and expiry "
                                   "settings: only the card maker's module can set them.");
    finalMessage(EOutcome::Succeeded, mErrorText);
    host().windowStep(EWindowStep::Personalized);
    return result(EOutcome::Succeeded);
}
