/*
 * Turns finished card operations into inventory records and checks beforehand that the inventory
 * will accept them. Callers ask ready() before the card is touched and record() once its work has
 * ended; record() picks the store call from the operation's name, its outcome and the facts given.
 * Every path that needs the store goes through opened(), which opens it on first use under a mutex
 * and shares it between threads. After a recorded erase, the certificates left pending are put to
 * the revoker. Failures come back as text in *error or *warning.
 */
#include "operations/inventoryrecorder.h"

#include <functional>
#include <thread>

#include "operations/audit.h"
#include "operations/revocation.h"
#include "token/cpkcs11.h"

namespace {

const char kFormat[] = "format";

// Both words count as success. record() sends any other outcome to a plain event, except for a
// format, which is judged by what it left on the card.
bool done(const CCardRecord& record)
{
    return record.outcome == QLatin1String("done") ||
           record.outcome == QLatin1String("personalized");
}

// The event of an audit line: its fields, who (identity's user and host) and where.
CInventoryEvent eventOf(const CCardRecord& record, const CIssueTo* issue,
                        const CInventoryEvent& identity)
{
    CInventoryEvent event = CInventoryEvent::fromRecordFields(cardRecordFields(record));
    event.operation = record.operation;
    event.user = identity.user;
    event.host = identity.host;
    if (issue)
        event.station = issue->station;
    // Given here, so that a second try of the same record finds a first that got through.
    event.id = CInventoryEvent::newId();
    return event;
}

// The serial is copied as the record has it; record() then replaces it with the trimmed one, the
// form the other methods look cards up by.
CCardFacts cardOf(const CCardRecord& record, ECardState stateIfNew)
{
    CCardFacts card;
    card.serial = record.serial;
    card.module = QString::fromStdString(CPkcs11::ChosenModule());
    card.model = record.card;
    card.stateIfNew = stateIfNew;
    return card;
}

}  // namespace

CRequestHolder requestHolderOf(const CHolder& holder)
{
    return CRequestHolder{holder.id, holder.name, holder.email, holder.upn};
}

// Only looks up the identity. The store is opened on first use, so a bad location shows up there
// and not here.
CInventoryRecorder::CInventoryRecorder(const CInventoryLocation& location) : mLocation(location)
{
    mIdentity.setLocalIdentity();
}

CInventoryRecorder::~CInventoryRecorder() = default;

// The lock keeps two threads from both opening the store. A failed open leaves mStore null, so the
// next call tries again. Once set, mStore is not replaced before destruction, which is why the
// pointer may be used after the lock is released. *error is not touched when the store is already
// open.
CInventory* CInventoryRecorder::opened(CInventoryError* error)
{
    std::lock_guard<std::mutex> guard(mOpening);
    if (!mStore)
        mStore = CInventory::open(mLocation, error);
    return mStore.get();
}

bool CInventoryRecorder::open(QString* error)
{
    CInventoryError failure;
    if (opened(&failure))
        return true;
    if (error)
        *error = failure.message;
    return false;
}

CInventory* CInventoryRecorder::store()
{
    std::lock_guard<std::mutex> guard(mOpening);
    return mStore.get();
}

bool CInventoryRecorder::ready(const QString& serial, const CIssueTo* issue, QString* error,
                               bool* storeFailed)
{
    CInventoryError failure;
    CInventory* inventory = opened(&failure);
    // A null inventory skips the check, and failure then holds the reason from opening. Temporary
    // days of 30 ask for a temporary card, 0 for an ordinary one.
    const bool ok = inventory && (issue ? inventory->checkIssue(serial.trimmed(), issue->holderId,
                                                                issue->temporaryDays > 0, &failure)
                                        : inventory->checkWritable(&failure));
    if (!ok) {
        if (error)
            *error = failure.message;
        // Written only on failure, so a caller must not read it after true without setting it
        // first.
        if (storeFailed)
            *storeFailed = failure.kind == CInventoryError::Kind::Store;
    }
    return ok;
}

