/*
 * Carries a subcommand from its parsed options to an exit status: picks the profile, the PIN
 * folder and the card, then runs one operation on that card. resolveProfile and openPinFolder
 * settle what the run may use, and chosenCard finds the reader and its card; their refusals come
 * before the card is changed. runOnCard then holds the reader's lock while it asks the before
 * step, runs the audited operation and passes the outcome to CCliResult. After a failure it sets
 * aside a PIN file already written, through voidPinFile. Reads of a card's fields take the card's
 * own lock.
 */
#include "app/cli/cardjob.h"
#include "app/cli/clitext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/cli/cliregistry.h"
#include "app/cli/cliresult.h"
#include "app/cli/clisignals.h"
#include "app/cli/pinfolder.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "inventory/inventory.h"
#include "operations/audit.h"
#include "operations/lockadvice.h"
#include "operations/operation.h"
#include "operations/personalization.h"
#include "os/readerlock.h"
#include "os/secretmemory.h"
#include "profiles/passwddb.h"
#include "profiles/profilenames.h"
#include "token/ccard.h"

namespace {

// The outcome's word as the audit trail writes it.
QString outcomeWord(EOutcome outcome, const QString& operation)
{
    switch (outcome) {
    case EOutcome::Succeeded:
        return operation == QLatin1String("format") ? QStringLiteral("personalized")
                                                    : QStringLiteral("done");
    case EOutcome::Declined:
    case EOutcome::Cancelled:
        return QStringLiteral("cancelled");
    case EOutcome::Failed:
    case EOutcome::NoCard:
        break;
    }
    return QStringLiteral("failed");
}

QString cardField(CCard* card, const std::string CCard::*field)
{
    // The lock is held while the bytes are copied into the QString, so a thread that updates the
    // card under it cannot change them halfway. Latin-1 maps each byte to one character, so bytes
    // that are not UTF-8 are kept too.
    CBaseLocker guard(card->lock());
    const std::string& bytes = card->*field;
    return QString::fromLatin1(bytes.data(), int(bytes.size()));
}

// Whether the inventory records the card as blank, which a wipe leaves it; false when it
// cannot tell (no inventory, no record, a store that does not answer).
bool inventorySaysBlank(const QString& serial, const QString& option)
{
    const CInventoryLocation location = CInventoryLocation::resolve(option);
    // A store that is not there is not made for this question.
    if (location.backend == CInventoryLocation::Backend::Invalid ||
        (location.backend == CInventoryLocation::Backend::Sqlite &&
         !QFileInfo::exists(location.path)))
        return false;
    CInventoryError error;
    const std::unique_ptr<CInventory> store = CInventory::open(location, &error);
    CCardDetail detail;
    // The checks are chained so that a store that did not open, or a show that failed, gives false
    // before the detail is read.
    return store && store->show(serial.trimmed(), &detail, &error) &&
           detail.card.state == cardStateName(ECardState::Blank);
}

}  // namespace

QString retiredPinFileText(const CPinFolder& pins, const QString& serial, const QString& oldPath)
{
    return CCliText::tr("The PIN file %1/%2 is of the card before it was wiped: it is now %3.")
        .arg(pins.path(), CPinFolder::fileName(serial), oldPath);
}

// True means that the name of the PIN file is free: either there was no file or it was retired.
// False leaves the reason in refusal.
bool makeRoomForPinFile(CPinFolder& pins, const QString& serial, CCard* card,
                        const QString& inventory, const std::function<void(const QString&)>& say,
                        QString* refusal)
{
    if (!pins.exists(serial))
        return true;
    // Copied under the card's lock, which is released before the inventory is asked, since opening
    // a store can take time.
    bool recognized = false;
    bool personalized = false;
    bool userPin = false;
    {
        CBaseLocker guard(card->lock());
        recognized = card->mInfoValid;
        personalized = card->mPersonalized;
        userPin = card->mUserPinInitialized;
    }
    // A recognized card that is not personalized counts as wiped on its own word. A recognized,
    // personalized one with its user PIN set does not, and the inventory is not asked. In the
    // remaining cases, not recognized or without a user PIN, the inventory's blank state decides.
    const bool wiped = (recognized && !personalized) ||
                       ((!recognized || !userPin) && inventorySaysBlank(serial, inventory));
    if (!wiped) {
        *refusal = pins.existsText(serial);
        return false;
    }
    QString oldPath;
    if (!pins.retire(serial, &oldPath, refusal))
        return false;
    say(retiredPinFileText(pins, serial, oldPath));
    return true;
}

