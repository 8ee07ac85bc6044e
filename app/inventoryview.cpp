/*
 * Builds and fills the read-only tables and status lines of the inventory dialogs. A dialog makes
 * its table once with table(), then for a list sets the row count, calls setRow() per row and ends
 * with fitColumns(). Nothing is kept here between calls: the flag that limits message boxes
 * belongs to the caller.
 */
#include "app/inventoryview.h"

#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <algorithm>

#include "app/messagebox.h"
#include "inventory/inventory.h"

// A state with no translation here is shown by its own name.
QString CInventoryView::stateText(const QString& state)
{
    if (state == QLatin1String("blank"))
        return tr("blank");
    if (state == QLatin1String("active"))
        return tr("active");
    if (state == QLatin1String("suspended"))
        return tr("suspended");
    if (state == QLatin1String("lost"))
        return tr("lost");
    if (state == QLatin1String("retired"))
        return tr("retired");
    if (state == QLatin1String("incomplete"))
        return tr("incomplete");
    return state;
}

// 10:20:30.123Z is shown as 10:20:30Z. The text needs its Z: Qt reads a time without an offset as
// local, and toUTC() would shift it.
QString CInventoryView::timeText(const QString& time)
{
    const QDateTime parsed = QDateTime::fromString(time, Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toUTC().toString(Qt::ISODate) : time;
}

QLabel* CInventoryView::storeLabel(QWidget* parent, const QString& shown)
{
    auto* label = new QLabel(tr("Inventory: %1").arg(shown), parent);
    label->setObjectName(QStringLiteral("m_store"));
    // Copied with the mouse, left out of the Tab walk.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps a < or & in the store's name from being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QTableWidget* CInventoryView::table(QWidget* parent, const char* objectName, const QString& spoken,
                                    const QStringList& titles)
{
    auto* table = new QTableWidget(0, titles.size(), parent);
    table->setObjectName(QLatin1String(objectName));
    table->setAccessibleName(spoken);
    table->setHorizontalHeaderLabels(titles);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the dialog's next field instead of walking through the cells.
    table->setTabKeyNavigation(false);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // One line a row, as a list shows it.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return table;
}

// Surplus texts are ignored and cells without a text keep what they had. The table owns the items
// and deletes those it replaces.
void CInventoryView::setRow(QTableWidget* table, int row, const QStringList& texts)
{
    for (int c = 0; c < texts.size() && c < table->columnCount(); ++c) {
        auto* item = new QTableWidgetItem(texts.at(c));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, c, item);
    }
}

void CInventoryView::fitColumns(QDialog* dialog, QTableWidget* table)
{
    table->resizeColumnsToContents();
    // Before the dialog is shown the table has no width of its own yet: its show event
    // comes back here.
    if (!table->isVisible())
        return;
    int needed = 0;
    for (int c = 0; c < table->columnCount(); ++c)
        needed += table->columnWidth(c);
    // With columns of 900 in a viewport of 700, 200 are missing, so a dialog 760 wide becomes 960,
    // or 800 on a screen that offers 800. It is never made narrower.
    const int missing = needed - table->viewport()->width();
    if (missing <= 0)
        return;
    int wanted = dialog->width() + missing;
    if (QScreen* screen = dialog->screen())
        wanted = std::min(wanted, std::max(dialog->width(), screen->availableGeometry().width()));
    dialog->resize(wanted, dialog->height());
}

QString CInventoryView::readingText() { return tr("Reading the inventory..."); }

// told must not be null; the caller resets it after a successful read.
void CInventoryView::tellFailure(QLabel* status, const CInventoryError& error, bool* told)
{
    status->setText(error.message);
    if (*told)
        return;
    *told = true;
    showMessage(error.message);
}
