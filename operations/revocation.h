// Revocation of a card's certificates with its CA: through the site's revoke command (run
// through /bin/sh with the certificate in PEM on its standard input and NK_CERT_SERIAL,
// NK_SERIAL and NK_REVOKE_REASON in its environment) or a CMP revocation request. The
// inventory keeps what is to be revoked (pending) and how each try went, so that a
// revocation that fails is tried again by inventory revoke-pending; what asked for the
// revocation (a mark, a wipe, a renewal) is recorded before and never undone by it.
//
//   std::shared_ptr<const CRevoker> revoker = CRevoker::command("site-revoke");
//   std::vector<CRevocationOutcome> outcomes;
//   NkRevocation::revokePending(store, serial, revoker.get(), identity, &outcomes, &error);
//   // a renewal, once the old certificate is off the card:
//   NkRevocation::revokeSuperseded(store, serial, oldSha256, revoker.get(), identity,
//                                  &outcome, &error);
#pragma once
#include <QCoreApplication>
#include <QString>
#include <memory>
#include <vector>

#include "enroll/cmpclient.h"
#include "inventory/inventory.h"

class CRevoker {
    Q_DECLARE_TR_FUNCTIONS(CRevoker)
public:
    // How long a revoke command may take before it and what it started are killed.
    static constexpr int kCommandTimeoutMs = 60000;

    // Through command, run by /bin/sh.
    static std::shared_ptr<const CRevoker> command(const QString& command,
                                                   int timeoutMs = kCommandTimeoutMs);
    // Through a CMP rr to options.url; the secret and key options point to must outlive the
    // revoker.
    static std::shared_ptr<const CRevoker> cmp(const CCmpOptions& options);
    // The key "revoke-command" of the user's nordkey-format.ini (the window's settings
    // file); empty when not set.
    static QString configuredCommand();

    // Revokes the certificate with its reason; false with why. Safe to call from several
    // threads at once.
    bool revoke(const CRevocationItem& item, QString* error) const;

private:
    CRevoker() = default;
    bool runCommand(const CRevocationItem& item, QString* error) const;

    QString mCommand;  // empty: CMP
    int mTimeoutMs = kCommandTimeoutMs;
    CCmpOptions mCmp;
};

struct CRevocationOutcome {
    CRevocationItem item;
    bool tried = false;  // false: no revoker, left pending
    bool revoked = false;
    QString message;        // why the try failed
    QString recordFailure;  // the inventory could not record how it went
};

namespace NkRevocation {

// Tries every certificate pending revocation of the card (of every card: serial empty)
// with revoker (null: none is tried, all stay pending), each try recorded with identity's
// user and host; *outcomes has one entry a certificate. False with *error when the pending
// certificates cannot be read.
bool revokePending(CInventory& store, const QString& serial, const CRevoker* revoker,
                   const CInventoryEvent& identity, std::vector<CRevocationOutcome>* outcomes,
                   CInventoryError* error);

// A renewal's old certificate (its SHA-256) of the card, replaced: pending revocation as
// superseded, then tried with revoker (null: left pending). *outcome is left untried for a
// certificate whose revocation was asked before. False with *error when the inventory
// does not hold the certificate or cannot be written.
bool revokeSuperseded(CInventory& store, const QString& serial, const QString& sha256,
                      const CRevoker* revoker, const CInventoryEvent& identity,
                      CRevocationOutcome* outcome, CInventoryError* error);

// One sentence for an outcome: revoked, failed and pending, or pending for want of a
// revoker.
QString outcomeText(const CRevocationOutcome& outcome);

}  // namespace NkRevocation
