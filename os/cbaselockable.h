// A lock that is a recursive in-process mutex, or, when given a name, a SysV
// semaphore shared by every process that uses the same name.
#pragma once
#include <pthread.h>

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

private:
    long mSharedCount;  // -1 while held exclusively
    pthread_mutex_t mMutex;
    int mSemId;
    bool mLocked;  // one flag, not a count
    unsigned long mTimeout;
    bool mNamed;
    bool mInitialized;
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
