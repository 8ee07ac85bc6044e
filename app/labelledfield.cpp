/*
 * Makes the two widgets as children of parent, then stacks them in fields with a small gap below.
 */
#include "app/labelledfield.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

QLineEdit* addLabelledField(QWidget* parent, QVBoxLayout* fields, const QString& label,
                            const char* name, const QString& placeholder)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    auto* text = new QLabel(label, parent);
    text->setBuddy(edit);
    // A copy, since remove() changes the string in place: "&Name:" is spoken as "Name".
    QString spoken = label;
    edit->setAccessibleName(spoken.remove(QLatin1Char('&')).remove(QLatin1Char(':')).trimmed());
    fields->addWidget(text);
    fields->addWidget(edit);
    fields->addSpacing(4);
    return edit;
}
