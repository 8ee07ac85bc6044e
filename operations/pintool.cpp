#include "operations/pintool.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "os/paths.h"

bool pinToolInstalled()
{
    QFile tool(QString::fromStdString(NkPaths::pinTool()));
    if (!tool.open(QIODevice::ReadOnly))
        return false;
    tool.close();
    return true;
}

QProcess* startPinTool(const std::string& readerName, QObject* parent)
{
    // Started by its absolute path: a program of the same name found first in PATH
    // must never be handed the card.
    auto* process = new QProcess(parent);
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process->setWorkingDirectory(QString::fromStdString(NkPaths::pinToolDir()));
    process->start(QString::fromStdString(NkPaths::pinTool()),
                   QStringList{QString::fromStdString(readerName)}, QIODevice::ReadWrite);
    return process;
}
