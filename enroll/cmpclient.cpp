/*
 * Runs certificate requests and revocations over CMP with OpenSSL's client. Each public call
 * builds a fresh context from the stored options, runs at most one transaction on it and drops it,
 * so nothing carries over from one call to the next. The context comes with a second certificate
 * store that it does not own, and a guard declared right after it frees that store. Errors travel
 * through OpenSSL's queue: it is cleared before the work starts, turned into a message on failure
 * and cleared again on success.
 */
#include "enroll/cmpclient.h"

#include <openssl/bio.h>
#include <openssl/cmp.h>
#include <openssl/cmperr.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "enroll/enrollhttp.h"
#include "enroll/enrollopenssl.h"

namespace {

using namespace NkEnroll;
using Ctx = std::unique_ptr<OSSL_CMP_CTX, Deleter<OSSL_CMP_CTX, OSSL_CMP_CTX_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

// Ties a reason to its name; the one table serves both directions, so a new reason needs a row
// here as well as its enum value.
struct NamedReason {
    ERevocationReason reason;
    const char* name;
};
const NamedReason kReasons[] = {{ERevocationReason::KeyCompromise, "keyCompromise"},
                                {ERevocationReason::Superseded, "superseded"},
                                {ERevocationReason::CessationOfOperation, "cessationOfOperation"}};

// OpenSSL's CMP log would go nowhere useful; the errors are taken from its queue.
int silent(const char*, const char*, int, OSSL_CMP_severity, const char*) { return 1; }

// Every certificate of a PEM text in a store; null when it holds none.
X509_STORE* storeOf(const QByteArray& pem)
{
    Store store(X509_STORE_new());
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    int n = 0;
    // Reads until no further certificate comes. The end of the text also shows up as a failed
    // read, which is why the error queue is cleared below.
    while (store && bio) {
        Cert c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!c)
            break;
        if (!X509_STORE_add_cert(store.get(), c.get()))
            return nullptr;
        ++n;
    }
    ERR_clear_error();
    // Ownership passes to the caller. Without a single certificate the store is freed here and
    // null returned, so an unusable text is not taken for an empty trust list.
    return n > 0 ? store.release() : nullptr;
}

}  // namespace

// Returns a null string for a value that is not in the table.
QString revocationReasonName(ERevocationReason reason)
{
    for (const NamedReason& r : kReasons)
        if (r.reason == reason)
            return QLatin1String(r.name);
    return QString();
}

// The match is exact, including case; reason is left untouched when the name is unknown.
bool parseRevocationReason(const QString& name, ERevocationReason& reason)
{
    for (const NamedReason& r : kReasons)
        if (name == QLatin1String(r.name)) {
            reason = r.reason;
            return true;
        }
    return false;
}

