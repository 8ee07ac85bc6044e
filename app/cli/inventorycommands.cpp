// inventory: the card inventory on the command line (import-manifest, holders import and
// list, list, show, mark, revoke-pending), each with --inventory URL.
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "app/cli/clitext.h"
#include "app/cli/inventoryoption.h"
#include "app/cli/revokeoptions.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "inventory/holdercsv.h"
#include "inventory/inventory.h"
#include "operations/inventoryrecorder.h"
#include "operations/revocation.h"

namespace {

// Built anew at each call; the commands ask for it by its name, "json", and so keep no option
// object.
QCommandLineOption jsonOption() { return QCommandLineOption("json", CCliText::tr("Print JSON.")); }

// The inventory subcommand's own name for the help's usage line, its arguments after it.
QStringList named(const QString& name, const QStringList& arguments)
{
    // The first word is the command's own and is replaced by its full name: {"import", "h.csv"}
    // named "holders import" becomes {"inventory holders import", "h.csv"}. Callers must therefore
    // pass arguments that begin with the command's last word.
    QStringList rest = arguments.mid(1);
    rest.prepend(QStringLiteral("inventory ") + name);
    return rest;
}

// Parses an inventory command with the positional arguments named (all required); false
// when the caller is to return *status at once.
bool parsed(QCommandLineParser& parser, const QString& name, const QStringList& arguments,
            const QStringList& required, int* status)
{
    if (!parseSubcommand(parser, named(name, arguments), status, required.size()))
        return false;
    // The count given is also the index of the first one missing: mark with a serial alone has 1
    // of 2, so required.at(1), STATE, is the name reported.
    const int given = parser.positionalArguments().size();
    if (given < required.size()) {
        CTerminal::error(CCliText::tr("Missing argument: %1").arg(required.at(given)));
        *status = CTerminal::Usage;
        return false;
    }
    return true;
}

// Prints the store's message and turns its kind into an exit status: something not found gives
// NoCard, every other kind gives Failed. Commands return its result directly, so the message is
// printed once.
int failed(const CInventoryError& error)
{
    CTerminal::error(error.message);
    return error.kind == CInventoryError::Kind::NotFound ? CTerminal::NoCard : CTerminal::Failed;
}

// A default QJsonValue is JSON null, so a reader of the output can tell "no value" from a text.
// Fields inserted without this helper stay "" when empty.
QJsonValue orNull(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

// toJson ends its text with a newline and CTerminal::out adds one of its own, so the text is
// trimmed first to avoid an empty last line.
void printJson(const QJsonDocument& document)
{
    CTerminal::out(QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed());
}

// Reads the whole file into memory. *data is set only on success and *why only on failure. A path
// that exists but is no regular file, such as a directory, is turned away before it is opened,
// with "not a file" as the reason.
bool readFile(const QString& path, QByteArray* data, QString* why)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *why = QFileInfo(path).exists() && !QFileInfo(path).isFile() ? CCliText::tr("not a file")
                                                                     : file.errorString();
        return false;
    }
    *data = file.readAll();
    return true;
}

// The same object serves holders list and the holder in show, so a change here alters both
// outputs. Every key is present for every holder; activeSerial is null for one without an active
// card.
QJsonObject holderJson(const CHolder& h)
{
    QJsonObject o;
    o.insert("id", h.id);
    o.insert("name", h.name);
    o.insert("email", h.email);
    o.insert("upn", h.upn);
    o.insert("extra", h.extra);
    o.insert("activeSerial", orNull(h.activeSerial));
    return o;
}

// Shared by list and show, which adds further fields to the object it gets. holderName follows
// holderId, not its own text: without an id it is null, while a holder whose name is empty gives
// "".
QJsonObject cardJson(const CCardSummary& c)
{
    QJsonObject o;
    o.insert("serial", c.serial);
    o.insert("state", c.state);
    o.insert("holderId", orNull(c.holderId));
    o.insert("holderName", c.holderId.isEmpty() ? QJsonValue() : QJsonValue(c.holderName));
    o.insert("notAfter", orNull(c.notAfter));
    o.insert("temporary", c.temporary);
    o.insert("expires", orNull(c.expires));
    o.insert("module", c.module);
    o.insert("model", c.model);
    o.insert("issued", orNull(c.issuedAt));
    return o;
}

