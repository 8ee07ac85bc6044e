/*
 * Revokes certificates through a shell command or over CMP and records each attempt in the
 * inventory. CRevoker carries one of the two ways and chooses between them by whether its command
 * is empty. The NkRevocation functions take pending items from the store, pass them to attempt,
 * which calls the revoker and writes the result back, and return outcomes that outcomeText puts
 * into words. A failed revocation is part of an outcome, while a false return means that the
 * inventory could not be read or updated with the request.
 */
#include "operations/revocation.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// What of the command's error output a message keeps.
constexpr int kSaidLimit = 2000;

// The command in a process group of its own, so that a timeout ends what it started too.
class CGroupProcess : public QProcess {
public:
    CGroupProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Runs in the child between fork and exec. With 0, 0 the child leads a new group whose
        // number is its own pid, which is why runCommand can signal the group by the negated pid.
        setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
#endif
};

// Always false, so a caller can set the message and return in one statement.
bool failed(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

}  // namespace

// The command must not be empty: revoke takes an empty one as the sign to use CMP.
std::shared_ptr<const CRevoker> CRevoker::command(const QString& command, int timeoutMs)
{
    std::shared_ptr<CRevoker> revoker(new CRevoker);
    revoker->mCommand = command;
    revoker->mTimeoutMs = timeoutMs;
    return revoker;
}

std::shared_ptr<const CRevoker> CRevoker::cmp(const CCmpOptions& options)
{
    std::shared_ptr<CRevoker> revoker(new CRevoker);
    revoker->mCmp = options;
    return revoker;
}

// Empty when the setting is absent or blank, so a caller can test for a configured command with
// isEmpty.
QString CRevoker::configuredCommand()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                             QStringLiteral("nordkey-format"), QStringLiteral("nordkey-format"));
    return settings.value(QStringLiteral("revoke-command")).toString().trimmed();
}

bool CRevoker::revoke(const CRevocationItem& item, QString* error) const
{
    if (!mCommand.isEmpty())
        return runCommand(item, error);
    // The starting value is only a placeholder; a reason that does not parse is refused and never
    // sent as key compromise.
    ERevocationReason reason = ERevocationReason::KeyCompromise;
    if (!parseRevocationReason(item.reason, reason))
        return failed(error, tr("%1 is no revocation reason.").arg(item.reason));
    // Only CMP needs the certificate itself. A command is run without it too and then gets empty
    // input.
    if (item.pem.isEmpty())
        return failed(error, tr("The inventory holds no copy of the certificate %1, which a "
                                "revocation over CMP sends.")
                                 .arg(item.certSerial));
    return CCmpClient(mCmp).revoke(item.pem.toLatin1(), reason, error);
}

