// The module's lock, handed to its waiters in the order they came.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korp11 {

// A plain mutex lets a thread that calls back to back (a log-in loop, a personalization's
// run of calls) take it again before a woken waiter gets the processor, and on a busy
// machine the listener then waits for seconds. Taking turns keeps every caller moving.
// Uncontended it costs what a plain mutex costs: no system call.
class FairMutex {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(mMutex);
        const uint64_t ticket = mNextTicket++;
        mTurn.wait(guard, [&] { return mServing == ticket; });
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            ++mServing;
        }
        mTurn.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mTurn;
    uint64_t mNextTicket = 0;
    uint64_t mServing = 0;
};

}  // namespace korp11
