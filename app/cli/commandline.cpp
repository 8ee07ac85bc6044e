#include "app/cli/commandline.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/cli/cliregistry.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "app/translations.h"
#include "token/csmartcardreaders.h"

namespace {

struct Subcommand {
    const char* name;
    int (*run)(const QStringList&);
    const char* summary;
};

const Subcommand kSubcommands[] = {
    {"readers", runReaders, QT_TRANSLATE_NOOP("NkCli", "list the readers and their cards")},
    {"profiles", runProfiles,
     QT_TRANSLATE_NOOP("NkCli", "list the profiles, the default one marked")},
    {"format", runFormat, QT_TRANSLATE_NOOP("NkCli", "personalize the card in a reader")},
    {"wipe", runWipe, QT_TRANSLATE_NOOP("NkCli", "wipe the card in a reader")},
    {"label", runLabel, QT_TRANSLATE_NOOP("NkCli", "change the label of the card in a reader")},
    {"unblock", runUnblock,
     QT_TRANSLATE_NOOP("NkCli", "unblock the user PIN of the card in a reader and set a new one")},
    {"station", runStation,
     QT_TRANSLATE_NOOP("NkCli", "personalize every card put into any reader")},
    {"modules", runModules,
     QT_TRANSLATE_NOOP("NkCli", "list the card modules, the one in use marked")},
    {"objects", runObjects,
     QT_TRANSLATE_NOOP("NkCli", "list the keys and certificates on the card in a reader")},
    {"keygen", runKeygen,
     QT_TRANSLATE_NOOP("NkCli", "generate a key pair on the card, and a request signed by it")},
    {"csr", runCsr, QT_TRANSLATE_NOOP("NkCli", "make a request signed by a key pair on the card")},
    {"import-cert", runImportCert,
     QT_TRANSLATE_NOOP("NkCli", "write a certificate onto the card next to its key pair")},
    {"export-cert", runExportCert,
     QT_TRANSLATE_NOOP("NkCli", "print the certificate of a key pair on the card")},
    {"delete-key", runDeleteKey,
     QT_TRANSLATE_NOOP("NkCli", "delete a key pair and its certificates from the card")},
    {"renew", runRenew,
     QT_TRANSLATE_NOOP("NkCli", "renew a key pair's certificate on the card with a new key pair")},
    {"inventory", runInventory,
     QT_TRANSLATE_NOOP("NkCli", "the card inventory: cards, holders, states, certificates")},
};

CCliRegistry* sRegistry = nullptr;

}  // namespace

CCliRegistry& cliRegistry()
{
    if (!sRegistry)
        sRegistry = new CCliRegistry();
    return *sRegistry;
}

namespace NkCli {

bool isSubcommand(int argc, char** argv) { return argc > 1 && argv[1][0] != '-'; }

QString subcommandSummary()
{
    QString text;
    for (const Subcommand& command : kSubcommands)
        text += QStringLiteral("  %1 %2\n")
                    .arg(QString::fromLatin1(command.name), -10)
                    .arg(QCoreApplication::translate("NkCli", command.summary));
    return text;
}

void runSubcommand(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    installTranslations(app);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();  // the program

    int status = CTerminal::Usage;
    const Subcommand* found = nullptr;
    for (const Subcommand& command : kSubcommands)
        if (arguments.first() == QLatin1String(command.name))
            found = &command;
    if (found) {
        status = found->run(arguments);
    } else {
        CTerminal::error(
            QCoreApplication::translate("NkCli", "Unknown subcommand: %1").arg(arguments.first()));
        CTerminal::error(
            QCoreApplication::translate("NkCli", "Subcommands:\n%1").arg(subcommandSummary()));
    }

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
