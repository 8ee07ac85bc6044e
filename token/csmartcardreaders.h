// The process-wide registry of card readers, kept current by a listener thread
// that polls the Cryptoki module without pause.
#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "os/cbaselockable.h"
#include "token/pkcs11.h"

class CCard;

class CReader {
public:
    CReader(const CK_SLOT_INFO& info, const unsigned long& slotId);
    virtual ~CReader();
    long Init(const unsigned long& slotId);
    long InitCard();
    // The card while one is present, else null. Shared, so that a card pulled out while
    // someone works with it is not freed under them.
    std::shared_ptr<CCard> GetCard();
    void RemoveCard();

    // Guarded by the registry lock.
    // Which registration this is: a reader unplugged and plugged again under the same
    // name is a new reader with a new number, whatever its event count. Set before the
    // reader joins the map, never changed.
    unsigned long long mRegistration = 0;
    long mEventCount = 0;
    std::string mName;
    bool mCardPresent = false;
    std::shared_ptr<CCard> mCard;
};

class CSmartCardReaders {
public:
    static CSmartCardReaders* GetInstance();
    long Init();
    static void* Listen(void* registry);
    // Ends the listener and forgets every reader (a card lives on with whoever holds it),
    // so that Init starts afresh, on another module maybe. Returns once the listener has
    // ended, which may take its pause after a removal. Not on the listener's thread.
    void Stop();

    // Every slot the module lists: for a module with only standard functions the list's size
    // first, the list grown as long as the module says it grew; the maker's module is asked
    // with room for 15, as always. CKR_OK, or the module's answer with slots left empty.
    // slots is filled in place, so that a list kept by the caller is not made anew.
    static CK_RV ListSlots(CK_FUNCTION_LIST_PTR functions, bool standardOnly,
                           std::vector<CK_SLOT_ID>& slots);
    // CKR_OK while the listener's last slot listing worked (also before its first); else the
    // module's answer, with how long the listing has failed without a break.
    CK_RV listingFailure(long long* failingMs) const;

    CBaseLockable* lock() { return &mLock; }

    // A count raised after every change of the map or of a reader's card (its information
    // read included), so that a follower can sleep until the next one instead of looking
    // again and again.
    unsigned long long changes();
    // Returns once changes() is past seen, or after timeoutMs.
    void waitForChange(unsigned long long seen, int timeoutMs);
    // Raises the count and wakes the waiters (the listener after a change; a follower
    // that ends its own wait).
    void notifyChange();

    CBaseLockable mLock;                         // guards the map and every reader's fields
    std::map<std::string, CReader*> mReaderMap;  // owns the readers
    pthread_t mThread;
    std::atomic<bool> mRunning{false};

private:
    CSmartCardReaders();
    // Joins the information threads that have finished (all of them when wait is set),
    // so that none is left unjoined when the process ends. Listener only.
    void joinCardThreads(bool wait);
    // A card for the slot whose information thread raises the change count once it has read.
    std::shared_ptr<CCard> newCard(CK_SLOT_ID slotId);

    // The listener's listing: its last answer and since when it has failed (steady clock, ms).
    std::atomic<CK_RV> mListRv{CKR_OK};
    std::atomic<long long> mListFailingSince{0};

    std::mutex mChangeMutex;  // guards mChanges
    std::condition_variable mChanged;
    unsigned long long mChanges = 0;
    unsigned long long mRegistrations = 0;  // listener only
    // The module has no C_WaitForSlotEvent: the listener looks at the slots. Listener only.
    bool mPollSlots = false;
    static CSmartCardReaders* mInstance;
};
