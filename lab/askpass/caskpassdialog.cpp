#include "lab/askpass/caskpassdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CAskpassDialog::CAskpassDialog(const QString& prompt, QWidget* parent) : QDialog(parent)
{
    setObjectName("askpass");
    setWindowTitle(tr("Card PIN"));
    auto* layout = new QVBoxLayout(this);
    mPrompt = new QLabel(prompt, this);
    mPrompt->setObjectName("prompt");
    mPrompt->setWordWrap(true);
    mPin = new QLineEdit(this);
    mPin->setObjectName("pin");
    mPin->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttons");
    layout->addWidget(mPrompt);
    layout->addWidget(mPin);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(360);
}

CAskpassDialog::~CAskpassDialog() { mPin->clear(); }

QByteArray CAskpassDialog::takePin()
{
    QByteArray pin = mPin->text().toLocal8Bit();
    mPin->clear();
    return pin;
}
