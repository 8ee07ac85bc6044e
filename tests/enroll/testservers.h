// A CA server run by a test (scepserver, `openssl cmp -port`): started on a free port of
// 127.0.0.1, waited for with a bound, stopped when the object goes, also when a test fails.
#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A TCP port of 127.0.0.1 that nothing listens on now.
int freeLoopbackPort();

class CTestServer {
public:
    CTestServer() = default;
    ~CTestServer() { stop(); }
    CTestServer(const CTestServer&) = delete;
    CTestServer& operator=(const CTestServer&) = delete;

    // Starts program and waits until 127.0.0.1:port accepts connections, at most 20 s.
    // False with *why (what it waited for, and the server's output) otherwise.
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               int port, QString* why);
    // SIGTERM, and SIGKILL when it has not ended after 5 s.
    void stop();
    // What the server wrote so far, standard output and error together.
    QByteArray output();
    int port() const { return mPort; }

private:
    QProcess mProcess;
    int mPort = 0;
    QByteArray mOutput;
};
