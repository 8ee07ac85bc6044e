/*
 * Turns bytes into OpenSSL certificate and request objects, taking them as PEM when a BEGIN marker
 * occurs anywhere and as DER otherwise, and empties the thread's error queue whether or not the
 * parse worked.
 */
#include "enroll/enrollopenssl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace NkEnroll {

Cert readCertificate(const QByteArray& data)
{
    Cert cert;
    if (data.contains("-----BEGIN")) {
        Bio bio(BIO_new_mem_buf(data.constData(), data.size()));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        cert.reset(d2i_X509(nullptr, &p, data.size()));
        // d2i moves p past what it consumed, so a p short of the end means trailing bytes: a
        // 900-byte certificate in 901 bytes gives null.
        if (cert && p != reinterpret_cast<const unsigned char*>(data.constData()) + data.size())
            cert.reset();
    }
    ERR_clear_error();
    return cert;
}

Req readRequest(const QByteArray& data)
{
    Req req;
    if (data.contains("-----BEGIN")) {
        Bio bio(BIO_new_mem_buf(data.constData(), data.size()));
        req.reset(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        req.reset(d2i_X509_REQ(nullptr, &p, data.size()));
    }
    ERR_clear_error();
    return req;
}

}  // namespace NkEnroll
