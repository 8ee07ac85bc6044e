// "Change Label": the card's user proves himself in the module's own PIN prompt,
// then the new label is written with control code 5.
#include <QTableWidgetItem>
#include <algorithm>
#include <cstring>

#include "app/cardtable.h"
#include "app/mainwindow.h"
#include "app/setlabel.h"
#include "profiles/messagebox.h"
#include "token/vendorfunctions.h"
#include "ui_mainwindow.h"

void MainWindow::OnChangeL()
{
    // Shared, so that a card pulled out meanwhile stays valid until we are done.
    std::shared_ptr<CCard> card = currentCard();
    if (!card)
        return;

    const QTableWidgetItem* labelItem = ui->tableWidget->item(1, 1);
    mSetLabelDlg = new setLabel(this, labelItem ? labelItem->text() : QString());
    if (mSetLabelDlg->exec() != QDialog::Accepted) {
        delete mSetLabelDlg;
        mSetLabelDlg = nullptr;
        return;
    }
    // The card's label field holds 32 characters.
    const QString newLabel = mSetLabelDlg->newLabel.left(32);
    delete mSetLabelDlg;
    mSetLabelDlg = nullptr;

    CK_SESSION_HANDLE session = 0;
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK) {
        showMessage(tr("Error occurred while connecting to the card"));
        return;
    }

    // The module asks for the user PIN itself; the window stays out of the way meanwhile.
    setEnabled(false);
    const CK_RV rv = card->runC_Login(CKU_USER, session, nullptr, 0);
    setEnabled(true);

    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        unsigned char data[32];
        std::memset(data, ' ', sizeof data);
        const QByteArray bytes = newLabel.toLatin1();
        std::memcpy(data, bytes.constData(), std::min<size_t>(bytes.size(), sizeof data));
        unsigned long len = sizeof data;
        if (card->runC_Control(KorControl::SetLabel, data, &len) == CKR_OK) {
            {
                CBaseLocker lock(card->lock());
                card->SetBasicCardInfo();
            }
            setCardCell(ui->tableWidget, 1, newLabel);
            ui->tableWidget->repaint();
        } else {
            showMessage(tr("Unknown card error ,failed to change the label."));
        }
    } else {
        // A cancelled prompt or any other failure ends silently.
        QString report;
        if ((rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) &&
            userRetriesReport(card.get(), rv, report))
            showMessage(report);
    }
    card->runC_CloseSession(session);
}
