// The subcommands; each takes its own arguments (its name first) and returns the exit
// status (CTerminal::Status).
#pragma once
#include <QStringList>

class CCliRegistry;

int runReaders(const QStringList& arguments);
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

// The registry the card subcommands use; started on first use, stopped at exit.
CCliRegistry& cliRegistry();

class QCommandLineParser;
// Parses a subcommand's arguments with --help added. False when the caller is to return
// *status at once: 0 after printing the help, 2 after printing what is wrong (unknown
// option, missing value, an argument beyond the first positionals).
// repeatable: the options that may be given more than once (every other is refused then).
bool parseSubcommand(QCommandLineParser& parser, const QStringList& arguments, int* status,
                     int positionals = 0, const QStringList& repeatable = {});
