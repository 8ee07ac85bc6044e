// The station's --renew: a personalized card of the inventory whose certificate is due is
// renewed in place (see CRenewal) with the station's sign command or CA, its user PIN from
// the PIN folder or the profile; any other personalized card is left as it is.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/cli/clitext.h"
#include "app/cli/pinfolder.h"
#include "app/cli/requestoptions.h"
#include "app/cli/station.h"
#include "operations/inventoryrecorder.h"
#include "operations/renewal.h"
#include "operations/signcommand.h"
#include "os/secretmemory.h"
#include "token/ccard.h"

// Decides in stages whether one card is renewed, and the order keeps the costly steps last. The
// inventory is asked first, then the card's public objects are read to see whether the certificate
// is due. Only for a due card is the user PIN fetched, a second session opened and logged in, and
// the key pair chosen again with what the log-in reveals. CRenewal then does the renewal and calls
// back into a lambda here for the certificate. Each way out passes through one closure that stamps
// the record as skipped, failed or renewed; a store failure also sets *storeDown.
CCardRecord CStation::renewCard(const std::string& reader, const std::shared_ptr<CCard>& card,
                                CCardRecord record, const std::function<void()>& working,
                                QStringList& notes, bool* storeDown)
{
    // Set before the first return, so that a skipped or failed card is recorded under this
    // operation too.
    record.operation = QStringLiteral("renew");
    const QString serial = record.serial;
    QElapsedTimer clock;
    clock.start();
    // Writes to the shared record and returns a copy of it, so whatever was put into the record
    // before the call, such as the key fields at the end, goes along. The time in ms counts from
    // the clock's start above, PIN lookup and certificate included.
    const auto ended = [&](const QString& outcome, const QString& message) {
        record.ms = clock.elapsed();
        record.outcome = outcome;
        record.message = message;
        record.time = QDateTime::currentDateTimeUtc();
        return record;
    };
    const auto leftAsItIs = [&](const QString& why) {
        return ended(QStringLiteral("skipped"), CCliText::tr("left as it is: %1").arg(why));
    };
    CCardDetail known;
    CInventoryError failure;
    CInventory* const store = mOptions.inventory ? mOptions.inventory->store() : nullptr;
    // Two failures are told apart here: a card the store does not know is only skipped and the
    // station goes on, while any other store error sets *storeDown, which ends the run.
    if (!store || !store->show(serial, &known, &failure)) {
        if (store && failure.kind == CInventoryError::Kind::NotFound)
            return leftAsItIs(CCliText::tr("the inventory does not hold the card"));
        *storeDown = true;
        return ended(QStringLiteral("failed"),
                     store ? failure.message : mOptions.inventory->shown());
    }
    // Certificates are public objects: whether one is due is seen without a log-in.
    CRenewal::CPlan plan;
    QString why;
    {
        // In a block of its own, so that this object is gone before the one that logs in is made.
        CCardObjects look(card->mSlotId);
        look.bindTo(card.get());
        std::vector<CCardObject> found;
        if (look.open(false) != CKR_OK || look.list(found) != CKR_OK)
            return ended(QStringLiteral("failed"),
                         CCliText::tr("The card's keys cannot be listed."));
        // A false from choose() is not final here: when it still named an old key pair in
        // plan.old, the card goes on to the due test, and the choice is made again after the
        // log-in. Only without such an id is the card left as it is.
        if (!CRenewal::choose(found, QByteArray(), plan, &why) && plan.old.id.isEmpty())
            return leftAsItIs(why);
    }
    // Tested before any PIN is looked for, so a card that is not due needs no PIN file.
    if (!CRenewal::due(plan.old, mOptions.renewDaysBefore))
        return leftAsItIs(
            CCliText::tr("not due (its certificate %1 expires on %2)")
                .arg(plan.old.serial, plan.old.notAfter.toUTC().toString(Qt::ISODate)));

    QByteArray userPin;
    // Bound to userPin by reference before the PIN is filled in, so every return from here on
    // wipes it, early failures included.
    struct Cleared {
        QByteArray& pin;
        ~Cleared()
        {
            explicit_bzero(pin.data(), size_t(pin.size()));
            NkSecretMemory::wipeUnusedStack();
        }
    } cleared{userPin};
    // The PIN folder is asked by the serial read from the card here, the inventory by
    // record.serial.
    const QString rawSerial = cardSerial(card.get());
    const bool fileThere = mOptions.pins && mOptions.pins->exists(rawSerial);
    // A PIN file that is there decides: when it cannot be read the card fails, and the profile's
    // PIN is not tried in its place. The profile is asked only when no file or no folder is there.
    if (fileThere && !mOptions.pins->readUserPin(rawSerial, userPin, &why))
        return ended(QStringLiteral("failed"), why);
    if (!fileThere)
        userPin = storedUserPin(mOptions.profile.sha256);
    if (userPin.isEmpty())
        return ended(QStringLiteral("failed"),
                     mOptions.pins
                         ? CCliText::tr("due, but its PIN file %1 is not in %2: put it "
                                        "there to renew the card.")
                               .arg(CPinFolder::fileName(rawSerial), mOptions.pins->path())
                         : CCliText::tr("due, but its user PIN is not at hand: give "
                                        "--pins with the folder that holds its PIN "
                                        "file %1.")
                               .arg(CPinFolder::fileName(rawSerial)));
    // The last check before the key steps: a refusal ends the run with nothing on the card changed
    // yet.
    if (!mOptions.inventory->ready(serial, nullptr, &why)) {
        *storeDown = true;
        return ended(QStringLiteral("failed"), why);
    }
    working();

    CCardObjects objects(card->mSlotId);
    objects.bindTo(card.get());
    objects.setAudit(record.reader, serial, record.card);
    objects.setInventory(mOptions.inventory);
    // Declared after objects, so it is destroyed first and its reference to objects still holds in
    // its destructor.
    const CStepNotes warning{objects, notes, record};
    if (objects.open(true) != CKR_OK)
        return ended(QStringLiteral("failed"),
                     QCoreApplication::translate("MainWindow",
                                                 "Error occurred while connecting to the card"));
    const CK_RV rv = objects.login(&userPin);
    // Wiped before rv is looked at, so the PIN is gone after a refused log-in as well and is not
    // in memory while a CA or sign command is waited for. The guard above then finds an empty
    // array.
    explicit_bzero(userPin.data(), size_t(userPin.size()));
    userPin.clear();
    if (rv != CKR_OK)
        return ended(QStringLiteral("failed"), CCardObjects::loginRefusal(rv));
    // Logged in, the key pair's label and type are seen too.
    std::vector<CCardObject> found;
    // The id found without the log-in is passed in, so that this choice is about the same key pair
    // whose expiry was tested.
    if (objects.list(found) != CKR_OK || !CRenewal::choose(found, plan.old.id, plan, &why))
        return ended(QStringLiteral("failed"),
                     why.isEmpty() ? CCliText::tr("The card's keys cannot be listed.") : why);
    CRequestOptions* const request = mOptions.request;
    // The SCEP conditions and the names are settled before renew() is called, so a card that
    // cannot meet them fails with its keys untouched.
    if (request && request->enrolsOverScep() && !CRenewal::overScep(plan, &why))
        return ended(QStringLiteral("failed"), why);
    if ((request && request->enrolsOverScep() && !objects.decrypts(&why)) ||
        !CRenewal::namesOf(plan.old, plan.subject, plan.extensions, nullptr, &why))
        return ended(QStringLiteral("failed"), why);
    plan.challenge = request ? request->challenge() : nullptr;
    // Called by renew() with the new request. A request object that enrols sends it to its CA; one
    // that does not, or none at all, leaves it to the sign command.
    const CRenewal::Certify certify = [&](CCardObjects& on, const QByteArray& id,
                                          const QByteArray& pem, CCardObject& written,
                                          QString* error) {
        if (request && request->enrols()) {
            QString note;
            const bool ok = request->enrol(on, id, pem, written, error, &note);
            // The note is kept whether or not the enrolment succeeded.
            if (!note.isEmpty())
                notes << note;
            return ok;
        }
        // What the sign command learns of the card besides the request on its input. NK_READER is
        // the module's reader name as passed in, not record.reader.
        const std::vector<std::string> environment = {
            "NK_SERIAL=" + serial.toStdString(),
            "NK_READER=" + reader,
            "NK_PROFILE=" + mOptions.profile.name,
        };
        return CSignCommand::certify(on, mOptions.signCommand, environment, mOptions.signTimeoutMs,
                                     pem, written, error);
    };
    CRenewal::CResult result;
    if (!CRenewal::renew(objects, plan, certify, result, &why))
        return ended(QStringLiteral("failed"), why);
    // Filled in only after renew() succeeded, so a failed record carries no new key fields from
    // here. The id is raw bytes and becomes hex, for example 01 AF gives "01af"; the SHA-256 is
    // taken as the text it already is.
    record.keyFields.insert("keyId", QString::fromLatin1(result.pair.id.toHex()));
    record.keyFields.insert("keyType", result.pair.keyType);
    record.keyFields.insert("certSerial", result.written.serial);
    record.keyFields.insert("certSha256", QString::fromLatin1(result.written.sha256));
    record.keyFields.insert("certNotAfter", result.written.notAfter.toUTC().toString(Qt::ISODate));
    if (!result.note.isEmpty())
        notes << result.note;
    return ended(QStringLiteral("renewed"), CRenewal::renewedText(plan.old, result));
}
