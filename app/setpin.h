// The Set PIN dialog: obtains the user PIN, the unblock ("Admin") PIN or both that a
// profile does not store, typed twice or generated, and hands back only PINs that
// comply with the profile's rules.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>

#include "profiles/korpasswdinfo.h"
#include "profiles/pingenerator.h"

namespace Ui {
class setPin;
}
class QLineEdit;

class setPin : public QDialog {
    Q_OBJECT

public:
    // mode: 0 both PINs, 1 the user PIN only, 2 the unblock PIN only.
    setPin(QWidget* parent, int mode, KORPASSWDINFO record, bool randomUser, bool randomAdmin);
    ~setPin() override;

    // The new user PIN of an unblock (mode 1): the admin half left out, and in its place the
    // rules the profile sets for the user PIN, which the PIN edit also names to a screen
    // reader.
    void showUserPinOnly();

    // A dialog whose PIN generation failed while it was built ends as cancelled
    // without being shown.
    int exec() override;
    void setVisible(bool visible) override;

    bool checkValidPin(QString pin, int pinKind, bool showMessage);
    unsigned int irand(unsigned int n);
    unsigned int fillRandom(unsigned char* buf, unsigned int count, unsigned char first,
                            unsigned int range);
    bool GenPass(_complex_t& minima, unsigned char length, unsigned char* buf);

    std::unique_ptr<Ui::setPin> ui;
    bool randomUser;
    bool randomAdmin;
    int mode;
    KORPASSWDINFO record;
    QString userPinText;
    QString adminPinText;
    bool pinValid = false;

private slots:
    void on_m_can_clicked();
    void on_m_set_clicked();

private:
    // Generates into edit (shown in clear, read-only) with confirm disabled; false
    // when generation failed (its message has been shown).
    bool generate(int pinKind, QLineEdit* edit, QLineEdit* confirm);
    // The typed-twice checks; false (with the message shown) when they fail.
    bool checkTyped(const QString& pin, const QString& confirm);

    bool mCancelled = false;
};
