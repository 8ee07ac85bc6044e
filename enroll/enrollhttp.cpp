/*
 * Runs one GET or POST through OpenSSL's HTTP client and collects the body of the reply.
 * COpensslErrors drains the thread's error queue into codes and text. CEnrollHttp::exchange clears
 * that queue first, so that what it takes after a failure belongs to this transfer, and looks
 * through the codes to tell an HTTP error status from other failures. The caller's answer is
 * written only once the time and size checks have passed.
 */
#include "enroll/enrollhttp.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>

#include <QStringList>
#include <ctime>

// Empties the queue oldest error first. A code goes into codes even when its text repeats an
// earlier one, so has() sees them all; a second call straight after finds nothing.
COpensslErrors COpensslErrors::take()
{
    COpensslErrors out;
    QStringList reasons;
    unsigned long code = 0;
    const char* data = nullptr;
    int flags = 0;
    while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        out.codes << code;
        const char* reason = ERR_reason_error_string(code);
        QString text =
            reason ? QString::fromLatin1(reason) : QStringLiteral("error %1").arg(code, 0, 16);
        // Without ERR_TXT_STRING the data pointer need not be a readable C string.
        if (data && *data && (flags & ERR_TXT_STRING))
            text += QStringLiteral(" (%1)").arg(QString::fromUtf8(data));
        if (!reasons.contains(text))
            reasons << text;
    }
    out.text = reasons.join(QStringLiteral("; "));
    return out;
}

// Library and reason are compared together, because a reason number has its meaning only within
// its library.
bool COpensslErrors::has(int lib, int reason) const
{
    for (unsigned long code : codes)
        if (ERR_GET_LIB(code) == lib && ERR_GET_REASON(code) == reason)
            return true;
    return false;
}

bool CEnrollHttp::exchange(const CEnrollUrl& server, const CHttpExchange& request,
                           QByteArray& answer, QString* error, bool* httpStatus)
{
    ERR_clear_error();
    if (httpStatus)
        *httpStatus = false;
    // The same time limit as a point in time, which BIO_wait needs; OSSL_HTTP_transfer takes it as
    // seconds.
    const time_t deadline = std::time(nullptr) + request.timeoutSeconds;
    const QByteArray host = server.host.toUtf8();
    const QByteArray port = QByteArray::number(server.port);
    // With a null body OpenSSL sends a GET. The BIO only points into request.body, which must stay
    // unchanged until the transfer is over.
    BIO* body = request.body.isEmpty()
                    ? nullptr
                    : BIO_new_mem_buf(request.body.constData(), request.body.size());
    // "" as the proxy: none, whatever http_proxy says. OSSL_HTTP_transfer follows no
    // redirect: a 301 or 302 fails like any other status.
    BIO* reply = OSSL_HTTP_transfer(
        nullptr, host.constData(), port.constData(), request.pathAndQuery.constData(), 0, "",
        nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, request.contentType, body, nullptr,
        request.asn1Answer ? 1 : 0, size_t(request.maxAnswer), request.timeoutSeconds, 0);
    // The transfer leaves the request BIO to its caller. After a GET this frees null, which does
    // nothing.
    BIO_free(body);
    if (!reply) {
        const COpensslErrors e = COpensslErrors::take();
        // Asked of e and not of OpenSSL, as take() has already emptied the queue.
        if (httpStatus)
            *httpStatus = e.has(ERR_LIB_HTTP, HTTP_R_RECEIVED_ERROR);
        if (error)
            *error = tr("The CA at %1 did not answer as expected: %2.").arg(server.text(), e.text);
        return false;
    }
    QByteArray data;
    bool complete = true;
    if (BIO_method_type(reply) == BIO_TYPE_MEM) {
        // An ASN.1 answer, read whole by OpenSSL.
        char* p = nullptr;
        const long n = BIO_get_mem_data(reply, &p);
        // A copy, since p points into memory that goes with the BIO below.
        data = QByteArray(p, int(n));
    } else {
        // Any other answer is read from the connection here, within the same time.
        char chunk[4096];
        for (;;) {
            const int n = BIO_read(reply, chunk, sizeof chunk);
            if (n > 0) {
                data.append(chunk, n);
                // Tested after each chunk, so no more than one chunk is held beyond the limit:
                // with 65536 bytes allowed, data stops at 69632 at the latest.
                if (data.size() > request.maxAnswer)
                    break;
                continue;
            }
            if (!BIO_should_retry(reply))
                break;
            // Zero means the deadline has passed and a negative value an error; either way the
            // answer counts as incomplete. The 100 is a pause in milliseconds.
            if (BIO_wait(reply, deadline, 100) <= 0) {
                complete = false;
                break;
            }
        }
    }
    BIO_free_all(reply);
    ERR_clear_error();
    if (!complete) {
        if (error)
            *error = tr("The CA at %1 did not finish its answer within %2 seconds.")
                         .arg(server.text())
                         .arg(request.timeoutSeconds);
        return false;
    }
    if (data.size() > request.maxAnswer) {
        if (error)
            *error = tr("The CA at %1 answered with more than %2 bytes.")
                         .arg(server.text())
                         .arg(request.maxAnswer);
        return false;
    }
    answer = data;
    return true;
}
