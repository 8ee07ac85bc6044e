// Renders the window, or one of its dialogs, to a PNG file, for the README and for
// looking at the forms without a display:
//   nk-screenshot OUT.png [ticks]        the main window after some timer ticks
//   nk-screenshot OUT.png DIALOG         formatParams, complexityRules, setPin, resp,
//                                        setLabel, modifyAdmin, profiles, inventory,
//                                        cardRecord or cardRecordUnknown
// The language follows LANGUAGE / LC_ALL / LC_MESSAGES / LANG as in the tool; with
// QT_SCALE_FACTOR=2 the picture has twice the pixels.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <memory>

#include "app/highdpi.h"
#include "app/mainwindow.h"
#include "app/translations.h"
#include "tests/support/dialogfactory.h"

int main(int argc, char** argv)
{
    enableHighDpiScaling();
    QApplication app(argc, argv);
    installTranslations(app);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString what = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString("3");
    bool isNumber = false;
    const int ticks = what.toInt(&isNumber);
    if (!isNumber) {
        DialogFactory::applyWindowLook();
        KORPASSWDINFO record = newProfileRecord();
        std::unique_ptr<QDialog> dialog = DialogFactory::make(what, record);
        if (!dialog)
            return 2;
        dialog->show();
        QTimer::singleShot(300, dialog.get(), [&dialog, out] {
            dialog->grab().save(out);
            QApplication::exit(0);
        });
        return app.exec();
    }
    MainWindow window;
    window.show();
    QTimer::singleShot(450 * ticks + 100, &window, [&window, out] {
        window.grab().save(out);
        QApplication::exit(0);
    });
    return app.exec();
}
