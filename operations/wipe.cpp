// "Wipe card": the card deletes its file structure itself when it can; otherwise
// the admin proves his rights (SO PIN or challenge-response) and the card is erased.
#include "operations/wipe.h"

#include <QCoreApplication>

#include "token/vendorfunctions.h"

COperationResult CWipe::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    // Asked of the card now: it may have been personalized since it was shown. A card that
    // cannot tell counts as personalized, so that nothing is erased without the question
    // (a card pulled out has nothing left to lose).
    const CCardState state = readCardState();
    const bool personalized = state.personalized || (!state.read && !state.absent);
    host().windowStep(EWindowStep::FormatBusy);

    if (personalized && !confirmWipe())
        return result(EOutcome::Declined);

    host().windowStep(EWindowStep::WindowDisabled);
    const QString wipeFailed =
        QCoreApplication::translate("MainWindow", "An error occurred while wiping the card");
    beginCardChange();
    if (card->runC_DeleteMF() != CKR_OK) {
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
                return failed(text, false);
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
                return result(EOutcome::Failed);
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
