#include "app/inventoryreader.h"

#include <QThreadPool>
#include <deque>
#include <mutex>

struct CInventoryReader::CShared {
    struct CJob {
        Read read;
        Done done;
    };

    CInventoryLocation location;
    std::mutex lock;
    // Guarded by lock: the reader the results go to, null once it is gone; the reads not
    // begun yet; whether a pool thread works through them.
    CInventoryReader* receiver = nullptr;
    std::deque<CJob> jobs;
    bool draining = false;
    // Used by the draining thread alone (the lock hands it from one to the next).
    std::unique_ptr<CInventory> store;
};

CInventoryReader::CInventoryReader(const CInventoryLocation& location, QObject* parent)
    : QObject(parent), mShown(location.shown()), mShared(std::make_shared<CShared>())
{
    mShared->location = location;
    mShared->receiver = this;
}

CInventoryReader::~CInventoryReader()
{
    // Results posted already are dropped with this object's pending events.
    std::lock_guard<std::mutex> guard(mShared->lock);
    mShared->receiver = nullptr;
    mShared->jobs.clear();
}

void CInventoryReader::run(Read read, Done done)
{
    ++mPending;
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(mShared->lock);
        mShared->jobs.push_back({std::move(read), std::move(done)});
        start = !mShared->draining;
        mShared->draining = true;
    }
    if (start) {
        std::shared_ptr<CShared> shared = mShared;
        QThreadPool::globalInstance()->start([shared] { drain(shared); });
    }
}

void CInventoryReader::drain(const std::shared_ptr<CShared>& shared)
{
    for (;;) {
        CShared::CJob job;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (shared->jobs.empty() || !shared->receiver) {
                shared->draining = false;
                return;
            }
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        CInventoryError error;
        // A store that could not be opened is tried again by the next read.
        if (!shared->store)
            shared->store = CInventory::open(shared->location, &error);
        const bool ok = shared->store && job.read(*shared->store, &error);
        std::lock_guard<std::mutex> guard(shared->lock);
        CInventoryReader* receiver = shared->receiver;
        if (!receiver)
            continue;
        Done done = std::move(job.done);
        QMetaObject::invokeMethod(
            receiver,
            [receiver, done, ok, error] {
                --receiver->mPending;
                done(ok, error);
            },
            Qt::QueuedConnection);
    }
}
