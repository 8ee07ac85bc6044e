// Renders the window, or one of its dialogs, to a PNG file, for the README and for
// looking at the forms without a display:
//   nk-screenshot OUT.png [ticks]        the main window after some timer ticks
//   nk-screenshot OUT.png DIALOG         formatParams, complexityRules, setPin, resp,
//                                        setLabel, modifyAdmin or profiles
#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <QTimer>
#include <memory>

#include "app/mainwindow.h"
#include "app/modifyadmin.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "profiles/complexityrules.h"
#include "profiles/formatparams.h"
#include "profiles/profiles.h"
#include "profiles/setpin.h"

namespace {

std::unique_ptr<QDialog> makeDialog(const QString& name, KORPASSWDINFO& record)
{
    if (name == "formatParams")
        return std::make_unique<formatParams>(nullptr, std::string());
    if (name == "complexityRules")
        return std::make_unique<complexityRules>(nullptr, record, QString(), 1, false);
    if (name == "setPin")
        return std::make_unique<setPin>(nullptr, 0, record, false, false);
    if (name == "resp") {
        unsigned char challenge[8] = {0x01, 0x0A, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
        unsigned char div[128] = {};
        return std::make_unique<resp>(nullptr, challenge, "Nordkey Reader 2", div, 0,
                                      QStringLiteral("Office card"));
    }
    if (name == "setLabel")
        return std::make_unique<setLabel>(nullptr, QStringLiteral("Office card"));
    if (name == "modifyAdmin") {
        KOR_CARD_INF info{};
        info.validSeconds = 1800;
        info.expireDays = 90;
        std::snprintf(info.label, sizeof info.label, "Office card");
        return std::make_unique<modifyAdmin>(nullptr, info);
    }
    if (name == "profiles")
        return std::make_unique<profiles>(nullptr);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString what = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString("3");
    bool isNumber = false;
    const int ticks = what.toInt(&isNumber);
    if (!isNumber) {
        QApplication::setStyle("cleanlooks");
        QApplication::setFont(QFont("Helvetica", 9));
        KORPASSWDINFO record = newProfileRecord();
        std::unique_ptr<QDialog> dialog = makeDialog(what, record);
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