const QCommandLineOption& profileOption()
{
    // Built on the first call and shared after that, so the option that a parser is given is the
    // one its value is asked by.
    static const QCommandLineOption option("profile", CCliText::tr("The profile's file name."),
                                           "FILE.ppf");
    return option;
}

const QCommandLineOption& pinsOption()
{
    static const QCommandLineOption option(
        "pins", CCliText::tr("Folder for generated PINs, written to DIR/SERIAL.pin."), "DIR");
    return option;
}

QString readerLockError(const CReaderLock& lock)
{
    if (lock.busy())
        return CCliText::tr("reader busy: another process is working on its card");
    return readerLockProblem(lock, CCliText::tr("The reader's lock file cannot be used: %1"));
}

QList<QCommandLineOption> readerOptions()
{
    return {QCommandLineOption("reader", CCliText::tr("The reader's full name."), "NAME"),
            QCommandLineOption("reader-index",
                               CCliText::tr("The reader's position in the list that readers "
                                            "prints (1 for the first)."),
                               "N"),
            QCommandLineOption("serial",
                               CCliText::tr("The card with this serial number, in whichever "
                                            "reader it is (a software token changes its slot "
                                            "when it is initialized)."),
                               "SERIAL")};
}

// status is set to Usage before the checks and stays so on success; it is meant for the false
// return. The rules: --serial stands alone, --reader and --reader-index exclude each other, and
// one of the three has to be there.
bool readerChoiceGiven(const QCommandLineParser& parser, int* status)
{
    *status = CTerminal::Usage;
    const bool byIndex = parser.isSet(QStringLiteral("reader-index"));
    const bool bySerial = parser.isSet(QStringLiteral("serial"));
    if (bySerial && (byIndex || parser.isSet(QStringLiteral("reader")))) {
        CTerminal::error(CCliText::tr("Give one of --reader, --reader-index and --serial."));
        return false;
    }
    if (bySerial) {
        // A serial of blanks would match a card whose serial is empty after trimming, as
        // chosenReader compares them, so it is refused.
        if (!parser.value(QStringLiteral("serial")).trimmed().isEmpty())
            return true;
        CTerminal::error(CCliText::tr("--serial takes the card's serial number as readers "
                                      "prints it."));
        return false;
    }
    if (byIndex && parser.isSet(QStringLiteral("reader"))) {
        CTerminal::error(CCliText::tr("Give --reader or --reader-index, not both."));
        return false;
    }
    if (!byIndex) {
        if (!parser.value(QStringLiteral("reader")).isEmpty())
            return true;
        CTerminal::error(
            CCliText::tr("Missing option: --reader NAME, --reader-index N or --serial SERIAL"));
        return false;
    }
    bool number = false;
    // A text such as abc turns into 0 and falls to the same check as 0 and -1.
    if (parser.value(QStringLiteral("reader-index")).toInt(&number) < 1 || !number) {
        CTerminal::error(
            CCliText::tr("--reader-index takes the position that readers prints: 1, 2, ..."));
        return false;
    }
    return true;
}

int chosenReader(const QCommandLineParser& parser, std::string& reader)
{
    const QString name = parser.value(QStringLiteral("reader"));
    const int index = parser.value(QStringLiteral("reader-index")).toInt();
    const std::vector<CCliRegistry::Entry> readers = cliRegistry().snapshot();
    if (parser.isSet(QStringLiteral("serial"))) {
        const QString serial = parser.value(QStringLiteral("serial")).trimmed();
        std::vector<std::string> found;
        // Both sides are trimmed, so padding in the card's field does not matter. Readers without
        // a card are passed over.
        for (const CCliRegistry::Entry& entry : readers)
            if (entry.card && cardSerial(entry.card.get()).trimmed() == serial)
                found.push_back(entry.reader);
        if (found.size() == 1) {
            reader = found.front();
            return CTerminal::Done;
        }
        if (found.empty()) {
            CTerminal::error(CCliText::tr("No card with the serial number %1").arg(serial));
            return CTerminal::NoCard;
        }
        CTerminal::error(
            CCliText::tr("The serial number %1 fits several cards: choose one with "
                         "--reader-index.")
                .arg(serial));
        return CTerminal::Usage;
    }
    if (index > 0) {
        // With three readers, position 3 takes readers[2] and position 4 is refused.
        if (size_t(index) > readers.size()) {
            CTerminal::error(CCliText::tr("No reader at position %1").arg(index));
            return CTerminal::NoCard;
        }
        reader = readers[size_t(index - 1)].reader;
        return CTerminal::Done;
    }
    const std::string exact = name.toStdString();
    // The name's exact bytes win. The comparison of printed forms follows, where two different
    // names may look the same, hence the count before one is taken.
    for (const CCliRegistry::Entry& entry : readers)
        if (entry.reader == exact) {
            reader = entry.reader;
            return CTerminal::Done;
        }
    // A name that is not valid UTF-8 is printed with replacement characters: it is found by
    // the bytes that readers printed for it.
    const QByteArray printed = name.toLocal8Bit();
    std::vector<std::string> found;
    for (const CCliRegistry::Entry& entry : readers)
        if (CCliRegistry::shownName(entry.reader).toLocal8Bit() == printed)
            found.push_back(entry.reader);
    if (found.size() == 1) {
        reader = found.front();
        return CTerminal::Done;
    }
    if (found.size() > 1) {
        CTerminal::error(
            CCliText::tr("The name %1 fits several readers: choose one with --reader-index.")
                .arg(name));
        return CTerminal::Usage;
    }
    CTerminal::error(CCliText::tr("No such reader: %1").arg(name));
    return CTerminal::NoCard;
}

