// Holders from a CSV file (RFC 4180): a header row naming the columns, "id" required,
// "name", "email" and "upn" known, every other column kept by its name; fields in double
// quotes may hold commas, line breaks and doubled quotes. And the card list as CSV.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "inventory/inventory.h"

namespace NkCsv {

// The records of data, each a list of fields, and the line each begins on. False with
// *error naming the line.
bool parse(const QByteArray& data, std::vector<QStringList>* records, QString* error,
           std::vector<int>* lines = nullptr);
// One field as a CSV file holds it: quoted when it holds a comma, a quote or a line break.
QString field(const QString& text);
// A record's line, with CRLF as RFC 4180 ends it.
QString line(const QStringList& fields);

// The holders of a CSV file, in file order. False with *error: no id column, a row
// without id or with one seen before, a row of another number of fields than the header.
bool holders(const QByteArray& data, std::vector<CHolder>* holders, QString* error);

// The cards as `inventory list --csv` prints them and the window exports them: the header
// row serial, state, holderId, holderName, notAfter, temporary, expires, then one record a
// card; every line ends with CRLF.
QString cards(const std::vector<CCardSummary>& cards);

}  // namespace NkCsv
