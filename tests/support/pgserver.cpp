/*
 * Runs a private PostgreSQL cluster in a temporary folder, with a guard shell process that cleans
 * up after it. start() makes the folder, launches the guard, runs initdb and then starts the
 * server; the guard comes before initdb so that a later failure or a dead test still gets cleaned
 * up. The guard blocks on a pipe whose write end this object holds, and the end of that pipe is
 * its signal. stop() and restart() work on the same folder, and the destructor closes the pipe and
 * waits for the guard.
 */
#include "tests/support/pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kInitMs = 120000;
// Passed to pg_ctl as its own limit. run() allows 30 s more, 90 s in all, so pg_ctl normally gives
// up first and its message reaches the caller.
constexpr int kStartSeconds = 60;
// initdb makes this role the cluster's superuser; createdb and url() must name it, since the
// system user is usually called something else.
const char kRole[] = "nordkey";

bool asRoot() { return ::geteuid() == 0; }

// Quotes text for the guard's shell script. Inside single quotes a quote cannot be escaped, so it
// closes, adds an escaped one and reopens: a'b becomes 'a'\''b'.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

}  // namespace

QString CPgServer::binFolder()
{
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so 10 comes before 9; as text it would be the other way round. Names
    // that are not numbers count as 0 and go last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        // A version folder without both server programs is passed over for the next lower one.
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

CPgServer::~CPgServer()
{
    QString ignored;
    // A fast shutdown first; if it fails, the guard's immediate stop still follows.
    if (mRunning)
        stop(&ignored);
    if (mGuardPipe >= 0) {
        ::close(mGuardPipe);  // the guard removes the folder
        // Waits up to 600 times 50 ms, 30 s, for the guard to end, and reaps it. Any result but 0
        // ends the loop, an error included.
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(mGuard, &status, WNOHANG) != 0)
                break;
            ::usleep(50000);
        }
    }
}

// Waits for the program to end and fails on a bad start, a timeout, a crash or a nonzero status.
// *error is set only on failure, with the program's output when it ran to its end.
bool CPgServer::run(const QString& program, const QStringList& arguments, int timeoutMs,
                    QString* error) const
{
    QProcess process;
    QStringList command = arguments;
    QString executable = mBin + QLatin1Char('/') + program;
    if (asRoot()) {
        command.prepend(executable);
        // The command becomes runuser -u postgres -- followed by the program's full path and its
        // arguments; the "--" keeps runuser from taking options such as -D as its own.
        command =
            QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} +
            command;
        executable = QStringLiteral("runuser");
    }
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server's own folder, not the test's (which postgres may not enter).
    process.setWorkingDirectory(mFolder);
    process.start(executable, command);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        *error = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2")
                     .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool CPgServer::start(QString* error, bool fsync)
{
    mFsync = fsync;
    mBin = binFolder();
    if (mBin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL's server programs are not in /usr/lib/postgresql/*/bin "
                                "(scripts/setup installs the postgresql package)");
        return false;
    }
    // Short: a Unix socket's path holds at most 107 bytes.
    char folder[] = "/tmp/nk-pg-XXXXXX";
    // mkdtemp writes the real name over the X's in the array. With the socket's /.s.PGSQL.5432 the
    // path is 17 + 14 = 31 bytes long.
    if (!::mkdtemp(folder)) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    mFolder = QString::fromLocal8Bit(folder);
    // mkdtemp gives the folder to its maker alone, so without the change of owner the postgres
    // user could not enter it.
    if (asRoot()) {
        struct passwd* postgres = ::getpwnam("postgres");
        if (!postgres || ::chown(folder, postgres->pw_uid, postgres->pw_gid) != 0) {
            *error = QStringLiteral("as root the server runs as the postgres user, which is "
                                    "missing (the postgresql package makes it)");
            // No guard exists yet, so the folder is removed here.
            QDir(mFolder).removeRecursively();
            return false;
        }
    }
    // The guard: when its input ends (this process closed it, or died), it stops the
    // server and removes the folder.
    int pipeFds[2];
    // Close-on-exec keeps the write end out of child processes. A server that inherited it would
    // hold the pipe open, and the guard would not notice this process's end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = QStringLiteral("no pipe for the guard");
        return false;
    }
    const QString stopCommand = (asRoot() ? QStringLiteral("runuser -u postgres -- ") : QString()) +
                                quoted(mBin + QStringLiteral("/pg_ctl")) + QStringLiteral(" -D ") +
                                quoted(mFolder + QStringLiteral("/data")) +
                                QStringLiteral(" -m immediate -w -t 30 stop");
    // cat blocks until the pipe ends. The semicolons make the removal run whatever pg_ctl returns,
    // also when no server was ever started.
    const QByteArray script =
        ("cat >/dev/null; " + stopCommand + " >/dev/null 2>&1; rm -rf " + quoted(mFolder))
            .toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not carry close-on-exec, so the guard keeps it as its input.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: a signal to the test's group leaves it to clean up.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The process group set above has no effect without this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char sh[] = "/bin/sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(script.constData()), nullptr};
    const int spawned = posix_spawn(&mGuard, sh, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[0]);
    if (spawned != 0) {
        ::close(pipeFds[1]);
        *error = QStringLiteral("the guard did not start");
        return false;
    }
    // Set only once the guard runs; the destructor takes a value of 0 or more as the sign that
    // there is a guard to end.
    mGuardPipe = pipeFds[1];

    // Trust authentication lets the role log in without a password and under any system user name.
    // The fixed locale and encoding keep sorting and text handling independent of the machine's
    // settings.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), mFolder + QStringLiteral("/data"), QStringLiteral("-U"),
              QString::fromLatin1(kRole), QStringLiteral("--auth=trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
              QStringLiteral("--no-sync")},
             kInitMs, error))
        return false;
    return startServer(error);
}

