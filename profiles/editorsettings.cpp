#include "profiles/editorsettings.h"

#include <QFile>
#include <QSettings>

#include "os/boundedread.h"
#include "os/paths.h"

// The resource lives in a static library: register it before the first read.
static void initDefaultsResource() { Q_INIT_RESOURCE(profiledefaults); }

namespace {

const char* const kDefaultsFile = ":/profiles/profiledefaults.ini";

QString setting(const char* key)
{
    static const bool registered = (initDefaultsResource(), true);
    (void)registered;
    const QString fullKey = QStringLiteral("ProfileEditor/") + QLatin1String(key);

    // Read every time: an administrator's change shows in the next editor opened.
    const QString path = CEditorSettings::overrideFile();
    // Only a regular file of a sane size: a FIFO or a device there must not hang the editor.
    std::string text;
    if (NkFiles::readRegularFile(QFile::encodeName(path).toStdString(), text)) {
        QSettings admin(path, QSettings::IniFormat);
        if (admin.contains(fullKey))
            return admin.value(fullKey).toString();
    }
    QSettings shipped(QString::fromLatin1(kDefaultsFile), QSettings::IniFormat);
    return shipped.value(fullKey).toString();
}

}  // namespace

namespace CEditorSettings {

QString overrideFile()
{
    return QString::fromLocal8Bit(NkPaths::configDir().c_str()) +
           QStringLiteral("/NordkeyFormat.ini");
}

QString defaultUserPin() { return setting("DefaultUserPin"); }
QString defaultAdminPin() { return setting("DefaultAdminPin"); }

}  // namespace CEditorSettings
