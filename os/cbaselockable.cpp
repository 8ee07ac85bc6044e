#include "os/cbaselockable.h"

#include <cerrno>  // program_invocation_short_name
#include <cstdio>
#include <unistd.h>

#include "os/osutils.h"

CBaseLockable::CBaseLockable()
    : mSharedCount(0), mMutex(), mSemId(0), mLocked(false), mTimeout(0), mNamed(false),
      mInitialized(false)
{
}

void CBaseLockable::initMutex(int type)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        throw COsUtils::GeneralError();
    const bool ok =
        pthread_mutexattr_settype(&attr, type) == 0 && pthread_mutex_init(&mMutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok)
        throw COsUtils::GeneralError();
}

void CBaseLockable::Init(const char* name, unsigned long timeout)
{
    mSharedCount = 0;
    mTimeout = timeout;
    if (name) {
        mNamed = true;
        // Not recursive, as the semaphore is not: a holder's second Lock fails at once
        // instead of waiting for itself.
        initMutex(PTHREAD_MUTEX_ERRORCHECK);
        mKeyPath = COsUtils::SemaphoreKeyPath(name);
        bool created = false;
        try {
            mSemId = COsUtils::SemaphoreCreate(name, created);
        } catch (const COsUtils::GeneralError&) {
            mSemId = -1;
            fallBack("cannot be used safely");
        }
    } else {
        initMutex(PTHREAD_MUTEX_RECURSIVE);
    }
    mInitialized = true;
}

void CBaseLockable::fallBack(const char* why)
{
    mSemId = -1;
    std::fprintf(stderr, "%s: the lock %s %s; this run locks within the process only\n",
                 program_invocation_short_name, mKeyPath.c_str(), why);
}

bool CBaseLockable::lockSemaphore(bool wait)
{
    if (mSemId < 0)
        return true;
    try {
        COsUtils::SemaphoreLock(mSemId, wait ? mTimeout : 0);
        mHoldsSemaphore = true;
    } catch (const COsUtils::MutexTimeout&) {
        fallBack("was not given back in time");
    } catch (const COsUtils::MutexBad&) {
        if (!wait)
            return false;    // taken by another process: the caller asked not to wait
        fallBack("failed");  // removed or taken from us meanwhile
    }
    return true;
}

void CBaseLockable::Cleanup()
{
    if (mLocked) {
        try {
            Free();
        } catch (...) {
            // The mutex goes even when freeing it threw; that error is the one to report.
            if (mInitialized)
                pthread_mutex_destroy(&mMutex);
            mInitialized = false;
            throw;
        }
    }
    if (mInitialized)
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
        const bool wait = mTimeout != 0;
        const int rc = wait ? pthread_mutex_lock(&mMutex) : pthread_mutex_trylock(&mMutex);
        if (rc != 0)
            throw COsUtils::MutexBad();
        if (!lockSemaphore(wait)) {
            pthread_mutex_unlock(&mMutex);
            throw COsUtils::MutexBad();
        }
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
        if (mHoldsSemaphore) {
            mHoldsSemaphore = false;
            try {
                COsUtils::SemaphoreUnlock(mSemId);
            } catch (const COsUtils::MutexBad&) {
                fallBack("failed");  // removed meanwhile: nothing left to give back
            }
        }
        if (pthread_mutex_unlock(&mMutex) != 0) {
            mLocked = wasLocked;
            throw COsUtils::MutexBad();
        }
    } else if (pthread_mutex_unlock(&mMutex) != 0) {
        mLocked = wasLocked;
        throw COsUtils::MutexBad();
    }
}

bool CBaseLockable::TryLock()
{
    if (pthread_mutex_trylock(&mMutex) != 0)
        return false;
    if (mNamed && !lockSemaphore(false)) {
        pthread_mutex_unlock(&mMutex);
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
