#include "operations/audit.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QObject>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "os/safesave.h"

namespace {

void systemSyslog(int priority, const char* line)
{
    // Opened on every line: cheap, and no other part of the tool touches openlog.
    openlog("nordkey-format", LOG_PID, LOG_USER);
    syslog(priority, "%s", line);
    closelog();
}

std::atomic<CAuditTrail::SyslogSink> sSyslog{&systemSyslog};
std::atomic<bool> sWarned{false};

QString userName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(geteuid());
}

QString hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

std::string homeDir()
{
    const char* home = getenv("HOME");
    if (home && *home)
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QJsonObject cardRecordFields(const CCardRecord& r)
{
    QJsonObject o;
    o.insert("time", r.time.toUTC().toString(Qt::ISODateWithMs));
    o.insert("reader", r.reader);
    o.insert("serial", r.serial);
    o.insert("card", r.card);
    o.insert("profile", r.profile);
    o.insert("profileSha256", r.profileSha256);
    o.insert("outcome", r.outcome);
    o.insert("message", r.message);
    o.insert("ms", double(r.ms));
    return o;
}

QByteArray jsonLine(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

namespace {

// Bytes the start-up check writes and takes away again: one block, so that the write
// needs room of its own on the disk however full the file's last block is.
constexpr size_t kProbeBytes = 4096;

struct PrivateFile {
    int fd = -1;
    int dirFd = -1;
    ~PrivateFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (dirFd >= 0)
            ::close(dirFd);
    }
};

QString notRegularText() { return QObject::tr("not a regular file of yours"); }

// Opens path for appending, under an exclusive lock against the tool's other writers:
// created 0600 when missing, never through a symbolic link, never waiting for a FIFO's
// reader (O_NONBLOCK), only a regular file of this user, its mode narrowed to 0600.
// Its folder is kept open for syncing. False with *error set.
bool openPrivate(const std::string& path, PrivateFile& file, struct stat& st, QString* error)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    file.dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file.dirFd >= 0)
        file.fd =
            ::openat(file.dirFd, base.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (file.fd < 0) {
        // ENXIO: a FIFO nobody reads, a socket or a device without its driver.
        if (error)
            *error = errno == ENXIO ? notRegularText() : errnoText(errno);
        return false;
    }
    if (::fstat(file.fd, &st) != 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (error)
            *error = notRegularText();
        return false;
    }
    bool ok = (st.st_mode & 077) == 0 || ::fchmod(file.fd, 0600) == 0;
    // The size under the lock is where this writer's bytes begin.
    ok = ok && ::flock(file.fd, LOCK_EX) == 0 && ::fstat(file.fd, &st) == 0;
    if (!ok && error)
        *error = errnoText(errno);
    return ok;
}

// The file's data and its folder's entry on disk; a folder that cannot be synced at all
// (EINVAL) does not count.
bool syncWithFolder(const PrivateFile& file)
{
    return ::fdatasync(file.fd) == 0 && (::fsync(file.dirFd) == 0 || errno == EINVAL);
}

}  // namespace

bool appendPrivateLine(const std::string& path, const QByteArray& line, QString* error)
{
    PrivateFile file;
    struct stat st;
    if (!openPrivate(path, file, st, error))
        return false;
    if (NkFiles::writeAll(file.fd, line.constData(), size_t(line.size())) && syncWithFolder(file))
        return true;
    const int saved = errno;
    // No torn line for the next reader: what this write began is taken back.
    if (::ftruncate(file.fd, st.st_size) == 0)
        ::fdatasync(file.fd);
    if (error)
        *error = errnoText(saved);
    return false;
}

bool checkPrivateFile(const std::string& path, bool writeProbe, QString* error)
{
    PrivateFile file;
    struct stat st;
    if (!openPrivate(path, file, st, error))
        return false;
    if (!writeProbe)
        return true;
    const std::string probe(kProbeBytes, '\n');
    const bool ok =
        NkFiles::writeAll(file.fd, probe.data(), probe.size()) && ::fdatasync(file.fd) == 0;
    const int saved = errno;
    // The file as it was, whether the probe got onto the disk or not.
    const bool restored = ::ftruncate(file.fd, st.st_size) == 0 && syncWithFolder(file);
    if (!ok || !restored) {
        if (error)
            *error = errnoText(ok ? errno : saved);
        return false;
    }
    return true;
}

