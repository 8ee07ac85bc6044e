/*
 * Builds the application's message boxes and blocks in exec() until they are answered; building a
 * question is kept apart from running it, so other code can run the same box itself.
 */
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

std::unique_ptr<QMessageBox> questionBox(const QString& text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QString(), text,
                                             QMessageBox::Yes | QMessageBox::No);
    // Enter answers No: every question asks before something is wiped or replaced.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

// Esc or closing the box counts as No.
bool askYesNo(const QString& text) { return questionBox(text)->exec() == QMessageBox::Yes; }