// The steps depend on their order: lock the reader, set up the host, ask before, run, wipe the
// stack, then report. The lock is a local and is held until the return, so the before step and the
// handling of the PIN file are covered by it. before may be empty; when it refuses, it has to say
// why itself.
int runOnCard(const std::shared_ptr<CCard>& card, const std::string& reader,
              CCliHost::Options options, CInventoryRecorder& inventory,
              const std::function<std::unique_ptr<COperation>(const COperationContext&)>& make,
              const QString& doneText, const std::function<bool(CCliHost&)>& before,
              const CIssueTo* issue)
{
    // The command line does not wait for another process: it says so and leaves the card.
    CReaderLock readerLock(reader);
    if (!readerLock.tryLock()) {
        CTerminal::error(readerLockError(readerLock));
        return CTerminal::Failed;
    }
    CCliSignals::hold();
    options.cardLabel = cardLabel(card.get());
    // As the window shows a message box when its step is reached.
    options.live = true;
    if (options.successText.isEmpty())
        options.successText =
            QCoreApplication::translate("MainWindow", "Card was successfully personalized.");
    CCliHost host(options);
    if (before && !before(host)) {
        NkSecretMemory::wipeUnusedStack();  // a PIN typed before it was refused
        return CTerminal::Failed;
    }
    CAdminLibrary adminLib;
    const COperationContext context{card, reader, &host, &adminLib, &inventory, issue};
    const std::unique_ptr<COperation> operation = make(context);
    COperationResult result;
    const CCardRecord record = runAudited(*operation, context, &result);
    // Below here the PINs and responses were typed and handed to the card.
    NkSecretMemory::wipeUnusedStack();
    CCliResult::setOutcome(outcomeWord(result.outcome, operation->auditName()));
    // The token's serial once it has one (a blank token of a standard module gets it now).
    CCliResult::setSerial(cardSerial(card.get()));
    if (result.outcome != EOutcome::Succeeded) {
        // The host's serial: a provisional PIN file may have been renamed for the token.
        voidPinFile(host, options.pins, host.options().serial);
        return CTerminal::Failed;
    }
    if (!doneText.isEmpty())
        CCliResult::done(doneText);
    // Done on the card, and its record failed (said above): not done as asked. A card that
    // gives no serial number is not held by the inventory at all.
    return record.inventoryMissing && !record.serial.isEmpty() ? CTerminal::Failed
                                                               : CTerminal::Done;
}

void voidPinFile(CCliHost& host, CPinFolder* pins, const QString& serial)
{
    // No folder, or no file written during this run: an older file is not touched.
    if (!pins || !host.pinFileWritten())
        return;
    QString voidPath;
    QString error;
    if (pins->voidFile(serial, &voidPath, &error)) {
        const QString unfinished =
            host.options().unfinishedText.isEmpty()
                ? CCliText::tr("The personalization did not finish: the PIN file is now %1.")
                : host.options().unfinishedText;
        host.showMessage(unfinished.arg(voidPath));
    }
    else
        host.showMessage(error);
}

bool readTypedPinsFirst(CCliHost& host, passwdDB& store, const CCliProfile& profile)
{
    if (!profile.typesPins())
        return true;
    KORPASSWDINFO record{};
    bool loaded = false;
    try {
        loaded = store.readProfile(profile.name, record);
    } catch (...) {
        loaded = false;
    }
    // The request can point into record, so it has to be used up before the record is wiped. The
    // chain stops at the first failure: no PIN is asked for when the profile did not load.
    CPinRequest request;
    const bool read = loaded && pinRequestFor(record, request) && host.readTypedPins(request);
    // explicit_bzero rather than memset, which may be optimized away for a variable that is not
    // read again.
    explicit_bzero(&record, sizeof(record));
    if (!loaded)
        CTerminal::error(QCoreApplication::translate("MainWindow", "Failed to load profile."));
    else if (!read && !host.noTerminalSaid())
        // The operation's own text for PINs that were not given.
        CTerminal::error(QStringLiteral("PIN is not valid"));
    return read;
}