QJsonObject eventJson(const CInventoryEvent& e)
{
    QJsonObject o;
    o.insert("id", e.id);
    // A time that is not valid becomes null and is not run through inventoryTime.
    o.insert("time", orNull(e.time.isValid() ? inventoryTime(e.time) : QString()));
    o.insert("operation", e.operation);
    o.insert("outcome", e.outcome);
    o.insert("message", e.message);
    o.insert("reader", e.reader);
    o.insert("card", e.card);
    o.insert("profile", e.profile);
    o.insert("profileSha256", e.profileSha256);
    // JSON numbers are handled as doubles, which hold whole milliseconds exactly up to 2^53.
    o.insert("ms", double(e.ms));
    o.insert("module", e.module);
    o.insert("user", e.user);
    o.insert("host", e.host);
    o.insert("station", e.station);
    o.insert("keyId", e.keyId);
    o.insert("keyType", e.keyType);
    o.insert("csrSha256", e.csrSha256);
    o.insert("certSerial", e.certSerial);
    o.insert("certSha256", e.certSha256);
    o.insert("certNotAfter", orNull(e.certNotAfter));
    o.insert("holderId", orNull(e.holderId));
    o.insert("stateFrom", orNull(e.stateFrom));
    o.insert("stateTo", orNull(e.stateTo));
    o.insert("reason", e.reason);
    return o;
}

// Reads and parses the whole CSV file before the inventory is opened, so a bad file ends with
// Usage and leaves the store untouched. The holders then go to the store in a single importHolders
// call, which also counts the added and the replaced ones.
int runHoldersImport(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Add the holders of a CSV file to the inventory, or replace them by their id: a header "
        "row names the columns; id is required, name, email and upn are known, every other "
        "column is kept."));
    parser.addOption(NkCli::inventoryOption());
    parser.addPositionalArgument("FILE.csv", CCliText::tr("The holders."));
    int status = 0;
    if (!parsed(parser, "holders import", arguments, {"FILE.csv"}, &status))
        return status;
    const QString path = parser.positionalArguments().constFirst();
    QByteArray data;
    QString why;
    std::vector<CHolder> holders;
    // The second step runs only when the first went well, so why holds the reason of the step that
    // failed and one message serves both.
    if (!readFile(path, &data, &why) || !NkCsv::holders(data, &holders, &why)) {
        CTerminal::error(CCliText::tr("The holders file %1 cannot be read: %2").arg(path, why));
        return CTerminal::Usage;
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    // The pointer is borrowed from the recorder. Keep inventory in scope for as long as store is
    // used; the other commands follow the same pattern.
    CInventory* const store = inventory->store();
    int added = 0, replaced = 0;
    CInventoryError error;
    if (!store->importHolders(holders, &added, &replaced, &error))
        return failed(error);
    CTerminal::out(CCliText::tr("%1 holders added, %2 replaced in the inventory %3.")
                       .arg(added)
                       .arg(replaced)
                       .arg(store->shown()));
    return CTerminal::Done;
}

// Prints the holders in the order the store returns them, either as one JSON array or as lines of
// tab-separated fields. Without holders the JSON form is still a valid empty array, while the text
// form prints nothing.
int runHoldersList(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "The holders of the inventory: id, name, email, UPN and the active card, if any."));
    parser.addOptions({NkCli::inventoryOption(), jsonOption()});
    int status = 0;
    if (!parsed(parser, "holders list", arguments, {}, &status))
        return status;
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    std::vector<CHolder> holders;
    CInventoryError error;
    if (!store->holders(&holders, &error))
        return failed(error);
    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray array;
        for (const CHolder& h : holders)
            array.append(holderJson(h));
        printJson(QJsonDocument(array));
        return CTerminal::Done;
    }
    // Empty fields keep their tab, so a column never shifts: the active serial is the fifth field
    // even when email and UPN are empty.
    for (const CHolder& h : holders)
        CTerminal::out(QStringList{h.id, h.name, h.email, h.upn, h.activeSerial}.join('\t'));
    return CTerminal::Done;
}

// Second level of the dispatch. runInventory has already cut off "inventory", so arguments start
// with "holders" and the action is at index 1. Cutting one more word leaves the action first, as
// named() expects. These two names are also listed in inventoryCommands for the completion, and
// both places have to change together.
int runHolders(const QStringList& arguments)
{
    const QString action = arguments.size() > 1 ? arguments.at(1) : QString();
    if (action == QLatin1String("import"))
        return runHoldersImport(arguments.mid(1));
    if (action == QLatin1String("list"))
        return runHoldersList(arguments.mid(1));
    CTerminal::error(CCliText::tr("inventory holders takes import FILE.csv or list [--json]."));
    return CTerminal::Usage;
}

