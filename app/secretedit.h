// Emptying a line edit that held a PIN or a response so that its text is gone, not
// only hidden: QLineEdit::clear() keeps the old characters in the edit's buffer.
#pragma once

class QLineEdit;

// Empties edit and its undo history and overwrites the characters it held, when no
// other string still shares them.
void wipeLineEdit(QLineEdit* edit);
