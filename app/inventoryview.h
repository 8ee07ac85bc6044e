// What the Inventory and Card Record dialogs share: the store's line, state names and times
// as the window shows them, and tables whose columns fit their contents.
#pragma once
#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QDialog;
class QLabel;
class QTableWidget;
class QWidget;
struct CInventoryError;

class CInventoryView {
    Q_DECLARE_TR_FUNCTIONS(CInventoryView)

public:
    // The state as the window names it (blank, active ... in the user's language).
    static QString stateText(const QString& state);
    // An inventory time (ISO 8601, UTC, milliseconds) as the window shows times, to the
    // second; anything else as it is.
    static QString timeText(const QString& time);
    // "Inventory: NAME", the store named without any password.
    static QLabel* storeLabel(QWidget* parent, const QString& shown);
    // A read-only table of whole rows with these column titles, named for screen readers.
    static QTableWidget* table(QWidget* parent, const char* objectName, const QString& spoken,
                               const QStringList& titles);
    // Sets row's cells to texts.
    static void setRow(QTableWidget* table, int row, const QStringList& texts);
    // Each column as wide as its widest entry, and the dialog wider when the table cannot
    // show them all, as far as the screen allows.
    static void fitColumns(QDialog* dialog, QTableWidget* table);
    // The line under the list while the store is read, and when it failed: the failure's
    // sentence, which names the store; the first failure after a success also in a message
    // box (*told notes it until the next success).
    static QString readingText();
    static void tellFailure(QLabel* status, const CInventoryError& error, bool* told);
};
