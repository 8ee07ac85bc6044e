// Personalization ("Format"): makes the card a ready token under a profile of the store.
#pragma once
#include <string>

#include "operations/operation.h"

class passwdDB;
class CSecretBytes;

// A PIN stored in a profile field: its first `length` bytes, ended early by a zero byte,
// within the field.
void storedPin(const char* field, size_t fieldSize, int length, CSecretBytes& out);

// The Set PIN mode and random flags the profile asks for; false when no dialog is needed.
bool pinRequestFor(const KORPASSWDINFO& record, CPinRequest& request);

class CPersonalization : public COperation {
public:
    // profileName: the profile file's name in the store (the chooser's text).
    CPersonalization(COperationContext context, passwdDB& store, std::string profileName);
    COperationResult run() override;
    QString auditName() const override { return QStringLiteral("format"); }
    bool auditProfile(QString& name, QString& sha256) const override;
    ECardLeft cardLeft() const override;
    // Builds the parameter block from record and sends it to the card; on a refusal it
    // shows its message and returns false.
    bool putTags(const KORPASSWDINFO& record);

private:
    // What a failure leaves on the card, said after the failure's own text.
    enum class ELeft {
        AsItWas,      // nothing of this run is on the card
        Wiped,        // erased by this run, not initialized again
        Initialized,  // token initialized, no user PIN yet
        UserPinSet,   // user PIN set, a later step failed
    };
    QString withCardState(const QString& text) const;
    // The steps of run(), in its order; each returns false with the operation ended (end).
    bool loadProfile(KORPASSWDINFO& record, COperationResult& end);
    // The card's state read afresh and, for a personalized card, its wipe confirmed; false
    // when the wipe was declined. Shows the progress bar.
    bool wipeConfirmed(bool& personalized);
    // The personalized card erased after the admin proved his rights.
    bool wipeCard(const KORPASSWDINFO& record, bool statusRead, const unsigned char* adminStatus,
                  COperationResult& end);
    // The token initialized with the SO PIN the admin credential gives (soPin holds
    // kSoPinSize bytes).
    static constexpr size_t kSoPinSize = 64;
    bool initToken(const KORPASSWDINFO& record, CSecretBytes& adminPin, unsigned char* soPin,
                   int& soLen, COperationResult& end);
    // A session logged in as the SO; loginRv: the log-in's answer (already logged in passes).
    bool openSoSession(unsigned char* soPin, int soLen, unsigned long& hSession,
                       unsigned long& loginRv, COperationResult& end);
    // The user PIN, the admin PIN and the must-change flag set; the session closed.
    bool setPins(const KORPASSWDINFO& record, CSecretBytes& userPin, CSecretBytes& adminPin,
                 unsigned long hSession, unsigned long loginRv, unsigned char* soPin, int soLen,
                 COperationResult& end);
    // The card re-read and shown, the profile kept as the default, the success said.
    COperationResult personalizedCard();
    // After the token's initialization: the card object told, the failure said; with the
    // session closed first.
    COperationResult failInitialized();
    COperationResult failSession(unsigned long hSession);
    QString leftOnCard() const override;
    // Format through standard Cryptoki alone, for a module without the maker's functions.
    COperationResult runStandard(const KORPASSWDINFO& record);
    // The PINs the profile stores, or those the Set PIN dialog gives; false when the dialog
    // gave none valid.
    // False when the PINs were not given; cancelled: the dialog or prompt was cancelled.
    bool collectPins(const KORPASSWDINFO& record, CSecretBytes& userPin, CSecretBytes& adminPin,
                     bool& cancelled);

    passwdDB& mStore;
    std::string mProfileName;
    ELeft mLeft = ELeft::AsItWas;
    std::string mProfileSha256;  // of the bytes run() read, for the audit trail
};
