#include "app/modulemenu.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QSettings>
#include <QStringList>

#include "app/messagebox.h"
#include "token/modulechoice.h"

namespace {

const char kModuleKey[] = "cardModule";

QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("nordkey-format"),
                     QStringLiteral("nordkey-format"));
}

}  // namespace

QString configuredModule() { return userSettings().value(kModuleKey).toString(); }

bool setConfiguredModule(const QString& module)
{
    QSettings settings = userSettings();
    settings.setValue(kModuleKey, module);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool chooseCardModule(QWidget* parent)
{
    // Shown as the list reads; stored as the value beside it (a name follows p11-kit's
    // registration, a file stays that file).
    QStringList items{QCoreApplication::translate("MainWindow", "Card maker's module (default)")};
    QStringList values{QString()};
    for (const NkModules::CRegistered& module : NkModules::Registered()) {
        items << QStringLiteral("%1 (%2)").arg(QString::fromStdString(module.name),
                                               QFile::decodeName(module.path.c_str()));
        values << QString::fromStdString(module.name);
    }
    const QString current = configuredModule();
    int shown = values.indexOf(current);
    if (shown < 0) {
        // A file chosen before stays offered as it is.
        items << current;
        values << current;
        shown = int(items.size()) - 1;
    }
    items << QCoreApplication::translate("MainWindow", "Other file...");

    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("cardModule"));
    dialog.setWindowTitle(QCoreApplication::translate("MainWindow", "Card Module"));
    dialog.setLabelText(
        QCoreApplication::translate("MainWindow", "The card module to use from the next start:"));
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    dialog.setTextValue(items.at(shown));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const int picked = int(items.indexOf(dialog.textValue()));
    QString chosen;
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
        chosen = files.selectedFiles().constFirst();
    } else {
        chosen = values.at(picked);
    }
    if (!setConfiguredModule(chosen)) {
        showMessage(QCoreApplication::translate(
            "MainWindow", "The choice could not be kept in your configuration."));
        return false;
    }
    showMessage(
        QCoreApplication::translate("MainWindow", "The card module is used from the next start."));
    return true;
}
