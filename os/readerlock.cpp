#include "os/readerlock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "os/paths.h"

namespace {

constexpr int kRetryMs = 20;

std::string errnoText(const std::string& path) { return path + ": " + std::strerror(errno); }

// A folder of this user that nobody else may enter (the lock files must not be planted,
// taken or removed by others).
bool privateFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

struct CFolderProblem {
    std::string error;
    std::string foreign;  // the path, when another user owns it
    uid_t owner = 0;
};

// The folder at path, made 0700 when missing and opened without following a link; -1
// with *problem set.
int openOne(const std::string& path, CFolderProblem* problem)
{
    // A root of a test or the demo need not hold a tmp folder yet.
    if (!NkPaths::underRoot(std::string()).empty())
        ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem->error = errnoText(path);
        return -1;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
        problem->error = path + ": belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        problem->foreign = path;
        problem->owner = st.st_uid;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem->error = errnoText(path);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !privateFolder(st)) {
        ::close(fd);
        problem->error = path + ": not a folder of this user with mode 0700";
        return -1;
    }
    return fd;
}

// The lock folder, opened; -1 with *problem set. /tmp's folder is the same for every
// process of the user. The runtime folder is only there while the user has a login
// session, so it is the way out when another user took /tmp's, not the first choice.
int openFolder(std::string* path, CFolderProblem* problem)
{
    *path = NkPaths::sharedLockDir(::geteuid());
    const int fd = openOne(*path, problem);
    if (fd >= 0 || problem->foreign.empty())
        return fd;
    const std::string runtime = NkPaths::runtimeDir(::geteuid());
    struct stat st;
    if (::lstat(runtime.c_str(), &st) != 0 || !privateFolder(st))
        return -1;
    CFolderProblem inSession;
    const std::string sessionPath = runtime + "/nordkey-format";
    const int sessionFd = openOne(sessionPath, &inSession);
    if (sessionFd < 0)
        return -1;  // what to mend is /tmp's folder
    *problem = CFolderProblem();
    *path = sessionPath;
    return sessionFd;
}

}  // namespace

CReaderLock::CReaderLock(std::string readerName) : mReader(std::move(readerName)) {}

CReaderLock::~CReaderLock() { unlock(); }

std::string CReaderLock::folder(std::string* error, uid_t* foreignOwner)
{
    std::string path;
    CFolderProblem problem;
    const int fd = openFolder(&path, &problem);
    if (fd < 0) {
        *error = problem.error;
        if (foreignOwner && !problem.foreign.empty())
            *foreignOwner = problem.owner;
        return std::string();
    }
    ::close(fd);
    return path;
}

std::string CReaderLock::fileName(const std::string& readerName)
{
    // FNV-1a: two readers that happen to share a file only wait for each other.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : readerName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "reader-%016llx.lock", static_cast<unsigned long long>(hash));
    return name;
}

bool CReaderLock::tryLock()
{
    if (mFd >= 0)
        return true;
    mBusy = false;
    mError.clear();
    mForeignFolder.clear();
    std::string path;
    CFolderProblem problem;
    const int folderFd = openFolder(&path, &problem);
    if (folderFd < 0) {
        mError = problem.error;
        mForeignFolder = problem.foreign;
        mForeignOwner = problem.owner;
        return false;
    }
    const std::string name = fileName(mReader);
    const int fd =
        ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folderFd);
    path += '/' + name;
    if (fd < 0) {
        mError = errnoText(path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        mError = path + ": not a regular file of this user";
        return false;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        mBusy = errno == EWOULDBLOCK;
        if (!mBusy)
            mError = errnoText(path);
        ::close(fd);
        return false;
    }
    // A file in use is new to a cleaner of /tmp that removes what has not changed for days
    // (its successor would lock another file).
    ::futimens(fd, nullptr);
    mFd = fd;
    return true;
}

bool CReaderLock::lock(const std::function<bool()>& giveUp)
{
    while (!tryLock()) {
        if (!mBusy || (giveUp && giveUp()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    return true;
}

void CReaderLock::unlock()
{
    if (mFd < 0)
        return;
    // Closing the only descriptor of the open file releases its lock.
    ::close(mFd);
    mFd = -1;
}
