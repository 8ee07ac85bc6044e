/*
 * Turns a PEM request into a PEM certificate wholly in memory: the request's subject and public
 * key go into a new X.509 object, which is signed with the caller's key and written out.
 */
#include "bench/support/benchca.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

QByteArray benchCertificate(const QByteArray& csrPem, EVP_PKEY* ca, long serial, int days)
{
    BIO* b = BIO_new_mem_buf(csrPem.constData(), csrPem.size());
    X509_REQ* req = PEM_read_bio_X509_REQ(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    X509* x = X509_new();
    QByteArray out;
    if (req && ca && x) {
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        // The version field counts from zero, so 2 means X.509 v3.
        X509_set_version(x, 2);
        X509_set_subject_name(x, X509_REQ_get_subject_name(req));
        X509_set_issuer_name(x, X509_REQ_get_subject_name(req));
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400L * days);
        X509_set_pubkey(x, X509_REQ_get0_pubkey(req));
        if (X509_sign(x, ca, EVP_sha256()) > 0) {
            BIO* o = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(o, x);
            char* data = nullptr;
            const long n = BIO_get_mem_data(o, &data);
            // The bytes belong to the BIO, so they are copied before it is freed.
            out = QByteArray(data, int(n));
            BIO_free(o);
        }
    }
    X509_free(x);
    X509_REQ_free(req);
    return out;
}
