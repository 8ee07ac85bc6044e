// Column 1 of the window's card table, shared by the reader list and the card operations.
#pragma once
#include <QString>
#include <QStringList>
#include <string>

#include "operations/cardtext.h"

class CCard;
class QTableWidget;

// Sets row's item in column 1; the items are only enabled (neither selectable nor editable).
void setCardCell(QTableWidget* table, int row, const QString& text);
// Sets column 1 row by row from rows.
void setCardCells(QTableWidget* table, const QStringList& rows);

// The eight texts of column 1 for a card (the window's texts: "Unknown card" when its
// information was not read), or for no card ("No card is inserted"). The caller holds
// the card's lock or passes a copy.
QStringList cardInfoTexts(const CCard* card);
