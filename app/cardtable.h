// Column 1 of the window's card table, shared by the reader list and the card operations;
// its texts are cardInfoTexts (operations/cardtext.h).
#pragma once
#include <QString>
#include <QStringList>

#include "operations/cardtext.h"

class QTableWidget;

// Sets row's item in column 1; the items are only enabled (neither selectable nor editable).
void setCardCell(QTableWidget* table, int row, const QString& text);
// Sets column 1 row by row from rows.
void setCardCells(QTableWidget* table, const QStringList& rows);
