// NordkeyPINTool's window: the retry counters of the card in one reader, and a
// change of its user PIN, through the Cryptoki module at its fixed path.
#pragma once
#include <QDialog>
#include <QString>

#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CPinToolDialog : public QDialog {
    Q_OBJECT
public:
    explicit CPinToolDialog(const QString& readerName, QWidget* parent = nullptr);
    ~CPinToolDialog() override;

    // Reads the card's label and counters again; false when the card cannot be read.
    bool refresh();
    // The user PIN counters as last read (-1: unknown; 255: unlimited).
    int userRetries() const { return mUserRetries; }
    int adminRetries() const { return mAdminRetries; }
    QString statusText() const;

private slots:
    void on_change_clicked();
    void on_close_clicked();

private:
    bool loadModule();
    CK_SLOT_ID slot(bool& found) const;
    void setStatus(const QString& text);

    QString mReader;
    CK_FUNCTION_LIST_PTR mP11 = nullptr;
    CK_C_Control mControl = nullptr;
    int mUserRetries = -1;
    int mAdminRetries = -1;

    QLabel* mCardLabel;
    QLabel* mUserCount;
    QLabel* mAdminCount;
    QLineEdit* mOld;
    QLineEdit* mNew;
    QLineEdit* mConfirm;
    QLabel* mStatus;
};
