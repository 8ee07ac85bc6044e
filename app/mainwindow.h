// The tool's one window: reader list, card table, profile chooser and the menus
// from which the card commands start. The card operations' steps live in operations/;
// the members named after the commands are their entry points.
#pragma once
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "operations/adminlib.h"
#include "operations/operation.h"
#include "profiles/passwddb.h"
#include "token/ccard.h"

class CHolderCompletion;
class CInventoryRecorder;
class QProcess;
class QStandardItemModel;
class QTimer;
class CSmartCardReaders;
class CReaderItem;
class resp;
class setPin;
class setLabel;
class modifyAdmin;
class profiles;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    // SIGTERM or SIGINT: a running operation or PIN program is brought to its end (every
    // question and dialog answered No or Cancel, the PIN program ended), then the window
    // ends as Exit ends it; at once when neither runs.
    void OnStopSignal();

private slots:
    void on_m_format_clicked();
    void on_listView_clicked(QModelIndex index);
    void on_pushButton_clicked();
    void ListenToCardAndReaderEvents();
    void OnMenuExit();
    void OnMenuProf();
    void OnMenuModAdmin();
    void OnFormat();
    void OnWipeCard();
    void OnSetDefCert();
    void OnAbout();
    void OnManagePIN();
    void OnChangeL();
    void OnUnblockPin();
    void OnKeysCerts();
    void OnInventory();
    void OnCardRecord();
    void SetCardBasicInfo(const CCard& iCard, CReaderItem* iIt);
    void AddNewReaders();
    void HandleCardEvents();
    void RemoveRemovedReaders();
    void SetNoCardBasicInfo();

private:
    friend struct MainWindowProbe;  // lets the tests look inside

    // File > "Card Module..." (app/modulemenu.cpp): the choice is kept and used at once.
    void OnCardModule();
    // The registry and the loader started over on the module file (empty: the maker's), the
    // reader list refilled from it; returns once the new module is loaded.
    void applyCardModule(const std::string& file);
    // The inventory's dialogs (app/inventorycommand.cpp). Card Record... is offered for the
    // card the table shows, by the serial number its table row shows (empty: none).
    void offerCardRecord(const QString& serialText);

    // Frame (mainwindow.cpp).
    void buildMenus();
    // A module without the maker's functions cannot change a label, the card settings or
    // run the PIN program: those entries stay disabled and say why.
    void keepStandardModuleLimits();
    void prepareCardTable();
    void leave();  // stops the listener and ends the process with status 0

    // Reader list (app/readerlist.cpp).
    void startReaderRegistry();  // from the constructor, before the start-up pause
    void fillReaderList();       // from the constructor, once the menus exist
    // The module is loaded and initialized on another thread: until then the reader list
    // says it waits, and the window stays free (a stop signal closes it).
    bool moduleLoadDone() const;
    void listModuleReaders();  // once it is done, should that be after start-up
    // The card of the reader named mCurrentReader, or null; shared so that a card
    // pulled out meanwhile stays valid for the caller. Never waits for the registry:
    // during the listener's pause it is the card the window last saw in that reader.
    std::shared_ptr<CCard> currentCard();
    // Shows the clicked reader mCurrentReader and sets the menus for it; false when the
    // registry or its card could not be read without waiting. The caller holds the
    // registry lock.
    bool showClickedReader();
    // Shows the current reader's card again from what was last read of it (after an
    // operation that read the card itself).
    void showCurrentCardAgain();
    // Finishes what could not be done without waiting: a click, card events whose
    // information was still being read.
    void recheckReaders();
    // A token that a module moves to another slot (a software token once initialized)
    // leaves its reader and comes back in a new one: the reader whose card has the serial
    // the card that went has now is selected. The caller holds the registry lock.
    void followMovedCard();

    // The card commands (app/cardcommands.cpp) run the operations of operations/ on a
    // worker thread, one at a time; CWindowHost answers them on the GUI thread.
    friend class CWindowHost;
    // Runs the operation make builds for card, on the current reader, recorded in the card
    // inventory (a personalization issued as issue says); returns when it is done. Nothing
    // happens while another operation runs.
    COperationResult
    runOperation(const std::shared_ptr<CCard>& card,
                 const std::function<std::unique_ptr<COperation>(COperationContext)>& make,
                 const CIssueTo* issue = nullptr);
    // The progress bar in the holder field's place while an operation runs, else the field.
    void showProgressBar(bool shown);
    // Enables the Card and PIN menus, the format button and the window, hides the progress
    // bar and gives back the arrow cursor.
    void restoreWindow();

    Ui::MainWindow* ui = nullptr;
    std::map<std::string, CReaderItem*> mReaderItems;
    QStandardItemModel* mReaderModel = nullptr;
    QTimer* mTimer = nullptr;
    QTimer* mRecheck = nullptr;    // single shot, soon after a click or tick left work
    bool mClickPending = false;    // the current reader is selected but not shown yet
    bool mEventsDeferred = false;  // a card's information was still being read
    std::string mCurrentReader;
    // The card of the current reader that went, followed until a reader registered after
    // mFollowAfter shows a card with its serial, or the user picks a reader. The card is
    // kept until its serial can be read (after the operation on it), then only the serial.
    std::shared_ptr<CCard> mFollowCard;
    std::string mFollowSerial;
    unsigned long long mFollowAfter = 0;
    CSmartCardReaders* mReaders = nullptr;
    // Set by mModuleWaiter once the module's load has ended, however it ended.
    std::shared_ptr<std::atomic<bool>> mModuleDone = std::make_shared<std::atomic<bool>>(false);
    std::thread mModuleWaiter;
    QTimer* mModuleWait = nullptr;       // looks at mModuleDone after start-up
    QWidget* mModuleWaitHint = nullptr;  // the reader list's line meanwhile
    bool mFirstReaderPending = false;    // the first reader listed becomes the current one
    passwdDB mProfileStore;
    bool mReadOnlyProfiles = false;

    // The admin-card library, loaded on the first operation that needs it.
    CAdminLibrary mAdminLib;
    // The card inventory every operation is recorded in: NORDKEY_INVENTORY, the settings'
    // key, else the default store; opened by the first operation (and tried again by the
    // next while it cannot be).
    std::unique_ptr<CInventoryRecorder> mInventory;
    CHolderCompletion* mHolderCompletion = nullptr;  // owned by the holder field (m_holder)
    bool mOperationRunning = false;
    // Asked to end by a signal: questions and dialogs are answered No or Cancel, and the
    // window leaves once the operation or PIN program is over.
    bool mStopping = false;
    QTimer* mStopSweep = nullptr;  // answers dialogs that the operation's own code opens
    QProcess* mPinTool = nullptr;  // while the PIN program runs
    resp* mRespDlg = nullptr;
    setPin* mSetPinDlg = nullptr;
    setLabel* mSetLabelDlg = nullptr;
    modifyAdmin* mModifyAdminDlg = nullptr;
    profiles* mProfilesDlg = nullptr;
    QString mErrorText;

    // Menu entries the card commands enable and disable.
    QAction* mModifyAdminAction = nullptr;
    QAction* mManageProfilesAction = nullptr;
    QAction* mChangeLabelAction = nullptr;
    QAction* mFormatAction = nullptr;
    QAction* mWipeAction = nullptr;
    QAction* mKeysAction = nullptr;
    QAction* mUnblockAction = nullptr;
    QAction* mManagePinAction = nullptr;
    QAction* mCardModuleAction = nullptr;
    QAction* mCardRecordAction = nullptr;
    QString mRecordSerial;  // the serial number of the card the table shows, empty when none
};
