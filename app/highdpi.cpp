#include "app/highdpi.h"

#include <QCoreApplication>

void enableHighDpiScaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Icons pick their @2x images on a 2x screen.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}
