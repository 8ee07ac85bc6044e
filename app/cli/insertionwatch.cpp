#include "app/cli/insertionwatch.h"

#include <chrono>

#include "token/ccard.h"
#include "token/csmartcardreaders.h"

namespace {

constexpr int kWatchMs = 1000;  // a look without a change now and then: cheap, and safe

}  // namespace

CInsertionWatch::CInsertionWatch(CSmartCardReaders* readers, Policy policy)
    : mReaders(readers), mPolicy(policy)
{
    // Cards already in a reader were not put in for this run; free slots are taken when
    // asked for.
    look(true);
    // Woken by the listener's changes: no look of its own between them.
    mThread = std::thread([this] {
        while (!mEnd) {
            const unsigned long long seen = mReaders->changes();
            look(false);
            if (!mEnd)
                mReaders->waitForChange(seen, kWatchMs);
        }
    });
}

CInsertionWatch::~CInsertionWatch()
{
    mEnd = true;
    mReaders->notifyChange();
    mThread.join();
}

bool CInsertionWatch::next(Insertion& insertion, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mMutex);
    mArrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [this] { return !mQueue.empty() || mWoken; });
    mWoken = false;
    if (mQueue.empty())
        return false;
    insertion = mQueue.front();
    mQueue.pop_front();
    return true;
}

void CInsertionWatch::wake()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mWoken = true;
    }
    mArrived.notify_one();
}

void CInsertionWatch::remember(const std::string& serial)
{
    if (serial.empty())
        return;
    std::lock_guard<std::mutex> guard(mMutex);
    mSerials.insert(serial);
}

namespace {

struct CTokenFacts {
    bool read = false;  // the token answered
    bool initialized = false;
    std::string serial;
};

CTokenFacts tokenFacts(CCard& card)
{
    CTokenFacts facts;
    CBaseLocker guard(card.lock());
    if (!card.mInfoValid)
        return facts;
    facts.read = true;
    facts.initialized = card.mTokenInitialized;
    facts.serial = card.mSerialNumber;
    while (!facts.serial.empty() && facts.serial.back() == ' ')
        facts.serial.pop_back();
    return facts;
}

}  // namespace

CInsertionWatch::EKind CInsertionWatch::kind(const std::string& reader, CCard& card)
{
    // The maker's readers hold cards a person puts in: every new card is one.
    if (!mPolicy.standardOnly)
        return EKind::Insertion;
    // Decided on what the token says of itself; asked again at the next look.
    if (!card.InfoRead())
        return EKind::Unread;
    const CTokenFacts facts = tokenFacts(card);
    // A card put into a slot that was there (a reader) is a card put in; a slot that
    // appeared is the module's doing.
    const bool newSlot = !mReadersAtStart.count(reader);
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (newSlot && !facts.serial.empty() && mSerials.count(facts.serial))
            return EKind::Moved;
        if (!facts.serial.empty())
            mSerials.insert(facts.serial);
    }
    if (newSlot && facts.read && !facts.initialized && !mPolicy.includeFreeSlots)
        return EKind::FreeSlot;
    return EKind::Insertion;
}

void CInsertionWatch::look(bool atStart)
{
    std::vector<Insertion> found;
    {
        CBaseLocker guard(mReaders->lock());
        for (const auto& reader : mReaders->mReaderMap) {
            if (atStart)
                mReadersAtStart.insert(reader.first);
            std::shared_ptr<CCard> card = reader.second->GetCard();
            std::weak_ptr<CCard>& known = mKnown[reader.first];
            if (!card) {
                known.reset();
                continue;
            }
            if (known.lock() == card)
                continue;
            if (atStart) {
                // Not put in for this run, except a free slot when free slots are asked for.
                known = card;
                if (!mPolicy.standardOnly || !card->InfoRead())
                    continue;
                const CTokenFacts facts = tokenFacts(*card);
                remember(facts.serial);
                if (!facts.read || facts.initialized)
                    continue;
                if (mPolicy.includeFreeSlots)
                    found.push_back(Insertion{reader.first, card});
                else
                    mFreeSlotsLeft.push_back(reader.first);
                continue;
            }
            const EKind what = kind(reader.first, *card);
            if (what == EKind::Unread)
                continue;
            known = card;
            if (what == EKind::Insertion)
                found.push_back(Insertion{reader.first, card});
        }
    }
    if (found.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        for (Insertion& insertion : found)
            mQueue.push_back(std::move(insertion));
    }
    mArrived.notify_one();
}
