// Files that someone else put in place, where the tool reads profiles, the default
// profile and its configuration: each row runs in a child process that must end in
// time without growing, and read what the description reads for such a file.
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/ckordbmanager.h"
#include "config/ckorfiledb.h"
#include "profiles/editorsettings.h"
#include "profiles/passwddb.h"
#include "tests/hardening/isolation.h"

namespace {

// How long the parent waits for a child's answer before it counts as a hang.
const int kTimeoutMs = 20000;
// In KiB like ru_maxrss on Linux, so 64 MiB. That leaves room to read the 10 MiB file whole, but
// not to go on reading /dev/zero.
const long kMaxGrowthKb = 64 * 1024;

// Runs body in a child; its answer, or "hang" / "crash". growthKb: how far the child's
// peak memory rose above what it started with.
QString bounded(const std::function<std::string()>& body, long& growthKb)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    rusage start{};
    ::getrusage(RUSAGE_SELF, &start);
    const pid_t pid = ::fork();
    // The child sends its answer through the pipe and leaves with _exit, so the test's own exit
    // handlers and buffered output do not run a second time.
    if (pid == 0) {
        ::close(fds[0]);
        const std::string answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    QString answer = "hang";
    // Poll also wakes when the child dies without answering, because the parent has closed its own
    // write end and the pipe then has none left. The read returns 0 in that case and the answer is
    // "crash". Only a timeout leaves "hang" in place.
    if (::poll(&p, 1, kTimeoutMs) == 1) {
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        answer = n > 0 ? QString::fromLatin1(buffer, int(n)) : QString("crash");
    }
    // A child that hangs would never end by itself, and the wait below would block with it.
    if (answer == "hang")
        ::kill(pid, SIGKILL);
    ::close(fds[0]);
    // wait4 collects the child, so no zombie stays, and gives the usage of this one child, not the
    // sum over all rows as getrusage would.
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    growthKb = usage.ru_maxrss - start.ru_maxrss;
    return answer;
}

// Returns nothing because QVERIFY and QCOMPARE leave a function with a bare return. A failure ends
// this helper and marks the test as failed.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
}

// The bytes come from the real writer, so the "huge" and "truncated" files start from a genuine
// profile. NORDKEY_ROOT is left pointing at a folder that is gone on return, so the caller must
// set it again afterwards.
QByteArray validProfile()
{
    KORPASSWDINFO record{};
    record.maxChars = 12;
    std::memcpy(record.cardLabel, "Office", 6);
    std::string text;
    QTemporaryDir dir;
    qputenv("NORDKEY_ROOT", dir.path().toLocal8Bit());
    QDir().mkpath(dir.filePath("etc/Velmora/ppf"));
    passwdDB().writeProfile("x.ppf", record);
    QFile file(dir.filePath("etc/Velmora/ppf/x.ppf"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The value is 1 while the default is 0, so a 0 read back shows that the file was not used.
const QByteArray kConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<Nordkey>\r\n\t<readOnlyProfiles>1</readOnlyProfiles>\r\n</Nordkey>\r\n";

}  // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hostile_data();
    void hostile();
};

void TestHostileFiles::initTestCase()
{
    // A skip in initTestCase skips every row, so nothing is planted outside the private
    // namespaces.
    if (!NkIsolated())
        QSKIP("needs root and private IPC and mount namespaces (unshare)");
}

void TestHostileFiles::hostile_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");

    // What the callers see: a profile that is not read ("Failed to load profile."), the
    // fallback to "KorDefault.ppf" (false) or a name read, the value the window reads
    // for readOnlyProfiles: the default 0, or all-ones where no user file can be made.
    struct Place {
        const char* name;
        const char* expected[6];  // FIFO, /dev/zero, directory, 10 MiB, binary, truncated
    };
    // The order must match the six entries of expected, since both are indexed by k.
    const char* const kinds[] = {"fifo", "zero", "directory", "huge", "binary", "truncated"};
    const Place places[] = {
        {"profile", {"false", "false", "false", "false", "false", "false"}},
        {"default profile", {"false", "false", "false", "false", "true:", "true:O"}},
        {"config KOR_DATABASE_PATH", {"0", "0", "0", "0", "0", "0"}},
        {"config /etc/Velmora", {"0", "0", "0", "0", "0", "0"}},
        {"config user", {"all-ones", "all-ones", "all-ones", "0 kept", "0 kept", "0 kept"}},
        {"editor settings", {"shipped", "shipped", "shipped", "shipped", "shipped", "shipped"}},
    };
    for (const Place& place : places)
        for (int k = 0; k < 6; ++k)
            QTest::addRow("%s, %s", place.name, kinds[k])
                << place.name << kinds[k] << place.expected[k];
}

