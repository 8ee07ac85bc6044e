#include "token/moduleproblem.h"

#include <QCoreApplication>

#include "os/paths.h"
#include "token/cpkcs11.h"

QString triedModuleFile()
{
    if (!CPkcs11::ChosenModule().empty())
        return QString::fromLocal8Bit(CPkcs11::ChosenModule().c_str());
    const std::string path = CPkcs11::mPath.empty() ? NkPaths::pkcs11Module() : CPkcs11::mPath;
    return QString::fromLocal8Bit(path.c_str()) + QStringLiteral(".so");
}

QString moduleProblemLine(QString* shownText)
{
    const QString file = triedModuleFile();
    // The maker's module found but refused is not "not found": the file and why.
    if (CPkcs11::ChosenModule().empty() && !CPkcs11::LoadRefused()) {
        const QString text =
            QCoreApplication::translate("MainWindow", "Card maker's module not found");
        if (shownText)
            *shownText = text;
        return text + QStringLiteral(": ") + file;
    }
    const QString line =
        QCoreApplication::translate("MainWindow", "Card module %1 cannot be used: %2")
            .arg(file, QString::fromLocal8Bit(CPkcs11::LoadError().c_str()));
    if (shownText)
        *shownText = line;
    return line;
}
