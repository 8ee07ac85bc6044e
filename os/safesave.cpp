#include "os/safesave.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Link hops followed before a loop is assumed, as the kernel does.
constexpr int kMaxLinkHops = 40;
// An in-place rewrite keeps the old text to put back on failure; files beyond this are
// not rewritten in place.
constexpr off_t kMaxInPlaceSize = 64 << 20;

std::string dirOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a save of path writes: path itself, or what its links lead to. False for
// a dangling link, a loop, or a path that exists and is not a regular file.
bool resolveTarget(const std::string& path, std::string& target, bool& exists, struct stat& st)
{
    target = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (::lstat(target.c_str(), &st) != 0) {
            exists = false;
            return errno == ENOENT && hop == 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return S_ISREG(st.st_mode);
        }
        char link[4096];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0)
            return false;
        link[n] = '\0';
        target = link[0] == '/' ? std::string(link) : dirOf(target) + "/" + link;
    }
    return false;
}

bool writeAllAt(int fd, const char* data, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool readAllAt(int fd, std::string& out, size_t size)
{
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, &out[done], size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t currentUmask()
{
    // umask() cannot be read without setting it, which would race with other threads.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Umask:", 6) == 0)
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        std::fclose(status);
    }
    return mask & 0777;
}

bool isDigits(const char* text, size_t length)
{
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool processGone(long pid)
{
    return pid > 0 && pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The process that left a temporary of ours beside base, or 0 when the name is none.
// Older builds named theirs ".nk-PID-..." and base + ".tmpPID.N"; those count too.
long temporaryOwner(const std::string& name, const std::string& base)
{
    const std::string ours = NkFiles::temporaryPrefix(base);
    const char* rest = nullptr;
    if (name.compare(0, ours.size(), ours) == 0)
        rest = name.c_str() + ours.size();
    else if (name.compare(0, 4, ".nk-") == 0 && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".tmp") == 0)
        rest = name.c_str() + 4;
    else if (name.compare(0, base.size() + 4, base + ".tmp") == 0)
        rest = name.c_str() + base.size() + 4;
    if (!rest)
        return 0;
    const size_t digits = std::strspn(rest, "0123456789");
    if (!isDigits(rest, digits) || (rest[digits] != '-' && rest[digits] != '.'))
        return 0;
    return std::strtol(rest, nullptr, 10);
}

void removeStaleTemporaries(const std::string& dir, const std::string& base)
{
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        const long owner = temporaryOwner(entry->d_name, base);
        struct stat st;
        // Only plain files, never a link someone planted under such a name.
        if (owner && processGone(owner) &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(d);
}

void syncDir(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The fallback for a folder we may not write in: the file itself, overwritten. Room for
// the new text is reserved first, and the old text is put back if writing fails.
bool rewriteInPlace(const std::string& target, const std::string& content, const struct stat& old)
{
    if (old.st_size > kMaxInPlaceSize)
        return false;
    const int fd = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::string previous;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != old.st_dev ||
        st.st_ino != old.st_ino || !readAllAt(fd, previous, size_t(st.st_size))) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (content.size() > previous.size())
        ok = ::posix_fallocate(fd, 0, off_t(content.size())) == 0;  // a full disk fails here
    ok = ok && writeAllAt(fd, content.data(), content.size(), 0) &&
         ::ftruncate(fd, off_t(content.size())) == 0 && ::fsync(fd) == 0;
    if (!ok) {
        // The save has failed either way; the old text is put back as far as the file lets
        // us, each step only after the one before it worked.
        const bool restored = writeAllAt(fd, previous.data(), previous.size(), 0) &&
                              ::ftruncate(fd, off_t(previous.size())) == 0 && ::fsync(fd) == 0;
        static_cast<void>(restored);
    }
    explicit_bzero(&previous[0], previous.size());
    ::close(fd);
    return ok;
}

bool cannotCreateIn(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::string NkFiles::temporaryPrefix(const std::string& base) { return "." + base + ".nk-tmp-"; }

bool NkFiles::saveFile(const std::string& path, const std::string& content, NewFile newMode)
{
    static std::atomic<unsigned> sequence{0};
    std::string target;
    bool exists = false;
    struct stat old {};
    if (path.empty() || !resolveTarget(path, target, exists, old))
        return false;
    const std::string dir = dirOf(target);
    const std::string base = baseOf(target);
    removeStaleTemporaries(dir, base);

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/" + temporaryPrefix(base) + std::to_string(::getpid()) + "-" +
               std::to_string(sequence++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            if (exists && cannotCreateIn(errno))
                return rewriteInPlace(target, content, old);
            return false;
        }
    }
    if (fd < 0)
        return false;

    bool ok = writeAllAt(fd, content.data(), content.size(), 0) && ::fsync(fd) == 0;
    bool ownerKept = true;
    if (ok && exists) {
        struct stat mine;
        ok = ::fstat(fd, &mine) == 0;
        if (ok && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid))
            ownerKept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    // After the owner: a change of owner clears the set-id bits.
    const mode_t mode = exists ? (old.st_mode & 07777)
                               : (newMode == NewFile::Private ? 0600 : (0666 & ~currentUmask()));
    ok = ok && ownerKept && ::fchmod(fd, mode) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        // A file that is not ours to re-own is still ours to rewrite when we may write it.
        return !ownerKept && rewriteInPlace(target, content, old);
    }
    syncDir(dir);
    return true;
}

bool NkFiles::writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool NkFiles::writeNewFile(int dirFd, const char* name, const char* data, size_t size,
                           unsigned mode, bool syncFolder, bool* created)
{
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    if (created)
        *created = fd >= 0;
    if (fd < 0)
        return false;
    // EINVAL: a folder that cannot be synced (some file systems) keeps the name all the same.
    const bool ok = writeAll(fd, data, size) && ::fsync(fd) == 0 &&
                    (!syncFolder || ::fsync(dirFd) == 0 || errno == EINVAL);
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        ::unlinkat(dirFd, name, 0);
        errno = saved;
    }
    return ok;
}
