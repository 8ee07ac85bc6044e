/*
 * Measures the texts of a shown window against the room the style leaves them, and follows the
 * keyboard focus through it. clippedTexts hands each visible child to the check for its widget
 * class, which appends a line for each misfit. tabWalk presses Tab and records where the focus
 * goes; the functions for reach, reading order and names then judge that list, so it has to be
 * taken first and with the same page still showing. Nothing is stored between calls, but the walk
 * does move the application's focus.
 */
#include "tests/i18n/uiwalk.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

namespace UiWalk {
namespace {

// Both numbers are pixels: widths, unless the caller adds "in height".
QString describe(const QWidget* w, const QString& text, int need, int have)
{
    return QStringLiteral("%1: \"%2\" (needs %3, has %4)")
        .arg(w->objectName(), text)
        .arg(need)
        .arg(have);
}

int widestLine(const QFontMetrics& fm, const QString& text)
{
    // A label breaks at each newline even without word wrap, so the lines are measured one by one:
    // "ab\ncdef" needs the width of "cdef", not of both together.
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    return widest;
}

void checkLabel(QLabel* label, QStringList& out)
{
    // A label with a buddy shows its mnemonic underlined, without the '&'.
    QString text = label->text();
    // "&Name" is measured as "Name" and "&&" as one "&". Without a buddy the '&' is drawn and so
    // counts towards the width; in rich text it may begin an entity and is left alone.
    if (label->buddy() && label->textFormat() != Qt::RichText)
        text = QString(text).replace(QRegularExpression(QStringLiteral("&(.)")),
                                     QStringLiteral("\\1"));
    if (text.isEmpty())
        return;
    // A label's margin lies inside its contents rectangle and is taken off on both sides: 100
    // pixels with a margin of 4 leave 92.
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    const QFontMetrics fm = label->fontMetrics();
    if (label->wordWrap()) {
        // The width is fixed and the height practically unlimited, so the result shows how tall
        // the wrapped text becomes. It can still be wider than the room when a single word does
        // not fit on a line.
        const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), 10000),
                                             Qt::TextWordWrap | int(label->alignment()), text);
        if (needed.height() > room.height() || needed.width() > room.width())
            out << describe(label, text, needed.height(), room.height()) + " in height";
        return;
    }
    const int need = widestLine(fm, text);
    if (need > room.width())
        out << describe(label, text, need, room.width());
}

void checkButton(QAbstractButton* button, QStringList& out)
{
    const QString text = button->text();
    if (text.isEmpty())
        return;
    QStyle* style = button->style();
    QRect room;
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = text;
        // A style may reserve space for the default frame around such a button, which leaves less
        // for the text. Without the flag the room could come out too large.
        if (push->autoDefault())
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
    } else if (auto* box = qobject_cast<QCheckBox*>(button)) {
        QStyleOptionButton opt;
        opt.initFrom(box);
        opt.text = text;
        room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
    } else {
        // Other kinds of button, such as radio and tool buttons, are not measured.
        return;
    }
    const int need = button->fontMetrics().horizontalAdvance(QString(text).remove('&'));
    if (need > room.width())
        out << describe(button, text, need, room.width());
}

void checkGroupBox(QGroupBox* group, QStringList& out)
{
    if (group->title().isEmpty())
        return;
    QStyleOptionGroupBox opt;
    opt.initFrom(group);
    opt.text = group->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.lineWidth = 1;
    const QRect label =
        group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
    // right() is the last pixel inside the rectangle, not the one after it. A title from x = 8
    // with a width of 92 ends at 99 and just fits a box 100 wide; one pixel more is reported as
    // needing 101.
    if (label.right() >= group->width())
        out << describe(group, group->title(), label.right() + 1, group->width());
}

void checkComboBox(QComboBox* combo, QStringList& out)
{
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                       QStyle::SC_ComboBoxEditField, combo);
    // The label is drawn one pixel in from each side of the field.
    const int have = field.width() - 2;
    // Each entry is measured, not just the current one, since the user can pick any of them and
    // the field must then show it.
    for (int i = 0; i < combo->count(); ++i) {
        const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
        if (need > have)
            out << describe(combo, combo->itemText(i), need, have);
    }
}

void checkTabBar(QTabBar* bar, QStringList& out)
{
    // What counts is the room in the parent, usually the tab widget; the bar's own width is used
    // only when it has none.
    const int have = bar->parentWidget() ? bar->parentWidget()->width() : bar->width();
    for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = bar->tabRect(i);
        const int need = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
        // A tab fails in two ways: it runs past the edge, as when its last pixel is 300 in a width
        // of 300, or it is narrower than its own text.
        if (tab.right() >= have || need > tab.width())
            out << describe(bar, bar->tabText(i), qMax(need, tab.right() + 1),
                            qMin(tab.width(), have));
    }
}

void checkTable(QTableWidget* table, QStringList& out)
{
    // The card table's fixed labels in column 0, with the cell's text margins.
    const int margin =
        table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 0);
        if (!item)
            continue;
        // The margin is needed on both sides of the text: with a margin of 3, a text 60 wide needs
        // a column of 66.
        const int need = QFontMetrics(item->font()).horizontalAdvance(item->text()) + 2 * margin;
        if (need > table->columnWidth(0))
            out << describe(table, item->text(), need, table->columnWidth(0));
    }
}

