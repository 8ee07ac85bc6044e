// A lock that is a recursive in-process mutex, or, when given a name, a SysV
// semaphore shared by every process that uses the same name. A named lock also holds
// a mutex of its own process, and it goes on with that alone, for the rest of the run
// and after one line on stderr, when its semaphore cannot be used safely or is not
// given back in time: another local user can neither stop nor freeze the tool.
#pragma once
#include <pthread.h>
#include <string>

class CBaseLockable {
public:
    CBaseLockable();
    virtual void Init(const char* name, unsigned long timeout);
    virtual void Cleanup();
    virtual ~CBaseLockable();
    virtual void Lock();
    virtual void Free();
    // Readers-writer use: an exclusive holder keeps the lock, shared holders only count.
    virtual void GetExclusive();
    virtual void GetShared();
    virtual void Release();
    // Takes the lock only when that needs no wait; true when taken.
    bool TryLock();

    CBaseLockable(const CBaseLockable&) = delete;
    CBaseLockable& operator=(const CBaseLockable&) = delete;

    long sharedCount() const { return mSharedCount; }
    bool isLocked() const { return mLocked; }
    // Named mode: whether the semaphore still takes part (false once fallen back).
    bool sharesAcrossProcesses() const { return mNamed && mSemId >= 0; }

private:
    void initMutex(int type);
    // Named mode, mMutex held: the semaphore as well (wait: within the bound).
    bool lockSemaphore(bool wait);
    void fallBack(const char* why);

    long mSharedCount;  // -1 while held exclusively
    pthread_mutex_t mMutex;
    int mSemId;    // named mode; -1 once the process's own lock stands in
    bool mLocked;  // one flag, not a count
    unsigned long mTimeout;
    bool mNamed;
    bool mInitialized;
    bool mHoldsSemaphore = false;  // named mode; guarded by mMutex
    std::string mKeyPath;          // named mode, for the one line on stderr
};

class CBaseLocker {
public:
    explicit CBaseLocker(CBaseLockable* lockable) : mLockable(lockable) { mLockable->Lock(); }
    ~CBaseLocker() { mLockable->Free(); }
    CBaseLocker(const CBaseLocker&) = delete;
    CBaseLocker& operator=(const CBaseLocker&) = delete;

private:
    CBaseLockable* mLockable;
};
