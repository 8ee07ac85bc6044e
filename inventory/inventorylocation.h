// Where the inventory is: --inventory URL, else NORDKEY_INVENTORY, else the key
// "inventory" of the user's nordkey-format.ini (the window's settings file), else SQLite
// at $XDG_DATA_HOME/nordkey-format/inventory.sqlite.
#pragma once
#include <QString>

struct CInventoryLocation {
    enum class Source { Option, Environment, Settings, Default };
    enum class Backend { Invalid, Sqlite, Postgres };

    Source source = Source::Default;
    Backend backend = Backend::Invalid;
    QString url;      // as given (or the default's sqlite:///PATH)
    QString path;     // Sqlite: the store's file
    QString problem;  // Invalid: what is wrong with the URL

    // The store as messages name it: the file, or the URL without any password.
    QString shown() const;

    // Reads a URL: sqlite:///PATH (percent-encoded) or postgresql://... / postgres://...
    static CInventoryLocation fromUrl(const QString& url, Source source);
    // The inventory in use; option is --inventory's value (empty when not given).
    static CInventoryLocation resolve(const QString& option);
    // The default store's file: $XDG_DATA_HOME (when absolute) or ~/.local/share, then
    // nordkey-format/inventory.sqlite.
    static QString defaultPath();
    // The settings file that resolve reads.
    static QString settingsFile();
};
