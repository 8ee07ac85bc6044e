/*
 * Picks the text of a reader's row and breaks it into lines that fit the list view. The delegate
 * swaps in the broken text in initStyleOption(), which the base class calls both to paint and to
 * measure, so row heights and drawn lines come from the same breaks. Widths are read from the view
 * on each call, and nothing is cached.
 */
#include "app/readernames.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListView>
#include <QStyle>

QString readerRowText(const QString& name, bool standardModule, const QString& label,
                      const QString& serial)
{
    constexpr int kShownNameLength = 16;
    if (!standardModule)
        return name.left(kShownNameLength);
    // Trimming each part and then the whole leaves no stray blank when one is missing: an empty
    // label and "12 " give "12".
    const QString shown = (label.trimmed() + QLatin1Char(' ') + serial.trimmed()).trimmed();
    return shown.isEmpty() ? name : shown;
}

QStringList readerNameLines(const QString& name, const QFontMetrics& metrics, int width)
{
    QStringList lines;
    QString line;
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; };
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.isEmpty())
            lines << line;
        line.clear();
        // A word wider than a line: as many characters a line as fit, at least one.
        for (const QChar c : word) {
            if (!line.isEmpty() && !fits(line + c)) {
                lines << line;
                line.clear();
            }
            // What is left of a broken word stays open for the next: with room for four equal
            // characters, "abcdef g" becomes "abcd" and "ef g".
            line += c;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

CReaderNameDelegate::CReaderNameDelegate(QListView* view) : QStyledItemDelegate(view), mView(view)
{
}

int CReaderNameDelegate::rowWidth() const
{
    return qMax(1, mView->viewport()->width() - 2 * mView->spacing());
}

int CReaderNameDelegate::textWidth() const
{
    // The style keeps this margin on each side of an item's text.
    const int margin =
        mView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, mView) + 1;
    // A viewport of 100 with spacing 4 and margin 3 gives a row of 92 and text of 86; a tiny view
    // still gives 1.
    return qMax(1, rowWidth() - 2 * margin);
}

void CReaderNameDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const
{
    // The base fills in the text and font that the breaking needs, so it runs first.
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->text.isEmpty())
        return;
    // Line separators: the style breaks the text there and nowhere else.
    option->text = readerNameLines(option->text, QFontMetrics(option->font), textWidth())
                       .join(QChar(QChar::LineSeparator));
}

QSize CReaderNameDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Only the width is replaced; the base's height already counts the broken lines.
    size.setWidth(rowWidth());
    return size;
}
