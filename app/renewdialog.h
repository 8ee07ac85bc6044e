// "Renew...": where the renewed certificate comes from, a sign command (the request on its
// standard input, the certificate on its output, as the station's --sign-command) or a SCEP
// CA's URL, with the challenge password such a CA may ask for (typed hidden, held only
// until the request is made) and the fingerprint that pins the CA. Checked when OK is
// pressed, before the card is asked for anything; a value that does not do keeps the
// dialog open on its field.
#pragma once
#include <QDialog>

#include "enroll/enrollurl.h"
#include "operations/secretbytes.h"

class QLineEdit;

class CRenewDialog : public QDialog {
    Q_OBJECT
public:
    explicit CRenewDialog(QWidget* parent = nullptr);
    ~CRenewDialog() override;

    // As accepted: the sign command, or (when it is empty) the CA.
    QString signCommand() const { return mSignCommand; }
    const CEnrollUrl& ca() const { return mCa; }
    // The SHA-256 (32 bytes) of the CA certificate the SCEP server must present; empty: the
    // CA is taken as the server presents it, and the caller says which it was.
    QByteArray caFingerprint() const { return mCaFingerprint; }
    // The challenge password typed, moved into out (empty when none was typed).
    void takeChallenge(CSecretBytes& out);

public slots:
    void accept() override;

private:
    void refuse(QLineEdit* edit, const QString& why);

    QLineEdit *m_signCommand, *m_enrollUrl, *m_challenge, *m_caFingerprint;
    QString mSignCommand;
    CEnrollUrl mCa;
    QByteArray mCaFingerprint;
    CSecretBytes mChallenge;
};
