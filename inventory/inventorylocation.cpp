/*
 * Works out which store the inventory uses and describes it as a CInventoryLocation, without
 * opening or testing it. resolve takes the first non-empty source and passes its text to fromUrl,
 * which sets either a backend or a problem text; the built-in default is filled in directly. A
 * malformed URL therefore comes back as Invalid instead of falling through to the next source, so
 * callers need to look at backend before using path or url. url may hold a password, which shown
 * leaves out.
 */
#include "inventory/inventorylocation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include "os/identity.h"

namespace {

QString homeFolder() { return QString::fromLocal8Bit(NkIdentity::homeFolder().c_str()); }

QSettings userSettings()
{
    // The window's own file (its module choice lives there too).
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("nordkey-format"),
                     QStringLiteral("nordkey-format"));
}

// The URL without a password in its user part or its query.
QString withoutPassword(const QString& url)
{
    const int scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return url;
    const int start = scheme + 3;
    int end = url.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const int at = url.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString authority = url.mid(start, end - start);
    // The last @ ends the user part, so a password that itself contains an @ is cut whole.
    const int userEnd = authority.lastIndexOf(QLatin1Char('@'));
    if (userEnd >= 0) {
        const int colon = authority.left(userEnd).indexOf(QLatin1Char(':'));
        if (colon >= 0)
            authority.remove(colon, userEnd - colon);
    }
    QString rest = url.mid(end);
    const int query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        QStringList kept;
        for (const QString& pair : rest.mid(query + 1).split(QLatin1Char('&')))
            if (!pair.startsWith(QLatin1String("password="), Qt::CaseInsensitive))
                kept << pair;
        rest = rest.left(query) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join('&'));
    }
    return url.left(start) + authority + rest;
}

}  // namespace

QString CInventoryLocation::shown() const
{
    if (backend == Backend::Sqlite)
        return path;
    return withoutPassword(url);
}

CInventoryLocation CInventoryLocation::fromUrl(const QString& url, Source source)
{
    CInventoryLocation location;
    location.source = source;
    location.url = url;
    if (url.startsWith(QLatin1String("sqlite://"))) {
        const QString rest = url.mid(int(sizeof("sqlite://")) - 1);
        location.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.toUtf8()));
        if (location.path.startsWith(QLatin1Char('/')) && location.path.size() > 1 &&
            !location.path.endsWith(QLatin1Char('/')))
            location.backend = Backend::Sqlite;
        else
            location.problem = QCoreApplication::translate(
                "NkInventory", "a SQLite store is named sqlite:///PATH, with an absolute path");
    } else if (url.startsWith(QLatin1String("postgresql://")) ||
               url.startsWith(QLatin1String("postgres://"))) {
        location.backend = Backend::Postgres;
    } else {
        location.problem =
            QCoreApplication::translate("NkInventory", "not a sqlite:///PATH or postgresql:// URL");
    }
    return location;
}

CInventoryLocation CInventoryLocation::resolve(const QString& option)
{
    if (!option.isEmpty())
        return fromUrl(option, Source::Option);
    const QByteArray environment = qgetenv("NORDKEY_INVENTORY");
    if (!environment.isEmpty())
        return fromUrl(QString::fromLocal8Bit(environment), Source::Environment);
    const QString configured = userSettings().value(QStringLiteral("inventory")).toString();
    if (!configured.isEmpty())
        return fromUrl(configured, Source::Settings);
    CInventoryLocation location;
    location.source = Source::Default;
    location.backend = Backend::Sqlite;
    location.path = defaultPath();
    // Slashes stay unencoded, so this URL has the form fromUrl reads and decodes back to the same
    // path.
    location.url = QStringLiteral("sqlite://") +
                   QString::fromUtf8(location.path.toUtf8().toPercentEncoding("/"));
    return location;
}

QString CInventoryLocation::defaultPath()
{
    // An unset variable gives an empty string, which fails the test below like a relative path
    // does.
    QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative XDG_DATA_HOME is to be ignored.
    if (!data.startsWith(QLatin1Char('/')))
        data = homeFolder() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/nordkey-format/inventory.sqlite");
}

QString CInventoryLocation::settingsFile() { return userSettings().fileName(); }
