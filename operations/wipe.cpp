// "Wipe card": the card deletes its file structure itself when it can; otherwise
// the admin proves his rights (SO PIN or challenge-response) and the card is erased.
#include <QTableWidgetItem>

#include "app/cardtable.h"
#include "app/mainwindow.h"
#include "profiles/messagebox.h"
#include "token/vendorfunctions.h"
#include "ui_mainwindow.h"

void MainWindow::OnWipeCard()
{
    // Shared, so that a card pulled out meanwhile stays valid until we are done.
    std::shared_ptr<CCard> card = currentCard();
    if (!card)
        return;
    bool personalized;
    {
        CBaseLocker lock(card->lock());
        personalized = card->mPersonalized;
    }
    ui->m_format->setEnabled(false);
    ui->menu_Card->setEnabled(false);
    ui->menu_PIN->setEnabled(false);

    if (personalized && !confirmWipe())
        return;

    setEnabled(false);
    const QString wipeFailed = tr("An error occurred while wiping the card");
    if (card->runC_DeleteMF() != CKR_OK) {
        if (!personalized) {
            mErrorText = wipeFailed;
            abortPers(false, 0);
            return;
        }

        unsigned char status[3];
        const bool statusRead = readAdminStatus(card.get(), status);
        if (!statusRead || status[0] != 2) {
            // SO PIN, asked for by the module itself.
            CK_SESSION_HANDLE session = 0;
            if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK) {
                mErrorText = wipeFailed;
                abortPers(true, 0);
                return;
            }
            const CK_RV rv = soLogin(card.get(), session);
            if (rv != CKR_OK) {
                showResultCode(rv);
                QString report;
                mErrorText = (rv == CKR_PIN_INCORRECT && adminRetriesReport(card.get(), report))
                                 ? report
                                 : wipeFailed;
                card->runC_CloseSession(session);
                abortPers(false, 0);
                return;
            }
            unsigned long len = 0;
            if (card->runC_Control(KorControl::Erase, nullptr, &len) != CKR_OK) {
                card->runC_CloseSession(session);
                mErrorText = wipeFailed;
                abortPers(false, 0);
                return;
            }
            const CK_RV closed = card->runC_CloseSession(session);
            if (closed != CKR_OK)
                showResultCode(closed);
        } else {
            // Challenge-response with the admin key.
            unsigned char divData[128] = {};
            int divLen = 0;
            if (adminLibAvailable()) {
                if (!confirmAdminCardWarning()) {
                    ui->m_format->setEnabled(true);
                    ui->menu_Card->setEnabled(true);
                    ui->menu_PIN->setEnabled(true);
                    setEnabled(true);
                    return;
                }
                divLen = readDivData(card.get(), divData);
            }
            if (!authenticateByChallenge(card.get(), divData, divLen,
                                         tr("The operation was canceled"), wipeFailed))
                return;
            unsigned long len = 0;
            if (card->runC_Control(KorControl::Erase, nullptr, &len) != CKR_OK) {
                mErrorText = wipeFailed;
                abortPers(false, 0);
                return;
            }
        }
    }

    // The card is blank now.
    setEnabled(true);
    {
        CBaseLocker lock(card->lock());
        card->SetBasicCardInfo();
    }
    setCardCell(ui->tableWidget, 1, QString());
    setCardCell(ui->tableWidget, 2, tr("Not Personalized"));
    ui->tableWidget->repaint();
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    ui->m_format->setEnabled(true);
    mChangeLabelAction->setEnabled(false);
    mWipeAction->setEnabled(false);
    mModifyAdminAction->setEnabled(false);
}
