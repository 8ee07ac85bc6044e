// A look inside the main window for the reader-list tests, and small helpers over the
// registry and the lab. One window per test executable: the registry and the loader
// are process singletons, and the window takes seconds to open.
#pragma once
#include <QAction>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "lab/korlab/korstate.h"
#include "tests/support/labfixture.h"
#include "tests/support/listenerstop.h"
#include "token/ccard.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

struct MainWindowProbe {
    MainWindow& w;

    Ui::MainWindow* ui() const { return w.ui; }
    QStandardItemModel* model() const { return w.mReaderModel; }
    const std::map<std::string, CReaderItem*>& items() const { return w.mReaderItems; }
    std::string current() const { return w.mCurrentReader; }
    QTimer* timer() const { return w.mTimer; }
    CSmartCardReaders* readers() const { return w.mReaders; }
    std::shared_ptr<CCard> currentCard() { return w.currentCard(); }

    void tick() { w.ListenToCardAndReaderEvents(); }

    QAction* changeLabel() const { return w.mChangeLabelAction; }
    QAction* format() const { return w.mFormatAction; }
    QAction* wipe() const { return w.mWipeAction; }
    QAction* modifyAdmin() const { return w.mModifyAdminAction; }

    // Column 1 of the card table.
    QString cell(int row) const
    {
        QTableWidgetItem* item = w.ui->tableWidget->item(row, 1);
        return item ? item->text() : QString();
    }
    Qt::ItemFlags cellFlags(int row) const
    {
        QTableWidgetItem* item = w.ui->tableWidget->item(row, 1);
        return item ? item->flags() : Qt::ItemFlags();
    }
    QStringList column() const
    {
        QStringList texts;
        for (int row = 0; row < 8; ++row)
            texts << cell(row);
        return texts;
    }

    int rowOf(const std::string& name) const
    {
        auto found = w.mReaderItems.find(name);
        return found == w.mReaderItems.end() ? -1 : found->second->mItem->row();
    }
    long eventsSeen(const std::string& name) const
    {
        auto found = w.mReaderItems.find(name);
        return found == w.mReaderItems.end() ? -1 : found->second->mEventsSeen;
    }
    unsigned long long registration(const std::string& name) const
    {
        auto found = w.mReaderItems.find(name);
        return found == w.mReaderItems.end() ? 0 : found->second->mRegistration;
    }
    // The card the window last showed for the reader.
    std::shared_ptr<CCard> shownCard(const std::string& name) const
    {
        auto found = w.mReaderItems.find(name);
        return found == w.mReaderItems.end() ? nullptr : found->second->mCard;
    }
    QIcon icon(const std::string& name) const
    {
        auto found = w.mReaderItems.find(name);
        return found == w.mReaderItems.end() ? QIcon() : found->second->mItem->icon();
    }
    bool rowSelected(int row) const
    {
        return w.ui->listView->selectionModel()->isSelected(w.mReaderModel->index(row, 0));
    }

    // A real mouse click on the row, so that the by-name connection is used too.
    void click(const std::string& name)
    {
        const QModelIndex index = w.mReaderModel->index(rowOf(name), 0);
        QListView* view = w.ui->listView;
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(index).center());
    }
};

namespace probe {

inline const char* const kCard = ":/new/prefix1/resources//card.png";
inline const char* const kUnknown = ":/new/prefix1/resources//cardunknown.png";
inline const char* const kNoCard = ":/new/prefix1/resources//cardno.png";

// Does the icon show the image in every mode? Qt would tint a selected icon otherwise.
inline bool iconShows(const QIcon& icon, const char* path)
{
    const QImage expected =
        QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (icon.isNull() || expected.isNull())
        return false;
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected, QIcon::Active, QIcon::Disabled})
        if (icon.pixmap(64, 64, mode)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32_Premultiplied) != expected)
            return false;
    return true;
}

// The registry's count for a reader (-1 when not registered), read under its lock.
inline long registryEvents(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? -1 : found->second->mEventCount;
}

inline bool registered(const std::string& name) { return registryEvents(name) >= 0; }

// The registry's registration number and card of a reader (0 and null when absent).
inline unsigned long long registryRegistration(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? 0 : found->second->mRegistration;
}
inline std::shared_ptr<CCard> registryCard(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    return found == r->mReaderMap.end() ? nullptr : found->second->GetCard();
}

// The registry's card of a reader has been read by its thread.
inline bool cardRead(const std::string& name)
{
    CSmartCardReaders* r = CSmartCardReaders::GetInstance();
    CBaseLocker guard(r->lock());
    auto found = r->mReaderMap.find(name);
    if (found == r->mReaderMap.end())
        return false;
    std::shared_ptr<CCard> card = found->second->GetCard();
    if (!card)
        return false;
    CBaseLocker cardGuard(card->lock());
    return card->mName.size() > 0 || card->mSerialNumber.size() > 0;
}

// Is the listener in its pause after a removal (holding the registry lock)?
inline bool listenerPausing()
{
    CBaseLockable* lock = CSmartCardReaders::GetInstance()->lock();
    if (!lock->TryLock())
        return true;
    lock->Free();
    return false;
}

inline bool updateLab(const std::function<bool(korlab::Lab&)>& change)
{
    std::string err;
    return korlab::Store(CLabFixture::instance().labDir().toStdString()).update(change, &err);
}

inline QString padded(const QString& text, int width)
{
    return text + QString(width - text.size(), QLatin1Char(' '));
}

}  // namespace probe
