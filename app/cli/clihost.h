// The card operations' host on a terminal: questions, PINs and challenges on standard
// input and error, no window. Generated PINs go to the PIN folder only.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "operations/ioperationhost.h"

class CPinFolder;
class CPinSources;

class CCliHost : public IOperationHost {
public:
    struct Options {
        bool yes = false;  // every Yes/No question answered Yes without asking
        // When set, answers the Yes/No questions instead (station mode).
        std::function<bool(const QString&)> answer;
        CPinFolder* pins = nullptr;  // where generated PINs go; null: none may be generated
        QString serial;              // names the card's PIN file
        QString label;               // what requestLabel answers (the label subcommand)
        QString cardLabel;           // the card's label, for the response prompt
        // Each message printed when it is shown (on standard error; successText on standard
        // output), not only kept.
        bool live = false;
        QString successText;
        // Said when the card did not get the PIN written to its PIN file (%1: the file's new
        // name); empty: the personalization's text.
        QString unfinishedText;
        // The user PIN handed to the card is kept for takeUserPin (the station's key pair).
        bool keepUserPin = false;
        // PINs given by file or descriptor: taken instead of typed ones, and for the
        // module's own log-in prompts.
        const CPinSources* pinSources = nullptr;
    };
    explicit CCliHost(Options options) : mOptions(std::move(options)) {}
    ~CCliHost() override;
    CCliHost(const CCliHost&) = delete;
    CCliHost& operator=(const CCliHost&) = delete;

    // Reads the PINs that request asks to type now, before the operation runs; requestPins
    // answers with them. False (problem printed) when one is not given.
    bool readTypedPins(const CPinRequest& request);

    // Each progress value, for a live display.
    std::function<void(int)> onProgress;

    // The messages shown, oldest first.
    const QStringList& messages() const { return mMessages; }
    // A PIN file was written for this card (requestPins).
    bool pinFileWritten() const { return mPinFileWritten; }
    // A PIN was to be typed, but no terminal reads standard input and it ended: said.
    bool noTerminalSaid() const { return mNoTerminalSaid; }
    const Options& options() const { return mOptions; }
    // The user PIN last handed to the card (keepUserPin), moved out; empty when none. The
    // caller wipes it.
    QByteArray takeUserPin();

    void progress(int value) override;
    void windowStep(EWindowStep) override {}
    void setCardCell(int, const QString&) override {}
    QString shownLabel() override { return mOptions.cardLabel; }
    void showMessage(const QString& text) override;
    void showResultCode(unsigned long rv) override;
    // Printed, and the operation goes on at once.
    bool messagesWait() const override { return false; }
    bool askYesNo(const QString& text) override;
    CPinAnswer requestPins(const CPinRequest& request) override;
    bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) override;
    bool requestLabel(const QString& current, QString& newLabel) override;
    bool requestSettings(KOR_CARD_INF&) override { return false; }
    bool requestSecret(const QString& prompt, QString& secret) override;
    bool givenPin(ELoginRole role, CSecretBytes& pin) override;
    bool awaitsSerial() const override { return mProvisional; }
    bool serialAssigned(const QString& serial) override;

private:
    // A PIN typed twice; false (message shown) when absent, different or not complying, with
    // *inputEnded set when the input ended at a prompt (the person cancelled it).
    bool typedPin(const KORPASSWDINFO& record, int pinKind, QString& pin,
                  bool* inputEnded = nullptr);

    void shown(const QString& text);
    // What the host did besides the operation (a PIN file renamed): on standard error
    // without the program's name when live, else among the messages.
    void notice(const QString& text);
    // A secret typed at the terminal; at its end without a terminal, says which option
    // gives it instead.
    bool readTyped(const QString& promptText, ELoginRole role, QString& secret);

    Options mOptions;
    QStringList mMessages;
    // The PINs readTypedPins read, until requestPins hands them over.
    QString mTypedUser;
    QString mTypedAdmin;
    bool mHasTypedUser = false;
    bool mHasTypedAdmin = false;
    bool mPinFileWritten = false;
    bool mNoTerminalSaid = false;
    QByteArray mKeptUser;
    // The PIN file has a provisional name (mOptions.serial) until the token has a serial.
    bool mProvisional = false;
};
