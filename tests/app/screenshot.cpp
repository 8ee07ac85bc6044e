// Renders the window (and, optionally, a dialog it opens) to PNG files, for the
// README and for looking at the window without a display:
//   nk-screenshot OUT.png [ticks]
#include <QApplication>
#include <QTimer>

#include "app/mainwindow.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int ticks = argc > 2 ? atoi(argv[2]) : 3;
    MainWindow window;
    window.show();
    QTimer::singleShot(450 * ticks + 100, &window, [&window, out] {
        window.grab().save(out);
        QApplication::exit(0);
    });
    return app.exec();
}
