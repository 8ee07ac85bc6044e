// The one safe save (os/safesave.h) for every file the tool writes: a table of saves
// that keep owners, modes and links or refuse, each also checking that a failed save
// left the old file whole and no temporary behind, and a kill -9 loop during saves.
// Runs in namespaces of its own (isolation.h) for the tiny file system of "disk full".
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/safesave.h"
#include "profiles/passwddb.h"
#include "tests/hardening/isolation.h"

namespace {

const uid_t kStranger = 65534;  // nobody

std::string readAll(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

void writeRaw(const std::string& path, const std::string& content, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
    QCOMPARE(::chmod(path.c_str(), mode), 0);
}

// Names in dir that a save left behind (every temporary starts with ".").
QStringList leftovers(const std::string& dir)
{
    QStringList names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names << QString::fromLocal8Bit(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Runs save in a child process as uid (0: as we are); its result.
bool saveAs(uid_t uid, const std::string& path, const std::string& content)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        ::_exit(NkFiles::saveFile(path, content, NkFiles::NewFile::Plain) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

class TestSafeSave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void saves_data();
    void saves();
    void newProfileIsPrivate();
    void defaultProfileInReadOnlyFolder();
    void killedSaves();
    void newFile_data();
    void newFile();
    void newFileCutShortIsRemoved();
};

void TestSafeSave::initTestCase()
{
    if (!NkIsolated())
        QSKIP("needs root and private IPC and mount namespaces (unshare)");
    ::umask(022);
}

void TestSafeSave::saves_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("mode");  // of the file written (or left), -1: not checked
    QTest::addColumn<int>("owner");

    QTest::newRow("new file: 0666 less the umask") << "new" << true << 0644 << 0;
    QTest::newRow("owner, group and mode kept") << "foreign" << true << 0640 << int(kStranger);
    QTest::newRow("link written through") << "link" << true << 0604 << 0;
    QTest::newRow("relative link through a link") << "link-chain" << true << 0604 << 0;
    QTest::newRow("link to a device refused") << "link-device" << false << -1 << -1;
    QTest::newRow("link to a FIFO refused") << "link-fifo" << false << -1 << -1;
    QTest::newRow("dangling link refused") << "dangling" << false << -1 << -1;
    QTest::newRow("directory refused") << "directory" << false << -1 << -1;
    QTest::newRow("folder read-only, file writable: in place")
        << "readonly-dir" << true << 0644 << int(kStranger);
    QTest::newRow("folder read-only, file read-only") << "readonly-both" << false << 0444 << 0;
    QTest::newRow("file of another owner: in place") << "not-ours" << true << 0666 << 0;
    QTest::newRow("disk full") << "full" << false << 0640 << 0;
    QTest::newRow("disk full, in place") << "full-inplace" << false << 0644 << int(kStranger);
}

void TestSafeSave::saves()
{
    QFETCH(QString, setup);
    QFETCH(bool, saved);
    QFETCH(int, mode);
    QFETCH(int, owner);

    QTemporaryDir tmp;
    QCOMPARE(::chmod(tmp.path().toLocal8Bit().constData(), 0755), 0);
    const std::string top = tmp.path().toStdString();
    std::string dir = top + "/folder";
    QCOMPARE(::mkdir(dir.c_str(), 0755), 0);
    const std::string old = "old content\n" + std::string(3000, 'o');
    const std::string fresh = "new content\n" + std::string(9000, 'n');
    std::string path = dir + "/file";
    std::string written = path;  // the file whose content and mode are checked
    uid_t saver = 0;

    if (setup == "foreign") {
        writeRaw(path, old, 0640);
        QCOMPARE(::chown(path.c_str(), kStranger, kStranger), 0);
    } else if (setup == "link" || setup == "link-chain") {
        written = top + "/target";
        writeRaw(written, old, 0604);
        if (setup == "link") {
            QCOMPARE(::symlink(written.c_str(), path.c_str()), 0);
        } else {
            QCOMPARE(::symlink("../target", (dir + "/hop").c_str()), 0);
            QCOMPARE(::symlink("hop", path.c_str()), 0);
        }
    } else if (setup == "link-device") {
        QCOMPARE(::symlink("/dev/null", path.c_str()), 0);
    } else if (setup == "link-fifo") {
        QCOMPARE(::mkfifo((top + "/fifo").c_str(), 0644), 0);
        QCOMPARE(::symlink((top + "/fifo").c_str(), path.c_str()), 0);
    } else if (setup == "dangling") {
        QCOMPARE(::symlink((top + "/nothing").c_str(), path.c_str()), 0);
    } else if (setup == "directory") {
        QCOMPARE(::mkdir(path.c_str(), 0755), 0);
    } else if (setup == "readonly-dir" || setup == "readonly-both") {
        // Root may write anywhere: the save runs as another user, who owns the file
        // but may not create files in the folder.
        writeRaw(path, old, setup == "readonly-dir" ? 0644 : 0444);
        QCOMPARE(::chown(path.c_str(), kStranger, kStranger), 0);
        saver = kStranger;
        owner = int(kStranger);
    } else if (setup == "not-ours") {
        // The folder lets the other user make files, but the file is root's.
        QCOMPARE(::chmod(dir.c_str(), 01777), 0);
        writeRaw(path, old, 0666);
        saver = kStranger;
    } else if (setup == "full" || setup == "full-inplace") {
        // A file system just big enough for the old file.
        QCOMPARE(::mount("nk-full", dir.c_str(), "tmpfs", 0, "size=8k,mode=0755"), 0);
        writeRaw(path, old, setup == "full" ? 0640 : 0644);
        if (setup == "full-inplace") {
            QCOMPARE(::chown(path.c_str(), kStranger, kStranger), 0);
            saver = kStranger;
        }
        writeRaw(dir + "/ballast", std::string(4096, 'b'), 0644);
    }
    struct stat before {};
    const bool existed = ::stat(written.c_str(), &before) == 0;
    QCOMPARE(saveAs(saver, path, fresh), saved);

    QCOMPARE(leftovers(dir), QStringList());
    if (saved) {
        QCOMPARE(readAll(written), fresh);
    } else if (existed && S_ISREG(before.st_mode)) {
        QCOMPARE(readAll(written), old);  // a failed save leaves the old file whole
    }
    if (setup.startsWith("link") || setup == "dangling") {
        struct stat link {};
        QCOMPARE(::lstat(path.c_str(), &link), 0);
        QVERIFY(S_ISLNK(link.st_mode));  // a link stays a link
    }
    if (mode >= 0) {
        struct stat st {};
        QCOMPARE(::stat(written.c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(int(st.st_uid), owner);
        QCOMPARE(int(st.st_gid), owner);
    }
    if (setup.startsWith("full"))
        QCOMPARE(::umount(dir.c_str()), 0);
}

void TestSafeSave::newProfileIsPrivate()
{
    // Every .ppf may hold stored PINs: no other user may read a new one.
    QTemporaryDir root;
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(root.filePath("etc/Velmora/ppf")));
    ::umask(0);
    passwdDB store;
    KORPASSWDINFO record{};
    record.userPinLen = 4;
    std::memcpy(record.userPin, "1234", 4);
    QVERIFY(store.writeProfile("Office.ppf", record));
    ::umask(022);
    QCOMPARE(QFileInfo(root.filePath("etc/Velmora/ppf/Office.ppf")).permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void TestSafeSave::defaultProfileInReadOnlyFolder()
{
    // The folder may not be written, the default-profile file may: the new default is
    // remembered, not silently dropped.
    QTemporaryDir root;
    QCOMPARE(::chmod(root.path().toLocal8Bit().constData(), 0755), 0);
    const QString dir = root.filePath("etc/Velmora/ppf");
    QVERIFY(QDir().mkpath(dir));
    for (QString d = dir; d != root.path(); d = QFileInfo(d).path())
        QCOMPARE(::chmod(d.toLocal8Bit().constData(), 0755), 0);
    const std::string ini = (dir + "/KorDefInit.ini").toStdString();
    writeRaw(ini, "KorDefault.ppf\n14\n", 0644);
    QCOMPARE(::chown(ini.c_str(), kStranger, kStranger), 0);
    qputenv("NORDKEY_ROOT", root.path().toLocal8Bit());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kStranger) != 0 || ::setuid(kStranger) != 0)
            ::_exit(2);
        passwdDB store;
        store.setDefProfile("Office.ppf");
        std::string name;
        ::_exit(store.getDefProfile(name) && name == "Office.ppf" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readAll(ini), std::string("Office.ppf\n10\n"));
}

void TestSafeSave::killedSaves()
{
    // A writer killed at any moment leaves the old file or the new one, never a torn
    // one, and the next save clears what it left. scripts/killed-saves runs this long.
    QTemporaryDir tmp;
    const std::string path = tmp.filePath("profile.ppf").toStdString();
    const std::string a(20000, 'a'), b(30000, 'b');
    QVERIFY(NkFiles::saveFile(path, a, NkFiles::NewFile::Private));
    std::mt19937 random(12345);
    const int trials = qEnvironmentVariableIntValue("NK_KILLED_SAVES") > 0
                           ? qEnvironmentVariableIntValue("NK_KILLED_SAVES")
                           : 60;
    int killedWithTemporary = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (unsigned i = 0;; ++i)
                NkFiles::saveFile(path, i % 2 ? a : b, NkFiles::NewFile::Private);
        }
        ::usleep(std::uniform_int_distribution<int>(200, 5000)(random));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const std::string seen = readAll(path);
        QVERIFY2(seen == a || seen == b,
                 qPrintable(QString("torn file, %1 bytes").arg(seen.size())));
        killedWithTemporary += leftovers(tmp.path().toStdString()).isEmpty() ? 0 : 1;
        QVERIFY(NkFiles::saveFile(path, a, NkFiles::NewFile::Private));
        QCOMPARE(leftovers(tmp.path().toStdString()), QStringList());
        QCOMPARE(QFileInfo(QString::fromStdString(path)).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
    qInfo("%d of %d kills left a temporary, each removed by the next save", killedWithTemporary,
          trials);
}

void TestSafeSave::newFile_data()
{
    QTest::addColumn<QString>("before");  // what stands at the name: "", "file", "link", "dangling"
    QTest::addColumn<int>("error");        // 0: written
    QTest::newRow("free") << "" << 0;
    QTest::newRow("a file") << "file" << EEXIST;
    QTest::newRow("a link to a file") << "link" << EEXIST;
    QTest::newRow("a dangling link") << "dangling" << EEXIST;
}

// A new file, never over one nor through a link, whatever stands at its name.
void TestSafeSave::newFile()
{
    QFETCH(QString, before);
    QFETCH(int, error);
    QTemporaryDir dir;
    const std::string name = dir.filePath("out").toStdString();
    const std::string target = dir.filePath("target").toStdString();
    if (before == "file")
        writeRaw(name, "old", 0644);
    if (before == "link" || before == "dangling")
        QCOMPARE(::symlink(target.c_str(), name.c_str()), 0);
    if (before == "link")
        writeRaw(target, "old", 0644);

    const mode_t mask = ::umask(0);
    errno = 0;
    bool created = true;
    const bool ok = NkFiles::writeNewFile(AT_FDCWD, name.c_str(), "new", 3, 0640, false, &created);
    const int saved = errno;
    ::umask(mask);
    QCOMPARE(ok, error == 0);
    QCOMPARE(created, error == 0);
    if (error == 0) {
        struct stat st {};
        QCOMPARE(::stat(name.c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(readAll(name), std::string("new"));
        return;
    }
    QCOMPARE(saved, error);
    if (before == "file")
        QCOMPARE(readAll(name), std::string("old"));
    if (before == "link")
        QCOMPARE(readAll(target), std::string("old"));
    if (before == "dangling")
        QVERIFY(::access(target.c_str(), F_OK) != 0);
}

// A file the disk could not take whole is removed: it would pass for the real one.
void TestSafeSave::newFileCutShortIsRemoved()
{
    QTemporaryDir dir;
    const std::string name = dir.filePath("out").toStdString();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        bool created = false;
        const bool ok =
            NkFiles::writeNewFile(AT_FDCWD, name.c_str(), "0123456789", 10, 0600, false, &created);
        ::_exit(!ok && created && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY2(::access(name.c_str(), F_OK) != 0, "the cut file is still there");
}

int main(int argc, char** argv)
{
    NkRunIsolated(argc, argv);
    QCoreApplication app(argc, argv);
    TestSafeSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_safesave.moc"
