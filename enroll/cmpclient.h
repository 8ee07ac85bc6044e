// A CMP client (RFC 4210, the lightweight profile of RFC 9483) through OpenSSL's own
// (OSSL_CMP): a p10cr that sends the card's PKCS #10 request as it is and confirms the
// certificate it gets, and an rr that revokes a certificate with a reason. Messages are
// protected with a password-based MAC (the secret a CA gave for this) or signed with a
// client certificate and key; the CA's answers are only taken when their protection
// verifies. Plain HTTP to the address given, each message and the whole transaction with a
// timeout; no secret in any message text.
//
//   CCmpOptions options;
//   CEnrollUrl::parse("cmp://ca.example:8080/pkix/", options.url, &error);
//   options.secret = &macSecret.text();          // read with CSecretFile
//   options.reference = "1234";                  // how the CA knows that secret
//   CCmpClient cmp(options);
//   QByteArray certificate;                      // DER
//   cmp.enrol(requestDer, certificate, &error);
//   cmp.revoke(certificate, ERevocationReason::KeyCompromise, &error);
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <string>

#include "enroll/enrollurl.h"

// The RFC 5280 reasons the tool revokes with, as CRLReason numbers them.
enum class ERevocationReason { KeyCompromise = 1, Superseded = 4, CessationOfOperation = 5 };
// "keyCompromise", "superseded", "cessationOfOperation".
QString revocationReasonName(ERevocationReason reason);
bool parseRevocationReason(const QString& name, ERevocationReason& reason);

struct CCmpOptions {
    CEnrollUrl url;
    // Password-based MAC: the secret (the caller's buffer, which it clears; OpenSSL's copy
    // is cleansed when the exchange ends) and the reference the CA knows it by.
    const std::string* secret = nullptr;
    QByteArray reference;
    // Or signed messages: the client certificate (PEM or DER) and its private key in PEM
    // (the caller's buffer, read with CSecretFile).
    QByteArray clientCertificate;
    const std::string* clientKey = nullptr;
    // The CA certificates (PEM) the server's signature and the new certificate must chain
    // to; needed for signed messages, optional with a MAC (which the server answers with).
    QByteArray trustedCertificates;
    int messageTimeoutSeconds = 30;
    int totalTimeoutSeconds = 300;  // the whole transaction, polling included
};

class CCmpClient {
    Q_DECLARE_TR_FUNCTIONS(CCmpClient)
public:
    explicit CCmpClient(const CCmpOptions& options);

    // Whether the options make a transaction: one protection, a client certificate and key
    // that belong together, trusted certificates that can be read. Nothing is sent.
    bool ready(QString* error) const;

    // p10cr with the request (DER or PEM) as it is; the certificate in DER. A certificate
    // that is not for the request's key (OpenSSL's client checks it), or (with trusted
    // certificates) does not chain to them, is rejected in the confirmation, not returned.
    bool enrol(const QByteArray& request, QByteArray& certificate, QString* error);
    // rr for the certificate (PEM or DER) with the reason.
    bool revoke(const QByteArray& certificate, ERevocationReason reason, QString* error);

private:
    CCmpOptions mOptions;
};
