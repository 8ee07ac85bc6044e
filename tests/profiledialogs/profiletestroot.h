// A private NORDKEY_ROOT with an empty profile directory, set before any store exists.
#pragma once
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "profiles/passwddb.h"

// Points NORDKEY_ROOT at a temporary directory and creates the profile directory below it, so code
// that finds its files through that variable works on a private tree. Construct it before anything
// reads the variable. QTemporaryDir deletes the tree when the object is destroyed.
class ProfileTestRoot {
public:
    ProfileTestRoot()
    {
        qputenv("NORDKEY_ROOT", mRoot.path().toLocal8Bit());
        QDir().mkpath(ppfDir());
    }
    QString ppfDir() const { return mRoot.path() + "/etc/Velmora/ppf"; }
    QString configDir() const { return mRoot.path() + "/etc/Velmora"; }
    QString path(const QString& name) const { return ppfDir() + "/" + name; }

    // Empties the profile directory and drops the administrator's settings.
    void reset() const
    {
        QDir dir(ppfDir());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(name);
        // remove() just returns false when the file is absent, so a reset without settings is
        // fine.
        QFile::remove(configDir() + "/NordkeyFormat.ini");
    }
    void touch(const QString& name) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QStringList entries() const { return QDir(ppfDir()).entryList(QDir::Files, QDir::Name); }
    QByteArray contents(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir mRoot;
};
