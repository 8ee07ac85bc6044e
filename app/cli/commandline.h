// The command line of nordkey-format: subcommands that run without a display and use
// the same card operations as the window.
#pragma once
#include <QString>
#include <QStringList>

namespace NkCli {

// True when the arguments name a subcommand rather than the window's options: the first
// argument that is not an option every subcommand takes (--module, --inventory, -q,
// --verbose) is no option (an unknown name is a subcommand too: it is refused with status 2).
bool isSubcommand(int argc, char** argv);
// Runs it under a QCoreApplication and ends the process with its exit status.
[[noreturn]] void runSubcommand(int argc, char** argv);
// One line per subcommand, for the program's --help.
QString subcommandSummary();
// The subcommands' names, in the order of the help.
QStringList subcommandNames();

// The subcommand's arguments (its name first) with the options every subcommand takes that
// stood before its name put after its own, as git and ykman read theirs; before a "--".
QStringList withLeadingOptions(const QStringList& leading, const QStringList& subcommand);

// What follows "Usage: nordkey-format NAME" for a subcommand (NAME may be "inventory list"):
// its required and alternative options; empty when it has none.
QString requiredOptions(const QString& name);
// Runs the subcommand arguments name (its name first); status 2 for an unknown one.
int runNamed(const QStringList& arguments);
// Whether the subcommand opens a card module, and so takes --module and --verbose.
bool opensModule(const QString& name);

}  // namespace NkCli
