// Card, Keys and Certificates...: the dialog's card work runs off the GUI thread, one
// step at a time, on the reader held against the tool's other processes.
#include "app/keysdialog.h"
#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/operationrunner.h"
#include "operations/inventoryrecorder.h"

namespace {
QString lockText(const std::string& error)
{
    return MainWindow::tr("The reader's lock file cannot be used: %1")
        .arg(QString::fromLocal8Bit(error.c_str()));
}
}  // namespace

void MainWindow::OnKeysCerts()
{
    const std::shared_ptr<CCard> card = currentCard();
    if (!card || mOperationRunning)
        return;
    const std::string reader = mCurrentReader;
    CKeysDialog dialog(
        card, reader,
        [this, reader](QWidget* window, const std::function<void()>& work) {
            if (mOperationRunning || mStopping)
                return false;
            mOperationRunning = true;
            CGuiThreadQueue queue;
            std::string error;
            const bool ran = runOnReaderOffGuiThread(window, queue, reader, work, &error);
            mOperationRunning = false;
            if (!ran)
                showMessage(lockText(error));
            return ran;
        },
        this);
    dialog.setInventory(mInventory.get());
    dialog.refresh();
    dialog.exec();
    if (mStopping)
        leave();
}
