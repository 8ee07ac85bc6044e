/*
 * Carries out an operation's requests on the main window: progress, table cells, menu states,
 * messages and dialogs. Table cells and card commands change only while the window shows the
 * operation's reader. Each dialog made here is run modally, read and then deleted, with its
 * pointer kept in the window meanwhile and reset to null afterwards. Once the window is stopping,
 * messages are dropped and questions and requests are answered as declined, without a dialog.
 */
#include "app/windowhost.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <cstring>

#include "app/cardtable.h"
#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/modifyadmin.h"
#include "app/resp.h"
#include "app/setlabel.h"
#include "app/setpin.h"
#include "ui_mainwindow.h"

namespace {
constexpr int kSerialRow = 4;  // the card table's "Serial number"
}  // namespace

bool CWindowHost::showsOurReader() const { return mWindow.mCurrentReader == mReaderName; }

// With another reader on show the menu entries belong to that reader's card, so they are left
// alone.
void CWindowHost::setCardCommandsEnabled(bool enabled)
{
    if (!showsOurReader())
        return;
    for (QAction* action :
         {mWindow.mChangeLabelAction, mWindow.mWipeAction, mWindow.mModifyAdminAction,
          mWindow.mUnblockAction, mWindow.mKeysAction})
        if (action)
            action->setEnabled(enabled);
    mWindow.keepStandardModuleLimits();
}

void CWindowHost::progress(int value)
{
    QProgressBar* bar = mWindow.ui->progressBar;
    // A bar left on another range, such as the 0 to 0 of Qt's busy display, is first put back to
    // percent; otherwise 40 would not stand at 40%.
    if (bar->minimum() != 0 || bar->maximum() != 100)
        bar->setRange(0, 100);
    bar->setValue(value);
}

void CWindowHost::windowStep(EWindowStep step)
{
    Ui::MainWindow* ui = mWindow.ui;
    switch (step) {
    case EWindowStep::FormatBusy:
        ui->m_format->setEnabled(false);
        ui->menu_Card->setEnabled(false);
        ui->menu_PIN->setEnabled(false);
        break;
    case EWindowStep::FormatIdle:
        ui->m_format->setEnabled(true);
        ui->menu_Card->setEnabled(true);
        ui->menu_PIN->setEnabled(true);
        break;
    case EWindowStep::ProgressShown:
        mWindow.showProgressBar(true);
        mWindow.setCursor(Qt::BusyCursor);
        break;
    case EWindowStep::WindowDisabled:
        mWindow.setEnabled(false);
        break;
    case EWindowStep::WindowEnabled:
        mWindow.setEnabled(true);
        break;
    case EWindowStep::Restored:
        mWindow.restoreWindow();
        break;
    case EWindowStep::TableRepainted:
        // repaint() draws at once, whereas update() would wait for the event loop.
        ui->tableWidget->viewport()->repaint();
        break;
    // Undoes FormatBusy, ProgressShown and WindowDisabled in one step, whichever of them came
    // before.
    case EWindowStep::Personalized:
        mWindow.showProgressBar(false);
        ui->menu_Card->setEnabled(true);
        ui->menu_PIN->setEnabled(true);
        setCardCommandsEnabled(true);
        mWindow.setCursor(Qt::ArrowCursor);
        ui->m_format->setEnabled(true);
        mWindow.setEnabled(true);
        break;
    // Unlike after Personalized, the card commands go off; progress bar, cursor and the window's
    // own enabled state are not touched here.
    case EWindowStep::Wiped:
        ui->menu_Card->setEnabled(true);
        ui->menu_PIN->setEnabled(true);
        ui->m_format->setEnabled(true);
        setCardCommandsEnabled(false);
        break;
    case EWindowStep::CardReread:
        // The user may have switched readers during the operation; the card then on show needs no
        // second read.
        if (showsOurReader())
            mWindow.showCurrentCardAgain();
        break;
    }
}

void CWindowHost::setCardCell(int row, const QString& text)
{
    if (!showsOurReader())
        return;
    ::setCardCell(mWindow.ui->tableWidget, row, text);
    // A card just personalized has the serial number it was recorded by.
    if (row == kSerialRow)
        mWindow.offerCardRecord(text);
}

QString CWindowHost::shownLabel()
{
    const QTableWidgetItem* item = mWindow.ui->tableWidget->item(1, 1);
    // A cell that was never filled has no item, which counts as an empty label.
    return item ? item->text() : QString();
}

// Once the window is asked to end, every box is answered at once as Ok, No or Cancel
// would answer it, so that the operation runs to its end without anyone at the window.
bool CWindowHost::stopping() const { return mWindow.mStopping; }

