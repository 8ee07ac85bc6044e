// Column 1 of the window's card table, shared by the reader list and the card operations.
#pragma once
#include <QString>
#include <QStringList>
#include <string>

class CCard;
class QTableWidget;

// Card texts are bytes: shown as Latin-1 with every byte, trailing blanks included.
QString cardText(const std::string& bytes);
// Sets row's item in column 1; the items are only enabled (neither selectable nor editable).
void setCardCell(QTableWidget* table, int row, const QString& text);

// The eight texts of column 1 for a card (the window's texts: "Unknown card" when its
// information was not read), or for no card ("No card is inserted"). The caller holds
// the card's lock or passes a copy.
QStringList cardInfoTexts(const CCard* card);
