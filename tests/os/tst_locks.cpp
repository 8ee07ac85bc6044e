// The in-process lock, its shared mode, the named semaphores across processes, and the
// readers' lock files.
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "os/cbaselockable.h"
#include "os/osutils.h"
#include "os/readerlock.h"
#include "tests/support/qtestcompat.h"

namespace {

// A semaphore name of this run only; its key file and semaphore go at the end.
struct ScopedSemName {
    explicit ScopedSemName(const char* stem)
        : name(std::string("nk ") + stem + " " + std::to_string(::getpid()))
    {
    }
    ~ScopedSemName()
    {
        const std::string path = COsUtils::SemaphoreKeyPath(name.c_str());
        const key_t key = ::ftok(path.c_str(), 1);
        if (key != -1) {
            const int id = ::semget(key, 1, 0);
            if (id >= 0)
                ::semctl(id, 0, IPC_RMID);
        }
        ::unlink(path.c_str());
    }
    std::string name;
};

// Runs body in a child process; its exit status is the result.
int inChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A root of the test's own, under which the readers' lock folders are; the root before it
// comes back at the end.
struct ScopedRoot {
    ScopedRoot() : saved(qgetenv("NORDKEY_ROOT"))
    {
        qputenv("NORDKEY_ROOT", QFile::encodeName(dir.path()));
    }
    ~ScopedRoot() { qputenv("NORDKEY_ROOT", saved); }
    QString uid() const { return QString::number(::geteuid()); }
    QString lockFolder() const { return dir.path() + "/tmp/nordkey-format-" + uid(); }
    QString runtimeFolder() const { return dir.path() + "/run/user/" + uid(); }
    // The user's login-session folder, as logind makes it.
    bool makeRuntimeFolder() const
    {
        return QDir().mkpath(runtimeFolder()) &&
               QFile::setPermissions(runtimeFolder(),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QTemporaryDir dir;
    QByteArray saved;
};

}  // namespace

class TestLocks : public QObject {
    Q_OBJECT
private slots:
    void recursiveLockFree();
    void freeFromOtherThreadThrows();
    void sharedCounts();
    void exclusiveWaitsForSharedHolder();
    void cleanupFreesHeldLock();
    void cleanupOfStillHeldMutexThrows();
    void keyFilePath();
    void namedAcrossProcesses();
    void keyFileSymlinkNotFollowed();
    void keyFileDataKept();
    void fetchAndIncrementKeyFile();
    void readerLockAcrossProcesses();
    void readerLockFolderWhateverTheEnvironment_data();
    void readerLockFolderWhateverTheEnvironment();
    void readerLockFolderOfAnotherUser_data();
    void readerLockFolderOfAnotherUser();
    void readerLockFileKeptFresh();
    void readerLockRefused_data();
    void readerLockRefused();
};

void TestLocks::recursiveLockFree()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.Lock();
    lock.Lock();
    QVERIFY(lock.isLocked());
    lock.Free();
    QVERIFY(!lock.isLocked());  // one flag, not a count
    // Still held once: another thread cannot take it.
    bool taken = true;
    std::thread([&] { taken = lock.TryLock(); }).join();
    QVERIFY(!taken);
    lock.Free();
    std::thread([&] {
        taken = lock.TryLock();
        if (taken)
            lock.Free();
    }).join();
    QVERIFY(taken);
}

void TestLocks::freeFromOtherThreadThrows()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.Lock();
    bool threw = false;
    std::thread([&] {
        try {
            lock.Free();
        } catch (const COsUtils::MutexBad&) {
            threw = true;
        }
    }).join();
    QVERIFY(threw);
    lock.Free();
}

void TestLocks::sharedCounts()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.GetShared();
    lock.GetShared();
    QCOMPARE(lock.sharedCount(), 2L);
    lock.Release();
    lock.Release();
    QCOMPARE(lock.sharedCount(), 0L);
    QVERIFY_THROWS_EXCEPTION(COsUtils::GeneralError, lock.Release());
    QCOMPARE(lock.sharedCount(), 0L);  // a failed release does not pose as an exclusive holder
    lock.GetExclusive();
    QCOMPARE(lock.sharedCount(), -1L);
    lock.Release();
    QCOMPARE(lock.sharedCount(), 0L);
    QVERIFY(lock.TryLock());  // the exclusive release freed the lock
    lock.Free();
}