void CWindowHost::showMessage(const QString& text)
{
    if (!stopping())
        ::showMessage(text);
}

void CWindowHost::showResultCode(unsigned long rv)
{
    if (!stopping())
        ::showResultCode(rv);
}

// && leaves the question unasked while stopping, and false stands for No.
bool CWindowHost::askYesNo(const QString& text) { return !stopping() && ::askYesNo(text); }

CPinAnswer CWindowHost::requestPins(const CPinRequest& request)
{
    CPinAnswer answer;
    // A window asked to end answers as Cancel would.
    answer.cancelled = true;
    if (stopping())
        return answer;
    mWindow.mSetPinDlg = new setPin(&mWindow, request.mode, *request.record, request.randomUser,
                                    request.randomAdmin);
    // Has to come before exec(), which returns only when the dialog is closed.
    if (request.unblock)
        mWindow.mSetPinDlg->showUserPinOnly();
    mWindow.mSetPinDlg->exec();
    // Validity is taken from pinValid, not from exec()'s result: it is set only after the checks
    // have passed, so a cancelled dialog and one whose generation failed both leave it false.
    answer.valid = mWindow.mSetPinDlg->pinValid;
    // The dialog closes without valid PINs only when cancelled.
    answer.cancelled = !answer.valid;
    if (answer.valid) {
        answer.userPin = mWindow.mSetPinDlg->userPinText;
        answer.adminPin = mWindow.mSetPinDlg->adminPinText;
    }
    // The dialog's destructor wipes its PIN texts; the answer keeps its own, because wiping
    // detaches shared strings.
    delete mWindow.mSetPinDlg;
    mWindow.mSetPinDlg = nullptr;
    return answer;
}

bool CWindowHost::requestResponse(const CChallengeRequest& request, unsigned char response[8])
{
    if (stopping())
        return false;
    // The dialog takes non-const pointers while the request is const, so it gets local copies. All
    // 128 bytes of divData are copied whatever divLen says, so the request must hold that many.
    unsigned char challenge[8];
    std::memcpy(challenge, request.challenge, sizeof challenge);
    unsigned char div[128];
    std::memcpy(div, request.divData, sizeof div);
    mWindow.mRespDlg =
        new resp(&mWindow, challenge, request.readerName, div, request.divLen, request.label);
    const int result = mWindow.mRespDlg->exec();
    // Both conditions must hold before the caller's buffer is written; otherwise it keeps what it
    // had.
    const bool given = result == QDialog::Accepted && mWindow.mRespDlg->responseReady;
    if (given)
        std::memcpy(response, mWindow.mRespDlg->response, 8);
    std::memset(mWindow.mRespDlg->response, 0, sizeof mWindow.mRespDlg->response);
    delete mWindow.mRespDlg;
    mWindow.mRespDlg = nullptr;
    return given;
}

// newLabel changes only on acceptance and then arrives already padded with blanks by the dialog.
bool CWindowHost::requestLabel(const QString& current, QString& newLabel)
{
    if (stopping())
        return false;
    mWindow.mSetLabelDlg = new setLabel(&mWindow, current);
    const bool accepted = mWindow.mSetLabelDlg->exec() == QDialog::Accepted;
    if (accepted)
        newLabel = mWindow.mSetLabelDlg->newLabel;
    delete mWindow.mSetLabelDlg;
    mWindow.mSetLabelDlg = nullptr;
    return accepted;
}

bool CWindowHost::requestSecret(const QString& prompt, QString& secret)
{
    if (stopping())
        return false;
    bool ok = false;
    // secret is overwritten even on cancel, so callers must go by the result: ok tells an empty
    // entry that was confirmed from a cancelled one.
    secret = QInputDialog::getText(&mWindow, mWindow.windowTitle(), prompt, QLineEdit::Password,
                                   QString(), &ok);
    return ok;
}

bool CWindowHost::requestSettings(KOR_CARD_INF& settings)
{
    if (stopping())
        return false;
    // settings serves both ways: it goes into the dialog at the start, and getInfo() receives it
    // again only after acceptance.
    mWindow.mModifyAdminDlg = new modifyAdmin(&mWindow, settings);
    const bool accepted = mWindow.mModifyAdminDlg->exec() == QDialog::Accepted;
    if (accepted)
        mWindow.mModifyAdminDlg->getInfo(settings);
    delete mWindow.mModifyAdminDlg;
    mWindow.mModifyAdminDlg = nullptr;
    return accepted;
}
