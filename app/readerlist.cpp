// The reader list and the card table, kept in step with the reader registry.
#include <QIcon>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QThread>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "app/cardtable.h"
#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "app/modulehint.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

namespace {

const char* const kCardImage = ":/new/prefix1/resources//card.png";
const char* const kUnknownCardImage = ":/new/prefix1/resources//cardunknown.png";
const char* const kNoCardImage = ":/new/prefix1/resources//cardno.png";

constexpr int kTickMs = 450;
constexpr unsigned long kCardSettleSeconds = 2;
constexpr int kShownNameLength = 16;

// The same picture in every mode and state, so that selecting a row leaves it unchanged.
QIcon rowIcon(const char* path)
{
    QIcon icon;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (QIcon::State state : {QIcon::Off, QIcon::On})
            icon.addFile(QString::fromLatin1(path), QSize(), mode, state);
    return icon;
}

// The reader's image; the caller holds the registry lock (and so may take the card's).
const char* readerImage(CReader* reader)
{
    std::shared_ptr<CCard> card = reader->GetCard();
    if (!card)
        return kNoCardImage;
    CBaseLocker guard(card->lock());
    return card->mInfoValid ? kCardImage : kUnknownCardImage;
}

// A new list row for the reader, appended to the model; the caller holds the registry lock.
CReaderItem* newReaderEntry(QStandardItemModel* model, const std::string& name, CReader* reader)
{
    const QString fullName = QString::fromStdString(name);
    auto* item = new QStandardItem(rowIcon(readerImage(reader)), fullName.left(kShownNameLength));
    item->setToolTip(fullName);
    item->setFont(QFont("Helvetica", 9));
    item->setEditable(false);
    auto* entry = new CReaderItem(name, item);
    model->appendRow(item);
    return entry;
}

// Frees the registry lock taken by a successful TryLock.
struct RegistryUnlock {
    CBaseLockable* lock;
    ~RegistryUnlock() { lock->Free(); }
};

}  // namespace

void MainWindow::startReaderRegistry()
{
    mReaders = CSmartCardReaders::GetInstance();
    mReaders->Init();
    mTimer = new QTimer(this);
    connect(mTimer, SIGNAL(timeout()), this, SLOT(ListenToCardAndReaderEvents()));
    mTimer->start(kTickMs);
}

void MainWindow::fillReaderList()
{
    mReaderModel = new QStandardItemModel(this);
    ui->listView->setModel(mReaderModel);
    showModuleMissingHint(ui->listView);

    if (mReaders) {
        // Which readers hold a card, so that their information threads get time to finish
        // while the registry stays free for the listener.
        std::vector<std::pair<std::string, bool>> registered;
        {
            CBaseLocker guard(mReaders->lock());
            for (const auto& entry : mReaders->mReaderMap)
                registered.emplace_back(entry.first, entry.second->GetCard() != nullptr);
        }
        bool first = true;
        for (const auto& reader : registered) {
            if (reader.second)
                QThread::sleep(kCardSettleSeconds);
            CBaseLocker guard(mReaders->lock());
            auto found = mReaders->mReaderMap.find(reader.first);
            if (found == mReaders->mReaderMap.end() || mReaderItems.count(reader.first))
                continue;
            mReaderItems[reader.first] = newReaderEntry(mReaderModel, reader.first, found->second);
            if (first)
                mCurrentReader = reader.first;
            first = false;
        }
    }

    if (mReaderModel->rowCount() > 0) {
        ui->listView->clearSelection();
        ui->listView->selectionModel()->select(mReaderModel->index(0, 0),
                                               QItemSelectionModel::Select);
    }
}

std::shared_ptr<CCard> MainWindow::currentCard()
{
    if (!mReaders)
        return nullptr;
    CBaseLocker guard(mReaders->lock());
    auto found = mReaders->mReaderMap.find(mCurrentReader);
    if (found == mReaders->mReaderMap.end())
        return nullptr;
    return found->second->GetCard();
}

void MainWindow::ListenToCardAndReaderEvents()
{
    if (!mReaders)
        return;
    {
        // The listener holds the lock through its pause after a removal: rather than
        // freezing the window, this tick gives up and the next one tries again.
        if (!mReaders->lock()->TryLock())
            return;
        RegistryUnlock unlock{mReaders->lock()};
        RemoveRemovedReaders();
        AddNewReaders();
        HandleCardEvents();
    }
    if (mReaderItems.size() == 1) {
        ui->listView->clearSelection();
        ui->listView->selectionModel()->select(mReaderModel->index(0, 0),
                                               QItemSelectionModel::Select);
    }
}

