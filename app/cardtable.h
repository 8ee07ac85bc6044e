// Column 1 of the window's card table, shared by the reader list and the card operations.
#pragma once
#include <QString>
#include <string>

class QTableWidget;

// Card texts are bytes: shown as Latin-1 with every byte, trailing blanks included.
QString cardText(const std::string& bytes);
// Sets row's item in column 1; the items are only enabled (neither selectable nor editable).
void setCardCell(QTableWidget* table, int row, const QString& text);
