// The profile store: ppf files in the profile directory, and the default-profile file.
#pragma once
#include <fstream>
#include <string>

#include "profiles/korpasswdinfo.h"

// The main window's fallback when no default is remembered.
extern const char* const KOR_FALLBACK_PROFILE;   // "KorDefault.ppf"
// The profile that the dialogs refuse to change or delete.
extern const char* const KOR_PROTECTED_PROFILE;  // "KORDefault.ppf"

class passwdDB {
public:
    passwdDB();

    bool readProfile(const std::string& name, KORPASSWDINFO& record);
    // Replaces the file atomically: a failed write leaves the old profile whole.
    bool writeProfile(const std::string& name, const KORPASSWDINFO& record);

    bool getDefProfile(std::string& name);
    void setDefProfile(std::string name);

    const std::string& directory() const { return profileDir; }

private:
    std::string profileDir;
    std::ifstream mIn;
    std::ofstream mOut;
};
