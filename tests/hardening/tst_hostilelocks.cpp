// Another local user can neither stop nor freeze the tool through the /tmp/Sem* key
// files and their semaphores. Runs in namespaces of its own (isolation.h); each row
// starts the window in a fresh process (this program with --start-up) after planting
// the row's trap, and that process must start and work, saying why on one stderr line.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/mainwindow.h"
#include "config/ckordbmanager.h"
#include "config/korkeys.h"
#include "os/cbaselockable.h"
#include "os/osutils.h"
#include "tests/hardening/isolation.h"
#include "tests/support/qtestcompat.h"

namespace {

const char* const kCounterKey = "/tmp/SemFetchAndIncSem";

// The start-up path in this process: configuration manager, then the window. Prints
// what worked; exit status 0 only when everything did.
int startUp(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    qputenv("HOME", root.path().toLocal8Bit());
    qunsetenv("KOR_DATABASE_PATH");
    int failures = 0;
    {
        MainWindow window;
        bool offered = false;
        for (QAction* action : window.findChildren<QAction*>())
            offered = offered || action->text() == QStringLiteral("Manage Profiles...");
        std::printf("window %s\n", offered ? "offers profiles" : "withdrew profiles");
        failures += offered ? 0 : 1;
    }
    long value = 41;
    const bool counted =
        COsUtils::FetchAndIncrement(&value) == 42 && COsUtils::FetchAndDecrement(&value) == 41;
    std::printf("counter %s\n", counted ? "works" : "broken");
    failures += counted ? 0 : 1;
    CBaseLockable named;
    named.Init("FetchAndIncSem", 0xFFFFFFFF);
    named.Lock();
    named.Free();
    std::printf("named lock works\n");
    std::fflush(stdout);
    return failures;
}

// A semaphore for the counter's key, made by uid with mode and value; -1 on failure.
int plantSemaphore(uid_t uid, int mode, int value)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        int fd = ::open(kCounterKey, O_RDONLY | O_CREAT, 0644);
        if (fd < 0)
            ::_exit(3);
        ::close(fd);
        const int id = ::semget(::ftok(kCounterKey, 1), 1, IPC_CREAT | IPC_EXCL | mode);
        ::_exit(id >= 0 && ::semctl(id, 0, SETVAL, value) == 0 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void removeCounterSemaphore()
{
    const key_t key = ::ftok(kCounterKey, 1);
    if (key != -1) {
        const int id = ::semget(key, 1, 0);
        if (id >= 0)
            ::semctl(id, 0, IPC_RMID);
    }
    ::unlink(kCounterKey);
}

}  // namespace

class TestHostileLocks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startUp_data();
    void startUp();
    void fallbackStillExcludes();
    void ownSemaphoreIsPrivate();
    void keyMatchesFtok();
};

void TestHostileLocks::initTestCase()
{
    if (!NkIsolated())
        QSKIP("needs root and private IPC and mount namespaces (unshare)");
}

void TestHostileLocks::startUp_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<QString>("why");  // the stderr line's reason; empty: no line
    QTest::newRow("nothing planted") << "none"
                                     << "";
    QTest::newRow("key file links elsewhere") << "link"
                                              << "cannot be used safely";
    QTest::newRow("key file links to /dev/zero") << "link-device"
                                                 << "cannot be used safely";
    QTest::newRow("key file is a FIFO") << "fifo"
                                        << "cannot be used safely";
    QTest::newRow("stranger's semaphore at 0") << "stranger"
                                               << "cannot be used safely";
    QTest::newRow("own semaphore held at 0") << "held"
                                             << "was not given back in time";
}

