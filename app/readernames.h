// The reader list's names, shown whole: "Nordkey Reader 1" and "Nordkey Reader 2" must not
// both read "Nordkey Reader" in the narrow list.
#pragma once
#include <QStringList>
#include <QStyledItemDelegate>

class QFontMetrics;
class QListView;

// name in lines of at most width pixels: broken at blanks, and a word wider than a line
// broken where it must. Nothing of the name is left out.
QStringList readerNameLines(const QString& name, const QFontMetrics& metrics, int width);

// Draws each row's name in such lines, under its icon, in rows as wide as the view, so that
// the list keeps its size and its icons stay centred.
class CReaderNameDelegate : public QStyledItemDelegate {
public:
    explicit CReaderNameDelegate(QListView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The width a row's text may take.
    int textWidth() const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int rowWidth() const;
    QListView* mView;
};