void checkNote(QTextEdit* note, QStringList& out)
{
    // Only notes that cannot be edited have to show their whole text at once; an editable field
    // may scroll.
    if (!note->isReadOnly() || note->toPlainText().isEmpty())
        return;
    const int need = int(note->document()->size().height());
    if (need > note->viewport()->height())
        out << describe(note, note->toPlainText(), need, note->viewport()->height()) + " in height";
}

// Tells which widgets the walk ought to reach. One with a focus proxy passes the focus on and
// would never appear in the walk itself, so it is left out, as are the children of separate
// windows such as a combo box's popup.
bool takesTab(QWidget* w, QWidget* window)
{
    return w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
           !w->focusProxy() && w->window() == window;
}

// Window coordinates, so that widgets inside different parents can be compared with each other.
QRect place(QWidget* w, QWidget* window) { return QRect(w->mapTo(window, QPoint()), w->size()); }

}  // namespace

QStringList clippedTexts(QWidget* window)
{
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        // None of these classes derives from another, so at most one check applies. Widgets of
        // other classes, line edits for example, are not measured.
        if (auto* label = qobject_cast<QLabel*>(w))
            checkLabel(label, out);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(button, out);
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            checkGroupBox(group, out);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            checkComboBox(combo, out);
        else if (auto* bar = qobject_cast<QTabBar*>(w))
            checkTabBar(bar, out);
        else if (auto* table = qobject_cast<QTableWidget*>(w))
            checkTable(table, out);
        else if (auto* note = qobject_cast<QTextEdit*>(w))
            checkNote(note, out);
    }
    return out;
}

QList<QWidget*> tabWalk(QWidget* window)
{
    QList<QWidget*> walk;
    QWidget* first = QApplication::focusWidget();
    // Without a focus inside this window there is no starting point; the empty list tells the
    // caller so.
    if (!first || first->window() != window)
        return walk;
    QWidget* current = first;
    // Bounded because the focus may never return to the first widget, for instance when a later
    // one keeps Tab for itself. The list then has 100 entries with repeats; a window with more
    // stops than that would not be walked to the end.
    for (int step = 0; step < 100; ++step) {
        walk << current;
        QTest::keyClick(current, Qt::Key_Tab);
        current = QApplication::focusWidget();
        if (!current || current == first)
            break;
    }
    return walk;
}

QStringList unreached(QWidget* window, const QList<QWidget*>& walk)
{
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (takesTab(w, window) && !walk.contains(w))
            out << w->objectName() + " (" + w->metaObject()->className() + ")";
    return out;
}

QString spokenName(QWidget* widget)
{
    // A combo box's own name is, on Linux, its current entry: only its label names it.
    if (!widget->accessibleName().isEmpty() && !qobject_cast<QComboBox*>(widget))
        return widget->accessibleName();
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QTabBar*>(widget)) {
        // Qt owns the interface and keeps it for the widget, so it must not be deleted here.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    // The label whose buddy it is; a group box's title, which Qt falls back on, names
    // every field in the box alike and does not count.
    for (QLabel* label : widget->window()->findChildren<QLabel*>())
        if (label->buddy() == widget)
            return QString(label->text()).remove(QLatin1Char('&'));
    return QString();
}

QStringList nameProblems(const QList<QWidget*>& widgets)
{
    QStringList out;
    QHash<QString, QWidget*> byName;
    for (QWidget* w : widgets) {
        const QString name = spokenName(w);
        // A name made only of spaces counts as none. Nameless widgets skip the comparison below,
        // or they would all clash with one another.
        if (name.trimmed().isEmpty()) {
            out << w->objectName() + " (" + w->metaObject()->className() + "): no name";
            continue;
        }
        // value() gives null for a name not seen before. The same widget may turn up twice in a
        // walk that ran to its limit, and does not clash with itself.
        if (QWidget* other = byName.value(name); other && other != w)
            out << QStringLiteral("\"%1\" names both %2 and %3")
                       .arg(name, other->objectName(), w->objectName());
        // Replaces the earlier holder of the name, so three widgets A, B and C sharing one are
        // reported as A with B and B with C.
        byName.insert(name, w);
    }
    return out;
}

QStringList orderProblems(QWidget* window, const QList<QWidget*>& walk)
{
    // The walk is a cycle: in reading order it jumps back exactly once, from the last
    // widget to the first, wherever it started.
    QStringList backwards;
    for (int i = 0; i < walk.size() && walk.size() > 1; ++i) {
        QWidget* from = walk[i];
        // The remainder leads from the last widget back to the first: with four widgets, the step
        // from index 3 goes to index 0.
        QWidget* to = walk[(i + 1) % walk.size()];
        const QRect a = place(from, window);
        const QRect b = place(to, window);
        // Edges may touch: a widget at y = 10 with a height of 20 ends at 30 and lies above one
        // that starts at 30. Two widgets share a row as soon as their vertical spans overlap, so
        // small differences in height or alignment do not matter.
        const bool above = b.y() + b.height() <= a.y();
        const bool sameRow = b.y() < a.y() + a.height() && a.y() < b.y() + b.height();
        const bool left = b.x() + b.width() <= a.x();
        if (above || (sameRow && left))
            backwards << QStringLiteral("%1 -> %2").arg(from->objectName(), to->objectName());
    }
    // For fields 1 to 4 walked as 3, 4, 1, 2, the only backward step is 4 to 1, and nothing is
    // reported. From two on, it cannot be told which one is the wrap, so all are listed.
    return backwards.size() > 1 ? backwards : QStringList();
}

}  // namespace UiWalk
