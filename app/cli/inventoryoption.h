// --inventory URL, taken after the subcommand's name by every subcommand that records a
// card operation or reads the card inventory; the store it names (else NORDKEY_INVENTORY,
// the key "inventory" of nordkey-format.ini, else the default SQLite file) is opened
// before any card is touched.
#pragma once
#include <QCommandLineOption>
#include <memory>

class CInventoryRecorder;
class QCommandLineParser;

namespace NkCli {

QCommandLineOption inventoryOption();
// The inventory the parsed options name, opened; null with the reason printed and
// *status set: CTerminal::Usage for a URL of no known form, CTerminal::Failed for a store
// that cannot be opened.
std::unique_ptr<CInventoryRecorder> openInventory(const QCommandLineParser& parser, int* status);

}  // namespace NkCli
