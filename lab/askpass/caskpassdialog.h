// The PIN prompt that the lab module shows for a log-in without a PIN.
#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;

class CAskpassDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAskpassDialog(const QString& prompt, QWidget* parent = nullptr);
    ~CAskpassDialog() override;
    // The typed PIN as 8-bit text; the field is cleared by the call.
    QByteArray takePin();

private:
    QLabel* mPrompt;
    QLineEdit* mPin;
};
