// A line edit under its label, as the request and renewal dialogs stack their fields: the
// label's mnemonic leads to the edit, which a screen reader names by the label's words.
#pragma once
#include <QString>

class QLineEdit;
class QVBoxLayout;
class QWidget;

// Adds the label and its edit (object name name, placeholder showing what it takes) to fields.
QLineEdit* addLabelledField(QWidget* parent, QVBoxLayout* fields, const QString& label,
                            const char* name, const QString& placeholder = QString());
