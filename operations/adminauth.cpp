// Administrative authentication shared by the card operations: status reads, the SO
// log-in through the module's own prompt, the admin-card warning, diversification
// data, the challenge-response exchange, the retries reports and the common exit.
#include <QApplication>
#include <QLibrary>
#include <QTableWidgetItem>
#include <cstring>

#include "app/mainwindow.h"
#include "app/resp.h"
#include "profiles/messagebox.h"
#include "token/cpkcs11.h"
#include "token/vendorfunctions.h"
#include "ui_mainwindow.h"

namespace {

// Null when there is no loader; callers pass the result on as it is.
CK_FUNCTION_LIST_PTR functionList()
{
    CPkcs11* loader = CPkcs11::GetInstance();
    return loader ? loader->mFunctionList : nullptr;
}

// Clears status before anything else, so without a card the caller finds zeros. An error code and
// an exception both come back as false, which lets the report methods below do without their own
// try blocks.
bool readStatus(CCard* card, CK_ULONG code, unsigned char status[3])
{
    std::memset(status, 0, 3);
    if (!card)
        return false;
    unsigned long len = 3;
    try {
        return card->runC_Control(int(code), status, &len) == CKR_OK;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool MainWindow::readAdminStatus(CCard* card, unsigned char status[3])
{
    return readStatus(card, KorControl::AdminStatus, status);
}

// userRetriesReport reads the bytes this way: status[0] selects the kind of verification,
// status[1] is the PIN's remaining count and status[2] the biometric one.
bool MainWindow::readUserStatus(CCard* card, unsigned char status[3])
{
    return readStatus(card, KorControl::UserStatus, status);
}

// Unlike the other card calls in this file, this one has no try block, so an exception from
// runC_Login reaches the caller.
CK_RV MainWindow::soLogin(CCard* card, unsigned long hSession)
{
    if (!card)
        return CKR_GENERAL_ERROR;
    // A null PIN makes the module collect the SO PIN in its own prompt.
    return card->runC_Login(CKU_SO, hSession, nullptr, 0);
}

// True means go on. Without the admin library there is no way to ask whether this is an admin
// card, so the operation proceeds without a question. The service has to be initialized before
// isAdmin is called, and it is still initialized when this method returns; abortPers can finalize
// it.
bool MainWindow::confirmAdminCardWarning()
{
    if (!adminLibAvailable())
        return true;
    mAdminApi.serviceInit(functionList());
    if (!mAdminApi.isAdmin(mCurrentReader.c_str()))
        return true;
    return askYesNo(
        tr("If you choose to personalize this Admin Card, you may not be able to manage cards "
           "issued with this card.\n\nAre you sure you want to personalize?"));
}

// On refusal the format action and both menus are enabled here, but the cursor, progress bar and
// window state are left alone, unlike in restoreWindow. On consent nothing is touched.
bool MainWindow::confirmWipe()
{
    if (askYesNo(tr("Are you sure that you want to wipe the card? all your keys and "
                    "certificates will be lost.")))
        return true;
    ui->m_format->setEnabled(true);
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    return false;
}

// Returns how many bytes of divData count, from 0 to 128. The library is asked first and the card
// second, but the card is asked only when the library is available; otherwise the result is 0 at
// once.
int MainWindow::readDivData(CCard* card, unsigned char divData[128])
{
    std::memset(divData, 0, 128);
    if (!adminLibAvailable())
        return 0;
    void* h1 = nullptr;
    void* h2 = nullptr;
    void* h3 = nullptr;
    mAdminApi.setHandle(mCurrentReader.c_str(), &h1, &h2, &h3);
    unsigned char adminId[128] = {};
    uint32_t adminIdLen = 0;
    mAdminApi.getAdminId(h1, h2, adminId, &adminIdLen);

    int divLen = 0;
    uint32_t libLen = 128;
    if (mAdminApi.getDivData(h1, h3, divData, &libLen) == 0) {
        // The library's length is not trusted beyond the buffer.
        divLen = int(std::min<uint32_t>(libLen, 128));
    } else {
        // A failed library call may have written part of the buffer, so it is cleared again before
        // the card is asked for at most 8 bytes.
        std::memset(divData, 0, 128);
        unsigned long len = 8;
        bool read = false;
        try {
            read = card && card->runC_Control(int(KorControl::DivData), divData, &len) == CKR_OK;
        } catch (...) {
            read = false;
        }
        // Keeps the length within the 8 bytes requested: 8 stays 8, a reported 20 becomes 8, and a
        // failed read gives 0.
        divLen = read ? int(std::min<unsigned long>(len, 8)) : 0;
    }
    // Reached on both branches, because an exception from the card call is caught above.
    mAdminApi.closeHandle(h1);
    return divLen;
}

// Gets an 8-byte challenge from the card, lets the user obtain the response in a modal dialog and
// sends it back. The result names the stage that ended the exchange, and rv carries the detail:
// the card's code after a refusal, CKR_FUNCTION_CANCELED after a cancel, CKR_GENERAL_ERROR for a
// null card or an exception.
MainWindow::ChallengeResult MainWindow::challengeResponse(CCard* card, const unsigned char* divData,
                                                          int divLen, CK_RV& rv)
{
    rv = CKR_GENERAL_ERROR;
    if (!card)
        return ChallengeResult::NoChallenge;

    unsigned char challenge[8] = {};
    unsigned long len = sizeof(challenge);
    try {
        rv = card->runC_Control2(mCurrentReader, int(KorControl2::GetChallenge), challenge, &len);
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv != CKR_OK)
        return ChallengeResult::NoChallenge;

    QString label;
    // item() gives null for a cell that was never filled; the label then stays empty.
    if (QTableWidgetItem* item = ui->tableWidget->item(1, 1))
        label = item->text();
    unsigned char div[128] = {};
    // A null divData or a negative length counts as no data, and 200 is cut to 128, so the copy
    // stays inside div.
    const int divCopy = divData ? std::max(0, std::min(divLen, 128)) : 0;
    if (divCopy)
        std::memcpy(div, divData, size_t(divCopy));

    mRespDlg = new resp(this, challenge, mCurrentReader, div, divCopy, label);
    const int result = mRespDlg->exec();
    // Accepting the dialog is not enough: without responseReady there are no response bytes to
    // send, so it is handled as a cancel. The card is then told to drop the pending challenge;
    // whether that works does not alter the outcome, so its result and exceptions are ignored.
    if (result != QDialog::Accepted || !mRespDlg->responseReady) {
        unsigned char abandon[1] = {0};
        unsigned long abandonLen = 1;
        try {
            card->runC_Control2(mCurrentReader, int(KorControl2::AbandonChallenge), abandon,
                                &abandonLen);
        } catch (...) {
        }
        delete mRespDlg;
        mRespDlg = nullptr;
        rv = CKR_FUNCTION_CANCELED;
        return ChallengeResult::Cancelled;
    }

    unsigned char response[8];
    // The bytes belong to the dialog and must be copied before it is deleted.
    std::memcpy(response, mRespDlg->response, sizeof(response));
    delete mRespDlg;
    mRespDlg = nullptr;

    unsigned long responseLen = sizeof(response);
    try {
        rv = card->runC_Control2(mCurrentReader, int(KorControl2::SendResponse), response,
                                 &responseLen);
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    std::memset(response, 0, sizeof(response));
    if (rv == CKR_OK)
        return ChallengeResult::Authenticated;
    if (adminLibLoaded())
        mAdminApi.serviceFinalize(functionList());
    return ChallengeResult::Refused;
}

// When the status cannot be read, text is left untouched, so the caller can use its own message.
bool MainWindow::adminRetriesReport(CCard* card, QString& text)
{
    unsigned char status[3];
    if (!readAdminStatus(card, status))
        return false;
    text = tr("Verification failure. Number of retries : ") + QString::number(status[1]);
    return true;
}

// True means text was filled in. Only a locked or an incorrect PIN is reported; for other codes,
// or when an incorrect PIN's status cannot be read, text is unchanged.
bool MainWindow::userRetriesReport(CCard* card, CK_RV rv, QString& text)
{
    unsigned char status[3];
    // A locked PIN is reported even when the status read fails; the biometric wording needs a
    // successful read with status[0] equal to 3.
    if (rv == CKR_PIN_LOCKED) {
        const bool read = readUserStatus(card, status);
        text = (read && status[0] == 3) ? tr("the Biometric PIN is blocked.")
                                        : tr("the PIN is blocked.");
        return true;
    }
    if (rv != CKR_PIN_INCORRECT || !readUserStatus(card, status))
        return false;
    // Kind 5 shows both counts, 1 and 4 the PIN's alone, and the remaining values the biometric
    // one alone. Status {5, 2, 3} gives 3 for Biometric and 2 for PIN, while {1, 2, 3} gives just
    // 2.
    switch (status[0]) {
    case 5:
        text = tr("Verification failure.\nNumber of retries for Biometric: ") +
               QString::number(status[2]) + tr("\nNumber of retries for PIN: ") +
               QString::number(status[1]);
        break;
    case 1:
    case 4:
        text = tr("Verification failure. Number of retries : ") + QString::number(status[1]);
        break;
    default:
        text = tr("Verification failure.\nNumber of retries for Biometric: ") +
               QString::number(status[2]);
        break;
    }
    return true;
}

// Does more than check: for the four codes below it logs out and logs the SO in again with the
// given PIN, and true means that login succeeded. Other codes, CKR_OK among them, return false
// without touching the session, so false does not mean that the operation behind rv failed.
bool MainWindow::checkStatus(CCard* card, unsigned long rv, unsigned long hSession,
                             unsigned char* pin, int pinLen)
{
    if (!card)
        return false;
    if (rv != CKR_PIN_INCORRECT && rv != CKR_USER_NOT_LOGGED_IN &&
        rv != CKR_OBJECT_HANDLE_INVALID && rv != KOR_RV_RELOGIN)
        return false;
    try {
        // A login that still stands would make C_Login fail, so it is ended first. The logout's
        // return code is ignored, as there may be no login left to end.
        card->runC_Logout(hSession);
        return card->runC_Login(CKU_SO, hSession, pin, pinLen) == CKR_OK;
    } catch (...) {
        return false;
    }
}

int MainWindow::asciiToUnSignedChar(const std::string& text, unsigned char* out, size_t capacity)
{
    return korHexToBytes(text, out, capacity);
}

// On failure this sets mErrorText, then calls abortPers to restore the window and show that text.
// A caller that gets false therefore has nothing left to report.
bool MainWindow::authenticateByChallenge(CCard* card, const unsigned char* divData, int divLen,
                                         const QString& cancelText, const QString& failText)
{
    CK_RV rv = CKR_OK;
    switch (challengeResponse(card, divData, divLen, rv)) {
    case ChallengeResult::Authenticated:
        return true;
    case ChallengeResult::NoChallenge:
        mErrorText = tr("Failed to get random from the card.");
        break;
    case ChallengeResult::Cancelled:
        mErrorText = cancelText;
        break;
    case ChallengeResult::Refused: {
        QString report;
        // The retry count is given only when the card called the response incorrect and its status
        // could be read; with status[1] at 4 the text ends in 4. Any other refusal shows failText.
        mErrorText =
            (rv == CKR_PIN_INCORRECT && adminRetriesReport(card, report)) ? report : failText;
        break;
    }
    }
    abortPers(true, 0);
    return false;
}

// Sets each item to its idle state outright instead of restoring a saved one, so a repeated call
// changes nothing.
void MainWindow::restoreWindow()
{
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    setCursor(Qt::ArrowCursor);
    ui->m_format->setEnabled(true);
    ui->progressBar->hide();
    setEnabled(true);
}

// Either flag alone requests the finalize. mErrorText must be set before the call, since it is
// shown as it stands.
void MainWindow::abortPers(bool finalize, int finalizeAlso)
{
    // Comes before the message so that the window is no longer disabled or showing a busy cursor
    // while the user reads it.
    restoreWindow();

    if ((finalize || finalizeAlso) && adminLibLoaded())
        mAdminApi.serviceFinalize(functionList());

    showMessage(mErrorText);
}
