#include "operations/signcommand.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long the output of a sign command that has ended is still read (a child of it may hold
// it open), and how often a command whose output is open is looked at to see it has ended.
constexpr qint64 kExitGraceMs = 500;
constexpr qint64 kExitPollMs = 50;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

bool CSignCommand::readRequest(const QByteArray& pem, QByteArray& der, EVP_PKEY** key)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    X509_REQ* req = bio ? PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!req)
        return false;
    unsigned char* out = nullptr;
    const int length = i2d_X509_REQ(req, &out);
    if (length > 0)
        der = QByteArray(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    *key = X509_REQ_get_pubkey(req);
    X509_REQ_free(req);
    return length > 0 && *key;
}

bool CSignCommand::certificateFor(const QByteArray& data, EVP_PKEY* key, CCardObject& certificate,
                                  QString* error)
{
    unsigned char* spki = nullptr;
    const int length = i2d_PUBKEY(key, &spki);
    const QByteArray publicKey =
        length > 0 ? QByteArray(reinterpret_cast<const char*>(spki), length) : QByteArray();
    OPENSSL_free(spki);
    QString why;
    auto refusal = CCardObjects::ImportRefusal::None;
    if (CCardObjects::certificateForKey(data, publicKey, certificate, &why, &refusal))
        return true;
    *error = refusal == CCardObjects::ImportRefusal::NotACertificate ||
                     refusal == CCardObjects::ImportRefusal::NoMatchingKey
                 ? tr("The sign command printed no certificate for the card's key.")
                 : tr("The sign command printed a certificate that cannot be used: %1").arg(why);
    return false;
}

bool CSignCommand::run(const QString& command, const QByteArray& input,
                       const std::vector<std::string>& environment, int timeoutMs, QByteArray& out,
                       QString* error)
{
    int in[2], outPipe[2], errPipe[2];
    // The input is a socket so that a command that does not read it cannot raise SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        *error = tr("The sign command cannot be started: %1").arg(errnoText(errno));
        return false;
    }
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        *error = tr("The sign command cannot be started: %1").arg(errnoText(errno));
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        *error = tr("The sign command cannot be started: %1").arg(errnoText(errno));
        for (int fd : {in[0], in[1], outPipe[0], outPipe[1]})
            ::close(fd);
        return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& added : environment)
            if (entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string script = command.toLocal8Bit().toStdString();
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, &script[0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, sh, &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        for (int fd : {in[0], outPipe[0], errPipe[0]})
            ::close(fd);
        *error = tr("The sign command cannot be started: %1").arg(errnoText(spawned));
        return false;
    }

    QByteArray errors;
    int written = 0;
    int inFd = in[0];
    if (input.isEmpty()) {
        ::close(inFd);
        inFd = -1;
    }
    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    bool outOpen = true, errOpen = true;
    int status = 0;
    bool exited = false;
    qint64 exitedAt = 0;
    while (outOpen || errOpen) {
        // The command itself has ended: a child of it that keeps the output open is not
        // waited for beyond a short grace, in which what was written is read.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exitedAt = clock.elapsed();
        }
        qint64 left = timeoutMs - clock.elapsed();
        if (exited)
            left = std::min(left, kExitGraceMs - (clock.elapsed() - exitedAt));
        if (left <= 0) {
            timedOut = !exited;
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = pollfd{outPipe[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = pollfd{errPipe[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = pollfd{inFd, POLLOUT, 0};
        // Woken now and then to see whether the command has ended.
        const int wait = int(exited ? left : std::min<qint64>(left, kExitPollMs));
        if (::poll(fds, nfds_t(n), wait) < 0) {
            if (errno == EINTR)
                continue;
            timedOut = true;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == inFd) {
                const ssize_t sent = ::send(inFd, input.constData() + written,
                                            size_t(input.size() - written), MSG_NOSIGNAL);
                if (sent > 0)
                    written += int(sent);
                if (sent < 0 && errno != EINTR && errno != EAGAIN)
                    written = input.size();  // the command does not read it: its own concern
                if (written >= input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            QByteArray& into = fds[i].fd == outPipe[0] ? out : errors;
            if (got > 0 && into.size() < 1024 * 1024) {
                into.append(buffer, int(got));
                continue;
            }
            if (got > 0)
                continue;  // beyond any certificate: dropped
            (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (timedOut) {
        // The command's whole group: also what it started.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error =
            tr("The sign command did not finish within %1 s.").arg(timeoutMs / 1000.0, 0, 'g', 3);
        return false;
    }
    // The output closed: the command is ending, or left a child holding nothing of ours.
    while (!exited) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (clock.elapsed() >= timeoutMs) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *error = tr("The sign command did not finish within %1 s.")
                         .arg(timeoutMs / 1000.0, 0, 'g', 3);
            return false;
        }
        ::usleep(10000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    const QString said = QString::fromLocal8Bit(errors).trimmed();
    const QString how = WIFEXITED(status) ? tr("status %1").arg(WEXITSTATUS(status))
                                          : tr("signal %1").arg(WTERMSIG(status));
    *error = said.isEmpty() ? tr("The sign command failed (%1).").arg(how)
                            : tr("The sign command failed (%1): %2").arg(how, said);
    return false;
}

bool CSignCommand::certify(CCardObjects& objects, const QString& command,
                           const std::vector<std::string>& environment, int timeoutMs,
                           const QByteArray& request, CCardObject& written, QString* error)
{
    QByteArray der;
    EVP_PKEY* requestKey = nullptr;
    const bool readable = readRequest(request, der, &requestKey);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> keyHolder(requestKey, EVP_PKEY_free);
    QString why;
    if (!readable)
        why = tr("The card's request cannot be read.");
    QByteArray certificate;
    CCardObject issued;
    if (why.isEmpty() && run(command, request, environment, timeoutMs, certificate, &why) &&
        certificateFor(certificate, requestKey, issued, &why) &&
        objects.importCertificate(issued.der, false, written, &why))
        return true;
    if (error)
        *error = why;
    return false;
}
