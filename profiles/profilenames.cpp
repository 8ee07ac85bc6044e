#include "profiles/profilenames.h"

#include <QDir>
#include <QFile>
#include <string>

#include "profiles/passwddb.h"

QStringList profileNames(const passwdDB& store)
{
    // QDir's defaults: every entry kind but hidden ones, sorted by name ignoring case.
    const QDir dir(QFile::decodeName(QByteArray::fromStdString(store.directory())));
    return dir.entryList(QStringList() << QStringLiteral("*.ppf"));
}

QString defaultProfileName(passwdDB& store)
{
    std::string name;
    if (!store.getDefProfile(name))
        name = KOR_FALLBACK_PROFILE;
    return QFile::decodeName(QByteArray::fromStdString(name));
}
