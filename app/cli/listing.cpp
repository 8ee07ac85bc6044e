// readers and profiles: what the window's reader list, card table and profile chooser show.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/cli/cliregistry.h"
#include "app/cli/cliresult.h"
#include "app/cli/clitext.h"
#include "app/cli/commandline.h"
#include "app/cli/moduleoption.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "i18n/translations.h"
#include "operations/cardtext.h"
#include "profiles/passwddb.h"
#include "profiles/profilenames.h"
#include "token/calltrace.h"
#include "token/ccard.h"

namespace {

// The card table's row labels as JSON keys, in row order.
const char* const kCardKeys[8] = {"cardName",     "cardLabel",   "cardState",       "osVersion",
                                  "serialNumber", "totalMemory", "totalFreeMemory", "biometrics"};

// A card field as data: the text without the blanks that pad the card's fixed-size fields.
QString fieldText(const std::string& bytes)
{
    QString text = QString::fromLatin1(bytes.data(), int(bytes.size()));
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
        text.chop(1);
    return text;
}

QJsonValue bytesValue(const std::string& figure)
{
    bool ok = false;
    const qlonglong value = QString::fromStdString(figure).toLongLong(&ok);
    return ok ? QJsonValue(double(value)) : QJsonValue();
}

// Whether the token says the PIN is locked. A token not initialized has no PINs to lock
// (SoftHSM's free slot says its SO PIN is locked). The caller holds the card's lock.
bool locked(const CCard* card, unsigned long flag)
{
    return card->mInfoValid && card->mTokenInitialized && (card->mTokenFlags & flag) != 0;
}

// What the card reports, as values a program reads without parsing the table's texts.
// The caller holds the card's lock.
void addCardData(QJsonObject& object, const CCard* card)
{
    QJsonObject state;
    state.insert("recognized", card && card->mInfoValid);
    if (card && card->mInfoValid) {
        state.insert("personalized", card->mPersonalized);
        state.insert("biometrics", card->mBiometrics);
        state.insert("userPinLocked", locked(card, CKF_USER_PIN_LOCKED));
        state.insert("soPinLocked", locked(card, CKF_SO_PIN_LOCKED));
        object.insert("name", fieldText(card->mName));
        object.insert("label", fieldText(card->mLabel));
        object.insert("serial", fieldText(card->mSerialNumber));
        object.insert("memory", QJsonObject{{"total", bytesValue(card->mTotalMemory)},
                                            {"free", bytesValue(card->mFreeMemory)}});
    }
    object.insert("state", state);
}

// The card's state as a fixed word, whatever the language: empty (no card), unrecognized,
// blank, incomplete (initialized without a user PIN) or personalized. The caller holds the
// card's lock.
QString stateWord(const CCard* card)
{
    if (!card)
        return QStringLiteral("empty");
    if (!card->mInfoValid)
        return QStringLiteral("unrecognized");
    if (!card->mPersonalized)
        return QStringLiteral("blank");
    return card->mUserPinInitialized || !card->mTokenInitialized ? QStringLiteral("personalized")
                                                                 : QStringLiteral("incomplete");
}

// The table's state text with the PINs that are locked (the window's table has no room for
// them). The caller holds the card's lock.
QString stateWithLocks(const CCard* card, const QString& state)
{
    if (!card)
        return state;
    QString text = state;
    if (locked(card, CKF_USER_PIN_LOCKED))
        text += QStringLiteral(", ") + CCliText::tr("user PIN locked");
    if (locked(card, CKF_SO_PIN_LOCKED))
        text += QStringLiteral(", ") + CCliText::tr("SO PIN locked");
    return text;
}

}  // namespace

