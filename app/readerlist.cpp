// The reader list and the card table, kept in step with the reader registry.
//
// The GUI thread never waits for the registry lock, which the listener holds through its
// 8-second pause after a removal, nor for a card's lock, which the card's information
// thread holds while it reads the card: what cannot be read at once is done a little
// later (mRecheck) or by the next tick.
#include <QElapsedTimer>
#include <QIcon>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/cardtable.h"
#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "app/modulehint.h"
#include "app/readerkeys.h"
#include "app/readernames.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

namespace {

const char* const kCardImage = ":/new/prefix1/resources//card.png";
const char* const kUnknownCardImage = ":/new/prefix1/resources//cardunknown.png";
const char* const kNoCardImage = ":/new/prefix1/resources//cardno.png";

constexpr int kTickMs = 450;
constexpr unsigned long kCardSettleSeconds = 2;
// How long a tick or a click waits for a card's information thread: a fast card is
// shown at once, a slow one by the recheck after its read is done.
constexpr qint64 kInfoWaitNs = 10 * 1000 * 1000;
constexpr int kRecheckMs = 20;
// How often the window looks whether the module's load has ended, after start-up.
constexpr int kModuleWaitMs = 50;
// At most about 1 ms for the registry lock.
constexpr int kLockAttempts = 20;
constexpr unsigned long kLockAttemptPauseUs = 50;
// The reader name's bytes, exactly as the slot gives them (they need not be UTF-8).
constexpr int kReaderNameRole = Qt::UserRole + 1;

// The same picture in every mode and state, so that selecting a row leaves it unchanged.
// Made once per picture: every new icon would add its pixmaps to Qt's cache again.
const QIcon& rowIcon(const char* path)
{
    static auto* icons = new std::map<std::string, QIcon>;  // GUI thread only
    auto found = icons->find(path);
    if (found != icons->end())
        return found->second;
    QIcon icon;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (QIcon::State state : {QIcon::Off, QIcon::On})
            icon.addFile(QString::fromLatin1(path), QSize(), mode, state);
    return icons->emplace(path, icon).first->second;
}

// For display only: bytes that are not UTF-8 show as replacement characters.
QString shownName(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

std::string rowName(const QModelIndex& index)
{
    const QVariant bytes = index.data(kReaderNameRole);
    if (!bytes.isValid())
        return index.data(Qt::ToolTipRole).toString().toStdString();
    const QByteArray b = bytes.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Takes the registry lock unless the listener keeps it: it holds the lock for a few
// microseconds per change, which is waited out, and for seconds in its pause after a
// removal, which is not.
class CRegistryTry {
public:
    explicit CRegistryTry(CSmartCardReaders* readers)
        : mLock(readers ? readers->lock() : nullptr), mHeld(false)
    {
        if (!mLock)
            return;
        for (int attempt = 0; attempt < kLockAttempts && !(mHeld = mLock->TryLock()); ++attempt)
            QThread::usleep(kLockAttemptPauseUs);
    }
    ~CRegistryTry()
    {
        if (mHeld)
            mLock->Free();
    }
    CRegistryTry(const CRegistryTry&) = delete;
    CRegistryTry& operator=(const CRegistryTry&) = delete;
    explicit operator bool() const { return mHeld; }

private:
    CBaseLockable* mLock;
    bool mHeld;
};

// A display copy of the card as its information thread read it, waiting for that read
// at most until deadline (QElapsedTimer nanoseconds of clock); null when it is not done
// or someone else holds the card (an operation reading it again).
std::unique_ptr<CCard> readCopy(const CCard& card, const QElapsedTimer& clock, qint64 deadline)
{
    while (!card.InfoRead()) {
        if (clock.nsecsElapsed() >= deadline)
            return nullptr;
        QThread::usleep(200);
    }
    CBaseLockable* lock = const_cast<CCard&>(card).lock();
    if (!lock->TryLock())
        return nullptr;
    std::unique_ptr<CCard> copy(new CCard(card));  // the lock is recursive
    lock->Free();
    return copy;
}

// The reader's card as read so far, without waiting: null for none, or one still being
// read. The caller holds the registry lock.
std::unique_ptr<CCard> readSoFar(CReader* reader)
{
    std::shared_ptr<CCard> card = reader->GetCard();
    if (!card)
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    return readCopy(*card, clock, 0);
}

// The row's text for the card the reader holds as shown (null: none, or not read).
void setRowText(CReaderItem* entry, const CCard* shown)
{
    const bool read = shown && shown->mInfoValid;
    entry->mItem->setText(readerRowText(shownName(entry->mName), CPkcs11::LoadedStandardOnly(),
                                        read ? cardText(shown->mLabel) : QString(),
                                        read ? cardText(shown->mSerialNumber) : QString()));
}

// A blank token's serial is all blanks (or zeros) until it is initialized: no card to
// follow by.
bool hasSerial(const std::string& serial)
{
    return serial.find_first_not_of(std::string(" \0", 2)) != std::string::npos;
}

// A new list row for the reader, appended to the model; the caller holds the registry lock.
CReaderItem* newReaderEntry(QStandardItemModel* model, const std::string& name, CReader* reader)
{
    const QString fullName = shownName(name);
    // A card still being read shows as unrecognised until its event is handled.
    const std::unique_ptr<CCard> shown = readSoFar(reader);
    const char* image = !reader->GetCard()           ? kNoCardImage
                        : shown && shown->mInfoValid ? kCardImage
                                                     : kUnknownCardImage;
    auto* item = new QStandardItem(rowIcon(image), QString());
    item->setToolTip(fullName);
    item->setData(QByteArray(name.data(), static_cast<int>(name.size())), kReaderNameRole);
    item->setFont(QFont("Helvetica", 9));
    item->setEditable(false);
    auto* entry = new CReaderItem(name, item);
    setRowText(entry, shown.get());
    entry->mRegistration = reader->mRegistration;
    model->appendRow(item);
    return entry;
}

}  // namespace

void MainWindow::startReaderRegistry()
{
    mReaders = CSmartCardReaders::GetInstance();
    mReaders->Init();
    // Loaded by this thread or by the listener, whichever asks first: the GUI thread only
    // learns that it is done, and never waits for a module that hangs in C_Initialize.
    const std::shared_ptr<std::atomic<bool>> done = mModuleDone;
    mModuleWaiter = std::thread([done] {
        CPkcs11::GetInstance();
        *done = true;
    });
    mTimer = new QTimer(this);
    connect(mTimer, SIGNAL(timeout()), this, SLOT(ListenToCardAndReaderEvents()));
    mTimer->start(kTickMs);
    mRecheck = new QTimer(this);
    mRecheck->setSingleShot(true);
    mRecheck->setInterval(kRecheckMs);
    connect(mRecheck, &QTimer::timeout, this, &MainWindow::recheckReaders);
}

void MainWindow::fillReaderList()
{
    mReaderModel = new QStandardItemModel(this);
    ui->listView->setModel(mReaderModel);
    ui->listView->setItemDelegate(new CReaderNameDelegate(ui->listView));
    const bool loaded = moduleLoadDone();
    if (loaded) {
        mModuleWaiter.join();  // its last step is done: at once
        showModuleMissingHint(ui->listView);
    } else {
        mModuleWaitHint = showModuleWaitHint(ui->listView);
        // Another module can only take the place of one whose start has ended: the loader
        // is busy with it until then.
        if (mCardModuleAction)
            mCardModuleAction->setEnabled(false);
    }
    new CReaderKeys(ui->listView, [this](const QModelIndex& index) { on_listView_clicked(index); });
    if (!loaded) {
        // The readers come once it is done, from the ticks.
        mModuleWait = new QTimer(this);
        connect(mModuleWait, &QTimer::timeout, this, [this] {
            if (moduleLoadDone())
                listModuleReaders();
        });
        mModuleWait->start(kModuleWaitMs);
        return;
    }

    if (mReaders) {
        // Which readers hold a card, so that their information threads get time to finish
        // while the registry stays free for the listener. A reader the listener keeps
        // from us here (its pause after a removal) is listed by a later tick.
        std::vector<std::pair<std::string, bool>> registered;
        {
            CRegistryTry registry(mReaders);
            if (registry)
                for (const auto& entry : mReaders->mReaderMap)
                    registered.emplace_back(entry.first, entry.second->GetCard() != nullptr);
        }
        bool first = true;
        for (const auto& reader : registered) {
            if (reader.second)
                QThread::sleep(kCardSettleSeconds);
            CRegistryTry registry(mReaders);
            if (!registry)
                continue;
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

bool MainWindow::moduleLoadDone() const { return mModuleDone->load(); }

void MainWindow::listModuleReaders()
{
    mModuleWait->stop();
    mModuleWaiter.join();
    delete mModuleWaitHint;
    mModuleWaitHint = nullptr;
    showModuleMissingHint(ui->listView);
    keepStandardModuleLimits();
    if (mCardModuleAction)
        mCardModuleAction->setEnabled(true);
    // Chosen as start-up chooses it, once the listener has registered them.
    mFirstReaderPending = true;
}

std::shared_ptr<CCard> MainWindow::currentCard()
{
    if (!mReaders || mClickPending)
        return nullptr;  // the table shows no card of the selected reader yet
    CRegistryTry registry(mReaders);
    if (!registry) {
        // The listener's pause: the card the table shows. Should it have been pulled
        // meanwhile, its calls fail and the command ends with its own message.
        auto entry = mReaderItems.find(mCurrentReader);
        return entry == mReaderItems.end() ? nullptr : entry->second->mCard;
    }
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
        CRegistryTry registry(mReaders);
        if (!registry)
            return;
        RemoveRemovedReaders();
        AddNewReaders();
        if (mClickPending)
            showClickedReader();
        HandleCardEvents();
        followMovedCard();
    }
    if (mReaderItems.size() == 1) {
        ui->listView->clearSelection();
        ui->listView->selectionModel()->select(mReaderModel->index(0, 0),
                                               QItemSelectionModel::Select);
    }
}

void MainWindow::recheckReaders()
{
    if (mClickPending) {
        CRegistryTry registry(mReaders);
        if (registry)
            showClickedReader();
    }
    // Only on the window's own schedule: ticks driven by hand stay the caller's.
    if (mEventsDeferred && mTimer && mTimer->isActive())
        ListenToCardAndReaderEvents();
    if (mClickPending || (mEventsDeferred && mTimer && mTimer->isActive()))
        mRecheck->start();
}

void MainWindow::RemoveRemovedReaders()
{
    CRegistryTry registry(mReaders);
    if (!registry)
        return;
    const auto& readers = mReaders->mReaderMap;

    std::vector<std::string> gone;
    for (const auto& entry : mReaderItems)
        if (!readers.count(entry.first))
            gone.push_back(entry.first);

    for (const std::string& name : gone) {
        auto found = mReaderItems.find(name);
        CReaderItem* entry = found->second;
        const bool wasCurrent = name == mCurrentReader;
        if (wasCurrent && entry->mCard) {
            mFollowCard = entry->mCard;
            mFollowSerial.clear();
            mFollowAfter = 0;
            for (const auto& other : mReaderItems)
                mFollowAfter = std::max(mFollowAfter, other.second->mRegistration);
        }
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
        mClickPending = false;
        std::shared_ptr<CCard> card;
        auto reader = readers.find(next->first);
        if (reader != readers.end())
            card = reader->second->GetCard();
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<CCard> shown = card ? readCopy(*card, clock, kInfoWaitNs) : nullptr;
        if (shown) {
            next->second->mCard = card;
            SetCardBasicInfo(*shown, next->second);
        } else if (card) {
            // Still being read: its event, handled again, shows it once it is done.
            for (int row = 0; row < 8; ++row)
                setCardCell(ui->tableWidget, row, QString());
            offerCardRecord(QString());
            next->second->mEventsSeen = reader->second->mEventCount - 1;
        } else {
            SetNoCardBasicInfo();
        }
        ui->listView->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::AddNewReaders()
{
    CRegistryTry registry(mReaders);
    if (!registry)
        return;
    for (const auto& reader : mReaders->mReaderMap) {
        if (mReaderItems.count(reader.first))
            continue;
        mReaderItems[reader.first] = newReaderEntry(mReaderModel, reader.first, reader.second);
    }
    if (mReaderItems.size() == 1)
        mCurrentReader = mReaderItems.begin()->first;
    if (mFirstReaderPending && mReaderModel->rowCount() > 0) {
        // Chosen as a click chooses it: the table and the menus show it.
        mFirstReaderPending = false;
        mCurrentReader = rowName(mReaderModel->index(0, 0));
        ui->listView->clearSelection();
        ui->listView->selectionModel()->select(mReaderModel->index(0, 0),
                                               QItemSelectionModel::Select);
        if (!showClickedReader()) {
            mClickPending = true;
            if (mRecheck)
                mRecheck->start();
        }
    }
}

void MainWindow::HandleCardEvents()
{
    CRegistryTry registry(mReaders);
    if (!registry)
        return;
    mEventsDeferred = false;
    QElapsedTimer clock;
    clock.start();
    for (auto& item : mReaderItems) {
        CReaderItem* entry = item.second;
        auto found = mReaders->mReaderMap.find(item.first);
        if (found == mReaders->mReaderMap.end())
            continue;
        CReader* reader = found->second;
        // A reader unplugged and plugged again while the window could not look (the
        // listener's pause) is a new reader, whatever its count: the entry starts over
        // one event behind it and shows the reader as it is now.
        if (entry->mRegistration != reader->mRegistration) {
            entry->mRegistration = reader->mRegistration;
            entry->mEventsSeen = reader->mEventCount - 1;
        } else if (entry->mEventsSeen == reader->mEventCount) {
            continue;
        }

        const bool isCurrent = item.first == mCurrentReader;
        std::shared_ptr<CCard> card = reader->GetCard();
        if (!card) {
            entry->mItem->setIcon(rowIcon(kNoCardImage));
            setRowText(entry, nullptr);
            entry->mCard.reset();
            ++entry->mEventsSeen;
            if (isCurrent)
                SetNoCardBasicInfo();
            continue;
        }

        // What the card's information thread read; nothing is read from the card here.
        std::unique_ptr<CCard> shown = readCopy(*card, clock, kInfoWaitNs);
        if (!shown) {
            mEventsDeferred = true;
            continue;
        }
        entry->mItem->setIcon(rowIcon(shown->mInfoValid ? kCardImage : kUnknownCardImage));
        setRowText(entry, shown.get());
        entry->mCard = card;
        ++entry->mEventsSeen;
        if (isCurrent) {
            SetCardBasicInfo(*shown, entry);
            ui->listView->setFocus(Qt::OtherFocusReason);
        }
    }
    if (mEventsDeferred && mRecheck && mTimer && mTimer->isActive())
        mRecheck->start();
}

void MainWindow::followMovedCard()
{
    // While an operation runs, the card that went may not have been read again yet: its
    // serial is known once the operation has re-read it (a blank token has none before).
    if ((!mFollowCard && mFollowSerial.empty()) || mOperationRunning || !mReaders)
        return;
    QElapsedTimer clock;
    clock.start();
    if (mFollowSerial.empty()) {
        // Gone and no operation on it: its serial changes no more.
        std::unique_ptr<CCard> gone = readCopy(*mFollowCard, clock, 0);
        if (!gone)
            return;
        mFollowCard.reset();
        if (!gone->mInfoValid || !hasSerial(gone->mSerialNumber))
            return;
        mFollowSerial = gone->mSerialNumber;
    }
    for (const auto& item : mReaderItems) {
        if (item.second->mRegistration <= mFollowAfter)
            continue;
        auto found = mReaders->mReaderMap.find(item.first);
        if (found == mReaders->mReaderMap.end())
            continue;
        std::shared_ptr<CCard> card = found->second->GetCard();
        std::unique_ptr<CCard> shown = card ? readCopy(*card, clock, 0) : nullptr;
        if (!shown || !shown->mInfoValid || shown->mSerialNumber != mFollowSerial)
            continue;
        mFollowSerial.clear();
        mCurrentReader = item.first;
        ui->listView->clearSelection();
        ui->listView->selectionModel()->select(mReaderModel->index(item.second->mItem->row(), 0),
                                               QItemSelectionModel::Select);
        if (!showClickedReader()) {
            mClickPending = true;
            if (mRecheck)
                mRecheck->start();
        }
        ui->listView->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void MainWindow::on_listView_clicked(QModelIndex index)
{
    // The user's choice wins over a card that moved.
    mFollowCard.reset();
    mFollowSerial.clear();
    mCurrentReader = rowName(index);
    CRegistryTry registry(mReaders);
    if ((mReaders && !registry) || !showClickedReader()) {
        // The registry or the card is busy: the selection shows now, the card as soon as
        // it can be read. Meanwhile no card command acts on the selected reader.
        mClickPending = true;
        for (int row = 0; row < 8; ++row)
            setCardCell(ui->tableWidget, row, QString());
        offerCardRecord(QString());
        ui->menu_Card->setEnabled(false);
        ui->menu_PIN->setEnabled(false);
        if (mModifyAdminAction)
            mModifyAdminAction->setEnabled(false);
        if (mRecheck)
            mRecheck->start();
    }
}

bool MainWindow::showClickedReader()
{
    const std::string& name = mCurrentReader;
    std::shared_ptr<CCard> card;
    std::unique_ptr<CCard> shown;
    if (mReaders) {
        auto found = mReaders->mReaderMap.find(name);
        if (found != mReaders->mReaderMap.end())
            card = found->second->GetCard();
        if (card) {
            QElapsedTimer clock;
            clock.start();
            shown = readCopy(*card, clock, kInfoWaitNs);
            if (!shown)
                return false;
        }
    }
    mClickPending = false;

    auto entry = mReaderItems.find(name);
    if (entry != mReaderItems.end())
        entry->second->mCard = card;
    if (!shown) {
        SetNoCardBasicInfo();
        ui->menu_Card->setEnabled(false);
        ui->menu_PIN->setEnabled(false);
        if (mModifyAdminAction)
            mModifyAdminAction->setEnabled(false);
        return true;
    }

    SetCardBasicInfo(*shown, entry == mReaderItems.end() ? nullptr : entry->second);
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    for (QAction* action :
         {mChangeLabelAction, mWipeAction, mModifyAdminAction, mUnblockAction, mKeysAction})
        if (action)
            action->setEnabled(shown->mPersonalized);
    keepStandardModuleLimits();
    return true;
}

void MainWindow::showCurrentCardAgain()
{
    auto entry = mReaderItems.find(mCurrentReader);
    if (entry == mReaderItems.end() || !entry->second->mCard)
        return;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<CCard> shown = readCopy(*entry->second->mCard, clock, kInfoWaitNs);
    if (shown)
        SetCardBasicInfo(*shown, entry->second);
}

void MainWindow::SetCardBasicInfo(const CCard& iCard, CReaderItem* iIt)
{
    if (iIt) {
        iIt->mItem->setIcon(rowIcon(iCard.mInfoValid ? kCardImage : kUnknownCardImage));
        setRowText(iIt, &iCard);
    }
    setCardCells(ui->tableWidget, cardInfoTexts(&iCard));
    offerCardRecord(iCard.mInfoValid ? cardText(iCard.mSerialNumber) : QString());
}

void MainWindow::SetNoCardBasicInfo()
{
    setCardCells(ui->tableWidget, cardInfoTexts(nullptr));
    offerCardRecord(QString());
}
