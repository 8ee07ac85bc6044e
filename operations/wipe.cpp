// "Wipe card": the card deletes its file structure itself when it can; otherwise
// the admin proves his rights (SO PIN or challenge-response) and the card is erased.
#include "operations/wipe.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

#include "operations/secretbytes.h"
#include "token/vendorfunctions.h"

// Standard Cryptoki removes every object only by initializing the token again, which the
// token allows with its SO PIN.
bool CWipe::wipeStandard(const QString& wipeFailed)
{
    QString typed;
    if (!host().requestSecret(QCoreApplication::translate("MainWindow", "The card's SO PIN:"),
                              typed)) {
        wipeText(typed);
        cancelled(QCoreApplication::translate("MainWindow", "The operation was canceled"), false);
        return false;
    }
    CSecretBytes soPin;
    soPin.assign(typed);
    wipeText(typed);
    unsigned char label[33];
    std::memset(label, ' ', 32);
    label[32] = 0;
    {
        // The label stays what it was; only the objects go.
        CBaseLocker lock(card()->lock());
        std::memcpy(label, card()->mLabel.data(), std::min<size_t>(32, card()->mLabel.size()));
    }
    beginCardChange();
    const CK_RV rv = card()->runC_InitToken(soPin.data(), soPin.size(), label);
    if (rv != CKR_OK) {
        host().showResultCode(rv);
        failed(wipeFailed, false);
        return false;
    }
    return true;
}

COperationResult CWipe::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    // Asked of the card now: it may have been personalized since it was shown. A card that
    // cannot tell counts as personalized, so that nothing is erased without the question
    // (a card pulled out has nothing left to lose).
    const CCardState state = readCardState();
    bool personalized = state.personalized || (!state.read && !state.absent);
    // Through standard Cryptoki a token is blank only while it is not initialized: one
    // initialized without a user PIN may still hold objects, so it is wiped too.
    if (standardModule() && !personalized && !state.absent) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        personalized =
            card->runC_GetTokenInfo(&info) != CKR_OK || (info.flags & CKF_TOKEN_INITIALIZED) != 0;
    }
    host().windowStep(EWindowStep::FormatBusy);

    if (personalized && !confirmWipe())
        return result(EOutcome::Declined);

    host().windowStep(EWindowStep::WindowDisabled);
    const QString wipeFailed =
        QCoreApplication::translate("MainWindow", "An error occurred while wiping the card");
    if (standardModule()) {
        if (personalized && !wipeStandard(wipeFailed))
            return ended();
    } else if (beginCardChange(), card->runC_DeleteMF() != CKR_OK) {
        if (!personalized)
            return failed(wipeFailed, false);

        unsigned char status[3];
        const bool statusRead = readAdminStatus(status);
        if (!statusRead || status[0] != 2) {
            // SO PIN, asked for by the module itself.
            CK_SESSION_HANDLE session = 0;
            if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK)
                return failed(wipeFailed, true);
            const CK_RV rv = soLogin(session);
            if (rv != CKR_OK) {
                host().showResultCode(rv);
                QString report;
                const QString text =
                    (rv == CKR_PIN_INCORRECT && adminRetriesReport(report)) ? report : wipeFailed;
                card->runC_CloseSession(session);
                return rv == CKR_FUNCTION_CANCELED ? cancelled(text, false) : failed(text, false);
            }
            unsigned long len = 0;
            if (card->runC_Control(KorControl::Erase, nullptr, &len) != CKR_OK) {
                card->runC_CloseSession(session);
                return failed(wipeFailed, false);
            }
            const CK_RV closed = card->runC_CloseSession(session);
            if (closed != CKR_OK) {
                mLastMessage = QString::number(closed, 16).toUpper();
                host().showResultCode(closed);
            }
        } else {
            // Challenge-response with the admin key.
            unsigned char divData[128] = {};
            int divLen = 0;
            if (adminLib().available()) {
                if (!confirmAdminCardWarning()) {
                    host().windowStep(EWindowStep::FormatIdle);
                    host().windowStep(EWindowStep::WindowEnabled);
                    return result(EOutcome::Declined);
                }
                divLen = readDivData(divData);
            }
            if (!authenticateByChallenge(
                    divData, divLen,
                    QCoreApplication::translate("MainWindow", "The operation was canceled"),
                    wipeFailed))
                return ended();
            unsigned long len = 0;
            if (card->runC_Control(KorControl::Erase, nullptr, &len) != CKR_OK)
                return failed(wipeFailed, false);
        }
    }

    // The card is blank now.
    host().windowStep(EWindowStep::WindowEnabled);
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
    }
    host().setCardCell(1, QString());
    host().setCardCell(2, QCoreApplication::translate("MainWindow", "Not Personalized"));
    host().windowStep(EWindowStep::TableRepainted);
    host().windowStep(EWindowStep::Wiped);
    return result(EOutcome::Succeeded);
}
