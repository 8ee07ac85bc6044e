#include "app/inventoryreader.h"

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/operationrunner.h"

namespace {

// The reading threads still running, process-wide. The application's end waits for them a
// while (libpq gives up on a server that does not answer within 10 seconds), so that none
// is cut off in a call while the process tears down; the window itself ends without it.
std::mutex sThreadsLock;
std::condition_variable sThreadsDone;
int sThreads = 0;         // guarded by sThreadsLock
bool sWaitAtEnd = false;  // guarded by sThreadsLock: the wait is registered

void waitForReadingThreads()
{
    std::unique_lock<std::mutex> guard(sThreadsLock);
    sThreadsDone.wait_for(guard, std::chrono::seconds(15), [] { return sThreads == 0; });
}

}  // namespace

struct CInventoryReader::CShared {
    struct CJob {
        Read read;
        Done done;
    };

    CInventoryLocation location;
    std::mutex lock;
    // Guarded by lock: the reader the results go to and its queue to the GUI thread, null
    // once it is gone; the reads not begun yet; whether a thread works through them.
    CInventoryReader* receiver = nullptr;
    CGuiThreadQueue* queue = nullptr;
    std::deque<CJob> jobs;
    bool draining = false;
    // Used by the draining thread alone (the lock hands it from one to the next).
    std::unique_ptr<CInventory> store;
};

CInventoryReader::CInventoryReader(const CInventoryLocation& location, QObject* parent)
    : QObject(parent), mShown(location.shown()), mShared(std::make_shared<CShared>()),
      mQueue(new CGuiThreadQueue)
{
    mShared->location = location;
    mShared->receiver = this;
    mShared->queue = mQueue.get();
}

CInventoryReader::~CInventoryReader()
{
    // Results handed over already are dropped with the queue.
    std::lock_guard<std::mutex> guard(mShared->lock);
    mShared->receiver = nullptr;
    mShared->queue = nullptr;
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
    if (!start)
        return;
    {
        std::lock_guard<std::mutex> guard(sThreadsLock);
        ++sThreads;
        if (!sWaitAtEnd)
            qAddPostRoutine(waitForReadingThreads);
        sWaitAtEnd = true;
    }
    // A plain thread, left to end on its own: the dialog never waits for a store, and its
    // start and the locks below are what ThreadSanitizer sees the hand-overs by.
    std::shared_ptr<CShared> shared = mShared;
    std::thread([shared] {
        drain(shared);
        std::lock_guard<std::mutex> guard(sThreadsLock);
        --sThreads;
        sThreadsDone.notify_all();
    }).detach();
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
        // Served on the GUI thread while the queue, and so the reader, still exists.
        shared->queue->post([receiver, done, ok, error] {
            --receiver->mPending;
            done(ok, error);
        });
    }
}
