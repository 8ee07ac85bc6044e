/*
 * Builds the --inventory option and turns its parsed value into an opened recorder. The parser
 * must have been given the option before openInventory asks for its value, and the caller owns the
 * recorder that comes back.
 */
#include "app/cli/inventoryoption.h"

#include <QCommandLineParser>

#include "app/cli/clitext.h"
#include "app/cli/terminal.h"
#include "inventory/inventorylocation.h"
#include "operations/inventoryrecorder.h"

namespace NkCli {

QCommandLineOption inventoryOption()
{
    return QCommandLineOption(
        "inventory",
        CCliText::tr("The inventory: sqlite:///PATH or postgresql://... (default: "
                     "NORDKEY_INVENTORY, the inventory key of nordkey-format.ini, else %1).")
            .arg(CInventoryLocation::defaultPath()),
        "URL");
}

std::unique_ptr<CInventoryRecorder> openInventory(const QCommandLineParser& parser, int* status)
{
    // The value is empty when --inventory was not given; resolve is called all the same.
    const CInventoryLocation location =
        CInventoryLocation::resolve(parser.value(QStringLiteral("inventory")));
    std::unique_ptr<CInventoryRecorder> inventory(new CInventoryRecorder(location));
    QString why;
    if (inventory->open(&why))
        return inventory;
    // status is written on this path alone, so a caller sets its own starting value.
    CTerminal::error(why);
    // A URL of no known form is the caller's mistake; a store that fails, the store's.
    *status = location.backend == CInventoryLocation::Backend::Invalid ? CTerminal::Usage
                                                                       : CTerminal::Failed;
    return nullptr;
}

}  // namespace NkCli
