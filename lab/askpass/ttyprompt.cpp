#include "lab/askpass/ttyprompt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t sInterrupted = 0;

void onSignal(int)
{
    // No SA_RESTART: the read returns EINTR and the prompt ends as cancelled.
    sInterrupted = 1;
}

bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

void writeText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

}  // namespace

bool haveDisplay()
{
    return named("DISPLAY") || named("WAYLAND_DISPLAY") || named("QT_QPA_PLATFORM");
}

ETtyAnswer askOnTerminal(const std::string& prompt, std::string& pin)
{
    pin.clear();
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return ETtyAnswer::NoTerminal;
    struct termios saved;
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return ETtyAnswer::NoTerminal;
    }

    // Interrupts end the prompt instead of the process, so that echo is always put back.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[4];
    const int signals[4] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    for (int i = 0; i < 4; ++i)
        ::sigaction(signals[i], &action, &previous[i]);

    struct termios quiet = saved;
    // The typed newline still shows, so that what follows starts on a line of its own.
    quiet.c_lflag &= tcflag_t(~ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    writeText(tty, (prompt + ": ").c_str());

    ETtyAnswer answer = ETtyAnswer::Cancelled;
    std::string line;
    char c = 0;
    while (!sInterrupted) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // end of input: no PIN
        if (c == '\n' || c == '\r') {
            answer = ETtyAnswer::Pin;
            break;
        }
        if (line.size() < 4096)
            line.push_back(c);
    }
    c = 0;

    ::tcsetattr(tty, TCSAFLUSH, &saved);
    if (answer != ETtyAnswer::Pin)
        writeText(tty, "\n");
    for (int i = 0; i < 4; ++i)
        ::sigaction(signals[i], &previous[i], nullptr);
    ::close(tty);
    if (answer == ETtyAnswer::Pin && !sInterrupted)
        pin.swap(line);
    else
        answer = ETtyAnswer::Cancelled;
    explicit_bzero(&line[0], line.size());
    return answer;
}
