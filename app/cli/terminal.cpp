#include "app/cli/terminal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios sSaved;
volatile sig_atomic_t sEchoOff = 0;
// Set while the subcommand's arguments are read, before any thread of its own starts.
bool sQuiet = false;
QString sUsageName;
// error() is called from the station's card threads too.
std::mutex sLastErrorMutex;
QString sLastError;

const char kProgram[] = "nordkey-format";

// Ctrl-C while echo is off must not leave the terminal silent.
void restoreAndQuit(int signal)
{
    if (sEchoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &sSaved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void writeTo(FILE* stream, const QString& text, bool newline)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    if (newline)
        std::fputc('\n', stream);
    std::fflush(stream);
}

// One line as fgets would give it (at most 1023 bytes), read with read(2) a byte at a
// time: stdio would keep the typed PINs, and the lines after them, in its buffer for
// the rest of the run, and nothing may be read beyond the line.
bool readRawLine(QString& line)
{
    char buffer[1024];
    size_t n = 0;
    bool ended = false;
    while (n + 1 < sizeof buffer && !ended) {
        const ssize_t got = ::read(STDIN_FILENO, buffer + n, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        ended = buffer[n] == '\n';
        ++n;
    }
    const bool ok = n > 0;
    if (ok) {
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
            --n;
        line = QString::fromLocal8Bit(buffer, int(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    return ok;
}

}  // namespace

namespace CTerminal {

void out(const QString& text) { writeTo(stdout, text, true); }

void error(const QString& text)
{
    {
        std::lock_guard<std::mutex> guard(sLastErrorMutex);
        sLastError = text;
    }
    writeTo(stderr, QLatin1String(kProgram) + QStringLiteral(": ") + text, true);
}

void plain(const QString& text) { writeTo(stderr, text, true); }

void note(const QString& text)
{
    if (!sQuiet)
        writeTo(stderr, text, true);
}

void prompt(const QString& text) { writeTo(stderr, text, false); }

void setQuiet(bool quiet) { sQuiet = quiet; }
bool quiet() { return sQuiet; }

QString lastError()
{
    std::lock_guard<std::mutex> guard(sLastErrorMutex);
    return sLastError;
}

void setUsageName(const QString& name) { sUsageName = name; }

void tryHelp()
{
    const QString command = sUsageName.isEmpty()
                                ? QLatin1String(kProgram)
                                : QLatin1String(kProgram) + QLatin1Char(' ') + sUsageName;
    writeTo(stderr, QCoreApplication::translate("NkCli", "Try '%1 --help'.").arg(command), true);
}

bool inputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ask(const QString& question)
{
    QString answer;
    if (!readLine(question + QObject::tr(" [y/N] "), answer))
        return false;
    answer = answer.trimmed().toLower();
    // English answers always count; a translation may add its own ("j", "ja").
    return answer == QLatin1String("y") || answer == QLatin1String("yes") ||
           answer == QObject::tr("y", "the short Yes answer of [y/N]") ||
           answer == QObject::tr("yes", "the long Yes answer of [y/N]");
}

bool readLine(const QString& promptText, QString& line)
{
    prompt(promptText);
    return readRawLine(line);
}

bool readSecret(const QString& promptText, QString& secret)
{
    prompt(promptText);
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &sSaved) == 0;
    void (*previous)(int) = SIG_DFL;
    if (terminal) {
        struct termios quiet = sSaved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        quiet.c_lflag |= ECHONL;
        previous = ::signal(SIGINT, restoreAndQuit);
        sEchoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = readRawLine(secret);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &sSaved);
        sEchoOff = 0;
        ::signal(SIGINT, previous);
    } else if (!ok) {
        std::fputc('\n', stderr);
    }
    return ok;
}

void wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

}  // namespace CTerminal
