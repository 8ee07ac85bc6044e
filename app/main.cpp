#include <QApplication>

#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "app/translations.h"

int main(int argc, char* argv[])
{
    enableHighDpiScaling();
    QApplication app(argc, argv);
    installTranslations(app);
    MainWindow window;
    window.show();
    return app.exec();
}
