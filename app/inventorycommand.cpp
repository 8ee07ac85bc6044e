// File, Inventory... and Card, Card Record...: the inventory the tool's operations write (as
// the command line chooses it: NORDKEY_INVENTORY, the settings' key, else the default),
// read off the GUI thread by the dialogs.
#include <QAction>

#include "app/cardrecorddialog.h"
#include "app/inventorydialog.h"
#include "app/mainwindow.h"

void MainWindow::OnInventory()
{
    CInventoryDialog dialog(CInventoryLocation::resolve(QString()), this);
    dialog.exec();
}

void MainWindow::OnCardRecord()
{
    if (mRecordSerial.isEmpty())
        return;
    CCardRecordDialog dialog(CInventoryLocation::resolve(QString()), mRecordSerial, this);
    dialog.exec();
}

void MainWindow::offerCardRecord(const QString& serialText)
{
    // The serial as the operations record it: the card's text without its blank padding.
    QString serial = serialText;
    while (serial.endsWith(QLatin1Char(' ')) || serial.endsWith(QChar(0)))
        serial.chop(1);
    mRecordSerial = serial;
    if (mCardRecordAction)
        mCardRecordAction->setEnabled(!serial.isEmpty());
}
