#include "profiles/passwddb.h"

#include <cstring>

#include "os/paths.h"
#include "profiles/ppfformat.h"

const char* const KOR_FALLBACK_PROFILE = "KorDefault.ppf";
const char* const KOR_PROTECTED_PROFILE = "KORDefault.ppf";
const char* const KOR_DEF_PROFILE_FILE = "KorDefInit.ini";

namespace {

// Profile names are plain file names: a typed name must not reach outside the directory.
bool isFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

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
        if (!isFileName(name) || !openInput(pathOf(name)))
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
    if (!isFileName(name))
        return false;
    try {
        // The text holds the stored PINs: cleared once written.
        std::string text = formatProfile(record);
        const bool ok = replaceFileAtomically(pathOf(name), text);
        explicit_bzero(text.data(), text.size());
        return ok;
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