// Checks each option's value before the inventory is opened, so that a mistake on the command line
// is answered with Usage without a connection to the store. The filter goes to the store, and the
// cards that come back are printed as they are, in one of three forms: JSON, CSV or tab-separated
// lines.
int runList(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "The cards of the inventory, one a line: serial, state, holder id and name, and the "
        "earliest notAfter of its certificates."));
    const QCommandLineOption state(
        "state",
        CCliText::tr("Only cards in state S (blank, active, suspended, lost, retired, "
                     "incomplete)."),
        "S");
    const QCommandLineOption holder("holder", CCliText::tr("Only the cards of holder ID."), "ID");
    const QCommandLineOption expiring(
        "expiring",
        CCliText::tr("Only cards with a certificate, or a temporary card's end, due within DAYS "
                     "days (or past)."),
        "DAYS");
    const QCommandLineOption csv("csv", CCliText::tr("Print CSV with a header row."));
    parser.addOptions({NkCli::inventoryOption(), state, holder, expiring, jsonOption(), csv});
    int status = 0;
    if (!parsed(parser, "list", arguments, {}, &status))
        return status;
    CListFilter filter;
    // Only receives the result of the check below; the filter is given the state as typed. From
    // here on the name hides the helper function parsed(), which has already been called.
    ECardState parsed;
    if (parser.isSet(state) && !parseCardState(parser.value(state), &parsed)) {
        CTerminal::error(CCliText::tr("Unknown state %1: blank, active, suspended, lost, retired "
                                      "or incomplete.")
                             .arg(parser.value(state)));
        return CTerminal::Usage;
    }
    // An option that was not given has an empty value, so without --state and --holder both texts
    // of the filter stay empty.
    filter.state = parser.value(state);
    filter.holderId = parser.value(holder);
    if (parser.isSet(expiring)) {
        // toInt returns 0 for text that is no number, so without ok "--expiring abc" would pass as
        // 0 days. As it is, "0" and "30" are taken, "abc" and "-1" are refused. Without the option
        // expiringDays keeps the filter's default.
        bool ok = false;
        filter.expiringDays = parser.value(expiring).toInt(&ok);
        if (!ok || filter.expiringDays < 0) {
            CTerminal::error(CCliText::tr("--expiring needs a number of days, 0 or more."));
            return CTerminal::Usage;
        }
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    // Refused rather than ranked, because the output below tests json first and would silently
    // drop --csv.
    if (json && parser.isSet(csv)) {
        CTerminal::error(CCliText::tr("--json and --csv exclude each other."));
        return CTerminal::Usage;
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    std::vector<CCardSummary> cards;
    CInventoryError error;
    if (!store->list(filter, &cards, &error))
        return failed(error);
    if (json) {
        QJsonArray array;
        for (const CCardSummary& c : cards)
            array.append(cardJson(c));
        printJson(QJsonDocument(array));
    } else if (parser.isSet(csv)) {
        QString text = NkCsv::cards(cards);
        text.chop(1);  // out() ends the last line
        CTerminal::out(text);
    } else {
        for (const CCardSummary& c : cards)
            CTerminal::out(
                QStringList{c.serial, c.state, c.holderId, c.holderName, c.notAfter}.join('\t'));
    }
    return CTerminal::Done;
}

// The readable form of show. Model, module, issue and holder lines are left out when there is
// nothing to say, while the headings for key pairs, certificates and events are printed even over
// an empty list. Each record is kept on one line, so stored messages have their line breaks
// replaced by spaces.
void printDetail(const CCardDetail& d)
{
    const CCardSummary& c = d.card;
    CTerminal::out(CCliText::tr("Card %1: %2").arg(c.serial, c.state) +
                   (c.temporary ? CCliText::tr(", temporary until %1").arg(c.expires) : QString()));
    if (!c.model.isEmpty())
        CTerminal::out(CCliText::tr("  model: %1").arg(c.model));
    if (!c.module.isEmpty())
        CTerminal::out(CCliText::tr("  module: %1").arg(c.module));
    // The four values go into one arg() call, which fills all places in a single pass. With
    // chained calls, a user or host name containing something like "%3" would be taken for a place
    // to fill.
    if (!c.issuedAt.isEmpty())
        CTerminal::out(CCliText::tr("  issued: %1 by %2 on %3%4")
                           .arg(c.issuedAt, c.issuedUser, c.issuedHost,
                                c.issuedStation.isEmpty()
                                    ? QString()
                                    : CCliText::tr(" (station %1)").arg(c.issuedStation)));
    if (d.hasHolder)
        CTerminal::out(CCliText::tr("  holder: %1 %2 %3 %4")
                           .arg(d.holder.id, d.holder.name, d.holder.email, d.holder.upn)
                           .trimmed());
    CTerminal::out(CCliText::tr("Key pairs:"));
    for (const CKeyPairRecord& k : d.keyPairs)
        CTerminal::out(QStringLiteral("  %1  %2  %3%4")
                           .arg(k.keyId, k.keyType, k.created,
                                k.removed.isEmpty() ? QString()
                                                    : CCliText::tr("  removed %1").arg(k.removed)));
    CTerminal::out(CCliText::tr("Certificates:"));
    for (const CCertificateRecord& x : d.certificates) {
        // Stays empty for a certificate that is neither revoked nor pending, so nothing is
        // appended to its line. A pending one also shows the stored message, if it has one, which
        // tells more than the reason alone.
        QString revocation;
        if (x.revocation == QLatin1String("revoked"))
            revocation =
                CCliText::tr("  revoked %1 (%2)").arg(x.revocationTime, x.revocationReason);
        else if (x.revocation == QLatin1String("pending"))
            revocation =
                CCliText::tr("  pending revocation (%1)").arg(x.revocationReason) +
                (x.revocationMessage.isEmpty()
                     ? QString()
                     : QStringLiteral(": ") + QString(x.revocationMessage).replace('\n', ' '));
        CTerminal::out(CCliText::tr("  %1  notAfter %2  %3%4")
                           .arg(x.serial, x.notAfter, x.subject,
                                x.removed.isEmpty() ? QString()
                                                    : CCliText::tr("  removed %1").arg(x.removed)) +
                       revocation);
    }
    CTerminal::out(CCliText::tr("Events:"));
    for (const CInventoryEvent& e : d.events) {
        QString line =
            QStringLiteral("  %1  %2  %3").arg(inventoryTime(e.time), e.operation, e.outcome);
        // Only a real change of state is shown. From no state to active prints "- -> active"; from
        // active to active, or an event without a target state, prints nothing.
        if (!e.stateTo.isEmpty() && e.stateTo != e.stateFrom)
            line += QStringLiteral("  %1 -> %2")
                        .arg(e.stateFrom.isEmpty() ? QStringLiteral("-") : e.stateFrom, e.stateTo);
        // replace() changes the string it is called on, hence the copy: the event is const and
        // keeps its message with the line breaks.
        if (!e.message.isEmpty())
            line += QStringLiteral("  ") + QString(e.message).replace('\n', ' ');
        if (!e.reason.isEmpty())
            line += CCliText::tr("  reason: %1").arg(e.reason);
        CTerminal::out(line);
    }
}

// Fetches the whole record in one call and prints it as text through printDetail or as one JSON
// object. An unknown serial comes back as an error of the store and goes through failed().
int runShow(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "A card's record: the card, its holder, key pairs, certificates and events, oldest "
        "first."));
    parser.addOptions({NkCli::inventoryOption(), jsonOption()});
    parser.addPositionalArgument("SERIAL", CCliText::tr("The card's serial number."));
    int status = 0;
    if (!parsed(parser, "show", arguments, {"SERIAL"}, &status))
        return status;
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    CCardDetail detail;
    CInventoryError error;
    if (!store->show(parser.positionalArguments().constFirst(), &detail, &error))
        return failed(error);
    if (!parser.isSet(QStringLiteral("json"))) {
        printDetail(detail);
        return CTerminal::Done;
    }
    // Starts from the object that list prints for the card and adds the details that list leaves
    // out, so a program that reads list's cards can read this one too.
    QJsonObject card = cardJson(detail.card);
    card.insert("issuedHost", detail.card.issuedHost);
    card.insert("issuedUser", detail.card.issuedUser);
    card.insert("issuedStation", detail.card.issuedStation);
    card.insert("updated", detail.card.updated);
    // The arrays are always written, empty when the card has no such records. A null "removed"
    // stands for an empty text in the record, as with the other fields passed through orNull.
    QJsonArray keys, certificates, events;
    for (const CKeyPairRecord& k : detail.keyPairs)
        keys.append(QJsonObject{{"keyId", k.keyId},
                                {"keyType", k.keyType},
                                {"created", k.created},
                                {"removed", orNull(k.removed)}});
    for (const CCertificateRecord& x : detail.certificates)
        certificates.append(QJsonObject{{"keyId", x.keyId},
                                        {"serial", x.serial},
                                        {"sha256", x.sha256},
                                        {"subject", x.subject},
                                        {"issuer", x.issuer},
                                        {"notBefore", orNull(x.notBefore)},
                                        {"notAfter", orNull(x.notAfter)},
                                        {"created", x.created},
                                        {"removed", orNull(x.removed)},
                                        {"revocation", x.revocation},
                                        {"revocationReason", x.revocationReason},
                                        {"revocationMessage", x.revocationMessage},
                                        {"revocationTime", orNull(x.revocationTime)}});
    for (const CInventoryEvent& e : detail.events)
        events.append(eventJson(e));
    QJsonObject object;
    object.insert("card", card);
    // The key is present for each card, null when the card has no holder, so that a reader need
    // not test for it.
    object.insert("holder",
                  detail.hasHolder ? QJsonValue(holderJson(detail.holder)) : QJsonValue());
    object.insert("keyPairs", keys);
    object.insert("certificates", certificates);
    object.insert("events", events);
    printJson(QJsonDocument(object));
    return CTerminal::Done;
}

