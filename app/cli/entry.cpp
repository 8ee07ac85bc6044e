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

int usageError(const QString& what)
{
    print(stderr, QStringLiteral("%1: %2\n").arg(kProgram, what) +
                      CCliText::tr("Try '%1 --help'.").arg(kProgram) + QLatin1Char('\n'));
    return 2;
}

}  // namespace

namespace NkCli {

std::optional<int> handleCommandLine(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    installTranslations(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(NK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Personalize and administer cryptographic smart cards through the card "
                     "maker's Cryptoki module.\nWithout arguments the window opens."));
    // Qt's options are written with one dash (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    addQtOptions(parser);
    parser.addOption(NkCli::moduleOption());

    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    // addHelpOption also adds --help-all, which only process(), never parse(), answers.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, parser.helpText() + QLatin1Char('\n') +
                          CCliText::tr("Subcommands (each with --help):") + QLatin1Char('\n') +
                          subcommandSummary());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout,
              QStringLiteral("%1 %2\n").arg(kProgram, QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            CCliText::tr("unknown command '%1'").arg(parser.positionalArguments().constFirst()));
    QString moduleError;
    if (!applyModuleChoice(parser, &moduleError, configuredModule())) {
        print(stderr, moduleError + QLatin1Char('\n'));
        return 2;
    }
    return std::nullopt;
}

}  // namespace NkCli
