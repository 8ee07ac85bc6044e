// The two PIN values that the profile editor offers for "Default": settings, not code.
// Shipped values live in a compiled-in defaults file; an administrator overrides them in
// NordkeyFormat.ini under the configuration directory:
//
//   [ProfileEditor]
//   DefaultUserPin=...
//   DefaultAdminPin=...
#pragma once
#include <QString>

namespace CEditorSettings {
// The administrator's file: NkPaths::configDir() + "/NordkeyFormat.ini".
QString overrideFile();
QString defaultUserPin();
QString defaultAdminPin();
}  // namespace CEditorSettings
