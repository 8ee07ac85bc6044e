// format, wipe and label: one card operation of the core on the card in a named reader.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "app/cli/cardjob.h"
#include "app/cli/clihost.h"
#include "app/cli/cliresult.h"
#include "app/cli/clitext.h"
#include "app/cli/inventoryoption.h"
#include "app/cli/pinfolder.h"
#include "app/cli/pinsources.h"
#include "app/cli/revokeoptions.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "operations/inventoryrecorder.h"
#include "operations/labelchange.h"
#include "operations/personalization.h"
#include "operations/unblock.h"
#include "operations/wipe.h"
#include "profiles/passwddb.h"

namespace {

// The card's label field: 32 bytes of 8-bit text.
constexpr int kLabelBytes = 32;
// A temporary card's longest life: ten years.
constexpr int kMaxTemporaryDays = 3650;

// Why the card's label cannot hold text as given (it would be cut or changed); empty when
// it can.
QString labelProblem(const QString& text)
{
    // UCS-4 makes a character outside the basic plane one value, so the message names it whole
    // instead of half a surrogate pair. Nothing above 0xFF passes this loop, which the length
    // check below relies on.
    for (const char32_t character : text.toUcs4())
        if (character > 0xFF)
            return CCliText::tr("The card's label cannot hold the character %1 (only Latin-1 "
                                "characters).")
                .arg(QString::fromUcs4(&character, 1));
    // size() counts UTF-16 units, which equal the label's bytes once the text is known to be
    // Latin-1: 32 letters pass, 33 are refused, and an accented Latin-1 letter counts as one.
    if (text.size() > kLabelBytes)
        return CCliText::tr("The label has %1 characters; the card's label holds %2 at most.")
            .arg(text.size())
            .arg(kLabelBytes);
    return QString();
}

// The --inventory given, for a subcommand that takes it; empty otherwise.
QString inventoryGiven(const QCommandLineParser& parser)
{
    // Asking a parser for an option it was not given makes Qt print a warning, hence the look at
    // the names first.
    return parser.optionNames().contains(QStringLiteral("inventory"))
               ? parser.value(QStringLiteral("inventory"))
               : QString();
}

// A user PIN given by file or descriptor that the profile would never ask: refused, so
// that nobody takes it for the card's new PIN.
bool userPinSourceUsed(const CPinSources& sources, const CCliProfile& profile)
{
    // The user PIN is typed when the profile shows the dialog, wants a user PIN and does not
    // generate it. If one of the three fails, a source given for it is an error, and no source is
    // fine.
    const bool typed = profile.dialog && profile.wantsUser() && !profile.pins.randomUser;
    if (typed || !sources.has(CPinSources::ERole::User))
        return true;
    CTerminal::error(
        CCliText::tr("The profile %1 does not ask for the user PIN: %2 would not "
                     "be used.")
            .arg(QString::fromStdString(profile.name), sources.given(CPinSources::ERole::User)));
    return false;
}

}  // namespace

