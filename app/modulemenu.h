// File > "Card Module...": the module the window uses, kept in the user's configuration
// (empty: the card maker's module at its fixed path) and used at once.
#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class QInputDialog;
class QWidget;

// What the user chose last: a p11-kit module's name, a file, or empty for the default.
QString configuredModule();
bool setConfiguredModule(const QString& module);
// The file the loader loads for a choice: a p11-kit name resolved (one p11-kit no longer
// knows is tried as it is, and fails as such), a file as it is, empty for the default.
std::string configuredModuleFile(const QString& module);

// The dialog that offers the default, every module registered with p11-kit that may hold
// cards (not the trust-policy ones) and any file, the current choice selected; values gets
// the choice behind each item, the last item's ("Other file...") empty.
std::unique_ptr<QInputDialog> cardModuleDialog(QWidget* parent, QStringList* values);

// Lets the user choose in that dialog (and a file dialog for another file) and keeps the
// choice; *chosen gets it. False when nothing was chosen or it could not be kept (said).
bool chooseCardModule(QWidget* parent, QString* chosen);
