// Station mode: personalizes card after card as they are put into any reader, every
// reader's card at the same time and each reader's cards in the order of insertion, with
// one line per card as it finishes.
#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cli/cardjob.h"
#include "inventory/inventory.h"
#include "operations/audit.h"
#include "operations/cardobjects.h"

class CHolderQueue;
class CInventoryRecorder;
class CPinFolder;
class CRequestOptions;
class CPinSources;
class passwdDB;
struct CIssueTo;

class CStation {
public:
    struct Options {
        CCliProfile profile;
        CPinFolder* pins = nullptr;  // when the profile generates PINs
        std::string manifest;        // empty: none
        int count = 0;               // stop after this many cards; 0: until stopped
        bool wipe = false;           // personalize personalized cards too (after admin rights)
        std::vector<std::string> readers;  // only these readers (module names); empty: all
        bool includeFreeSlots = false;     // a software token's free slots are cards to issue
        // A key pair generated on each personalized card, with its request.
        bool key = false;
        ECardKeyType keyType = ECardKeyType::EcP256;
        QString subject;      // the request's subject template
        QString csrDir;       // where SERIAL.csr goes; empty: nowhere
        int csrDirFd = -1;    // that folder, opened at the start (the caller closes it)
        QString signCommand;  // run through /bin/sh with the request on its input; empty: none
        int signTimeoutMs = 60000;
        // The card inventory every card is recorded in (null: none), which must be open.
        CInventoryRecorder* inventory = nullptr;
        QString stationName;  // the station in the inventory's events and claims
        // --holders: each card is issued to the next of these holders (the file's order) who
        // holds no active card; the run ends once every one of them holds one.
        QStringList holderIds;
        QString holdersFile;  // its name, for the messages
        // What the request adds to its subject, and the CA it is sent to instead of a sign
        // command (the caller's; null: nothing).
        CRequestOptions* request = nullptr;
        // The SO PIN given by file or descriptor, for every card wiped (the caller's; null:
        // the module's prompt, or the terminal on a standard module).
        const CPinSources* pinSources = nullptr;
        // The --inventory given, for a PIN file's card the card itself cannot tell about.
        QString inventoryGiven;
        // --renew: a personalized card of the inventory whose certificate expires within
        // renewDaysBefore days is renewed, with the sign command or the request's CA; any
        // other personalized card is left as it is.
        bool renew = false;
        int renewDaysBefore = 0;
    };
    CStation(Options options, passwdDB& store);
    ~CStation();

    // Runs until count cards are done, stop() is called or a card's manifest line or request
    // cannot be written (the cards then in progress finish, none is started); the exit
    // status (1 when a card failed, was left without its key pair or the manifest could not
    // be written, else 0).
    int run();
    // Ends the run after the cards in progress (safe from a signal handler).
    void stop() { mStop = true; }

    // Called after each card with what happened to it, on run()'s thread (benchmarks).
    std::function<void(const CCardRecord&)> onCardDone;

    int personalized() const { return mPersonalized; }
    int renewed() const { return mRenewed; }
    int skipped() const { return mSkipped; }
    int failed() const { return mFailed; }
    // Time spent with no card in progress, waiting for the next one to be put in, in
    // nanoseconds.
    qint64 waitedNs() const { return mWaitedNs; }

private:
    // One card: skipped, or personalized through the core; the record for the manifest.
    // On the card's own thread; its messages besides its outcome's go to notes.
    // *storeDown: the inventory's store failed, the station stops.
    CCardRecord issue(const std::string& reader, const std::shared_ptr<CCard>& card, int number,
                      QStringList& notes, bool* storeDown);
    // Once a card's key steps end: the audit log's warning among the notes under its line, and
    // its line marked when a step is missing from the inventory.
    struct CStepNotes {
        CCardObjects& objects;
        QStringList& notes;
        CCardRecord& record;
        ~CStepNotes();
    };
    // A personalized card under --renew: renewed when due, else left as it is; record is the
    // card's as far as known, working() is called once the renewal begins.
    CCardRecord renewCard(const std::string& reader, const std::shared_ptr<CCard>& card,
                          CCardRecord record, const std::function<void()>& working,
                          QStringList& notes, bool* storeDown);
    // The card's holder for a subject and the sign command, as the inventory has it; false
    // when the card has none.
    bool holderOf(const QString& holderId, CHolder* holder);
    // Whether every holder of --holders has the values the request's subject and other names
    // name; false with each that lacks one said.
    bool holderRequestsOk();
    // The user PIN a profile stores, read again from it when its bytes are still those
    // with this hash; empty otherwise.
    QByteArray storedUserPin(const QString& profileSha256);
    // The key pair, its request and certificate for a personalized card, with the user PIN
    // the card was given, which is wiped as soon as the log-in is done; false with the
    // message in record when a step failed. finishing: a card personalized before (its user
    // PIN from pinFile, or the profile when empty), whose key pair, when it has one without
    // a certificate, is taken as it is. to: the issue the key step finishes.
    bool issueKey(const std::string& reader, const std::shared_ptr<CCard>& card,
                  QByteArray& userPin, bool finishing, const QString& pinFile,
                  const CIssueTo& to, CCardRecord& record, QStringList& notes);
    // Whether a personalized card holds a certificate, the last thing its key step writes;
    // true also when it cannot be told.
    bool keyStepDone(const std::shared_ptr<CCard>& card);
    // The live display on a terminal: a line per card in progress and one with the
    // totals, below the finished cards' lines. Safe from any thread.
    void showProgress(const std::string& reader, const QString& text);
    // Prints the finished card's lines (print) above the live display, without its line.
    void printAbove(const std::string& ended, const std::function<void()>& print);
    void tick();    // the times shown move on
    void redraw();  // with mOutput held

    Options mOptions;
    passwdDB& mStore;
    std::atomic<bool> mStop{false};
    // The request folder refused a card's request (a full disk): no card starts after it.
    std::atomic<bool> mRequestsRefused{false};
    // Counted on run()'s thread, shown from the cards' threads too.
    std::atomic<int> mPersonalized{0};
    std::atomic<int> mRenewed{0};
    std::atomic<int> mSkipped{0};
    std::atomic<int> mFailed{0};
    // A card's key step ended with the card gone: it is personalized without its key pair.
    std::atomic<bool> mUnfinished{false};
    // With --holders: the holders handed to the cards (made by run()), claimed on a
    // connection of their own so that the next card's claim runs beside this card's record.
    std::unique_ptr<CInventory> mClaimStore;
    std::unique_ptr<CHolderQueue> mHolders;
    std::map<QString, CHolder> mHolderRecords;  // the inventory's, read by run() at its start
    bool mTerminal = false;
    qint64 mWaitedNs = 0;
    std::mutex mOutput;  // one line at a time on the terminal; guards the three below
    struct LiveLine {
        QString text;
        qint64 since = 0;  // ms on mClock
    };
    std::map<std::string, LiveLine> mLive;  // the cards in progress, by reader
    int mDrawn = 0;                         // lines of the live display on the screen
    QElapsedTimer mClock;                   // since run() began
    std::mutex mAsking;  // held by the card that may ask the person at the terminal
};
