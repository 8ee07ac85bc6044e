#include "token/csmartcardreaders.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "token/calltrace.h"
#include "token/cardinfo.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"

namespace {

constexpr CK_ULONG kSlotRoom = 15;  // the maker's module
// A standard module's list that grows between the size and the list is asked again, this
// many times in one pass.
constexpr int kListAttempts = 8;
constexpr CK_ULONG kMostSlots = 65536;  // a size beyond is not believed
constexpr int kEventPolls = 20;
constexpr useconds_t kEventPollPause = 100;     // µs
constexpr useconds_t kListFailurePause = 2000;  // µs
constexpr unsigned kRemovalPause = 8;           // s, spent holding the registry lock
// How long an event waits for the reader's card to have been read once: about one pass.
constexpr int kFirstReadWaitPolls = 20;
constexpr useconds_t kFirstReadPollPause = 100;  // µs

// An event for a slot that held a card before and holds one now: was the card pulled and
// another put in between two looks? Only the token's serial tells the two apart. The card
// is compared as its information thread read it going in; a card still being read is
// taken as it is, since that read sees what the slot holds now. Listener only, no lock.
bool cardSwapped(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slotId, const CCard& card)
{
    // A twin slot under the same name holds a card of its own, not this one.
    if (card.mSlotId != slotId)
        return false;
    for (int poll = 0; !card.InfoRead(); ++poll) {
        if (!card.mThreadStarted || poll >= kFirstReadWaitPolls)
            return false;
        usleep(kFirstReadPollPause);
    }
    const std::string& known = card.mSerialAtInsertion;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (f->C_GetTokenInfo(slotId, &info) != CKR_OK)
        return !known.empty();  // a card that could be read has become one that cannot
    return ReadTokenInfoFields(info).serialNumber != known;
}

}  // namespace

CSmartCardReaders* CSmartCardReaders::mInstance = nullptr;

// ---------------------------------------------------------------------------------------
// CReader

CReader::CReader(const CK_SLOT_INFO& info, const unsigned long& slotId)
    : mCardPresent((info.flags & CKF_TOKEN_PRESENT) != 0)
{
}

CReader::~CReader() { mCard.reset(); }

long CReader::Init(const unsigned long& slotId)
{
    mName = CPkcs11::getReaderName(slotId);
    return 0;
}

long CReader::InitCard()
{
    if (mCard)
        return mCard->Init();
    return 0;
}

std::shared_ptr<CCard> CReader::GetCard() { return mCardPresent ? mCard : nullptr; }

// Whoever still holds the card keeps it alive; its destructor waits for its thread.
void CReader::RemoveCard() { mCard.reset(); }

// ---------------------------------------------------------------------------------------
// CSmartCardReaders

CSmartCardReaders::CSmartCardReaders() { mLock.Init(nullptr, 0xFFFFFFFF); }

unsigned long long CSmartCardReaders::changes()
{
    std::lock_guard<std::mutex> guard(mChangeMutex);
    return mChanges;
}

void CSmartCardReaders::waitForChange(unsigned long long seen, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mChangeMutex);
    mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [&] { return mChanges != seen; });
}

void CSmartCardReaders::notifyChange()
{
    {
        std::lock_guard<std::mutex> guard(mChangeMutex);
        ++mChanges;
    }
    mChanged.notify_all();
}

CSmartCardReaders* CSmartCardReaders::GetInstance()
{
    static std::once_flag once;
    std::call_once(once, [] { mInstance = new CSmartCardReaders(); });
    return mInstance;
}

