// A PostgreSQL server of a test's own: initdb into a temporary folder, pg_ctl on a Unix
// socket in that folder (no TCP), stopped and removed at the end, also when the test
// process dies (a guard process notices its end). As root, initdb and pg_ctl run as
// the postgres user (initdb refuses root), the folder given to it; the tool's role is
// "nordkey" either way. Every wait is bounded.
//
//   CPgServer server;
//   QString why;
//   QVERIFY2(server.start(&why), qPrintable(why));
//   QVERIFY2(server.createDatabase("t1", &why), qPrintable(why));
//   open(server.url("t1"));
#pragma once
#include <QString>
#include <QStringList>
#include <sys/types.h>

class CPgServer {
public:
    CPgServer() = default;
    ~CPgServer();
    CPgServer(const CPgServer&) = delete;
    CPgServer& operator=(const CPgServer&) = delete;

    // Makes the cluster and starts the server. fsync: false for tests that need no
    // durability (faster), true for a benchmark that measures real commits.
    bool start(QString* error, bool fsync = false);
    // Stops the server (fast shutdown: connections are cut), keeping its data.
    bool stop(QString* error);
    // Starts the stopped server again.
    bool restart(QString* error);
    bool running() const { return mRunning; }

    bool createDatabase(const QString& name, QString* error);
    // libpq's URL for a database of the server, on its socket.
    QString url(const QString& database = QStringLiteral("postgres")) const;
    QString socketFolder() const { return mFolder; }
    // The server's log, for a failure's message.
    QString log() const;

    // Where Debian puts the server's programs (the highest version), empty when missing.
    static QString binFolder();

private:
    // Runs a server program, as the postgres user when this process is root.
    bool run(const QString& program, const QStringList& arguments, int timeoutMs,
             QString* error) const;
    bool startServer(QString* error);

    QString mFolder;  // socket folder; the cluster in data/
    QString mBin;
    bool mFsync = false;
    bool mRunning = false;
    pid_t mGuard = -1;
    int mGuardPipe = -1;  // its write end: closed, by us or by our end, the guard cleans up
};
