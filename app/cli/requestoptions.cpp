/*
 * Declares the options that shape a certificate request and send it to a CA, checks them, and
 * later applies them for each card. read does the checking once and fills the members;
 * extensionsFor and enrol then use these for one card after another. Secrets are loaded into
 * members of the object and the CMP settings point at them, so the object has to stay in place
 * while enrolment runs. With SCEP and no fingerprint given, enrol remembers the CA it met first in
 * mTrustedCa, the one member that changes after read and is guarded by a mutex.
 */
#include "app/cli/requestoptions.h"

#include <openssl/x509.h>

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "app/cli/clitext.h"
#include "app/cli/terminal.h"
#include "enroll/cmpclient.h"
#include "operations/cardobjects.h"
#include "operations/secretfile.h"

namespace {

// The values are indexes into options() and also mark where the list is divided: San to Challenge
// belong to the request, Enroll and what follows to the enrolment. A new option must be put into
// the right part, at the same place in both.
enum EOption {
    San,
    Eku,
    KeyUsage,
    Challenge,
    Enroll,
    Fingerprint,
    CmpSecret,
    CmpReference,
    CmpCert,
    CmpKey,
    CmpTrusted
};

// Every option, in the order of EOption: the request's, then the enrolment's.
const QList<QCommandLineOption>& options()
{
    static const QList<QCommandLineOption> all = {
        QCommandLineOption("san",
                           CCliText::tr("Subject alternative names of the request: comma-separated "
                                        "email:ADDRESS, upn:NAME, dns:NAME and uri:URI; "
                                        "{holder.id}, {holder.name}, {holder.email} and "
                                        "{holder.upn} stand for the card's holder's in the "
                                        "inventory."),
                           "LIST"),
        QCommandLineOption(
            "eku",
            CCliText::tr("Extended key usages of the request: clientAuth, smartcardLogon, "
                         "emailProtection, codeSigning or dotted OIDs, comma-separated."),
            "LIST"),
        QCommandLineOption("key-usage",
                           CCliText::tr("Key usages of the request: digitalSignature, "
                                        "keyEncipherment, keyAgreement, nonRepudiation, "
                                        "comma-separated."),
                           "LIST"),
        QCommandLineOption("challenge-password-file",
                           CCliText::tr("Put the challenge password in FILE (yours, mode 0600) "
                                        "into the request, for a CA that asks for one."),
                           "FILE"),
        QCommandLineOption(
            "enroll",
            CCliText::tr("Send the request to the CA at URL and write the certificate it issues "
                         "onto the card: scep://HOST:PORT/PATH (or http://) or "
                         "cmp://HOST:PORT/PATH."),
            "URL"),
        QCommandLineOption("enroll-ca-fingerprint",
                           CCliText::tr("The SHA-256 fingerprint of the CA certificate the SCEP "
                                        "server must present (64 hexadecimal digits, colons "
                                        "allowed)."),
                           "SHA256"),
        QCommandLineOption("cmp-secret-file",
                           CCliText::tr("Protect the CMP messages with the MAC secret in FILE "
                                        "(yours, mode 0600)."),
                           "FILE"),
        QCommandLineOption("cmp-reference",
                           CCliText::tr("The reference by which the CA knows the MAC secret."),
                           "REF"),
        QCommandLineOption("cmp-cert",
                           CCliText::tr("Sign the CMP messages with the client certificate in "
                                        "FILE."),
                           "FILE"),
        QCommandLineOption("cmp-key",
                           CCliText::tr("The client certificate's private key (PEM) in FILE "
                                        "(yours, mode 0600)."),
                           "FILE"),
        QCommandLineOption("cmp-trusted",
                           CCliText::tr("The CA certificates (PEM) that the CMP server's "
                                        "signature and the new certificate must chain to; "
                                        "needed with --cmp-cert."),
                           "FILE"),
    };
    return all;
}

const QCommandLineOption& option(EOption which) { return options()[which]; }

// A file that holds no secret (a certificate), at most 1 MiB; false with the message printed.
bool readPublicFile(const QString& path, QByteArray& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CTerminal::error(CCliText::tr("%1 cannot be read: %2").arg(path, file.errorString()));
        return false;
    }
    // One byte more than the limit is asked for, so that a file that is too large yields more than
    // the limit instead of being cut down to a size that looks allowed.
    out = file.read(CCardObjects::kCertificateFileLimit + 1);
    // The parsed certificates serve only as a check that the file holds some; the caller gets the
    // bytes as they were read.
    std::vector<CCardObject> certificates;
    QString why;
    if (!CCardObjects::readCertificates(out, certificates, &why)) {
        CTerminal::error(QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    return true;
}

bool readSecret(const QString& path, CSecretBytes& out)
{
    QString why;
    if (CSecretFile::read(path, out, &why))
        return true;
    CTerminal::error(why);
    return false;
}

// "AB:CD:..." as openssl x509 -fingerprint prints it.
QString fingerprintText(const QByteArray& sha256)
{
    QStringList pairs;
    // Going through a QByteArray of one byte avoids the sign of char: 0xAB gives "AB" and 0x01
    // gives "01", with the leading zero kept.
    for (char c : sha256)
        pairs << QString::fromLatin1(QByteArray(1, c).toHex().toUpper());
    return pairs.join(QLatin1Char(':'));
}

}  // namespace

// The second argument of mid is a length, not an end. Enroll serves as the length only because San
// is 0: four options, from --san to --challenge-password-file.
QList<QCommandLineOption> CRequestOptions::requestOptions() { return options().mid(San, Enroll); }

bool CRequestOptions::extensionsFor(const CRequestHolder* holder, CRequestExtensions& out,
                                    QString* error) const
{
    // Without {holder.*} placeholders the extensions from read are final, and the holder is not
    // looked at. With them, the names are built anew from the text for this holder, and the result
    // is false if that fails.
    out = mExtensions;
    return !mAltNamesNameHolder || out.setAltNames(mAltNames, error, holderPlaceholders(holder));
}

// Everything from --enroll to the end of the list; read relies on --enroll being the first of
// them.
QList<QCommandLineOption> CRequestOptions::enrolOptions() { return options().mid(Enroll); }

// Goes from the request's options to the enrolment's and stops at the first error, with the
// members set up to that point left as they are.
bool CRequestOptions::read(const QCommandLineParser& parser, bool enrolOffered)
{
    auto refuse = [](const QString& why) {
        CTerminal::error(why);
        return false;
    };
    QString why;
    // A holder's {holder.*} values come in per card (extensionsFor); checked here with values
    // that suit every kind of name.
    mAltNames = parser.value(option(San));
    mAltNamesNameHolder = mAltNames.contains(QLatin1String("{holder."));
    const CRequestHolder sample{QStringLiteral("x"), QStringLiteral("x"),
                                QStringLiteral("x@example.org"), QStringLiteral("x@example.org")};
    const CPlaceholderResolver resolve = holderPlaceholders(&sample);
    // When --san has holder placeholders, mExtensions now holds the sample's names. They must not
    // reach a real request, which is why extensionsFor sets them again. Options that were not
    // given come in here as empty text.
    if (!mExtensions.setAltNames(mAltNames, &why, resolve) ||
        !mExtensions.setExtendedKeyUsages(parser.value(option(Eku)), &why) ||
        !mExtensions.setKeyUsages(parser.value(option(KeyUsage)), &why))
        return refuse(why);
    if (parser.isSet(option(Challenge))) {
        if (!readSecret(parser.value(option(Challenge)), mChallenge))
            return false;
        // The password's checks of the request itself, on a request of no use.
        std::unique_ptr<X509_REQ, void (*)(X509_REQ*)> probe(X509_REQ_new(), X509_REQ_free);
        // The extensions added are empty ones, so a failure here concerns the password and is
        // reported with the name of its file.
        if (!probe || !CRequestExtensions().addTo(probe.get(), &mChallenge, &why))
            return refuse(QStringLiteral("%1: %2").arg(parser.value(option(Challenge)), why));
    }
    // The contents alone would miss an option given with an empty value, such as --san "", so the
    // loop also counts each option that is set.
    mShapes = !mExtensions.isEmpty() || !mChallenge.empty();
    for (const QCommandLineOption& o : requestOptions())
        mShapes = mShapes || parser.isSet(o);
    // A subcommand without the enrolment options has not declared them, and Qt warns when a parser
    // is asked about an option it does not know.
    if (!enrolOffered)
        return true;

    mEnrols = parser.isSet(option(Enroll));
    // The options that make sense only beside --enroll, which is itself skipped as the first.
    const QList<QCommandLineOption> companions = enrolOptions().mid(1);
    if (!mEnrols) {
        for (const QCommandLineOption& o : companions)
            if (parser.isSet(o))
                return refuse(CCliText::tr("--%1 goes with --enroll.").arg(o.names().first()));
        return true;
    }
    if (!CEnrollUrl::parse(parser.value(option(Enroll)), mCa.url, &why))
        return refuse(why);
    const bool scep = mCa.url.protocol == CEnrollUrl::Scep;
    for (const QCommandLineOption& o : companions) {
        // The fingerprint is the one companion for SCEP, all the others are for CMP. Options are
        // compared by their names because QCommandLineOption has no equality operator. With a scep
        // address, --cmp-key gives forScep false against scep true and is refused.
        const bool forScep = o.names() == option(Fingerprint).names();
        if (parser.isSet(o) && forScep != scep)
            return refuse(CCliText::tr("--%1 is for %2 enrolment, and %3 is a %4 address.")
                              .arg(o.names().first(),
                                   forScep ? QStringLiteral("SCEP") : QStringLiteral("CMP"),
                                   mCa.url.text(),
                                   scep ? QStringLiteral("SCEP") : QStringLiteral("CMP")));
    }
    if (scep) {
        if (parser.isSet(option(Fingerprint))) {
            QString hex = parser.value(option(Fingerprint));
            // A fingerprint with colons has 95 characters, 64 digits and 31 colons. Without the
            // colons it passes the pattern and becomes 32 bytes. If the option is absent,
            // caFingerprint stays empty, which enrol takes as leave to trust the first CA.
            hex.remove(QLatin1Char(':'));
            static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
            if (!sha256.match(hex).hasMatch())
                return refuse(CCliText::tr("--enroll-ca-fingerprint needs the CA certificate's "
                                           "SHA-256: 64 hexadecimal digits, colons allowed."));
            mCa.caFingerprint = QByteArray::fromHex(hex.toLatin1());
        }
        return true;
    }
    const bool mac = parser.isSet(option(CmpSecret));
    const bool signature = parser.isSet(option(CmpCert)) || parser.isSet(option(CmpKey));
    // Equal means that both kinds of protection were given or neither; exactly one is needed.
    // Either of --cmp-cert and --cmp-key counts as the signature kind, so that half a pair gets
    // its own message below.
    if (mac == signature)
        return refuse(CCliText::tr("CMP enrolment needs --cmp-secret-file FILE or --cmp-cert "
                                   "FILE --cmp-key FILE."));
    if (mac) {
        if (!readSecret(parser.value(option(CmpSecret)), mCmpSecret))
            return false;
        // Only a pointer to the text is stored. It leads into mCmpSecret, which must therefore not
        // be replaced or moved while mCa is in use; that copying the class is forbidden helps to
        // keep this so.
        mCa.cmp.secret = &mCmpSecret.text();
        mCa.cmp.reference = parser.value(option(CmpReference)).toUtf8();
    } else {
        if (!parser.isSet(option(CmpCert)) || !parser.isSet(option(CmpKey)))
            return refuse(CCliText::tr("--cmp-cert and --cmp-key go together."));
        if (parser.isSet(option(CmpReference)))
            return refuse(CCliText::tr("--cmp-reference goes with --cmp-secret-file."));
        if (!readPublicFile(parser.value(option(CmpCert)), mCa.cmp.clientCertificate) ||
            !readSecret(parser.value(option(CmpKey)), mCmpKey))
            return false;
        // As with the MAC secret, this points into a member, here mCmpKey.
        mCa.cmp.clientKey = &mCmpKey.text();
    }
    if (parser.isSet(option(CmpTrusted)) &&
        !readPublicFile(parser.value(option(CmpTrusted)), mCa.cmp.trustedCertificates))
        return false;
    // The CMP settings carry an address of their own, which must be set before the client is asked
    // whether they are complete.
    mCa.cmp.url = mCa.url;
    if (!CCmpClient(mCa.cmp).ready(&why))
        return refuse(why);
    return true;
}

// Without SCEP enrolment every type passes. It answers from mEnrols and mCa, so it means something
// only after read.
bool CRequestOptions::suitsKeyType(ECardKeyType type) const
{
    if (!enrolsOverScep() || type == ECardKeyType::Rsa2048 || type == ECardKeyType::Rsa3072 ||
        type == ECardKeyType::Rsa4096)
        return true;
    CTerminal::error(
        CCliText::tr("SCEP enrolment needs an RSA key: the CA's answer is encrypted to it."));
    return false;
}

bool CRequestOptions::enrol(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
                            CCardObject& written, QString* error, QString* note)
{
    // Each call works on a copy, so that the fingerprint remembered during the run can be filled
    // in without changing mCa, which other threads may be reading.
    CCardEnrolment ca = mCa;
    const bool firstTrust = enrolsOverScep() && mCa.caFingerprint.isEmpty();
    if (firstTrust) {
        // The lock covers just the copying of the fingerprint and is released before the exchange
        // with the CA. For the first enrolment the value is still empty.
        std::lock_guard<std::mutex> guard(mTrustMutex);
        ca.caFingerprint = mTrustedCa;
    }
    QByteArray issuing;
    // issuing receives the issuing CA's certificate. It matters only when no fingerprint was
    // given; if it comes back empty there is nothing to remember.
    if (!ca.enrol(objects, id, request, written, error, &issuing))
        return false;
    if (!firstTrust || issuing.isEmpty())
        return true;
    std::lock_guard<std::mutex> guard(mTrustMutex);
    // A CA that is already remembered is kept, and no second note is made.
    if (!mTrustedCa.isEmpty())
        return true;
    // The same form as a fingerprint given by option, 32 bytes of SHA-256, so that later calls can
    // use it in its place.
    mTrustedCa = QCryptographicHash::hash(issuing, QCryptographicHash::Sha256);
    CCardObject described;
    CCardObjects::parseCertificate(issuing, described);
    if (note)
        *note = CCliText::tr("Trusted the CA \"%1\" as the SCEP server at %2 presented it "
                             "(SHA-256 %3); --enroll-ca-fingerprint pins it.")
                    .arg(described.subject, mCa.url.text(), fingerprintText(mTrustedCa));
    return true;
}
