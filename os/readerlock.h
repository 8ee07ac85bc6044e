// One card operation per reader at a time, across the processes of one user: a lock file
// per reader in a private folder, held with flock(2) for as long as the operation runs.
// The kernel drops the lock when its process ends, however it ends, so a killed process
// never leaves a reader locked.
//
//   CReaderLock lock(readerName);
//   if (!lock.tryLock()) ...            // busy, or lock.error() says why it cannot be had
//   ... the card operation ...          // released when lock goes
//
// The folder depends on the user alone, never on the environment, so that a window of a
// desktop session and a station started over su, cron or ssh lock the same files:
// /tmp/nordkey-format-UID. Should another user own that path, a process of a login
// session uses /run/user/UID/nordkey-format instead (the runtime folder looked up by
// uid, used only while it is the user's own private folder); one without a session
// cannot lock, and foreignFolder() names the path. Both are under $NORDKEY_ROOT
// (os/paths), so that tests and the demo keep lock domains of their own. The folder must
// be a folder of this user that nobody else may enter. Processes of other users are not
// held off.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>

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
    // The lock folder's path when another user owns what is there (then error() is set
    // too), and that user; empty otherwise.
    const std::string& foreignFolder() const { return mForeignFolder; }
    uid_t foreignOwner() const { return mForeignOwner; }

    // The private folder the lock files live in, made when missing; empty with *error set
    // when it cannot be used (*foreignOwner, when given, set when another user owns it).
    static std::string folder(std::string* error, uid_t* foreignOwner = nullptr);
    // The lock file's name for a reader: reader names are free text, the file name is not.
    static std::string fileName(const std::string& readerName);

private:
    std::string mReader;
    int mFd = -1;
    bool mBusy = false;
    std::string mError;
    std::string mForeignFolder;
    uid_t mForeignOwner = 0;
};
