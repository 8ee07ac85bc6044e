#include "app/cli/commandline.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/cli/cliregistry.h"
#include "app/cli/cliresult.h"
#include "app/cli/entry.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "i18n/translations.h"
#include "token/csmartcardreaders.h"

namespace {

// The reader a card subcommand works on.
const char kReaderChoice[] = "(--reader NAME | --reader-index N | --serial SERIAL)";

struct Subcommand {
    const char* name;
    int (*run)(const QStringList&);
    const char* summary;
    // After the name in its usage line, before "[options]": what it cannot do without.
    const char* required;
    bool opensModule;
};

int runHelp(const QStringList& arguments);

const Subcommand kSubcommands[] = {
    {"readers", runReaders, QT_TRANSLATE_NOOP("NkCli", "list the readers and their cards"), "",
     true},
    {"status", runStatus,
     QT_TRANSLATE_NOOP("NkCli", "show the token information, PIN state, mechanisms and objects "
                                "of the card in a reader"),
     kReaderChoice, true},
    {"profiles", runProfiles,
     QT_TRANSLATE_NOOP("NkCli", "list the profiles, the default one marked"), "", false},
    {"format", runFormat, QT_TRANSLATE_NOOP("NkCli", "personalize the card in a reader"),
     kReaderChoice, true},
    {"wipe", runWipe, QT_TRANSLATE_NOOP("NkCli", "wipe the card in a reader"), kReaderChoice, true},
    {"label", runLabel, QT_TRANSLATE_NOOP("NkCli", "change the label of the card in a reader"),
     "(--reader NAME | --reader-index N | --serial SERIAL) --label TEXT", true},
    {"unblock", runUnblock,
     QT_TRANSLATE_NOOP("NkCli", "unblock the user PIN of the card in a reader and set a new one"),
     kReaderChoice, true},
    {"station", runStation,
     QT_TRANSLATE_NOOP("NkCli", "personalize every card put into any reader"), "--profile FILE.ppf",
     true},
    {"modules", runModules,
     QT_TRANSLATE_NOOP("NkCli", "list the card modules, the one in use marked"), "", true},
    {"objects", runObjects,
     QT_TRANSLATE_NOOP("NkCli", "list the keys and certificates on the card in a reader"),
     kReaderChoice, true},
    {"keygen", runKeygen,
     QT_TRANSLATE_NOOP("NkCli", "generate a key pair on the card, and a request signed by it"),
     "(--reader NAME | --reader-index N | --serial SERIAL) --key TYPE", true},
    {"csr", runCsr, QT_TRANSLATE_NOOP("NkCli", "make a request signed by a key pair on the card"),
     "(--reader NAME | --reader-index N | --serial SERIAL) --id HEX --subject DN", true},
    {"import-cert", runImportCert,
     QT_TRANSLATE_NOOP("NkCli", "write a certificate onto the card next to its key pair"),
     kReaderChoice, true},
    {"export-cert", runExportCert,
     QT_TRANSLATE_NOOP("NkCli", "print the certificate of a key pair on the card"),
     "(--reader NAME | --reader-index N | --serial SERIAL) --id HEX", true},
    {"delete-key", runDeleteKey,
     QT_TRANSLATE_NOOP("NkCli", "delete a key pair and its certificates from the card"),
     "(--reader NAME | --reader-index N | --serial SERIAL) --id HEX", true},
    {"renew", runRenew,
     QT_TRANSLATE_NOOP("NkCli", "renew a key pair's certificate on the card with a new key pair"),
     "(--reader NAME | --reader-index N | --serial SERIAL) (--sign-command CMD | --enroll URL)",
     true},
    {"inventory", runInventory,
     QT_TRANSLATE_NOOP("NkCli", "the card inventory: cards, holders, states, certificates"),
     "COMMAND", false},
    {"help", runHelp,
     QT_TRANSLATE_NOOP("NkCli", "show the program's help, or with a subcommand's name its own"), "",
     false},
};

// The options every subcommand takes, and whether a value follows.
struct LeadingOption {
    const char* name;
    bool value;
};
const LeadingOption kLeadingOptions[] = {{"--module", true},
                                         {"--inventory", true},
                                         {"-q", false},
                                         {"--quiet", false},
                                         {"--verbose", false}};

// How many arguments from first on the leading option there takes (0: none is one).
int leadingOption(const QStringList& arguments, int first)
{
    const QString& argument = arguments.at(first);
    for (const LeadingOption& option : kLeadingOptions) {
        const QLatin1String name(option.name);
        if (argument == name)
            return option.value ? 2 : 1;
        if (option.value && argument.startsWith(name + QLatin1Char('=')))
            return 1;
    }
    return 0;
}

// Splits the program's arguments (without the program) into the leading options and the
// subcommand's own, its name first; false when no subcommand is named.
bool splitArguments(const QStringList& arguments, QStringList* leading, QStringList* own)
{
    int at = 0;
    while (at < arguments.size()) {
        const int taken = leadingOption(arguments, at);
        if (taken == 0)
            break;
        if (at + taken > arguments.size())
            return false;  // a value is missing: the window's parser says so
        if (leading)
            *leading += arguments.mid(at, taken);
        at += taken;
    }
    if (at >= arguments.size() || arguments.at(at).startsWith(QLatin1Char('-')))
        return false;
    if (own)
        *own = arguments.mid(at);
    return true;
}

const Subcommand* findSubcommand(const QString& name)
{
    for (const Subcommand& command : kSubcommands)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

int runHelp(const QStringList& arguments)
{
    if (arguments.size() == 1) {
        CTerminal::out(NkCli::programHelp());
        return CTerminal::Done;
    }
    const Subcommand* found = findSubcommand(arguments.at(1));
    if (!found || found->run == runHelp) {
        CTerminal::setUsageName(QStringLiteral("help"));
        CTerminal::error(
            QCoreApplication::translate("NkCli", "Unknown subcommand: %1").arg(arguments.at(1)));
        return CTerminal::Usage;
    }
    // help inventory list: the inventory command's own help.
    return found->run(arguments.mid(1) << QStringLiteral("--help"));
}

CCliRegistry* sRegistry = nullptr;

}  // namespace

CCliRegistry& cliRegistry()
{
    if (!sRegistry)
        sRegistry = new CCliRegistry();
    return *sRegistry;
}

namespace NkCli {

bool isSubcommand(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return splitArguments(arguments, nullptr, nullptr);
}

QString subcommandSummary()
{
    QString text;
    for (const Subcommand& command : kSubcommands)
        text += QStringLiteral("  %1 %2\n")
                    .arg(QString::fromLatin1(command.name), -10)
                    .arg(QCoreApplication::translate("NkCli", command.summary));
    return text;
}

QStringList subcommandNames()
{
    QStringList names;
    for (const Subcommand& command : kSubcommands)
        names << QString::fromLatin1(command.name);
    return names;
}

QStringList withLeadingOptions(const QStringList& leading, const QStringList& subcommand)
{
    if (leading.isEmpty())
        return subcommand;
    QStringList arguments = subcommand;
    const int end = arguments.indexOf(QStringLiteral("--"));
    for (int i = 0; i < leading.size(); ++i)
        arguments.insert(end < 0 ? arguments.size() : end + i, leading.at(i));
    return arguments;
}

QString requiredOptions(const QString& name)
{
    const Subcommand* found = findSubcommand(name.section(QLatin1Char(' '), 0, 0));
    // An inventory command's usage names its arguments, which its parser knows.
    if (!found || name.contains(QLatin1Char(' ')))
        return QString();
    return QString::fromLatin1(found->required);
}

int runNamed(const QStringList& arguments)
{
    const Subcommand* found = findSubcommand(arguments.value(0));
    return found ? found->run(arguments) : int(CTerminal::Usage);
}

bool opensModule(const QString& name)
{
    const Subcommand* found = findSubcommand(name.section(QLatin1Char(' '), 0, 0));
    return found && found->opensModule;
}

void runSubcommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    installTranslations(app);
    QStringList given = QCoreApplication::arguments();
    given.removeFirst();  // the program
    QStringList leading;
    QStringList arguments;
    splitArguments(given, &leading, &arguments);
    arguments = withLeadingOptions(leading, arguments);

