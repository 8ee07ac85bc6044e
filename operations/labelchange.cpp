// "Change Label": the card's user proves himself in the module's own PIN prompt,
// then the new label is written with control code 5.
#include "operations/labelchange.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "operations/secretbytes.h"
#include "token/vendorfunctions.h"

// The label is asked for before a session is opened, so none stays open while the person types.
// Success shows no message: the result's text is then empty and the card table carries the news.
COperationResult CLabelChange::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    // No session and no library service exists yet, so there is nothing to finalize.
    if (standardModule())
        return failed(QCoreApplication::translate(
                          "MainWindow", "Standard Cryptoki has no call that changes a card's "
                                        "label: this needs the card maker's module."),
                      false);

    QString typed;
    if (!host().requestLabel(host().shownLabel(), typed))
        return result(EOutcome::Declined);
    // The card's label field holds 32 characters.
    const QString newLabel = typed.left(32);

    CK_SESSION_HANDLE session = 0;
    // Writing to the token needs a read/write session; CKF_SERIAL_SESSION must accompany it in
    // Cryptoki.
    if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK) {
        finalMessage(EOutcome::Failed,
                     QCoreApplication::translate("MainWindow",
                                                 "Error occurred while connecting to the card"));
        return result(EOutcome::Failed);
    }

    // The module asks for the user PIN itself, unless the host was given it; the window
    // stays out of the way meanwhile.
    host().windowStep(EWindowStep::WindowDisabled);
    CSecretBytes given;
    const CK_RV rv = host().givenPin(ELoginRole::User, given)
                         ? card->runC_Login(CKU_USER, session, given.data(), given.size())
                         : card->runC_Login(CKU_USER, session, nullptr, 0);
    // The PIN is cleared as soon as the log-in has returned, before anything else can end the
    // operation.
    given.clear();
    host().windowStep(EWindowStep::WindowEnabled);

    EOutcome outcome = EOutcome::Failed;
    // A user already logged in has proved himself earlier, so this counts as a log-in.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        unsigned char data[32];
        // The field is filled with blanks first and has no terminating NUL: "Office" becomes 6
        // letters and 26 blanks. Latin-1 gives one byte a character, so 32 characters fit exactly.
        std::memset(data, ' ', sizeof data);
        const QByteArray bytes = newLabel.toLatin1();
        std::memcpy(data, bytes.constData(), std::min<size_t>(bytes.size(), sizeof data));
        unsigned long len = sizeof data;
        // Must stay directly before the write, so that the trail hears of the change before it
        // happens.
        beginCardChange();
        if (card->runC_Control(KorControl::SetLabel, data, &len) == CKR_OK) {
            {
                // The card object still holds the old label; it is read again under the card's
                // lock, which is released before the host is called.
                CBaseLocker lock(card->lock());
                card->SetBasicCardInfo();
            }
            host().setCardCell(1, newLabel);
            host().windowStep(EWindowStep::TableRepainted);
            outcome = EOutcome::Succeeded;
        } else {
            finalMessage(EOutcome::Failed,
                         QCoreApplication::translate(
                             "MainWindow", "Unknown card error ,failed to change the label."));
        }
    } else {
        // A cancelled prompt ends silently; any other failure says what failed.
        QString report;
        // When the retries cannot be read after a wrong PIN, the last branch reports the code
        // instead, CKR_PIN_INCORRECT as 0xa0.
        if ((rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) && userRetriesReport(rv, report))
            finalMessage(EOutcome::Failed, report);
        else if (rv == CKR_FUNCTION_CANCELED)
            outcome = EOutcome::Declined;
        else
            finalMessage(EOutcome::Failed,
                         QCoreApplication::translate(
                             "MainWindow", "The user's log-in failed (0x%1): the label was not "
                                           "changed.")
                             .arg(qulonglong(rv), 0, 16));
    }
    // Reached after success and after every failure past the opening of the session.
    card->runC_CloseSession(session);
    return result(outcome);
}
