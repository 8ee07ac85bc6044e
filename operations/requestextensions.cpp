/*
 * Turns comma-separated option lists into subject alternative names, extended key usages and key
 * usage bits, encodes them into a PKCS#10 request, and reads the same three back from an existing
 * certificate. The three setters split their list with entriesOf, collect into locals and assign
 * the member last, so a refused list leaves the object as it was. The name tables are searched
 * from text to value when parsing and from value to text when printing. validValue judges names
 * from options and from certificates alike. addTo encodes whatever the members hold, so the
 * setters or fromCertificate come before it.
 */
#include "operations/requestextensions.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QRegularExpression>
#include <QUrl>
#include <cstring>
#include <memory>

#include "operations/cardobjects.h"
#include "operations/secretbytes.h"

namespace {

// The freeing function is a template argument, so the unique_ptr stores no function pointer and
// each OpenSSL type gets a deleter type of its own.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Obj = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using BitString = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
void freeNames(GENERAL_NAMES* n) { GENERAL_NAMES_free(n); }
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, freeNames>>;
// Frees the OIDs along with the stack that holds them. It takes a single pointer so that it fits
// Deleter; fromCertificate also calls it directly.
void freeEku(EXTENDED_KEY_USAGE* e) { sk_ASN1_OBJECT_pop_free(e, ASN1_OBJECT_free); }
using Eku = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, freeEku>>;
// Frees the extensions together with their stack, so addTo can return at any step without
// releasing the ones already pushed.
void freeExtensions(STACK_OF(X509_EXTENSION) * s)
{
    sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
using Extensions =
    std::unique_ptr<STACK_OF(X509_EXTENSION), Deleter<STACK_OF(X509_EXTENSION), freeExtensions>>;

// Serves both directions: generalName encodes it as the otherName's type and knownName compares it
// with the output of oidText, so it has to stay in dotted form.
const char kUpnOid[] = "1.3.6.1.4.1.311.20.2.3";
constexpr int kMaxChallengeChars = 255;  // ub-challengePassword of PKCS #9

struct NamedOid {
    const char* name;
    const char* oid;
};
// Searched by name in setExtendedKeyUsages and by OID in extendedKeyUsagesText. The object stores
// OIDs alone, so a usage that has no entry here can still be given as a dotted OID and is printed
// as one.
const NamedOid kExtendedKeyUsages[] = {
    {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"smartcardLogon", "1.3.6.1.4.1.311.20.2.2"},
    {"emailProtection", "1.3.6.1.5.5.7.3.4"},
    {"codeSigning", "1.3.6.1.5.5.7.3.3"},
};

struct NamedBit {
    const char* name;
    unsigned bit;
};
// The order here is the order in which keyUsageText prints, whatever order the option had. A bit
// added here also belongs in the known mask of fromCertificate, or a renewal reports it as
// dropped.
const NamedBit kKeyUsages[] = {
    {"digitalSignature", CRequestExtensions::DigitalSignature},
    {"nonRepudiation", CRequestExtensions::NonRepudiation},
    {"keyEncipherment", CRequestExtensions::KeyEncipherment},
    {"keyAgreement", CRequestExtensions::KeyAgreement},
};
// The key usage bits of RFC 5280 by number, for what a certificate has beyond the four.
const char* const kKeyUsageBitNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                         "dataEncipherment", "keyAgreement",   "keyCertSign",
                                         "cRLSign",          "encipherOnly",   "decipherOnly"};

struct KindName {
    CSubjectAltName::Kind kind;
    const char* prefix;
};
// Maps an entry's prefix to its kind in setAltNames and back in kindPrefix. A new kind also needs
// a case in validValue and knownName, and a branch in generalName, where a kind that is not tested
// for is encoded as a URI.
const KindName kKinds[] = {{CSubjectAltName::Email, "email"},
                           {CSubjectAltName::Upn, "upn"},
                           {CSubjectAltName::Dns, "dns"},
                           {CSubjectAltName::Uri, "uri"}};

// Accepts 0x21 to 0x7e, so a space is refused as well as controls and non-ASCII. Email and URI
// values need this because generalName writes them as IA5String, which has no room for other
// characters.
bool printableAscii(const QString& v)
{
    for (const QChar c : v)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    // The loop finds nothing wrong with an empty string, so it is refused here.
    return !v.isEmpty();
}

// Letters, digits and hyphens in labels of at most 63, no label empty or starting or
// ending with a hyphen; a leading "*." for a wildcard name.
bool hostName(QString v, bool wildcard)
{
    // The rest is checked as an ordinary name: "*.example.org" is judged as "example.org", and
    // "*." alone leaves nothing and is refused. A star in another place, as in "a.*.org", fails
    // the label pattern.
    if (wildcard && v.startsWith(QLatin1String("*.")))
        v = v.mid(2);
    // The limit counts the dots but not a "*." that was just removed.
    if (v.isEmpty() || v.size() > 253)
        return false;
    // One character, or a first and a last one around at most 61 others, which gives the 63. The
    // last class has no hyphen, so "a-" does not match while "a-b" does.
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = v.split(QLatin1Char('.'));
    // Two dots in a row or a dot at the end give an empty label, which the pattern refuses;
    // "example.org." is therefore not accepted.
    for (const QString& l : labels)
        if (!label.match(l).hasMatch())
            return false;
    return true;
}

// Decides whether a value may stand in a name of this kind. setAltNames calls it after
// placeholders are filled in, and knownName calls it on what a certificate holds, so both sources
// obey the same rules.
bool validValue(CSubjectAltName::Kind kind, const QString& v)
{
    switch (kind) {
    case CSubjectAltName::Email: {
        const int at = v.indexOf(QLatin1Char('@'));
        // Exactly one '@' with something before it and a host name after it. A missing '@' gives
        // -1 and fails at > 0. The wildcard form is off, so "ann@*.example.org" is refused, while
        // a single label as in "ann@localhost" passes.
        return printableAscii(v) && at > 0 && at == v.lastIndexOf(QLatin1Char('@')) &&
               hostName(v.mid(at + 1), false);
    }
    case CSubjectAltName::Upn: {
        const int at = v.indexOf(QLatin1Char('@'));
        // Unlike an email address a UPN may hold non-ASCII letters, since it is encoded as a
        // UTF8String. Only white space and control characters are refused.
        for (const QChar c : v)
            if (c.isSpace() || c.category() == QChar::Other_Control)
                return false;
        // Something must stand on both sides of the first '@'. In "a@b" it is at 1 and the size is
        // 3, so 1 < 2 holds; in "a@" the test is 1 < 1 and fails.
        return at > 0 && at < v.size() - 1;
    }
    case CSubjectAltName::Dns:
        return hostName(v, true);
    case CSubjectAltName::Uri: {
        if (!printableAscii(v))
            return false;
        const QUrl url(v, QUrl::StrictMode);
        return url.isValid() && !url.scheme().isEmpty() && !url.isRelative();
    }
    }
    return false;
}

const char* kindPrefix(CSubjectAltName::Kind kind)
{
    for (const KindName& k : kKinds)
        if (k.kind == kind)
            return k.prefix;
    return "?";
}

// A dotted OID OpenSSL can encode: at least two arcs, the first 0, 1 or 2.
bool dottedOid(const QString& text)
{
    // An arc has no leading zeros, so one OID has one spelling and comparing the texts is enough
    // to find duplicates.
    static const QRegularExpression shape(QStringLiteral("^[0-2](\\.(0|[1-9][0-9]*))+$"));
    if (!shape.match(text).hasMatch())
        return false;
    // The shape alone is not enough: "1.40.1" matches it, but below 0 and 1 the second arc must be
    // less than 40, and OpenSSL refuses to encode it. The 1 keeps OpenSSL from looking the text up
    // as a name.
    Obj obj(OBJ_txt2obj(text.toLatin1().constData(), 1));
    return bool(obj);
}

// Always the dotted form, even for an OID OpenSSL has a name for, because callers compare and
// store the digits. OBJ_obj2txt returns the length it needs, so a text that does not fit in the
// buffer comes back empty rather than cut off.
QString oidText(const ASN1_OBJECT* obj)
{
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 && n < int(sizeof buf) ? QString::fromLatin1(buf, n) : QString();
}

// Converts from whatever string type the value was encoded with. OpenSSL allocates the buffer,
// which is freed here once QString has its copy; on failure it stays null, which OPENSSL_free
// accepts, and the result is an empty string.
QString asn1Utf8(const ASN1_STRING* s)
{
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    QString text = n >= 0 ? QString::fromUtf8(reinterpret_cast<const char*>(out), n) : QString();
    OPENSSL_free(out);
    return text;
}

// Encodes value as the extension nid and appends it to exts. The void pointer hides the type from
// the compiler, so value must be the structure OpenSSL expects for nid, such as GENERAL_NAMES for
// the alternative names. The value is only read and remains the caller's to free.
bool addExtension(STACK_OF(X509_EXTENSION) * exts, int nid, bool critical, void* value)
{
    X509_EXTENSION* ext = X509V3_EXT_i2d(nid, critical ? 1 : 0, value);
    if (!ext)
        return false;
    // The stack owns the extension only after a successful push; until then it has to be freed
    // here.
    if (!sk_X509_EXTENSION_push(exts, ext)) {
        X509_EXTENSION_free(ext);
        return false;
    }
    return true;
}

// Builds one OpenSSL name from an entry that validValue has accepted. The caller owns the result;
// null means that an allocation or an encoding step failed and that everything made on the way has
// been freed.
GENERAL_NAME* generalName(const CSubjectAltName& n)
{
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (!g)
        return nullptr;
    const QByteArray value = n.value.toUtf8();
    bool ok = false;
    if (n.kind == CSubjectAltName::Upn) {
        // otherName: the type's OID and an explicitly tagged UTF8String.
        Obj type(OBJ_txt2obj(kUpnOid, 1));
        ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
        ASN1_TYPE* any = ASN1_TYPE_new();
        if (type && text && any && ASN1_STRING_set(text, value.constData(), value.size())) {
            // The ASN1_TYPE now owns the string. Clearing text keeps the free call below from
            // releasing it a second time.
            ASN1_TYPE_set(any, V_ASN1_UTF8STRING, text);
            text = nullptr;
            // On success g owns both the OID and the value, so both are let go of below. On
            // failure they are still owned here and are freed at the end of the branch.
            ok = GENERAL_NAME_set0_othername(g, type.get(), any) == 1;
            if (ok) {
                type.release();
                any = nullptr;
            }
        }
        ASN1_UTF8STRING_free(text);
        ASN1_TYPE_free(any);
    } else {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (text && ASN1_STRING_set(text, value.constData(), value.size())) {
            const int type = n.kind == CSubjectAltName::Email ? GEN_EMAIL
                             : n.kind == CSubjectAltName::Dns ? GEN_DNS
                                                              : GEN_URI;
            // Takes the string over and reports no result, so the step counts as done once the
            // bytes have been copied into text.
            GENERAL_NAME_set0_value(g, type, text);
            text = nullptr;
            ok = true;
        }
        ASN1_IA5STRING_free(text);
    }
    if (!ok) {
        // Also frees a value that was already attached to g.
        GENERAL_NAME_free(g);
        return nullptr;
    }
    return g;
}

// One name of a certificate as this class knows it; false with a description when it
// knows none.
bool knownName(const GENERAL_NAME* g, CSubjectAltName& out, QString& description)
{
    // Stays owned by g, like the otherName parts below, so nothing read here is freed.
    int type = 0;
    void* value = GENERAL_NAME_get0_value(g, &type);
    switch (type) {
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
        out.kind = type == GEN_EMAIL ? CSubjectAltName::Email
                   : type == GEN_DNS ? CSubjectAltName::Dns
                                     : CSubjectAltName::Uri;
        out.value = asn1Utf8(static_cast<ASN1_IA5STRING*>(value));
        break;
    case GEN_OTHERNAME: {
        ASN1_OBJECT* oid = nullptr;
        ASN1_TYPE* any = nullptr;
        GENERAL_NAME_get0_otherName(g, &oid, &any);
        const QString oidName = oidText(oid);
        // The OID alone does not settle it: the value must also be a UTF8String, because the union
        // member read below is valid for that type only.
        if (oidName != QLatin1String(kUpnOid) || !any || any->type != V_ASN1_UTF8STRING) {
            description =
                QCoreApplication::translate("CRequestExtensions", "other name %1").arg(oidName);
            return false;
        }
        out.kind = CSubjectAltName::Upn;
        out.value = asn1Utf8(any->value.utf8string);
        break;
    }
    case GEN_IPADD:
        description = QCoreApplication::translate("CRequestExtensions", "IP address");
        return false;
    case GEN_DIRNAME:
        description = QCoreApplication::translate("CRequestExtensions", "directory name");
        return false;
    default:
        description =
            QCoreApplication::translate("CRequestExtensions", "name of type %1").arg(type);
        return false;
    }
    // A certificate may hold a name setAltNames would refuse, such as an email address without a
    // domain. It is reported by its text instead of being carried into a renewal. The kind and
    // value of out are already set by then, so the caller must drop out when the result is false.
    if (!validValue(out.kind, out.value)) {
        description = out.text();
        return false;
    }
    return true;
}

QString nameEntryText(const X509_NAME_ENTRY* e)
{
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    // The short name ("CN"), as subjects are written; an unknown type by its OID.
    const int nid = OBJ_obj2nid(obj);
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const QString type = shortName ? QString::fromLatin1(shortName) : oidText(obj);
    QString value = asn1Utf8(X509_NAME_ENTRY_get_data(e));
    // Backslashes are doubled before slashes are escaped; the other way round, the backslash added
    // for a slash would be doubled too. A value a\b/c becomes a\\b\/c.
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    value.replace(QLatin1String("/"), QLatin1String("\\/"));
    return QStringLiteral("/%1=%2").arg(type, value);
}

}  // namespace