// Tries the certificates pending revocation of the card (every card: serial empty) and says
// how each went; Failed when one stays pending after a try or was not recorded.
int revokePending(CInventory& store, const QString& serial, const CRevoker* revoker)
{
    // One event carries the local identity for the whole run and is handed over with the request,
    // so the revocations do not each have to work it out.
    CInventoryEvent identity;
    identity.setLocalIdentity();
    std::vector<CRevocationOutcome> outcomes;
    CInventoryError error;
    // An error here means the run itself failed. How a single certificate went is told by its
    // outcome, which the loop below judges.
    if (!NkRevocation::revokePending(store, serial, revoker, identity, &outcomes, &error))
        return failed(error);
    int status = CTerminal::Done;
    for (const CRevocationOutcome& outcome : outcomes) {
        // A revocation counts as well done only when it was both carried out and recorded: one
        // revoked at the authority but not written to the inventory goes to standard error with
        // the failures.
        const bool well = outcome.revoked && outcome.recordFailure.isEmpty();
        (well ? CTerminal::out : CTerminal::error)(NkRevocation::outcomeText(outcome));
        // A certificate that was not tried does not spoil the status, so marking a card without a
        // revocation configured still ends with Done. The loop goes on after a failure: of one
        // revoked, one untried and one failed, all three are printed and the status is Failed.
        if (outcome.tried && !well)
            status = CTerminal::Failed;
    }
    return status;
}