bool CInventoryRecorder::record(const CCardRecord& record, const CRecordFacts& facts,
                                QString* warning)
{
    const QString serial = record.serial.trimmed();
    if (serial.isEmpty()) {
        // The inventory holds cards by their serial number: one that gives none is not
        // held, which is said when the operation changed it.
        if (warning && facts.left != ECardLeft::Unchanged)
            *warning = tr("The card has no serial number: its %1 is missing from the "
                          "inventory %2.")
                           .arg(record.operation, shown());
        return false;
    }
    // Built once and used by every attempt below, so retries and fallbacks carry the same event
    // id.
    CInventoryEvent event = eventOf(record, facts.issue, mIdentity);
    CCardFacts card = cardOf(record, facts.stateIfNew);
    card.serial = serial;
    CInventoryError error;
    // A store that fails is given a second chance a moment later (a server restarting, a
    // connection cut); the inventory's rules are not asked twice.
    const auto written = [&](const std::function<bool(CInventory&)>& call) {
        // At most two rounds, with the pause only before the second. Failing to open the store
        // counts as a store failure too. Any other kind of error returns at once, as asking again
        // would not change the answer.
        for (int round = 0; round < 2; ++round) {
            if (round > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(mRetryPauseMs));
            // Cleared each round, so the kind tested below belongs to this attempt.
            error = CInventoryError();
            CInventory* inventory = opened(&error);
            if (inventory && call(*inventory))
                return true;
            if (error.kind != CInventoryError::Kind::Store)
                return false;
        }
        return false;
    };
    const auto wiped = [&] {
        return written([&](CInventory& store) { return store.recordWiped(card, event, &error); });
    };
    const auto plainEvent = [&] {
        return written([&](CInventory& store) { return store.recordEvent(card, event, &error); });
    };
    // The card issued (to its holder, when it has one); a refusal of the inventory's rules
    // after the card was changed still leaves its record: without the holder, or the event.
    const auto issued = [&](bool complete, bool continues, const std::function<bool()>& otherwise) {
        CIssue issue;
        issue.card = card;
        issue.event = event;
        issue.complete = complete;
        issue.continues = continues;
        if (facts.issue) {
            issue.holderId = facts.issue->holderId;
            issue.temporaryDays = facts.issue->temporaryDays;
            // The claim goes along only with a complete issue; a card still waiting for its key
            // step does not carry it.
            if (complete)
                issue.claimId = facts.issue->claimId;
        }
        if (facts.keyPair)
            issue.keyPairs.push_back(*facts.keyPair);
        if (facts.certificate)
            issue.certificates.push_back(*facts.certificate);
        if (written([&](CInventory& store) { return store.recordIssued(issue, &error); }))
            return true;
        // Only a refusal has a fallback. A store failure has already had its second try.
        if (error.kind != CInventoryError::Kind::Refused)
            return false;
        // Kept aside because the next attempt overwrites error, and the warning must give the
        // first reason.
        const QString refusal = error.message;
        // Holder, days and claim are dropped together, since the last two mean nothing without the
        // holder. A continuing issue skips this and goes straight to the caller's fallback.
        if (!issue.holderId.isEmpty() && !continues) {
            issue.holderId.clear();
            issue.temporaryDays = 0;
            issue.claimId.clear();
            if (written([&](CInventory& store) { return store.recordIssued(issue, &error); })) {
                if (warning)
                    *warning = tr("The card %1 is recorded in the inventory without its "
                                  "holder: %2")
                                   .arg(serial, refusal);
                return true;
            }
            if (error.kind != CInventoryError::Kind::Refused)
                return false;
        }
        if (!otherwise())
            return false;
        if (warning)
            *warning = tr("The card %1 is recorded in the inventory without its issue: %2")
                           .arg(serial, refusal);
        return true;
    };

    const QString& operation = record.operation;
    // With completedBy "csr", the format is recorded as incomplete, and the later "csr" that ends
    // as done makes this true and completes the issue.
    const bool completes = facts.issue && !facts.issue->completedBy.isEmpty() &&
                           facts.issue->completedBy == operation && done(record);
    bool ok = false;
    // A personalized card is complete at once unless a key step is to follow. Otherwise what was
    // left on the card decides: blank is a wipe, incomplete an unfinished issue, and anything else
    // only an event.
    if (operation == QLatin1String(kFormat)) {
        if (record.outcome == QLatin1String("personalized"))
            ok = issued(!facts.issue || facts.issue->completedBy.isEmpty(), false, plainEvent);
        else if (facts.left == ECardLeft::Blank)
            ok = wiped();
        else if (facts.left == ECardLeft::Incomplete)
            ok = issued(false, false, plainEvent);
        else
            ok = plainEvent();
    } else if (operation == QLatin1String("wipe") && done(record)) {
        ok = wiped();
    } else if (completes) {
        // Tested before the key and certificate branches, so an "import-cert" that ends an issue
        // completes it. If the issue is refused, the certificate is still recorded on its own when
        // there is one.
        ok = issued(true, true, [&] {
            return facts.certificate ? written([&](CInventory& store) {
                return store.recordCertificate(card, *facts.certificate, event, &error);
            })
                                     : plainEvent();
        });
    } else if (operation == QLatin1String("keygen") && done(record) && facts.keyPair) {
        ok = written([&](CInventory& store) {
            return store.recordKeyPair(card, *facts.keyPair, event, &error);
        });
    } else if (operation == QLatin1String("import-cert") && done(record) && facts.certificate) {
        ok = written([&](CInventory& store) {
            return store.recordCertificate(card, *facts.certificate, event, &error);
        });
    } else if (operation == QLatin1String("delete-key") && done(record) &&
               !facts.removedKeyId.isEmpty()) {
        ok = written([&](CInventory& store) {
            return store.recordKeyRemoved(card, facts.removedKeyId, event, &error);
        });
    } else {
        // Failed operations, and those whose facts are absent, still leave their event.
        ok = plainEvent();
    }
    // Replaces any earlier warning with the error of the last attempt.
    if (!ok && warning)
        *warning = tr("The %1 of the card %2 is missing from the inventory: %3")
                       .arg(operation, serial, error.message);
    // A card erased while active left its certificates pending revocation.
    if (ok && (operation == QLatin1String(kFormat) || operation == QLatin1String("wipe")) &&
        facts.left != ECardLeft::Unchanged)
        revokeLeft(serial, warning);
    return ok;
}

