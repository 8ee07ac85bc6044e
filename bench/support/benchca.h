// The benchmarks' CA: a certificate for a request's key, issued at once in the process, so
// that its answer costs next to nothing beside the card's calls.
#pragma once
#include <QByteArray>
#include <openssl/evp.h>

// A certificate (PEM) for the key of csrPem (a PKCS#10 request in PEM), with its subject,
// signed by ca under serial and valid for days; empty when the request cannot be read.
QByteArray benchCertificate(const QByteArray& csrPem, EVP_PKEY* ca, long serial, int days);
