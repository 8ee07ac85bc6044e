// "Manage..." hands the current reader to the maker's PIN program; and the
// default-certificate command, which only names itself.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/mainwindow.h"
#include "os/paths.h"
#include "profiles/messagebox.h"

void MainWindow::OnManagePIN()
{
    if (!currentCard())
        return;

    const QString program = QString::fromStdString(NkPaths::pinTool());
    QFile tool(program);
    if (!tool.open(QIODevice::ReadOnly)) {
        showMessage(tr("Nordkey PINTool is not installed"));
        return;
    }
    tool.close();

    // Started by its absolute path: a program of the same name found first in PATH
    // must never be handed the card.
    auto* process = new QProcess(this);
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process->setWorkingDirectory(QString::fromStdString(NkPaths::pinToolDir()));
    process->start(program, QStringList{QString::fromStdString(mCurrentReader)},
                   QIODevice::ReadWrite);
    // The window waits for the tool, however long it runs.
    process->waitForFinished(-1);
    delete process;
}

void MainWindow::OnSetDefCert() { showMessage(tr("Set Default Certificate")); }
