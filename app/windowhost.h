// The window's answers to a card operation, on the GUI thread: its progress bar,
// card table and menus, the operations' dialogs and the message boxes.
#pragma once
#include <string>

#include "operations/ioperationhost.h"

class MainWindow;

class CWindowHost : public IOperationHost {
public:
    // readerName: the reader the operation works on; the card table and the card
    // commands follow it only while the window still shows that reader.
    CWindowHost(MainWindow& window, std::string readerName)
        : mWindow(window), mReaderName(std::move(readerName))
    {
    }

    void progress(int value) override;
    void windowStep(EWindowStep step) override;
    void setCardCell(int row, const QString& text) override;
    QString shownLabel() override;
    void showMessage(const QString& text) override;
    void showResultCode(unsigned long rv) override;
    bool askYesNo(const QString& text) override;
    CPinAnswer requestPins(const CPinRequest& request) override;
    bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) override;
    bool requestLabel(const QString& current, QString& newLabel) override;
    bool requestSettings(KOR_CARD_INF& settings) override;
    bool requestSecret(const QString& prompt, QString& secret) override;

private:
    bool showsOurReader() const;
    bool stopping() const;
    // "Change Label", "Wipe card" and "Modify Admin settings...".
    void setCardCommandsEnabled(bool enabled);

    MainWindow& mWindow;
    std::string mReaderName;
};
