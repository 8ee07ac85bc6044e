// What the enrolment clients share of OpenSSL: owners for its objects, and the reading and
// encoding of certificates and requests.
#pragma once
#include <QByteArray>
#include <memory>
#include <openssl/bio.h>
#include <openssl/x509.h>

namespace NkEnroll {

template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Req = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// The DER encoding of an OpenSSL object with its i2d function; empty when it fails.
template <typename T, int (*I2D)(const T*, unsigned char**)> QByteArray der(const T* value)
{
    unsigned char* buf = nullptr;
    const int n = value ? I2D(value, &buf) : 0;
    QByteArray out = n > 0 ? QByteArray(reinterpret_cast<const char*>(buf), n) : QByteArray();
    OPENSSL_free(buf);
    return out;
}

// One certificate in PEM or DER (nothing after it); null when it is none.
Cert readCertificate(const QByteArray& data);
// A PKCS #10 request in PEM or DER; null when it is none.
Req readRequest(const QByteArray& data);
inline QByteArray certificateDer(const X509* cert) { return der<X509, i2d_X509>(cert); }
inline QByteArray requestDer(const X509_REQ* req) { return der<X509_REQ, i2d_X509_REQ>(req); }

}  // namespace NkEnroll
