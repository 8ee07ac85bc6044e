// The card inventory beside the audit trail: every operation that writes an audit line
// (the window's, the command line's and the station's) is recorded in the inventory as an
// event with the line's fields, just before its line is written, together with what it
// changed: a card issued (active, or incomplete), wiped (blank), a key pair or certificate
// made or removed. Before an operation touches its card, the store must be open and take
// writes, and a personalization must be allowed to issue the card to its holder. A wipe of
// an active card revokes its certificates after its record (see setRevoker). A record
// that cannot be written once the card has changed is tried again, then reported: the
// audit line then says "inventory":"missing". Never a PIN or key. One object may be
// shared between threads.
//
//   CInventoryRecorder inventory(CInventoryLocation::resolve(option));
//   QString why;
//   if (!inventory.open(&why)) ...                  // before any card is touched
//   COperationContext context{card, reader, &host, &adminLib, &inventory, &issueTo};
//   runAudited(operation, context, &result);        // checks, then records
#pragma once
#include <QCoreApplication>
#include <QString>
#include <memory>
#include <mutex>

#include "inventory/inventory.h"
#include "operations/operation.h"
#include "operations/requestextensions.h"

struct CCardRecord;
class CRevoker;

// Whom a personalization issues its card to, and how.
struct CIssueTo {
    QString holderId;       // empty: nobody
    int temporaryDays = 0;  // above 0: a temporary card beside the holder's own, expiring
    QString claimId;        // a station's claim on the holder, ended by the issue
    QString station;        // the station's name in the events (empty: not a station)
    // A key step follows the personalization (a station's): the card stays incomplete
    // until the step of this name ("csr" or "import-cert") is done.
    QString completedBy;
};

// What the recorder is told beside an audit line.
struct CRecordFacts {
    ECardLeft left = ECardLeft::Unchanged;           // a personalization's, when it did not succeed
    ECardState stateIfNew = ECardState::Blank;       // the card as it was, for a card not known yet
    const CIssueTo* issue = nullptr;                 // a personalization's, or the key step's
    const CKeyPairFacts* keyPair = nullptr;          // keygen: the key pair made
    const CCertificateFacts* certificate = nullptr;  // import-cert: the certificate written
    QString removedKeyId;                            // delete-key: the key pair removed
};

// A holder of the inventory as a request's placeholders name it.
CRequestHolder requestHolderOf(const CHolder& holder);

class CInventoryRecorder {
    Q_DECLARE_TR_FUNCTIONS(CInventoryRecorder)

public:
    explicit CInventoryRecorder(const CInventoryLocation& location);
    ~CInventoryRecorder();
    CInventoryRecorder(const CInventoryRecorder&) = delete;
    CInventoryRecorder& operator=(const CInventoryRecorder&) = delete;

    const CInventoryLocation& location() const { return mLocation; }
    // The store as messages name it.
    QString shown() const { return mLocation.shown(); }

    // Opens the store unless it is open (one that could not be opened is tried again);
    // false with *error, a sentence naming the store.
    bool open(QString* error);
    // The open store; null before open succeeded.
    CInventory* store();

    // Before an operation touches its card (serial, as the card gives it): the store open
    // and taking a write; for a personalization (issue not null), the card not lost or
    // retired and its holder known, without another active card unless temporary. False
    // with *error; *storeFailed says whether the store failed (else the inventory's rules
    // refused).
    bool ready(const QString& serial, const CIssueTo* issue, QString* error,
               bool* storeFailed = nullptr);

    // Records the operation of record, whose card work has ended, before its audit line is
    // written. False when it could not be recorded, even on a second try: *warning says
    // so, naming the store. *warning may also be set on success (an issue refused after
    // the card was personalized, recorded without its holder).
    bool record(const CCardRecord& record, const CRecordFacts& facts, QString* warning);

    // The card's holder as the inventory has it, for what a request names (its subject, its
    // alternative names): *found false for a card without one, or one the inventory does
    // not hold. False with *error when the store cannot be read.
    bool holderOf(const QString& serial, CRequestHolder* holder, bool* found, QString* error);

    // How the certificates of a card wiped while active are revoked once the wipe is
    // recorded (null: they stay pending, which the warning says). Set before the first
    // record.
    void setRevoker(std::shared_ptr<const CRevoker> revoker) { mRevoker = std::move(revoker); }

    // A renewal's old certificate (its SHA-256), replaced on the card of serial: revoked as
    // superseded with the revoker set, once its removal is recorded. False when it stays
    // pending (no revoker, or the revocation failed) or could not be recorded: *warning
    // says so.
    bool revokeSuperseded(const QString& serial, const QString& sha256, QString* warning);

    // Pause between a record's two tries (tests shorten it).
    void setRetryPauseMs(int ms) { mRetryPauseMs = ms; }

private:
    // The store, opened when needed; null with *error.
    CInventory* opened(CInventoryError* error);
    // Tries the certificates pending revocation of a card just erased; what stays pending
    // is added to *warning.
    void revokeLeft(const QString& serial, QString* warning);

    CInventoryLocation mLocation;
    CInventoryEvent mIdentity;           // this process's user and host, looked up once
    std::mutex mOpening;                 // guards mStore while it is opened
    std::unique_ptr<CInventory> mStore;  // its own lock orders the calls on it
    std::shared_ptr<const CRevoker> mRevoker;
    int mRetryPauseMs = 1000;
};
