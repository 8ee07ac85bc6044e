/*
 * Isolates the calling process by unsharing its network namespace, then uses an ioctl on a
 * throwaway socket to raise the loopback interface, which a new namespace starts with down. An
 * unprivileged caller gets a user namespace in the same step, and its id maps go through
 * writeProc. A failed step leaves its errno text in *why through lastError. networkInterfaces lets
 * the caller confirm what is left.
 */
#include "tests/enroll/privatenetwork.h"

#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool writeProc(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

QString lastError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

bool enterPrivateNetwork(QString* why)
{
    // Both ids are read before unshare: in a new user namespace without maps they read as the
    // overflow id, and the maps below would name the wrong user.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root may make a network namespace outright; anyone else through a user namespace
    // that maps him to himself.
    bool entered = uid == 0 && ::unshare(CLONE_NEWNET) == 0;
    if (!entered) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why = lastError("unshare");
            return false;
        }
        // The kernel refuses an unprivileged gid_map until setgroups is denied, so the order
        // matters. A map line is inside id, outside id and length: for uid 1000 it is "1000 1000
        // 1".
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map",
                       QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !writeProc("/proc/self/gid_map",
                       QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            *why = lastError("user namespace map");
            return false;
        }
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strcpy(ifr.ifr_name, "lo");
    // The flags are read first and written back with two bits added, so the others stay as they
    // were.
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (!up)
        *why = lastError("loopback up");
    if (s >= 0)
        ::close(s);
    return up;
}

QStringList networkInterfaces()
{
    QStringList names;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (struct if_nameindex* i = all; i->if_index != 0; ++i)
            names << QString::fromLatin1(i->if_name);
        ::if_freenameindex(all);
    }
    return names;
}
