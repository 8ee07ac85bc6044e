// The command line of nordkey-format: subcommands that run without a display and use
// the same card operations as the window.
#pragma once
#include <QString>

namespace NkCli {

// True when the first argument names a subcommand rather than an option (an unknown
// name is a subcommand too: it is refused with status 2).
bool isSubcommand(int argc, char** argv);
// Runs it under a QCoreApplication and ends the process with its exit status.
[[noreturn]] void runSubcommand(int argc, char** argv);
// One line per subcommand, for the program's --help.
QString subcommandSummary();

}  // namespace NkCli
