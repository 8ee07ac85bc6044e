#include "profiles/passwddb.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstring>
#include <istream>
#include <streambuf>

#include "os/boundedread.h"
#include "os/paths.h"
#include "os/safesave.h"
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

// Reads a text in memory as a stream without copying it (a copy would keep stored PINs
// where nothing wipes them).
class CMemoryStream : private std::streambuf {
public:
    explicit CMemoryStream(std::string& text) : mStream(this)
    {
        char* begin = &text[0];
        setg(begin, begin, begin + text.size());
    }
    std::istream& stream() { return mStream; }

private:
    std::istream mStream;
};

}  // namespace

passwdDB::passwdDB() : profileDir(NkPaths::profileDir()) {}

bool passwdDB::readProfile(const std::string& name, KORPASSWDINFO& record, std::string* sha256)
{
    record = KORPASSWDINFO{};
    if (sha256)
        sha256->clear();
    if (!isFileName(name))
        return false;
    std::string text;
    bool ok = false;
    try {
        // A FIFO, a device or a huge file is a profile that cannot be loaded.
        if (NkFiles::readRegularFile(pathOf(name), text)) {
            // The audit trail's hash: of these bytes, so that it names what was applied.
            if (sha256)
                *sha256 =
                    QCryptographicHash::hash(QByteArray::fromRawData(text.data(), int(text.size())),
                                             QCryptographicHash::Sha256)
                        .toHex()
                        .toStdString();
            CMemoryStream in(text);
            ok = parseProfile(in.stream(), record);
        }
    } catch (...) {
        ok = false;
    }
    explicit_bzero(&text[0], text.size());  // the text holds the stored PINs
    return ok;
}

bool passwdDB::writeProfile(const std::string& name, const KORPASSWDINFO& record)
{
    if (!isFileName(name))
        return false;
    try {
        // The text holds the stored PINs: cleared once written.
        std::string text = formatProfile(record);
        const bool ok = NkFiles::saveFile(pathOf(name), text, NkFiles::NewFile::Private);
        explicit_bzero(&text[0], text.size());
        return ok;
    } catch (...) {
        return false;
    }
}

bool passwdDB::getDefProfile(std::string& name)
{
    try {
        std::string text;
        if (!NkFiles::readRegularFile(pathOf(KOR_DEF_PROFILE_FILE), text))
            return false;
        CMemoryStream in(text);
        return parseDefProfile(in.stream(), name);
    } catch (...) {
        return false;
    }
}

void passwdDB::setDefProfile(std::string name)
{
    try {
        NkFiles::saveFile(pathOf(KOR_DEF_PROFILE_FILE), formatDefProfile(name),
                          NkFiles::NewFile::Plain);
    } catch (...) {
    }
}
