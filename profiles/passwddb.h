// The profile store: ppf files in the profile directory, and the default-profile file.
#pragma once
#include <string>

#include "profiles/korpasswdinfo.h"

// The main window's fallback when no default is remembered.
extern const char* const KOR_FALLBACK_PROFILE;  // "KorDefault.ppf"
// The profile that the dialogs refuse to change or delete.
extern const char* const KOR_PROTECTED_PROFILE;  // "KORDefault.ppf"
// The file, in the profile directory, that remembers the default profile.
extern const char* const KOR_DEF_PROFILE_FILE;  // "KorDefInit.ini"

class passwdDB {
public:
    passwdDB();

    // Zeroes the record first. On false the record is not to be used. sha256, when given,
    // gets the SHA-256 (64 lower-case hex digits) of exactly the bytes read, whether they
    // parse or not; it is cleared when nothing could be read.
    bool readProfile(const std::string& name, KORPASSWDINFO& record, std::string* sha256 = nullptr);
    // Through the one safe save: atomic, owner and mode kept, a new profile 0600.
    bool writeProfile(const std::string& name, const KORPASSWDINFO& record);

    // False (name untouched) when no default can be read.
    bool getDefProfile(std::string& name);
    // The same safe save; failures are not reported, the old default stays.
    void setDefProfile(std::string name);

    const std::string& directory() const { return profileDir; }

private:
    std::string pathOf(const std::string& name) const { return profileDir + "/" + name; }

    std::string profileDir;
};