namespace {

// A context for one transaction with the server, protected as the options say.
Ctx context(const CCmpOptions& o, QString* error)
{
    // Returns an empty context, which frees the one being built. The message is only written when
    // the caller gave somewhere to put it.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return Ctx();
    };
    // Errors left in the queue by earlier OpenSSL calls would otherwise end up in this exchange's
    // messages.
    ERR_clear_error();
    Ctx ctx(OSSL_CMP_CTX_new(nullptr, nullptr));
    const QByteArray host = o.url.host.toUtf8(), path = o.url.path.toUtf8();
    // "" as the proxy: none, whatever http_proxy says.
    if (!ctx || !OSSL_CMP_CTX_set_log_cb(ctx.get(), silent) ||
        !OSSL_CMP_CTX_set1_server(ctx.get(), host.constData()) ||
        !OSSL_CMP_CTX_set_serverPort(ctx.get(), o.url.port) ||
        !OSSL_CMP_CTX_set1_serverPath(ctx.get(), path.constData()) ||
        !OSSL_CMP_CTX_set1_proxy(ctx.get(), "") ||
        !OSSL_CMP_CTX_set_option(ctx.get(), OSSL_CMP_OPT_MSG_TIMEOUT, o.messageTimeoutSeconds) ||
        !OSSL_CMP_CTX_set_option(ctx.get(), OSSL_CMP_OPT_TOTAL_TIMEOUT, o.totalTimeoutSeconds))
        return fail(CCmpClient::tr("OpenSSL could not set up the CMP exchange: %1.")
                        .arg(COpensslErrors::take().text));
    // An empty secret counts as none. Exactly one protection must be chosen: a secret together
    // with a client certificate makes both flags true, no credentials at all makes both false, and
    // either case is refused. A certificate without its key, or the reverse, still counts as
    // signature and gets its own message below.
    const bool mac = o.secret && !o.secret->empty();
    const bool signature = !o.clientCertificate.isEmpty() || (o.clientKey && !o.clientKey->empty());
    if (mac == signature)
        return fail(CCmpClient::tr("A CMP exchange needs either a MAC secret or a client "
                                   "certificate and key."));
    if (mac) {
        // set1 copies the secret, so the caller may clear its buffer once the context exists. The
        // reference is optional and only set when given.
        if (!OSSL_CMP_CTX_set1_secretValue(ctx.get(),
                                           reinterpret_cast<const unsigned char*>(o.secret->data()),
                                           int(o.secret->size())) ||
            (!o.reference.isEmpty() &&
             !OSSL_CMP_CTX_set1_referenceValue(
                 ctx.get(), reinterpret_cast<const unsigned char*>(o.reference.constData()),
                 o.reference.size())))
            return fail(CCmpClient::tr("OpenSSL could not take the MAC secret."));
    } else {
        // Certificate and key are both read before either is judged, then the queue is cleared:
        // the messages below name the input at fault instead of quoting OpenSSL's parser.
        Cert cert = readCertificate(o.clientCertificate);
        PKey key;
        if (o.clientKey) {
            Bio bio(BIO_new_mem_buf(o.clientKey->data(), int(o.clientKey->size())));
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        }
        ERR_clear_error();
        if (!cert)
            return fail(CCmpClient::tr("The CMP client certificate is not an X.509 certificate "
                                       "(PEM or DER)."));
        if (!key)
            return fail(CCmpClient::tr("The CMP client key is not an unencrypted private key in "
                                       "PEM."));
        // Catches a mismatched pair before anything is sent; otherwise the CA would get messages
        // whose signature does not fit their certificate.
        if (X509_check_private_key(cert.get(), key.get()) != 1) {
            ERR_clear_error();
            return fail(CCmpClient::tr("The CMP client key does not belong to its certificate."));
        }
        // With a MAC the shared secret vouches for the server's answers; with signatures only
        // these certificates can, so they are required here.
        if (o.trustedCertificates.isEmpty())
            return fail(CCmpClient::tr("Signed CMP messages need the CA certificates that the "
                                       "server's signature chains to."));
        // The context takes its own references, so cert and key may be released at the end of this
        // block.
        if (!OSSL_CMP_CTX_set1_cert(ctx.get(), cert.get()) ||
            !OSSL_CMP_CTX_set1_pkey(ctx.get(), key.get()))
            return fail(CCmpClient::tr("OpenSSL could not take the CMP client certificate: %1.")
                            .arg(COpensslErrors::take().text));
    }
    if (!o.trustedCertificates.isEmpty()) {
        // Two separate stores, because they end up with different owners: set0 gives the first to
        // the context, while the second is only passed as a callback argument, which the context
        // does not free.
        X509_STORE* trusted = storeOf(o.trustedCertificates);
        X509_STORE* forConfirm = storeOf(o.trustedCertificates);
        if (!trusted || !forConfirm) {
            X509_STORE_free(trusted);
            X509_STORE_free(forConfirm);
            return fail(CCmpClient::tr("The trusted CA certificates hold no PEM certificate."));
        }
        // OpenSSL's confirmation checks the new certificate's chain against the store given
        // as its argument (freed with ctx below), the server's signature against the other.
        if (!OSSL_CMP_CTX_set0_trustedStore(ctx.get(), trusted)) {
            X509_STORE_free(trusted);
            X509_STORE_free(forConfirm);
            return fail(CCmpClient::tr("OpenSSL could not take the trusted CA certificates."));
        }
        // Must stay the last step. From here on forConfirm is reachable only through the context,
        // and fail() would drop the context without freeing it.
        OSSL_CMP_CTX_set_certConf_cb_arg(ctx.get(), forConfirm);
    }
    return ctx;
}

// Frees the confirmation's store with the context.
struct ContextGuard {
    Ctx& ctx;
    // The guard has to be declared after its Ctx: locals are destroyed in reverse order, so the
    // store is fetched while the context still exists. An empty context is skipped, and without
    // trusted certificates the argument is null, which X509_STORE_free accepts.
    ~ContextGuard()
    {
        if (ctx)
            X509_STORE_free(static_cast<X509_STORE*>(OSSL_CMP_CTX_get_certConf_cb_arg(ctx.get())));
    }
};

