// What a certificate request says beyond its subject: who the holder is (subject
// alternative names), what the key is for (extended key usage, key usage), and the
// challenge password a CA may ask for. Parsed from the lists the options take, refused
// with a message naming the value that does not parse, and added to a PKCS#10 request as
// its extensionRequest and challengePassword attributes before its signed part is taken.
//
//   CRequestExtensions ext;
//   if (!ext.setAltNames("email:{holder.email},upn:ann@corp.example", &error, resolver) ||
//       !ext.setExtendedKeyUsages("clientAuth,smartcardLogon", &error) ||
//       !ext.setKeyUsages("digitalSignature,keyEncipherment", &error))
//       fail(error);                       // before the card is touched
//   ...
//   X509_REQ_set_pubkey(req, key);
//   ext.addTo(req, &challenge, &error);    // then the TBS bytes, then C_Sign
#pragma once
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <openssl/x509.h>

class CSecretBytes;

struct CSubjectAltName {
    // email: rfc822Name, upn: the otherName 1.3.6.1.4.1.311.20.2.3 as UTF8String,
    // dns: dNSName, uri: uniformResourceIdentifier.
    enum Kind { Email, Upn, Dns, Uri };
    Kind kind = Email;
    QString value;

    // "email:ann@example.org", as a list entry of --san.
    QString text() const;
    bool operator==(const CSubjectAltName& o) const { return kind == o.kind && value == o.value; }
};

// A placeholder's value ({holder.email}: name "holder.email"); false with *error for a
// name the caller does not know.
using CPlaceholderResolver =
    std::function<bool(const QString& name, QString& value, QString* error)>;
// text with each {name} replaced through resolve, in *out. False with *unclosed set for a
// brace outside a placeholder, or with resolve's *error.
bool fillPlaceholders(const QString& text, const CPlaceholderResolver& resolve, QString* out,
                      bool* unclosed, QString* error);

// The card holder's values that {holder.id}, {holder.name}, {holder.email} and
// {holder.upn} stand for: the inventory's holder of the card.
struct CRequestHolder {
    QString id, name, email, upn;
};
// The resolver of --san's placeholders for holder. Without a holder (null) a {holder.*}
// placeholder is refused, saying that no holder is known for the card; so is a value the
// holder lacks, and any other name, as unknown.
CPlaceholderResolver holderPlaceholders(const CRequestHolder* holder);

class CRequestExtensions {
    Q_DECLARE_TR_FUNCTIONS(CRequestExtensions)
public:
    // Key usage bits as RFC 5280 numbers them (digitalSignature is bit 0).
    enum KeyUsage : unsigned {
        DigitalSignature = 1u << 0,
        NonRepudiation = 1u << 1,
        KeyEncipherment = 1u << 2,
        KeyAgreement = 1u << 4,
    };

    QList<CSubjectAltName> altNames;  // in the order given
    QStringList extendedKeyUsages;    // dotted OIDs, in the order given, each once
    unsigned keyUsage = 0;            // KeyUsage bits

    bool isEmpty() const
    {
        return altNames.isEmpty() && extendedKeyUsages.isEmpty() && keyUsage == 0;
    }
    bool operator==(const CRequestExtensions& o) const
    {
        return altNames == o.altNames && extendedKeyUsages == o.extendedKeyUsages &&
               keyUsage == o.keyUsage;
    }

    // --san LIST: comma-separated email:ADDR, upn:NAME, dns:NAME, uri:URI. The list is
    // split first and each value's placeholders ({name}) are replaced through resolve
    // afterwards, so that a value (a holder's name with a comma in it) never adds an
    // entry; without resolve a placeholder stays as it is and the value is checked with
    // it. An empty list gives no names. Nothing changes when false.
    bool setAltNames(const QString& list, QString* error,
                     const CPlaceholderResolver& resolve = CPlaceholderResolver());
    // --eku LIST: clientAuth, smartcardLogon (1.3.6.1.4.1.311.20.2.2), emailProtection,
    // codeSigning or dotted OIDs.
    bool setExtendedKeyUsages(const QString& list, QString* error);
    // --key-usage LIST: digitalSignature, keyEncipherment, keyAgreement, nonRepudiation.
    bool setKeyUsages(const QString& list, QString* error);

    // The lists back as the options take them (known OIDs by their names).
    QString altNamesText() const;
    QString extendedKeyUsagesText() const;
    QString keyUsageText() const;

    // Adds the extensions to the request as its extensionRequest attribute (key usage
    // critical, the others not) and, when given, the challenge password as its
    // challengePassword attribute. Call it after the public key is set and before the
    // request's signed part is encoded: the signature covers both.
    bool addTo(X509_REQ* req, const CSecretBytes* challengePassword, QString* error) const;

    // The subject and extensions of an existing certificate (PEM or DER), for a renewal's
    // request: the subject as "/CN=.../O=..." (a '/' or '\' in a value escaped with '\'),
    // the alternative names, extended key usages and key usage bits this class knows.
    // What it does not know (an IP address name, the CA's own key usage bits) is left out
    // and described in *dropped.
    static bool fromCertificate(const QByteArray& certificate, QString& subject,
                                CRequestExtensions& out, QStringList* dropped, QString* error);

private:
    // The list's entries, trimmed; none for an empty list; false for an empty entry.
    static bool entriesOf(const QString& list, QStringList& entries, QString* error);
};