bool CInventoryRecorder::revokeSuperseded(const QString& serial, const QString& sha256,
                                          QString* warning)
{
    // Shared by both steps, so the warning names whichever failed, opening the store or the
    // revocation call.
    CInventoryError failure;
    CInventory* const store = opened(&failure);
    CRevocationOutcome outcome;
    if (!store || !NkRevocation::revokeSuperseded(*store, serial.trimmed(), sha256, mRevoker.get(),
                                                  mIdentity, &outcome, &failure)) {
        if (warning)
            *warning = failure.message;
        return false;
    }
    // Untried with a revoker: its revocation was asked before, and is not this call's.
    if ((outcome.revoked || (!outcome.tried && mRevoker)) && outcome.recordFailure.isEmpty())
        return true;
    // Reached when the certificate was not revoked, or when it was but the inventory could not
    // note it.
    if (warning)
        *warning = NkRevocation::outcomeText(outcome);
    return false;
}

void CInventoryRecorder::revokeLeft(const QString& serial, QString* warning)
{
    // No error is asked for: record() calls this only after a successful write, so the store is
    // already open.
    CInventory* const store = opened(nullptr);
    if (!store)
        return;
    std::vector<CRevocationOutcome> outcomes;
    CInventoryError failure;
    QStringList said;
    // Outcomes are read even after a failure, so certificates handled before it are still
    // reported.
    if (!NkRevocation::revokePending(*store, serial, mRevoker.get(), mIdentity, &outcomes,
                                     &failure))
        said << failure.message;
    for (const CRevocationOutcome& outcome : outcomes)
        if (!outcome.revoked || !outcome.recordFailure.isEmpty())
            said << NkRevocation::outcomeText(outcome);
    // An earlier warning, such as a card recorded without its holder, stays as the first line.
    if (warning && !said.isEmpty())
        *warning = ((warning->isEmpty() ? QStringList() : QStringList{*warning}) + said).join('\n');
}

bool CInventoryRecorder::holderOf(const QString& serial, CRequestHolder* holder, bool* found,
                                  QString* error)
{
    *found = false;
    CInventoryError failure;
    CInventory* const inventory = opened(&failure);
    CCardDetail detail;
    // *holder is written only when the card has one; callers must look at *found before using it.
    if (inventory && inventory->show(serial.trimmed(), &detail, &failure)) {
        *found = detail.hasHolder;
        if (detail.hasHolder)
            *holder = requestHolderOf(detail.holder);
        return true;
    }
    // An unknown card is an answer, not an error: true, with *found still false.
    if (failure.kind == CInventoryError::Kind::NotFound)
        return true;
    if (error)
        *error = failure.message;
    return false;
}
