// A SCEP client (RFC 8894) for a key pair on the card: GetCACaps, GetCACert, and a
// PKCSReq whose pkiMessage the card signs (with a self-signed certificate for its key,
// as the protocol asks) and whose answer's envelope the card opens (RSA decryption). The
// answer is checked before anything is believed: signed by the CA or RA certificate that
// GetCACert gave, for this transaction and this message's nonce; the certificate in it
// must be for the request's key and issued by the CA. A PENDING answer is polled with
// CertPoll a bounded number of times. Every exchange is plain HTTP to the address given,
// with a timeout; the challenge password travels inside the request, in the envelope.
//
//   CScepOptions options;
//   CEnrollUrl::parse("scep://ca.example:8080/scep", options.url, &error);
//   CScepClient scep(options);
//   QByteArray certificate;                            // DER
//   if (!scep.enrol(requestDer, cardKey, certificate, &error))
//       fail(error);                                   // the CA's reason when it gave one
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include "enroll/cardkey.h"
#include "enroll/enrollurl.h"

struct CScepOptions {
    CEnrollUrl url;
    int timeoutSeconds = 30;       // each HTTP exchange, connecting included
    int pollIntervalSeconds = 10;  // between polls while the CA holds the request
    int pollAttempts = 30;         // polls before giving up
    // SHA-256 of the CA certificate's DER (32 bytes): GetCACert must give that CA, and an
    // RA certificate must be issued by it. Empty: the CA is taken as the server gives it.
    QByteArray caFingerprint;
    QString caIdentifier;  // the message of GetCACert, for a server with several CAs
};

class CScepClient {
    Q_DECLARE_TR_FUNCTIONS(CScepClient)
public:
    // How the last enrolment ended.
    enum class Outcome { None, Issued, Refused, StillPending, Failed };

    explicit CScepClient(const CScepOptions& options);

    // GetCACaps: the server's capabilities, one per line of its answer; none when the
    // server answers the question with an HTTP error.
    bool capabilities(QStringList& out, QString* error);
    // GetCACert: the CA certificate, or the RA and CA certificates, in DER as given.
    bool caCertificates(QList<QByteArray>& out, QString* error);

    // Enrols the PKCS #10 request (DER or PEM, signed by the card key; a challenge password
    // the CA asks for inside it). The certificate in DER when true; the CA's failInfo and
    // text, or why the exchange failed, in *error when false.
    bool enrol(const QByteArray& request, ICardKey& key, QByteArray& certificate, QString* error);

    Outcome outcome() const { return mOutcome; }
    // The CA certificates of the last enrolment (DER), for checking the certificate.
    QList<QByteArray> lastCaCertificates() const { return mCaCertificates; }

private:
    bool enrolWith(const QByteArray& request, ICardKey& key, QByteArray& certificate,
                   QString* error);

    CScepOptions mOptions;
    Outcome mOutcome = Outcome::None;
    QList<QByteArray> mCaCertificates;
};
