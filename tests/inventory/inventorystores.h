// Fresh, empty inventories for the tests, on both backends: SQLite files in a temporary
// folder and databases of a PostgreSQL server of the test's own.
#pragma once
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/pgserver.h"

class CInventoryStores {
public:
    static constexpr const char* kBackends[] = {"sqlite", "postgresql"};

    // A QtTest data table with one row per backend, column "backend".
    static void backendRows()
    {
        QTest::addColumn<QString>("backend");
        for (const char* backend : kBackends)
            QTest::newRow(backend) << QString::fromLatin1(backend);
    }

    // Starts the server; false with *error.
    bool start(QString* error)
    {
        if (!mDir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        return mServer.start(error);
    }
    // The URL of a new, empty store of the backend ("sqlite" or "postgresql").
    QString freshUrl(const QString& backend)
    {
        const QString name = QStringLiteral("store%1").arg(++mStores);
        if (backend == QLatin1String("sqlite"))
            return QStringLiteral("sqlite://") + mDir.path() + QLatin1Char('/') + name +
                   QStringLiteral(".sqlite");
        QString why;
        if (!mServer.createDatabase(name, &why))
            qWarning("%s", qPrintable(why));
        return mServer.url(name);
    }
    QString folder() const { return mDir.path(); }
    CPgServer& server() { return mServer; }

private:
    QTemporaryDir mDir;
    CPgServer mServer;
    int mStores = 0;
};