void TestLocks::exclusiveWaitsForSharedHolder()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.GetShared();
    std::atomic<bool> acquired{false};
    std::thread writer([&] {
        lock.GetExclusive();
        acquired = true;
        lock.Release();
    });
    QTest::qWait(100);
    QVERIFY(!acquired);
    lock.Release();  // the shared holder leaves
    writer.join();
    QVERIFY(acquired);
    QCOMPARE(lock.sharedCount(), 0L);
}

void TestLocks::cleanupFreesHeldLock()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.Lock();
    lock.Cleanup();
    QVERIFY(!lock.isLocked());
    lock.Init(nullptr, 0xFFFFFFFF);  // prepared again after teardown
    QVERIFY(lock.TryLock());
    lock.Free();
}

void TestLocks::cleanupOfStillHeldMutexThrows()
{
    CBaseLockable lock;
    lock.Init(nullptr, 0xFFFFFFFF);
    lock.Lock();
    lock.Lock();
    // Cleanup frees once; the mutex is still held, so destroying it fails and says so.
    QVERIFY_THROWS_EXCEPTION(COsUtils::GeneralError, lock.Cleanup());
    QVERIFY(!lock.isLocked());
    lock.Free();     // the second hold
    lock.Cleanup();  // now the mutex goes
    lock.Init(nullptr, 0xFFFFFFFF);
    QVERIFY(lock.TryLock());
    lock.Free();
}

void TestLocks::keyFilePath()
{
    QCOMPARE(COsUtils::SemaphoreKeyPath("card reader"), std::string("/tmp/Semcard_reader"));
    QCOMPARE(COsUtils::SemaphoreKeyPath(" a  b "), std::string("/tmp/Sem_a__b_"));
    ScopedSemName sem("key file");
    CBaseLockable lock;
    lock.Init(sem.name.c_str(), 0);
    const std::string expected = "/tmp/Semnk_key_file_" + std::to_string(::getpid());
    QVERIFY(QFileInfo::exists(QString::fromStdString(expected)));
}

void TestLocks::namedAcrossProcesses()
{
    ScopedSemName sem("shared");
    bool created = false;
    const int id = COsUtils::SemaphoreCreate(sem.name.c_str(), created);
    QVERIFY(created);
    QCOMPARE(::semctl(id, 0, GETVAL), 1);

    // The other process finds the same semaphore, not a new one.
    const int childCreated = inChild([&] {
        bool c = true;
        const int other = COsUtils::SemaphoreCreate(sem.name.c_str(), c);
        return other == id && !c ? 0 : 1;
    });
    QCOMPARE(childCreated, 0);

    CBaseLockable lock;
    lock.Init(sem.name.c_str(), 0);
    lock.Lock();
    // Taken here: the other process cannot take it without waiting...
    QCOMPARE(inChild([&] {
                 CBaseLockable other;
                 other.Init(sem.name.c_str(), 0);
                 try {
                     other.Lock();
                 } catch (const COsUtils::MutexBad&) {
                     return 0;
                 }
                 return 1;
             }),
             0);
    // ...and not recursively here either.
    QVERIFY_THROWS_EXCEPTION(COsUtils::MutexBad, COsUtils::SemaphoreLock(id, 0));
    lock.Free();
    QCOMPARE(inChild([&] {
                 CBaseLockable other;
                 other.Init(sem.name.c_str(), 0);
                 other.Lock();
                 other.Free();
                 return 0;
             }),
             0);
    // A process that dies holding it gives it back.
    QCOMPARE(inChild([&] {
                 COsUtils::SemaphoreLock(id, 0);
                 return 0;
             }),
             0);
    QCOMPARE(::semctl(id, 0, GETVAL), 1);
}

void TestLocks::keyFileSymlinkNotFollowed()
{
    ScopedSemName sem("link");
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    const std::string keyPath = COsUtils::SemaphoreKeyPath(sem.name.c_str());
    QCOMPARE(::symlink(target.toLocal8Bit().constData(), keyPath.c_str()), 0);
    bool created = false;
    QVERIFY_THROWS_EXCEPTION(COsUtils::GeneralError,
                             COsUtils::SemaphoreCreate(sem.name.c_str(), created));
    QVERIFY(!QFileInfo::exists(target));  // nothing created through the link
}

