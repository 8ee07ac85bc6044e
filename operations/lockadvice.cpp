/*
 * Builds the sentence shown when a reader's lock cannot be had: advice naming the folder and its
 * owner when the lock reports a foreign folder, else the caller's text filled with the lock's own
 * error.
 */
#include "operations/lockadvice.h"

#include <QCoreApplication>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "os/readerlock.h"

namespace {

QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user does not exist and then leaves found null, so both
    // are checked; the number is shown instead.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(qulonglong(uid));
}

}  // namespace

QString readerLockProblem(const CReaderLock& lock, const QString& fileText)
{
    if (lock.foreignFolder().empty())
        return fileText.arg(QString::fromLocal8Bit(lock.error().c_str()));
    const QString folder = QString::fromLocal8Bit(lock.foreignFolder().c_str());
    // Both values go in with one arg call, so a "%2" inside the folder's name is not replaced.
    return QCoreApplication::translate(
               "CReaderLock",
               "The lock folder %1 belongs to another user (%2), so the card operations of "
               "your processes cannot be kept apart there. Ask an administrator to remove it "
               "(rm -r %1), then try again.")
        .arg(folder, userName(lock.foreignOwner()));
}
