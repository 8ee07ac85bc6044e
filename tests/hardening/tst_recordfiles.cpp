// The records of card work (the audit log, a station's manifest, its PIN files) through
// the real binary and the card lab when those files are hostile or the disk is full.
// Runs in namespaces of its own (isolation.h) for the tiny file systems of "disk full".
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "profiles/passwddb.h"
#include "tests/hardening/isolation.h"
#include "tests/support/labfixture.h"

namespace {

const QString kDone = "Card was successfully personalized.";
const QString kReaderA = "Records Reader A";
const QString kReaderB = "Records Reader B";
const QString kNotRegular = "not a regular file of yours";
// Longer than any card operation of the lab; a run still going then is hung.
constexpr int kHungMs = 20000;

CLabFixture& lab() { return CLabFixture::instance(); }

KORPASSWDINFO profileRecord(int useUserPin)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Records", 7);
    r.useUserPin = int16_t(useUserPin);
    r.useUnPin = 1;
    std::memcpy(r.userPin, "Abcd1234", 8);
    r.userPinLen = 8;
    std::memcpy(r.unPin, "Wxyz9876", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool personalized(const QString& reader)
{
    const std::optional<korlab::Card> card = lab().card(reader);
    return card && card->personalized;
}

// Fills the file system that holds dir until it takes no more.
bool fill(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir + "/ballast").constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(512, 'b');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

}  // namespace

class TestRecordFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fifoRefused_data();
    void fifoRefused();
    void fullAtStart();
    void manifestFillsUp();
    void syncedWithFolder();

private:
    // The tool started with arguments; its stdout and stderr merged, in order.
    void start(QProcess& process, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Waits for the text in the output gathered so far.
    bool waitFor(QProcess& process, QByteArray& output, const QByteArray& text);
    // Mounts a 64 KiB file system at work/full (false: not here).
    bool mountFull();

    QString auditLog() const { return mHome->path() + "/.kor/audit.log"; }
    QString work() const { return mWork->path(); }

    std::unique_ptr<QTemporaryDir> mHome;
    std::unique_ptr<QTemporaryDir> mWork;
    QString mMounted;
};

void TestRecordFiles::initTestCase() { lab(); }

void TestRecordFiles::init()
{
    lab().reset();
    mHome.reset(new QTemporaryDir);
    mWork.reset(new QTemporaryDir);
    QVERIFY(mHome->isValid() && mWork->isValid());
    qputenv("HOME", QFile::encodeName(mHome->path()));
    const QString profiles = lab().root() + "/etc/Velmora/ppf";
    QDir(profiles).removeRecursively();
    QVERIFY(QDir().mkpath(profiles));
    QVERIFY(QDir().mkpath(mHome->path() + "/.kor"));
    passwdDB store;
    QVERIFY(store.writeProfile("Stored.ppf", profileRecord(1)));
    QVERIFY(store.writeProfile("Random.ppf", profileRecord(2)));
    QVERIFY(lab().plug(kReaderA));
    QVERIFY(lab().plug(kReaderB));
}

void TestRecordFiles::cleanup()
{
    if (!mMounted.isEmpty())
        ::umount2(QFile::encodeName(mMounted).constData(), MNT_DETACH);
    mMounted.clear();
}

void TestRecordFiles::start(QProcess& process, const QStringList& arguments,
                            const QProcessEnvironment& environment)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
    QVERIFY(process.waitForStarted());
}

bool TestRecordFiles::waitFor(QProcess& process, QByteArray& output, const QByteArray& text)
{
    QElapsedTimer clock;
    clock.start();
    while (!(output += process.readAll()).contains(text)) {
        if (clock.elapsed() > kHungMs || process.state() == QProcess::NotRunning)
            return (output += process.readAll()).contains(text);
        process.waitForReadyRead(100);
    }
    return true;
}

bool TestRecordFiles::mountFull()
{
    if (!NkIsolated())
        return false;
    const QString dir = work() + "/full";
    if (!QDir().mkpath(dir) || ::mount("nk-full", QFile::encodeName(dir).constData(), "tmpfs", 0,
                                       "size=64k,mode=0700") != 0)
        return false;
    mMounted = dir;
    return true;
}

