// The station's view of the readers: each card put in during the run, queued in the order
// it appears. A software token's slots are not readers a person puts cards into: a free
// slot (a blank token the module offers) is a card to issue only when asked for, and a
// token the module moved to another slot after it was initialized is the card already
// seen, followed by its serial number.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CCard;
class CSmartCardReaders;

class CInsertionWatch {
public:
    struct Insertion {
        std::string reader;
        std::shared_ptr<CCard> card;
    };
    struct Policy {
        // The module has only standard functions: its slots may be software tokens.
        bool standardOnly = false;
        // Free slots, at the start and those the module adds, are cards to issue.
        bool includeFreeSlots = false;
    };

    CInsertionWatch(CSmartCardReaders* readers, Policy policy);
    ~CInsertionWatch();

    // The next insertion, waiting up to timeoutMs; false when none came, also at once
    // after wake().
    bool next(Insertion& insertion, int timeoutMs);
    // Ends the current or next wait of next() (a card finished).
    void wake();
    // A card this run finished, by the serial it has now (a blank token gets its serial
    // when it is initialized): found in another slot later, it is not a new card.
    void remember(const std::string& serial);
    // The readers whose free slot was left alone at the start (without includeFreeSlots).
    std::vector<std::string> freeSlotsLeft() const { return mFreeSlotsLeft; }

private:
    enum class EKind { Insertion, Moved, FreeSlot, Unread };
    EKind kind(const std::string& reader, CCard& card);
    void look(bool atStart);

    CSmartCardReaders* mReaders;
    const Policy mPolicy;
    // Only the watch thread after the start.
    std::map<std::string, std::weak_ptr<CCard>> mKnown;
    std::set<std::string> mReadersAtStart;
    std::vector<std::string> mFreeSlotsLeft;  // written before the thread starts
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::deque<Insertion> mQueue;    // guarded by mMutex
    bool mWoken = false;             // guarded by mMutex
    std::set<std::string> mSerials;  // guarded by mMutex: cards of this run, by serial
    std::atomic<bool> mEnd{false};
    std::thread mThread;
};
