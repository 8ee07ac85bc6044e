#include "operations/audit.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "operations/inventoryrecorder.h"
#include "os/identity.h"
#include "os/safesave.h"
#include "token/cpkcs11.h"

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
    for (auto it = r.keyFields.begin(); it != r.keyFields.end(); ++it)
        o.insert(it.key(), it.value());
    // A module other than the maker's at its fixed path is named; the maker's lines stay
    // as they were.
    const std::string& module = CPkcs11::ChosenModule();
    if (!module.empty())
        o.insert("module", QString::fromStdString(module));
    if (r.inventoryMissing)
        o.insert("inventory", QStringLiteral("missing"));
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

std::string CAuditTrail::logPath()
{
    const std::string home = NkIdentity::homeFolder();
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
        fields.insert("user", QString::fromLocal8Bit(NkIdentity::userName().c_str()));
        fields.insert("host", QString::fromLocal8Bit(NkIdentity::hostName().c_str()));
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

namespace {

// Forwards every call to the operation's host and adds up the time spent waiting for the
// administrator's answers, which is no card work.
class CWaitClock : public IOperationHost {
public:
    explicit CWaitClock(IOperationHost& target) : mTarget(target) {}
    qint64 waited() const { return mWaited; }

    void progress(int value) override { mTarget.progress(value); }
    void windowStep(EWindowStep step) override { mTarget.windowStep(step); }
    void setCardCell(int row, const QString& text) override { mTarget.setCardCell(row, text); }
    QString shownLabel() override { return mTarget.shownLabel(); }
    void showMessage(const QString& text) override
    {
        timed([&] { return (mTarget.showMessage(text), true); });
    }
    void showResultCode(unsigned long rv) override
    {
        timed([&] { return (mTarget.showResultCode(rv), true); });
    }
    bool askYesNo(const QString& text) override
    {
        return timed([&] { return mTarget.askYesNo(text); });
    }
    CPinAnswer requestPins(const CPinRequest& request) override
    {
        return timed([&] { return mTarget.requestPins(request); });
    }
    bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) override
    {
        return timed([&] { return mTarget.requestResponse(request, response); });
    }
    bool requestLabel(const QString& current, QString& newLabel) override
    {
        return timed([&] { return mTarget.requestLabel(current, newLabel); });
    }
    bool requestSettings(KOR_CARD_INF& settings) override
    {
        return timed([&] { return mTarget.requestSettings(settings); });
    }
    bool requestSecret(const QString& prompt, QString& secret) override
    {
        return timed([&] { return mTarget.requestSecret(prompt, secret); });
    }
    bool givenPin(ELoginRole role, CSecretBytes& pin) override
    {
        return mTarget.givenPin(role, pin);
    }
    // A blank token without a serial gets one from C_InitToken: the inventory records it by
    // that one, so it is asked for whenever the run is recorded there.
    bool awaitsSerial() const override { return mWantsSerial || mTarget.awaitsSerial(); }
    bool serialAssigned(const QString& serial) override
    {
        mAssigned = serial;
        return !mTarget.awaitsSerial() || mTarget.serialAssigned(serial);
    }
    void wantSerial() { mWantsSerial = true; }
    // The serial a blank token got in this run, as it reported it; empty when none.
    const QString& assignedSerial() const { return mAssigned; }
    bool messagesWait() const override { return mTarget.messagesWait(); }

private:
    template <typename Call> auto timed(Call call) -> decltype(call())
    {
        QElapsedTimer clock;
        clock.start();
        auto answer = call();
        mWaited += clock.elapsed();
        return answer;
    }

    IOperationHost& mTarget;
    qint64 mWaited = 0;
    bool mWantsSerial = false;
    QString mAssigned;
};

// The audit trail of one run: a "started" line at the first change to the card, the
// outcome's line when the card work ends (before the final message).
class CAuditedRun : public COperation::ITrail {
public:
    CAuditedRun(COperation& op, const COperationContext& context, const CWaitClock* waits)
        : mOp(op), mContext(context), mWaits(waits)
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
        mRecord.ms = mClock.elapsed() - (mWaits ? mWaits->waited() : 0);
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
        case EOutcome::Cancelled:
            mRecord.outcome = QStringLiteral("cancelled");
            break;
        case EOutcome::Failed:
        case EOutcome::NoCard:
            mRecord.outcome = QStringLiteral("failed");
            break;
        }
        mEnded = true;
        if (outcome == EOutcome::NoCard)
            return;
        if (mContext.inventory) {
            CRecordFacts facts;
            facts.left = mOp.cardLeft();
            facts.stateIfNew = mStateBefore;
            facts.issue = mContext.issue;
            QString warning;
            mRecord.inventoryMissing = !mContext.inventory->record(mRecord, facts, &warning);
            if (!warning.isEmpty() && mContext.host)
                mContext.host->showMessage(warning);
        }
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
        if (mContext.card->mInfoValid && mContext.card->mPersonalized)
            mStateBefore =
                mContext.card->mUserPinInitialized ? ECardState::Active : ECardState::Incomplete;
    }
    // The record with what the operation has learnt meanwhile: the card's information
    // when it was not read before, the profile's hash once read.
    CCardRecord completed()
    {
        if (mRecord.serial.isEmpty())
            readCard();
        if (mRecord.serial.isEmpty() && mWaits)
            mRecord.serial = mWaits->assignedSerial().trimmed();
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
    const CWaitClock* mWaits;
    bool mEnded = false;
    // What the card was as the run began (its last information), for a card the
    // inventory does not know yet.
    ECardState mStateBefore = ECardState::Blank;
};

}  // namespace

