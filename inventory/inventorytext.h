// The inventory's texts share one translation context, "NkInventory".
#pragma once
#include <QCoreApplication>

class CInventoryText {
    Q_DECLARE_TR_FUNCTIONS(NkInventory)
};
