#include "app/messagebox.h"

#include <QMessageBox>

void showMessage(const QString& text)
{
    QMessageBox box;
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void showResultCode(unsigned long rv) { showMessage(QString::number(rv, 16).toUpper()); }

bool askYesNo(const QString& text)
{
    // Enter answers No: every question asks before something is wiped or replaced.
    return QMessageBox::question(nullptr, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}
