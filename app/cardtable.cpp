#include "app/cardtable.h"

#include <QTableWidget>

void setCardCell(QTableWidget* table, int row, const QString& text)
{
    if (row >= table->rowCount() || table->columnCount() < 2)
        return;
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, 1, item);
}
