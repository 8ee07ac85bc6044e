// Administrative authentication shared by the card operations: status reads, the SO
// log-in through the module's own prompt, the admin-card warning, diversification
// data, the challenge-response exchange, the retries reports and the common exit.
#include "operations/operation.h"

#include "token/cpkcs11.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <string.h>

#include "operations/korhex.h"
#include "operations/secretbytes.h"
#include "token/cardbinding.h"
#include "token/vendorfunctions.h"

namespace {

// The buffer is zeroed before anything can fail, so a caller never sees bytes of an earlier read.
// An exception from the call counts as a failed read.
bool readStatus(CCard* card, CK_ULONG code, unsigned char status[3])
{
    std::memset(status, 0, 3);
    if (!card)
        return false;
    unsigned long len = 3;
    try {
        return card->runC_Control(int(code), status, &len) == CKR_OK;
    } catch (...) {
        return false;
    }
}

}  // namespace

// The operation's view of its host. An answer waited for (a question, a dialog, a message
// box) gives a person time to swap the card, so the binding looks at the token before the
// next slot-level call; a lost card is asked nothing more, and no result code of a call
// it refused is shown.
class COperation::CBoundHost : public IOperationHost {
public:
    // Only the reference is kept here; the operation may still be under construction.
    explicit CBoundHost(COperation& op) : mOp(op) {}

    // Window updates pass through even when the card is lost, because the window must still be
    // restored.
    void progress(int value) override { target().progress(value); }
    void windowStep(EWindowStep step) override { target().windowStep(step); }
    void setCardCell(int row, const QString& text) override { target().setCardCell(row, text); }
    QString shownLabel() override { return target().shownLabel(); }
    // Not held back for a lost card: the message that the card was replaced takes this way too.
    void showMessage(const QString& text) override
    {
        target().showMessage(text);
        if (target().messagesWait())
            waited();
    }
    void showResultCode(unsigned long rv) override
    {
        if (mOp.cardLost())
            return;
        target().showResultCode(rv);
        if (target().messagesWait())
            waited();
    }
    bool askYesNo(const QString& text) override
    {
        // The check comes first, so a lost card answers No without a question appearing;
        // answered() runs after the person has replied, which is when the binding must be told.
        return !mOp.cardLost() && answered(target().askYesNo(text));
    }
    CPinAnswer requestPins(const CPinRequest& request) override
    {
        // The empty answer has valid and cancelled both false: the person did not cancel, the
        // question was not put.
        if (mOp.cardLost())
            return CPinAnswer();
        CPinAnswer answer = target().requestPins(request);
        waited();
        return answer;
    }
    bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) override
    {
        return !mOp.cardLost() && answered(target().requestResponse(request, response));
    }
    bool requestLabel(const QString& current, QString& newLabel) override
    {
        return !mOp.cardLost() && answered(target().requestLabel(current, newLabel));
    }
    bool requestSettings(KOR_CARD_INF& settings) override
    {
        return !mOp.cardLost() && answered(target().requestSettings(settings));
    }
    bool requestSecret(const QString& prompt, QString& secret) override
    {
        return !mOp.cardLost() && answered(target().requestSecret(prompt, secret));
    }
    bool givenPin(ELoginRole role, CSecretBytes& pin) override
    {
        return target().givenPin(role, pin);
    }
    bool awaitsSerial() const override { return mOp.mContext.host->awaitsSerial(); }
    bool serialAssigned(const QString& serial) override { return target().serialAssigned(serial); }
    bool messagesWait() const override { return target().messagesWait(); }

private:
    // Looked up at every call, so a host put in by replaceHost is used although this object was
    // made in the constructor.
    IOperationHost& target() const { return *mOp.mContext.host; }
    void waited()
    {
        // Without runBound there is no binding, and waiting has no consequence.
        if (mOp.mBinding)
            mOp.mBinding->waited();
    }
    bool answered(bool answer)
    {
        waited();
        return answer;
    }

    COperation& mOp;
};

COperation::COperation(COperationContext context)
    : mContext(std::move(context)), mBoundHost(new CBoundHost(*this))
{
}

COperation::~COperation() = default;

bool COperation::auditProfile(QString&, QString&) const { return false; }

