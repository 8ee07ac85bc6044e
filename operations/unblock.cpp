// "Unblock User PIN...": a new user PIN set by the SO after the admin proved his rights,
// the same way a wipe proves them. Nothing but the user PIN and its retry counter changes.
#include "operations/unblock.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <string.h>

#include "operations/personalization.h"
#include "operations/secretbytes.h"
#include "profiles/passwddb.h"
#include "token/vendorfunctions.h"

namespace {

// The card's answer to a PIN it refuses, in words.
QString refusalReason(CK_RV rv)
{
    if (rv == CKR_PIN_LEN_RANGE)
        return QCoreApplication::translate(
            "MainWindow", "The card refused the new PIN: its length is outside the card's limits.");
    if (rv == CKR_PIN_INVALID)
        return QCoreApplication::translate(
            "MainWindow", "The card refused the new PIN: it breaks the card's PIN rules.");
    return QString();
}

QString unblockFailedText()
{
    return QCoreApplication::translate("MainWindow",
                                       "An error occurred while unblocking the user PIN");
}

QString adminLockedText()
{
    return QCoreApplication::translate(
        "MainWindow",
        "The card's admin PIN or key is blocked: the user PIN cannot be unblocked. Nothing "
        "was changed.");
}

}  // namespace

CUnblock::CUnblock(COperationContext context, passwdDB& store, std::string profileName)
    : COperation(std::move(context)), mStore(store), mProfileName(std::move(profileName))
{
}

bool CUnblock::auditProfile(QString& name, QString& sha256) const
{
    name = QFile::decodeName(QByteArray::fromStdString(mProfileName));
    sha256 = QString::fromStdString(mProfileSha256);
    return true;
}

QString CUnblock::question()
{
    return QCoreApplication::translate(
        "MainWindow", "Set a new user PIN for this card? The current user PIN stops working; the "
                      "card's keys, certificates and label stay.");
}

QString CUnblock::doneText()
{
    return QCoreApplication::translate("MainWindow",
                                       "The user PIN was unblocked and set. The card's keys, "
                                       "certificates and label are unchanged.");
}

COperationResult CUnblock::failedClosing(unsigned long session, bool loggedIn, const QString& text,
                                         bool cancelledPrompt)
{
    if (loggedIn)
        card()->runC_Logout(session);
    card()->runC_CloseSession(session);
    return cancelledPrompt ? cancelled(text, false) : failed(text, false);
}

// Each step returns false when it ended the operation, with the result in end.
bool CUnblock::readyToUnblock(KORPASSWDINFO& record, COperationResult& end)
{
    CCard* const card = this->card();
    bool loaded = false;
    try {
        loaded = mStore.readProfile(mProfileName, record, &mProfileSha256);
    } catch (...) {
        loaded = false;
    }
    if (!loaded) {
        end = failed(QCoreApplication::translate("MainWindow", "Failed to load profile."), false);
        return false;
    }

    adminLib().available();
    if (!confirmAdminCardWarning()) {
        end = result(EOutcome::Declined);
        return false;
    }

    // The card as it is now, not as the window last showed it.
    bool personalized = false;
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
        personalized = card->mInfoValid && card->mPersonalized;
    }
    host().windowStep(EWindowStep::FormatBusy);
    if (!personalized) {
        end = failed(
            QCoreApplication::translate(
                "MainWindow", "The card is not personalized: it has no user PIN to unblock."),
            false);
        return false;
    }
    if (!host().askYesNo(question())) {
        host().windowStep(EWindowStep::FormatIdle);
        end = result(EOutcome::Declined);
        return false;
    }
    return true;
}

bool CUnblock::newUserPin(const KORPASSWDINFO& record, CSecretBytes& userPin, COperationResult& end)
{
    if (userPinFromProfile(record)) {
        storedPin(record.userPin, sizeof(record.userPin), record.userPinLen, userPin);
    } else {
        CPinRequest request;
        request.mode = 1;
        request.record = &record;
        request.randomUser = record.useUserPin == KorPinSource::Random;
        request.unblock = true;
        CPinAnswer answer = host().requestPins(request);
        if (answer.valid)
            userPin.assign(answer.userPin);
        wipeText(answer.userPin);
        wipeText(answer.adminPin);
        if (!answer.valid) {
            end = pinsNotGiven(answer.cancelled);
            return false;
        }
    }
    if (userPin.empty()) {
        end = failed(QStringLiteral("PIN is not valid"), false);
        return false;
    }
    return true;
}

bool CUnblock::typedSoPin(CSecretBytes& soPin, COperationResult& end)
{
    QString typed;
    const bool given = host().requestSecret(
        QCoreApplication::translate("MainWindow", "The card's SO PIN:"), typed);
    soPin.assign(typed);
    wipeText(typed);
    if (!given || soPin.empty()) {
        end = cancelled(QCoreApplication::translate("MainWindow", "Unblock canceled"), false);
        return false;
    }
    return true;
}

