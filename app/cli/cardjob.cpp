#include "app/cli/cardjob.h"
#include "app/cli/clitext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/cli/cliregistry.h"
#include "app/cli/pinfolder.h"
#include "app/cli/stopsignals.h"
#include "app/cli/subcommands.h"
#include "app/cli/terminal.h"
#include "app/profilechooser.h"
#include "operations/audit.h"
#include "operations/operation.h"
#include "operations/personalization.h"
#include "os/readerlock.h"
#include "profiles/passwddb.h"
#include "token/ccard.h"

namespace {

QString cardField(CCard* card, const std::string CCard::*field)
{
    CBaseLocker guard(card->lock());
    const std::string& bytes = card->*field;
    return QString::fromLatin1(bytes.data(), int(bytes.size()));
}

}  // namespace

const QCommandLineOption& profileOption()
{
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
    return CCliText::tr("The reader's lock file cannot be used: %1")
        .arg(QString::fromLocal8Bit(lock.error().c_str()));
}

int runOnCard(const std::shared_ptr<CCard>& card, const QString& reader, CCliHost::Options options,
              const std::function<std::unique_ptr<COperation>(const COperationContext&)>& make)
{
    // The command line does not wait for another process: it says so and leaves the card.
    CReaderLock readerLock(reader.toStdString());
    if (!readerLock.tryLock()) {
        CTerminal::error(readerLockError(readerLock));
        return CTerminal::Failed;
    }
    CStopSignals::hold();
    options.cardLabel = cardLabel(card.get());
    CCliHost host(options);
    CAdminLibrary adminLib;
    const COperationContext context{card, reader.toStdString(), &host, &adminLib};
    const std::unique_ptr<COperation> operation = make(context);
    COperationResult result;
    runAudited(*operation, context, &result);
    return reportResult(result, host.messages());
}

bool resolveProfile(const QString& option, passwdDB& store, CCliProfile& profile, QString* error)
{
    profile.directory = QFile::decodeName(QByteArray::fromStdString(store.directory()));
    QString name = option.isEmpty() ? defaultProfileName(store) : option;
    if (name.contains(QLatin1Char('/'))) {
        // Only the folder's profiles: the window offers no others, and the default it
        // remembers is a name in that folder.
        const QFileInfo info(name);
        if (info.absoluteDir().canonicalPath() != QDir(profile.directory).canonicalPath()) {
            *error = CCliText::tr("The profile %1 is not in the profile folder %2.")
                         .arg(name, profile.directory);
            return false;
        }
        name = info.fileName();
    }
    profile.name = QFile::encodeName(name).toStdString();

    KORPASSWDINFO record{};
    bool loaded = false;
    try {
        loaded = store.readProfile(profile.name, record);
    } catch (...) {
        loaded = false;
    }
    if (loaded) {
        profile.dialog = pinRequestFor(record, profile.pins);
        profile.pins.record = nullptr;  // the record lives only here
    }
    explicit_bzero(&record, sizeof(record));
    if (!loaded) {
        *error = QCoreApplication::translate("MainWindow", "Failed to load profile.") +
                 QStringLiteral(" (") + name + QLatin1Char(')');
        return false;
    }
    return true;
}

bool openPinFolder(const CCliProfile& profile, const QString& option, CPinFolder& folder,
                   QString* error)
{
    if (option.isEmpty()) {
        if (!profile.generatesPins())
            return true;
        *error = CCliText::tr("The profile %1 generates PINs: give a PIN folder with --pins.")
                     .arg(QString::fromStdString(profile.name));
        return false;
    }
    return folder.open(option, error);
}

int cardInReader(const QString& reader, std::shared_ptr<CCard>& card)
{
    CCliRegistry& registry = cliRegistry();
    const std::string name = reader.toStdString();
    if (!registry.hasReader(name)) {
        CTerminal::error(CCliText::tr("No such reader: %1").arg(reader));
        return CTerminal::NoCard;
    }
    card = registry.card(name);
    if (!card) {
        CTerminal::error(QCoreApplication::translate("MainWindow", "No card is inserted"));
        return CTerminal::NoCard;
    }
    CCliRegistry::waitForCardInfo(card.get(), 2000);
    return CTerminal::Done;
}

QString cardSerial(CCard* card) { return cardField(card, &CCard::mSerialNumber); }
QString cardLabel(CCard* card) { return cardField(card, &CCard::mLabel); }

QString wipeQuestion()
{
    return QCoreApplication::translate("MainWindow",
                                       "Are you sure that you want to wipe the card? all your "
                                       "keys and certificates will be lost.");
}

int reportResult(const COperationResult& result, const QStringList& messages)
{
    const bool done = result.outcome == EOutcome::Succeeded;
    // A warning about the audit log may follow the operation's own last message.
    const int last = done ? messages.lastIndexOf(result.message) : -1;
    for (int i = 0; i < messages.size(); ++i) {
        if (i == last)
            CTerminal::out(messages.at(i));
        else
            CTerminal::error(messages.at(i));
    }
    return done ? CTerminal::Done : CTerminal::Failed;
}