// The base class knows only whether a change began; an operation that can tell a blank card from
// an incomplete one overrides this.
ECardLeft COperation::cardLeft() const
{
    return mChangeStarted ? ECardLeft::Unknown : ECardLeft::Unchanged;
}

// Wraps run() in a binding to the present token and corrects the outcome afterwards. A success
// stands even when the card has gone since, as the work on it was done.
COperationResult COperation::runBound()
{
    CCard* const card = this->card();
    if (!card)
        return run();
    std::unique_ptr<CCardBinding> own;
    std::unique_ptr<CCardBinding::CScope> scope;
    // A binding made by the caller is kept. Otherwise one is made for this run; scope is declared
    // after own so that it is destroyed first, while the binding still exists.
    if (!card->binding()) {
        own.reset(new CCardBinding(*card, readerName()));
        scope.reset(new CCardBinding::CScope(*own));
    }
    mBinding = card->binding();
    COperationResult outcome = run();
    if (cardLost() && outcome.outcome != EOutcome::Succeeded) {
        // Ended without saying so (a question answered No for the lost card): it says so now.
        const QString text = replacedText();
        // finalMessage may already have shown this text during run(); the comparison keeps it from
        // appearing twice.
        if (mLastMessage != text) {
            host().windowStep(EWindowStep::Restored);
            mErrorText = text;
            finalMessage(EOutcome::Failed, text);
        }
        outcome = result(EOutcome::Failed);
    }
    // Cleared before own is destroyed on return, so that no pointer to a dead binding remains.
    mBinding = nullptr;
    return outcome;
}

bool COperation::cardLost() const { return mBinding && mBinding->lost(); }

// Puts together two lines: the removal, then the serial when known and the card's state. An
// operation's own account in left is used only when changed is true; otherwise the text says that
// nothing was changed.
QString COperation::replacedText(const std::string& serial, bool changed, const QString& left)
{
    QString state = QCoreApplication::translate("MainWindow", "Nothing was changed on that card.");
    if (changed)
        state = !left.isEmpty()
                    ? left
                    : QCoreApplication::translate("MainWindow",
                                                  "A change to that card was under way and may "
                                                  "not have finished: check it.");
    QString text = QCoreApplication::translate(
                       "MainWindow", "The card was removed or replaced during the operation.") +
                   QLatin1Char('\n');
    if (!serial.empty())
        text += QCoreApplication::translate("MainWindow", "It was started on the card %1.")
                    .arg(QString::fromLatin1(serial.data(), int(serial.size()))) +
                QLatin1Char(' ');
    return text + state;
}

QString COperation::replacedText() const
{
    // Beginning a change is not enough: a call must have got through since. With 7 calls at the
    // start of the change, a count still at 7 means the change was refused, and 8 means the card
    // may be altered.
    const bool changed = mChangeStarted && mBinding && mBinding->callsMade() > mCallsAtChange;
    return replacedText(mBinding ? mBinding->serial() : std::string(), changed, leftOnCard());
}

CCardState COperation::readCardState()
{
    // The caller's reading serves once. It is copied out before the reset, and later looks ask the
    // card again, since the operation may have changed it by then.
    if (mContext.stateJustRead) {
        const CCardState state = *mContext.stateJustRead;
        mContext.stateJustRead.reset();
        return state;
    }
    return CCardState::readFrom(card());
}

// Asks the card and copies the object's fields under one lock, so that they belong to the same
// reading. A null card gives a state with every flag false.
CCardState CCardState::readFrom(CCard* card)
{
    CCardState state;
    if (!card)
        return state;
    CBaseLocker lock(card->lock());
    const long rv = card->SetBasicCardInfo();
    state.read = rv == CKR_OK && card->mInfoValid;
    state.absent = rv == long(CKR_TOKEN_NOT_PRESENT) || rv == long(CKR_DEVICE_REMOVED);
    state.personalized = card->mPersonalized;
    // Needs a successful read: after a failed one the user PIN flag may be out of date, and a
    // finished card could pass for an incomplete one.
    state.incomplete = state.read && card->mPersonalized && !card->mUserPinInitialized;
    return state;
}

