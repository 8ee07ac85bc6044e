// The window's card commands: each runs its operation of the core off the GUI thread
// and answers it with the window's dialogs (CWindowHost).
#include <QEventLoop>
#include <QProcess>

#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/operationrunner.h"
#include "app/windowhost.h"
#include "operations/audit.h"
#include "operations/cardsettings.h"
#include "operations/inventoryrecorder.h"
#include "operations/labelchange.h"
#include "operations/personalization.h"
#include "operations/pintool.h"
#include "operations/unblock.h"
#include "operations/wipe.h"
#include "ui_mainwindow.h"

// Without a card, or while another operation runs, the caller gets a default result and nothing is
// started. Otherwise make builds the operation from a context that points at locals of this call,
// and at the caller's issue, so the operation and whatever make captures by reference must not be
// used after the return.
COperationResult
MainWindow::runOperation(const std::shared_ptr<CCard>& card,
                         const std::function<std::unique_ptr<COperation>(COperationContext)>& make,
                         const CIssueTo* issue)
{
    COperationResult result;
    if (!card || mOperationRunning)
        return result;
    mOperationRunning = true;
    CGuiThreadQueue queue;
    CWindowHost windowHost(*this, mCurrentReader);
    CGuiThreadHost host(windowHost, queue);
    const COperationContext context{card,       mCurrentReader,   &host,
                                    &mAdminLib, mInventory.get(), issue};
    std::unique_ptr<COperation> operation = make(context);
    // A false return with an empty lockError passes without a message here; with a text, the user
    // sees why the reader could not be used.
    QString lockError;
    // Close cannot close the window while the card is worked on: shown disabled.
    if (!runOnReaderOffGuiThread(this, queue, mCurrentReader,
                                 [&] { runAudited(*operation, context, &result); }, &lockError,
                                 {ui->pushButton}) &&
        !lockError.isEmpty())
        showMessage(lockError);
    // The text is copied to the window while operation still exists; it is destroyed at the
    // return.
    mErrorText = operation->errorText();
    // Cleared before leave(), so that the window is no longer marked busy when a stop that came
    // during the run is carried out.
    mOperationRunning = false;
    if (mStopping)
        leave();
    return result;
}

void MainWindow::OnFormat()
{
    if (currentCard())
        on_m_format_clicked();
}

void MainWindow::on_m_format_clicked()
{
    const std::string profileName = ui->m_comboBox->currentText().toStdString();
    CIssueTo issue;
    issue.holderId = ui->m_holder->text().trimmed();
    // The lambda captures profileName by reference and issue goes by address; both live in this
    // frame until runOperation returns.
    const COperationResult result = runOperation(
        currentCard(),
        [&](COperationContext context) {
            return std::unique_ptr<COperation>(
                new CPersonalization(std::move(context), mProfileStore, profileName));
        },
        &issue);
    // The card is the holder's now: the next one is for someone else.
    if (result.outcome == EOutcome::Succeeded && !issue.holderId.isEmpty())
        ui->m_holder->clear();
}

void MainWindow::showProgressBar(bool shown)
{
    // The holder's label and field take the opposite state of the bar, so restoreWindow brings
    // them back by hiding it.
    ui->progressBar->setVisible(shown);
    ui->holderLabel->setVisible(!shown);
    ui->m_holder->setVisible(!shown);
}

void MainWindow::OnWipeCard()
{
    runOperation(currentCard(), [](COperationContext context) {
        return std::unique_ptr<COperation>(new CWipe(std::move(context)));
    });
}

void MainWindow::OnChangeL()
{
    runOperation(currentCard(), [](COperationContext context) {
        return std::unique_ptr<COperation>(new CLabelChange(std::move(context)));
    });
}

void MainWindow::OnUnblockPin()
{
    const std::string profileName = ui->m_comboBox->currentText().toStdString();
    runOperation(currentCard(), [&](COperationContext context) {
        return std::unique_ptr<COperation>(
            new CUnblock(std::move(context), mProfileStore, profileName));
    });
}

void MainWindow::OnMenuModAdmin()
{
    runOperation(currentCard(), [](COperationContext context) {
        return std::unique_ptr<COperation>(new CCardSettings(std::move(context)));
    });
}

void MainWindow::restoreWindow()
{
    ui->menu_Card->setEnabled(true);
    ui->menu_PIN->setEnabled(true);
    setCursor(Qt::ArrowCursor);
    ui->m_format->setEnabled(true);
    showProgressBar(false);
    setEnabled(true);
}

void MainWindow::OnManagePIN()
{
    if (!currentCard())
        return;
    if (!pinToolInstalled()) {
        showMessage(tr("Nordkey PINTool is not installed"));
        return;
    }
    QProcess* process = startPinTool(mCurrentReader, this);
    mPinTool = process;
    // The window waits for the tool, however long it runs: it takes no input meanwhile
    // but keeps painting.
    {
        CInputBlocker blocker(this, {ui->pushButton});
        QEventLoop loop;
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                &QEventLoop::quit);
        // A program that cannot start emits errorOccurred but not finished, so without this the
        // loop would not end. Other errors leave the loop running until finished arrives.
        connect(process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                loop.quit();
        });
        // A tool that failed or ended before the connections were made has already sent its
        // signal: entering the loop then would wait for one that does not come.
        if (process->state() != QProcess::NotRunning && !mStopping)
            loop.exec();
    }
    // A stop that came while it started ends it here, before it is deleted.
    if (process->state() != QProcess::NotRunning) {
        // A polite request first, then a kill after three seconds; the second wait lets the
        // process end before the delete below.
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(3000);
    }
    // Cleared before the delete, so the member does not point at a destroyed process.
    mPinTool = nullptr;
    delete process;
    if (mStopping)
        leave();
}

void MainWindow::OnSetDefCert() { showMessage(tr("Set Default Certificate")); }
