// Personalization ("Format"): wipes an already personalized card after proving admin
// rights, obtains the PINs the profile does not store, sends the profile's policy as
// the parameter block, initializes the token and sets its PINs.
#include <QApplication>
#include <QDate>
#include <QLibrary>
#include <QTableWidgetItem>
#include <algorithm>
#include <cstring>
#include <string.h>

#include "app/cardtable.h"
#include "app/mainwindow.h"
#include "operations/parameterblock.h"
#include "profiles/messagebox.h"
#include "profiles/setpin.h"
#include "token/cpkcs11.h"
#include "token/vendorfunctions.h"
#include "ui_mainwindow.h"

namespace {

CK_FUNCTION_LIST_PTR functionList()
{
    CPkcs11* loader = CPkcs11::GetInstance();
    return loader ? loader->mFunctionList : nullptr;
}

// Zeroes a PIN buffer when it goes out of scope, on every way out.
class CSecretBytes {
public:
    CSecretBytes() = default;
    CSecretBytes(const CSecretBytes&) = delete;
    CSecretBytes& operator=(const CSecretBytes&) = delete;
    ~CSecretBytes() { clear(); }

    void assign(const char* data, size_t length)
    {
        clear();
        mBytes.assign(data, length);
    }
    void assign(const QString& text)
    {
        QByteArray latin = text.toLatin1();
        assign(latin.constData(), size_t(latin.size()));
        if (!latin.isEmpty())
            explicit_bzero(latin.data(), size_t(latin.size()));
    }
    void clear()
    {
        if (!mBytes.empty())
            explicit_bzero(&mBytes[0], mBytes.size());
        mBytes.clear();
    }
    bool empty() const { return mBytes.empty(); }
    int size() const { return int(mBytes.size()); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(&mBytes[0]); }
    const std::string& text() const { return mBytes; }

private:
    std::string mBytes;
};

// A stored PIN: its first `length` bytes, ended early by a zero byte, within the field.
void storedPin(const char* field, size_t fieldSize, int length, CSecretBytes& out)
{
    const size_t limit = std::min(size_t(std::max(length, 0)), fieldSize);
    out.assign(field, strnlen(field, limit));
}

}  // namespace

