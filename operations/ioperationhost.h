// What a card operation needs from whoever runs it: the window (dialogs and message
// boxes on the GUI thread) or a command line (the terminal). An operation calls its
// host from the thread it runs on, one call at a time. Messages, questions, dialogs
// and shownLabel return once shown and answered; the window updates (progress,
// windowStep, setCardCell) may be carried out later, but in the order made and before
// any later call.
#pragma once
#include <QString>
#include <string>

#include "operations/korcardinf.h"
#include "profiles/korpasswdinfo.h"

// The window-state changes the operations' steps make. A host without a window
// ignores them.
enum class EWindowStep {
    FormatBusy,      // the format button and the Card and PIN menus disabled
    FormatIdle,      // those three enabled again (a question answered No)
    ProgressShown,   // the progress bar shown, the busy cursor
    WindowDisabled,  // the whole window disabled
    WindowEnabled,   // the whole window enabled
    Restored,        // the common exit: menus, arrow cursor, format button, bar hidden, window
    TableRepainted,  // the card table repainted after its cells were set
    Personalized,    // success of a personalization: bar hidden, every card command enabled
    Wiped,           // end of a wipe: menus and format enabled, commands of a personalized
                     // card ("Change Label", "Wipe card", "Modify Admin settings...") disabled
    CardReread,      // the card was read again: the table shows it as the reader list does
};

// The Set PIN dialog's inputs: its mode (0 both PINs, 1 user PIN only, 2 admin PIN
// only), the profile, and which PINs it draws at random.
struct CPinRequest {
    int mode = 0;
    const KORPASSWDINFO* record = nullptr;
    bool randomUser = false;
    bool randomAdmin = false;
    // The new user PIN of an unblock (mode 1): no admin PIN belongs to it, and the rules the
    // new PIN must keep are shown beforehand.
    bool unblock = false;
};

// Who logs in to the card.
enum class ELoginRole { User, So };

class CSecretBytes;

// The Set PIN dialog's result; the PINs only when valid.
struct CPinAnswer {
    bool valid = false;
    // Not valid because the person cancelled the dialog or the prompt (not because the
    // PINs could not be given, as when a PIN file cannot be written).
    bool cancelled = false;
    QString userPin;
    QString adminPin;
};

// What the response dialog shows: the card's 8-byte challenge, the reader, the
// diversification data (divLen 0: none) and the card label.
struct CChallengeRequest {
    unsigned char challenge[8] = {};
    std::string readerName;
    unsigned char divData[128] = {};
    int divLen = 0;
    QString label;
};

class IOperationHost {
public:
    virtual ~IOperationHost() = default;

    // Progress of a personalization, 0 to 100.
    virtual void progress(int value) = 0;
    virtual void windowStep(EWindowStep step) = 0;
    // Column 1 of the card table; row 0 to 7.
    virtual void setCardCell(int row, const QString& text) = 0;
    // The label the card table shows (row 1), trailing blanks included.
    virtual QString shownLabel() = 0;

    // A modal message with an OK button.
    virtual void showMessage(const QString& text) = 0;
    // A Cryptoki result shown as upper-case hexadecimal.
    virtual void showResultCode(unsigned long rv) = 0;
    // A question with the buttons Yes and No; true for Yes.
    virtual bool askYesNo(const QString& text) = 0;

    // The Set PIN dialog.
    virtual CPinAnswer requestPins(const CPinRequest& request) = 0;
    // The response dialog; false when cancelled, else response holds 8 bytes.
    virtual bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) = 0;
    // The label dialog, starting from current; false when cancelled, else newLabel holds the
    // typed label blank-padded to at least 32 characters.
    virtual bool requestLabel(const QString& current, QString& newLabel) = 0;
    // The card settings dialog, filled from and returning into settings; false when closed.
    virtual bool requestSettings(KOR_CARD_INF& settings) = 0;
    // A secret typed once (the SO PIN of a card served by a module other than the maker's);
    // false when cancelled.
    virtual bool requestSecret(const QString& prompt, QString& secret) = 0;
    // A PIN the host was given beforehand (a file named on the command line) for a log-in
    // that otherwise leaves the asking to the module's own prompt; false when none.
    virtual bool givenPin(ELoginRole, CSecretBytes&) { return false; }

    // A blank token has no serial until C_InitToken gives it one: true when the host kept
    // something under a provisional name that serialAssigned is to rename.
    virtual bool awaitsSerial() const { return false; }
    // The serial the token got (16 characters, as the token reports it); false (message
    // shown) when what was kept cannot be named by it: nothing more is done to the card.
    virtual bool serialAssigned(const QString&) { return true; }
    // Whether showMessage and showResultCode return only once a person has seen them (a
    // message box), time in which the card may be swapped; a host that prints them and goes
    // on says false.
    virtual bool messagesWait() const { return true; }
};