    int status = CTerminal::Usage;
    if (arguments.first() == QLatin1String("__complete")) {
        status = runCompletion(arguments);
    } else if (const Subcommand* found = findSubcommand(arguments.first())) {
        status = found->run(arguments);
    } else {
        CTerminal::error(
            QCoreApplication::translate("NkCli", "Unknown subcommand: %1").arg(arguments.first()));
        CTerminal::plain(
            QCoreApplication::translate("NkCli", "Subcommands:\n%1").arg(subcommandSummary()));
    }
    if (status == CTerminal::Usage)
        CTerminal::tryHelp();
    CCliResult::finish(status);

    // The listener and the card-information threads are told to stop, not waited for: one
    // may be in a pass (a reader's removal pauses it for seconds) or in a slow card call.
    // They only read, and the command's own card work is over, so ending them where they
    // are loses nothing. C_Finalize is never called: it must not run while another thread
    // is in the module, which is the wait this avoids; the module's sessions and reader
    // connections end with the process, as when it is killed.
    if (sRegistry) {
        CSmartCardReaders* readers = sRegistry->readers();
        readers->mRunning = false;
        pthread_detach(readers->mThread);
    }
    std::fflush(nullptr);
    // As the window leaves: no static teardown racing the listener's threads.
    ::_exit(status);
}

}  // namespace NkCli
