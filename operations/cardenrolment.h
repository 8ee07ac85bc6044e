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

#include "enroll/cmpclient.h"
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
    // CMP: how the messages are protected, and what the server must chain to (cmp.url is
    // not used: url is).
    CCmpOptions cmp;

    // Sends the request (PEM or DER) of the key pair id, which must carry that key pair's
    // public key, and writes the certificate the CA issues next to the key pair; written
    // describes it. The session must be open read-write and logged in as the user. False
    // with the reason and nothing written. For SCEP, *issuingCa (when given) receives the
    // CA certificate (DER) that issued it. Safe to call from several threads at once, each
    // with a session of its own.
    bool enrol(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
               CCardObject& written, QString* error, QByteArray* issuingCa = nullptr) const;
};
