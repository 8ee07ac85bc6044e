// The card inventory: every card the tool touches, with its holder, state, key pairs,
// certificates and what was done to it, in SQLite or a site's PostgreSQL. Every write is
// one transaction, retried a few times when the store is busy, a transaction could not
// be serialized or the connection was lost; every failure comes back as a text that
// names the store. One object may be used from several threads: calls take turns.
#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "inventory/cardstate.h"
#include "inventory/inventorylocation.h"

class ISqlConnection;
class CInventoryWrite;

struct CInventoryError {
    enum class Kind {
        None,
        Refused,   // the inventory's rules: a transition, a second active card, an unknown holder
        NotFound,  // no such card
        Store      // the store could not be opened, read or written
    };
    Kind kind = Kind::None;
    QString message;       // a sentence naming the store
    QString activeSerial;  // refused for a second active card: the holder's active card
};

// One card operation, with the fields of its audit line (never a PIN or key).
struct CInventoryEvent {
    QString id;         // unique; made when empty, so that a retried write is recorded once
    QDateTime time;     // when the operation ended; now when not set
    QString operation;  // format, wipe, label, settings, unblock, keygen, csr, import-cert,
                        // delete-key, mark, revoke (reason: the RFC 5280 reason)
    QString reader, card, profile, profileSha256, outcome, message;
    qint64 ms = 0;
    QString module, user, host, station;
    QString keyId, keyType, csrSha256, certSerial, certSha256, certNotAfter;
    // Set by the inventory as it records the event: the card's holder and its move.
    QString holderId, stateFrom, stateTo, reason;

    // From the fields of an audit or manifest line (cardRecordFields and its additions).
    static CInventoryEvent fromRecordFields(const QJsonObject& fields);
    // user and host of this process, as the audit line names them.
    void setLocalIdentity();
    // A new unique id, for a caller that may give one event twice.
    static QString newId();
};

// A card as an operation knows it.
struct CCardFacts {
    QString serial;
    QString module;  // the module file, empty for the card maker's
    QString model;   // the card's name
    // The state a card gets that the inventory does not know yet (one personalized
    // elsewhere is active, one half done incomplete).
    ECardState stateIfNew = ECardState::Blank;
};

struct CKeyPairFacts {
    QString keyId;  // hexadecimal CKA_ID
    QString keyType;
};

struct CCertificateFacts {
    QString keyId, serial, sha256, subject, issuer;
    QDateTime notBefore, notAfter;
    QString pem;  // the certificate itself, which a revocation sends; empty when not known
};

// A personalization that ended: the card, its holder (may be empty), and what was made.
struct CIssue {
    CCardFacts card;
    QString holderId;
    int temporaryDays = 0;  // above 0: a temporary card beside the holder's own, expiring
    bool complete = true;   // false: initialized without its user PIN or key step
    QString claimId;        // the station's claim on the holder, ended with this
    // A later step of the same issue (a station's key step): the card, incomplete from its
    // personalization, keeps what it holds and gets keyPairs and certificates besides.
    bool continues = false;
    std::vector<CKeyPairFacts> keyPairs;
    std::vector<CCertificateFacts> certificates;
    CInventoryEvent event;
};

struct CHolder {
    QString id, name, email, upn;
    QJsonObject extra;     // the import's other columns
    QString activeSerial;  // read back: the holder's active card, if any
};

struct CCardSummary {
    QString serial, state, holderId, holderName;
    QString notAfter;  // the earliest notAfter of the certificates on the card
    bool temporary = false;
    QString expires;  // a temporary card's end
    QString module, model;
    QString issuedAt, issuedHost, issuedUser, issuedStation;
    QString updated;
};

struct CKeyPairRecord {
    QString keyId, keyType, created, removed;
};

struct CCertificateRecord {
    QString keyId, serial, sha256, subject, issuer, notBefore, notAfter, created, removed;
    // revocation: "" (never asked), "pending" or "revoked"; the RFC 5280 reason; why the
    // last try failed; when it was asked, last tried or done.
    QString revocation, revocationReason, revocationMessage, revocationTime;
};

// A certificate of a card that is to be revoked, as the inventory holds it.
struct CRevocationItem {
    QString cardSerial, certSerial, sha256, subject, issuer;
    QString pem;     // empty for a certificate recorded without it
    QString reason;  // keyCompromise, cessationOfOperation or superseded
};

struct CCardDetail {
    CCardSummary card;
    bool hasHolder = false;
    CHolder holder;
    std::vector<CKeyPairRecord> keyPairs;
    std::vector<CCertificateRecord> certificates;
    std::vector<CInventoryEvent> events;  // oldest first
};

struct CListFilter {
    QString state;          // empty: any
    QString holderId;       // empty: any
    int expiringDays = -1;  // 0 or more: only cards whose earliest notAfter, or temporary
                            // card's end, comes within so many days (or has passed)
};

struct CHolderClaim {
    QString holderId;
    QString claimId;
};

class CInventory {
public:
    enum class EClaim { Claimed, AllIssued, AllBusy, Failed };

    ~CInventory();
    // Opens the store and brings its schema up to date; null with *error (Store) when
    // it cannot be opened, is not an inventory, or is of a newer version.
    static std::unique_ptr<CInventory> open(const CInventoryLocation& location,
                                            CInventoryError* error);

    const CInventoryLocation& location() const { return mLocation; }
    QString shown() const { return mLocation.shown(); }
    QString backend() const;

