// A card operation of the core: its card, reader, host and the admin-card library,
// the shared pieces of administrative authentication, and its outcome.
//
//   CAdminLibrary adminLib;                 // one for the run
//   COperationContext ctx{card, readerName, &host, &adminLib};
//   CPersonalization op(ctx, profileStore, "office.ppf");
//   const COperationResult r = op.run();    // on any thread; host calls come from it
//   if (r.outcome == EOutcome::Succeeded) ...  r.message: the last message shown
#pragma once
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "operations/adminlib.h"
#include "operations/ioperationhost.h"
#include "token/ccard.h"

class CCardBinding;
class CInventoryRecorder;
struct CIssueTo;

// What the card says of itself at the moment it is asked.
struct CCardState {
    bool read = false;          // the card answered; when not, personalized is the last known
    bool absent = false;        // no card in the reader any more: nothing on it can be changed
    bool personalized = false;  // the token is initialized
    bool incomplete = false;    // initialized without a user PIN: a personalization stopped

    // Reads the card's information from the card itself, holding its lock.
    static CCardState readFrom(CCard* card);
};

struct COperationContext {
    // Held for the whole operation: a card pulled out meanwhile stays a valid object
    // whose calls fail. Null: no card in the reader, the operation does nothing.
    std::shared_ptr<CCard> card;
    // The reader's full name (challenges and the admin-card library address it).
    std::string readerName;
    IOperationHost* host = nullptr;
    CAdminLibrary* adminLib = nullptr;
    // The card inventory the run is recorded in beside its audit line (null: none), and
    // for a personalization whom the card is issued to (null: nobody).
    CInventoryRecorder* inventory = nullptr;
    const CIssueTo* issue = nullptr;
    // The card's state as the caller read it from the card just before the run, holding
    // the reader's lock since: the operation's first look at the card takes it instead of
    // asking the card again.
    std::optional<CCardState> stateJustRead = std::nullopt;
};

enum class EOutcome {
    NoCard,     // the reader holds no card: nothing happened
    Succeeded,  // the operation did what it was asked
    Declined,   // a question answered No or a dialog cancelled, without a message
    Failed,     // ended with a failure message (or with nothing written)
    Cancelled,  // a prompt or dialog was cancelled, and the operation ended with its message
};

struct COperationResult {
    EOutcome outcome = EOutcome::NoCard;
    // The last message the operation showed (the failure, or the success text); empty
    // when it showed none.
    QString message;
};

// What a run left on its card, as far as the run knows.
enum class ECardLeft {
    Unchanged,   // no change to the card began
    Blank,       // erased, not initialized again
    Incomplete,  // initialized, but a personalization did not finish
    Unknown,     // a change began; what it left is not known (or the outcome says it)
};

class COperation {
public:
    // Told of the card work's two ends, on the operation's own thread: the audit trail.
    class ITrail {
    public:
        virtual ~ITrail() = default;
        // Just before the operation's first change to the card; once.
        virtual void changeStarts() = 0;
        // The card work is over with outcome; message, when not empty, is shown next as
        // the operation's last message. Once; not at all when the operation ends without
        // saying so (the caller then takes run()'s result).
        virtual void workEnded(EOutcome outcome, const QString& message) = 0;
    };

    explicit COperation(COperationContext context);
    virtual ~COperation();
    COperation(const COperation&) = delete;
    COperation& operator=(const COperation&) = delete;

    virtual COperationResult run() = 0;
    // run(), kept on the token the card held as it started (see CCardBinding; a card bound
    // already keeps its binding): once another token, or none, is in the slot, no card call
    // is made, every question is answered No, and the operation ends failed with "The card
    // was removed or replaced during the operation." and what was done to its card.
    COperationResult runBound();
    // Its name in the audit trail: "format", "wipe", "label" or "settings".
    virtual QString auditName() const = 0;
    // The profile it applies, for the audit trail: the file's name and the SHA-256 of the
    // bytes this run read from it (empty until read, or when unreadable); false when the
    // operation applies none.
    virtual bool auditProfile(QString& name, QString& sha256) const;
    // What this run left on the card, once it has ended (for the card inventory).
    virtual ECardLeft cardLeft() const;
    // Who hears of the card work's ends (may be null); set before run().
    void setTrail(ITrail* trail) { mTrail = trail; }
    // Puts host in the place of the context's host, before run(); the one it replaced.
    IOperationHost* replaceHost(IOperationHost* host)
    {
        std::swap(mContext.host, host);
        return host;
    }

    // The message with which the running operation ends (the window's mErrorText).
    const QString& errorText() const { return mErrorText; }