// Checks the state and the revocation options first, then writes the mark, and only then tries to
// revoke. The mark is not taken back when a revocation fails: the command then returns Failed
// although the card has its new state, and revoke-pending can try again later.
int runMark(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Mark a card suspended, active, lost or retired: a suspended card becomes active "
        "again, any card may be lost or retired, a lost card found again is retired; nothing "
        "leaves lost or retired. A card marked lost or retired has its certificates revoked "
        "(keyCompromise for lost, cessationOfOperation for retired); without a revocation "
        "configured, or when one fails, they stay pending for inventory revoke-pending."));
    const QCommandLineOption reason("reason", CCliText::tr("Why, kept with the event."), "TEXT");
    parser.addOptions(QList<QCommandLineOption>{NkCli::inventoryOption(), reason} +
                      CRevokeOptions::options(true));
    parser.addPositionalArgument("SERIAL", CCliText::tr("The card's serial number."));
    parser.addPositionalArgument("STATE", CCliText::tr("suspended, active, lost or retired."));
    int status = 0;
    if (!parsed(parser, "mark", arguments, {"SERIAL", "STATE"}, &status))
        return status;
    const QStringList positional = parser.positionalArguments();
    ECardState target;
    // parseCardState also knows blank and incomplete, which list takes as a filter. Nobody may set
    // them by hand, so they are refused here with the same message as a word that is no state.
    if (!parseCardState(positional.at(1), &target) || target == ECardState::Blank ||
        target == ECardState::Incomplete) {
        CTerminal::error(CCliText::tr("Unknown state %1: suspended, active, lost or retired.")
                             .arg(positional.at(1)));
        return CTerminal::Usage;
    }
    const bool revokes = target == ECardState::Lost || target == ECardState::Retired;
    CRevokeOptions revocation;
    if (!revocation.read(parser, true))
        return CTerminal::Usage;
    // Revocation options with suspended or active are refused instead of ignored, so that no one
    // believes the certificates of a suspended card were revoked.
    if (revocation.given() && !revokes) {
        CTerminal::error(
            CCliText::tr("--revoke-command and --revoke-cmp go with lost or retired."));
        return CTerminal::Usage;
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    CInventoryEvent event;
    event.setLocalIdentity();
    CInventoryError error;
    // The mark is written, with its certificates pending, before any revocation is tried.
    if (!store->mark(positional.at(0), target, parser.value(reason), event, &error))
        return failed(error);
    CTerminal::out(CCliText::tr("The card %1 is %2 now.").arg(positional.at(0), positional.at(1)));
    // Suspended and active leave the certificates alone, so the work ends with the mark.
    if (!revokes)
        return CTerminal::Done;
    // revoker() may be empty when no revocation is set up; the null pointer is passed on and the
    // certificates stay pending. The bare pointer is used within this one statement only: do not
    // keep it, since what revoker() returns may be a temporary.
    return revokePending(*store, positional.at(0), revocation.revoker().get());
}

