// The reader list's names, shown whole: "Nordkey Reader 1" and "Nordkey Reader 2" must not
// both read "Nordkey Reader" in the narrow list.
#pragma once
#include <QStringList>
#include <QStyledItemDelegate>

class QFontMetrics;
class QListView;

// What a reader's row says. The maker's readers: the first 16 characters of the name. A
// standard module names its slots alike ("SoftHSM slot ID 0x..."), and 16 characters no
// longer tell them apart: the token's label and serial when it has them, else the whole
// name, which ends in what sets the slot apart.
QString readerRowText(const QString& name, bool standardModule, const QString& label = QString(),
                      const QString& serial = QString());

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