bool CUnblock::adminCredentialUsable(bool standard, bool& challenge, COperationResult& end)
{
    unsigned char adminStatus[3];
    const bool statusRead = !standard && readAdminStatus(adminStatus);
    if (statusRead && adminStatus[1] == 0) {
        end = failed(adminLockedText(), false);
        return false;
    }
    challenge = statusRead && adminStatus[0] == 2;
    if (challenge) {
        unsigned char divData[128] = {};
        const int divLen = adminLib().available() ? readDivData(divData) : 0;
        if (!authenticateByChallenge(
                divData, divLen,
                QCoreApplication::translate("MainWindow", "The operation was canceled"),
                unblockFailedText())) {
            end = ended();
            return false;
        }
    }
    return true;
}

bool CUnblock::openAsSo(bool standard, bool challenge, CSecretBytes& soPin, unsigned long& session,
                        bool& loggedIn, COperationResult& end)
{
    CCard* const card = this->card();
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK) {
        end = failed(unblockFailedText(), true);
        return false;
    }
    host().windowStep(EWindowStep::WindowDisabled);
    loggedIn = false;
    if (challenge)
        return true;
    const CK_RV rv =
        standard ? card->runC_Login(CKU_SO, session, soPin.data(), soPin.size()) : soLogin(session);
    soPin.clear();
    if (rv != CKR_OK) {
        QString text = unblockFailedText();
        if (rv == CKR_FUNCTION_CANCELED)
            text = QCoreApplication::translate("MainWindow", "Unblock canceled");
        else if (rv == CKR_PIN_LOCKED)
            text = adminLockedText();
        else if (rv == CKR_PIN_INCORRECT && !adminRetriesReport(text))
            text = unblockFailedText();
        if (standard && rv != CKR_PIN_LOCKED)
            host().showResultCode(rv);
        end = failedClosing(session, false, text, rv == CKR_FUNCTION_CANCELED);
        return false;
    }
    loggedIn = true;
    return true;
}

bool CUnblock::setUserPin(bool standard, const KORPASSWDINFO& record, CSecretBytes& userPin,
                          unsigned long session, bool loggedIn, COperationResult& end)
{
    CCard* const card = this->card();
    // As personalization sets it: the flag is the profile's PIN type.
    beginCardChange();
    const CK_RV rv = standard ? card->runC_InitPIN(session, userPin.data(), userPin.size())
                              : card->runC_InitPIN2(session, userPin.data(), userPin.size(),
                                                    biometricPin(record));
    userPin.clear();
    if (rv != CKR_OK) {
        const QString reason = refusalReason(rv);
        end = failedClosing(session, loggedIn, reason.isEmpty() ? unblockFailedText() : reason);
        return false;
    }
    if (loggedIn && card->runC_Logout(session) != CKR_OK) {
        end = failedClosing(session, false, unblockFailedText());
        return false;
    }
    if (card->runC_CloseSession(session) != CKR_OK) {
        end = failed(unblockFailedText(), false);
        return false;
    }
    return true;
}

COperationResult CUnblock::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    COperationResult end;
    KORPASSWDINFO record{};
    struct RecordWiper {
        KORPASSWDINFO& r;
        ~RecordWiper() { explicit_bzero(&r, sizeof(r)); }
    } recordWiper{record};
    if (!readyToUnblock(record, end))
        return end;

    // The new PIN first: a cancelled dialog costs no admin try and changes nothing.
    CSecretBytes userPin;
    if (!newUserPin(record, userPin, end))
        return end;
    host().progress(10);
    host().windowStep(EWindowStep::ProgressShown);

    // Standard Cryptoki has no admin status and no prompt of the module's own: the SO PIN
    // is asked here, and the token counts the SO's tries itself.
    const bool standard = standardModule();
    CSecretBytes soPin;
    if (standard && !typedSoPin(soPin, end))
        return end;

    // A blocked admin credential is reported before any try, so that nothing changes.
    bool challenge = false;
    if (!adminCredentialUsable(standard, challenge, end))
        return end;
    host().progress(40);

    unsigned long session = 0;
    bool loggedIn = false;
    if (!openAsSo(standard, challenge, soPin, session, loggedIn, end))
        return end;
    host().progress(70);

    if (!setUserPin(standard, record, userPin, session, loggedIn, end))
        return end;
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
    }
    host().windowStep(EWindowStep::WindowEnabled);
    host().windowStep(EWindowStep::CardReread);
    host().progress(100);
    mErrorText = doneText();
    host().windowStep(EWindowStep::Restored);
    message(mErrorText);
    return result(EOutcome::Succeeded);
}
