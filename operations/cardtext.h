// Card texts (label, name, serial number ...) are bytes: shown as Latin-1 with every
// byte, trailing blanks included.
#pragma once
#include <QString>
#include <QStringList>
#include <string>

class CCard;

inline QString cardText(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size()));
}

// The eight texts of the window's card table, column 1, for a card (the window's texts:
// "Unknown card" when its information was not read), or for no card ("No card is
// inserted"): the same whether the card was just read or just personalized. The caller
// holds the card's lock or passes a copy.
QStringList cardInfoTexts(const CCard* card);
