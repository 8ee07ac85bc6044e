/*
 * Replaces a certificate on the card together with its key pair. choose() picks the certificate
 * and fills the plan, due() and overScep() answer whether to go on and by which way, and namesOf()
 * reads the subject and extensions for the new request. renew() then generates, requests,
 * certifies, deletes the old pair and has its certificate revoked, in that order, so that the old
 * pair is given up last. Nothing is kept between calls: what passes from step to step is in CPlan
 * and CResult.
 */
#include "operations/renewal.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include "operations/inventoryrecorder.h"

namespace {

QString hex(const QByteArray& id) { return QString::fromLatin1(id.toHex()); }

}  // namespace

bool CRenewal::choose(const std::vector<CCardObject>& objects, const QByteArray& id, CPlan& plan,
                      QString* error)
{
    // A certificate counts once its key pair is on the card: without it there is nothing to
    // renew in place.
    const auto keyOf = [&](const QByteArray& keyId) -> const CCardObject* {
        // A public key is taken only while nothing is found yet, and a private key replaces
        // whatever was found before, so the label and type come from the private key wherever the
        // listing shows one. The pointer is into objects.
        const CCardObject* found = nullptr;
        for (const CCardObject& o : objects)
            if (o.id == keyId &&
                (o.kind == CCardObject::PrivateKey || o.kind == CCardObject::PublicKey) &&
                (!found || o.kind == CCardObject::PrivateKey))
                found = &o;
        return found;
    };
    std::vector<const CCardObject*> candidates;
    for (const CCardObject& o : objects)
        if (o.kind == CCardObject::Certificate && !o.id.isEmpty() && keyOf(o.id) &&
            (id.isEmpty() || o.id == id))
            candidates.push_back(&o);
    if (candidates.empty()) {
        if (error)
            *error = id.isEmpty()
                         ? tr("The card holds no key pair with a certificate to renew.")
                         : tr("The card holds no key pair %1 with a certificate.").arg(hex(id));
        return false;
    }
    if (candidates.size() > 1) {
        // Ids are gathered without repeats to tell two cases apart: certificates with ids A, A, B
        // give the list A, B to choose from, while A, A gives one id, which no choice of id could
        // narrow further.
        QStringList ids;
        for (const CCardObject* c : candidates)
            if (!ids.contains(hex(c->id)))
                ids << hex(c->id);
        if (error)
            *error = ids.size() > 1
                         ? tr("The card holds several key pairs with a certificate: give --id "
                              "with one of %1.")
                               .arg(ids.join(QStringLiteral(", ")))
                         : tr("The key pair %1 has several certificates: renew it once it has "
                              "one.")
                               .arg(ids.first());
        return false;
    }
    const CCardObject* key = keyOf(candidates.front()->id);
    // The certificate and label are stored before the type is checked, so they are filled even
    // when an unknown type makes this return false; plan.keyType then keeps its earlier value.
    plan.old = *candidates.front();
    plan.label = key->label;
    if (!keyTypeOf(key->keyType, plan.keyType)) {
        if (error)
            *error = tr("The key pair %1 is of a type (%2) this tool does not make: give --key.")
                         .arg(hex(plan.old.id), key->keyType);
        return false;
    }
    return true;
}

bool CRenewal::due(const CCardObject& certificate, int days, const QDateTime& now)
{
    // The limit is inclusive: with 30 days, a certificate ending exactly 30 days from now is due,
    // one ending a second later is not.
    return certificate.notAfter <= now.addDays(days);
}

bool CRenewal::namesOf(const CCardObject& certificate, QString& subject, CRequestExtensions& ext,
                       QStringList* dropped, QString* error)
{
    return CRequestExtensions::fromCertificate(certificate.der, subject, ext, dropped, error);
}

bool CRenewal::keyTypeOf(const QString& shown, ECardKeyType& type)
{
    // The text is compared exactly, so these strings must stay the same as those in the listing.
    // For one without a row, such as "RSA 1024", type is left untouched.
    static const struct {
        const char* shown;
        ECardKeyType type;
    } kShown[] = {{"RSA 2048", ECardKeyType::Rsa2048},
                  {"RSA 3072", ECardKeyType::Rsa3072},
                  {"RSA 4096", ECardKeyType::Rsa4096},
                  {"EC P-256", ECardKeyType::EcP256},
                  {"EC P-384", ECardKeyType::EcP384}};
    for (const auto& k : kShown)
        if (shown == QLatin1String(k.shown)) {
            type = k.type;
            return true;
        }
    return false;
}

