// Keys and certificates on a card: listing them, a key pair generated on the card, a
// PKCS#10 request signed by the card, a certificate written next to its key, exported
// and deleted with it. Plain QtCore and libcrypto; every card call goes through the
// module's function list on the caller's thread. Each step that touches a key (key
// generation, request, import, deletion) appends its audit line when auditing is set.
//
//   CCardObjects objects(slotId);
//   objects.setAudit(reader, serial, cardName);
//   objects.open(true);                       // a read-write session
//   objects.login(&pin);                      // the user's PIN; null: the module asks
//   CCardKeyPair key;
//   objects.generate(ECardKeyType::EcP256, "Signing", key, &error);
//   QByteArray pem;
//   objects.makeRequest(key.id, "/CN=NKL0001", pem, &error);
#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "operations/requestextensions.h"
#include "token/pkcs11.h"

class CCard;
class CInventoryRecorder;
struct CIssueTo;
struct CRecordFacts;
class CRequestExtensions;
class CSecretBytes;
class ICardKey;

enum class ECardKeyType { Rsa2048, Rsa3072, Rsa4096, EcP256, EcP384 };

// "rsa2048", "rsa3072", "rsa4096", "ec-p256", "ec-p384".
bool parseCardKeyType(const QString& text, ECardKeyType& type);
QString cardKeyTypeName(ECardKeyType type);
// Every key type, in the order above.
std::vector<ECardKeyType> allCardKeyTypes();

struct CCardObject {
    enum Kind { PrivateKey, PublicKey, Certificate, Other } kind = Other;
    CK_OBJECT_HANDLE handle = 0;
    QString keyType;  // "RSA 2048", "EC P-256"; for a certificate its key's
    QByteArray id;    // CKA_ID
    QString label;
    // Certificates only.
    QString subject, issuer, serial;  // serial in hexadecimal
    QDateTime notBefore, notAfter;    // UTC
    QByteArray sha256;                // of the DER, hexadecimal
    QByteArray der;
};

// "private key", "public key", "certificate", "other".
QString cardObjectKindName(CCardObject::Kind kind);
// One object as the command line's --json gives it.
QJsonObject cardObjectJson(const CCardObject& object);

struct CCardKeyPair {
    QByteArray id;  // SHA-1 of the public key's SubjectPublicKeyInfo
    QString keyType;
};

class CCardObjects {
    Q_DECLARE_TR_FUNCTIONS(CCardObjects)

public:
    explicit CCardObjects(CK_SLOT_ID slot);
    ~CCardObjects();
    CCardObjects(const CCardObjects&) = delete;
    CCardObjects& operator=(const CCardObjects&) = delete;

    // The card the audit lines name; without it no line is written.
    void setAudit(const QString& reader, const QString& serial, const QString& card);
    // The warning of the first audit line that could not be written (to be shown once),
    // or of the first step the card inventory could not record.
    QString auditWarning() const { return mAuditWarning; }
    // Each audited step is also recorded in inventory (which outlives this object), as part
    // of issue when the steps finish a station's issue of the card.
    void setInventory(CInventoryRecorder* inventory, const CIssueTo* issue = nullptr)
    {
        mInventory = inventory;
        mIssue = issue;
    }
    // A step of this object the inventory could not record.
    bool inventoryMissed() const { return mInventoryMissed; }
    // The inventory the steps are recorded in (null: none), and the card's serial as the
    // audit lines name it.
    CInventoryRecorder* inventory() const { return mInventory; }
    QString auditSerial() const { return mAuditSerial; }
    // The audit line of a step (operation "keygen", "csr", "import-cert", "delete-key") that
    // ended before it began because its log-in prompt was cancelled or its question
    // answered No.
    void auditCancelled(const QString& operation, const QString& message,
                        const QJsonObject& fields = QJsonObject());
    // The audit lines of an operation made of this object's steps (a renewal): its "started"
    // line before its first step, and its end ("done" or "failed"), which the inventory
    // records as an event of its own beside the steps' records.
    void auditStarted(const QString& operation, const QJsonObject& fields);
    void auditEnded(const QString& operation, bool ok, const QString& message,
                    const QJsonObject& fields, qint64 ms);

    // Keeps the work on the token card holds (its binding, see CCardBinding, when it has
    // one): the session opens only on that token, and a step that fails once it is gone
    // says so. Before open(); card outlives this object.
    void bindTo(CCard* card) { mBound = card; }
    // The bound card left its slot, or another is in it (one look at the token, unless
    // that is known already); false when not bound.
    bool cardLost();

