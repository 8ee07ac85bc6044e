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

QStringList cardInfoTexts(const CCard* card)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("MainWindow", text); };
    QStringList rows;
    if (!card || !card->mInfoValid) {
        rows << (card ? tr("Unknown card") : tr("No card is inserted"));
        while (rows.size() < 8)
            rows << QString();
        return rows;
    }
    rows << cardText(card->mName) << cardText(card->mLabel)
         << (card->mPersonalized ? tr("Personalized") : tr("Card is not personalized"))
         << cardText(card->mOsVersion) << cardText(card->mSerialNumber)
         << cardText(card->mTotalMemory) + tr(" Bytes")
         << cardText(card->mFreeMemory) + tr(" Bytes")
         << (card->mBiometrics ? tr("Yes") : tr("No"));
    return rows;
}
