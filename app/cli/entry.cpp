/*
 * Answers the program's command line before a window exists. handleCommandLine parses the window's
 * options on a short-lived QCoreApplication, then either prints an answer and returns an exit
 * status, or returns nothing so that the caller goes on to the window. programHelp fills a parser
 * through the same addWindowOptions, so both helps list the same options. Translations are
 * installed before the parser is filled, because the descriptions are translated when the options
 * are made.
 */
#include "app/cli/entry.h"

#include "app/cli/clitext.h"
#include "app/cli/commandline.h"
#include "app/cli/moduleoption.h"
#include "i18n/translations.h"
#include "token/configuredmodule.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

const char* const kProgram = "nordkey-format";

// Qt's own window-system options, which the QApplication created afterwards takes out of the
// command line; accepted here so that they keep working, and left out of the help.
void addQtOptions(QCommandLineParser& parser)
{
    // Each of these takes the next word as its value. Without that, "-platform offscreen" would
    // leave "offscreen" as a positional argument and end as an unknown command.
    const char* const withValue[] = {"platform",        "platformpluginpath",
                                     "platformtheme",   "plugin",
                                     "qwindowgeometry", "geometry",
                                     "qwindowicon",     "icon",
                                     "qwindowtitle",    "title",
                                     "display",         "session",
                                     "style",           "stylesheet",
                                     "qmljsdebugger"};
    const char* const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Says the mistake and points to --help, both on standard error, and returns the exit status 2 for
// the caller to pass on.
int usageError(const QString& what)
{
    print(stderr, QStringLiteral("%1: %2\n").arg(kProgram, what) +
                      CCliText::tr("Try '%1 --help'.").arg(kProgram) + QLatin1Char('\n'));
    return 2;
}

// The window's options: --help, --version, --module and Qt's own.
void addWindowOptions(QCommandLineParser& parser, QCommandLineOption* help,
                      QCommandLineOption* version)
{
    parser.setApplicationDescription(
        CCliText::tr("Personalize and administer cryptographic smart cards through the card "
                     "maker's Cryptoki module.\nWithout arguments the window opens."));
    // Qt's options are written with one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    *help = parser.addHelpOption();
    *version = parser.addVersionOption();
    addQtOptions(parser);
    parser.addOption(NkCli::moduleOption());
}

// Qt's help text covers the options alone, so the subcommands and the options that may precede
// them are appended by hand.
QString helpOf(const QCommandLineParser& parser)
{
    return parser.helpText() + QLatin1Char('\n') +
           CCliText::tr("Subcommands (each with --help, or: nordkey-format help SUBCOMMAND):") +
           QLatin1Char('\n') + NkCli::subcommandSummary() + QLatin1Char('\n') +
           CCliText::tr("--module, --inventory, -q/--quiet and --verbose may also stand before "
                        "the subcommand's name: nordkey-format --module softhsm2 readers.") +
           QLatin1Char('\n');
}

}  // namespace

namespace NkCli {

QString programHelp()
{
    QCommandLineParser parser;
    // Placeholders, since QCommandLineOption has no default constructor; addWindowOptions replaces
    // both with the options Qt makes.
    QCommandLineOption help(QStringLiteral("help"));
    QCommandLineOption version(QStringLiteral("version"));
    addWindowOptions(parser, &help, &version);
    return helpOf(parser).trimmed();
}

std::optional<int> handleCommandLine(int argc, char* argv[])
{
    // Local on purpose: Qt allows one application object at a time, and this one is gone on
    // return, before the window's QApplication is made.
    QCoreApplication app(argc, argv);
    installTranslations(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(NK_VERSION));

    QCommandLineParser parser;
    QCommandLineOption help(QStringLiteral("help"));
    QCommandLineOption version(QStringLiteral("version"));
    addWindowOptions(parser, &help, &version);

    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    // addHelpOption also adds --help-all, which only process(), never parse(), answers.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, helpOf(parser));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout,
              QStringLiteral("%1 %2\n").arg(kProgram, QCoreApplication::applicationVersion()));
        return 0;
    }
    // No positional argument is taken here: "nordkey-format foo" ends with "unknown command 'foo'"
    // and status 2.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            CCliText::tr("unknown command '%1'").arg(parser.positionalArguments().constFirst()));
    QString moduleError;
    // Comes after --help and --version, so that both still answer when the module named cannot be
    // used.
    if (!applyModuleChoice(parser, &moduleError, configuredModule()))
        return usageError(moduleError);
    return std::nullopt;
}

}  // namespace NkCli
