// The message boxes of the dialogs and card operations: modal, without parent, with
// standard buttons.
#pragma once

class QString;

void showMessage(const QString& text);
// A Cryptoki result as upper-case hexadecimal ("%X").
void showResultCode(unsigned long rv);
// A question with the buttons Yes and No, No the default; true for Yes.
bool askYesNo(const QString& text);