namespace {

// Set by the completion: parseSubcommand prints the options instead of parsing.
bool sListOptions = false;

// The options a parser offers, from its help (Qt has no list of them): the words that start
// with a dash before each description.
QStringList offeredOptions(const QCommandLineParser& parser)
{
    QStringList names;
    // An option's line starts with two blanks and a dash; its description's further lines
    // start with more blanks, an argument's with its name.
    for (const QString& line : parser.helpText().split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("  -")))
            continue;
        for (const QString& word : line.simplified().split(QLatin1Char(' '))) {
            if (!word.startsWith(QLatin1Char('-')))
                break;
            QString option = word;
            if (option.endsWith(QLatin1Char(',')))
                option.chop(1);
            names << option;
        }
    }
    return names;
}

// "Usage: nordkey-format NAME REQUIRED [options] POSITIONALS" for the first line of Qt's
// help, which names the program's file and knows no subcommand.
QString usageLine(const QString& name, const QString& qtLine)
{
    const QString options = QStringLiteral("[options]");
    const int at = qtLine.indexOf(options);
    const QString positionals = at < 0 ? QString() : qtLine.mid(at + options.size());
    const QString required = NkCli::requiredOptions(name);
    return CCliText::tr("Usage: nordkey-format %1 [options]")
               .arg(required.isEmpty() ? name : name + QLatin1Char(' ') + required) +
           positionals;
}

}  // namespace

void listSubcommandOptions() { sListOptions = true; }

bool parseSubcommand(QCommandLineParser& parser, const QStringList& arguments, int* status,
                     int positionals, const QStringList& repeatable)
{
    const QString name = arguments.first();
    CTerminal::setUsageName(name);
    const QCommandLineOption help(QStringList() << "h"
                                                << "help",
                                  CCliText::tr("Show this help."));
    parser.addOption(help);
    // Offered where a module is opened; elsewhere accepted, as it always was, and unused.
    const bool opensModule = NkCli::opensModule(name);
    QCommandLineOption module = NkCli::moduleOption();
    if (!opensModule)
        module.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(module);
    const QCommandLineOption quiet(QStringList() << "q"
                                                 << "quiet",
                                   CCliText::tr("Say nothing but errors and the results asked "
                                                "for (the sentences that say what was done go)."));
    parser.addOption(quiet);
    const QCommandLineOption verbose(
        "verbose", CCliText::tr("Say each call into the card module and its result on standard "
                                "error (never an argument: no PIN)."));
    if (opensModule)
        parser.addOption(verbose);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (sListOptions) {
        for (const QString& option : offeredOptions(parser))
            CTerminal::out(option);
        *status = CTerminal::Done;
        return false;
    }
    if (!parser.parse(arguments)) {
        CTerminal::error(parser.errorText());
        *status = CTerminal::Usage;
        return false;
    }
    // QCommandLineParser keeps the last of a repeated option's values: a script's mistake
    // (--profile A --profile B) would go unnoticed.
    const QStringList given = parser.optionNames();
    for (const QString& option : given)
        if (given.count(option) > 1 && !repeatable.contains(option)) {
            CTerminal::error(
                CCliText::tr("The option %1 is given more than once.")
                    .arg((option.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                         option));
            *status = CTerminal::Usage;
            return false;
        }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        const int lineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, lineEnd, usageLine(name, text.left(lineEnd)));
        CTerminal::out(text.trimmed());
        *status = CTerminal::Done;
        return false;
    }
    if (parser.positionalArguments().size() > positionals) {
        CTerminal::error(CCliText::tr("Unexpected argument: %1")
                             .arg(parser.positionalArguments().at(positionals)));
        *status = CTerminal::Usage;
        return false;
    }
    CTerminal::setQuiet(parser.isSet(quiet));
    CCliResult::takeOption(parser);
    if (!opensModule)
        return true;
    if (parser.isSet(verbose))
        NkCallTrace::enable();
    QString moduleError;
    if (!NkCli::applyModuleChoice(parser, &moduleError)) {
        CTerminal::error(moduleError);
        *status = CTerminal::Usage;
        return false;
    }
    return true;
}