void MainWindow::RemoveRemovedReaders()
{
    if (!mReaders)
        return;
    CBaseLocker guard(mReaders->lock());
    const auto& registry = mReaders->mReaderMap;

    std::vector<std::string> gone;
    for (const auto& entry : mReaderItems)
        if (!registry.count(entry.first))
            gone.push_back(entry.first);

    for (const std::string& name : gone) {
        auto found = mReaderItems.find(name);
        CReaderItem* entry = found->second;
        const bool wasCurrent = name == mCurrentReader;
        mReaderModel->removeRow(entry->mItem->row());
        mReaderItems.erase(found);
        delete entry;

        if (mReaderItems.empty()) {
            SetNoCardBasicInfo();
            return;
        }
        if (!wasCurrent)
            continue;
        auto next = mReaderItems.begin();
        mCurrentReader = next->first;
        std::unique_ptr<CCard> shown;
        auto reader = registry.find(next->first);
        if (reader != registry.end())
            if (std::shared_ptr<CCard> card = reader->second->GetCard())
                shown.reset(new CCard(*card));
        if (shown)
            SetCardBasicInfo(*shown, next->second);
        else
            SetNoCardBasicInfo();
        ui->listView->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::AddNewReaders()
{
    if (!mReaders)
        return;
    CBaseLocker guard(mReaders->lock());
    for (const auto& reader : mReaders->mReaderMap) {
        if (mReaderItems.count(reader.first))
            continue;
        mReaderItems[reader.first] = newReaderEntry(mReaderModel, reader.first, reader.second);
    }
    if (mReaderItems.size() == 1)
        mCurrentReader = mReaderItems.begin()->first;
}

void MainWindow::HandleCardEvents()
{
    if (!mReaders)
        return;
    CBaseLocker guard(mReaders->lock());
    for (auto& item : mReaderItems) {
        CReaderItem* entry = item.second;
        auto found = mReaders->mReaderMap.find(item.first);
        if (found == mReaders->mReaderMap.end())
            continue;
        CReader* reader = found->second;
        // A reader unplugged and plugged again between two looks is a new reader whose
        // count started over; catching up from above would never end, so the entry takes
        // the new count and shows the reader as it is now.
        const bool restarted = entry->mEventsSeen > reader->mEventCount;
        if (restarted)
            entry->mEventsSeen = reader->mEventCount - 1;
        else if (entry->mEventsSeen == reader->mEventCount)
            continue;

        const bool isCurrent = item.first == mCurrentReader;
        std::shared_ptr<CCard> card = reader->GetCard();
        if (!card) {
            entry->mItem->setIcon(rowIcon(kNoCardImage));
            ++entry->mEventsSeen;
            if (isCurrent)
                SetNoCardBasicInfo();
            continue;
        }

        std::unique_ptr<CCard> shown;
        {
            CBaseLocker cardGuard(card->lock());
            card->SetBasicCardInfo();
            shown.reset(new CCard(*card));
        }
        entry->mItem->setIcon(rowIcon(shown->mInfoValid ? kCardImage : kUnknownCardImage));
        ++entry->mEventsSeen;
        if (isCurrent) {
            SetCardBasicInfo(*shown, entry);
            ui->listView->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MainWindow::on_listView_clicked(QModelIndex index)
{
    const std::string name = index.data(Qt::ToolTipRole).toString().toStdString();
    mCurrentReader = name;

    std::unique_ptr<CCard> shown;
    if (mReaders) {
        CBaseLocker guard(mReaders->lock());
        auto found = mReaders->mReaderMap.find(name);
        if (found != mReaders->mReaderMap.end())
            if (std::shared_ptr<CCard> card = found->second->GetCard())
                shown.reset(new CCard(*card));
    }

    if (!shown) {
        SetNoCardBasicInfo();
        ui->menu_Card->setEnabled(false);
        ui->menu_PIN->setEnabled(false);
        if (mModifyAdminAction)
            mModifyAdminAction->setEnabled(false);
        return;
    }

    auto entry = mReaderItems.find(name);
    SetCardBasicInfo(*shown, entry == mReaderItems.end() ? nullptr : entry->second);
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    for (QAction* action : {mChangeLabelAction, mWipeAction, mModifyAdminAction})
        if (action)
            action->setEnabled(shown->mPersonalized);
}

void MainWindow::SetCardBasicInfo(const CCard& iCard, CReaderItem* iIt)
{
    if (!iCard.mInfoValid) {
        SetNoCardBasicInfo();
        setCardCell(ui->tableWidget, 0, tr("Unknown card"));
        if (iIt)
            iIt->mItem->setIcon(rowIcon(kUnknownCardImage));
        return;
    }
    if (iIt)
        iIt->mItem->setIcon(rowIcon(kCardImage));
    const QString rows[8] = {
        cardText(iCard.mName),
        cardText(iCard.mLabel),
        iCard.mPersonalized ? tr("Personalized") : tr("Card is not personalized"),
        cardText(iCard.mOsVersion),
        cardText(iCard.mSerialNumber),
        cardText(iCard.mTotalMemory) + tr(" Bytes"),
        cardText(iCard.mFreeMemory) + tr(" Bytes"),
        iCard.mBiometrics ? tr("Yes") : tr("No"),
    };
    for (int row = 0; row < 8; ++row)
        setCardCell(ui->tableWidget, row, rows[row]);
}

void MainWindow::SetNoCardBasicInfo()
{
    for (int row = 0; row < 8; ++row)
        setCardCell(ui->tableWidget, row, row == 0 ? tr("No card is inserted") : QString());
}