// Takes up what mark left behind, for one card or for the whole inventory. It needs a revoker and
// checks for it before the store is opened, then checks the serial, then whether anything is
// pending, and ends with the same revokePending helper that mark uses.
int runRevokePending(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Revoke the certificates pending revocation: of the card SERIAL, or of every card of "
        "the inventory; one that fails stays pending."));
    parser.addOptions(QList<QCommandLineOption>{NkCli::inventoryOption()} +
                      CRevokeOptions::options(true));
    parser.addPositionalArgument("[SERIAL]", CCliText::tr("The card's serial number."));
    int status = 0;
    // Calls parseSubcommand itself because parsed() demands every argument it is given by name,
    // and the serial is optional here.
    if (!parseSubcommand(parser, named("revoke-pending", arguments), &status, 1))
        return status;
    CRevokeOptions revocation;
    if (!revocation.read(parser, true))
        return CTerminal::Usage;
    // Unlike mark, which can leave certificates pending, this command would have nothing to do
    // without a revoker, so a missing one is a mistake in usage.
    if (!revocation.revoker()) {
        CTerminal::error(CCliText::tr("inventory revoke-pending needs --revoke-command CMD, "
                                      "--revoke-cmp URL or the revoke-command key of "
                                      "nordkey-format.ini."));
        return CTerminal::Usage;
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    // Empty when no serial was given, which stands for every card in the calls below.
    const QString serial = parser.positionalArguments().value(0);
    CCardDetail unused;
    CInventoryError error;
    // The record itself is not used. Looking it up tells a mistyped serial from a card with
    // nothing pending: the first ends through failed(), the second with the message below and
    // Done.
    if (!serial.isEmpty() && !store->show(serial, &unused, &error))
        return failed(error);
    // Serves only to find out whether there is work. revokePending is given the serial, not this
    // list.
    std::vector<CRevocationItem> pending;
    if (!store->pendingRevocations(serial, &pending, &error))
        return failed(error);
    if (pending.empty()) {
        CTerminal::out(CCliText::tr("No certificate is pending revocation in the inventory %1.")
                           .arg(store->shown()));
        return CTerminal::Done;
    }
    return revokePending(*store, serial, revocation.revoker().get());
}

// A manifest line's certificate and key pair, as recordIssued takes them.
void addKeyFacts(const CInventoryEvent& e, CIssue& issue)
{
    // The two parts are independent: a line may bring a key pair without a certificate, the other
    // way round, or neither. A certificate on a line without a key id is still added, with an
    // empty keyId.
    if (!e.keyId.isEmpty())
        issue.keyPairs.push_back({e.keyId, e.keyType});
    if (!e.certSha256.isEmpty()) {
        CCertificateFacts c;
        c.keyId = e.keyId;
        c.serial = e.certSerial;
        c.sha256 = e.certSha256;
        // An empty or unreadable date gives an invalid QDateTime rather than an error, so the
        // certificate is added all the same.
        c.notAfter = QDateTime::fromString(e.certNotAfter, Qt::ISODateWithMs);
        issue.certificates.push_back(c);
    }
}

