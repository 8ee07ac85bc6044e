/*
 * Writes texts into column 1 of a table as fresh items; a row past the end, or a table under two
 * columns, is skipped.
 */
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

void setCardCells(QTableWidget* table, const QStringList& rows)
{
    for (int row = 0; row < rows.size(); ++row)
        setCardCell(table, row, rows.at(row));
}
