// Renewal in place of a key pair's certificate on the card: a new key pair (of the old
// one's type unless another is asked for), a request with the old certificate's subject and
// extensions (or the ones given), the certificate the caller's CA issues for it (a sign
// command or an enrolment) written next to the new key pair, and only then the old key
// pair deleted with its certificate, which is then superseded. A failure before the new
// certificate is on the card leaves the old key pair and certificate as they were and
// removes the new key pair. The command line, the station and the window renew through
// renew(); its "renew" audit line ("started" first) is recorded in the inventory as an
// event beside the steps' own lines.
//
//   CRenewal::CPlan plan;
//   if (!CRenewal::choose(listed, QByteArray(), plan, &error)) fail(error);
//   if (!CRenewal::due(plan.old, 30)) notDue();
//   CRenewal::namesOf(plan.old, plan.subject, plan.extensions, &dropped, &error);
//   CRenewal::CResult result;
//   CRenewal::renew(objects, plan, certify, result, &error);   // objects logged in
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "operations/cardobjects.h"
#include "operations/requestextensions.h"

class CSecretBytes;

class CRenewal {
    Q_DECLARE_TR_FUNCTIONS(CRenewal)
public:
    // Gets the certificate for request (PEM), the request of the key pair id, and writes it
    // next to that key pair (written describes it); false with the reason and nothing
    // written.
    using Certify =
        std::function<bool(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
                           CCardObject& written, QString* error)>;

    struct CPlan {
        CCardObject old;  // the certificate renewed; its id is its key pair's
        QString label;    // its key pair's label, which the new key pair takes
        ECardKeyType keyType = ECardKeyType::EcP256;
        QString subject;  // the new request's, expanded
        CRequestExtensions extensions;
        const CSecretBytes* challenge = nullptr;  // the caller's, for a CA that asks one
    };
    struct CResult {
        CCardKeyPair pair;    // the new key pair, once made
        CCardObject written;  // its certificate, once written
        int oldRemoved = 0;   // objects of the old key pair deleted
        QString note;         // what revokeSuperseded said of the old certificate
    };

    // The certificate to renew among the card's objects (listed logged in): that of the key
    // pair id, or without id that of the card's one key pair with a certificate; it goes
    // into plan.old, the key pair's label and type into plan.label and plan.keyType. False
    // with *error when there is none, or several (naming their ids).
    static bool choose(const std::vector<CCardObject>& objects, const QByteArray& id, CPlan& plan,
                       QString* error);
    // Whether the certificate expires within days from now (or has expired).
    static bool due(const CCardObject& certificate, int days,
                    const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The old certificate's subject and the extensions this tool knows, for the new
    // request; what it leaves out in *dropped.
    static bool namesOf(const CCardObject& certificate, QString& subject, CRequestExtensions& ext,
                        QStringList* dropped, QString* error);
    // The key type of a key as the listing shows it ("RSA 2048", "EC P-256"); false for one
    // the tool does not make.
    static bool keyTypeOf(const QString& shown, ECardKeyType& type);

    // Whether the plan's new key pair can be enrolled over SCEP, whose CA answers encrypted
    // to an RSA key; why not in *why.
    static bool overScep(const CPlan& plan, QString* why);

    // Renews plan.old on the card of objects, open read-write and logged in as the user.
    // False with *error saying what failed and what the card holds now.
    static bool renew(CCardObjects& objects, const CPlan& plan, const Certify& certify,
                      CResult& result, QString* error);

    // What a renewal that succeeded did, in a sentence.
    static QString renewedText(const CCardObject& old, const CResult& result);

    // The old certificate superseded by its renewal, once the new one is on the card and the
    // old key pair is deleted (its removal recorded): revoked (reason superseded) with the
    // revoker of the inventory objects records in, or left pending revocation there.
    // *note: what the caller is to say about it (empty: nothing, it is revoked).
    static void revokeSuperseded(CCardObjects& objects, const CCardObject& old, QString* note);
};
