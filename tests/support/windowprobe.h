// A look inside the main window for the tests that drive it: its widgets, actions and reader
// items, and its handlers called as a click or a menu would. One window per test executable:
// the registry and the loader are process singletons, and the window takes seconds to open.
#pragma once
#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QListView>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <map>
#include <memory>
#include <string>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "tests/support/windowsettled.h"
#include "token/ccard.h"
#include "token/csmartcardreaders.h"
#include "ui_mainwindow.h"

struct MainWindowProbe {
    MainWindow* w;

    explicit MainWindowProbe(MainWindow* window = nullptr) : w(window) {}
    explicit MainWindowProbe(MainWindow& window) : w(&window) {}

    Ui::MainWindow* ui() const { return w->ui; }
    QStandardItemModel* model() const { return w->mReaderModel; }
    const std::map<std::string, CReaderItem*>& items() const { return w->mReaderItems; }
    std::string current() const { return w->mCurrentReader; }
    QTimer* timer() const { return w->mTimer; }
    CSmartCardReaders* readers() const { return w->mReaders; }
    std::shared_ptr<CCard> card() const { return w->currentCard(); }
    QComboBox* chooser() const { return w->findChild<QComboBox*>("m_comboBox"); }

    void tick() { w->ListenToCardAndReaderEvents(); }

    // The window's handlers, as their button, menu entry or list click calls them.
    void format() { w->on_m_format_clicked(); }
    void formatCommand() { w->OnFormat(); }
    void wipe() { w->OnWipeCard(); }
    void changeLabel() { w->OnChangeL(); }
    void modifySettings() { w->OnMenuModAdmin(); }
    void managePin() { w->OnManagePIN(); }
    void setDefCert() { w->OnSetDefCert(); }
    void unblock() { w->OnUnblockPin(); }
    void manageProfiles() { w->OnMenuProf(); }
    void listClicked(const QModelIndex& index) { w->on_listView_clicked(index); }
    void clickReader(int row) { listClicked(w->mReaderModel->index(row, 0)); }

    QAction* changeLabelAction() const { return w->mChangeLabelAction; }
    QAction* formatAction() const { return w->mFormatAction; }
    QAction* wipeAction() const { return w->mWipeAction; }
    QAction* modifyAdminAction() const { return w->mModifyAdminAction; }
    QAction* unblockAction() const { return w->mUnblockAction; }

    bool profilesDialogGone() const { return w->mProfilesDlg == nullptr; }
    bool setPinOpen() const { return w->mSetPinDlg != nullptr; }
    bool respOpen() const { return w->mRespDlg != nullptr; }
    QString errorText() const { return w->mErrorText; }
    CHolderCompletion* completion() const { return w->mHolderCompletion; }
    // The admin-card library is loaded once per run; tests that need it present or absent
    // drop the loaded one so that the next operation loads it afresh. Unloaded too when
    // unload: the dynamic loader would otherwise hand out the old copy of a removed file.
    void forgetAdminLib(bool unload) { w->mAdminLib.forget(unload); }

    // Column 1 of the card table.
    QString cell(int row) const
    {
        QTableWidgetItem* item = w->ui->tableWidget->item(row, 1);
        return item ? item->text() : QString();
    }
    Qt::ItemFlags cellFlags(int row) const
    {
        QTableWidgetItem* item = w->ui->tableWidget->item(row, 1);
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
        auto found = w->mReaderItems.find(name);
        return found == w->mReaderItems.end() ? -1 : found->second->mItem->row();
    }
    long eventsSeen(const std::string& name) const
    {
        auto found = w->mReaderItems.find(name);
        return found == w->mReaderItems.end() ? -1 : found->second->mEventsSeen;
    }
    // Has the window caught up with the listener for the reader (windowsettled.h)?
    bool settled(const std::string& name) const
    {
        return windowCaughtUp(w->mReaders, name, eventsSeen(name));
    }
    unsigned long long registration(const std::string& name) const
    {
        auto found = w->mReaderItems.find(name);
        return found == w->mReaderItems.end() ? 0 : found->second->mRegistration;
    }
    // The card the window last showed for the reader.
    std::shared_ptr<CCard> shownCard(const std::string& name) const
    {
        auto found = w->mReaderItems.find(name);
        return found == w->mReaderItems.end() ? nullptr : found->second->mCard;
    }
    QIcon icon(const std::string& name) const
    {
        auto found = w->mReaderItems.find(name);
        return found == w->mReaderItems.end() ? QIcon() : found->second->mItem->icon();
    }
    bool rowSelected(int row) const
    {
        return w->ui->listView->selectionModel()->isSelected(w->mReaderModel->index(row, 0));
    }

    // A real mouse click on the row, so that the by-name connection is used too.
    void click(const std::string& name)
    {
        const QModelIndex index = w->mReaderModel->index(rowOf(name), 0);
        QListView* view = w->ui->listView;
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(index).center());
    }
};