    CK_RV open(bool readWrite);
    void close();
    // The user's log-in; a null PIN lets the module ask for it.
    CK_RV login(const QByteArray* pin);
    // What a refused log-in tells the user, for every place that logs the user in.
    static QString loginRefusal(CK_RV rv);
    bool loggedIn() const { return mLoggedIn; }

    // Every key and certificate the session may see.
    CK_RV list(std::vector<CCardObject>& out);
    // Whether the card's mechanism list offers the key type at its size (for EC, signing with
    // ECDSA-SHA256 or raw ECDSA); why not in *why.
    bool offers(ECardKeyType type, QString* why);
    // A key pair that signs and verifies (and for RSA decrypts and encrypts) and never
    // wraps, unwraps or derives; its private half private, sensitive, not extractable;
    // CKA_ID the SHA-1 of the public key's encoded form on both halves. Refused before any
    // change when the card does not offer the type.
    bool generate(ECardKeyType type, const QString& label, CCardKeyPair& out, QString* error);
    // A PKCS#10 request in PEM for the key pair, signed on the card with SHA-256 (ECDSA-SHA256,
    // or raw ECDSA over the digest the tool computes where the card lacks it); with ext its
    // extensionRequest, with challenge its challengePassword, both under the signature.
    bool makeRequest(const QByteArray& id, const QString& subject, QByteArray& pem, QString* error,
                     const CRequestExtensions* ext = nullptr,
                     const CSecretBytes* challenge = nullptr);
    // The key pair id as the enrolment protocols use it: signing and decrypting on the card in
    // this session, which must stay open and logged in while it is used. Null with *error
    // when the card holds no such key pair.
    std::unique_ptr<ICardKey> cardKey(const QByteArray& id, QString* error);
    // Whether the card can open what a CA encrypts to its RSA keys (C_Decrypt, an optional
    // entry of a module's function list, and CKM_RSA_PKCS for decryption); why not in *why.
    bool decrypts(QString* why);
    // Why an import was refused, for callers that offer a way on (the texts are for people).
    // Malformed: a certificate that cannot be taken as it stands (bytes after its DER, an end
    // of validity that is no time). SeveralMatch: more than one of the file's certificates
    // fits a key pair on the card.
    enum class ImportRefusal {
        None,
        NotACertificate,
        TooLarge,
        Malformed,
        NoMatchingKey,
        SeveralMatch,
        Expired,
        Card
    };
    // Writes a certificate next to the key pair whose public key it carries; of a file with
    // several (read as readCertificates reads them), the one whose key pair is on the card.
    // Refused, with nothing written, when the file is refused by readCertificates, when no
    // certificate or more than one fits a key pair on the card, or when the one that fits
    // has expired (unless force: then written describes it); the reason in *refusal when
    // given.
    bool importCertificate(const QByteArray& data, bool force, CCardObject& written, QString* error,
                           ImportRefusal* refusal = nullptr);
    // The certificate of the key pair id in PEM.
    bool exportCertificate(const QByteArray& id, QByteArray& pem, QString* error);
    // Removes the key pair id and its certificates; how many objects went in *removed.
    bool deleteKey(const QByteArray& id, int* removed, QString* error);

