// Small helpers shared by the profile tests: a private profile directory, and
// the ppf lines spelt out independently of the store's own table.
#pragma once
#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "profiles/passwddb.h"

// A fresh NORDKEY_ROOT with its profile directory; the store is made after the variable is set.
class ProfileRoot {
public:
    ProfileRoot()
    {
        qputenv("NORDKEY_ROOT", mRoot.path().toLocal8Bit());
        QDir().mkpath(dir());
        mStore = std::make_unique<passwdDB>();
    }
    ~ProfileRoot() { qunsetenv("NORDKEY_ROOT"); }
    QString dir() const { return mRoot.path() + "/etc/Velmora/ppf"; }
    QString path(const QString& name) const { return dir() + "/" + name; }
    passwdDB& store() { return *mStore; }
    void put(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    QByteArray get(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private:
    QTemporaryDir mRoot;
    std::unique_ptr<passwdDB> mStore;
};

// The value lines of a complete profile with a signature PIN, in file order,
// each "LABEL value" without its line end.
inline QList<QByteArray> sampleLines()
{
    return {
        "CARD TYPE : 7",
        "DF SIZE : 4096",
        "MAX CHARS : 12",
        "MIN CHARS : 6",
        "MAX UNBLOCK ATT : 3",
        "MAX USER ATT : 5",
        "MAX USER UNBLOCK : 255",
        QByteArray("CARD LABEL : ") + QByteArray("Office").leftJustified(32, ' '),
        "MIN ALPHA CHARS : 2",
        "MIN DIGITS : 1",
        "LIMIT DF SIZE : 1",
        "USE USER PIN : 1",
        "USE UNBLOCK PIN : 1",
        "MIN ALPHANUMERIC CHARS : 3",
        "MIN UNBLOCK ALPHANUMERIC CHARS : 4",
        "MIN LOWER CHARS : 1",
        "MIN UNBLOCK LOWER CHARS : 2",
        "MIN UPPER CHARS : 1",
        "MIN UNBLOCK UPPER CHARS : 2",
        "MIN NONALPHA CHARS : 1",
        "MIN UNBLOCK NONALPHA CHARS : 2",
        "MIN UNBLOCK DIGITS : 3",
        "MIN UNBLOCKALPHA CHARS : 4",
        "MAX UNBLOCK CHARS : 16",
        "MIN UNBLOCK CHARS : 8",
        "USER PIN : 1234",
        "USER PIN LEN : 4",
        "UNBLOCK PIN : 87654321",
        "UNBLOCK PIN LEN: 8",
        "USER MUST CHANGE : 1",
        "PIN VALID FOR : 1800",
        "PIN EXPIRES : 30",
        "PIN HISTORY LEVEL : 5",
        "ALLOW CARD WIPE : 0",
        "PIN TYPE : 2",
        "BIO QUALITY : 200",
        "BIO PURPOSE : 99",
        "MAX FINGERS : 4",
        "ADMIN PIN : 0",
        "X391 USE: 1",
        "DIV USE: 1",
        "USE SIGNATURE PIN: 1",
        "MAX SEQUENCE PIN: 3",
        "MAX SEQUENCE ADMIN PIN: 4",
        "MAX REPEATING PIN: 2",
        "MAX REPEATING ADMIN PIN: 5",
        // signature group
        "MIN UPPER CHARS SIG: 1",
        "MIN NONALPHA CHARS SIG: 2",
        "MIN ALPHA CHARS SIG: 3",
        "MIN DIGITS SIG: 4",
        "MAX CHARS SIG: 12",
        "MIN CHARS SIG: 6",
        "MIN UPPER CHARS SIG2: 5",
        "MIN NONALPHA CHARS SIG2: 6",
        "MIN ALPHA CHARS SIG2: 7",
        "MIN DIGITS SIG2: 8",
        "MAX CHARS SIG2: 14",
        "MIN CHARS SIG2: 7",
        "MAX USER ATT SIG: 9",
        "MAX USER UNBLOCK SIG: 11",
        "MAX USER ATT SIG2: 13",
        "MAX SEQUENCE SIG PIN: 15",
        "MAX SEQUENCE SIG ADMIN PIN: 16",
        "MAX REPEATING SIG PIN: 17",
        "MAX REPEATING SIG ADMIN PIN: 18",
        "USE USER SIGN PIN : 1",
        "USE USER SIGN PUK PIN : 2",
        "USER SIGN PIN : 2468",
        "USER SIGN PIN LEN : 4",
        "UNBLOCK SIGN PIN : 13579",
        "UNBLOCK SIGN PIN LEN: 5",
        "MAX DS NUMBER: 21",
        "MAX DS NUMBER 2048: 22",
        "USER MUST CHANGE UNBLOCK: 1",
    };
}

// Index of the line that starts with label, -1 when none does.
inline int lineIndex(const QList<QByteArray>& lines, const QByteArray& label)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(label))
            return i;
    return -1;
}

inline QByteArray joinLines(const QList<QByteArray>& lines, const QByteArray& eol = "\n")
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + eol;
    return out;
}
