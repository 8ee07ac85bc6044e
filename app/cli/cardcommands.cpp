// format, wipe and label: one card operation of the core on the card in a named reader.
#include <QCommandLineParser>
#include <QCoreApplication>

#include "app/cli/cardjob.h"
#include "app/cli/clihost.h"
#include "app/cli/clitext.h"
#include "app/cli/pinfolder.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "operations/labelchange.h"
#include "operations/personalization.h"
#include "operations/unblock.h"
#include "operations/wipe.h"
#include "profiles/passwddb.h"

namespace {

const QCommandLineOption& readerOption()
{
    static const QCommandLineOption option("reader", CCliText::tr("The reader's full name."),
                                           "NAME");
    return option;
}

// The reader option is required by every card subcommand.
bool requireReader(const QCommandLineParser& parser, int* status)
{
    if (!parser.value(readerOption()).isEmpty())
        return true;
    CTerminal::error(CCliText::tr("Missing option: --reader NAME"));
    *status = CTerminal::Usage;
    return false;
}

}  // namespace

int runFormat(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Personalize the card in a reader under a profile (the default one when none is "
        "given), as the window's Format does."));
    const QCommandLineOption yes("yes", CCliText::tr("Wipe a personalized card without asking."));
    parser.addOptions({readerOption(), profileOption(), yes, pinsOption()});
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !requireReader(parser, &status))
        return status;

    passwdDB store;
    CCliProfile profile;
    CPinFolder pins;
    QString error;
    if (!resolveProfile(parser.value(profileOption()), store, profile, &error) ||
        !openPinFolder(profile, parser.value(pinsOption()), pins, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }

    std::shared_ptr<CCard> card;
    const QString reader = parser.value(readerOption());
    if ((status = cardInReader(reader, card)) != CTerminal::Done)
        return status;
    const QString serial = cardSerial(card.get());
    if (profile.generatesPins() && pins.exists(serial)) {
        CTerminal::error(CCliText::tr("The PIN file %1/%2 exists already: move it away first.")
                             .arg(pins.path(), CPinFolder::fileName(serial)));
        return CTerminal::Failed;
    }

    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    options.pins = pins.isOpen() ? &pins : nullptr;
    options.serial = serial;
    return runOnCard(card, reader, options, [&](const COperationContext& context) {
        return std::make_unique<CPersonalization>(context, store, profile.name);
    });
}

int runWipe(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Wipe the card in a reader, as the window's Wipe card does."));
    const QCommandLineOption yes("yes", CCliText::tr("Wipe a personalized card without asking."));
    parser.addOptions({readerOption(), yes});
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !requireReader(parser, &status))
        return status;

    std::shared_ptr<CCard> card;
    const QString reader = parser.value(readerOption());
    if ((status = cardInReader(reader, card)) != CTerminal::Done)
        return status;
    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    return runOnCard(card, reader, options, [](const COperationContext& context) {
        return std::make_unique<CWipe>(context);
    });
}

int runLabel(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Change the label of the card in a reader after the user's PIN, as the window's "
        "Change Label does."));
    const QCommandLineOption labelOption("label", CCliText::tr("The new label."), "TEXT");
    parser.addOptions({readerOption(), labelOption});
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !requireReader(parser, &status))
        return status;
    if (parser.value(labelOption).isEmpty()) {
        CTerminal::error(QCoreApplication::translate("setLabel", "Please enter the label value"));
        return CTerminal::Usage;
    }

    std::shared_ptr<CCard> card;
    const QString reader = parser.value(readerOption());
    if ((status = cardInReader(reader, card)) != CTerminal::Done)
        return status;
    CCliHost::Options options;
    options.label = parser.value(labelOption);
    return runOnCard(card, reader, options, [](const COperationContext& context) {
        return std::make_unique<CLabelChange>(context);
    });
}

int runUnblock(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(CCliText::tr(
        "Unblock the user PIN of the card in a reader and set a new one under a profile's "
        "rules (the default profile when none is given), after the admin's rights; the card "
        "keeps its keys, certificates and label."));
    const QCommandLineOption yes("yes", CCliText::tr("Set the new user PIN without asking."));
    parser.addOptions({readerOption(), profileOption(), yes, pinsOption()});
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status) || !requireReader(parser, &status))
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
    userPart.pins.randomAdmin = false;
    if (userPart.dialog && userPart.pins.mode == 2)
        userPart.dialog = false;
    if (!openPinFolder(userPart, parser.value(pinsOption()), pins, &error)) {
        CTerminal::error(error);
        return CTerminal::Usage;
    }

    std::shared_ptr<CCard> card;
    const QString reader = parser.value(readerOption());
    if ((status = cardInReader(reader, card)) != CTerminal::Done)
        return status;
    const QString serial = cardSerial(card.get());
    if (pins.isOpen() && pins.exists(serial)) {
        CTerminal::error(CCliText::tr("The PIN file %1/%2 exists already: move it away first.")
                             .arg(pins.path(), CPinFolder::fileName(serial)));
        return CTerminal::Failed;
    }

    CCliHost::Options options;
    options.yes = parser.isSet(yes);
    options.pins = pins.isOpen() ? &pins : nullptr;
    options.serial = serial;
    return runOnCard(card, reader, options, [&](const COperationContext& context) {
        return std::make_unique<CUnblock>(context, store, profile.name);
    });
}
