// "Modify Admin settings...": the card's settings read back from its parameter block,
// changed in the dialog, and written one control code each after admin authentication.
#include "operations/cardsettings.h"

#include <QCoreApplication>
#include <cstring>
#include <string.h>

#include "operations/parameterblock.h"
#include "token/vendorfunctions.h"

// Nothing on the card changes until the dialog reports a modification and authentication has
// passed. Any admin status other than 2, or one that cannot be read, takes the SO PIN route;
// status 2 takes the challenge route. Both meet again at the label write. A failed label is
// remembered in outcome, while a failed setting ends the run at once.
COperationResult CCardSettings::run()
{
    CCard* const card = this->card();
    if (!card)
        return result(EOutcome::NoCard);
    if (standardModule())
        return failed(QCoreApplication::translate(
                          "MainWindow", "Standard Cryptoki has no call for the card settings: "
                                        "they need the card maker's module."),
                      false);

    // Zeroed first, so a label shorter than 32 bytes ends in a zero; one of exactly 32 gets none
    // from this copy.
    KOR_CARD_INF info;
    std::memset(&info, 0, sizeof info);
    {
        const QByteArray label = host().shownLabel().toLatin1().left(32);
        std::memcpy(info.label, label.constData(), size_t(label.size()));
    }

    unsigned char block[KOR_PARAMETER_BLOCK_SIZE] = {};
    // The block travels both ways: the tag must be in it before the call, which returns the
    // settings in the same buffer.
    korPutLe32(block, KorBlockAt::Tag, KOR_PARAMETER_BLOCK_TAG);
    unsigned long len = sizeof block;
    if (card->runC_Control(KorControl::GetParameters, block, &len) == CKR_OK) {
        info.mustChangeUnlock = block[KorBlockAt::MustChangeUn] != 0;
        unsigned char validFlag = 0;
        unsigned long flagLen = 1;
        const bool flagRead =
            card->runC_Control(KorControl::GetValidFlag, &validFlag, &flagLen) == CKR_OK;
        // A flag of 1 overrides the seconds in the block and shows as -1. With flag 0, or a flag
        // that could not be read, the block's figure stands, for example 600.
        info.validSeconds =
            (flagRead && validFlag == 1) ? -1 : int32_t(korLe32(block, KorBlockAt::ValidFor));
        info.expireDays = int32_t(korLe32(block, KorBlockAt::Expires));
        info.mustChangeFirst = block[KorBlockAt::MustChange] != 0;
    } else {
        // Starting values for the dialog when the block cannot be read; the run goes on.
        info.mustChangeUnlock = 0;
        info.mustChangeFirst = 0;
        info.validSeconds = 0;
        info.expireDays = -1;
    }

    if (!host().requestSettings(info) || !info.modified)
        return result(EOutcome::Declined);

    const QString unknownError =
        QCoreApplication::translate("MainWindow", "Unknown error occurred");
    bool soSession = false;
    CK_SESSION_HANDLE session = 0;
    unsigned char status[3];
    const bool statusRead = readAdminStatus(status);
    // statusRead is tested first because status has no initial value.
    if (!statusRead || status[0] != 2) {
        // SO PIN, asked for by the module itself.
        if (card->runC_OpenSession(CKF_SERIAL_SESSION | CKF_RW_SESSION, &session) != CKR_OK)
            return failed(QCoreApplication::translate(
                              "MainWindow", "Error occurred while connecting to the card"),
                          false);
        // The window is enabled again straight after the login, ahead of every return below, so no
        // outcome leaves it disabled.
        host().windowStep(EWindowStep::WindowDisabled);
        const CK_RV rv = soLogin(session);
        host().windowStep(EWindowStep::WindowEnabled);
        // A cancelled PIN entry or a removed card ends here without a retries report; only the
        // cancel counts as declined.
        if (rv == CKR_FUNCTION_CANCELED || rv == CKR_DEVICE_REMOVED) {
            card->runC_CloseSession(session);
            return result(rv == CKR_FUNCTION_CANCELED ? EOutcome::Declined : EOutcome::Failed);
        }
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
            QString report;
            if (!adminRetriesReport(report))
                report = QCoreApplication::translate("MainWindow",
                                                     "Verification failure. Number of retries : %1")
                             .arg(QCoreApplication::translate("MainWindow", "Unknown"));
            card->runC_CloseSession(session);
            return failed(report, false);
        }
        // Remembers that a session is open here and must be logged out and closed later; the
        // challenge route opens none in this method.
        soSession = true;
    } else {
        // Challenge-response with the admin key.
        if (!adminLib().available()) {
            finalMessage(EOutcome::Failed, unknownError);
            return result(EOutcome::Failed);
        }
        if (!confirmAdminCardWarning())
            return result(EOutcome::Declined);
        unsigned char divData[128] = {};
        const int divLen = readDivData(divData);
        if (!authenticateByChallenge(divData, divLen, unknownError, unknownError))
            return ended();
    }

    // The label first; a failure there still lets the other settings through.
    EOutcome outcome = EOutcome::Succeeded;
    // The label goes out as exactly 32 bytes, padded with blanks and without a terminator: "Card"
    // becomes 4 letters and 28 blanks. strnlen keeps the copy within the 32 bytes when info.label
    // has no zero.
    unsigned char label[32];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, info.label, strnlen(info.label, sizeof label));
    // len last held the parameter block's length, so it is set again before it is reused.
    len = sizeof label;
    beginCardChange();
    if (card->runC_Control(KorControl::SetLabel, label, &len) == CKR_OK) {
        {
            // The inner scope releases the card's lock before the host is called.
            CBaseLocker lock(card->lock());
            card->SetBasicCardInfo();
        }
        host().setCardCell(1,
                           QString::fromLatin1(reinterpret_cast<const char*>(label), sizeof label));
        host().windowStep(EWindowStep::TableRepainted);
    } else {
        message(QCoreApplication::translate("MainWindow",
                                            "Unknown card error ,failed to change the label."));
        outcome = EOutcome::Failed;
    }

    if (soSession) {
        card->runC_Logout(session);
        card->runC_CloseSession(session);
    }

    // Reverses the reading above: -1 becomes flag 1 with 0 seconds, and 600 becomes flag 0 with
    // 600 seconds.
    unsigned char validFlag = info.validSeconds == -1 ? 1 : 0;
    unsigned char validSeconds[4];
    korPutLe32(validSeconds, 0, uint32_t(info.validSeconds == -1 ? 0 : info.validSeconds));
    unsigned char expireDays[4];
    // An expiry of -1 is stored as 0xFFFFFFFF, which the int32_t cast in the reading turns back
    // into -1.
    korPutLe32(expireDays, 0, uint32_t(info.expireDays));
    unsigned char mustChangeUnlock = info.mustChangeUnlock ? 1 : 0;
    unsigned char mustChange[2] = {};
    struct Write {
        CK_ULONG code;
        unsigned char* data;
        unsigned long len;
    };
    // The entries point at the locals above, which must outlive the loop. They are sent in this
    // order.
    const Write writes[] = {
        {KorControl::SetValidFlag, &validFlag, 1},
        {KorControl::SetValidSeconds, validSeconds, 4},
        {KorControl::SetExpiry, expireDays, 4},
        {KorControl::MustChangeUnlock, &mustChangeUnlock, 1},
        {KorControl::MustChange, mustChange, 2},
    };
    for (const Write& write : writes) {
        if (write.code == KorControl::MustChange && !info.mustChangeFirst)
            continue;
        // The call takes the length by pointer and the table is const, so it gets a copy.
        unsigned long writeLen = write.len;
        // The first refusal stops the loop; settings sent before it stay written.
        if (card->runC_Control(int(write.code), write.data, &writeLen) != CKR_OK)
            return failed(unknownError, false);
    }
    // Still Failed when only the label could not be written.
    return result(outcome);
}
