// __complete: what the shell's completion asks the tool, so that it offers what this very
// build takes. Hidden from the help; one answer a line on standard output.
//
//   nordkey-format __complete subcommands
//   nordkey-format __complete commands inventory [holders]   the inventory's own commands
//   nordkey-format __complete options SUBCOMMAND [COMMAND...] the options it offers
//   nordkey-format __complete readers [--module M]            reader names as readers prints
//   nordkey-format __complete profiles                        the profile folder's profiles
//   nordkey-format __complete modules                         p11-kit names --module takes
#include <QCommandLineParser>
#include <QStringList>

#include "app/cli/cliregistry.h"
#include "app/cli/commandline.h"
#include "app/cli/moduleoption.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "profiles/passwddb.h"
#include "profiles/profilenames.h"
#include "token/modulechoice.h"

namespace {

void printAll(const QStringList& lines)
{
    for (const QString& line : lines)
        CTerminal::out(line);
}

int readerNames(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(NkCli::moduleOption());
    QString error;
    // A completion never complains: nothing to offer is its whole answer.
    if (!parser.parse(arguments) || !NkCli::applyModuleChoice(parser, &error))
        return CTerminal::Done;
    for (const CCliRegistry::Entry& entry : cliRegistry().snapshot())
        CTerminal::out(CCliRegistry::shownName(entry.reader));
    return CTerminal::Done;
}

}  // namespace

int runCompletion(const QStringList& arguments)
{
    const QString what = arguments.value(1);
    const QStringList rest = arguments.mid(2);
    if (what == QLatin1String("subcommands")) {
        printAll(NkCli::subcommandNames());
    } else if (what == QLatin1String("commands") && rest.value(0) == QLatin1String("inventory")) {
        printAll(inventoryCommands(rest.mid(1)));
    } else if (what == QLatin1String("options") && !rest.isEmpty()) {
        // The subcommand itself answers, from the parser it builds.
        listSubcommandOptions();
        QStringList command = rest;
        if (command.first() == QLatin1String("help"))
            return CTerminal::Done;
        if (command.first() == QLatin1String("inventory") && command.size() == 1)
            return CTerminal::Done;
        const QStringList names = NkCli::subcommandNames();
        if (!names.contains(command.first()))
            return CTerminal::Done;
        CTerminal::setQuiet(true);
        return NkCli::runNamed(command);
    } else if (what == QLatin1String("readers")) {
        return readerNames(arguments.mid(1));
    } else if (what == QLatin1String("profiles")) {
        passwdDB store;
        printAll(profileNames(store));
    } else if (what == QLatin1String("modules")) {
        QStringList names;
        for (const NkModules::CRegistered& module : NkModules::Registered())
            if (!module.trustPolicy)
                names << QString::fromStdString(module.name);
        printAll(names);
    }
    return CTerminal::Done;
}
