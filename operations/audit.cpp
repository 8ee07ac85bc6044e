#include "operations/audit.h"

#include <QElapsedTimer>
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

void syncFolder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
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
        const bool existed = ::access(path.c_str(), F_OK) == 0;
        if (appendPrivateLine(path, line, &why)) {
            // A new log's name is on disk too: a power cut must not lose the first line.
            if (!existed)
                syncFolder(dir);
            return QString();
        }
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

namespace {

// The audit trail of one run: a "started" line at the first change to the card, the
// outcome's line when the card work ends (before the final message).
class CAuditedRun : public COperation::ITrail {
public:
    CAuditedRun(COperation& op, const COperationContext& context) : mOp(op), mContext(context)
    {
        mRecord.operation = op.auditName();
        mRecord.reader = QString::fromStdString(context.readerName);
        readCard();
        mClock.start();
    }

    void changeStarts() override
    {
        CCardRecord start = completed();
        start.time = QDateTime::currentDateTimeUtc();
        start.outcome = QStringLiteral("started");
        start.message.clear();
        start.ms = 0;
        write(start);
    }

    void workEnded(EOutcome outcome, const QString& message) override
    {
        mRecord.ms = mClock.elapsed();
        mRecord.time = QDateTime::currentDateTimeUtc();
        mRecord.message = message;
        mRecord = completed();
        switch (outcome) {
        case EOutcome::Succeeded:
            mRecord.outcome = mRecord.operation == QLatin1String("format")
                                  ? QStringLiteral("personalized")
                                  : QStringLiteral("done");
            break;
        case EOutcome::Declined:
            mRecord.outcome = QStringLiteral("cancelled");
            break;
        case EOutcome::Failed:
        case EOutcome::NoCard:
            mRecord.outcome = QStringLiteral("failed");
            break;
        }
        mEnded = true;
        if (outcome != EOutcome::NoCard)
            write(mRecord);
    }

    bool ended() const { return mEnded; }
    const CCardRecord& record() const { return mRecord; }

private:
    void readCard()
    {
        if (!mContext.card)
            return;
        CBaseLocker guard(mContext.card->lock());
        mRecord.serial = trimmedCardText(mContext.card->mSerialNumber);
        mRecord.card = trimmedCardText(mContext.card->mName);
    }
    // The record with what the operation has learnt meanwhile: the card's information
    // when it was not read before, the profile's hash once read.
    CCardRecord completed()
    {
        if (mRecord.serial.isEmpty())
            readCard();
        CCardRecord record = mRecord;
        QString sha256;
        if (mOp.auditProfile(record.profile, sha256))
            record.profileSha256 = sha256;
        return record;
    }
    void write(const CCardRecord& record)
    {
        const QString warning = CAuditTrail::append(record);
        if (!warning.isEmpty() && mContext.host)
            mContext.host->showMessage(warning);
    }

    COperation& mOp;
    const COperationContext& mContext;
    CCardRecord mRecord;
    QElapsedTimer mClock;
    bool mEnded = false;
};

}  // namespace

CCardRecord runAudited(COperation& op, const COperationContext& context, COperationResult* result)
{
    CAuditedRun trail(op, context);
    op.setTrail(&trail);
    const COperationResult outcome = op.run();
    op.setTrail(nullptr);
    // Ended without a final message: the card work ended with run().
    if (!trail.ended())
        trail.workEnded(outcome.outcome, outcome.message);
    if (result)
        *result = outcome;
    return trail.record();
}
