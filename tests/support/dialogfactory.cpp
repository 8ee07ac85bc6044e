#include "tests/support/dialogfactory.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>

#include "app/complexityrules.h"
#include "app/formatparams.h"
#include "app/modifyadmin.h"
#include "app/profiles.h"
#include "app/requestdialog.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "app/setpin.h"

namespace DialogFactory {

QStringList names()
{
    return {"formatParams", "complexityRules", "setPin",   "setPinRandom", "resp",
            "setLabel",     "modifyAdmin",     "profiles", "requestDialog"};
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
    if (name == "requestDialog")
        return std::make_unique<CRequestDialog>(nullptr);
    return nullptr;
}

void applyWindowLook()
{
    if (QStyle* style = QStyleFactory::create("cleanlooks"))
        QApplication::setStyle(style);
    QApplication::setFont(QFont("Helvetica", 9));
}

}  // namespace DialogFactory
