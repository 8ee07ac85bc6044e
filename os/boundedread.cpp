/*
 * Opens a path, checks the file's type and size on the descriptor rather than on the path, so that
 * the checks and the reads concern the same file, then reads until end of file. The size from
 * fstat is only a first estimate: the loop enforces the limit again on the bytes that arrive. When
 * reading fails, out is left empty.
 */
#include "os/boundedread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int NkFiles::openRegularFile(const std::string& path, bool* notRegular)
{
    *notRegular = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, and the caller is to see why fstat failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *notRegular = true;
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool NkFiles::readRegularFile(const std::string& path, std::string& out, size_t limit)
{
    out.clear();
    bool notRegular = false;
    const int fd = openRegularFile(path, &notRegular);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return false;
    }
    // Room for the whole file and one byte more, so that a file that grew is noticed
    // without the buffer moving (it may hold stored PINs, which the caller wipes).
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    bool ok = true;
    for (;;) {
        if (done == out.size()) {
            // A full buffer of limit + 1 bytes proves the file is too long; a smaller one only
            // means that it grew.
            if (out.size() > limit) {  // more than limit bytes after all
                ok = false;
                break;
            }
            // A 100-byte file starts with 101 bytes of room; once these are full, the next buffer
            // has 101 * 2 + 4096 = 4298, capped at limit + 1.
            std::string bigger(std::min(limit + 1, out.size() * 2 + 4096), '\0');
            std::memcpy(&bigger[0], out.data(), done);
            // Cleared before the swap, as the old buffer is freed with bigger at the end of this
            // block.
            explicit_bzero(&out[0], out.size());
            out.swap(bigger);
        }
        const ssize_t n = ::read(fd, &out[done], out.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        explicit_bzero(&out[0], out.size());
        out.clear();
        return false;
    }
    // Cuts off the spare byte, and more if the file shrank after fstat.
    out.resize(done);
    return true;
}
