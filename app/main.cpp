#include <QApplication>

#include "app/cli/commandline.h"
#include "app/mainwindow.h"

int main(int argc, char* argv[])
{
    // A subcommand runs without a display; no arguments open the window.
    if (NkCli::isSubcommand(argc, argv))
        NkCli::runSubcommand(argc, argv);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
