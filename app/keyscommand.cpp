// Card, Keys and Certificates...: the dialog's card work runs off the GUI thread, one
// step at a time, on the reader held against the tool's other processes.
#include "app/keysdialog.h"
#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/operationrunner.h"
#include "operations/inventoryrecorder.h"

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
            QString error;
            const bool ran = runOnReaderOffGuiThread(window, queue, reader, work, &error);
            mOperationRunning = false;
            if (!ran && !error.isEmpty())
                showMessage(error);
            return ran;
        },
        this);
    dialog.setInventory(mInventory.get());
    dialog.refresh();
    dialog.exec();
    if (mStopping)
        leave();
}