bool MainWindow::putTags(const KORPASSWDINFO& record)
{
    unsigned char block[KOR_PARAMETER_BLOCK_SIZE];
    const QDate today = QDate::currentDate();
    buildParameterBlock(record, today.year(), today.month(), today.day(), block);

    CK_RV rv = CKR_GENERAL_ERROR;
    try {
        if (std::shared_ptr<CCard> card = currentCard()) {
            unsigned long len = sizeof(block);
            rv = card->runC_Control(int(KorControl::SetParameters), block, &len);
        }
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    if (rv == CKR_OK)
        return true;

    QString text;
    if (rv == KOR_RV_NO_BIOMETRICS)
        text = tr("This card does not support Biometric data");
    else if (rv == KOR_RV_NO_X931)
        text = tr("This card does not support ANSI X9.31 RSA key pairs generation.");
    else
        text = tr("An error occurred while personalizing the card");
    showMessage(text);
    return false;
}

void MainWindow::OnFormat()
{
    if (currentCard())
        on_m_format_clicked();
}

void MainWindow::on_m_format_clicked()
{
    // Held for the whole operation: a card pulled out meanwhile stays a valid object
    // whose calls fail.
    const std::shared_ptr<CCard> cardRef = currentCard();
    if (!cardRef)
        return;
    CCard* card = cardRef.get();
    const QString persError = tr("An error occurred while personalizing the card");
    auto fail = [this](const QString& text, bool finalize) {
        mErrorText = text;
        abortPers(finalize, finalize ? 1 : 0);
    };

    // 1. Profile.
    mErrorText.clear();
    const std::string profileName = ui->m_comboBox->currentText().toStdString();
    KORPASSWDINFO record{};
    bool loaded = false;
    try {
        loaded = mProfileStore.readProfile(profileName, record);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) {
        explicit_bzero(&record, sizeof(record));
        fail(tr("Failed to load profile."), false);
        return;
    }
    // The record holds stored PINs and keys: cleared on every way out.
    struct RecordWiper {
        KORPASSWDINFO& r;
        ~RecordWiper() { explicit_bzero(&r, sizeof(r)); }
    } recordWiper{record};

    // 2. and 3. The admin-card library, and the warning for an admin card.
    adminLibAvailable();
    if (!confirmAdminCardWarning())
        return;

    // 4.
    bool personalized = false;
    {
        CBaseLocker lock(card->lock());
        personalized = card->mPersonalized;
    }
    ui->m_format->setEnabled(false);
    ui->menu_Card->setEnabled(false);
    ui->menu_PIN->setEnabled(false);

    // 5.
    if (personalized) {
        if (!confirmWipe())
            return;
    }

    // 6.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(10);
    ui->progressBar->show();
    setCursor(Qt::BusyCursor);

    // 7.
    unsigned char adminStatus[3];
    const bool statusRead = readAdminStatus(card, adminStatus);

    // 8. Wipe.
    if (personalized) {
        bool authenticated = false;
        if (statusRead && adminStatus[0] == 2) {
            unsigned char divData[128] = {};
            int divLen = 0;
            if (record.desAdmin == 3) {
                if (!adminLibAvailable()) {
                    fail(tr("Unknown error occurred"), false);
                    return;
                }
                divLen = readDivData(card, divData);
            }
            if (!authenticateByChallenge(card, divData, divLen, tr("Unknown error occurred"),
                                         persError))
                return;
            authenticated = true;
        }

        unsigned long hSession = 0;
        if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &hSession) != CKR_OK) {
            fail(persError, true);
            return;
        }
        if (!authenticated) {
            const CK_RV rv = soLogin(card, hSession);
            if (rv != CKR_OK) {
                card->runC_CloseSession(hSession);
                QString text = persError;
                if (rv == CKR_FUNCTION_CANCELED)
                    text = tr("Format canceled");
                else if (rv == CKR_PIN_INCORRECT && !adminRetriesReport(card, text))
                    text = persError;
                fail(text, false);
                return;
            }
        }
        unsigned long noData = 0;
        if (card->runC_Control(int(KorControl::Erase), nullptr, &noData) != CKR_OK) {
            card->runC_CloseSession(hSession);
            fail(persError, false);
            return;
        }
        const CK_RV closed = card->runC_CloseSession(hSession);
        if (closed != CKR_OK)
            showResultCode(closed);
        setCardCell(ui->tableWidget, 1, QString());
        setCardCell(ui->tableWidget, 2, tr("Not Personalized"));
    }

    // 9. PINs.
    const int u = std::max<int>(record.useUserPin, 0);
    const int a = std::max<int>(record.useUnPin, 0);
    const int modeBoth = record.pinType == 3 ? 2 : 0;
    bool dialog = true;
    int mode = 0;
    bool randomUser = u == 2;
    bool randomAdmin = a == 2;
    if (u == 0 || u == 2) {
        mode = (a == 1 || (u == 0 && a >= 3)) ? 1 : modeBoth;
    } else if (u == 1) {
        dialog = a == 0 || a == 2;
        mode = 2;
    } else {
        dialog = a == 0 || a == 2;
        mode = a == 0 ? 2 : modeBoth;
    }

    CSecretBytes userPin;
    CSecretBytes adminPin;
    if (dialog) {
        mSetPinDlg = new setPin(this, mode, record, randomUser, randomAdmin);
        mSetPinDlg->exec();
        if (!mSetPinDlg->pinValid) {
            delete mSetPinDlg;
            mSetPinDlg = nullptr;
            fail(QStringLiteral("PIN is not valid"), false);
            return;
        }
        if (mode == 0 || mode == 1)
            userPin.assign(mSetPinDlg->userPinText);
        else
            storedPin(record.userPin, sizeof(record.userPin), record.userPinLen, userPin);
        if (mode == 0 || mode == 2)
            adminPin.assign(mSetPinDlg->adminPinText);
        else
            storedPin(record.unPin, sizeof(record.unPin) - 1, record.unPinLen, adminPin);
        delete mSetPinDlg;
        mSetPinDlg = nullptr;
    } else {
        storedPin(record.userPin, sizeof(record.userPin), record.userPinLen, userPin);
        storedPin(record.unPin, sizeof(record.unPin) - 1, record.unPinLen, adminPin);
    }

    // 10. Parameters.
    if (!putTags(record)) {
        // putTags has shown its message.
        restoreWindow();
        return;
    }
    ui->progressBar->setValue(20);

    // 11. Token, with the SO PIN the admin credential gives.
    unsigned char soPin[64];
    int soLen = 0;
    struct SoPinWiper {
        unsigned char* p;
        ~SoPinWiper() { explicit_bzero(p, 64); }
    } soPinWiper{soPin};
    std::memset(soPin, 0, sizeof(soPin));
    if (record.desAdmin == 4) {
        soLen = asciiToUnSignedChar(adminPin.text(), soPin, sizeof(soPin));
    } else if (record.desAdmin != 3) {
        soLen = std::min(adminPin.size(), int(sizeof(soPin)));
        if (soLen)
            std::memcpy(soPin, adminPin.data(), size_t(soLen));
    }
    unsigned char label[33];
    std::memcpy(label, record.cardLabel, sizeof(label));
    label[32] = 0;
    CK_RV rv = card->runC_InitToken(soPin, soLen, label);
    ui->progressBar->setValue(80);
    if (rv != CKR_OK) {
        unsigned long noData = 0;
        card->runC_Control(int(KorControl::AbandonPers), nullptr, &noData);
        if (record.desAdmin == 3 && adminLibAvailable())
            mAdminApi.serviceFinalize(functionList());
        fail(persError, false);
        return;
    }

    // 12.
    unsigned long hSession = 0;
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &hSession) != CKR_OK) {
        fail(persError, false);
        return;
    }
    setEnabled(false);
    auto failSession = [&]() {
        card->runC_CloseSession(hSession);
        fail(persError, false);
    };

    // 13.
    const CK_RV loginRv = card->runC_Login(CKU_SO, hSession, soPin, soLen);
    if (loginRv != CKR_OK && loginRv != CKR_USER_ALREADY_LOGGED_IN) {
        fail(persError, false);
        return;
    }
    ui->progressBar->setValue(85);

    // 14. User PIN.
    if (!userPin.empty()) {
        const bool flag = record.pinType != 1;
        rv = card->runC_InitPIN2(hSession, userPin.data(), userPin.size(), flag);
        if (rv != CKR_OK && checkStatus(card, rv, hSession, soPin, soLen))
            rv = card->runC_InitPIN2(hSession, userPin.data(), userPin.size(), flag);
        if (rv != CKR_OK) {
            failSession();
            return;
        }
    } else if (loginRv != CKR_OK) {
        failSession();
        return;
    }

    // 15. Admin PIN.
    ui->progressBar->setValue(95);
    if (record.desAdmin == 0) {
        auto setAdminPin = [&]() {
            return card->runC_SetPIN(hSession, adminPin.data(), adminPin.size(), adminPin.data(),
                                     adminPin.size());
        };
        auto done = [](CK_RV result) {
            return result == CKR_OK || result == CKR_TOKEN_WRITE_PROTECTED;
        };
        rv = setAdminPin();
        if (!done(rv) && checkStatus(card, rv, hSession, soPin, soLen))
            rv = setAdminPin();
        if (!done(rv)) {
            failSession();
            return;
        }
    }

    // 16.
    if (record.mustChange) {
        auto sendMustChange = [&]() {
            unsigned char flag[1] = {1};
            unsigned long len = sizeof(flag);
            return card->runC_Control(int(KorControl::MustChange), flag, &len);
        };
        rv = sendMustChange();
        if (rv != CKR_OK && checkStatus(card, rv, hSession, soPin, soLen))
            rv = sendMustChange();
        if (rv != CKR_OK) {
            failSession();
            return;
        }
    }

    // 17.
    if (card->runC_Logout(hSession) != CKR_OK) {
        failSession();
        return;
    }
    if (card->runC_CloseSession(hSession) != CKR_OK) {
        fail(persError, false);
        return;
    }
    userPin.clear();
    adminPin.clear();

    // 18.
    mProfileStore.setDefProfile(profileName);

    // 19.
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
        QTableWidget* table = ui->tableWidget;
        setCardCell(table, 0, cardText(card->mName));
        setCardCell(table, 1, cardText(card->mLabel));
        setCardCell(table, 2, QStringLiteral("Personolized"));
        setCardCell(table, 3, cardText(card->mOsVersion));
        setCardCell(table, 4, cardText(card->mSerialNumber));
        setCardCell(table, 5, cardText(card->mTotalMemory));
        setCardCell(table, 6, cardText(card->mFreeMemory));
        setCardCell(table, 7, card->mBiometrics ? tr("Yes") : tr("No"));
    }
    ui->tableWidget->viewport()->repaint();

    // 20.
    ui->progressBar->setValue(100);
    mErrorText = tr("Card was successfully personalized.");
    {
        showMessage(mErrorText);
    }
    ui->progressBar->hide();
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    if (mChangeLabelAction)
        mChangeLabelAction->setEnabled(true);
    if (mWipeAction)
        mWipeAction->setEnabled(true);
    if (mModifyAdminAction)
        mModifyAdminAction->setEnabled(true);
    setCursor(Qt::ArrowCursor);
    ui->m_format->setEnabled(true);
    setEnabled(true);
}