    // "The card was removed or replaced during the operation.", the card it was started
    // on (serial), and then what was done to that card.
    static QString replacedText(const std::string& serial, bool changed, const QString& left);

protected:
    // Reads the card's state from the card itself: the card object's may be stale (another
    // process, or a personalization that failed half-way, changed the card since).
    CCardState readCardState();
    // Control code 4 (admin) or 3 (user) into a zeroed 3-byte buffer; true on CKR_OK.
    bool readAdminStatus(unsigned char status[3]);
    bool readUserStatus(unsigned char status[3]);
    // CKU_SO log-in with a null PIN on an open session, so that the module asks for the PIN.
    CK_RV soLogin(unsigned long hSession);
    // With the admin-card library available: KORServiceInit, KORAdminIsAdmin and, for an
    // admin card, the question. False when the administrator answered No.
    bool confirmAdminCardWarning();
    // The wipe question before a personalized card is erased; on No the format button and
    // the Card and PIN menus are enabled again.
    bool confirmWipe();
    // The card's diversification data (library, else control code 50); its length, 0 when none.
    int readDivData(unsigned char divData[128]);
    enum class ChallengeResult { Authenticated, NoChallenge, Cancelled, Refused };
    // Challenge, response dialog, response. On Refused rv holds the card's answer and the
    // library service has been finalized.
    ChallengeResult challengeResponse(const unsigned char* divData, int divLen, CK_RV& rv);
    // The exchange as the admin operations run it: on any failure mErrorText is set ("Failed
    // to get random from the card.", cancelText, the admin retries report after a wrong
    // response, else failText) and the operation ends through abortPers with the library
    // service finalized. True when the admin is authenticated.
    bool authenticateByChallenge(const unsigned char* divData, int divLen,
                                 const QString& cancelText, const QString& failText);
    // "Verification failure. Number of retries : N"; false when the status read failed.
    bool adminRetriesReport(QString& text);
    // The text after a failed user log-in (CKR_PIN_INCORRECT or CKR_PIN_LOCKED); false when
    // nothing is to be shown.
    bool userRetriesReport(CK_RV rv, QString& text);
    bool checkStatus(unsigned long rv, unsigned long hSession, unsigned char* pin, int pinLen);
    // Writes at most capacity bytes.
    static int asciiToUnSignedChar(const std::string& text, unsigned char* out,
                                   size_t capacity = 64);
    // The common exit of a failed operation: restores the window, finalizes the library
    // service when asked and it is loaded, ends the card work (as outcome), shows mErrorText.
    void abortPers(bool finalize, int finalizeAlso, EOutcome outcome = EOutcome::Failed);
    // Finalizes the library service when the library is loaded.
    void finalizeAdminService();
    // Shows text and remembers it as the operation's last message.
    void message(const QString& text);
    // Called just before each change to the card; the trail hears of the first.
    void beginCardChange();
    // The card work is over: the trail records it before the final message is shown.
    void endCardWork(EOutcome outcome, const QString& text);
    // endCardWork, then the message.
    void finalMessage(EOutcome outcome, const QString& text);

    // Outcome helpers: the result with the last message shown.
    COperationResult result(EOutcome outcome) const { return {outcome, mLastMessage}; }
    COperationResult failed(const QString& text, bool finalize);
    // failed() for an operation ended by a cancelled prompt or dialog.
    COperationResult cancelled(const QString& text, bool finalize);
    // "PIN is not valid": the exit of an operation whose PINs were not given, cancelled when
    // the Set PIN dialog or the prompt was cancelled.
    COperationResult pinsNotGiven(bool cancelledPrompt);
    // The result of an operation that has ended through one of the exits above.
    COperationResult ended() const { return result(mEndedAs); }

    CCard* card() const { return mContext.card.get(); }
    // The card the operation started on left its slot, or another is in it now (runBound).
    bool cardLost() const;
    // What a failure has left on the card, for the message after the card went; empty:
    // only whether a change had begun is said.
    virtual QString leftOnCard() const { return QString(); }
    // The module lacks the maker's functions: the operation uses standard Cryptoki alone.
    static bool standardModule();
    // The context's host, as the binding sees it: answers waited for let a person swap the
    // card, and once the card is lost no question is asked.
    IOperationHost& host() const { return *mBoundHost; }
    CAdminLibrary& adminLib() const { return *mContext.adminLib; }
    const std::string& readerName() const { return mContext.readerName; }

    COperationContext mContext;
    QString mErrorText;
    QString mLastMessage;

private:
    class CBoundHost;
    QString replacedText() const;

    ITrail* mTrail = nullptr;
    CCardBinding* mBinding = nullptr;  // while runBound runs
    // The binding's calls made when the first change began: a change refused before it
    // reached the card changed nothing.
    unsigned long mCallsAtChange = 0;
    std::unique_ptr<IOperationHost> mBoundHost;  // a CBoundHost
    bool mChangeStarted = false;
    bool mWorkEnded = false;
    EOutcome mEndedAs = EOutcome::Failed;  // as the card work ended
};