// Picks the most specific explanation first. A wrong MAC secret and our own refusal of the
// certificate are recognised by their entries in the error queue, a refusal by the CA by the
// context's status, and the rest gets the general message.
QString failure(OSSL_CMP_CTX* ctx, const CCmpOptions& o)
{
    const COpensslErrors e = COpensslErrors::take();
    const QString server = o.url.text();
    if (e.has(ERR_LIB_CMP, CMP_R_WRONG_PBM_VALUE))
        return CCmpClient::tr("The answer of the CA at %1 does not verify with the MAC secret: the "
                              "secret is not the one the CA holds (%2).")
            .arg(server, e.text);
    // Our own confirmation's refusal first: the context then holds the rejection we sent.
    if (e.has(ERR_LIB_CMP, CMP_R_CERTIFICATE_NOT_ACCEPTED))
        return CCmpClient::tr("The certificate the CA at %1 issued was not accepted: %2.")
            .arg(server, e.text);
    // The status text comes from the CA's answer; snprint keeps it within the buffer and cuts what
    // is longer.
    if (OSSL_CMP_CTX_get_status(ctx) == OSSL_CMP_PKISTATUS_rejection) {
        char buf[1024] = {0};
        OSSL_CMP_CTX_snprint_PKIStatus(ctx, buf, sizeof buf);
        return CCmpClient::tr("The CA at %1 refused: %2.").arg(server, QString::fromUtf8(buf));
    }
    return CCmpClient::tr("The CMP exchange with %1 failed: %2.").arg(server, e.text);
}

}  // namespace

CCmpClient::CCmpClient(const CCmpOptions& options) : mOptions(options) {}

bool CCmpClient::ready(QString* error) const
{
    // Builds the same context a real transaction would use and discards it, so a problem with the
    // options shows up here with the same message enrol() or revoke() would give.
    Ctx ctx = context(mOptions, error);
    ContextGuard guard{ctx};
    ERR_clear_error();
    return bool(ctx);
}

bool CCmpClient::enrol(const QByteArray& request, QByteArray& certificate, QString* error)
{
    // The request is parsed before the context is set up, so unreadable data is reported whatever
    // the options hold.
    Req req = readRequest(request);
    if (!req) {
        ERR_clear_error();
        if (error)
            *error = tr("The data is not a PKCS #10 request.");
        return false;
    }
    Ctx ctx = context(mOptions, error);
    ContextGuard guard{ctx};
    if (!ctx)
        return false;
    // Only stores the request in the context; the exchange with the CA, including the
    // confirmation, happens in the next call.
    if (!OSSL_CMP_CTX_set1_p10CSR(ctx.get(), req.get())) {
        if (error)
            *error = failure(ctx.get(), mOptions);
        return false;
    }
    // The certificate belongs to the context.
    X509* cert = OSSL_CMP_exec_P10CR_ses(ctx.get());
    if (!cert) {
        if (error)
            *error = failure(ctx.get(), mOptions);
        return false;
    }
    // Encoded into the caller's array now, because cert goes away with the context on return.
    certificate = certificateDer(cert);
    ERR_clear_error();
    return !certificate.isEmpty();
}

bool CCmpClient::revoke(const QByteArray& certificate, ERevocationReason reason, QString* error)
{
    Cert cert = readCertificate(certificate);
    if (!cert) {
        ERR_clear_error();
        if (error)
            *error = tr("The data is not an X.509 certificate (PEM or DER).");
        return false;
    }
    Ctx ctx = context(mOptions, error);
    ContextGuard guard{ctx};
    if (!ctx)
        return false;
    // The chain stops at the first failure, so nothing is sent unless certificate and reason were
    // both taken. The enum values are the CRLReason numbers, so the cast is enough: Superseded
    // goes out as 4. The session call returns 1 only when the revocation was accepted.
    if (!OSSL_CMP_CTX_set1_oldCert(ctx.get(), cert.get()) ||
        !OSSL_CMP_CTX_set_option(ctx.get(), OSSL_CMP_OPT_REVOCATION_REASON, int(reason)) ||
        OSSL_CMP_exec_RR_ses(ctx.get()) != 1) {
        if (error)
            *error = failure(ctx.get(), mOptions);
        return false;
    }
    ERR_clear_error();
    return true;
}