bool COperation::readAdminStatus(unsigned char status[3])
{
    return readStatus(card(), KorControl::AdminStatus, status);
}

bool COperation::readUserStatus(unsigned char status[3])
{
    return readStatus(card(), KorControl::UserStatus, status);
}

CK_RV COperation::soLogin(unsigned long hSession)
{
    // With no card the caller gets an ordinary error code and can treat it as any refused log-in.
    if (!card())
        return CKR_GENERAL_ERROR;
    // A null PIN makes the module collect the SO PIN in its own prompt, unless the host
    // was given it.
    CSecretBytes given;
    if (host().givenPin(ELoginRole::So, given))
        return card()->runC_Login(CKU_SO, hSession, given.data(), given.size());
    return card()->runC_Login(CKU_SO, hSession, nullptr, 0);
}

// Without the library an admin card cannot be recognized, so the operation goes on without a
// question. The service started here is left running; exits that finalize, such as abortPers, end
// it.
bool COperation::confirmAdminCardWarning()
{
    if (!adminLib().available())
        return true;
    adminLib().initService();
    if (!adminLib().api().isAdmin(readerName().c_str()))
        return true;
    return host().askYesNo(QCoreApplication::translate(
        "MainWindow", "If you choose to personalize this Admin Card, you may not be able to "
                      "manage cards issued with this card.\n\nAre you sure you want to "
                      "personalize?"));
}

// A No undoes just the disabled format button and menus and shows no message, so the caller can
// end as Declined without the common exit.
bool COperation::confirmWipe()
{
    if (host().askYesNo(QCoreApplication::translate(
            "MainWindow", "Are you sure that you want to wipe the card? all your keys and "
                          "certificates will be lost.")))
        return true;
    host().windowStep(EWindowStep::FormatIdle);
    return false;
}

// Asks the library first and the card second. Both ways leave unused bytes at zero, and a length
// of 0 tells the caller to go on without diversification data.
int COperation::readDivData(unsigned char divData[128])
{
    std::memset(divData, 0, 128);
    if (!adminLib().available())
        return 0;
    const KorAdminLib& api = adminLib().api();
    void* h1 = nullptr;
    void* h2 = nullptr;
    void* h3 = nullptr;
    api.setHandle(readerName().c_str(), &h1, &h2, &h3);
    unsigned char adminId[128] = {};
    uint32_t adminIdLen = 0;
    api.getAdminId(h1, h2, adminId, &adminIdLen);

    int divLen = 0;
    uint32_t libLen = 128;
    // Here libLen is the buffer's size going in and the data's length coming out: 16 stays 16,
    // while 200 is cut to 128.
    if (api.getDivData(h1, h3, divData, &libLen) == 0) {
        // The library's length is not trusted beyond the buffer.
        divLen = int(std::min<uint32_t>(libLen, 128));
    } else {
        // The failed library call may have written part of its data, so the buffer is zeroed again
        // before the card's own answer, at most 8 bytes, goes in.
        std::memset(divData, 0, 128);
        unsigned long len = 8;
        bool read = false;
        try {
            read =
                card() && card()->runC_Control(int(KorControl::DivData), divData, &len) == CKR_OK;
        } catch (...) {
            read = false;
        }
        divLen = read ? int(std::min<unsigned long>(len, 8)) : 0;
    }
    api.closeHandle(h1);
    return divLen;
}

