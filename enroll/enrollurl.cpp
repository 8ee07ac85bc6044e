/*
 * Parses an enrolment address into protocol, host, port and path, and writes these back as text.
 * parse fills a local object and assigns it to out after the last check, so a refused address
 * leaves the caller's object as it was. The host is stored without IPv6 brackets, which text and
 * hostAndPort put back.
 */
#include "enroll/enrollurl.h"

#include <QUrl>

QString CEnrollUrl::text() const
{
    const QString scheme = protocol == Cmp ? QStringLiteral("cmp") : QStringLiteral("scep");
    const QString h = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3%4").arg(scheme, h).arg(port).arg(path);
}

QByteArray CEnrollUrl::hostAndPort() const
{
    const QString h = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(h).arg(port).toUtf8();
}

bool CEnrollUrl::parse(const QString& text, CEnrollUrl& out, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // HOST/PATH alone is a valid relative URL to QUrl, so the empty scheme has to be tested as
    // well.
    if (!url.isValid() || scheme.isEmpty())
        return refuse(tr("The enrolment address \"%1\" is not a URL: write scep://HOST:PORT/PATH "
                         "or cmp://HOST:PORT/PATH.")
                          .arg(text));
    CEnrollUrl u;
    if (scheme == QLatin1String("scep") || scheme == QLatin1String("http"))
        u.protocol = Scep;
    else if (scheme == QLatin1String("cmp"))
        u.protocol = Cmp;
    else
        return refuse(tr("The enrolment address \"%1\" has the scheme %2: use scep://, http:// "
                         "or cmp:// (the CA is reached over plain HTTP).")
                          .arg(text, scheme));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return refuse(tr("The enrolment address \"%1\" may hold no user name, password, query "
                         "or fragment.")
                          .arg(text));
    u.host = url.host(QUrl::FullyEncoded);
    if (u.host.isEmpty())
        return refuse(tr("The enrolment address \"%1\" names no host.").arg(text));
    // A missing port becomes 80; an explicit 0 is refused.
    const int port = url.port(80);
    if (port < 1 || port > 65535)
        return refuse(tr("The enrolment address \"%1\" has no valid port.").arg(text));
    u.port = port;
    // Kept percent-encoded, because the SCEP client appends its query to this path and sends the
    // result as it is.
    const QString path = url.path(QUrl::FullyEncoded);
    u.path = path.isEmpty() ? QStringLiteral("/") : path;
    out = u;
    return true;
}