CPlaceholderResolver holderPlaceholders(const CRequestHolder* holder)
{
    const bool known = holder != nullptr;
    // The resolver keeps copies of the values, so it can be called after the holder it was made
    // from is gone.
    const CRequestHolder values = known ? *holder : CRequestHolder();
    return [known, values](const QString& name, QString& value, QString* error) {
        const QPair<const char*, const QString*> fields[] = {{"holder.id", &values.id},
                                                             {"holder.name", &values.name},
                                                             {"holder.email", &values.email},
                                                             {"holder.upn", &values.upn}};
        for (const auto& field : fields) {
            if (name != QLatin1String(field.first))
                continue;
            // A known name with nothing to put in its place is an error, not an empty replacement,
            // which could turn "upn:{holder.id}@corp.example" into a name without its first part.
            if (!known || field.second->isEmpty()) {
                if (error)
                    *error =
                        known
                            ? CRequestExtensions::tr("The card's holder %1 has no value for {%2}.")
                                  .arg(values.id, name)
                            : CRequestExtensions::tr(
                                  "{%1} stands for the card's holder, and no holder is "
                                  "known for the card.")
                                  .arg(name);
                return false;
            }
            value = *field.second;
            return true;
        }
        if (error)
            *error = CRequestExtensions::tr("The alternative names have an unknown placeholder "
                                            "{%1} (known: {holder.id}, {holder.name}, "
                                            "{holder.email}, {holder.upn}).")
                         .arg(name);
        return false;
    };
}

