// File > "Card Module...": the module the window uses, chosen in a dialog and used at once.
#pragma once
#include <QStringList>
#include <memory>

#include "token/configuredmodule.h"

class QInputDialog;
class QWidget;

// The dialog that offers the default, every module registered with p11-kit that may hold
// cards (not the trust-policy ones) and any file, the current choice selected; values gets
// the choice behind each item, the last item's ("Other file...") empty.
std::unique_ptr<QInputDialog> cardModuleDialog(QWidget* parent, QStringList* values);

// Lets the user choose in that dialog (and a file dialog for another file) and keeps the
// choice; *chosen gets it. False when nothing was chosen or it could not be kept (said).
bool chooseCardModule(QWidget* parent, QString* chosen);
