#include "profiles/passwddb.h"

#include "os/paths.h"
#include "profiles/ppfformat.h"

const char* const KOR_FALLBACK_PROFILE = "KorDefault.ppf";
const char* const KOR_PROTECTED_PROFILE = "KORDefault.ppf";
const char* const KOR_DEF_PROFILE_FILE = "KorDefInit.ini";

passwdDB::passwdDB() : profileDir(NkPaths::profileDir()) {}

bool passwdDB::openInput(const std::string& path)
{
    mIn.open(path, std::ios::in | std::ios::binary);
    if (mIn.is_open())
        return true;
    // One more try on a fresh stream state.
    mIn.close();
    mIn.clear();
    mIn.open(path, std::ios::in | std::ios::binary);
    if (mIn.is_open())
        return true;
    mIn.clear();
    return false;
}

bool passwdDB::readProfile(const std::string& name, KORPASSWDINFO& record)
{
    record = KORPASSWDINFO{};
    bool ok = false;
    try {
        if (!openInput(pathOf(name)))
            return false;
        ok = parseProfile(mIn, record);
    } catch (...) {
        ok = false;
    }
    mIn.close();
    mIn.clear();
    return ok;
}

bool passwdDB::writeProfile(const std::string& name, const KORPASSWDINFO& record)
{
    try {
        return replaceFileAtomically(pathOf(name), formatProfile(record));
    } catch (...) {
        return false;
    }
}

bool passwdDB::getDefProfile(std::string& name)
{
    bool ok = false;
    try {
        if (!openInput(pathOf(KOR_DEF_PROFILE_FILE)))
            return false;
        ok = parseDefProfile(mIn, name);
    } catch (...) {
        ok = false;
    }
    mIn.close();
    mIn.clear();
    return ok;
}

void passwdDB::setDefProfile(std::string name)
{
    try {
        replaceFileAtomically(pathOf(KOR_DEF_PROFILE_FILE), formatDefProfile(name));
    } catch (...) {
    }
}