QString CSubjectAltName::text() const
{
    return QStringLiteral("%1:%2").arg(QLatin1String(kindPrefix(kind)), value);
}

// On false the entries may already hold the ones before the empty entry; the setters discard them.
bool CRequestExtensions::entriesOf(const QString& list, QStringList& entries, QString* error)
{
    entries.clear();
    // A blank list means no entries and is tested first, because split would return one empty part
    // and the loop would refuse it.
    if (list.trimmed().isEmpty())
        return true;
    const QStringList parts = list.split(QLatin1Char(','));
    for (const QString& part : parts) {
        // "a,,b" and "a," are both refused, so a stray comma is reported instead of being skipped.
        if (part.trimmed().isEmpty()) {
            if (error)
                *error = tr("The list \"%1\" has an empty entry.").arg(list);
            return false;
        }
        entries << part.trimmed();
    }
    return true;
}

bool fillPlaceholders(const QString& text, const CPlaceholderResolver& resolve, QString* out,
                      bool* unclosed, QString* error)
{
    // A name may be empty but holds no braces. Once these matches are removed, a brace that is
    // left has no partner: "{a" keeps one and is refused before resolve is called.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    *unclosed =
        QString(text).remove(placeholder).contains(QRegularExpression(QStringLiteral("[{}]")));
    if (*unclosed)
        return false;
    // Collected apart from *out because setAltNames passes one string as both text and *out; the
    // source has to stay whole until the last piece is copied.
    QString filled;
    int at = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous placeholder and this one. For "{holder.id}@x"
        // nothing precedes the match, at becomes 11, and "@x" is added after the loop.
        // Replacements are not searched again, so braces inside a holder's value stay as they are.
        filled += text.mid(at, m.capturedStart() - at);
        QString part;
        if (!resolve(m.captured(1), part, error))
            return false;
        filled += part;
        at = m.capturedEnd();
    }
    *out = filled + text.mid(at);
    return true;
}

