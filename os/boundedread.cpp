#include "os/boundedread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool NkFiles::readRegularFile(const std::string& path, std::string& out, size_t limit)
{
    int error = 0;
    return readRegularFile(path, out, limit, &error) == EReadRefusal::None;
}

NkFiles::EReadRefusal NkFiles::readRegularFile(const std::string& path, std::string& out,
                                               size_t limit, int* error)
{
    out.clear();
    *error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return EReadRefusal::Unreadable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return EReadRefusal::Unreadable;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return EReadRefusal::NotRegular;
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return EReadRefusal::TooLarge;
    }
    // Room for the whole file and one byte more, so that a file that grew is noticed
    // without the buffer moving (it may hold stored PINs, which the caller wipes).
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    EReadRefusal refusal = EReadRefusal::None;
    for (;;) {
        if (done == out.size()) {
            if (out.size() > limit) {  // more than limit bytes after all
                refusal = EReadRefusal::TooLarge;
                break;
            }
            std::string bigger(std::min(limit + 1, out.size() * 2 + 4096), '\0');
            std::memcpy(&bigger[0], out.data(), done);
            explicit_bzero(&out[0], out.size());
            out.swap(bigger);
        }
        const ssize_t n = ::read(fd, &out[done], out.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            refusal = EReadRefusal::Unreadable;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (refusal != EReadRefusal::None) {
        explicit_bzero(&out[0], out.size());
        out.clear();
        return refusal;
    }
    out.resize(done);
    return EReadRefusal::None;
}