bool CRenewal::overScep(const CPlan& plan, QString* why)
{
    // The new key pair's type decides, not the old one's, so a type asked for instead must be in
    // the plan before this call.
    if (plan.keyType == ECardKeyType::Rsa2048 || plan.keyType == ECardKeyType::Rsa3072 ||
        plan.keyType == ECardKeyType::Rsa4096)
        return true;
    if (why)
        *why = tr("A SCEP CA sends its answer encrypted to an RSA key: the key pair %1 is %2.")
                   .arg(hex(plan.old.id), cardKeyTypeName(plan.keyType));
    return false;
}

void CRenewal::revokeSuperseded(CCardObjects& objects, const CCardObject& old, QString* note)
{
    QString warning;
    // Without an inventory nothing holds the certificate, and nothing revokes it.
    CInventoryRecorder* const inventory = objects.inventory();
    // Said only when it is not revoked (left pending, or not recorded).
    if (inventory)
        inventory->revokeSuperseded(objects.auditSerial(), QString::fromLatin1(old.sha256),
                                    &warning);
    // Assigned even when empty, which clears a text left from an earlier call.
    if (note)
        *note = warning;
}

QString CRenewal::renewedText(const CCardObject& old, const CResult& result)
{
    return tr("The certificate %1 of key pair %2 is renewed as certificate %3 of key pair %4; "
              "the old key pair and its certificate are deleted.")
        .arg(old.serial, hex(old.id), result.written.serial, hex(result.pair.id));
}

bool CRenewal::renew(CCardObjects& objects, const CPlan& plan, const Certify& certify,
                     CResult& result, QString* error)
{
    QElapsedTimer clock;
    clock.start();
    const QString oldId = hex(plan.old.id);
    QJsonObject fields;
    fields.insert("oldKeyId", oldId);
    fields.insert("oldCertSerial", plan.old.serial);
    // Written before the first step changes the card, so that a process that dies leaves
    // a trace of the whole.
    objects.auditStarted(QStringLiteral("renew"), fields);
    QString why;
    // Each failure below returns through here, so that the "started" line gets its ending. fields
    // is captured by reference: a failed generate() records just the old id and serial, a later
    // failure also the new key's id and type.
    const auto failed = [&](const QString& message) {
        objects.auditEnded(QStringLiteral("renew"), false, message, fields, clock.elapsed());
        if (error)
            *error = message;
        return false;
    };
    if (!objects.generate(plan.keyType, plan.label, result.pair, &why))
        return failed(
            tr("%1 The old key pair %2 and its certificate are as they were.").arg(why, oldId));
    const QString newId = hex(result.pair.id);
    fields.insert("keyId", newId);
    fields.insert("keyType", result.pair.keyType);
    QByteArray pem;
    // certify() runs only if the request was made, and both failures share one cleanup. why keeps
    // the first reason, so the deletion reports into a string of its own.
    if (!objects.makeRequest(result.pair.id, plan.subject, pem, &why,
                             plan.extensions.isEmpty() ? nullptr : &plan.extensions,
                             plan.challenge) ||
        !certify(objects, result.pair.id, pem, result.written, &why)) {
        // Nothing of the old key pair was touched: the new one goes again.
        QString removal;
        if (objects.deleteKey(result.pair.id, nullptr, &removal))
            return failed(tr("%1 The old key pair %2 and its certificate are as they were; the "
                             "new key pair %3 was removed.")
                              .arg(why, oldId, newId));
        return failed(tr("%1 The old key pair %2 and its certificate are as they were; the new "
                         "key pair %3 could not be removed: %4")
                          .arg(why, oldId, newId, removal));
    }
    fields.insert("certSerial", result.written.serial);
    fields.insert("certSha256", QString::fromLatin1(result.written.sha256));
    fields.insert("certNotAfter", result.written.notAfter.toUTC().toString(Qt::ISODate));
    // From here the new pair stays whatever happens, since it has its certificate. If the deletion
    // fails, the revocation below is skipped too, so a certificate whose key may still be on the
    // card is not revoked.
    if (!objects.deleteKey(plan.old.id, &result.oldRemoved, &why))
        return failed(tr("The new certificate %1 is on the card next to the key pair %2, but "
                         "the old key pair %3 could not be deleted: %4")
                          .arg(result.written.serial, newId, oldId, why));
    // Off the card and so recorded: now the old certificate is superseded.
    revokeSuperseded(objects, plan.old, &result.note);
    // A warning about the revocation does not undo the success: it is added to the audit text and
    // handed back in result.note, and the renewal still returns true.
    const QString done = renewedText(plan.old, result);
    objects.auditEnded(QStringLiteral("renew"), true,
                       result.note.isEmpty() ? done : done + QLatin1Char(' ') + result.note, fields,
                       clock.elapsed());
    return true;
}
