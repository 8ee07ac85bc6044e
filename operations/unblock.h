// "Unblock User PIN...": the admin proves his rights as for a wipe, then sets a new user
// PIN as the SO, which also resets the user PIN's retry counter. The card keeps its keys,
// certificates, label and policy.
#pragma once
#include <string>

#include "operations/operation.h"

class passwdDB;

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
