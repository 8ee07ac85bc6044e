#include "app/windowentry.h"

#include <QApplication>

#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "app/stopsignals.h"
#include "i18n/translations.h"
#include "token/cpkcs11.h"

extern "C" __attribute__((visibility("default"))) int nk_window_main(int argc, char** argv,
                                                                     const char* moduleFile)
{
    if (moduleFile && *moduleFile)
        CPkcs11::ChooseModule(moduleFile);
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