bool CRequestExtensions::setAltNames(const QString& list, QString* error,
                                     const CPlaceholderResolver& resolve)
{
    QList<CSubjectAltName> names;
    QStringList entries;
    if (!entriesOf(list, entries, error))
        return false;
    for (const QString& entry : entries) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        CSubjectAltName name;
        bool known = false;
        for (const KindName& k : kKinds)
            if (colon > 0 && entry.left(colon) == QLatin1String(k.prefix)) {
                name.kind = k.kind;
                known = true;
            }
        if (!known) {
            if (error)
                *error = tr("The alternative name \"%1\" is not one of email:ADDRESS, upn:NAME, "
                            "dns:NAME or uri:URI.")
                             .arg(entry);
            return false;
        }
        QString value = entry.mid(colon + 1);
        bool unclosed = false;
        if (resolve && !fillPlaceholders(value, resolve, &value, &unclosed, error)) {
            // fillPlaceholders leaves *error alone for a stray brace, so the message is made here,
            // where the whole entry is known. In the other case resolve has had its chance to set
            // it and it is kept.
            if (unclosed && error)
                *error = tr("The alternative name \"%1\" has an unclosed placeholder.").arg(entry);
            return false;
        }
        name.value = value;
        // Checked after the replacement, so a holder's value has to meet the same rules as typed
        // text. The value is not trimmed: in "dns: a.example" the space after the colon makes it
        // invalid.
        if (!validValue(name.kind, value)) {
            if (error)
                *error = value.isEmpty()
                             ? tr("The alternative name \"%1\" has no value.").arg(entry)
                             : tr("The alternative name \"%1\" is not a valid %2.")
                                   .arg(name.text(), QLatin1String(kindPrefix(name.kind)));
            return false;
        }
        names.append(name);
    }
    altNames = names;
    return true;
}