// Refusals that need no card come first: options, holder, inventory, profile, PIN folder and PIN
// sources are settled before chosenCard looks for the card. The work itself goes to runOnCard,
// whose answer is the exit status.
int runFormat(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Personalize the card in a reader under a profile (the default one when none is "
        "given), as the window's Format does."));
    const QCommandLineOption yes("yes", CCliText::tr("Wipe a personalized card without asking."));
    const QCommandLineOption holderOption(
        "holder",
        CCliText::tr("Issue the card to the inventory's holder ID, who holds no other active "
                     "card."),
        "ID");
    const QCommandLineOption temporaryOption(
        "temporary",
        CCliText::tr("With --holder: a temporary card beside the holder's own, expiring after "
                     "DAYS days."),
        "DAYS");
    parser.addOptions(readerOptions() << profileOption() << yes << pinsOption() << holderOption
                                      << temporaryOption << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User) +
                      CPinSources::options(CPinSources::ERole::So));
    // The certificates of an active card that the personalization wipes are revoked.
    parser.addOptions(CRevokeOptions::options(false));
    CCliResult::addJsonOption(parser);
    int status = 0;
    // A readerChoiceGiven that succeeds leaves status at Usage, so status tells nothing until a
    // later step has written it.
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    CRevokeOptions revocation;
    if (!revocation.read(parser, false))
        return CTerminal::Usage;
    CIssueTo issue;
    issue.holderId = parser.value(holderOption).trimmed();
    // A value of blanks is refused here, as it would otherwise go on like a run without --holder.
    if (parser.isSet(holderOption) && issue.holderId.isEmpty()) {
        CTerminal::error(CCliText::tr("--holder takes a holder's id."));
        return CTerminal::Usage;
    }
    if (parser.isSet(temporaryOption)) {
        bool number = false;
        // toInt gives 0 and a false number for a text that is not an integer. 1 and 3650 are
        // accepted, 0 and 3651 are not.
        issue.temporaryDays = parser.value(temporaryOption).toInt(&number);
        if (!number || issue.temporaryDays < 1 || issue.temporaryDays > kMaxTemporaryDays) {
            CTerminal::error(CCliText::tr("--temporary takes a number of days from 1 to %1.")
                                 .arg(kMaxTemporaryDays));
            return CTerminal::Usage;
        }
        if (issue.holderId.isEmpty()) {
            CTerminal::error(CCliText::tr("--temporary goes with --holder."));
            return CTerminal::Usage;
        }
    }
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    inventory->setRevoker(revocation.revoker());

    passwdDB store;
    CCliProfile profile;
    CPinFolder pins;
    QString error;
    // The order matters: openPinFolder asks the profile that resolveProfile has just filled
    // whether it generates PINs. Both write the same error.
    if (!resolveProfile(parser.value(profileOption()), store, profile, &error) ||
        !openPinFolder(profile, parser.value(pinsOption()), pins, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }
    CPinSources pinSources;
    if ((status = pinSources.read(parser)) != CTerminal::Done)
        return status;
    if (!userPinSourceUsed(pinSources, profile))
        return CTerminal::Usage;

    std::string reader;
    std::shared_ptr<CCard> card;
    if ((status = chosenCard(parser, reader, card)) != CTerminal::Done)
        return status;
    // This serial names the PIN file, is what the inventory is asked about, and goes to the host,
    // so the three agree.
    const QString serial = cardSerial(card.get());
    // A PIN file already there for this serial ends the run here, before a change to the card,
    // unless the card counts as wiped and the file can be retired.
    if (profile.generatesPins() &&
        !makeRoomForPinFile(pins, serial, card.get(), inventoryGiven(parser), CTerminal::plain,
                            &error)) {
        CTerminal::error(error);
        return CTerminal::Failed;
    }

    // The host gets pointers to pins and pinSources, which stay in this frame until runOnCard
    // returns. pins is null when no folder was opened.
    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    options.pins = pins.isOpen() ? &pins : nullptr;
    options.serial = serial;
    options.pinSources = &pinSources;
    return runOnCard(
        card, reader, options, *inventory,
        [&](const COperationContext& context) {
            // The operation gets the store and the profile's name, not the CCliProfile read above.
            return std::make_unique<CPersonalization>(context, store, profile.name);
        },
        QString(),
        [&](CCliHost& host) {
            // Whether the inventory takes the card, before any PIN is typed for it.
            QString why;
            // Runs as runOnCard's before step, with the reader already locked and the operation
            // not yet made. False ends the run as Failed, so the reason has to be printed here;
            // issue must be the same one that the context carries.
            if (!inventory->ready(serial, &issue, &why)) {
                CTerminal::error(why);
                return false;
            }
            return readTypedPinsFirst(host, store, profile);
        },
        &issue);
}

// The same path as runFormat without a profile: PIN sources, revocation and inventory are settled,
// then the card is looked up. No PIN folder goes into the options, so voidPinFile has nothing to
// do if the wipe fails.
int runWipe(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Wipe the card in a reader, as the window's Wipe card does; the "
                     "certificates of an active card are revoked."));
    const QCommandLineOption yes("yes", CCliText::tr("Wipe a personalized card without asking."));
    parser.addOptions(readerOptions() << yes << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::So));
    parser.addOptions(CRevokeOptions::options(false));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    CPinSources pinSources;
    if ((status = pinSources.read(parser)) != CTerminal::Done)
        return status;
    CRevokeOptions revocation;
    if (!revocation.read(parser, false))
        return CTerminal::Usage;
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;
    // Has to precede runOnCard, as the recorder goes from there into the operation's context.
    inventory->setRevoker(revocation.revoker());

    std::string reader;
    std::shared_ptr<CCard> card;
    if ((status = chosenCard(parser, reader, card)) != CTerminal::Done)
        return status;
    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    options.pinSources = &pinSources;
    // The window shows no message after a wipe; a script is told what happened.
    return runOnCard(
        card, reader, options, *inventory,
        [](const COperationContext& context) { return std::make_unique<CWipe>(context); },
        CCliText::tr("The card was wiped: it is not personalized now."));
}