void TestHostileFiles::hostile()
{
    QFETCH(QString, place);
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    // This comes before the environment is set below, because validProfile changes NORDKEY_ROOT.
    // The shipped PIN is likewise read before any override file is planted.
    const QByteArray profile = validProfile();
    const QString shipped = CEditorSettings::defaultUserPin();
    QTemporaryDir tmp;
    const QString root = tmp.filePath("root");
    const QString home = tmp.filePath("home");
    QVERIFY(QDir().mkpath(root + "/etc/Velmora/ppf") && QDir().mkpath(home + "/.kor"));
    qputenv("NORDKEY_ROOT", root.toLocal8Bit());
    qputenv("HOME", home.toLocal8Bit());
    // The environment outlasts a row, so a path set by an earlier "config KOR_DATABASE_PATH" row
    // must be cleared.
    qunsetenv("KOR_DATABASE_PATH");

    QString path;
    QByteArray valid = kConfig;
    if (place == "profile") {
        path = root + "/etc/Velmora/ppf/Office.ppf";
        valid = profile;
    } else if (place == "default profile") {
        path = root + "/etc/Velmora/ppf/KorDefInit.ini";
        // The truncated file keeps 12 bytes: "Office.ppf", the line end and the "1" of "10". The
        // name read back is then just "O", one character instead of ten.
        valid = "Office.ppf\n10\n";
    } else if (place == "config KOR_DATABASE_PATH") {
        path = tmp.filePath("machine.xml");
        qputenv("KOR_DATABASE_PATH", path.toLocal8Bit());
    } else if (place == "editor settings") {
        path = CEditorSettings::overrideFile();
        // Were this file accepted, the PIN read would differ from the shipped one and the answer
        // would be "overridden".
        valid = "[ProfileEditor]\nDefaultUserPin=4711\n";
    } else if (place == "config /etc/Velmora") {
        path = root + "/etc/Velmora/NordkeyClientDB.xml";
    } else {
        path = home + "/.kor/NordkeyClientDB.xml";
    }
    const QByteArray local = path.toLocal8Bit();
    QByteArray content;
    if (kind == "fifo") {
        // Nobody writes to this FIFO, so a plain blocking open would wait for ever and show up as
        // "hang".
        QCOMPARE(::mkfifo(local.constData(), 0666), 0);
    } else if (kind == "zero") {
        // Reading through this link never reaches an end, so a reader without a limit fails on
        // growth or time.
        QCOMPARE(::symlink("/dev/zero", local.constData()), 0);
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else {
        if (kind == "huge")  // a valid file, then 10 MiB of what the format ignores
            content =
                valid + (place.startsWith("config") ? "<!--" + QByteArray(10 << 20, '-') + "-->"
                                                    : QByteArray(10 << 20, '\n'));
        else if (kind == "binary")
            content = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
        else
            content = valid.left(place == "default profile" ? 12 : valid.size() / 2);
        writeFile(path, content);
    }

    long growthKb = 0;
    const QString answer = bounded(
        [&]() -> std::string {
            if (place == "profile") {
                KORPASSWDINFO record;
                return passwdDB().readProfile("Office.ppf", record) ? "true" : "false";
            }
            if (place == "default profile") {
                // The starting text would show up in the answer if the call returned true without
                // setting a name.
                std::string name = "untouched";
                return passwdDB().getDefProfile(name) ? "true:" + name : "false";
            }
            if (place == "editor settings")
                return CEditorSettings::defaultUserPin() == shipped ? "shipped" : "overridden";
            CKorDbManager manager(KOR_REG_DEFAULT, L"");
            const uint64_t value = manager.korReadDWORDKey(false, KOR_KEY_readOnlyProfiles, "");
            return value == ~uint64_t(0) ? "all-ones" : std::to_string(value);
        },
        growthKb);
    QVERIFY2(growthKb < kMaxGrowthKb, qPrintable(QString("grew by %1 KiB").arg(growthKb)));
    // Only the user's configuration is expected to be set aside, and only where a regular file was
    // planted.
    const bool kept = QFileInfo::exists(path + ".damaged");
    QCOMPARE(answer + (kept ? " kept" : ""), expected);
    if (kept) {  // the damaged file's bytes, whole, beside the fresh one
        QFile damaged(path + ".damaged");
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), content);
    }
}

int main(int argc, char** argv)
{
    // Comes before anything else is set up, since it may replace the process and start the program
    // anew with the same arguments.
    NkRunIsolated(argc, argv);
    QCoreApplication app(argc, argv);
    TestHostileFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilefiles.moc"