bool resolveProfile(const QString& option, passwdDB& store, CCliProfile& profile, QString* error)
{
    profile.directory = QFile::decodeName(QByteArray::fromStdString(store.directory()));
    QString name = option.isEmpty() ? defaultProfileName(store) : option;
    if (name.contains(QLatin1Char('/'))) {
        // Only the folder's profiles: the window offers no others, and the default it
        // remembers is a name in that folder.
        const QFileInfo info(name);
        // With the profile folder /p, an option /p/a.ppf becomes a.ppf and /q/a.ppf is refused.
        // Canonical paths are compared, so a link to the folder itself counts as the folder.
        if (info.absoluteDir().canonicalPath() != QDir(profile.directory).canonicalPath()) {
            *error = CCliText::tr("The profile %1 is not in the profile folder %2.")
                         .arg(name, profile.directory);
            return false;
        }
        name = info.fileName();
    }
    // Nor a link out of it: the folder is what an administrator reviews.
    const QFileInfo target(QDir(profile.directory).filePath(name));
    // A link whose target lies in the folder passes. A broken link is not refused here but goes on
    // to the load.
    if (target.isSymLink() && target.exists() &&
        QFileInfo(target.canonicalFilePath()).absolutePath() !=
            QDir(profile.directory).canonicalPath()) {
        *error = CCliText::tr("The profile %1 is not in the profile folder %2.")
                     .arg(name, profile.directory);
        return false;
    }
    profile.name = QFile::encodeName(name).toStdString();

    KORPASSWDINFO record{};
    bool loaded = false;
    std::string sha256;
    try {
        loaded = store.readProfile(profile.name, record, &sha256);
    } catch (...) {
        loaded = false;
    }
    // The PIN rules are taken out before the record is wiped, and the pointer back to it is
    // cleared, as record ends with this call.
    if (loaded) {
        profile.sha256 = QString::fromStdString(sha256);
        profile.dialog = pinRequestFor(record, profile.pins);
        profile.pins.record = nullptr;  // the record lives only here
    }
    explicit_bzero(&record, sizeof(record));
    if (!loaded) {
        // Where it was looked for: the folder is fixed, and not where a newcomer looks.
        *error = QCoreApplication::translate("MainWindow", "Failed to load profile.") +
                 QStringLiteral(" (") + QDir(profile.directory).filePath(name) + QLatin1Char(')');
        return false;
    }
    return true;
}

bool openPinFolder(const CCliProfile& profile, const QString& option, CPinFolder& folder,
                   QString* error)
{
    // Three cases: no option and nothing to generate leaves the folder closed, which callers test
    // by isOpen; no option with PINs to generate is refused; an option given is opened even if the
    // profile generates none.
    if (option.isEmpty()) {
        if (!profile.generatesPins())
            return true;
        *error = CCliText::tr("The profile %1 generates PINs: give a PIN folder with --pins.")
                     .arg(QString::fromStdString(profile.name));
        return false;
    }
    return folder.open(option, error);
}

int chosenCard(const QCommandLineParser& parser, std::string& reader,
               std::shared_ptr<CCard>& card)
{
    const int status = chosenReader(parser, reader);
    if (status != CTerminal::Done)
        return status;
    // Set before the card is asked for, so that a result without a card still names the reader.
    CCliResult::setReader(CCliRegistry::shownName(reader));
    return cardInReader(reader, card);
}

int cardInReader(const std::string& reader, std::shared_ptr<CCard>& card)
{
    card = cliRegistry().card(reader);
    if (!card) {
        CTerminal::error(QCoreApplication::translate("MainWindow", "No card is inserted"));
        return CTerminal::NoCard;
    }
    // The serial is read after the wait, as it comes from the card's information. The wait has a
    // limit, and the card is passed on without a check of what was recognized.
    CCliRegistry::waitForCardInfo(card.get(), 2000);
    CCliResult::setSerial(cardSerial(card.get()));
    return CTerminal::Done;
}

QString cardSerial(CCard* card) { return cardField(card, &CCard::mSerialNumber); }
QString cardLabel(CCard* card) { return cardField(card, &CCard::mLabel); }

QString wipeQuestion()
{
    // Looked up in the MainWindow context, so a translation made for the window applies here too.
    return QCoreApplication::translate("MainWindow",
                                       "Are you sure that you want to wipe the card? all your "
                                       "keys and certificates will be lost.");
}
