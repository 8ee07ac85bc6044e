// Linked into every test of the sanitizer build. QtTest's watchdog and the threads of Qt's
// thread pools are detached QThreads: Qt waits for each to finish and deletes it (the
// watchdog at the end of QTest::qExec, the pools when the application object goes), but
// the thread frees its own thread data only as it exits, after that wait. On a loaded
// machine the process could reach the leak check before then, and the 152-byte thread
// data was reported as leaked. This handler is registered after the sanitizer's, so it
// runs before the leak check: it waits until those threads are gone.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool qtThreadEnding()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", task->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char name[32] = {};
        const ssize_t n = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        // A QThread names itself after its object name.
        if (n > 0 && (std::strncmp(name, "QtTest Watchdog", 15) == 0 ||
                      std::strncmp(name, "Thread (pooled)", 15) == 0)) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

void waitForQtThreads()
{
    // Bounded: a thread that does not end (a pool never deleted) must not hold the test
    // up for long.
    for (int i = 0; i < 5000 && qtThreadEnding(); ++i) {
        const timespec pause{0, 1000000};
        while (::nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
        }
    }
}

[[maybe_unused]] const int registered = std::atexit(waitForQtThreads);

}  // namespace
