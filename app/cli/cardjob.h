// What the card subcommands share: the profile given on the command line, the reader
// and its card, and how an operation's messages reach the terminal.
#pragma once
#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/cli/clihost.h"
#include "operations/ioperationhost.h"
#include "profiles/korpasswdinfo.h"

class CCard;
class CPinFolder;
class CReaderLock;
class passwdDB;
class COperation;
struct COperationContext;
struct COperationResult;

// A profile named on the command line, checked before any card is touched.
struct CCliProfile {
    std::string name;   // its file name in the profile folder
    QString directory;  // the profile folder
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

// option empty: the default profile as the window's chooser preselects it. A path must
// lie in the profile folder. False with *error set ("Failed to load profile." when the
// file cannot be read as a profile).
bool resolveProfile(const QString& option, passwdDB& store, CCliProfile& profile, QString* error);

// Opens the PIN folder the profile needs: false with *error set when the profile
// generates PINs and none is given, or when the folder is refused.
bool openPinFolder(const CCliProfile& profile, const QString& option, CPinFolder& folder,
                   QString* error);

// The card in the named reader, after its information is read. CTerminal::Done, or
// CTerminal::NoCard with the message printed.
int cardInReader(const QString& reader, std::shared_ptr<CCard>& card);

// The card's serial number and label as its information gives them (the caller need not
// hold its lock).
QString cardSerial(CCard* card);
QString cardLabel(CCard* card);

// The question before a personalized card is wiped (the window's text).
QString wipeQuestion();

// The operation's messages on the terminal: the last one on standard output after a
// success, every other on standard error. Returns the exit status for the result.
int reportResult(const COperationResult& result, const QStringList& messages);

// Why lock, which could not be taken, leaves the card alone: another process works on
// it ("reader busy"), or the lock file cannot be used.
QString readerLockError(const CReaderLock& lock);

// Runs the operation that make builds on the card in reader, with the terminal as its host
// (options, completed by the card's label) and recorded in the audit trail; the exit
// status for its result. Refused (status 1) while another process works on the reader;
// once it starts, a signal lets it finish the card.
int runOnCard(const std::shared_ptr<CCard>& card, const QString& reader, CCliHost::Options options,
              const std::function<std::unique_ptr<COperation>(const COperationContext&)>& make);
