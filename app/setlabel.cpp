/*
 * Opens the edit with the current label; Ok refuses an empty text and otherwise stores it padded
 * with blanks, so "Office" gains 26, while a text over 32 characters stays uncut.
 */
#include "app/setlabel.h"

#include "app/messagebox.h"
#include "ui_setlabel.h"

setLabel::setLabel(QWidget* parent, QString label) : QDialog(parent), ui(new Ui::setLabel)
{
    ui->setupUi(this);
    setWindowTitle(tr("Set Label"));
    ui->lineEdit->setText(label);
}

setLabel::~setLabel() = default;

void setLabel::on_m_ok_clicked()
{
    const QString text = ui->lineEdit->text();
    if (text.isEmpty()) {
        showMessage(tr("Please enter the label value"));
        return;
    }
    // The card's label field is 32 characters, blank-padded.
    newLabel = text.leftJustified(32, QLatin1Char(' '));
    labelSet = true;
    accept();
}

void setLabel::on_m_can_clicked() { reject(); }
