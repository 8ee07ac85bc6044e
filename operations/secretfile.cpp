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

CSecretFile::EProblem CSecretFile::readChecked(const QString& path, CSecretBytes& out,
                                               QString* detail)
{
    auto refuse = [&](EProblem problem, const QString& why = QString()) {
        if (detail)
            *detail = why;
        return problem;
    };
    // Opened first and checked on what was opened: nothing can be swapped in between.
    // Non-blocking, so that a FIFO in its place never stalls the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(EProblem::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(EProblem::NotRegular);
    if (st.st_uid != ::geteuid())
        return refuse(EProblem::OtherOwner);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(EProblem::OpenToOthers,
                      QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    const QString limit = QString::number(kMaxSecretSize);
    if (st.st_size > kMaxSecretSize)
        return refuse(EProblem::TooLarge, limit);
    char buf[kMaxSecretSize + 1];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            explicit_bzero(buf, sizeof buf);
            return refuse(EProblem::Unreadable, QString::fromLocal8Bit(std::strerror(saved)));
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    if (got > size_t(kMaxSecretSize)) {
        explicit_bzero(buf, sizeof buf);
        return refuse(EProblem::TooLarge, limit);
    }
    size_t len = got;
    if (len > 0 && buf[len - 1] == '\n') {
        --len;
        if (len > 0 && buf[len - 1] == '\r')
            --len;
    }
    if (len == 0) {
        explicit_bzero(buf, sizeof buf);
        return refuse(EProblem::Empty);
    }
    out.assign(buf, len);
    explicit_bzero(buf, sizeof buf);
    return EProblem::None;
}

bool CSecretFile::read(const QString& path, CSecretBytes& out, QString* error)
{
    QString detail;
    QString why;
    switch (readChecked(path, out, &detail)) {
    case EProblem::None:
        return true;
    case EProblem::Unreadable:
        why = tr("The secret file %1 cannot be read: %2.").arg(path, detail);
        break;
    case EProblem::NotRegular:
        why = tr("The secret file %1 is not a regular file.").arg(path);
        break;
    case EProblem::OtherOwner:
        why = tr("The secret file %1 belongs to another user.").arg(path);
        break;
    case EProblem::OpenToOthers:
        why = tr("Others may read or change the secret file %1 (mode %2): allow its owner alone "
                 "(chmod 600).")
                  .arg(path, detail);
        break;
    case EProblem::TooLarge:
        why = tr("The secret file %1 is larger than %2 bytes.").arg(path, detail);
        break;
    case EProblem::Empty:
        why = tr("The secret file %1 is empty.").arg(path);
        break;
    }
    if (error)
        *error = why;
    return false;
}
