#include <QApplication>

#include "app/cli/commandline.h"
#include "app/cli/entry.h"
#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "app/stopsignals.h"
#include "app/translations.h"
#include "os/secretmemory.h"

int main(int argc, char* argv[])
{
    // Before any PIN or key is read, on the command line as in the window.
    NkSecretMemory::protectProcess();
    // A subcommand runs without a display and ends the process.
    if (NkCli::isSubcommand(argc, argv))
        NkCli::runSubcommand(argc, argv);
    // --help and --version are answered without a display.
    if (const std::optional<int> answered = NkCli::handleCommandLine(argc, argv))
        return *answered;
    enableHighDpiScaling();
    QApplication app(argc, argv);
    installTranslations(app);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("nordkey-format"));
    // Before the window: a signal during its start-up is served once the loop runs.
    CStopSignals stopSignals;
    MainWindow window;
    QObject::connect(&stopSignals, &CStopSignals::stopRequested, &window,
                     &MainWindow::OnStopSignal);
    window.show();
    return app.exec();
}
