/*
 * Keeps one PIN file per card in a folder held open by descriptor. open has to succeed first: it
 * creates and checks the folder, and the file operations then name their files relative to that
 * descriptor, refusing to work without it. fileName turns a serial number into the file name for
 * each of them, so they agree on which file belongs to a card. Operations that create or rename a
 * file end with an fsync of the folder, where EINVAL is accepted because some file systems cannot
 * sync a directory.
 */
#include "app/cli/pinfolder.h"
#include "app/cli/clitext.h"

#include <QFile>
#include <QObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/safesave.h"

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

CPinFolder::~CPinFolder()
{
    // A failed open leaves mFd at -1, so there is nothing to close then.
    if (mFd >= 0)
        ::close(mFd);
}

QByteArray CPinFolder::nativeFolderPath(const QString& path)
{
    QByteArray native = QFile::encodeName(path);
    // "pins//" becomes "pins"; the size test keeps "/" from becoming empty.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    return native;
}

bool CPinFolder::open(const QString& path, QString* error)
{
    const QByteArray native = nativeFolderPath(path);
    // The folder and any missing parents, each closed to others from the start.
    for (int slash = native.indexOf('/', 1); slash > 0; slash = native.indexOf('/', slash + 1)) {
        // The search starts at index 1, so the leading slash of an absolute path gives no empty
        // parent. "/a/b/c" makes "/a" and "/a/b" here, and the folder itself after the loop.
        const QByteArray parent = native.left(slash);
        if (::mkdir(parent.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QObject::tr("The PIN folder %1 cannot be created: %2")
                         .arg(QFile::decodeName(parent), errnoText(errno));
            return false;
        }
    }
    // EEXIST says only that the name is taken, perhaps by a file or a link; the open below tells
    // these apart. The mode of an existing folder is not changed.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QObject::tr("The PIN folder %1 cannot be created: %2").arg(path, errnoText(errno));
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY make the type check part of the open itself. They apply to the
    // last name only, so links among the parents are followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The lstat calls below may overwrite errno, and the last message needs the reason of the
        // failed open.
        const int saved = errno;
        struct stat st;
        // The PIN files go into the folder named, never where a link leads.
        if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            *error = QObject::tr("The PIN folder %1 is a symbolic link; give the folder itself.")
                         .arg(path);
        else if (::lstat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            *error = QObject::tr("The PIN folder %1 is not a folder.").arg(path);
        else
            *error =
                QObject::tr("The PIN folder %1 cannot be opened: %2").arg(path, errnoText(saved));
        return false;
    }
    struct stat st;
    // The checks look at the opened descriptor, not at the path, so they hold for the very folder
    // that is used later.
    if (::fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        ::close(fd);
        *error =
            QObject::tr("The PIN folder %1 belongs to another user; it must be yours.").arg(path);
        return false;
    }
    // 077 covers the group and other bits: mode 0750 leaves 050 and is refused, with "0750" in the
    // message. The folder is not tightened on the user's behalf.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        *error = QObject::tr("The PIN folder %1 may be entered by others (mode %2); it must be "
                             "closed to them (mode 0700).")
                     .arg(path, QString::number(st.st_mode & 0777, 8).rightJustified(4, '0'));
        return false;
    }
    // Set only after every check has passed, so isOpen also means that the folder was accepted.
    mFd = fd;
    mPath = path;
    return true;
}

QString CPinFolder::fileName(const QString& serial)
{
    QString name = serial;
    // Padding goes first, or it would turn into underscores: "AB/12  " gives "AB_12.pin". Trailing
    // NUL characters count as padding too, and a serial of nothing but padding gives an empty
    // name.
    while (!name.isEmpty() && (name.endsWith(QLatin1Char(' ')) || name.endsWith(QChar(0))))
        name.chop(1);
    if (name.isEmpty())
        return QString();
    for (QChar& c : name) {
        // Plain ASCII ranges, so an accented letter becomes '_' as well. No '/' or '.' survives,
        // which keeps the name inside the folder.
        const ushort u = c.unicode();
        const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                           (u >= 'a' && u <= 'z') || u == '-' || u == '_';
        if (!plain)
            c = QLatin1Char('_');
    }
    return name + QStringLiteral(".pin");
}