void TestRecordFiles::fifoRefused_data()
{
    QTest::addColumn<QString>("fifo");           // "audit" or "manifest"
    QTest::addColumn<bool>("readerOpen");        // somebody reads the FIFO
    QTest::addColumn<QStringList>("arguments");  // MANIFEST: the manifest's path
    QTest::addColumn<int>("status");

    const QStringList format{"format", "--reader", kReaderA, "--profile", "Stored.ppf"};
    const QStringList station{"station",  "--profile", "Stored.ppf", "--manifest",
                              "MANIFEST", "--count",   "1"};
    // The audit log is reported once and the card is personalized all the same.
    QTest::newRow("format, audit log a FIFO") << "audit" << false << format << 0;
    QTest::newRow("format, audit log a FIFO being read") << "audit" << true << format << 0;
    QTest::newRow("station, audit log a FIFO") << "audit" << false << station << 0;
    // A manifest that is none is a usage error, before any card.
    QTest::newRow("station, manifest a FIFO") << "manifest" << false << station << 2;
    QTest::newRow("station, manifest a FIFO being read") << "manifest" << true << station << 2;
}

void TestRecordFiles::fifoRefused()
{
    QFETCH(QString, fifo);
    QFETCH(bool, readerOpen);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    const QString manifest = work() + "/manifest.jsonl";
    const QString fifoPath = fifo == "audit" ? auditLog() : manifest;
    QCOMPARE(::mkfifo(QFile::encodeName(fifoPath).constData(), 0600), 0);
    int reader = -1;
    if (readerOpen) {
        reader = ::open(QFile::encodeName(fifoPath).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }
    arguments.replaceInStrings("MANIFEST", manifest);
    const bool station = arguments.first() == "station";
    if (!station)
        QVERIFY(!lab().insert(kReaderA, {"--serial", "NKFIFO0000000001"}).isEmpty());

    QProcess tool;
    start(tool, arguments);
    QByteArray output;
    if (station && status == 0) {
        QVERIFY2(waitFor(tool, output, "waiting for cards"), output.constData());
        QVERIFY(!lab().insert(kReaderA, {"--serial", "NKFIFO0000000001"}).isEmpty());
    }
    const bool ended = tool.waitForFinished(kHungMs);
    output += tool.readAll();
    if (!ended) {
        ::kill(pid_t(tool.processId()), SIGKILL);
        tool.waitForFinished();
    }
    QVERIFY2(ended, qPrintable("hung on the FIFO: " + QString::fromLocal8Bit(output)));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    const QString text = QString::fromLocal8Bit(output);
    QVERIFY2(tool.exitCode() == status, qPrintable(text));

    if (fifo == "audit") {
        // Said once, before the card work, and the card is done.
        const QString warning =
            "The audit log " + auditLog() + " could not be written: " + kNotRegular;
        QCOMPARE(text.count(warning), 1);
        QVERIFY2(text.indexOf(warning) < text.indexOf(station ? "personalized" : kDone),
                 qPrintable(text));
        QVERIFY(personalized(kReaderA));
        if (station)
            QCOMPARE(readAll(manifest).count('\n'), 1);
    } else {
        QVERIFY2(
            text.contains("The manifest " + manifest + " could not be written: " + kNotRegular),
            qPrintable(text));
        QVERIFY(!text.contains("waiting for cards"));
    }
    if (reader >= 0) {
        char byte;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));  // nothing went into it
        ::close(reader);
    }
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(fifoPath).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestRecordFiles::fullAtStart()
{
    if (!mountFull())
        QSKIP("needs root and a private mount namespace (unshare) for a tiny file system");
    const QString manifest = work() + "/full/manifest.jsonl";
    QVERIFY(fill(work() + "/full"));

    QProcess tool;
    start(tool, {"station", "--profile", "Stored.ppf", "--manifest", manifest});
    const bool ended = tool.waitForFinished(kHungMs);
    const QString text = QString::fromLocal8Bit(tool.readAll());
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    QVERIFY2(ended, qPrintable("station started on a full disk: " + text));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY2(text.contains("The manifest " + manifest +
                           " could not be written: " + QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(text));
    QVERIFY(!text.contains("waiting for cards"));
    QCOMPARE(QFileInfo(manifest).size(), 0);
}

void TestRecordFiles::manifestFillsUp()
{
    if (!mountFull())
        QSKIP("needs root and a private mount namespace (unshare) for a tiny file system");
    // One block of earlier lines: the next line needs a block of its own.
    const QString manifest = work() + "/full/manifest.jsonl";
    QByteArray earlier = "{\"earlier\":\"" + QByteArray(4096 - 15, 'e') + "\"}\n";
    QCOMPARE(earlier.size(), 4096);
    {
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }
    const QString pins = work() + "/pins";

    QProcess tool;
    start(tool, {"station", "--profile", "Random.ppf", "--pins", pins, "--manifest", manifest,
                 "--count", "2"});
    QByteArray output;
    QVERIFY2(waitFor(tool, output, "waiting for cards"), output.constData());
    // The start-up check wrote to the disk and took it back.
    QCOMPARE(readAll(manifest), earlier);

    QVERIFY(fill(work() + "/full"));
    // A slow card is begun, and still in progress when the next one's line fails.
    QVERIFY(lab().latency(kReaderB, 300));
    QVERIFY(!lab().insert(kReaderB, {"--serial", "NKFULL0000000002"}).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(lab().card(kReaderB)->hasBlock, kHungMs);
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKFULL0000000001"}).isEmpty());
    QVERIFY2(waitFor(tool, output, "The station stops"), output.constData());
    // A card put in after that is never started.
    QVERIFY(!lab().swap(kReaderA, {"--serial", "NKFULL0000000003"}).isEmpty());
    const bool ended = tool.waitForFinished(kHungMs);
    output += tool.readAll();
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    const QString text = QString::fromLocal8Bit(output);
    QVERIFY2(ended, qPrintable(text));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 1);
    // The card's line, then the reason and the stop.
    const int reason = text.indexOf("The manifest " + manifest + " could not be written: " +
                                    QString::fromLocal8Bit(strerror(ENOSPC)));
    const int cardLine = text.indexOf("NKFULL0000000001  personalized: " + kDone);
    QVERIFY2(cardLine >= 0 && reason > cardLine, qPrintable(text));
    QVERIFY2(text.indexOf(
                 "The station stops: no card is issued without its line in the manifest.") > reason,
             qPrintable(text));
    // The quick card was done when its line failed, the one in progress then was finished
    // (its line failing too), the one put in later was never started.
    QVERIFY2(text.indexOf("NKFULL0000000002  personalized: " + kDone) > reason, qPrintable(text));
    QVERIFY2(personalized(kReaderB), qPrintable(text));
    QVERIFY2(!personalized(kReaderA) && !lab().card(kReaderA)->hasBlock, qPrintable(text));
    QVERIFY2(!text.contains("NKFULL0000000003"), qPrintable(text));
    QCOMPARE(QDir(pins).entryList(QDir::Files).size(), 2);
    // No torn line after the earlier ones.
    QCOMPARE(readAll(manifest), earlier);
}

void TestRecordFiles::syncedWithFolder()
{
    const QString manifest = work() + "/records/manifest.jsonl";
    const QString pins = work() + "/pins";
    const QString spyLog = work() + "/fsync.log";
    QVERIFY(QDir().mkpath(work() + "/records"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", NK_FSYNC_SPY);
    environment.insert("NK_FSYNC_LOG", spyLog);
    // The spy comes before the sanitizer's runtime in a sanitized build.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                           (environment.contains("ASAN_OPTIONS") ? ":" : "") +
                                           "verify_asan_link_order=0");

    QProcess tool;
    start(tool,
          {"station", "--profile", "Random.ppf", "--pins", pins, "--manifest", manifest, "--count",
           "1"},
          environment);
    QByteArray output;
    QVERIFY2(waitFor(tool, output, "waiting for cards"), output.constData());
    QVERIFY(!lab().insert(kReaderA, {"--serial", "NKSYNC0000000001"}).isEmpty());
    QVERIFY2(tool.waitForFinished(kHungMs), output.constData());
    output += tool.readAll();
    QVERIFY2(tool.exitCode() == 0, output.constData());

    // Each file's sync, then its folder's, so that the file's name is on disk too.
    const QStringList synced = QString::fromLocal8Bit(readAll(spyLog)).split('\n');
    const auto after = [&synced](const QString& file, const QString& folder) {
        int i = 0;
        while (i < synced.size() && !(synced.at(i).endsWith(" file " + file)))
            ++i;
        while (i < synced.size() && !(synced.at(i) == "fsync folder " + folder))
            ++i;
        return i < synced.size();
    };
    const QString pinFile = QDir(pins).canonicalPath() + "/NKSYNC0000000001.pin";
    QVERIFY2(after(pinFile, QDir(pins).canonicalPath()), qPrintable(synced.join('\n')));
    QVERIFY2(after(QFileInfo(manifest).canonicalFilePath(), QFileInfo(manifest).canonicalPath()),
             qPrintable(synced.join('\n')));
}

int main(int argc, char** argv)
{
    NkRunIsolated(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecordFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordfiles.moc"
