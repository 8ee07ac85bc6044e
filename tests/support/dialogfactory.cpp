#include "tests/support/dialogfactory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "app/cardrecorddialog.h"
#include "app/complexityrules.h"
#include "app/formatparams.h"
#include "app/inventorydialog.h"
#include "app/modifyadmin.h"
#include "app/profiles.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "app/setpin.h"
#include "tests/support/sampleinventory.h"

namespace {

// An inventory dialog once it has read the sample store (at most 20 seconds).
template <class Dialog> std::unique_ptr<QDialog> loaded(std::unique_ptr<Dialog> dialog)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (!dialog->reading() || clock.elapsed() > 20000)
            loop.quit();
    });
    tick.start(10);
    if (dialog->reading())
        loop.exec();
    if (dialog->reading())
        qWarning("%s has not read the sample inventory in 20 s", qPrintable(dialog->objectName()));
    return dialog;
}

}  // namespace

namespace DialogFactory {

QStringList names()
{
    return {"formatParams", "complexityRules", "setPin",           "setPinRandom",
            "resp",         "setLabel",        "modifyAdmin",      "profiles",
            "inventory",    "cardRecord",      "cardRecordUnknown"};
}

std::unique_ptr<QDialog> make(const QString& name, KORPASSWDINFO& record)
{
    if (name == "formatParams")
        return std::make_unique<formatParams>(nullptr, std::string());
    if (name == "complexityRules")
        return std::make_unique<complexityRules>(nullptr, record, QString(), 1, false);
    if (name == "setPin")
        return std::make_unique<setPin>(nullptr, 0, record, false, false);
    if (name == "setPinUser")
        return std::make_unique<setPin>(nullptr, 1, record, false, false);
    if (name == "setPinRandom")
        return std::make_unique<setPin>(nullptr, 0, record, true, true);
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
    if (name == "inventory")
        return loaded(std::make_unique<CInventoryDialog>(SampleInventory::shared()));
    if (name == "cardRecord")
        return loaded(std::make_unique<CCardRecordDialog>(SampleInventory::shared(),
                                                          QStringLiteral("NKDEMO0000000003")));
    if (name == "cardRecordUnknown")
        return loaded(std::make_unique<CCardRecordDialog>(SampleInventory::shared(),
                                                          QStringLiteral("NKDEMO0000000042")));
    return nullptr;
}

void applyWindowLook()
{
    if (QStyle* style = QStyleFactory::create("cleanlooks"))
        QApplication::setStyle(style);
    QApplication::setFont(QFont("Helvetica", 9));
}

}  // namespace DialogFactory