    // Whether the store takes a write now (nothing is written).
    bool checkWritable(CInventoryError* error);
    // Before the card is touched: whether recordIssued would take it (not lost or
    // retired; the holder known and without another active card unless temporary), and
    // whether the store takes a write.
    bool checkIssue(const QString& serial, const QString& holderId, bool temporary,
                    CInventoryError* error);
    // The card personalized (active) or left incomplete, bound to the holder. What it held
    // before is gone: the certificates of a card that was active and never asked to be
    // revoked become pending revocation (cessationOfOperation).
    bool recordIssued(const CIssue& issue, CInventoryError* error);
    // The card wiped: blank (a lost card retired), its holder binding ended, its key
    // pairs and certificates gone from it. The certificates of an active card that were
    // never asked to be revoked become pending revocation (cessationOfOperation).
    bool recordWiped(const CCardFacts& card, CInventoryEvent event, CInventoryError* error);
    bool recordKeyPair(const CCardFacts& card, const CKeyPairFacts& pair, CInventoryEvent event,
                       CInventoryError* error);
    // A key pair and its certificates deleted from the card.
    bool recordKeyRemoved(const CCardFacts& card, const QString& keyId, CInventoryEvent event,
                          CInventoryError* error);
    bool recordCertificate(const CCardFacts& card, const CCertificateFacts& certificate,
                           CInventoryEvent event, CInventoryError* error);
    // Any other operation (label, settings, unblock, a failure): the event alone.
    bool recordEvent(const CCardFacts& card, CInventoryEvent event, CInventoryError* error);
    // inventory mark: suspended, active, lost or retired, as markAllowed says; event
    // gives who and where. Lost or retired, the card's certificates that were never asked
    // to be revoked and have not expired become pending revocation in the same write
    // (keyCompromise for lost, cessationOfOperation for retired).
    bool mark(const QString& serial, ECardState to, const QString& reason, CInventoryEvent event,
              CInventoryError* error);

    // The certificates pending revocation of the card (of every card: serial empty).
    bool pendingRevocations(const QString& serial, std::vector<CRevocationItem>* items,
                            CInventoryError* error);
    // One certificate of the card to be revoked with reason (a renewal's old one:
    // superseded), unless it was asked before; *item receives it. NotFound when the
    // inventory does not hold it.
    bool requestRevocation(const QString& serial, const QString& sha256, const QString& reason,
                           CRevocationItem* item, CInventoryError* error);
    // How a try went: revoked, or still pending with message; an event "revoke" records it.
    // A certificate revoked already stays revoked.
    bool recordRevocation(const CRevocationItem& item, bool revoked, const QString& message,
                          CInventoryEvent event, CInventoryError* error);

    // Adds or replaces the holders, all or none. *added and *replaced count them.
    bool importHolders(const std::vector<CHolder>& holders, int* added, int* replaced,
                       CInventoryError* error);
    bool holders(std::vector<CHolder>* holders, CInventoryError* error);

    // A station's next holder: the first of holderIds (file order) that holds no active
    // card and that no other station has claimed, claimed for leaseSeconds (a claim of
    // a station that died is taken over then). AllIssued: every one holds an active card;
    // AllBusy: the others are claimed by other stations now.
    EClaim claimNextHolder(const QStringList& holderIds, const QString& station, int leaseSeconds,
                           CHolderClaim* claim, CInventoryError* error);
    // The claim given up (the card failed); recordIssued ends it by itself.
    bool releaseClaim(const CHolderClaim& claim, CInventoryError* error);

    bool list(const CListFilter& filter, std::vector<CCardSummary>* cards, CInventoryError* error);
    // NotFound for a card the inventory does not hold.
    bool show(const QString& serial, CCardDetail* detail, CInventoryError* error);

    // For tests: the connection and a version to migrate to (currentVersion otherwise).
    ISqlConnection& connection() { return *mConnection; }
    static std::unique_ptr<CInventory> openAtVersion(const CInventoryLocation& location,
                                                     int version, CInventoryError* error);

private:
    CInventory(const CInventoryLocation& location, std::unique_ptr<ISqlConnection> connection);
    // eventId: the event the write records, looked for first when the caller gave its id
    // (givenId) and on every try after the first.
    bool write(const QString& eventId, bool givenId, CInventoryError* error,
               const std::function<bool(CInventoryWrite&)>& body);
    bool read(CInventoryError* error, const std::function<bool(CInventoryWrite&)>& body);
    // A read that first makes sure the store takes writes (its failure is one of writing).
    bool readWritable(CInventoryError* error, const std::function<bool(CInventoryWrite&)>& body);
    enum class EAttempt { Read, Write, ReadWritable };
    // A call's tries: in a transaction when it writes.
    bool attempt(EAttempt kind, const QString& eventId, bool givenId, CInventoryError* error,
                 const std::function<bool(CInventoryWrite&)>& body);
    bool recordOnCard(const CCardFacts& card, CInventoryEvent event, CInventoryError* error,
                      const std::function<bool(CInventoryWrite&, const QString&)>& change);

    CInventoryLocation mLocation;
    std::mutex mLock;                             // one call at a time on the connection
    std::unique_ptr<ISqlConnection> mConnection;  // guarded by mLock
};

// Times as the inventory keeps and prints them: ISO 8601, UTC, milliseconds.
QString inventoryTime(const QDateTime& time);
