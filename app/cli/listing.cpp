// readers and profiles: what the window's reader list, card table and profile chooser show.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/cli/cliregistry.h"
#include "app/cli/clitext.h"
#include "app/cli/moduleoption.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "i18n/translations.h"
#include "operations/cardtext.h"
#include "profiles/passwddb.h"
#include "profiles/profilenames.h"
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

// What the card reports, as values a program reads without parsing the table's texts.
// The caller holds the card's lock.
void addCardData(QJsonObject& object, const CCard* card)
{
    QJsonObject state;
    state.insert("recognized", card && card->mInfoValid);
    if (card && card->mInfoValid) {
        state.insert("personalized", card->mPersonalized);
        state.insert("biometrics", card->mBiometrics);
        object.insert("name", fieldText(card->mName));
        object.insert("label", fieldText(card->mLabel));
        object.insert("serial", fieldText(card->mSerialNumber));
        object.insert("memory", QJsonObject{{"total", bytesValue(card->mTotalMemory)},
                                            {"free", bytesValue(card->mFreeMemory)}});
    }
    object.insert("state", state);
}

}  // namespace

bool parseSubcommand(QCommandLineParser& parser, const QStringList& arguments, int* status,
                     int positionals, const QStringList& repeatable)
{
    const QCommandLineOption help(QStringList() << "h"
                                                << "help",
                                  CCliText::tr("Show this help."));
    parser.addOption(help);
    parser.addOption(NkCli::moduleOption());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(arguments)) {
        CTerminal::error(parser.errorText());
        *status = CTerminal::Usage;
        return false;
    }
    // QCommandLineParser keeps the last of a repeated option's values: a script's mistake
    // (--profile A --profile B) would go unnoticed.
    const QStringList given = parser.optionNames();
    for (const QString& name : given)
        if (given.count(name) > 1 && !repeatable.contains(name)) {
            CTerminal::error(
                CCliText::tr("The option %1 is given more than once.")
                    .arg((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name));
            *status = CTerminal::Usage;
            return false;
        }
    if (parser.isSet(help)) {
        // QCommandLineParser knows no subcommands: the usage line names this one.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(QLatin1Char('\n')),
                     CCliText::tr("Usage: nordkey-format %1 [options]").arg(arguments.first()));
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
        auto values = [&entry, &object]() {
            if (!entry.card) {
                addCardData(object, nullptr);
                return cardInfoTexts(nullptr);
            }
            CBaseLocker guard(entry.card->lock());
            addCardData(object, entry.card.get());
            return cardInfoTexts(entry.card.get());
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
            // The same texts at the top, as scripts written before "display" read them.
            for (int row = 0; row < 8; ++row)
                object.insert(kCardKeys[row], texts.at(row));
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
