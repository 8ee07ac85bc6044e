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

// Debian's scepserver on a free port with a CA of its own made in depot (its certificate is
// depot/ca.pem), issuing a certificate for every request that carries challenge (given to
// it through its environment, never on a command line), whatever the depot holds already
// for the request's name.
bool startScepServer(CTestServer& server, const QString& depot, const QByteArray& challenge,
                     QString* why);

// OpenSSL's mock CMP server on a free port, answering every request with the certificate
// file responseCert and trusting the CA certificates in trusted for signed requests. Its
// messages are protected with the MAC secret (given through its environment) known by
// reference, or, with srvCert and srvKey, signed.
bool startMockCmp(CTestServer& server, const QString& responseCert, const QString& trusted,
                  const QByteArray& secret, const QByteArray& reference, QString* why,
                  const QString& srvCert = QString(), const QString& srvKey = QString());
