/*
 * Plays the user's side of a card operation in tests. Each call first appends a line to log, then
 * the asking calls take their answer from the scripted members, so a question is recorded even
 * when nothing answers it. Texts from showMessage, showResultCode and askYesNo also go to
 * messages.
 */
#include "tests/operations/scripthost.h"

void CScriptHost::progress(int value)
{
    log << QStringLiteral("progress %1").arg(value);
    progressValues << value;
}

void CScriptHost::windowStep(EWindowStep step)
{
    // Indexed by the enum's value, so the names must keep the order of EWindowStep.
    static const char* const names[] = {"FormatBusy",     "FormatIdle",    "ProgressShown",
                                        "WindowDisabled", "WindowEnabled", "Restored",
                                        "TableRepainted", "Personalized",  "Wiped",
                                        "CardReread"};
    log << QStringLiteral("step %1").arg(names[int(step)]);
}

void CScriptHost::setCardCell(int row, const QString& text)
{
    log << QStringLiteral("cell %1 %2").arg(row).arg(text);
}

void CScriptHost::showMessage(const QString& text)
{
    log << "message " + text;
    messages << text;
}

void CScriptHost::showResultCode(unsigned long rv)
{
    // Upper-case hexadecimal without a prefix: 160 becomes "A0".
    const QString text = QString::number(rv, 16).toUpper();
    log << "code " + text;
    messages << text;
}

bool CScriptHost::askYesNo(const QString& text)
{
    log << "ask " + text;
    messages << text;
    if (yesNo.empty())
        return false;
    const bool yes = yesNo.front();
    yesNo.pop_front();
    return yes;
}

CPinAnswer CScriptHost::requestPins(const CPinRequest& request)
{
    log << QStringLiteral("pins %1").arg(request.mode);
    return pins ? pins(request) : CPinAnswer();
}

bool CScriptHost::requestResponse(const CChallengeRequest& request, unsigned char out[8])
{
    log << "response";
    return response && response(request, out);
}

bool CScriptHost::requestLabel(const QString& current, QString& newLabel)
{
    log << "label " + current;
    if (label.isEmpty())
        return false;
    // Padded with spaces to 32 characters: "Office" gets 26 of them.
    newLabel = label.leftJustified(32);
    return true;
}

bool CScriptHost::requestSettings(KOR_CARD_INF& info)
{
    log << "settings";
    return settings && settings(info);
}
