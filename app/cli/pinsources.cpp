/*
 * Takes the user and SO PINs that the command line names by file or by descriptor, so that they
 * need not be asked for. read handles the user role, then the SO role, and stops at the first
 * failure. For each role readRole finds the option given, reads the PIN straight into that role's
 * member, and sets its flag and option name only on success. Files pass the checks of CSecretFile
 * and then pinInText, which also understands files with labelled lines; descriptors go through
 * readDescriptor.
 */
#include "app/cli/pinsources.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/cli/clitext.h"
#include "app/cli/terminal.h"
#include "operations/secretfile.h"

namespace {

// As CSecretFile reads them: a PIN is never a document.
constexpr size_t kMaxPinText = 4096;

// The option names have no dashes, as the parser knows them, and must match those in options;
// readRole adds the dashes for its messages.
struct CNames {
    const char* file;
    const char* fd;
    const char* key;  // its line in a PIN file as --pins writes it
};

CNames namesOf(CPinSources::ERole role)
{
    return role == CPinSources::ERole::User ? CNames{"pin-file", "pin-fd", "User PIN:"}
                                            : CNames{"so-pin-file", "so-pin-fd", "Admin PIN:"};
}

// NoKeyLine covers a file with labelled lines where the wanted one is missing or blank;
// SeveralLines is for text without labels only.
enum class EPinText { Found, NoKeyLine, SeveralLines };

// The PIN in text: the line of key in a PIN file that has such lines, else the whole text
// (one line).
EPinText pinInText(const std::string& text, const char* key, CSecretBytes& pin)
{
    // Both labels are looked for whatever the role. A file with only "Admin PIN: 5678" given for
    // the user PIN thus ends as NoKeyLine, instead of the whole line being taken as the PIN.
    static const char* const kKeys[] = {"User PIN:", "Admin PIN:"};
    bool keyed = false;
    for (size_t line = 0; line < text.size();) {
        // The last line may lack its newline and then ends with the text.
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        for (const char* k : kKeys) {
            const size_t length = std::strlen(k);
            // Matches only at the start of a line. The labels hold no newline, so a match cannot
            // run into the next line.
            if (text.compare(line, length, k) != 0)
                continue;
            keyed = true;
            if (std::strcmp(k, key) != 0)
                continue;
            // In "User PIN: 1234\r\n" the label is 9 bytes: from moves from 9 to 10 past the
            // blank, to from 15 to 14 past the carriage return, which leaves the 4 bytes of the
            // PIN.
            size_t from = line + length;
            size_t to = end;
            while (from < to && (text[from] == ' ' || text[from] == '\t'))
                ++from;
            while (to > from &&
                   (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r'))
                --to;
            // A later line with the same label replaces the earlier value.
            pin.assign(text.data() + from, to - from);
        }
        line = end + 1;
    }
    if (keyed)
        return pin.empty() ? EPinText::NoKeyLine : EPinText::Found;
    // Without labels nothing tells which line is the PIN, so the text is refused.
    if (text.find('\n') != std::string::npos)
        return EPinText::SeveralLines;
    // Taken as it is: unlike a labelled value, it is not trimmed of blanks.
    pin.assign(text.data(), text.size());
    return EPinText::Found;
}

// One line from the descriptor (without its line end), at most kMaxPinText bytes, read a
// byte at a time so that nothing beyond it is taken.
bool readDescriptor(int fd, CSecretBytes& pin, QString* why)
{
    char buffer[kMaxPinText];
    size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        // A signal is no failure; the same byte is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            explicit_bzero(buffer, sizeof buffer);
            return false;
        }
        // The end of the input closes the line just as a newline does, so a last line without one
        // is accepted.
        if (got == 0 || c == '\n')
            break;
        // Tested after the newline and before storing: a line of exactly 4096 bytes passes, and
        // the next byte that is not a newline fails.
        if (n == sizeof buffer) {
            *why = CCliText::tr("the line is longer than %1 bytes").arg(kMaxPinText);
            explicit_bzero(buffer, sizeof buffer);
            return false;
        }
        buffer[n++] = c;
    }
    // Drops the carriage return of a CRLF line end, so "1234\r\n" gives 4 bytes.
    if (n > 0 && buffer[n - 1] == '\r')
        --n;
    pin.assign(buffer, n);
    explicit_bzero(buffer, sizeof buffer);
    // An empty line or an input already at its end counts as a failure, not as an empty PIN. The
    // descriptor stays open in every case, so a later read can go on from the next line.
    if (pin.empty()) {
        *why = CCliText::tr("it gave no PIN");
        return false;
    }
    return true;
}

// detail means something different for each problem: the system's reason, the file mode or the
// size limit.
QString fileProblem(CSecretFile::EProblem problem, const QString& detail)
{
    switch (problem) {
    case CSecretFile::EProblem::None:
        return QString();
    case CSecretFile::EProblem::Unreadable:
        return detail;
    case CSecretFile::EProblem::NotRegular:
        // Translations are looked up by context, so this text is found only under "CNamedFile".
        return QCoreApplication::translate("CNamedFile", "it is not a regular file");
    case CSecretFile::EProblem::OtherOwner:
        return CCliText::tr("it belongs to another user");
    case CSecretFile::EProblem::OpenToOthers:
        return CCliText::tr("others may read or change it (mode %1): allow its owner alone "
                            "(chmod 600)")
            .arg(detail);
    case CSecretFile::EProblem::TooLarge:
        return CCliText::tr("it is larger than %1 bytes").arg(detail);
    case CSecretFile::EProblem::Empty:
        return CCliText::tr("it is empty");
    }
    return QString();
}

}  // namespace