QString CPinFolder::existsText(const QString& serial) const
{
    return CCliText::tr("The PIN file %1/%2 exists already: move it away first.")
        .arg(mPath, fileName(serial));
}

bool CPinFolder::exists(const QString& serial) const
{
    const QString name = fileName(serial);
    // False here means that no file can be looked up, not that one was found missing.
    if (mFd < 0 || name.isEmpty())
        return false;
    struct stat st;
    // A link counts as existing even when its target is missing, which agrees with write: O_EXCL
    // fails on such a name too.
    return ::fstatat(mFd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CPinFolder::readUserPin(const QString& serial, QByteArray& pin, QString* error) const
{
    const QString name = fileName(serial);
    const QString shown = mPath + QLatin1Char('/') + name;
    // Cleared before any check, so a failure does not leave an earlier PIN in it.
    pin.clear();
    if (mFd < 0 || name.isEmpty()) {
        *error = QObject::tr("The card has no serial number to name its PIN file.");
        return false;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below could
    // refuse it.
    const int fd = ::openat(mFd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // The order matters: st is looked at only after fstat has filled it. The size limit equals the
    // buffer below, so an accepted file fits whole.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) {
        const int saved = errno;
        *error =
            fd < 0 ? CCliText::tr("The PIN file %1 cannot be read: %2").arg(shown, errnoText(saved))
                   : CCliText::tr("The PIN file %1 is not a PIN file.").arg(shown);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    char text[4096];
    ssize_t got = 0;
    size_t have = 0;
    // A read may return less than was asked, so the loop goes on to the end of the file or of the
    // buffer. An interrupted read adds nothing and is tried again.
    while (have < sizeof text &&
           ((got = ::read(fd, text + have, sizeof text - have)) > 0 || (got < 0 && errno == EINTR)))
        have += got > 0 ? size_t(got) : 0;
    ::close(fd);
    static const char kKey[] = "User PIN: ";
    // sizeof counts the closing NUL, so the length is 11 - 1 = 10.
    const size_t keyLength = sizeof kKey - 1;
    for (size_t line = 0; line < have;) {
        size_t end = line;
        while (end < have && text[end] != '\n')
            ++end;
        // "User PIN: 1234" is 14 bytes, which leaves 4 for the PIN. A line with nothing after the
        // key does not match, and a later matching line replaces an earlier one.
        if (end - line > keyLength && std::memcmp(text + line, kKey, keyLength) == 0)
            pin = QByteArray(text + line + keyLength, int(end - line - keyLength));
        line = end + 1;
    }
    // A plain memset on a buffer that is not used again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(text, sizeof text);
    if (pin.isEmpty())
        *error = CCliText::tr("The PIN file %1 holds no \"User PIN:\" line.").arg(shown);
    return !pin.isEmpty();
}

bool CPinFolder::write(const QString& serial, const QString& userPin, const QString& adminPin,
                       QString* error)
{
    const QString name = fileName(serial);
    if (mFd < 0 || name.isEmpty()) {
        *error = QObject::tr("The card has no serial number to name its PIN file.");
        return false;
    }
    const QString shown = mPath + QLatin1Char('/') + name;
    // O_EXCL fails on any existing name, links included, so an earlier file is not overwritten.
    // The mode is given at creation, so the file is at no time open to others.
    const int fd = ::openat(mFd, QFile::encodeName(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QObject::tr("The PIN file %1 cannot be created: %2").arg(shown, errnoText(errno));
        return false;
    }
    QByteArray text;
    // An empty PIN gets no line at all. The prefix, with its single blank, is what readUserPin
    // looks for.
    if (!userPin.isEmpty())
        text += "User PIN: " + userPin.toLatin1() + '\n';
    if (!adminPin.isEmpty())
        text += "Admin PIN: " + adminPin.toLatin1() + '\n';
    // The folder too, or a crash could lose the file's name with the only copy of the PINs.
    const bool ok = NkFiles::writeAll(fd, text.constData(), size_t(text.size())) &&
                    ::fsync(fd) == 0 && (::fsync(mFd) == 0 || errno == EINVAL);
    // Kept for the message, since close and unlinkat may change errno.
    const int saved = errno;
    explicit_bzero(text.data(), size_t(text.size()));
    ::close(fd);
    if (!ok) {
        // A half-written file would be taken for the card's PINs.
        ::unlinkat(mFd, QFile::encodeName(name).constData(), 0);
        *error = QObject::tr("The PIN file %1 cannot be written: %2").arg(shown, errnoText(saved));
        return false;
    }
    return true;
}

bool CPinFolder::rename(const QString& fromSerial, const QString& toSerial, QString* error)
{
    // The new name is linked, then the old one removed, then the folder synced; the first failure
    // stops the chain. The file has at least one name at every moment. Two serials that give the
    // same name fail with EEXIST at the link.
    const QString from = fileName(fromSerial);
    const QString to = fileName(toSerial);
    if (mFd < 0 || from.isEmpty() || to.isEmpty()) {
        *error = QObject::tr("The card has no serial number to name its PIN file.");
        return false;
    }
    // A link first: unlike a rename it never replaces a file of that name.
    if (::linkat(mFd, QFile::encodeName(from).constData(), mFd, QFile::encodeName(to).constData(),
                 0) != 0 ||
        ::unlinkat(mFd, QFile::encodeName(from).constData(), 0) != 0 ||
        (::fsync(mFd) != 0 && errno != EINVAL)) {
        const int saved = errno;
        *error = QObject::tr("The PIN file %1 cannot be renamed %2: %3")
                     .arg(mPath + QLatin1Char('/') + from, mPath + QLatin1Char('/') + to,
                          errnoText(saved));
        return false;
    }
    return true;
}

bool CPinFolder::retire(const QString& serial, QString* oldPath, QString* error)
{
    const QString name = fileName(serial);
    if (mFd < 0 || name.isEmpty()) {
        *error = QObject::tr("The card has no serial number to name its PIN file.");
        return false;
    }
    const QByteArray from = QFile::encodeName(name);
    // With ".old-1" and ".old-2" taken, the third pass links ".old-3". Only EEXIST moves on to the
    // next number; any other error ends the search, as it would come back for each one.
    for (int n = 1; n < 10000; ++n) {
        const QString retired = name + QStringLiteral(".old-%1").arg(n);
        // A link first: unlike a rename it never replaces a file of that name.
        if (::linkat(mFd, from.constData(), mFd, QFile::encodeName(retired).constData(), 0) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        // The original name goes only once the link exists, so the PINs stay reachable throughout.
        if (::unlinkat(mFd, from.constData(), 0) != 0 || (::fsync(mFd) != 0 && errno != EINVAL))
            break;
        *oldPath = mPath + QLatin1Char('/') + retired;
        return true;
    }
    *error = QObject::tr("The PIN file %1 cannot be renamed %2: %3")
                 .arg(mPath + QLatin1Char('/') + name,
                      mPath + QLatin1Char('/') + name + QStringLiteral(".old-N"), errnoText(errno));
    return false;
}

bool CPinFolder::voidFile(const QString& serial, QString* voidPath, QString* error)
{
    const QString name = fileName(serial);
    const QString voided = name + QStringLiteral(".void");
    *voidPath = mPath + QLatin1Char('/') + voided;
    if (mFd < 0 || name.isEmpty()) {
        *error = QObject::tr("The card has no serial number to name its PIN file.");
        return false;
    }
    // Unlike the link and unlink in rename and retire, renameat replaces an existing target in one
    // step, which is wanted here.
    if (::renameat(mFd, QFile::encodeName(name).constData(), mFd,
                   QFile::encodeName(voided).constData()) != 0 ||
        (::fsync(mFd) != 0 && errno != EINVAL)) {
        *error = QObject::tr("The PIN file %1 cannot be renamed %2: %3")
                     .arg(mPath + QLatin1Char('/') + name, *voidPath, errnoText(errno));
        return false;
    }
    return true;
}
