// The subcommands; each takes its own arguments (its name first) and returns the exit
// status (CTerminal::Status).
#pragma once
#include <QStringList>

class CCliRegistry;

int runReaders(const QStringList& arguments);
// The token in a reader, its PIN state, mechanisms and objects (status.cpp).
int runStatus(const QStringList& arguments);
int runProfiles(const QStringList& arguments);
int runFormat(const QStringList& arguments);
int runWipe(const QStringList& arguments);
int runLabel(const QStringList& arguments);
int runUnblock(const QStringList& arguments);
int runStation(const QStringList& arguments);
int runModules(const QStringList& arguments);
// Keys and certificates on the card (keycommands.cpp).
int runObjects(const QStringList& arguments);
int runKeygen(const QStringList& arguments);
int runCsr(const QStringList& arguments);
int runImportCert(const QStringList& arguments);
int runExportCert(const QStringList& arguments);
int runDeleteKey(const QStringList& arguments);
// A key pair's certificate renewed on the card (keycommands.cpp, renewcommand.cpp).
int runRenew(const QStringList& arguments);
// The card inventory (inventorycommands.cpp).
int runInventory(const QStringList& arguments);
// The inventory's commands below path ({} for inventory's own, {"holders"} for holders').
QStringList inventoryCommands(const QStringList& path);
// The hidden __complete that the shell's completion asks (completion.cpp).
int runCompletion(const QStringList& arguments);

// The registry the card subcommands use; started on first use, stopped at exit.
CCliRegistry& cliRegistry();

class QCommandLineParser;
// Parses a subcommand's arguments with --help added. False when the caller is to return
// *status at once: 0 after printing the help, 2 after printing what is wrong (unknown
// option, missing value, an argument beyond the first positionals).
// repeatable: the options that may be given more than once (every other is refused then).
// Also: the usage name of errors, --quiet and -q, --module and --verbose where the
// subcommand opens a module, --json of a card subcommand's result (CCliResult).
bool parseSubcommand(QCommandLineParser& parser, const QStringList& arguments, int* status,
                     int positionals = 0, const QStringList& repeatable = {});
// From now on parseSubcommand prints the options its parser offers, one a line, and ends the
// subcommand with status 0 (the completion's question).
void listSubcommandOptions();
