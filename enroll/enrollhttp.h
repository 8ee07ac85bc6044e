// One HTTP exchange with a CA through OpenSSL's client, on the address given alone: no
// proxy (not even one named in the environment), no redirect followed, a bound on the
// time and on the answer's size.
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include "enroll/enrollurl.h"

struct CHttpExchange {
    QByteArray pathAndQuery;  // "/scep?operation=GetCACaps"
    QByteArray body;          // POST when not empty, else GET
    const char* contentType = nullptr;
    bool asn1Answer = false;  // the answer is one DER structure
    int timeoutSeconds = 30;  // connecting, sending and receiving together
    qint64 maxAnswer = 1 << 20;
};

class CEnrollHttp {
    Q_DECLARE_TR_FUNCTIONS(CEnrollHttp)
public:
    // The answer's body in answer. False with *error naming the server and OpenSSL's
    // reason; *httpStatus true when the server answered with an HTTP error status.
    static bool exchange(const CEnrollUrl& server, const CHttpExchange& request, QByteArray& answer,
                         QString* error, bool* httpStatus = nullptr);
};

// What this thread's OpenSSL error queue held, taken off it.
struct COpensslErrors {
    QList<unsigned long> codes;
    QString text;  // the reasons, each once, joined with "; "

    static COpensslErrors take();
    bool has(int lib, int reason) const;
};
