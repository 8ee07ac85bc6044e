#include "app/holdercompletion.h"

#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QStandardItemModel>

#include "app/operationrunner.h"
#include "operations/inventoryrecorder.h"

namespace {

const int kIdRole = Qt::UserRole + 1;

}  // namespace

CHolderCompletion::CHolderCompletion(QLineEdit* field, CInventoryRecorder& inventory)
    : QObject(field), mField(field), mInventory(inventory), mModel(new QStandardItemModel(this)),
      mCompleter(new QCompleter(mModel, this)), mQueue(new CGuiThreadQueue)
{
    // Matched and filled in by the id; the list shows the name beside it.
    mCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    mCompleter->setCompletionRole(kIdRole);
    mField->setCompleter(mCompleter);
    mField->installEventFilter(this);
    refresh();
}

CHolderCompletion::~CHolderCompletion()
{
    if (mReader.joinable())
        mReader.join();
}

void CHolderCompletion::refresh()
{
    if (mReading.exchange(true))
        return;
    if (mReader.joinable())
        mReader.join();
    mReader = std::thread([this] {
        std::vector<CHolder> holders;
        CInventory* const store = mInventory.open(nullptr) ? mInventory.store() : nullptr;
        // A store that cannot be read offers no holders; an operation says why.
        const bool read = store && store->holders(&holders, nullptr);
        mReading = false;
        // Joined as soon as it is done, so that no finished reader is left to the process's end
        // (a window closed by a signal never runs this object's destructor); a newer read
        // started meanwhile is left running.
        const std::thread::id self = std::this_thread::get_id();
        mQueue->post([this, holders, read, self] {
            if (mReader.get_id() == self)
                mReader.join();
            if (read)
                show(holders);
        });
    });
}

void CHolderCompletion::show(const std::vector<CHolder>& holders)
{
    mModel->clear();
    for (const CHolder& holder : holders) {
        auto* item = new QStandardItem(
            holder.name.isEmpty() ? holder.id
                                  : QStringLiteral("%1 \u2014 %2").arg(holder.id, holder.name));
        item->setData(holder.id, kIdRole);
        mModel->appendRow(item);
    }
}

QStringList CHolderCompletion::offered() const
{
    QStringList ids;
    for (int row = 0; row < mModel->rowCount(); ++row)
        ids << mModel->item(row)->data(kIdRole).toString();
    return ids;
}

bool CHolderCompletion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mField && event->type() == QEvent::FocusIn)
        refresh();
    return QObject::eventFilter(watched, event);
}
