/*
 * Runs a server program as a child process and decides that it is ready by connecting to its port.
 * freeLoopbackPort picks the port, a helper builds the arguments and puts the secret into the
 * environment, and CTestServer::start launches the program and polls accepts until a connection
 * succeeds, the process ends or the time is up. Output is gathered in mOutput across calls, so a
 * failed start can report it.
 */
#include "tests/enroll/testservers.h"

#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/outsidetool.h"

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

}  // namespace

int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    // Port 0 lets the kernel choose, and getsockname tells which it chose. The socket is closed
    // again before returning, so the port is free at that moment but not reserved; 0 means
    // failure.
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool CTestServer::start(const QString& program, const QStringList& args,
                        const QProcessEnvironment& env, int port, QString* why)
{
    // A QProcess cannot be started again while it runs. Stopping also collects the old server's
    // last output, which is why mOutput is cleared after this and not before.
    stop();
    mPort = port;
    mOutput.clear();
    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    mProcess.setProcessEnvironment(env);
    mProcess.start(program, args);
    if (!mProcess.waitForStarted(10000)) {
        *why = QStringLiteral("%1 did not start: %2").arg(program, mProcess.errorString());
        return false;
    }
    QElapsedTimer t;
    t.start();
    // A server that exits early ends the wait at once instead of using up the 20 s. The pause of
    // 50 ms allows about 20 attempts a second.
    while (!accepts(port)) {
        if (mProcess.state() != QProcess::Running || t.elapsed() > 20000) {
            *why = QStringLiteral("%1 did not listen on 127.0.0.1:%2 within 20 s; it wrote: %3")
                       .arg(program)
                       .arg(port)
                       .arg(QString::fromLocal8Bit(output()));
            stop();
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

void CTestServer::stop()
{
    if (mProcess.state() == QProcess::NotRunning)
        return;
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
    mOutput += mProcess.readAll();
}

QByteArray CTestServer::output()
{
    // readAll empties the process's buffer, so the text is appended and the whole of it returned;
    // a second call still gives the earlier output.
    mOutput += mProcess.readAll();
    return mOutput;
}

bool startScepServer(CTestServer& server, const QString& depot, const QByteArray& challenge,
                     QString* why)
{
    QByteArray out;
    // The CA has to exist in the depot before the server is started on it, so this command runs to
    // its end first.
    if (runOutsideTool(
            "scepserver",
            {"ca", "-init", "-depot", depot, "-keySize", "2048", "-organization", "Nordkey Test"},
            &out) != 0) {
        *why = QStringLiteral("scepserver ca -init: %1").arg(QString::fromLocal8Bit(out));
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SCEP_CHALLENGE_PASSWORD", QString::fromUtf8(challenge));
    const int port = freeLoopbackPort();
    return server.start("scepserver",
                        {"-depot", depot, "-port", QString::number(port), "-allowrenew", "0"}, env,
                        port, why);
}

bool startMockCmp(CTestServer& server, const QString& responseCert, const QString& trusted,
                  const QByteArray& secret, const QByteArray& reference, QString* why,
                  const QString& srvCert, const QString& srvKey)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NK_TEST_CMP_SECRET", QString::fromUtf8(secret));
    const int port = freeLoopbackPort();
    QStringList args{"cmp",          "-port", QString::number(port), "-rsp_cert", responseCert,
                     "-srv_trusted", trusted};
    // The server certificate decides how the mock protects its messages: without one it uses the
    // MAC secret and its reference, with one it signs.
    if (srvCert.isEmpty())
        args << "-srv_secret"
             << "env:NK_TEST_CMP_SECRET"
             << "-srv_ref" << QString::fromUtf8(reference);
    else
        args << "-srv_cert" << srvCert << "-srv_key" << srvKey << "-srv_secret"
             << "env:NK_TEST_CMP_SECRET";
    return server.start("openssl", args, env, port, why);
}