// The last argument of each option makes it take a value. The texts promise the labels that
// namesOf returns, so the two have to change together.
QList<QCommandLineOption> CPinSources::options(ERole role)
{
    if (role == ERole::User)
        return {QCommandLineOption(
                    "pin-file",
                    CCliText::tr("Read the user PIN from FILE instead of the terminal: the PIN "
                                 "alone, or the \"User PIN:\" line of a PIN file as --pins "
                                 "writes it. Only its owner may read it."),
                    "FILE"),
                QCommandLineOption(
                    "pin-fd",
                    CCliText::tr("Read the user PIN from the first line of file descriptor N "
                                 "instead of the terminal."),
                    "N")};
    return {QCommandLineOption(
                "so-pin-file",
                CCliText::tr("Read the SO PIN (the admin PIN) from FILE instead of the terminal "
                             "or the module's prompt: the PIN alone, or the \"Admin PIN:\" line "
                             "of a PIN file as --pins writes it. Only its owner may read it."),
                "FILE"),
            QCommandLineOption(
                "so-pin-fd",
                CCliText::tr("Read the SO PIN from the first line of file descriptor N instead "
                             "of the terminal or the module's prompt."),
                "N")};
}

QString CPinSources::noTerminalText(ERole role)
{
    return role == ERole::User ? CCliText::tr("no terminal to ask the user PIN: use --pin-file")
                               : CCliText::tr("no terminal to ask the SO PIN: use --so-pin-file");
}

int CPinSources::read(const QCommandLineParser& parser)
{
    // The order counts when both roles name the same descriptor: the first line is the user PIN
    // and the second the SO PIN. Done is also the result when a role has no option given.
    const int user = readRole(parser, ERole::User);
    return user != CTerminal::Done ? user : readRole(parser, ERole::So);
}

int CPinSources::readRole(const QCommandLineParser& parser, ERole role)
{
    const CNames names = namesOf(role);
    // Only options the subcommand has can be given; asking the parser of another warns.
    const QStringList given = parser.optionNames();
    const bool byFile = given.contains(QLatin1String(names.file));
    const bool byFd = given.contains(QLatin1String(names.fd));
    // No option is not an error: the role's flag stays unset.
    if (!byFile && !byFd)
        return CTerminal::Done;
    const QString file = QStringLiteral("--") + QLatin1String(names.file);
    const QString fd = QStringLiteral("--") + QLatin1String(names.fd);
    // Giving both is refused before anything is read, so no input is consumed.
    if (byFile && byFd) {
        CTerminal::error(CCliText::tr("Give %1 or %2, not both.").arg(file, fd));
        return CTerminal::Usage;
    }
    // A reference, so the PIN is read into the member without a further copy in this function.
    CSecretBytes& pin = role == ERole::User ? mUser : mSo;
    QString why;
    if (byFd) {
        bool number = false;
        const int descriptor = parser.value(QLatin1String(names.fd)).toInt(&number);
        // toInt returns 0 for text that is no number, so without this test a mistyped value would
        // read standard input. A wrong value is a usage error; a descriptor that cannot be read is
        // a failure.
        if (!number || descriptor < 0) {
            CTerminal::error(
                CCliText::tr("%1 takes the number of an open file descriptor.").arg(fd));
            return CTerminal::Usage;
        }
        if (!readDescriptor(descriptor, pin, &why)) {
            CTerminal::error(CCliText::tr("The PIN cannot be read from file descriptor %1: %2")
                                 .arg(descriptor)
                                 .arg(why));
            return CTerminal::Failed;
        }
    } else {
        const QString path = parser.value(QLatin1String(names.file));
        CSecretBytes text;
        QString detail;
        const CSecretFile::EProblem problem = CSecretFile::readChecked(path, text, &detail);
        if (problem != CSecretFile::EProblem::None) {
            CTerminal::error(CCliText::tr("The PIN file %1 cannot be read: %2")
                                 .arg(path, fileProblem(problem, detail)));
            return CTerminal::Failed;
        }
        // names.key selects the line of this role, so one file written by --pins can serve both
        // options.
        const EPinText found = pinInText(text.text(), names.key, pin);
        if (found != EPinText::Found) {
            CTerminal::error(
                found == EPinText::SeveralLines
                    ? CCliText::tr("The PIN file %1 holds more than one line: give the PIN "
                                   "alone, or a PIN file as --pins writes it.")
                          .arg(path)
                : role == ERole::User
                    ? CCliText::tr("The PIN file %1 holds no \"User PIN:\" line.").arg(path)
                    : CCliText::tr("The PIN file %1 holds no \"Admin PIN:\" line.").arg(path));
            return CTerminal::Failed;
        }
    }
    (role == ERole::User ? mHasUser : mHasSo) = true;
    (role == ERole::User ? mUserOption : mSoOption) = byFile ? file : fd;
    // Reached only with a PIN in place; each failure above returns before the flag and the option
    // name are set.
    return CTerminal::Done;
}