// Works in three steps: the file is read and every line parsed, then the inventory is opened, then
// the lines are recorded one by one in file order. Operation and outcome decide which call of the
// store takes a line. Lines the store refuses are counted and passed over, but a failure of the
// store itself ends the run.
int runImportManifest(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Take a station's manifest into the inventory: each personalized card becomes active "
        "(without holder), with its key pair and certificate; every line becomes an event. A "
        "line taken in before is left as it is."));
    parser.addOption(NkCli::inventoryOption());
    parser.addPositionalArgument("FILE.jsonl", CCliText::tr("The manifest."));
    int status = 0;
    if (!parsed(parser, "import-manifest", arguments, {"FILE.jsonl"}, &status))
        return status;
    const QString path = parser.positionalArguments().constFirst();
    QByteArray data;
    QString why;
    if (!readFile(path, &data, &why)) {
        CTerminal::error(CCliText::tr("The manifest %1 cannot be read: %2").arg(path, why));
        return CTerminal::Usage;
    }
    // Every line is read before any is written: a file that is no manifest changes nothing.
    std::vector<std::pair<QByteArray, QJsonObject>> lines;
    // Blank lines are counted too, so that the number in the error message is the one an editor
    // shows.
    int number = 0;
    for (const QByteArray& line : data.split('\n')) {
        ++number;
        // A file that ends with a newline leaves an empty last piece after the split, which must
        // not be taken for a broken line.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Catches text that is no JSON as well as valid JSON of another kind, such as an array.
        if (!document.isObject()) {
            CTerminal::error(CCliText::tr("The manifest %1 cannot be read: line %2 is no JSON "
                                          "object.")
                                 .arg(path)
                                 .arg(number));
            return CTerminal::Usage;
        }
        // The raw bytes are kept beside the object because the event's id is made from them: the
        // first 32 hex digits of the SHA-256 of the trimmed line. A carriage return at the end
        // makes no difference, but the same record written with other spacing or key order gets
        // another id and counts as a new event.
        lines.emplace_back(line, document.object());
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    CInventory* const store = inventory->store();
    // The manifest's file name without its folder, used as the station for lines that name none.
    const QString station = QFileInfo(path).fileName();
    int taken = 0, withoutSerial = 0, refused = 0;
    for (const auto& line : lines) {
        CInventoryEvent event = CInventoryEvent::fromRecordFields(line.second);
        const QString serial = line.second.value("serial").toString();
        if (serial.isEmpty()) {
            // Without a serial there is no card to attach the event to. Such lines appear in the
            // summary but do not change the exit status.
            ++withoutSerial;
            continue;
        }
        // The line's own hash: a manifest taken in twice records each line once.
        event.id = QString::fromLatin1(
            QCryptographicHash::hash(line.first.trimmed(), QCryptographicHash::Sha256)
                .toHex()
                .left(32));
        // Has to come before the test of the operation below: a line that names none is treated as
        // a format.
        if (event.operation.isEmpty())
            event.operation = QStringLiteral("format");
        if (event.station.isEmpty())
            event.station = station;
        // What the line says of its card, for all three calls below. The model is taken from the
        // event's card field.
        CCardFacts card;
        card.serial = serial;
        card.module = event.module;
        card.model = event.card;
        CInventoryError error;
        bool ok = true;
        // For a format, "personalized" is recorded as a complete issue, and "failed" with a key id
        // as an incomplete one. "failed" without a key id falls through to the last branch and
        // leaves only an event, as does a wipe that was not "done". The message of a skipped card
        // is compared with both the translated and the English text, so a manifest written in
        // English is understood under another language too.
        const bool format = event.operation == QLatin1String("format");
        if (format && (event.outcome == QLatin1String("personalized") ||
                       (event.outcome == QLatin1String("failed") && !event.keyId.isEmpty()))) {
            // A card that failed at its key pair is personalized, but not ready: incomplete.
            CIssue issue;
            issue.card = card;
            // Decides between the two outcomes that lead here: true for "personalized", false for
            // the card that failed after its key id was known.
            issue.complete = event.outcome == QLatin1String("personalized");
            issue.event = event;
            // Adds nothing when the line has neither key id nor certificate hash; the issue is
            // then recorded with the card and event alone.
            addKeyFacts(event, issue);
            ok = store->recordIssued(issue, &error);
        } else if (event.operation == QLatin1String("wipe") &&
                   event.outcome == QLatin1String("done")) {
            ok = store->recordWiped(card, event, &error);
        } else {
            // A skipped card is personalized already; one skipped as incomplete says so.
            if (format && event.outcome == QLatin1String("skipped"))
                card.stateIfNew =
                    event.message == CCliText::tr("incomplete: wipe and issue again") ||
                            event.message == QLatin1String("incomplete: wipe and issue again")
                        ? ECardState::Incomplete
                        : ECardState::Active;
            // Takes every other line as an event. stateIfNew was set above for skipped cards only;
            // for the rest it keeps the default of CCardFacts.
            ok = store->recordEvent(card, event, &error);
        }
        if (ok) {
            ++taken;
        } else if (error.kind == CInventoryError::Kind::Store) {
            // When the store itself fails, the lines after this one would fare no better, so the
            // run stops without a summary. Lines recorded before are not undone here; since ids
            // come from the content, the same file can be imported again.
            CTerminal::error(error.message);
            return CTerminal::Failed;
        } else {
            // The refusal concerns this line alone, so its reason is printed and the next line is
            // tried. One refusal is enough to make the final status Failed.
            ++refused;
            CTerminal::error(error.message);
        }
    }
    CTerminal::out(CCliText::tr("%1 lines of %2 taken into the inventory %3; %4 without a serial "
                                "number, %5 refused.")
                       .arg(taken)
                       .arg(path, store->shown())
                       .arg(withoutSerial)
                       .arg(refused));
    return refused > 0 ? CTerminal::Failed : CTerminal::Done;
}