void TestHostileLocks::startUp()
{
    QFETCH(QString, trap);
    QFETCH(QString, why);
    removeCounterSemaphore();
    QTemporaryDir elsewhere;
    const QByteArray target = elsewhere.filePath("target").toLocal8Bit();
    if (trap == "link")
        QCOMPARE(::symlink(target.constData(), kCounterKey), 0);
    else if (trap == "link-device")
        QCOMPARE(::symlink("/dev/zero", kCounterKey), 0);
    else if (trap == "fifo")
        QCOMPARE(::mkfifo(kCounterKey, 0666), 0);
    else if (trap == "stranger")
        QCOMPARE(plantSemaphore(65534, 0666, 0), 0);  // nobody
    else if (trap == "held")
        QCOMPARE(plantSemaphore(0, 0600, 0), 0);  // ours, as a stopped peer leaves it

    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {"--start-up"});
    QVERIFY(child.waitForFinished(50000));  // no freeze: the wait is bounded
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QStringList err = QString::fromLocal8Bit(child.readAllStandardError())
                                .split('\n', Qt::SkipEmptyParts)
                                .filter(QStringLiteral(" the lock "));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // no abort
    QCOMPARE(out, QStringLiteral("window offers profiles\ncounter works\nnamed lock works\n"));
    QCOMPARE(child.exitCode(), 0);
    if (why.isEmpty()) {
        QVERIFY2(err.isEmpty(), qPrintable(err.join('\n')));
    } else {
        // One line for the counter's lock; the named lock of the check gives a second.
        QVERIFY2(!err.isEmpty() && err.size() <= 2, qPrintable(err.join('\n')));
        QVERIFY2(err.first().contains(QStringLiteral("the lock /tmp/SemFetchAndIncSem ") + why),
                 qPrintable(err.first()));
    }
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(target)));  // nothing made through a link
    removeCounterSemaphore();
}

void TestHostileLocks::fallbackStillExcludes()
{
    // A lock whose key file is a planted link falls back to this process's own lock,
    // which still keeps this process's threads apart and is no more recursive than the
    // semaphore.
    const char* const keyFile = "/tmp/Semnk_fallback";
    QCOMPARE(::symlink("/dev/zero", keyFile), 0);
    CBaseLockable lock;
    lock.Init("nk fallback", 0xFFFFFFFF);
    QVERIFY(!lock.sharesAcrossProcesses());
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CBaseLocker locker(&lock);
            const long seen = counter;
            if (i % 1000 == 0)
                std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    QCOMPARE(counter, 40000L);
    lock.Lock();
    QVERIFY_THROWS_EXCEPTION(COsUtils::MutexBad, lock.Lock());
    QVERIFY(!lock.TryLock());
    lock.Free();
    QVERIFY(lock.TryLock());
    lock.Free();
    ::unlink(keyFile);
}

void TestHostileLocks::ownSemaphoreIsPrivate()
{
    removeCounterSemaphore();
    bool created = false;
    const int id = COsUtils::SemaphoreCreate("nk private", created);
    QVERIFY(created);
    semid_ds ds{};
    QCOMPARE(::semctl(id, 0, IPC_STAT, &ds), 0);
    QCOMPARE(ds.sem_perm.mode & 0777, 0600u);
    // One that an older build made for everyone is narrowed when found.
    QCOMPARE(plantSemaphore(0, 0666, 1), 0);
    created = true;
    const int counter = COsUtils::SemaphoreCreate("FetchAndIncSem", created);
    QVERIFY(!created);
    QCOMPARE(::semctl(counter, 0, IPC_STAT, &ds), 0);
    QCOMPARE(ds.sem_perm.mode & 0777, 0600u);
    ::semctl(id, 0, IPC_RMID);
    ::unlink("/tmp/Semnk_private");
    removeCounterSemaphore();
}

void TestHostileLocks::keyMatchesFtok()
{
    // Peers of older builds derive the key with ftok: the same key, from the file opened.
    removeCounterSemaphore();
    bool created = false;
    const int id = COsUtils::SemaphoreCreate("FetchAndIncSem", created);
    QCOMPARE(::semget(::ftok(kCounterKey, 1), 1, 0), id);
    removeCounterSemaphore();
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--start-up") == 0)
        return startUp(argc, argv);
    NkRunIsolated(argc, argv);
    QApplication app(argc, argv);
    TestHostileLocks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilelocks.moc"
