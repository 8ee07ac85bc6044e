/*
 * Reads and writes comma-separated text, with a holder list and a card list built on it. One pass
 * over the characters splits the bytes into records; the holder reader then matches the header row
 * to known columns and checks each row, while the card list is written field by field. Quoting on
 * output is chosen so that the parser gives the same fields back. Errors name a line, so the
 * parser can also return where each record began.
 */
#include "inventory/holdercsv.h"

#include <QCoreApplication>
#include <QHash>

#include "inventory/inventorytext.h"

namespace NkCsv {

// Both outputs are cleared first; on failure records holds those completed before the error, so
// use it only when true is returned. lines, when given, matches records index for index.
bool parse(const QByteArray& bytes, std::vector<QStringList>* records, QString* error,
           std::vector<int>* lines)
{
    QString data = QString::fromUtf8(bytes);
    if (data.startsWith(QChar(0xFEFF)))  // the byte order mark spreadsheets write
        data.remove(0, 1);
    records->clear();
    if (lines)
        lines->clear();
    QStringList record;
    QString field;
    bool quoted = false;        // inside a quoted field
    bool wasQuoted = false;     // the field so far was quoted (only a separator may follow)
    bool fieldStarted = false;  // anything of the record read yet
    int line = 1;
    int recordLine = 1;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = CInventoryText::tr("line %1: %2").arg(recordLine).arg(why);
        return false;
    };
    // The last field has no comma after it, so it is added here. A line of just two quotes has
    // wasQuoted set and is kept as one empty field.
    const auto endRecord = [&] {
        record << field;
        // A line with nothing on it is no record.
        if (!(record.size() == 1 && record.front().isEmpty() && !wasQuoted)) {
            records->push_back(record);
            if (lines)
                lines->push_back(recordLine);
        }
        record.clear();
        field.clear();
        wasQuoted = fieldStarted = false;
    };
    for (int i = 0; i < data.size(); ++i) {
        const QChar c = data.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes is one literal quote, so "a""b" gives a"b; a
                // single one closes the field.
                if (i + 1 < data.size() && data.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Line breaks inside quotes belong to the field but still count, so later records
                // get their true line.
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (!fieldStarted)
            recordLine = line;
        fieldStarted = true;
        if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r') && i + 1 < data.size() &&
                   data.at(i + 1) == QLatin1Char('\n')) {
            continue;  // the CR of CRLF
        } else if (c == QLatin1Char('\n')) {
            endRecord();
            ++line;
        } else if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || wasQuoted)
                return fail(
                    CInventoryText::tr("a quote inside a field that does not begin with one"));
            quoted = wasQuoted = true;
        } else {
            if (wasQuoted)
                return fail(CInventoryText::tr("text after the closing quote of a field"));
            field += c;
        }
    }
    if (quoted)
        return fail(CInventoryText::tr("a quoted field that does not end"));
    // A last record without a line break still counts; after a final line break nothing is pending
    // and no record is added.
    if (fieldStarted)
        endRecord();
    return true;
}

QString field(const QString& text)
{
    // A leading byte order mark quoted too: at the file's start it would read as one.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
        !text.startsWith(QChar(0xFEFF)))
        return text;
    // replace changes a string in place, hence the copy; a"b becomes "a""b".
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QString line(const QStringList& fields)
{
    // A lone empty field quoted: a line with nothing on it is no record.
    if (fields.size() == 1 && fields.front().isEmpty())
        return QStringLiteral("\"\"\r\n");
    QStringList out;
    for (const QString& text : fields)
        out << field(text);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

bool holders(const QByteArray& data, std::vector<CHolder>* holders, QString* error)
{
    std::vector<QStringList> records;
    std::vector<int> lines;
    if (!parse(data, &records, error, &lines))
        return false;
    if (records.empty()) {
        if (error)
            *error = CInventoryText::tr("no header row");
        return false;
    }
    const QStringList header = records.front();
    enum { kId, kName, kEmail, kUpn };
    const char* const known[] = {"id", "name", "email", "upn"};
    // -1 marks a column the header lacks; only id is required.
    int columns[4] = {-1, -1, -1, -1};
    for (int c = 0; c < header.size(); ++c) {
        const QString name = header.at(c).trimmed();
        // indexOf gives the first equal name: in id,name,id the third column finds 0 instead of 2
        // and is refused.
        if (name.isEmpty() || header.indexOf(header.at(c)) != c) {
            if (error)
                *error = name.isEmpty()
                             ? CInventoryText::tr("line 1: column %1 has no name").arg(c + 1)
                             : CInventoryText::tr("line 1: the column %1 is named twice").arg(name);
            return false;
        }
        for (int k = 0; k < 4; ++k)
            if (name.compare(QLatin1String(known[k]), Qt::CaseInsensitive) == 0)
                columns[k] = c;
    }
    if (columns[kId] < 0) {
        if (error)
            *error = CInventoryText::tr("line 1: the header names no id column");
        return false;
    }
    // Emptied only once the header is accepted: a header error leaves the caller's list as it was,
    // a bad row leaves the rows before it.
    holders->clear();
    QHash<QString, int> seen;
    for (size_t r = 1; r < records.size(); ++r) {
        const QStringList& record = records[r];
        const auto fail = [&](const QString& why) {
            if (error)
                *error = CInventoryText::tr("line %1: %2").arg(lines[r]).arg(why);
            return false;
        };
        // Equal counts keep each column index within range for record.at below.
        if (record.size() != header.size())
            return fail(CInventoryText::tr("%1 fields, the header has %2")
                            .arg(record.size())
                            .arg(header.size()));
        CHolder holder;
        // Stored as read; trimming serves only the test for a blank id, so surrounding spaces
        // count when duplicates are compared.
        holder.id = record.at(columns[kId]);
        if (holder.id.trimmed().isEmpty())
            return fail(CInventoryText::tr("no id"));
        if (seen.contains(holder.id))
            return fail(CInventoryText::tr("the id %1 is on line %2 too")
                            .arg(holder.id)
                            .arg(seen.value(holder.id)));
        seen.insert(holder.id, lines[r]);
        if (columns[kName] >= 0)
            holder.name = record.at(columns[kName]);
        if (columns[kEmail] >= 0)
            holder.email = record.at(columns[kEmail]);
        if (columns[kUpn] >= 0)
            holder.upn = record.at(columns[kUpn]);
        for (int c = 0; c < header.size(); ++c)
            if (c != columns[kId] && c != columns[kName] && c != columns[kEmail] &&
                c != columns[kUpn])
                holder.extra.insert(header.at(c).trimmed(), record.at(c));
        holders->push_back(holder);
    }
    return true;
}

QString cards(const std::vector<CCardSummary>& cards)
{
    // The names must stay in the order of the values in the loop; with no cards the text is the
    // header row alone.
    QString text =
        line({"serial", "state", "holderId", "holderName", "notAfter", "temporary", "expires"});
    for (const CCardSummary& c : cards)
        text += line({c.serial, c.state, c.holderId, c.holderName, c.notAfter,
                      c.temporary ? QStringLiteral("true") : QStringLiteral("false"), c.expires});
    return text;
}

}  // namespace NkCsv
