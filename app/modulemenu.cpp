#include "app/modulemenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QListView>
#include <QStandardItemModel>
#include <QTimer>

#include "app/creaderitem.h"
#include "app/mainwindow.h"
#include "app/messagebox.h"
#include "app/modulehint.h"
#include "app/operationrunner.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"
#include "token/modulechoice.h"
#include "ui_mainwindow.h"

std::unique_ptr<QInputDialog> cardModuleDialog(QWidget* parent, QStringList* values)
{
    // Shown as the list reads; kept as the value beside it (a name follows p11-kit's
    // registration, a file stays that file).
    QStringList items{QCoreApplication::translate("MainWindow", "Card maker's module (default)")};
    *values = QStringList{QString()};
    for (const NkModules::CRegistered& module : NkModules::Registered()) {
        // p11-kit's trust module and its like hold certificate stores, no cards.
        if (module.trustPolicy)
            continue;
        items << QStringLiteral("%1 (%2)").arg(QString::fromStdString(module.name),
                                               QFile::decodeName(module.path.c_str()));
        *values << QString::fromStdString(module.name);
    }
    const QString current = configuredModule();
    int shown = int(values->indexOf(current));
    if (shown < 0) {
        // A file chosen before stays offered as it is.
        items << current;
        *values << current;
        shown = int(items.size()) - 1;
    }
    items << QCoreApplication::translate("MainWindow", "Other file...");
    *values << QString();

    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setObjectName(QStringLiteral("cardModule"));
    dialog->setWindowTitle(QCoreApplication::translate("MainWindow", "Card Module"));
    dialog->setLabelText(QCoreApplication::translate("MainWindow", "The card module to use:"));
    dialog->setComboBoxItems(items);
    dialog->setComboBoxEditable(false);
    dialog->setTextValue(items.at(shown));
    return dialog;
}

bool chooseCardModule(QWidget* parent, QString* chosen)
{
    QStringList values;
    const std::unique_ptr<QInputDialog> dialog = cardModuleDialog(parent, &values);
    const QStringList items = dialog->comboBoxItems();
    if (dialog->exec() != QDialog::Accepted)
        return false;
    const int picked = int(items.indexOf(dialog->textValue()));
    if (picked < 0)
        return false;
    if (picked == items.size() - 1) {
        QFileDialog files(parent, QCoreApplication::translate("MainWindow", "Card Module"),
                          QStringLiteral("/usr/lib"),
                          QCoreApplication::translate(
                              "MainWindow", "Cryptoki modules (*.so *.so.*);;All files (*)"));
        files.setObjectName(QStringLiteral("cardModuleFile"));
        files.setFileMode(QFileDialog::ExistingFile);
        files.setOption(QFileDialog::DontUseNativeDialog);
        if (files.exec() != QDialog::Accepted || files.selectedFiles().isEmpty())
            return false;
        *chosen = files.selectedFiles().constFirst();
    } else {
        *chosen = values.at(picked);
    }
    if (!setConfiguredModule(*chosen)) {
        showMessage(QCoreApplication::translate(
            "MainWindow", "The choice could not be kept in your configuration."));
        return false;
    }
    return true;
}

void MainWindow::OnCardModule()
{
    QString chosen;
    if (mOperationRunning || !moduleLoadDone() || !chooseCardModule(this, &chosen))
        return;
    applyCardModule(configuredModuleFile(chosen));
    if (!CPkcs11::GetInstance())
        showMessage(moduleProblemLine());
}

void MainWindow::applyCardModule(const std::string& file)
{
    if (mOperationRunning || !mReaders)
        return;
    // Nothing may call the old module once it is finalized: no tick, no card command, and
    // the listener ended (after its pause, should it be in one) before the loader lets go.
    mTimer->stop();
    mRecheck->stop();
    mOperationRunning = true;
    CGuiThreadQueue queue;
    runOffGuiThread(this, queue,
                    [this, &file] {
                        mReaders->Stop();
                        CPkcs11::Repoint(file);
                        // Loaded here, so that a module slow to start keeps the window painting.
                        CPkcs11::GetInstance();
                        mReaders->Init();
                    },
                    {ui->pushButton});
    mOperationRunning = false;

    // The list starts over as at start-up: the first reader listed becomes the current one.
    for (auto& entry : mReaderItems)
        delete entry.second;
    mReaderItems.clear();
    mReaderModel->removeRows(0, mReaderModel->rowCount());
    mFollowCard.reset();
    mFollowSerial.clear();
    mClickPending = false;
    mEventsDeferred = false;
    mFirstReaderPending = true;
    SetNoCardBasicInfo();
    ui->menu_Card->setEnabled(false);
    ui->menu_PIN->setEnabled(false);
    if (mModifyAdminAction)
        mModifyAdminAction->setEnabled(false);
    delete ui->listView->viewport()->findChild<QWidget*>(QStringLiteral("moduleMissingHint"));
    showModuleMissingHint(ui->listView);
    keepStandardModuleLimits();
    mTimer->start();
    if (mStopping)
        leave();
}
