#include <QApplication>

#include "app/cli/entry.h"
#include "app/mainwindow.h"

int main(int argc, char* argv[])
{
    // --help and --version are answered without a display.
    if (const std::optional<int> answered = NkCli::handleCommandLine(argc, argv))
        return *answered;
    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("nordkey-format"));
    MainWindow window;
    window.show();
    return app.exec();
}
