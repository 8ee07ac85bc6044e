// Where a CA is reached: scep://HOST:PORT/PATH (or http://HOST:PORT/PATH) for SCEP,
// cmp://HOST:PORT/PATH for CMP, both plain HTTP to that host and port alone.
#pragma once
#include <QCoreApplication>
#include <QString>

class CEnrollUrl {
    Q_DECLARE_TR_FUNCTIONS(CEnrollUrl)
public:
    enum Protocol { Scep, Cmp };
    Protocol protocol = Scep;
    QString host;  // a name or an address; an IPv6 address without its brackets
    int port = 80;
    QString path = QStringLiteral("/");

    // The URL as the administrator would write it.
    QString text() const;
    // The host and port as OpenSSL's connection takes them ("[::1]:8080").
    QByteArray hostAndPort() const;

    // Refused, with a message naming the URL: another scheme (https: this client speaks
    // plain HTTP), a user name or password, a query or fragment, no host, a port outside
    // 1 to 65535.
    static bool parse(const QString& text, CEnrollUrl& out, QString* error);
};