int runReaders(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("Each reader and the card in it: the card table's values."));
    const QCommandLineOption json("json", CCliText::tr("Print a JSON array."));
    parser.addOption(json);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status))
        return status;

    if (!cliRegistry().moduleLoaded())
        return CTerminal::Failed;
    QJsonArray array;
    int position = 0;
    for (const CCliRegistry::Entry& entry : cliRegistry().snapshot()) {
        ++position;  // what --reader-index takes
        // A card put in (or a slot come back) since the registry's start is shown once its
        // information is read, as a card the subcommands work on.
        if (entry.card && !entry.card->InfoRead())
            CCliRegistry::waitForCardInfo(entry.card.get(), 2000);
        QJsonObject object;
        QString word;
        const bool asJson = parser.isSet(json);
        auto values = [&entry, &object, &word, asJson]() {
            if (!entry.card) {
                addCardData(object, nullptr);
                word = stateWord(nullptr);
                return cardInfoTexts(nullptr);
            }
            CBaseLocker guard(entry.card->lock());
            addCardData(object, entry.card.get());
            word = stateWord(entry.card.get());
            QStringList texts = cardInfoTexts(entry.card.get());
            // The table's texts stay the window's in the JSON; the line says the locks.
            if (!asJson)
                texts[2] = stateWithLocks(entry.card.get(), texts.at(2));
            return texts;
        };
        QStringList texts;
        if (parser.isSet(json)) {
            // Programs read the JSON: its texts are the card table's English words.
            const CSourceLanguage english;
            texts = values();
        } else {
            texts = values();
        }
        const QString reader = CCliRegistry::shownName(entry.reader);
        if (parser.isSet(json)) {
            object.insert("index", position);
            object.insert("reader", reader);
            object.insert("card", entry.card != nullptr);
            QJsonObject display;
            for (int row = 0; row < 8; ++row)
                display.insert(kCardKeys[row], texts.at(row));
            object.insert("display", display);
            // The same texts at the top, as scripts written before "display" read them, but
            // the name, label and state as data: no text of the window where a reader is
            // empty, no blanks of the card's field, a word for the state.
            for (int row = 0; row < 8; ++row)
                object.insert(kCardKeys[row], texts.at(row));
            object.insert("cardName", object.value("name").toString());
            object.insert("cardLabel", object.value("label").toString());
            object.insert("cardState", word);
            array.append(object);
        } else {
            CTerminal::out(QString::number(position) + QLatin1Char('\t') + reader +
                           QLatin1Char('\t') + texts.join(QLatin1Char('\t')));
        }
    }
    if (parser.isSet(json))
        CTerminal::out(
            QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
    return CTerminal::Done;
}

int runProfiles(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        CCliText::tr("The profiles of the profile folder; the default one is marked with *."));
    const QCommandLineOption json("json", CCliText::tr("Print a JSON array."));
    parser.addOption(json);
    int status = 0;
    if (!parseSubcommand(parser, arguments, &status))
        return status;

    passwdDB store;
    // An empty list would look like a folder without profiles.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(store.directory()));
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        CTerminal::error(CCliText::tr("The profile folder %1 does not exist.").arg(folder));
        return CTerminal::Failed;
    }
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()) {
        CTerminal::error(CCliText::tr("The profile folder %1 cannot be read.").arg(folder));
        return CTerminal::Failed;
    }
    const QString wanted = defaultProfileName(store);
    QJsonArray array;
    for (const QString& name : profileNames(store)) {
        const bool isDefault = name == wanted;
        if (parser.isSet(json)) {
            QJsonObject object;
            object.insert("name", name);
            object.insert("default", isDefault);
            array.append(object);
        } else {
            CTerminal::out((isDefault ? QStringLiteral("* ") : QStringLiteral("  ")) + name);
        }
    }
    if (parser.isSet(json))
        CTerminal::out(
            QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
    return CTerminal::Done;
}