    // What the placeholders of a subject template stand for: {serial}, {label}, {reader},
    // and with hasHolder {holder.id}, {holder.name}, {holder.email} and {holder.upn}.
    struct CSubjectValues {
        QString serial, label, reader;
        bool hasHolder = false;
        CRequestHolder holder;
    };
    // The subject from a template, "/CN=a/O=b" or "CN=a,O=b": the template is read as a
    // name first and the placeholders are replaced in its values, so that no value changes
    // the name's fields. False with *error for an unknown placeholder, a holder placeholder
    // without a holder (or a field the holder lacks), or a name OpenSSL refuses.
    static bool expandSubject(const QString& templ, const CSubjectValues& values, QString& subject,
                              QString* error);
    static bool expandSubject(const QString& templ, const QString& serial, const QString& label,
                              const QString& reader, QString& subject, QString* error);
    // Whether a template uses a holder placeholder.
    static bool subjectNamesHolder(const QString& templ);
    // A template checked before any card or holder is known: its placeholders and its form.
    static bool checkSubjectTemplate(const QString& templ, QString* error);
    // Whether the text is a name OpenSSL can build (the same rules makeRequest applies).
    static bool validSubject(const QString& subject, QString* error);
    // The largest certificate file read, in bytes; a caller reads one byte more, so that a
    // larger file is refused as such and never cut.
    static constexpr int kCertificateFileLimit = 1024 * 1024;
    // Every certificate in data, in its listing form, read the one way the import, the
    // window's check and the station's read certificates. DER (bytes that open with a
    // SEQUENCE of long-form length) is one certificate with nothing after it; anything else
    // is PEM: each CERTIFICATE block one certificate, other blocks and the text around them
    // passed over. Refused, with the reason in *error and *refusal (NotACertificate,
    // TooLarge or Malformed) when given, when data is over kCertificateFileLimit, holds no
    // certificate, or holds one with bytes after its DER or an end of validity (notAfter) that is
    // no time.
    static bool readCertificates(const QByteArray& data, std::vector<CCardObject>& out,
                                 QString* error, ImportRefusal* refusal = nullptr);
    // The one certificate in data (as readCertificates reads it) whose public key is spki, a
    // SubjectPublicKeyInfo in DER; false with the reason (NoMatchingKey or SeveralMatch when
    // data was read) otherwise.
    static bool certificateForKey(const QByteArray& data, const QByteArray& spki, CCardObject& out,
                                  QString* error, ImportRefusal* refusal = nullptr);
    // Parses data holding one certificate (read as readCertificates reads it) into its
    // listing form; false when it holds none, several, or one that is refused.
    static bool parseCertificate(const QByteArray& data, CCardObject& out);

private:
    bool generateKey(ECardKeyType type, const QString& label, CCardKeyPair& out, QString* error);
    // keyType: the key's, once it is found.
    bool signRequest(const QByteArray& id, const QString& subject, QByteArray& pem, QByteArray& der,
                     QString& keyType, QString* error, const CRequestExtensions* ext,
                     const CSecretBytes* challenge);
    bool writeCertificate(const QByteArray& data, bool force, CCardObject& written, QString* error,
                          ImportRefusal& refusal);
    bool removeKey(const QByteArray& id, int* removed, QString* error);
    // facts: what the step made or removed, for the inventory.
    void audit(const QString& operation, bool ok, const QString& message, const QJsonObject& fields,
               qint64 ms, const CRecordFacts& facts);
    void auditLine(const QString& operation, const QString& outcome, const QString& message,
                   const QJsonObject& fields, qint64 ms, const CRecordFacts& facts);
    // The step under way, whose first change to the card writes a "started" line.
    void beginStep(const QString& operation);
    // Just before the step's first change to the card, once: its "started" line, flushed to
    // disk, with the fields known then, so that a process that dies leaves a trace.
    void changeStarts(const QJsonObject& fields);

    // The objects that match the template (every object when count is 0), batch handles
    // asked for at a time: the search is done when fewer come back.
    CK_RV find(CK_ATTRIBUTE* templ, CK_ULONG count, CK_ULONG batch,
               std::vector<CK_OBJECT_HANDLE>& out);
    CK_RV findAll(std::vector<CK_OBJECT_HANDLE>& out, CK_OBJECT_CLASS cls);
    // The objects of the class whose CKA_ID is id, in the card's order.
    CK_RV findById(CK_OBJECT_CLASS cls, const QByteArray& id, std::vector<CK_OBJECT_HANDLE>& out);
    // The public key of a key pair on the card as a SubjectPublicKeyInfo, with its CKA_ID
    // and CKA_LABEL when asked; empty when the card does not give it.
    QByteArray publicKeyDer(CK_OBJECT_HANDLE pub, QByteArray* id = nullptr,
                            QByteArray* label = nullptr);
    // The card's answer for a mechanism, asked once a session.
    CK_RV mechanismInfo(CK_MECHANISM_TYPE mechanism, CK_MECHANISM_INFO& info);
    // The key type of an object with this id ("RSA 2048"), empty when none has it.
    QString keyTypeOfId(const QByteArray& id);

    // A failed step's message, when the bound card is gone meanwhile.
    void sayIfLost(bool ok, QString& why);

    // The key pair this session generated, as the card gave it and as it was named: the
    // request and the certificate for it need not ask the card again.
    struct CMadePair {
        QByteArray id, label, spki;
        CK_OBJECT_HANDLE pub = 0, priv = 0;
    };
    // The pair made in this session under id, else null.
    const CMadePair* madePair(const QByteArray& id) const;

    CK_SLOT_ID mSlot;
    CCard* mBound = nullptr;
    bool mChanged = false;  // a change to the card was asked for (for the message when it goes)
    CK_SESSION_HANDLE mSession = 0;
    bool mLoggedIn = false;
    CMadePair mMade;  // cleared with the session
    std::map<CK_MECHANISM_TYPE, std::pair<CK_RV, CK_MECHANISM_INFO>> mMechanisms;
    bool mAuditing = false;
    QString mAuditReader, mAuditSerial, mAuditCard, mAuditWarning;
    CInventoryRecorder* mInventory = nullptr;
    const CIssueTo* mIssue = nullptr;
    bool mInventoryMissed = false;
    QString mStep;  // the step under way (its audit name); empty: none
    bool mStepStarted = false;
};
