#include "os/cbaselockable.h"

#include <unistd.h>

#include "os/osutils.h"

CBaseLockable::CBaseLockable()
    : mSharedCount(0), mMutex(), mSemId(0), mLocked(false), mTimeout(0), mNamed(false),
      mInitialized(false)
{
}

void CBaseLockable::Init(const char* name, unsigned long timeout)
{
    mSharedCount = 0;
    mTimeout = timeout;
    if (name) {
        mNamed = true;
        bool created = false;
        mSemId = COsUtils::SemaphoreCreate(name, created);
    } else {
        pthread_mutexattr_t attr;
        if (pthread_mutexattr_init(&attr) != 0)
            throw COsUtils::GeneralError();
        const bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                        pthread_mutex_init(&mMutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        if (!ok)
            throw COsUtils::GeneralError();
    }
    mInitialized = true;
}

void CBaseLockable::Cleanup()
{
    if (mLocked) {
        try {
            Free();
        } catch (...) {
            // The mutex goes even when freeing it threw; that error is the one to report.
            if (!mNamed && mInitialized)
                pthread_mutex_destroy(&mMutex);
            mInitialized = false;
            throw;
        }
    }
    if (!mNamed && mInitialized)
        COsUtils::MutexClose(mMutex);  // a mutex still held elsewhere is reported, not dropped
    mInitialized = false;
}

CBaseLockable::~CBaseLockable()
{
    try {
        Cleanup();
    } catch (...) {
        // A destructor must not throw; the lock is gone either way.
    }
}

void CBaseLockable::Lock()
{
    if (mNamed) {
        COsUtils::SemaphoreLock(mSemId, mTimeout);
    } else if (pthread_mutex_lock(&mMutex) != 0) {
        throw COsUtils::MutexBad();
    }
    mLocked = true;
}

void CBaseLockable::Free()
{
    // Cleared while still held, so that the next holder's write does not race with it.
    const bool wasLocked = mLocked;
    mLocked = false;
    if (mNamed) {
        try {
            COsUtils::SemaphoreUnlock(mSemId);
        } catch (...) {
            mLocked = wasLocked;
            throw;
        }
    } else if (pthread_mutex_unlock(&mMutex) != 0) {
        mLocked = wasLocked;
        throw COsUtils::MutexBad();
    }
}

bool CBaseLockable::TryLock()
{
    if (mNamed) {
        try {
            COsUtils::SemaphoreLock(mSemId, 0);
        } catch (const COsUtils::MutexBad&) {
            return false;
        }
    } else if (pthread_mutex_trylock(&mMutex) != 0) {
        return false;
    }
    mLocked = true;
    return true;
}

void CBaseLockable::GetExclusive()
{
    Lock();
    // Shared holders release without the lock, so waiting while holding it lets them go
    // and keeps new ones out.
    while (COsUtils::FetchAndAdd(&mSharedCount, 0) != 0)
        usleep(1000);
    mSharedCount = -1;
}

void CBaseLockable::GetShared()
{
    Lock();
    COsUtils::FetchAndIncrement(&mSharedCount);
    Free();
}

void CBaseLockable::Release()
{
    if (mSharedCount == -1) {
        mSharedCount = 0;
        Free();
        return;
    }
    if (COsUtils::FetchAndDecrement(&mSharedCount) < 0) {
        // Leave the count as it was: -1 would read as an exclusive holder.
        COsUtils::FetchAndIncrement(&mSharedCount);
        throw COsUtils::GeneralError();
    }
}