bool CRequestExtensions::setExtendedKeyUsages(const QString& list, QString* error)
{
    QStringList oids;
    QStringList entries;
    if (!entriesOf(list, entries, error))
        return false;
    for (const QString& entry : entries) {
        QString oid;
        for (const NamedOid& k : kExtendedKeyUsages)
            if (entry == QLatin1String(k.name))
                oid = QLatin1String(k.oid);
        // The names come first, and other text must then be a dotted OID that OpenSSL can encode,
        // so that addTo does not meet an unreadable one later.
        if (oid.isEmpty() && dottedOid(entry))
            oid = entry;
        if (oid.isEmpty()) {
            if (error)
                *error = tr("The extended key usage \"%1\" is not clientAuth, smartcardLogon, "
                            "emailProtection, codeSigning or a dotted OID.")
                             .arg(entry);
            return false;
        }
        // Compared as OIDs, so "clientAuth,1.3.6.1.5.5.7.3.2" gives one entry.
        if (!oids.contains(oid))
            oids << oid;
    }
    extendedKeyUsages = oids;
    return true;
}

bool CRequestExtensions::setKeyUsages(const QString& list, QString* error)
{
    unsigned bits = 0;
    QStringList entries;
    if (!entriesOf(list, entries, error))
        return false;
    for (const QString& entry : entries) {
        unsigned bit = 0;
        for (const NamedBit& k : kKeyUsages)
            if (entry == QLatin1String(k.name))
                bit = k.bit;
        // No usage has the value 0, so 0 can stand for a name that was not found.
        if (!bit) {
            if (error)
                *error = tr("The key usage \"%1\" is not digitalSignature, keyEncipherment, "
                            "keyAgreement or nonRepudiation.")
                             .arg(entry);
            return false;
        }
        // A repeated name changes nothing. "digitalSignature,keyEncipherment" gives 1 | 4 = 5.
        bits |= bit;
    }
    keyUsage = bits;
    return true;
}

