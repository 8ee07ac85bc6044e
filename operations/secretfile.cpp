#include "operations/secretfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "operations/secretbytes.h"

namespace {
// The files hold a password or a key, not a document.
constexpr off_t kMaxSecretSize = 4096;
}  // namespace

bool CSecretFile::read(const QString& path, CSecretBytes& out, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Opened first and checked on what was opened: nothing can be swapped in between.
    // Non-blocking, so that a FIFO in its place never stalls the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(tr("The secret file %1 cannot be read: %2.")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(tr("The secret file %1 is not a regular file.").arg(path));
    if (st.st_uid != ::geteuid())
        return refuse(tr("The secret file %1 belongs to another user.").arg(path));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(tr("Others may read or change the secret file %1 (mode %2): allow its "
                         "owner alone (chmod 600).")
                          .arg(path)
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (st.st_size > kMaxSecretSize)
        return refuse(
            tr("The secret file %1 is larger than %2 bytes.").arg(path).arg(kMaxSecretSize));
    char buf[kMaxSecretSize + 1];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            explicit_bzero(buf, sizeof buf);
            return refuse(tr("The secret file %1 cannot be read: %2.")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    if (got > size_t(kMaxSecretSize)) {
        explicit_bzero(buf, sizeof buf);
        return refuse(
            tr("The secret file %1 is larger than %2 bytes.").arg(path).arg(kMaxSecretSize));
    }
    size_t len = got;
    if (len > 0 && buf[len - 1] == '\n') {
        --len;
        if (len > 0 && buf[len - 1] == '\r')
            --len;
    }
    if (len == 0) {
        explicit_bzero(buf, sizeof buf);
        return refuse(tr("The secret file %1 is empty.").arg(path));
    }
    out.assign(buf, len);
    explicit_bzero(buf, sizeof buf);
    return true;
}