bool CPgServer::startServer(QString* error)
{
    // The empty listen_addresses turns TCP off, so the port serves only to name the socket file.
    // Servers of several tests can share 5432 because each has its own folder.
    const QString options =
        QStringLiteral("-k %1 -c listen_addresses= -p 5432 -c fsync=%2 -c max_connections=50")
            .arg(mFolder, mFsync ? QStringLiteral("on") : QStringLiteral("off"));
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), mFolder + QStringLiteral("/data"), QStringLiteral("-o"),
              options, QStringLiteral("-l"), mFolder + QStringLiteral("/log"), QStringLiteral("-w"),
              QStringLiteral("-t"), QString::number(kStartSeconds), QStringLiteral("start")},
             (kStartSeconds + 30) * 1000, error)) {
        *error += QStringLiteral("\n") + log();
        return false;
    }
    mRunning = true;
    return true;
}

bool CPgServer::stop(QString* error)
{
    // On failure mRunning stays true, so the destructor tries once more.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), mFolder + QStringLiteral("/data"), QStringLiteral("-m"),
              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
              QString::number(kStartSeconds), QStringLiteral("stop")},
             (kStartSeconds + 30) * 1000, error))
        return false;
    mRunning = false;
    return true;
}

// Uses the folder and fsync setting that start() stored, so start() must have come first.
bool CPgServer::restart(QString* error) { return startServer(error); }

bool CPgServer::createDatabase(const QString& name, QString* error)
{
    // A host that begins with a slash is taken as the folder of the socket.
    return run(
        QStringLiteral("createdb"),
        {QStringLiteral("-h"), mFolder, QStringLiteral("-U"), QString::fromLatin1(kRole), name},
        60000, error);
}

QString CPgServer::url(const QString& database) const
{
    // The host part before the slash is left empty and the socket folder goes in as a parameter.
    // No port is given, as the server uses libpq's default.
    return QStringLiteral("postgresql://%1@/%2?host=%3")
        .arg(QString::fromLatin1(kRole), database, mFolder);
}

QString CPgServer::log() const
{
    QFile file(mFolder + QStringLiteral("/log"));
    // Keeps the last 4000 bytes, where the cause of a failure is likely to be; empty when there is
    // no log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(4000))
                                          : QString();
}
