// Renders the window, or one of its dialogs, to a PNG file, for the README and for
// looking at the forms without a display:
//   nk-screenshot OUT.png [ticks] [--open-list]   the main window after some timer ticks
//   nk-screenshot OUT.png DIALOG [--open-list]    a dialog of tests/support/dialogfactory.h
// --open-list draws the first combo box's list open over it, its current item as the
// user sees it while choosing. The language follows LANGUAGE / LC_ALL / LC_MESSAGES / LANG
// as in the tool, the module NORDKEY_MODULE (a file or a p11-kit name); with
// QT_SCALE_FACTOR=2 the picture has twice the pixels.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QPainter>
#include <QTimer>
#include <memory>

#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "i18n/translations.h"
#include "tests/support/dialogfactory.h"
#include "token/cpkcs11.h"
#include "token/modulechoice.h"

namespace {

// The widget as it is shown, and with openList its first combo box's list over it where
// the screen shows it.
QImage picture(QWidget* widget, bool openList)
{
    QImage image = widget->grab().toImage();
    auto* combo = widget->findChild<QComboBox*>();
    QWidget* list = openList && combo ? combo->view()->window() : nullptr;
    if (list && list->isVisible()) {
        // Room for a list that reaches below the widget.
        const QRect placed(widget->mapFromGlobal(list->mapToGlobal(QPoint(0, 0))), list->size());
        const QRect whole = QRect(QPoint(0, 0), widget->size()).united(placed);
        const qreal ratio = image.devicePixelRatio();
        QImage canvas(whole.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage(-whole.topLeft(), image);
        painter.drawPixmap(placed.topLeft() - whole.topLeft(), list->grab());
        painter.end();
        image = canvas;
    }
    return image;
}

// Shows widget, opens its first combo box's list when asked, and saves the picture a
// little later; ends the event loop.
void shoot(QWidget* widget, const QString& out, bool openList, int delayMs)
{
    QTimer::singleShot(delayMs, widget, [widget, out, openList] {
        auto* combo = widget->findChild<QComboBox*>();
        if (openList && combo)
            combo->showPopup();
        // The list opens with an animation on some styles: drawn once it is done.
        QTimer::singleShot(openList ? 400 : 0, widget, [widget, out, openList] {
            QApplication::exit(picture(widget, openList).save(out) ? 0 : 1);
        });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    enableHighDpiScaling();
    QApplication app(argc, argv);
    installTranslations(app);
    QStringList arguments = app.arguments();
    const bool openList = arguments.removeAll(QStringLiteral("--open-list")) > 0;
    if (arguments.size() < 2)
        return 2;
    const QString out = arguments.at(1);
    const QString what = arguments.size() > 2 ? arguments.at(2) : QString("3");
    const QString module = qEnvironmentVariable("NORDKEY_MODULE");
    if (!module.isEmpty()) {
        std::string file, unknown;
        if (!NkModules::Resolve(QFile::encodeName(module).toStdString(), &file, &unknown))
            return 2;
        CPkcs11::ChooseModule(file);
    }
    bool isNumber = false;
    const int ticks = what.toInt(&isNumber);
    if (!isNumber) {
        DialogFactory::applyWindowLook();
        KORPASSWDINFO record = newProfileRecord();
        std::unique_ptr<QDialog> dialog = DialogFactory::make(what, record);
        if (!dialog)
            return 2;
        dialog->show();
        shoot(dialog.get(), out, openList, 300);
        return app.exec();
    }
    MainWindow window;
    window.show();
    shoot(&window, out, openList, 450 * ticks + 100);
    return app.exec();
}
