// "Unblock User PIN...": the admin proves his rights as for a wipe, then sets a new user
// PIN as the SO, which also resets the user PIN's retry counter. The card keeps its keys,
// certificates, label and policy.
#pragma once
#include <string>

#include "operations/operation.h"

class passwdDB;
class CSecretBytes;
struct KORPASSWDINFO;

class CUnblock : public COperation {
public:
    // profileName: the profile whose user-PIN rules the new PIN follows (file name in the
    // store).
    CUnblock(COperationContext context, passwdDB& store, std::string profileName);
    COperationResult run() override;
    QString auditName() const override { return QStringLiteral("unblock"); }
    // The question before the new PIN is set (answered by --yes on the command line).
    static QString question();
    // The message it ends with when it succeeded.
    static QString doneText();
    bool auditProfile(QString& name, QString& sha256) const override;

private:
    // The steps of run(), in its order; each returns false with the operation ended (end).
    // The profile read, the admin-card warning, the card personalized, the question
    // answered Yes.
    bool readyToUnblock(KORPASSWDINFO& record, COperationResult& end);
    // From the profile or the PIN dialog.
    bool newUserPin(const KORPASSWDINFO& record, CSecretBytes& userPin, COperationResult& end);
    // Standard Cryptoki: the SO PIN typed.
    bool typedSoPin(CSecretBytes& soPin, COperationResult& end);
    // The admin credential not blocked; challenge: proved by a challenge answered.
    bool adminCredentialUsable(bool standard, bool& challenge, COperationResult& end);
    // A read-write session, logged in as the SO unless the challenge proved the rights.
    bool openAsSo(bool standard, bool challenge, CSecretBytes& soPin, unsigned long& session,
                  bool& loggedIn, COperationResult& end);
    // The new user PIN set, the session logged out and closed.
    bool setUserPin(bool standard, const KORPASSWDINFO& record, CSecretBytes& userPin,
                    unsigned long session, bool loggedIn, COperationResult& end);
    // Proves the admin's rights on an open session: the challenge answered when the card
    // asks for one, else the module's SO PIN prompt. False with the operation ended.
    bool proveAdminRights(unsigned long session, bool& loggedIn);
    // The session closed, then failed(), or cancelled() for a cancelled prompt.
    COperationResult failedClosing(unsigned long session, bool loggedIn, const QString& text,
                                   bool cancelledPrompt = false);

    passwdDB& mStore;
    std::string mProfileName;
    std::string mProfileSha256;  // of the bytes run() read, for the audit trail
};
