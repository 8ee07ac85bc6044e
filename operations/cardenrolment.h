// Enrolment of a key pair on the card with a CA: its request sent over SCEP or CMP, the
// certificate that comes back checked against the key pair and written next to it through
// the import, with the import's audit line, as for a certificate a sign command printed.
// keygen, csr, the station and a renewal all enrol through enrol().
//
//   CCardEnrolment ca;
//   CEnrollUrl::parse("scep://ca.example:8080/scep", ca.url, &error);
//   CCardObject written;
//   if (!ca.enrol(objects, keyId, requestPem, written, &error))
//       fail(error);                       // the CA's reason when it gave one
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <string>

#include "enroll/enrollurl.h"

class CCardObjects;
struct CCardObject;

class CCardEnrolment {
    Q_DECLARE_TR_FUNCTIONS(CCardEnrolment)
public:
    CEnrollUrl url;
    // SCEP: the CA certificate's SHA-256 (32 bytes) that GetCACert must give; empty: the CA
    // is taken as the server presents it.
    QByteArray caFingerprint;
    // CMP: the MAC secret (the caller's buffer, read with CSecretFile) and the reference the
    // CA knows it by; or the client certificate and its key in PEM (the caller's buffer),
    // with the CA certificates (PEM) that the server's signature and the new certificate
    // must chain to.
    const std::string* cmpSecret = nullptr;
    QByteArray cmpReference;
    QByteArray cmpClientCertificate;
    const std::string* cmpClientKey = nullptr;
    QByteArray cmpTrusted;

    // Sends the request (PEM or DER) of the key pair id, which must carry that key pair's
    // public key, and writes the certificate the CA issues next to the key pair; written
    // describes it. The session must be open read-write and logged in as the user. False
    // with the reason and nothing written. For SCEP, *issuingCa (when given) receives the
    // CA certificate (DER) that issued it. Safe to call from several threads at once, each
    // with a session of its own.
    bool enrol(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
               CCardObject& written, QString* error, QByteArray* issuingCa = nullptr) const;
};