CCardRecord runAudited(COperation& op, const COperationContext& context, COperationResult* result)
{
    if (context.inventory && context.card) {
        // A personalization is one the inventory must allow; the others need the store.
        const CIssueTo nobody;
        const CIssueTo* issue = op.auditName() == QLatin1String("format")
                                    ? (context.issue ? context.issue : &nobody)
                                    : nullptr;
        CCardRecord refused;
        refused.operation = op.auditName();
        refused.reader = QString::fromStdString(context.readerName);
        {
            CBaseLocker guard(context.card->lock());
            refused.serial = trimmedCardText(context.card->mSerialNumber);
            refused.card = trimmedCardText(context.card->mName);
        }
        bool storeFailed = false;
        if (!context.inventory->ready(refused.serial, issue, &refused.message, &storeFailed)) {
            refused.time = QDateTime::currentDateTimeUtc();
            refused.outcome = QStringLiteral("failed");
            // The store, not its rules: the inventory holds nothing of this either.
            refused.inventoryMissing = storeFailed;
            if (context.host)
                context.host->showMessage(refused.message);
            if (result)
                *result = {EOutcome::Failed, refused.message};
            return refused;
        }
    }
    // Before the card is touched: a log that cannot take the line (a FIFO, a folder) is
    // reported now, and the operation goes on.
    const QString early = CAuditTrail::check();
    if (!early.isEmpty() && context.host)
        context.host->showMessage(early);
    // ms is the card's time: the questions and dialogs the operation waits on are not in it.
    std::unique_ptr<CWaitClock> waits;
    if (context.host)
        waits.reset(new CWaitClock(*context.host));
    if (waits && context.inventory)
        waits->wantSerial();
    CAuditedRun trail(op, context, waits.get());
    IOperationHost* const host = waits ? op.replaceHost(waits.get()) : nullptr;
    op.setTrail(&trail);
    const COperationResult outcome = op.runBound();
    op.setTrail(nullptr);
    if (waits)
        op.replaceHost(host);
    // Ended without a final message: the card work ended with run().
    if (!trail.ended())
        trail.workEnded(outcome.outcome, outcome.message);
    if (result)
        *result = outcome;
    return trail.record();
}
