// A host for the card operations that answers from a script and writes down every
// call, so that a test sees what an operation asked and showed, in order.
#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

#include "operations/ioperationhost.h"

class CScriptHost : public IOperationHost {
public:
    // Answers, used in order; a question without a scripted answer is answered No,
    // a dialog without one is cancelled.
    std::deque<bool> yesNo;
    std::function<CPinAnswer(const CPinRequest&)> pins;
    // Given the challenge, the response to type; empty function: cancelled.
    std::function<bool(const CChallengeRequest&, unsigned char[8])> response;
    QString label;  // the label typed; empty: the dialog is cancelled
    std::function<bool(KOR_CARD_INF&)> settings;
    QString shown = QStringLiteral("Shown label");

    // Every call: "progress 10", "step FormatBusy", "cell 2 Not Personalized",
    // "message ...", "code A0", "ask ...", "pins 0", "response", "label", "settings".
    QStringList log;
    // The texts of the messages and questions only, as the window's boxes show them.
    QStringList messages;
    QList<int> progressValues;

    void progress(int value) override;
    void windowStep(EWindowStep step) override;
    void setCardCell(int row, const QString& text) override;
    QString shownLabel() override { return shown; }
    void showMessage(const QString& text) override;
    void showResultCode(unsigned long rv) override;
    bool askYesNo(const QString& text) override;
    CPinAnswer requestPins(const CPinRequest& request) override;
    bool requestResponse(const CChallengeRequest& request, unsigned char out[8]) override;
    bool requestLabel(const QString& current, QString& newLabel) override;
    bool requestSettings(KOR_CARD_INF& info) override;
    // No script asks for a typed secret: the lab's module asks for its own PINs.
    bool requestSecret(const QString&, QString&) override { return false; }
};