// One row of the command table. run gets the arguments from the command's own name on and returns
// the exit status; usage is the text shown after "inventory" when the commands are listed.
struct CInventoryCommand {
    const char* name;
    int (*run)(const QStringList&);
    const char* usage;
};

// The one list behind the dispatch, the usage text and the completion: a command added here
// appears in all three, in this order. The functions must be defined above it.
const CInventoryCommand kCommands[] = {
    {"import-manifest", runImportManifest, "import-manifest FILE.jsonl"},
    {"holders", runHolders, "holders import FILE.csv | holders list [--json]"},
    {"list", runList, "list [--state S] [--holder ID] [--expiring DAYS] [--json | --csv]"},
    {"show", runShow, "show SERIAL [--json]"},
    {"mark", runMark,
     "mark SERIAL suspended|active|lost|retired [--reason TEXT] [--revoke-command CMD | "
     "--revoke-cmp URL ...]"},
    {"revoke-pending", runRevokePending,
     "revoke-pending [SERIAL] (--revoke-command CMD | --revoke-cmp URL ...)"},
};

}  // namespace

// The command names that may follow path, which holds the words typed after "inventory". An empty
// path gives the whole table, {"holders"} gives its two actions, and anything else an empty list,
// since no other command has a second level.
QStringList inventoryCommands(const QStringList& path)
{
    QStringList names;
    if (path.isEmpty())
        for (const CInventoryCommand& command : kCommands)
            names << QString::fromLatin1(command.name);
    else if (path == QStringList{QStringLiteral("holders")})
        names << QStringLiteral("import") << QStringLiteral("list");
    return names;
}

// Looks the second word up in the table and hands over the arguments without "inventory":
// {"inventory", "show", "42"} reaches runShow as {"show", "42"}. When no row matches, the usage is
// put together and shown, either as the answer to a request for help or after an error.
int runInventory(const QStringList& arguments)
{
    const QString name = arguments.size() > 1 ? arguments.at(1) : QString();
    CTerminal::setUsageName(QStringLiteral("inventory"));
    for (const CInventoryCommand& command : kCommands)
        if (name == QLatin1String(command.name))
            return command.run(arguments.mid(1));
    QString usage = CCliText::tr("Usage: nordkey-format inventory COMMAND [--inventory URL]; "
                                 "COMMAND (each with --help):");
    for (const CInventoryCommand& command : kCommands)
        usage += QStringLiteral("\n  ") + QString::fromLatin1(command.usage);
    // Concerns --help in the place of the command only. In "inventory list --help" the table
    // matches first and the command's own parser gets the option.
    const bool help = name == QLatin1String("--help") || name == QLatin1String("-h");
    if (help) {
        CTerminal::out(usage);
        return CTerminal::Done;
    }
    // With no command at all, COMMAND is named as the missing argument; a word that is in no row
    // is repeated in the message. Both print the usage afterwards and return Usage, while a
    // request for help returns Done.
    if (!name.isEmpty())
        CTerminal::error(CCliText::tr("Unknown inventory command: %1").arg(name));
    else
        CTerminal::error(CCliText::tr("Missing argument: %1").arg(QStringLiteral("COMMAND")));
    CTerminal::plain(usage);
    return CTerminal::Usage;
}
