#include "os/readerlock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRetryMs = 20;

std::string errnoText(const std::string& path) { return path + ": " + std::strerror(errno); }

// A folder of this user that nobody else may enter (the lock files must not be planted,
// taken or removed by others).
bool privateFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string folderPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && runtime[0] == '/' && ::lstat(runtime, &st) == 0 && privateFolder(st))
        return std::string(runtime) + "/nordkey-format";
    return "/tmp/nordkey-format-" + std::to_string(::geteuid());
}

// The folder, made 0700 when missing, opened without following a link; -1 with *error set.
int openFolder(std::string* path, std::string* error)
{
    *path = folderPath();
    if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errnoText(*path);
        return -1;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText(*path);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !privateFolder(st)) {
        ::close(fd);
        *error = *path + ": not a folder of this user with mode 0700";
        return -1;
    }
    return fd;
}

}  // namespace

CReaderLock::CReaderLock(std::string readerName) : mReader(std::move(readerName)) {}

CReaderLock::~CReaderLock() { unlock(); }

std::string CReaderLock::folder(std::string* error)
{
    std::string path;
    const int fd = openFolder(&path, error);
    if (fd < 0)
        return std::string();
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
    std::string path;
    const int folderFd = openFolder(&path, &mError);
    if (folderFd < 0)
        return false;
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
