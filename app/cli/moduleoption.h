// The Cryptoki module the window or a subcommand uses: --module PATH|NAME, else the
// environment variable NORDKEY_MODULE, else the card maker's module at its fixed path.
#pragma once
#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

namespace NkCli {

QCommandLineOption moduleOption();
// Chooses the module for the process from the parsed option or the environment; false
// with the line to show in *error when a name is not registered with p11-kit.
// configured: the window's choice from the user's configuration, used when neither chooses.
bool applyModuleChoice(const QCommandLineParser& parser, QString* error,
                       const QString& configured = QString());
// The file of the default module, as it is tried.
QString defaultModuleFile();

}  // namespace NkCli
