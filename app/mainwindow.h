// The tool's one window: reader list, card table, profile chooser and the menus
// from which the card commands start. The card operations are members of this
// class; their bodies live in operations/, one file per operation.
#pragma once
#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <map>
#include <memory>
#include <string>

#include "operations/adminlib.h"
#include "profiles/passwddb.h"
#include "token/ccard.h"

class QLibrary;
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
    void SetCardBasicInfo(const CCard& iCard, CReaderItem* iIt);
    void AddNewReaders();
    void HandleCardEvents();
    void RemoveRemovedReaders();
    void SetNoCardBasicInfo();

private:
    friend struct MainWindowProbe;  // lets the tests look inside

    // Frame (mainwindow.cpp).
    void buildMenus();
    void prepareCardTable();
    void leave();  // stops the listener and ends the process with status 0

    // Reader list (app/readerlist.cpp).
    void startReaderRegistry();  // construction step 4
    void fillReaderList();       // construction step 9
    // The card of the reader named mCurrentReader, or null; shared so that a card
    // pulled out meanwhile stays valid for the caller. Never waits for the registry:
    // during the listener's pause it is the card the window last saw in that reader.
    std::shared_ptr<CCard> currentCard();
    // Shows the clicked reader mCurrentReader and sets the menus for it; false when the
    // registry or its card could not be read without waiting. The caller holds the
    // registry lock.
    bool showClickedReader();
    // Finishes what could not be done without waiting: a click, card events whose
    // information was still being read.
    void recheckReaders();

    // Personalization (operations/personalization.cpp).
    bool putTags(const KORPASSWDINFO& record);

    // Administrative authentication shared by the card operations (operations/adminauth.cpp).
    // Control code 4 (admin) or 3 (user) into a zeroed 3-byte buffer; true on CKR_OK.
    bool readAdminStatus(CCard* card, unsigned char status[3]);
    bool readUserStatus(CCard* card, unsigned char status[3]);
    // CKU_SO log-in with a null PIN on an open session, so that the module asks for the PIN.
    CK_RV soLogin(CCard* card, unsigned long hSession);
    // With the admin-card library available: KORServiceInit, KORAdminIsAdmin and, for an
    // admin card, the question. False when the administrator answered No.
    bool confirmAdminCardWarning();
    // The wipe question before a personalized card is erased; on No the format button and
    // the Card and PIN menus are enabled again.
    bool confirmWipe();
    // The card's diversification data (library, else control code 50); its length, 0 when none.
    int readDivData(CCard* card, unsigned char divData[128]);
    enum class ChallengeResult { Authenticated, NoChallenge, Cancelled, Refused };
    // Challenge, response dialog, response. On Refused rv holds the card's answer and the
    // library service has been finalized.
    ChallengeResult challengeResponse(CCard* card, const unsigned char* divData, int divLen,
                                      CK_RV& rv);
    // The exchange as the admin operations run it: on any failure mErrorText is set ("Failed
    // to get random from the card.", cancelText, the admin retries report after a wrong
    // response, else failText) and the operation ends through abortPers with the library
    // service finalized. True when the admin is authenticated.
    bool authenticateByChallenge(CCard* card, const unsigned char* divData, int divLen,
                                 const QString& cancelText, const QString& failText);
    // Enables the Card and PIN menus, the format button and the window, hides the progress
    // bar and gives back the arrow cursor.
    void restoreWindow();
    // "Verification failure. Number of retries : N"; false when the status read failed.
    bool adminRetriesReport(CCard* card, QString& text);
    // The text after a failed user log-in (CKR_PIN_INCORRECT or CKR_PIN_LOCKED); false when
    // nothing is to be shown.
    bool userRetriesReport(CCard* card, CK_RV rv, QString& text);
    bool checkStatus(CCard* card, unsigned long rv, unsigned long hSession, unsigned char* pin,
                     int pinLen);
    // Writes at most capacity bytes.
    int asciiToUnSignedChar(const std::string& text, unsigned char* out, size_t capacity = 64);
    void abortPers(bool finalize, int finalizeAlso);

    // Admin-card library (operations/adminlib.cpp): loads it on first need; true when
    // all sixteen functions resolved.
    bool adminLibAvailable();
    // Available and already loaded: the finalize calls use this, so that they never load the
    // library only to finalize a service nobody initialized.
    bool adminLibLoaded() const { return mAdminLib && mAdminApi.available; }

    Ui::MainWindow* ui = nullptr;
    std::map<std::string, CReaderItem*> mReaderItems;
    QStandardItemModel* mReaderModel = nullptr;
    QTimer* mTimer = nullptr;
    QTimer* mRecheck = nullptr;    // single shot, soon after a click or tick left work
    bool mClickPending = false;    // the current reader is selected but not shown yet
    bool mEventsDeferred = false;  // a card's information was still being read
    std::string mCurrentReader;
    CSmartCardReaders* mReaders = nullptr;
    passwdDB mProfileStore;
    bool mReadOnlyProfiles = false;

    QLibrary* mAdminLib = nullptr;
    KorAdminLib mAdminApi;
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
};