// The label is checked in full before PINs are read or the card is looked for, so a text the card
// cannot hold is refused without touching either.
int runLabel(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Change the label of the card in a reader after the user's PIN, as the window's "
        "Change Label does."));
    const QCommandLineOption labelOption("label", CCliText::tr("The new label."), "TEXT");
    parser.addOptions(readerOptions() << labelOption << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    const QString label = parser.value(labelOption);
    // Covers a missing --label as well as an empty one, since value() gives an empty text for
    // both.
    if (label.isEmpty()) {
        CTerminal::error(QCoreApplication::translate("setLabel", "Please enter the label value"));
        return CTerminal::Usage;
    }
    const QString problem = labelProblem(label);
    if (!problem.isEmpty()) {
        CTerminal::error(problem);
        return CTerminal::Usage;
    }

    CPinSources pinSources;
    if ((status = pinSources.read(parser)) != CTerminal::Done)
        return status;
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;

    std::string reader;
    std::shared_ptr<CCard> card;
    if ((status = chosenCard(parser, reader, card)) != CTerminal::Done)
        return status;
    // CLabelChange takes nothing but the context, so the new label travels in the host's options.
    CCliHost::Options options;
    options.label = label;
    options.pinSources = &pinSources;
    return runOnCard(
        card, reader, options, *inventory,
        [](const COperationContext& context) { return std::make_unique<CLabelChange>(context); },
        CCliText::tr("The card's label is now %1.").arg(label));
}

// Unlike runFormat, there is no before step and no holder: runOnCard goes straight from the lock
// to the operation.
int runUnblock(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Unblock the user PIN of the card in a reader and set a new one under a profile's "
        "rules (the default profile when none is given), after the admin's rights; the card "
        "keeps its keys, certificates and label."));
    const QCommandLineOption yes("yes", CCliText::tr("Set the new user PIN without asking."));
    parser.addOptions(readerOptions()
                      << profileOption() << yes << pinsOption() << NkCli::inventoryOption());
    parser.addOptions(CPinSources::options(CPinSources::ERole::User) +
                      CPinSources::options(CPinSources::ERole::So));
    CCliResult::addJsonOption(parser);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !readerChoiceGiven(parser, &status))
        return status;
    const std::unique_ptr<CInventoryRecorder> inventory = NkCli::openInventory(parser, &status);
    if (!inventory)
        return status;

    passwdDB store;
    CCliProfile profile;
    CPinFolder pins;
    QString error;
    if (!resolveProfile(parser.value(profileOption()), store, profile, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }
    // Only the user PIN matters here: a profile that generates the user PIN needs a folder.
    CCliProfile userPart = profile;
    // The changes are made in a copy: the two checks below judge by the user part, while the
    // operation is given the store and the profile's name and is not affected.
    userPart.pins.randomAdmin = false;
    // With dialog off, userPinSourceUsed counts the user PIN as not typed and refuses a source
    // given for it.
    if (userPart.dialog && userPart.pins.mode == 2)
        userPart.dialog = false;
    if (!openPinFolder(userPart, parser.value(pinsOption()), pins, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }
    CPinSources pinSources;
    if ((status = pinSources.read(parser)) != CTerminal::Done)
        return status;
    if (!userPinSourceUsed(pinSources, userPart))
        return CTerminal::Usage;

    std::string reader;
    std::shared_ptr<CCard> card;
    if ((status = chosenCard(parser, reader, card)) != CTerminal::Done)
        return status;
    const QString serial = cardSerial(card.get());
    // No retiring as in runFormat: an unblocked card is the same card with its keys, so a PIN file
    // of this serial may still count and the run is refused.
    if (pins.isOpen() && pins.exists(serial)) {
        CTerminal::error(pins.existsText(serial));
        return CTerminal::Failed;
    }

    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    options.pins = pins.isOpen() ? &pins : nullptr;
    options.serial = serial;
    options.successText = CUnblock::doneText();
    options.pinSources = &pinSources;
    // The %1 is filled in by voidPinFile with the file's new path, so the text has to keep it.
    options.unfinishedText =
        CCliText::tr("The unblock did not finish: the card did not get the PIN of the PIN file, "
                     "which is now %1.");
    return runOnCard(card, reader, options, *inventory, [&](const COperationContext& context) {
        return std::make_unique<CUnblock>(context, store, profile.name);
    });
}
