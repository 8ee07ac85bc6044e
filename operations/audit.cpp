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

bool appendPrivateLine(const std::string& path, const QByteArray& line, QString* error)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        ok = false;
        errno = EPERM;
    }
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0600) == 0;
    ok = ok && NkFiles::writeAll(fd, line.constData(), size_t(line.size())) && ::fdatasync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok && error)
        *error = errnoText(saved);
    return ok;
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

QString CAuditTrail::append(const CCardRecord& record)
{
    try {
        QJsonObject fields = cardRecordFields(record);
        fields.insert("operation", record.operation);
        fields.insert("user", userName());
        fields.insert("host", hostName());
        const QByteArray line = jsonLine(fields);

        const int priority = record.outcome == QLatin1String("failed") ? LOG_WARNING : LOG_NOTICE;
        sSyslog.load()(priority, line.left(line.size() - 1).constData());

        const std::string path = logPath();
        const std::string dir = path.substr(0, path.rfind('/'));
        // The folder is the user's configuration folder too; made private when missing.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            const QString why = errnoText(errno);
            if (!sWarned.exchange(true))
                return QObject::tr("The audit log %1 could not be written: %2")
                    .arg(QString::fromStdString(path), why);
            return QString();
        }
        QString why;
        if (appendPrivateLine(path, line, &why))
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