QString fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

std::string CAuditTrail::logPath()
{
    const std::string home = homeDir();
    return (home.empty() ? std::string(".") : home) + "/.kor/audit.log";
}

namespace {

// Makes the log's folder when missing and runs write on the log's path; the warning to
// show when this is the process's first failure, else an empty text.
template <typename Write> QString onAuditLog(Write write)
{
    try {
        const std::string path = CAuditTrail::logPath();
        const std::string dir = path.substr(0, path.rfind('/'));
        QString why;
        // The folder is the user's configuration folder too; made private when missing.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            why = errnoText(errno);
        else if (write(path, &why))
            return QString();
        if (!sWarned.exchange(true))
            return QObject::tr("The audit log %1 could not be written: %2")
                .arg(QString::fromStdString(path), why);
    } catch (...) {
        if (!sWarned.exchange(true))
            return QObject::tr("The audit log could not be written.");
    }
    return QString();
}

}  // namespace

QString CAuditTrail::check()
{
    return onAuditLog(
        [](const std::string& path, QString* why) { return checkPrivateFile(path, false, why); });
}

QString CAuditTrail::append(const CCardRecord& record)
{
    QByteArray line;
    try {
        QJsonObject fields = cardRecordFields(record);
        fields.insert("operation", record.operation);
        fields.insert("user", userName());
        fields.insert("host", hostName());
        line = jsonLine(fields);

        const int priority = record.outcome == QLatin1String("failed") ? LOG_WARNING : LOG_NOTICE;
        sSyslog.load()(priority, line.left(line.size() - 1).constData());
    } catch (...) {
        if (!sWarned.exchange(true))
            return QObject::tr("The audit log could not be written.");
        return QString();
    }
    return onAuditLog([&line](const std::string& path, QString* why) {
        return appendPrivateLine(path, line, why);
    });
}

CAuditTrail::SyslogSink CAuditTrail::setSyslogSink(SyslogSink sink)
{
    return sSyslog.exchange(sink ? sink : &systemSyslog);
}

namespace {

QString trimmedCardText(const std::string& bytes)
{
    QString text = QString::fromLatin1(bytes.data(), int(bytes.size()));
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
        text.chop(1);
    return text;
}

}  // namespace

CCardRecord runAudited(COperation& op, const COperationContext& context, COperationResult* result)
{
    // Before the card is touched: a log that cannot take the line (a FIFO, a folder) is
    // reported now, and the operation goes on.
    const QString early = CAuditTrail::check();
    if (!early.isEmpty() && context.host)
        context.host->showMessage(early);
    CCardRecord record;
    record.operation = op.auditName();
    record.reader = QString::fromStdString(context.readerName);
    QString profileDirectory;
    if (op.auditProfile(record.profile, profileDirectory))
        record.profileSha256 = fileSha256(profileDirectory + QLatin1Char('/') + record.profile);
    if (context.card) {
        CBaseLocker guard(context.card->lock());
        record.serial = trimmedCardText(context.card->mSerialNumber);
        record.card = trimmedCardText(context.card->mName);
    }

    QElapsedTimer clock;
    clock.start();
    const COperationResult outcome = op.run();
    record.ms = clock.elapsed();
    record.time = QDateTime::currentDateTimeUtc();
    record.message = outcome.message;
    if (context.card && record.serial.isEmpty()) {
        // Read by the operation itself when the card's information was not read before.
        CBaseLocker guard(context.card->lock());
        record.serial = trimmedCardText(context.card->mSerialNumber);
        record.card = trimmedCardText(context.card->mName);
    }
    switch (outcome.outcome) {
    case EOutcome::Succeeded:
        record.outcome = record.operation == QLatin1String("format")
                             ? QStringLiteral("personalized")
                             : QStringLiteral("done");
        break;
    case EOutcome::Declined:
        record.outcome = QStringLiteral("cancelled");
        break;
    case EOutcome::Failed:
    case EOutcome::NoCard:
        record.outcome = QStringLiteral("failed");
        break;
    }
    if (result)
        *result = outcome;
    if (outcome.outcome == EOutcome::NoCard)
        return record;

    const QString warning = CAuditTrail::append(record);
    if (!warning.isEmpty() && context.host)
        context.host->showMessage(warning);
    return record;
}