bool CRevoker::runCommand(const CRevocationItem& item, QString* error) const
{
    CGroupProcess process;
    // Starts from the caller's environment so that the command still finds PATH and the like. The
    // item's values travel as variables instead of being pasted into the command line, so the
    // shell does not parse them as part of the command.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NK_CERT_SERIAL"), item.certSerial);
    environment.insert(QStringLiteral("NK_SERIAL"), item.cardSerial);
    environment.insert(QStringLiteral("NK_REVOKE_REASON"), item.reason);
    process.setProcessEnvironment(environment);
    // Nothing of the command reaches the terminal, where a PIN may be typed next.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), mCommand});
    if (!process.waitForStarted(mTimeoutMs))
        return failed(error,
                      tr("The revoke command cannot be started: %1").arg(process.errorString()));
    process.write(item.pem.toLatin1());
    // Gives the command its end of input once the certificate is written; without it, one that
    // reads to the end would wait until the timeout.
    process.closeWriteChannel();
    // Starting and finishing each get the full timeout, so the whole call can take longer than
    // mTimeoutMs.
    if (!process.waitForFinished(mTimeoutMs)) {
        const qint64 pid = process.processId();
        // A pid of 0 means that no process is running, and kill with 0 would signal the caller's
        // own group.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        // Waits for the killed shell to be collected before process is destroyed, but not without
        // limit.
        process.waitForFinished(5000);
        return failed(error, tr("The revoke command did not finish within %1 s.")
                                 .arg(mTimeoutMs / 1000.0, 0, 'g', 3));
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // Keeps the end of the output, where a failing command usually says why it stopped.
    const QString said =
        QString::fromLocal8Bit(process.readAllStandardError()).trimmed().right(kSaidLimit);
    const QString how = process.exitStatus() == QProcess::NormalExit
                            ? tr("status %1").arg(process.exitCode())
                            : tr("killed by a signal");
    return failed(error, said.isEmpty() ? tr("The revoke command failed (%1).").arg(how)
                                        : tr("The revoke command failed (%1): %2").arg(how, said));
}

namespace NkRevocation {

namespace {

// Tries one item and stores the result, success or failure, with the user, host and station of
// identity. Without a revoker nothing is tried or recorded, and the item stays pending.
CRevocationOutcome attempt(CInventory& store, const CRevocationItem& item, const CRevoker* revoker,
                           const CInventoryEvent& identity)
{
    CRevocationOutcome outcome;
    outcome.item = item;
    if (!revoker)
        return outcome;
    outcome.tried = true;
    outcome.revoked = revoker->revoke(item, &outcome.message);
    CInventoryEvent event;
    event.user = identity.user;
    event.host = identity.host;
    event.station = identity.station;
    CInventoryError error;
    // Kept apart from message because the two results are independent: a certificate can be
    // revoked while the inventory fails to note it.
    if (!store.recordRevocation(item, outcome.revoked, outcome.message, event, &error))
        outcome.recordFailure = error.message;
    return outcome;
}

}  // namespace

// True means that the list was read, not that anything was revoked; each outcome tells that. One
// failure does not stop the rest. On false the outcomes are left as they were.
bool revokePending(CInventory& store, const QString& serial, const CRevoker* revoker,
                   const CInventoryEvent& identity, std::vector<CRevocationOutcome>* outcomes,
                   CInventoryError* error)
{
    std::vector<CRevocationItem> pending;
    if (!store.pendingRevocations(serial, &pending, error))
        return false;
    outcomes->clear();
    for (const CRevocationItem& item : pending)
        outcomes->push_back(attempt(store, item, revoker, identity));
    return true;
}

bool revokeSuperseded(CInventory& store, const QString& serial, const QString& sha256,
                      const CRevoker* revoker, const CInventoryEvent& identity,
                      CRevocationOutcome* outcome, CInventoryError* error)
{
    CRevocationItem item;
    // The request is stored before any attempt, so it stays in the inventory if the revocation
    // then fails or no revoker is configured.
    if (!store.requestRevocation(serial, sha256, QStringLiteral("superseded"), &item, error))
        return false;
    *outcome = CRevocationOutcome();
    outcome->item = item;
    std::vector<CRevocationItem> pending;
    if (!store.pendingRevocations(serial, &pending, error))
        return false;
    // Only this certificate is tried, though the card may have others pending. If the list has no
    // match, the outcome keeps the item and counts as not tried.
    for (const CRevocationItem& p : pending)
        if (p.sha256 == sha256 && p.reason == QLatin1String("superseded"))
            *outcome = attempt(store, p, revoker, identity);
    return true;
}

QString outcomeText(const CRevocationOutcome& o)
{
    const CRevocationItem& i = o.item;
    QString text;
    // Tested before tried, which is also set for a revoked item.
    if (o.revoked)
        text = CRevoker::tr("The certificate %1 of the card %2 is revoked (%3).")
                   .arg(i.certSerial, i.cardSerial, i.reason);
    else if (o.tried)
        text = CRevoker::tr("The certificate %1 of the card %2 is not revoked and stays "
                            "pending revocation (%3) for inventory revoke-pending: %4")
                   .arg(i.certSerial, i.cardSerial, i.reason, o.message);
    else
        text = CRevoker::tr("The certificate %1 of the card %2 is pending revocation (%3): no "
                            "revocation is configured; inventory revoke-pending revokes it.")
                   .arg(i.certSerial, i.cardSerial, i.reason);
    // Added to any of the texts above, since a failed record does not change what happened to the
    // certificate.
    if (!o.recordFailure.isEmpty())
        text += QLatin1Char(' ') +
                CRevoker::tr("The inventory did not record it: %1").arg(o.recordFailure);
    return text;
}

}  // namespace NkRevocation
