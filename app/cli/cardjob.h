// What the card subcommands share: the profile given on the command line, the reader
// and its card, and how an operation's messages reach the terminal.
#pragma once
#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/cli/clihost.h"
#include "operations/ioperationhost.h"
#include "profiles/korpasswdinfo.h"

class CCard;
class CInventoryRecorder;
class CPinFolder;
class CReaderLock;
class QCommandLineParser;
class passwdDB;
class COperation;
struct CIssueTo;
struct COperationContext;
struct COperationResult;

// A profile named on the command line, checked before any card is touched.
struct CCliProfile {
    std::string name;   // its file name in the profile folder
    QString directory;  // the profile folder
    QString sha256;     // of the bytes read when it was checked
    CPinRequest pins;   // what the Set PIN dialog would be asked (when dialog is true)
    bool dialog = false;
    bool generatesPins() const
    {
        return dialog && ((wantsUser() && pins.randomUser) || (wantsAdmin() && pins.randomAdmin));
    }
    bool typesPins() const
    {
        return dialog && ((wantsUser() && !pins.randomUser) || (wantsAdmin() && !pins.randomAdmin));
    }
    bool wantsUser() const { return pins.mode == 0 || pins.mode == 1; }
    bool wantsAdmin() const { return pins.mode == 0 || pins.mode == 2; }
};

// The options format and station share.
const QCommandLineOption& profileOption();
const QCommandLineOption& pinsOption();

// --reader NAME, --reader-index N and --serial SERIAL, one of which every card subcommand
// takes.
QList<QCommandLineOption> readerOptions();
// False, with the message printed and *status set to CTerminal::Usage, unless exactly one
// of them is given, a position as a number from 1 and a serial not empty.
bool readerChoiceGiven(const QCommandLineParser& parser, int* status);
// The reader those options name, as the module names it (not always valid UTF-8): given by
// its name exactly as `readers` prints it, by the position `readers` prints (from 1), or by
// the serial number of the card it holds.
// CTerminal::Done, or CTerminal::Usage / CTerminal::NoCard with the message printed.
int chosenReader(const QCommandLineParser& parser, std::string& reader);

// option empty: the default profile as the window's chooser preselects it. A path must
// lie in the profile folder, and so must the file a link leads to. False with *error set
// ("Failed to load profile." when the file cannot be read as a profile).
bool resolveProfile(const QString& option, passwdDB& store, CCliProfile& profile, QString* error);

// Opens the PIN folder the profile needs: false with *error set when the profile
// generates PINs and none is given, or when the folder is refused.
bool openPinFolder(const CCliProfile& profile, const QString& option, CPinFolder& folder,
                   QString* error);

// The card in the reader (a name chosenReader gave), after its information is read.
// CTerminal::Done, or CTerminal::NoCard with the message printed.
int cardInReader(const std::string& reader, std::shared_ptr<CCard>& card);
// chosenReader, then cardInReader: the reader the options name and the card in it.
int chosenCard(const QCommandLineParser& parser, std::string& reader,
               std::shared_ptr<CCard>& card);

// The typed PINs of the profile, read by the host before the card is touched: a cancelled
// or empty prompt then changes nothing. True when there are none to type.
bool readTypedPinsFirst(CCliHost& host, passwdDB& store, const CCliProfile& profile);

// The card's serial number and label as its information gives them (the caller need not
// hold its lock).
QString cardSerial(CCard* card);
QString cardLabel(CCard* card);

// The question before a personalized card is wiped (the window's text).
QString wipeQuestion();

// Why lock, which could not be taken, leaves the card alone: another process works on
// it ("reader busy"), or the lock file cannot be used.
QString readerLockError(const CReaderLock& lock);

// After a personalization that did not succeed: the PIN file written for it holds PINs the
// card may never have got. It is renamed SERIAL.pin.void, so that the next run is not
// refused for it, and kept, since the card may hold the admin PIN it names. Said through
// host. Does nothing when no PIN file was written.
void voidPinFile(CCliHost& host, CPinFolder* pins, const QString& serial);

// What is said when the PIN file of serial, of a card wiped since, was renamed oldPath.
QString retiredPinFileText(const CPinFolder& pins, const QString& serial, const QString& oldPath);
// Before a card is issued into a PIN folder that may hold its file already (the profile
// generates PINs): the file of a card wiped since, as the card says (it is blank) or, when
// the card cannot tell (unreadable, or initialized without a user PIN), as the inventory
// says (its record is blank), is renamed SERIAL.pin.old-N and that is said through say; the
// file of a card still personalized is kept and the card refused with *refusal. True when
// the card may be issued. inventory: the --inventory given, empty for the usual store.
bool makeRoomForPinFile(CPinFolder& pins, const QString& serial, CCard* card,
                        const QString& inventory, const std::function<void(const QString&)>& say,
                        QString* refusal);

// Runs the operation that make builds on the card in reader, with the terminal as its host
// (options, completed by the card's label; its messages printed as they are shown) and
// recorded in the audit trail and in inventory (a personalization issued as issue says);
// the exit status for its result (1 also when the inventory could not record it). before, when
// given, runs first with the host: false ends with status 1 and nothing done. After a success,
// doneText, when given, goes to standard output. Refused (status 1, "reader busy") while another
// process works on the reader; from before on, a signal lets it finish the card.
int runOnCard(const std::shared_ptr<CCard>& card, const std::string& reader,
              CCliHost::Options options, CInventoryRecorder& inventory,
              const std::function<std::unique_ptr<COperation>(const COperationContext&)>& make,
              const QString& doneText = QString(),
              const std::function<bool(CCliHost&)>& before = nullptr,
              const CIssueTo* issue = nullptr);
