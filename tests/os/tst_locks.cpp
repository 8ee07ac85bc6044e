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
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    std::string error;
    QCOMPARE(CReaderLock::folder(&error), runtime.path().toStdString() + "/nordkey-format");
    QCOMPARE(QFileInfo(runtime.path() + "/nordkey-format").permissions() & 0x0077, 0);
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
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = runtime.path() + "/nordkey-format";
    const QString elsewhere = runtime.path() + "/elsewhere";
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