QString CRequestExtensions::altNamesText() const
{
    QStringList out;
    for (const CSubjectAltName& n : altNames)
        out << n.text();
    return out.join(QLatin1Char(','));
}

QString CRequestExtensions::extendedKeyUsagesText() const
{
    QStringList out;
    for (const QString& oid : extendedKeyUsages) {
        // The OID stays as the text when the table has no name for it; setExtendedKeyUsages
        // accepts either form.
        QString text = oid;
        for (const NamedOid& k : kExtendedKeyUsages)
            if (oid == QLatin1String(k.oid))
                text = QLatin1String(k.name);
        out << text;
    }
    return out.join(QLatin1Char(','));
}

QString CRequestExtensions::keyUsageText() const
{
    QStringList out;
    for (const NamedBit& k : kKeyUsages)
        if (keyUsage & k.bit)
            out << QLatin1String(k.name);
    return out.join(QLatin1Char(','));
}

bool CRequestExtensions::addTo(X509_REQ* req, const CSecretBytes* challengePassword,
                               QString* error) const
{
    auto encodingFailed = [&]() {
        if (error)
            *error = tr("OpenSSL could not encode the request's extensions.");
        return false;
    };
    // The password is checked before anything is added, so a refused one leaves the request
    // untouched.
    if (challengePassword) {
        // Valid UTF-8 comes back from QString unchanged; anything else does not.
        QString text = QString::fromUtf8(challengePassword->text().data(),
                                         int(challengePassword->text().size()));
        QByteArray again = text.toUtf8();
        // An invalid byte such as 0xFF is read as U+FFFD and written back as EF BF BD, so the
        // comparison fails. The length counts QString's UTF-16 units, not bytes.
        const bool fits = !challengePassword->empty() && text.size() <= kMaxChallengeChars &&
                          again == QByteArray::fromRawData(challengePassword->text().data(),
                                                           challengePassword->size());
        // Both copies hold the password, so they are overwritten before either way out; the result
        // was computed above because it reads them.
        wipeText(text);
        explicit_bzero(again.data(), size_t(again.size()));
        if (!fits) {
            if (error)
                *error = tr("The challenge password must be 1 to %1 characters of UTF-8 text.")
                             .arg(kMaxChallengeChars);
            return false;
        }
    }
    Extensions exts(sk_X509_EXTENSION_new_null());
    if (!exts)
        return encodingFailed();
    if (!altNames.isEmpty()) {
        Names names(GENERAL_NAMES_new());
        if (!names)
            return encodingFailed();
        for (const CSubjectAltName& n : altNames) {
            // The push hands g to the stack. If it fails, g is still owned here, and the free call
            // accepts the null of a failed generalName.
            GENERAL_NAME* g = generalName(n);
            if (!g || !sk_GENERAL_NAME_push(names.get(), g)) {
                GENERAL_NAME_free(g);
                return encodingFailed();
            }
        }
        if (!addExtension(exts.get(), NID_subject_alt_name, false, names.get()))
            return encodingFailed();
    }
    if (!extendedKeyUsages.isEmpty()) {
        Eku eku(sk_ASN1_OBJECT_new_null());
        if (!eku)
            return encodingFailed();
        for (const QString& oid : extendedKeyUsages) {
            ASN1_OBJECT* obj = OBJ_txt2obj(oid.toLatin1().constData(), 1);
            if (!obj || !sk_ASN1_OBJECT_push(eku.get(), obj)) {
                ASN1_OBJECT_free(obj);
                return encodingFailed();
            }
        }
        if (!addExtension(exts.get(), NID_ext_key_usage, false, eku.get()))
            return encodingFailed();
    }
    if (keyUsage) {
        BitString bits(ASN1_BIT_STRING_new());
        if (!bits)
            return encodingFailed();
        // ASN.1 counts bits from the most significant end, so the bits are set one by one instead
        // of copying the number. A keyUsage of 5 sets bits 0 and 2, which is the byte 0xA0.
        for (int bit = 0; bit < 9; ++bit)
            if ((keyUsage & (1u << bit)) && !ASN1_BIT_STRING_set_bit(bits.get(), bit, 1))
                return encodingFailed();
        // RFC 5280: conforming CAs mark key usage critical; the request asks for the same.
        if (!addExtension(exts.get(), NID_key_usage, true, bits.get()))
            return encodingFailed();
    }
    // With nothing to ask for, no extensionRequest attribute is added, rather than an empty one.
    // The request takes an encoded copy, so exts still frees its own.
    if (sk_X509_EXTENSION_num(exts.get()) > 0 && !X509_REQ_add_extensions(req, exts.get()))
        return encodingFailed();
    if (challengePassword &&
        !X509_REQ_add1_attr_by_NID(
            req, NID_pkcs9_challengePassword, MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(challengePassword->text().data()),
            int(challengePassword->text().size())))
        return encodingFailed();
    return true;
}

