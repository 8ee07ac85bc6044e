// "Create request...": the request's subject and what it says beyond it: the holder's
// alternative names, the extended key usages and key usages, and a challenge password for
// a CA that asks for one (typed hidden, held only until the request is made). Every value
// is checked when OK is pressed, before the card is asked for anything; a value that does
// not parse keeps the dialog open on its field.
#pragma once
#include <QDialog>

#include "operations/requestextensions.h"
#include "operations/secretbytes.h"

class QLineEdit;

class CRequestDialog : public QDialog {
    Q_OBJECT
public:
    explicit CRequestDialog(QWidget* parent = nullptr);
    ~CRequestDialog() override;

    // As accepted.
    QString subjectTemplate() const { return mSubject; }
    const CRequestExtensions& extensions() const { return mExtensions; }
    // The challenge password typed, moved into out (empty when none was typed).
    void takeChallenge(CSecretBytes& out);

public slots:
    void accept() override;

private:
    // Shows why and puts the focus on edit.
    void refuse(QLineEdit* edit, const QString& why);

    QLineEdit *m_subject, *m_san, *m_eku, *m_keyUsage, *m_challenge;
    QString mSubject;
    CRequestExtensions mExtensions;
    CSecretBytes mChallenge;
};