CK_RV CSmartCardReaders::ListSlots(CK_FUNCTION_LIST_PTR f, bool standardOnly,
                                   std::vector<CK_SLOT_ID>& slots)
{
    // The list is filled in place: the listener's, kept from pass to pass, grows once.
    if (!standardOnly) {
        slots.resize(kSlotRoom);
        CK_ULONG count = kSlotRoom;
        const CK_RV rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count);
        slots.resize(rv == CKR_OK ? std::min(count, kSlotRoom) : 0);
        return rv;
    }
    // A software token adds its fresh free slot only when asked for the list's size, as the
    // standard's two-call idiom asks first. A module that cannot tell the size is given the
    // room the maker's module gets, and more as it asks for it.
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK)
        count = kSlotRoom;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int attempt = 0; attempt < kListAttempts && count <= kMostSlots; ++attempt) {
        slots.resize(count);
        if (count == 0)
            return CKR_OK;
        CK_ULONG room = count;
        rv = f->C_GetSlotList(CK_FALSE, slots.data(), &room);
        if (rv == CKR_OK) {
            slots.resize(std::min(room, count));
            return CKR_OK;
        }
        if (rv != CKR_BUFFER_TOO_SMALL)
            break;
        // Grown since the size was asked: as far as the module says, else asked again.
        const CK_ULONG had = count;
        if (room > had)
            count = room;
        else if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count <= had)
            count = had * 2;
    }
    slots.clear();
    return rv;
}

CK_RV CSmartCardReaders::listingFailure(long long* failingMs) const
{
    const CK_RV rv = mListRv.load();
    if (failingMs) {
        const long long since = mListFailingSince.load();
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        *failingMs = rv == CKR_OK || since == 0 ? 0 : now - since;
    }
    return rv;
}

long CSmartCardReaders::Init()
{
    // A second start while a listener runs would give the registry two writers.
    if (mRunning.exchange(true))
        return 0;
    if (pthread_create(&mThread, nullptr, &CSmartCardReaders::Listen, this) != 0)
        mRunning = false;
    return 0;
}

void CSmartCardReaders::Stop()
{
    // Set only while a listener was started and not joined since.
    if (mRunning.exchange(false))
        pthread_join(mThread, nullptr);
    {
        CBaseLocker guard(lock());
        for (auto& entry : mReaderMap)
            delete entry.second;
        mReaderMap.clear();
    }
    // The next module may have the C_WaitForSlotEvent this one lacked.
    mPollSlots = false;
    notifyChange();
}