bool CRequestExtensions::fromCertificate(const QByteArray& certificate, QString& subject,
                                         CRequestExtensions& out, QStringList* dropped,
                                         QString* error)
{
    // Read the one way every certificate of the tool is read.
    CCardObject parsed;
    Cert cert;
    if (CCardObjects::parseCertificate(certificate, parsed)) {
        const auto* der = reinterpret_cast<const unsigned char*>(parsed.der.constData());
        // d2i_X509 moves the pointer it is given past what it read, hence the separate der. Data
        // that fails here gets the same message as data parseCertificate refuses, because cert is
        // null in both cases.
        cert.reset(d2i_X509(nullptr, &der, parsed.der.size()));
    }
    if (!cert) {
        if (error)
            *error = tr("The data is not an X.509 certificate (PEM or DER).");
        return false;
    }
    // Results are gathered in locals and handed over at the end, so the caller's subject, out and
    // dropped are unchanged on failure.
    CRequestExtensions ext;
    QStringList left;
    QString name;
    const X509_NAME* subj = X509_get_subject_name(cert.get());
    for (int i = 0; i < X509_NAME_entry_count(subj); ++i)
        name += nameEntryText(X509_NAME_get_entry(subj, i));
    // Receives each extension's critical flag but is not read: addTo decides the flags of the new
    // request itself.
    int critical = 0;
    if (auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            CSubjectAltName n;
            QString description;
            if (knownName(sk_GENERAL_NAME_value(names, i), n, description))
                ext.altNames << n;
            else
                left << description;
        }
        GENERAL_NAMES_free(names);
    }
    if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(cert.get(), NID_ext_key_usage, &critical, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            const QString oid = oidText(sk_ASN1_OBJECT_value(eku, i));
            // Keeps the rule that each OID is listed once, even if the certificate repeats one.
            if (!oid.isEmpty() && !ext.extendedKeyUsages.contains(oid))
                ext.extendedKeyUsages << oid;
        }
        freeEku(eku);
    }
    if (auto* bits = static_cast<ASN1_BIT_STRING*>(
            X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr))) {
        // The bit number is also the index into kKeyUsageBitNames, so the loop's limit and that
        // table's nine names belong together. A certificate with bits 0 and 5 gives keyUsage 1 and
        // "keyCertSign" in dropped.
        const unsigned known = DigitalSignature | NonRepudiation | KeyEncipherment | KeyAgreement;
        for (int bit = 0; bit < 9; ++bit) {
            if (!ASN1_BIT_STRING_get_bit(bits, bit))
                continue;
            if (known & (1u << bit))
                ext.keyUsage |= 1u << bit;
            else
                left << QString::fromLatin1(kKeyUsageBitNames[bit]);
        }
        ASN1_BIT_STRING_free(bits);
    }
    subject = name;
    out = ext;
    if (dropped)
        *dropped = left;
    return true;
}
