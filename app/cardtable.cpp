#include "app/cardtable.h"

#include <QCoreApplication>
#include <QTableWidget>

#include "token/ccard.h"

void setCardCell(QTableWidget* table, int row, const QString& text)
{
    if (row >= table->rowCount() || table->columnCount() < 2)
        return;
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, 1, item);
}

void setCardCells(QTableWidget* table, const QStringList& rows)
{
    for (int row = 0; row < rows.size(); ++row)
        setCardCell(table, row, rows.at(row));
}

// The texts are the window's, spelled out here so that the translation tools find them.
QStringList cardInfoTexts(const CCard* card)
{
    QStringList rows;
    if (!card || !card->mInfoValid) {
        rows << (card ? QCoreApplication::translate("MainWindow", "Unknown card")
                      : QCoreApplication::translate("MainWindow", "No card is inserted"));
        while (rows.size() < 8)
            rows << QString();
        return rows;
    }
    const QString bytes = QCoreApplication::translate("MainWindow", " Bytes");
    rows << cardText(card->mName) << cardText(card->mLabel)
         << (card->mPersonalized
                 ? QCoreApplication::translate("MainWindow", "Personalized")
                 : QCoreApplication::translate("MainWindow", "Card is not personalized"))
         << cardText(card->mOsVersion) << cardText(card->mSerialNumber)
         << cardText(card->mTotalMemory) + bytes << cardText(card->mFreeMemory) + bytes
         << (card->mBiometrics ? QCoreApplication::translate("MainWindow", "Yes")
                               : QCoreApplication::translate("MainWindow", "No"));
    return rows;
}
