#include "token/configuredmodule.h"

#include <QFile>
#include <QSettings>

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

std::string configuredModuleFile(const QString& module)
{
    std::string file;
    std::string unknown;
    const std::string name = QFile::encodeName(module).toStdString();
    return NkModules::Resolve(name, &file, &unknown) ? file : name;
}
