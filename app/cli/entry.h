// The command line of nordkey-format, read before any window exists.
#pragma once
#include <QString>
#include <optional>

namespace NkCli {

// Reads the command line on a QCoreApplication, so that it needs no display. Returns the
// process's exit status when the command line has been answered here (--help, --version,
// a mistake), or nothing when the window is to open with these arguments.
std::optional<int> handleCommandLine(int argc, char* argv[]);
// The program's --help: the window's options and the subcommands (for help).
QString programHelp();

}  // namespace NkCli