void TestLocks::keyFileDataKept()
{
    ScopedSemName sem("data");
    const std::string keyPath = COsUtils::SemaphoreKeyPath(sem.name.c_str());
    {
        QFile file(QString::fromStdString(keyPath));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    bool created = false;
    COsUtils::SemaphoreCreate(sem.name.c_str(), created);
    QFile file(QString::fromStdString(keyPath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
}

void TestLocks::fetchAndIncrementKeyFile()
{
    long value = 5;
    QCOMPARE(COsUtils::FetchAndIncrement(&value), 6L);
    QCOMPARE(COsUtils::FetchAndDecrement(&value), 5L);
    QCOMPARE(COsUtils::FetchAndDecrement(&value), 4L);
    QVERIFY(QFileInfo::exists("/tmp/SemFetchAndIncSem"));
}

void TestLocks::readerLockAcrossProcesses()
{
    ScopedRoot root;
    QVERIFY(root.dir.isValid());
    std::string error;
    QCOMPARE(CReaderLock::folder(&error), root.lockFolder().toStdString());
    QCOMPARE(QFileInfo(root.lockFolder()).permissions() & 0x0077, 0);
    // A reader's name never reaches the file system as a path.
    const std::string odd = "../Reader/A";
    QVERIFY(CReaderLock::fileName(odd).find('/') == std::string::npos);
    QVERIFY(CReaderLock::fileName(odd) != CReaderLock::fileName("Reader A"));

    CReaderLock held("Reader A");
    QVERIFY(held.tryLock());
    QCOMPARE(inChild([] {
                 CReaderLock same("Reader A");
                 CReaderLock other("Reader B");
                 return !same.tryLock() && same.busy() && same.error().empty() && other.tryLock()
                            ? 0
                            : 1;
             }),
             0);
    held.unlock();

    // A process killed while it holds the lock leaves the reader free.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        CReaderLock mine("Reader A");
        const char ok = mine.tryLock() ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    char ok = 0;
    QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, '1');
    QVERIFY(!held.tryLock() && held.busy());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    QVERIFY(held.tryLock());
    ::close(ready[0]);
    ::close(ready[1]);
}

void TestLocks::readerLockFolderWhateverTheEnvironment_data()
{
    QTest::addColumn<QString>("runtime");  // XDG_RUNTIME_DIR: unset, private or open
    QTest::addColumn<bool>("session");     // the user's login-session folder exists
    for (const bool session : {false, true}) {
        const char* const where = session ? ", in a login session" : ", no login session";
        QTest::newRow(qPrintable(QString("XDG_RUNTIME_DIR unset") + where)) << "unset" << session;
        QTest::newRow(qPrintable(QString("XDG_RUNTIME_DIR private") + where))
            << "private" << session;
        QTest::newRow(qPrintable(QString("XDG_RUNTIME_DIR others may enter") + where))
            << "open" << session;
    }
}

void TestLocks::readerLockFolderWhateverTheEnvironment()
{
    // A window of a desktop session and a station started over su, cron or ssh see other
    // environments: both lock the same file, or both could work on one card.
    QFETCH(QString, runtime);
    QFETCH(bool, session);
    ScopedRoot root;
    QVERIFY(root.dir.isValid());
    if (session)
        QVERIFY(root.makeRuntimeFolder());
    QTemporaryDir variable;
    QVERIFY(variable.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        QVERIFY(QFile::setPermissions(variable.path(),
                                      runtime == "private"
                                          ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(variable.path()));
    }
    std::string error;
    const std::string folder = CReaderLock::folder(&error);
    CReaderLock held("Reader A");
    const bool locked = held.tryLock();
    // Another process of the user with the other environment.
    const int other = inChild([&] {
        if (runtime == "unset")
            ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(variable.path()).constData(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::string otherError;
        CReaderLock same("Reader A");
        if (CReaderLock::folder(&otherError) != folder)
            return 1;
        return !same.tryLock() && same.busy() ? 0 : 2;
    });
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(folder, root.lockFolder().toStdString());
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY(locked);
    QCOMPARE(other, 0);
}

void TestLocks::readerLockFolderOfAnotherUser_data()
{
    QTest::addColumn<bool>("link");     // a link planted there, else a folder
    QTest::addColumn<bool>("session");  // the user's login-session folder exists
    QTest::newRow("folder, no login session") << false << false;
    QTest::newRow("link, no login session") << true << false;
    QTest::newRow("folder, in a login session") << false << true;
}

void TestLocks::readerLockFolderOfAnotherUser()
{
    // Another local user made /tmp's folder first: said with the path and whose it is, and
    // never used. A process of a login session locks in that session's folder instead.
    QFETCH(bool, link);
    QFETCH(bool, session);
    if (::geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    const uid_t other = 65534;
    ScopedRoot root;
    QVERIFY(root.dir.isValid());
    QVERIFY(QDir().mkpath(root.dir.path() + "/tmp"));
    const QByteArray path = QFile::encodeName(root.lockFolder());
    const QString target = root.dir.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(target));
    if (link) {
        QVERIFY(QFile::link(target, root.lockFolder()));
        QCOMPARE(::lchown(path.constData(), other, other), 0);
    } else {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        QCOMPARE(::chown(path.constData(), other, other), 0);
    }
    if (session)
        QVERIFY(root.makeRuntimeFolder());
    CReaderLock lock("Reader A");
    const bool locked = lock.tryLock();
    std::string error;
    uid_t owner = 0;
    const std::string folder = CReaderLock::folder(&error, &owner);
    struct stat st;
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, other);  // left as it is
    QVERIFY(QDir(target).isEmpty());
    if (session) {
        QVERIFY2(locked, lock.error().c_str());
        QCOMPARE(folder, root.runtimeFolder().toStdString() + "/nordkey-format");
        return;
    }
    QVERIFY(!locked);
    QVERIFY(!lock.busy());
    QCOMPARE(lock.foreignFolder(), path.toStdString());
    QCOMPARE(lock.foreignOwner(), other);
    QVERIFY2(lock.error().find(path.toStdString()) == 0, lock.error().c_str());
    QCOMPARE(folder, std::string());
    QCOMPARE(owner, other);
}

void TestLocks::readerLockFileKeptFresh()
{
    // A cleaner of /tmp removes what has not changed for days: a lock file in use is new.
    ScopedRoot root;
    QVERIFY(root.dir.isValid());
    {
        CReaderLock first("Reader A");
        QVERIFY(first.tryLock());
    }
    const QByteArray file = QFile::encodeName(
        root.lockFolder() + "/" + QString::fromStdString(CReaderLock::fileName("Reader A")));
    const struct timespec old[2] = {{::time(nullptr) - 30 * 86400, 0},
                                    {::time(nullptr) - 30 * 86400, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, file.constData(), old, 0), 0);
    CReaderLock again("Reader A");
    QVERIFY(again.tryLock());
    struct stat st;
    QCOMPARE(::stat(file.constData(), &st), 0);
    QVERIFY(st.st_mtime > ::time(nullptr) - 3600);
}

void TestLocks::readerLockRefused_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("folder is a link") << "folder link";
    QTest::newRow("folder others may enter") << "folder open";
    QTest::newRow("lock file is a link") << "file link";
}

void TestLocks::readerLockRefused()
{
    // Somebody else's folder or a planted link is never used: no lock, and the reason.
    QFETCH(QString, what);
    ScopedRoot root;
    QVERIFY(root.dir.isValid());
    QVERIFY(QDir().mkpath(root.dir.path() + "/tmp"));
    const QString folder = root.lockFolder();
    const QString elsewhere = root.dir.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(
        QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (what == "folder link") {
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QVERIFY(QDir().mkpath(folder));
        const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(
            folder, what == "folder open" ? owner | QFile::ExeGroup | QFile::ExeOther : owner));
        if (what == "file link")
            QVERIFY(QFile::link(elsewhere + "/target",
                                folder + "/" + QString::fromStdString(CReaderLock::fileName("R"))));
    }
    CReaderLock lock("R");
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.busy());
    QVERIFY2(!lock.error().empty(), what.toUtf8().constData());
    QVERIFY(QDir(elsewhere).isEmpty());
}

QTEST_GUILESS_MAIN(TestLocks)
#include "tst_locks.moc"
