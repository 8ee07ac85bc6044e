// Checks over a shown window, for the translation, accessibility and high-DPI tests:
// texts that do not fit their widgets, and the Tab walk (names and reading order).
#pragma once
#include <QStringList>

class QWidget;

namespace UiWalk {

// Every visible text of the window (labels, buttons, check boxes, group and tab titles,
// list entries, card-table labels, read-only notes) wider than the room its widget
// gives it, as "object: text (needs N, has M)".
QStringList clippedTexts(QWidget* window);

// Presses Tab from the focused widget until the focus comes back and returns the
// widgets reached, in order. The window must be shown and active.
QList<QWidget*> tabWalk(QWidget* window);

// Focusable widgets (enabled, visible, taking Tab focus) that the walk did not reach.
QStringList unreached(QWidget* window, const QList<QWidget*>& walk);

// What a screen reader says a widget is: its accessible name, for buttons and tab bars
// their text, else the label whose buddy it is (combo boxes: only that, since on Linux
// their own name is their current entry).
QString spokenName(QWidget* widget);

// Widgets without a spoken name, and names that two of them share (give it the widgets
// that are in reach at once, such as one tab page's walk).
QStringList nameProblems(const QList<QWidget*>& widgets);

// Steps of the walk that go against the reading order: to a widget that lies wholly
// above the previous one, or on the same row wholly left of it. The walk is a cycle, so
// one such step (back to the top) is its wrap; more are reported, all of them.
QStringList orderProblems(QWidget* window, const QList<QWidget*>& walk);

}  // namespace UiWalk
