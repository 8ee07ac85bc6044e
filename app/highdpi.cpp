#include "app/highdpi.h"

#include <QCoreApplication>

void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Icons pick their @2x images on a 2x screen.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    // Qt 6 always scales and always picks the @2x images: nothing to ask for.
}
