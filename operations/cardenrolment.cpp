/*
 * Takes a key pair on the card from its certificate request to the written certificate. The
 * request goes out only after its public key was compared with the card's; SCEP or CMP fetches the
 * certificate, which is then matched against the same public key and handed to
 * CCardObjects::importCertificate, the step that writes it. Each step ends the run at its first
 * failure with a reason in why, so a refusal before the import leaves no certificate on the card.
 */
#include "operations/cardenrolment.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "enroll/cardkey.h"
#include "enroll/enrollopenssl.h"
#include "enroll/scepclient.h"
#include "operations/cardobjects.h"

namespace {

// Tells whether ca issued certificate: X509_check_issued compares the names and key identifiers,
// X509_verify proves the signature with the CA's key.
bool issuedBy(const QByteArray& certificate, const QByteArray& ca)
{
    NkEnroll::Cert cert = NkEnroll::readCertificate(certificate);
    NkEnroll::Cert issuer = NkEnroll::readCertificate(ca);
    EVP_PKEY* key = issuer ? X509_get0_pubkey(issuer.get()) : nullptr;
    const bool ok = cert && key && X509_check_issued(issuer.get(), cert.get()) == X509_V_OK &&
                    X509_verify(cert.get(), key) == 1;
    // A CA that does not fit leaves OpenSSL errors behind; they are dropped so that a later call
    // does not report them.
    ERR_clear_error();
    return ok;
}

}  // namespace

bool CCardEnrolment::enrol(CCardObjects& objects, const QByteArray& id, const QByteArray& request,
                           CCardObject& written, QString* error, QByteArray* issuingCa) const
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QString why;
    std::unique_ptr<ICardKey> key = objects.cardKey(id, &why);
    if (!key)
        return fail(why);
    const QByteArray spki = key->publicKeyInfo();
    // Whatever the CA sends back is for the request's key: that must be this key pair's, or
    // the certificate could land next to another key pair on the card.
    NkEnroll::Req req = NkEnroll::readRequest(request);
    EVP_PKEY* requestKey = req ? X509_REQ_get0_pubkey(req.get()) : nullptr;
    const QByteArray requestSpki =
        requestKey ? NkEnroll::der<EVP_PKEY, i2d_PUBKEY>(requestKey) : QByteArray();
    if (requestSpki.isEmpty() || requestSpki != spki)
        return fail(
            tr("The request is not for the key pair %1.").arg(QString::fromLatin1(id.toHex())));

    QByteArray certificate;
    if (url.protocol == CEnrollUrl::Scep) {
        // SCEP's answer is encrypted to the card's key, so a card that cannot decrypt is refused
        // before anything is sent.
        if (!objects.decrypts(&why))
            return fail(why);
        CScepOptions o;
        o.url = url;
        o.caFingerprint = caFingerprint;
        CScepClient client(o);
        if (!client.enrol(request, *key, certificate, &why))
            return fail(why);
        if (issuingCa) {
            issuingCa->clear();
            for (const QByteArray& ca : client.lastCaCertificates())
                if (issuingCa->isEmpty() && issuedBy(certificate, ca))
                    *issuingCa = ca;
        }
    } else {
        CCmpOptions o = cmp;
        o.url = url;
        if (!CCmpClient(o).enrol(request, certificate, &why))
            return fail(why);
    }
    // Checked again here, whatever the protocol checked: the import writes it next to the key
    // pair whose public key it carries.
    CCardObject issued;
    if (!CCardObjects::certificateForKey(certificate, spki, issued, &why))
        return fail(tr("The CA at %1 sent a certificate that is not for the card's key: %2")
                        .arg(url.text(), why));
    return objects.importCertificate(issued.der, false, written, error);
}