// Runs the exchange in three steps: challenge from the card, answer from the host, answer back to
// the card. It shows no failure message itself; the caller chooses the text from the returned
// value and rv.
COperation::ChallengeResult COperation::challengeResponse(const unsigned char* divData, int divLen,
                                                          CK_RV& rv)
{
    // Set before the first return, so that a missing card cannot leave the caller's earlier CKR_OK
    // in place.
    rv = CKR_GENERAL_ERROR;
    if (!card())
        return ChallengeResult::NoChallenge;

    CChallengeRequest request;
    unsigned long len = sizeof(request.challenge);
    try {
        rv = card()->runC_Control2(readerName(), int(KorControl2::GetChallenge), request.challenge,
                                   &len);
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK)
        return ChallengeResult::NoChallenge;

    request.readerName = readerName();
    request.label = host().shownLabel();
    // A null divData counts as no data, and the length is kept within the request's array: -1
    // becomes 0 and 200 becomes 128.
    request.divLen = divData ? std::max(0, std::min(divLen, 128)) : 0;
    if (request.divLen)
        std::memcpy(request.divData, divData, size_t(request.divLen));

    unsigned char response[8] = {};
    // The challenge has been issued by now, so a cancelled dialog must withdraw it. The result of
    // that call is ignored, as the exchange ends as cancelled either way.
    if (!host().requestResponse(request, response)) {
        unsigned char abandon[1] = {0};
        unsigned long abandonLen = 1;
        try {
            card()->runC_Control2(readerName(), int(KorControl2::AbandonChallenge), abandon,
                                  &abandonLen);
        } catch (...) {
        }
        rv = CKR_FUNCTION_CANCELED;
        return ChallengeResult::Cancelled;
    }

    unsigned long responseLen = sizeof(response);
    try {
        rv = card()->runC_Control2(readerName(), int(KorControl2::SendResponse), response,
                                   &responseLen);
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    // Wiped before the result is looked at, so accepted and refused responses both leave the
    // stack.
    explicit_bzero(response, sizeof(response));
    if (rv == CKR_OK)
        return ChallengeResult::Authenticated;
    finalizeAdminService();
    return ChallengeResult::Refused;
}

bool COperation::adminRetriesReport(QString& text)
{
    unsigned char status[3];
    // On failure text is left untouched, and the caller falls back on its own wording.
    if (!readAdminStatus(status))
        return false;
    text = QCoreApplication::translate("MainWindow", "Verification failure. Number of retries : %1")
               .arg(int(status[1]));
    return true;
}

// A locked PIN gets a text even when the status cannot be read; a wrong PIN gets one only with a
// status, since the text is made of its counters.
bool COperation::userRetriesReport(CK_RV rv, QString& text)
{
    unsigned char status[3];
    if (rv == CKR_PIN_LOCKED) {
        const bool read = readUserStatus(status);
        text = (read && status[0] == 3)
                   ? QCoreApplication::translate("MainWindow", "the Biometric PIN is blocked.")
                   : QCoreApplication::translate("MainWindow", "the PIN is blocked.");
        return true;
    }
    if (rv != CKR_PIN_INCORRECT || !readUserStatus(status))
        return false;
    // The first byte decides which counters are shown: byte 1 is the PIN's, byte 2 the biometric
    // one. A status of 5, 3, 2 reports 2 retries for Biometric and 3 for the PIN.
    switch (status[0]) {
    case 5:
        text = QCoreApplication::translate("MainWindow",
                                           "Verification failure.\nNumber of retries for "
                                           "Biometric: %1\nNumber of retries for PIN: %2")
                   .arg(int(status[2]))
                   .arg(int(status[1]));
        break;
    case 1:
    case 4:
        text = QCoreApplication::translate("MainWindow",
                                           "Verification failure. Number of retries : %1")
                   .arg(int(status[1]));
        break;
    default:
        text = QCoreApplication::translate("MainWindow",
                                           "Verification failure.\nNumber of retries for "
                                           "Biometric: %1")
                   .arg(int(status[2]));
        break;
    }
    return true;
}

// Despite its name this logs in again as SO after one of four results. True means that the new
// log-in succeeded; any other rv, CKR_OK included, gives false without touching the session.
bool COperation::checkStatus(unsigned long rv, unsigned long hSession, unsigned char* pin,
                             int pinLen)
{
    if (!card())
        return false;
    if (rv != CKR_PIN_INCORRECT && rv != CKR_USER_NOT_LOGGED_IN &&
        rv != CKR_OBJECT_HANDLE_INVALID && rv != KOR_RV_RELOGIN)
        return false;
    try {
        // Cryptoki refuses a log-in while one is in force, so the old one is ended first; its
        // result does not matter when nobody was logged in.
        card()->runC_Logout(hSession);
        return card()->runC_Login(CKU_SO, hSession, pin, pinLen) == CKR_OK;
    } catch (...) {
        return false;
    }
}

// The text is read as hexadecimal digits, not as character codes: "31" gives the one byte 0x31.
int COperation::asciiToUnSignedChar(const std::string& text, unsigned char* out, size_t capacity)
{
    return korHexToBytes(text, out, capacity);
}

// Turns each way the exchange can end into a message and the common exit. After false the
// operation has already ended and shown its text, so the caller only returns.
bool COperation::authenticateByChallenge(const unsigned char* divData, int divLen,
                                         const QString& cancelText, const QString& failText)
{
    CK_RV rv = CKR_OK;
    switch (challengeResponse(divData, divLen, rv)) {
    case ChallengeResult::Authenticated:
        return true;
    case ChallengeResult::NoChallenge:
        mErrorText =
            QCoreApplication::translate("MainWindow", "Failed to get random from the card.");
        break;
    case ChallengeResult::Cancelled:
        mErrorText = cancelText;
        // Returns from here because a cancelled dialog ends as Cancelled; the other failures share
        // the exit below, which ends as Failed.
        abortPers(true, 0, EOutcome::Cancelled);
        return false;
    case ChallengeResult::Refused: {
        QString report;
        // The retries are reported only when the response was wrong and the status could be read;
        // in all other cases failText is used.
        mErrorText = (rv == CKR_PIN_INCORRECT && adminRetriesReport(report)) ? report : failText;
        break;
    }
    }
    abortPers(true, 0);
    return false;
}

void COperation::finalizeAdminService()
{
    if (adminLib().loaded())
        adminLib().finalizeService();
}

// The window is restored before the message, because a message box returns only when answered and
// the window would stay busy behind it. mErrorText must be set beforehand.
void COperation::abortPers(bool finalize, int finalizeAlso, EOutcome outcome)
{
    host().windowStep(EWindowStep::Restored);
    if (finalize || finalizeAlso)
        finalizeAdminService();
    finalMessage(outcome, mErrorText);
}

void COperation::message(const QString& text)
{
    // Remembered here because result() hands this text to the caller.
    mLastMessage = text;
    host().showMessage(text);
}

void COperation::beginCardChange()
{
    // Later changes in the same run keep the first count, against which replacedText measures
    // whether anything reached the card.
    if (mChangeStarted)
        return;
    mChangeStarted = true;
    // Taken before the changing call is made; taken afterwards, that call would be missed and the
    // card reported as unchanged.
    mCallsAtChange = mBinding ? mBinding->callsMade() : 0;
    if (mTrail)
        mTrail->changeStarts();
}

void COperation::endCardWork(EOutcome outcome, const QString& text)
{
    // The first end counts: a later call alters neither mEndedAs nor what the trail was told.
    if (mWorkEnded)
        return;
    mWorkEnded = true;
    mEndedAs = outcome;
    if (mTrail)
        mTrail->workEnded(outcome, text);
}

void COperation::finalMessage(EOutcome outcome, const QString& text)
{
    // Once the card is lost, a failure or cancellation is a consequence of that, so its text and
    // outcome give way to the replacement message and Failed. A success keeps its own text.
    if (cardLost() && outcome != EOutcome::Succeeded) {
        const QString replaced = replacedText();
        mErrorText = replaced;
        endCardWork(EOutcome::Failed, replaced);
        message(replaced);
        return;
    }
    endCardWork(outcome, text);
    message(text);
}

// The result is fixed as Failed, which is also what finalMessage records for a lost card, so the
// two agree.
COperationResult COperation::failed(const QString& text, bool finalize)
{
    mErrorText = text;
    abortPers(finalize, finalize ? 1 : 0);
    return result(EOutcome::Failed);
}

COperationResult COperation::pinsNotGiven(bool cancelledPrompt)
{
    const QString text = QStringLiteral("PIN is not valid");
    // Neither way finalizes the library service; a caller that has started it must see to that
    // itself.
    return cancelledPrompt ? cancelled(text, false) : failed(text, false);
}

COperationResult COperation::cancelled(const QString& text, bool finalize)
{
    mErrorText = text;
    abortPers(finalize, finalize ? 1 : 0, EOutcome::Cancelled);
    // A card removed meanwhile ended it as a failure.
    return ended();
}

bool COperation::standardModule()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    // Without a module object the answer is false, and the operation takes the path of the maker's
    // module.
    return p11 && p11->StandardOnly();
}
