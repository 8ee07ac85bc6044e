// The message boxes of the dialogs and card operations: modal, without parent, with
// standard buttons.
#pragma once
#include <memory>

class QMessageBox;
class QString;

void showMessage(const QString& text);
// A Cryptoki result as upper-case hexadecimal ("%X").
void showResultCode(unsigned long rv);
// A question with the buttons Yes and No, No the default; true for Yes.
bool askYesNo(const QString& text);
// The box askYesNo shows.
std::unique_ptr<QMessageBox> questionBox(const QString& text);
