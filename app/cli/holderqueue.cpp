#include "app/cli/holderqueue.h"

#include <chrono>

namespace {

// A card that finds every free holder claimed looks again after this pause.
constexpr int kBusyPauseMs = 200;

}  // namespace

CHolderQueue::CHolderQueue(CInventory& store, const QStringList& holderIds, const QString& station,
                           int leaseSeconds)
    : mStore(store), mHolderIds(holderIds), mStation(station), mLeaseSeconds(leaseSeconds)
{
    mWorker = std::thread([this] { fetchAhead(); });
}

CHolderQueue::~CHolderQueue()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mQuit = true;
    }
    mChanged.notify_all();
    mWorker.join();
    if (mHasSpare)
        mStore.releaseClaim(mSpare, nullptr);
}

CInventory::EClaim CHolderQueue::claimNow(CHolderClaim* claim, CInventoryError* error)
{
    const CInventory::EClaim result =
        mStore.claimNextHolder(mHolderIds, mStation, mLeaseSeconds, claim, error);
    if (result == CInventory::EClaim::AllIssued) {
        std::lock_guard<std::mutex> guard(mMutex);
        mAllIssued = true;
    }
    return result;
}

void CHolderQueue::fetchAhead()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mQuit || mWanted; });
        if (mQuit)
            return;
        mWanted = false;
        if (mHasSpare) {
            mChanged.notify_all();
            continue;
        }
        mFetching = true;
        lock.unlock();
        CHolderClaim claim;
        CInventoryError error;
        // AllBusy and Failed leave nothing taken ahead: the card's own take asks again.
        const CInventory::EClaim result = claimNow(&claim, &error);
        lock.lock();
        mFetching = false;
        if (result == CInventory::EClaim::Claimed && !mQuit) {
            mSpare = claim;
            mHasSpare = true;
            mSpareAge.start();
        } else if (result == CInventory::EClaim::Claimed) {
            lock.unlock();
            mStore.releaseClaim(claim, nullptr);
            lock.lock();
        }
        mChanged.notify_all();
    }
}

CHolderQueue::ETake CHolderQueue::take(CHolderClaim* claim, CInventoryError* error,
                                       const std::function<bool()>& stopping, bool more)
{
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // A claim on its way, or asked for and not yet begun, is waited for (one call to the
        // store): a claim of this card's own beside it would take the holder after.
        mChanged.wait(lock, [this] { return !mFetching && !mWanted; });
        // Half its lease at most: a claim taken ahead long ago is given back, so that the
        // card's work never outlasts it.
        const bool fresh = mHasSpare && mSpareAge.elapsed() < mLeaseSeconds * 1000LL / 2;
        const bool stale = mHasSpare && !fresh;
        const CHolderClaim spare = mSpare;
        mHasSpare = false;
        if (fresh) {
            *claim = spare;
            mWanted = more;
            mChanged.notify_all();
            return ETake::Claimed;
        }
        lock.unlock();
        if (stale)
            mStore.releaseClaim(spare, nullptr);
    }
    for (;;) {
        switch (claimNow(claim, error)) {
        case CInventory::EClaim::Claimed: {
            std::lock_guard<std::mutex> guard(mMutex);
            mWanted = more;
            mChanged.notify_all();
            return ETake::Claimed;
        }
        case CInventory::EClaim::AllIssued:
            return ETake::AllIssued;
        case CInventory::EClaim::Failed:
            return ETake::Failed;
        case CInventory::EClaim::AllBusy:
            break;
        }
        if (stopping && stopping())
            return ETake::Stopped;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
    }
}

void CHolderQueue::giveBack(const CHolderClaim& claim)
{
    CHolderClaim spare;
    bool hadSpare = false;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return !mFetching; });
        hadSpare = mHasSpare;
        spare = mSpare;
        mHasSpare = false;
    }
    mStore.releaseClaim(claim, nullptr);
    if (hadSpare)
        mStore.releaseClaim(spare, nullptr);
}

void CHolderQueue::cardEnded()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mWanted = true;
    mChanged.notify_all();
}

bool CHolderQueue::allIssued() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mAllIssued;
}