void* CSmartCardReaders::Listen(void* registry)
{
    auto* self = static_cast<CSmartCardReaders*>(registry);
    // Its polling is no call of the command's own.
    const NkCallTrace::CUntraced untraced;
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return nullptr;
    CK_FUNCTION_LIST_PTR f = p11->mFunctionList;
    std::map<std::string, CReader*>& readers = self->mReaderMap;

    // The listener is the only writer of the map, so it reads it without the lock;
    // every change is made holding it.
    std::vector<CK_SLOT_ID> slots;
    // A slot's name, its room kept from look to look: an idle pass allocates nothing.
    std::string name;
    while (self->mRunning) {
        try {
            // The slots.
            const CK_RV listed = ListSlots(f, p11->StandardOnly(), slots);
            if (listed != CKR_OK) {
                // The start of the stretch first: whoever sees the answer sees its time.
                if (self->mListRv.load() == CKR_OK)
                    self->mListFailingSince =
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
                self->mListRv = listed;
                usleep(kListFailurePause);
                continue;
            }
            self->mListRv = CKR_OK;
            const CK_ULONG count = slots.size();
            auto nameListed = [&](const std::string& reader) {
                for (CK_ULONG i = 0; i < count; ++i) {
                    CPkcs11::getReaderName(slots[i], name);
                    if (name == reader)
                        return true;
                }
                return false;
            };

            // A reader that went and came back under its name between two looks is listed
            // under another slot: the card of the slot that went went with it, and no event
            // of the old slot will say so. Before the removals, which pause for seconds.
            for (auto& entry : readers) {
                CReader* reader = entry.second;
                if (!reader->mCardPresent || !reader->mCard ||
                    std::find(slots.begin(), slots.end(), reader->mCard->mSlotId) != slots.end())
                    continue;
                // A reader no longer listed at all is removed below, card and all.
                if (!nameListed(entry.first))
                    continue;
                CBaseLocker guard(self->lock());
                reader->RemoveCard();
                reader->mCardPresent = false;
                ++reader->mEventCount;
                self->notifyChange();
            }

            // At most one reader whose slot is gone, then a pause under the lock.
            bool removed = false;
            for (auto it = readers.begin(); it != readers.end(); ++it) {
                if (nameListed(it->first))
                    continue;
                CBaseLocker guard(self->lock());
                CReader* gone = it->second;
                readers.erase(it);
                delete gone;
                self->notifyChange();
                sleep(kRemovalPause);
                removed = true;
                break;
            }
            if (removed)
                continue;

            // New readers, in slot order.
            for (CK_ULONG i = 0; i < count; ++i) {
                CPkcs11::getReaderName(slots[i], name);
                if (readers.count(name))
                    continue;
                CK_SLOT_INFO info;
                if (f->C_GetSlotInfo(slots[i], &info) != CKR_OK)
                    continue;
                CBaseLocker guard(self->lock());
                auto* reader = new CReader(info, slots[i]);
                reader->mRegistration = ++self->mRegistrations;
                readers[name] = reader;
                reader->Init(slots[i]);
                if (info.flags & CKF_TOKEN_PRESENT) {
                    reader->mCardPresent = true;
                    reader->mCard = self->newCard(slots[i]);
                    reader->InitCard();
                    ++reader->mEventCount;
                }
                self->notifyChange();
            }

            // Card events: the module's own, or where it has none (C_WaitForSlotEvent not
            // supported, as with software tokens) one look at every slot per pass.
            auto cardEvent = [&](CK_SLOT_ID slotId, bool polled) {
                CK_SLOT_INFO info;
                if (f->C_GetSlotInfo(slotId, &info) != CKR_OK)
                    return;
                auto found = readers.find(CPkcs11::getReaderName(slotId));
                if (found == readers.end())
                    return;
                CReader* reader = found->second;
                const bool present = (info.flags & CKF_TOKEN_PRESENT) != 0;
                auto insert = [&] {
                    reader->mCard = self->newCard(slotId);
                    reader->InitCard();
                    reader->mCardPresent = true;
                    ++reader->mEventCount;
                    self->notifyChange();
                };
                auto remove = [&] {
                    reader->RemoveCard();
                    reader->mCardPresent = false;
                    ++reader->mEventCount;
                    self->notifyChange();
                };
                if (present && !reader->mCardPresent) {
                    CBaseLocker guard(self->lock());
                    insert();
                } else if (!present && reader->mCardPresent) {
                    CBaseLocker guard(self->lock());
                    remove();
                } else if (!polled && present && reader->mCard &&
                           cardSwapped(f, slotId, *reader->mCard)) {
                    // The removal and the insertion this pass did not see apart: counted
                    // both, so that whoever follows the reader sees the card go and another
                    // come. A look without an event cannot tell a swap from a card that
                    // changed, so polling follows presence only.
                    CBaseLocker guard(self->lock());
                    remove();
                    insert();
                }
            };
            for (int poll = 0; poll < kEventPolls; ++poll) {
                usleep(kEventPollPause);
                // A module whose list has no C_WaitForSlotEvent is looked at as well.
                if (!f->C_WaitForSlotEvent)
                    self->mPollSlots = true;
                if (self->mPollSlots) {
                    if (poll == 0)
                        for (CK_ULONG i = 0; i < count; ++i)
                            cardEvent(slots[i], true);
                    continue;
                }
                CK_SLOT_ID slotId = 0;
                const CK_RV rv = f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slotId, nullptr);
                if (rv == CKR_FUNCTION_NOT_SUPPORTED)
                    self->mPollSlots = true;
                if (rv != CKR_OK)
                    continue;
                cardEvent(slotId, false);
            }
            self->joinCardThreads(false);
        } catch (...) {
            // A lock or thread failure loses this pass only; the next one starts afresh.
        }
    }
    self->joinCardThreads(true);
    return nullptr;
}

std::shared_ptr<CCard> CSmartCardReaders::newCard(CK_SLOT_ID slotId)
{
    auto card = std::make_shared<CCard>(slotId);
    // A card read is a change too: whoever waits for its information wakes at once.
    card->mOnInfoRead = [this] { notifyChange(); };
    return card;
}

void CSmartCardReaders::joinCardThreads(bool wait)
{
    // The listener is the only writer of the map and of the readers' cards, so it reads
    // them without the lock.
    for (auto& entry : mReaderMap)
        if (entry.second->mCard)
            entry.second->mCard->JoinInfoThread(wait);
}
