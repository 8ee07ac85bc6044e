// The window's start-up to its first paint, less the wait that the start-up prescribes (the
// 4 s in which the listener registers the readers), and the tool's resident memory once it
// has idled. Through the real window, registry, loader and lab module, with two readers and
// no card (a card would add its settle wait). The lab is made first; then the program starts
// itself again, so that loading Qt and making the application object count as start-up.
// Prints the figures, the start-up also as the GUI thread's CPU time; bench/qt/compare-qt
// runs it on the Qt 6 and the Qt 5 build. Then a subcommand's start-up (the shipped binary's
// --version, and readers on the same lab) beside its floor measured in the same run: a bare
// program that loads the module, initializes it and lists its slots (bare_start.cpp), and the
// same over QtCore (qtcore_start.cpp), the part that no program over QtCore avoids.
//
//   bench_startup [idle seconds]        (default 5)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/mainwindow.h"
#include "tests/support/labfixture.h"

namespace {

const char* const kStartEnv = "NK_BENCH_START_NS";
constexpr double kPrescribedWaitMs = 4000;

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// CPU time of the GUI thread since the process started, in ms: what start-up costs without
// the prescribed sleep and the listener's own thread, and far less moved by other load on
// the machine than the wall time is.
double guiThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Notes the first paint of the window.
class CFirstPaint : public QObject {
public:
    long long atNs = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !atNs)
            atNs = nowNs();
        return QObject::eventFilter(watched, event);
    }
};

int window(int argc, char** argv, long long startNs, int idleSeconds)
{
    QApplication app(argc, argv);
    const long long appNs = nowNs();
    CFirstPaint firstPaint;
    MainWindow window;
    const long long windowNs = nowNs();
    window.installEventFilter(&firstPaint);
    window.show();
    while (!firstPaint.atNs) {
        if (nowNs() - startNs > 60000000000LL) {
            std::fprintf(stderr, "the window did not paint within 60 s\n");
            std::_Exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double startupMs = (firstPaint.atNs - startNs) / 1e6;
    const double cpuMs = guiThreadCpuMs();
    const long long idleUntil = nowNs() + idleSeconds * 1000000000LL;
    while (nowNs() < idleUntil) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(10000);
    }
    std::printf("Qt %s\n", qVersion());
    std::printf("start-up to first paint: %.1f ms, beyond the prescribed %.0f ms: %.1f ms\n",
                startupMs, kPrescribedWaitMs, startupMs - kPrescribedWaitMs);
    std::printf("  to the application object %.1f ms, the window made %.1f ms (less the wait), "
                "shown and painted %.1f ms\n",
                (appNs - startNs) / 1e6, (windowNs - appNs) / 1e6 - kPrescribedWaitMs,
                (firstPaint.atNs - windowNs) / 1e6);
    std::printf("GUI thread CPU to first paint: %.1f ms\n", cpuMs);
    std::printf("resident memory after %d s idle: %ld KiB\n", idleSeconds, residentKiB());
    std::fflush(stdout);
    // As the tool ends: at once, without racing the listener thread in static teardown.
    std::_Exit(0);
}

// One run of a program to its end, in ms; -1 when it failed. Its output goes nowhere.
double runMs(const std::vector<const char*>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const char* a : argv)
        args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    const long long start = nowNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return (nowNs() - start) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The subcommands against the floor, runs of each taken in turn so that the machine's load
// falls on all alike; medians.
bool subcommandStartup(int runs)
{
    const std::vector<std::vector<const char*>> programs = {{NK_BARE_START},
                                                            {NK_QTCORE_START, "QtCore"},
                                                            {NK_CLI_BINARY, "--version"},
                                                            {NK_CLI_BINARY, "readers"}};
    std::vector<std::vector<double>> times(programs.size());
    for (int run = 0; run < runs; ++run)
        for (size_t p = 0; p < programs.size(); ++p) {
            const double ms = runMs(programs[p]);
            if (ms < 0) {
                std::fprintf(stderr, "%s %s failed\n", programs[p][0],
                             programs[p].size() > 1 ? programs[p][1] : "");
                return false;
            }
            times[p].push_back(ms);
        }
    const double floor = median(times[0]);
    std::printf("subcommand start-up, median of %d: floor (dlopen, C_Initialize, C_GetSlotList) "
                "%.1f ms\n",
                runs, floor);
    const auto ratio = [&](size_t p) { return floor > 0 ? median(times[p]) / floor : 0.0; };
    std::printf("  the floor over QtCore, with its application object: %.1f ms, x%.2f the floor\n",
                median(times[1]), ratio(1));
    for (size_t p = 2; p < programs.size(); ++p)
        std::printf("  %-10s %6.1f ms: x%.2f the floor (goal: at most x1.5)\n", programs[p][1],
                    median(times[p]), ratio(p));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (const char* start = std::getenv(kStartEnv))
        return window(argc, argv, std::atoll(start), idleSeconds);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    QFile::copy(QStringLiteral(NK_SOURCE_DIR "/lab/demo/ppf/KorDefault.ppf"),
                lab.root() + "/etc/Velmora/ppf/KorDefault.ppf");
    if (!lab.plug("Bench Reader 1") || !lab.plug("Bench Reader 2")) {
        std::fprintf(stderr, "the card lab could not be set up\n");
        return 1;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kStartEnv, QString::number(nowNs()));
    child.setProcessEnvironment(environment);
    child.start(QString::fromLocal8Bit(argv[0]), {QString::number(idleSeconds)});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit)
        return 1;
    if (child.exitCode() != 0)
        return child.exitCode();
    std::fflush(stdout);
    return subcommandStartup(21) ? 0 : 1;
}
