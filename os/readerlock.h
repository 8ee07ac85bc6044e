// One card operation per reader at a time, across the processes of one user: a lock file
// per reader in a private folder, held with flock(2) for as long as the operation runs.
// The kernel drops the lock when its process ends, however it ends, so a killed process
// never leaves a reader locked.
//
//   CReaderLock lock(readerName);
//   if (!lock.tryLock()) ...            // busy, or lock.error() says why it cannot be had
//   ... the card operation ...          // released when lock goes
//
// The folder is $XDG_RUNTIME_DIR/nordkey-format, or /tmp/nordkey-format-UID when that
// variable is unset or not the user's own private folder; either must be a folder of this
// user that nobody else may enter. Processes of other users are not held off.
#pragma once
#include <functional>
#include <string>

class CReaderLock {
public:
    explicit CReaderLock(std::string readerName);
    ~CReaderLock();
    CReaderLock(const CReaderLock&) = delete;
    CReaderLock& operator=(const CReaderLock&) = delete;

    // Takes the lock if nobody holds it. False when another holds it (busy() true) or when
    // the lock file cannot be used (error() says why).
    bool tryLock();
    // Waits for the lock, asking giveUp (when given) between tries; false when giveUp said
    // so or on an error.
    bool lock(const std::function<bool()>& giveUp = {});
    void unlock();

    bool locked() const { return mFd >= 0; }
    bool busy() const { return mBusy; }
    // Why the lock file could not be used (errno's text and the path); empty otherwise.
    const std::string& error() const { return mError; }

    // The private folder the lock files live in, made when missing; empty with *error set
    // when it cannot be used.
    static std::string folder(std::string* error);
    // The lock file's name for a reader: reader names are free text, the file name is not.
    static std::string fileName(const std::string& readerName);

private:
    std::string mReader;
    int mFd = -1;
    bool mBusy = false;
    std::string mError;
};
