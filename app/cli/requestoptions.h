// The options of keygen, csr and the station that shape a certificate request beyond its
// subject (--san, --eku, --key-usage, --challenge-password-file) and that send it to a CA
// instead of a sign command (--enroll and what its protocol needs). All of them are read
// and checked before the card is touched; a secret comes only from a file of the user's
// own, never from the command line, and is never printed.
//
//   CRequestOptions request;
//   parser.addOptions(CRequestOptions::requestOptions() + CRequestOptions::enrolOptions());
//   ...
//   if (!request.read(parser)) return CTerminal::Usage;
//   request.extensionsFor(holder, ext, &error);   // per card, with its holder's values
//   objects.makeRequest(id, subject, pem, &error, &ext, request.challenge());
//   if (request.enrols()) request.enrol(objects, id, pem, written, &error, &note);
#pragma once
#include <QByteArray>
#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <mutex>

#include "operations/cardenrolment.h"
#include "operations/cardobjects.h"
#include "operations/requestextensions.h"
#include "operations/secretbytes.h"

class QCommandLineParser;

class CRequestOptions {
public:
    CRequestOptions() = default;
    CRequestOptions(const CRequestOptions&) = delete;
    CRequestOptions& operator=(const CRequestOptions&) = delete;

    // --san, --eku, --key-usage, --challenge-password-file.
    static QList<QCommandLineOption> requestOptions();
    // --enroll, --enroll-ca-fingerprint, --cmp-secret-file, --cmp-reference, --cmp-cert,
    // --cmp-key, --cmp-trusted.
    static QList<QCommandLineOption> enrolOptions();

    // Reads and checks what parser holds of both; false with the message printed (a usage
    // error). enrolOffered: whether the subcommand took enrolOptions().
    bool read(const QCommandLineParser& parser, bool enrolOffered = true);

    // Whether one of requestOptions() was given (they shape a request: it needs a subject).
    bool shapesRequest() const { return mShapes; }
    // What goes into the request of a card whose holder is holder (null: it has none): the
    // alternative names with the holder's values for their {holder.*} placeholders. False
    // with *error when a placeholder names a holder the card lacks, or a value it lacks.
    bool extensionsFor(const CRequestHolder* holder, CRequestExtensions& out,
                       QString* error) const;
    // Whether --san names the card's holder.
    bool namesHolder() const { return mAltNamesNameHolder; }
    const CSecretBytes* challenge() const { return mChallenge.empty() ? nullptr : &mChallenge; }

    bool enrols() const { return mEnrols; }
    bool enrolsOverScep() const { return mEnrols && mCa.url.protocol == CEnrollUrl::Scep; }
    // Whether a key pair of type can be enrolled as asked: SCEP sends the CA's answer
    // encrypted to an RSA key. False with the message printed.
    bool suitsKeyType(ECardKeyType type) const;

    // Sends the request of the key pair id and writes the certificate the CA issues next to
    // it, as CCardEnrolment::enrol. Without --enroll-ca-fingerprint, the SCEP CA that issued
    // the first certificate of the run is described in *note (once in the run) with its
    // fingerprint, and every later enrolment of the run must get the same CA. Safe to call
    // from several threads at once.
    bool enrol(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
               CCardObject& written, QString* error, QString* note);

private:
    bool mShapes = false;
    CRequestExtensions mExtensions;
    QString mAltNames;                 // --san as given, filled in per card when it names
    bool mAltNamesNameHolder = false;  // the holder
    CSecretBytes mChallenge;
    bool mEnrols = false;
    CCardEnrolment mCa;
    CSecretBytes mCmpSecret, mCmpKey;
    std::mutex mTrustMutex;  // guards mTrustedCa
    QByteArray mTrustedCa;   // SHA-256 of the CA the run trusted first, when none was pinned
};
