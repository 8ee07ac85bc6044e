#include "config/ckorfiledb.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "config/xmldocument.h"
#include "os/boundedread.h"
#include "os/osutils.h"
#include "os/paths.h"
#include "os/safesave.h"

const char* const CKorFileDb::rootName = "Nordkey";
const char* const CKorFileDb::binaryType = "hexBinary";
const char* const CKorFileDb::defaultFileName = "NordkeyClientDB.xml";
const char* const CKorFileDb::damagedSuffix = ".damaged";

std::atomic<bool> CKorFileDb::sUserDataConfirmed{false};

namespace {

const size_t kMaxEnvLength = 260;
// A damaged file reached through a link is copied aside up to this size.
const size_t kMaxDamagedCopy = size_t(64) << 20;

// The escapes of element names; the first character of each sequence is always "_".
const std::map<char, std::string>& escapes()
{
    static const std::map<char, std::string> table = {
        {' ', "_1_"}, {'(', "_2_"}, {')', "_3_"}, {'_', "_0_"}};
    return table;
}

bool environmentValue(const char* name, std::string& value)
{
    char buffer[kMaxEnvLength];
    size_t length = 0;
    COsUtils::getenv(length, buffer, sizeof buffer, name);
    if (length < 1 || length > kMaxEnvLength)
        return false;
    value.assign(buffer, length);
    return true;
}

// The file's modification time (seconds) and size, one system call: this runs on every
// read to notice another process's change.
bool fileStamp(const std::string& path, uint64_t& modificationTime, uint32_t& size)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    modificationTime = static_cast<uint64_t>(st.st_mtime);
    size = static_cast<uint32_t>(st.st_size);
    return true;
}

// Before a user file that cannot be loaded is replaced by a fresh one, its bytes are
// kept beside it (one copy, the newest), so that an administrator's settings do not
// vanish without a trace. False when they could not be kept. Anything but a regular
// file holds nothing to keep; the save that follows refuses it anyway.
bool keepDamaged(const std::string& path)
{
    const std::string kept = path + CKorFileDb::damagedSuffix;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return ::rename(path.c_str(), kept.c_str()) == 0;
    if (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // A link stays a link: its target's bytes are copied.
    std::string bytes;
    return NkFiles::readRegularFile(path, bytes, kMaxDamagedCopy) &&
           NkFiles::saveFile(kept, bytes, NkFiles::NewFile::Private);
}

void createDirQuietly(const std::string& path)
{
    try {
        COsUtils::CreateDir(path);
    } catch (const COsUtils::GeneralError&) {
        // A directory we cannot make only means the file there cannot exist.
    }
}

}  // namespace

std::string korDbString::text() const
{
    return wideValid ? COsUtils::UnicodeToAscii(wide, false) : narrow;
}

IKorDbInterface* IKorDbInterface::getDbObj(EKorRegType type, const std::wstring& name)
{
    if (type != KOR_REG_FILE_DB)
        return nullptr;
    return new CKorFileDb(name);
}

CKorFileDb::CKorFileDb(const std::wstring& name)
{
    Init(nullptr, 0xFFFFFFFF);

    std::wstring machinePath;
    if (IsDbFileExist(machinePath)) {
        mFiles[0].path = machinePath;
        mFiles[0].narrowPath = COsUtils::UnicodeToAscii(machinePath);
        return;
    }
    const std::wstring file = name.empty() ? COsUtils::AsciiToUnicode(defaultFileName) : name;
    std::wstring userDir;
    std::string home;
    if (environmentValue("HOME", home)) {
        createDirQuietly(home + "/.kor");
        userDir = COsUtils::AsciiToUnicode(home + "/.kor/");
    }
    const std::string configDir = NkPaths::configDir();
    createDirQuietly(configDir);
    mFiles[0].path = COsUtils::AsciiToUnicode(configDir + "/") + file;
    mFiles[1].path = userDir + file;
    for (CXmlFile& slot : mFiles)
        slot.narrowPath = COsUtils::UnicodeToAscii(slot.path);
}

CKorFileDb::~CKorFileDb()
{
    CBaseLocker locker(this);
    mFiles[0].doc.reset();
    mFiles[1].doc.reset();
}

bool CKorFileDb::IsDbFileExist(std::wstring& path) const
{
    std::string value;
    if (environmentValue("KOR_DATABASE_PATH", value))
        path = COsUtils::AsciiToUnicode(value);
    else
        path = COsUtils::GetLoadedLibDirectory(L"") + COsUtils::AsciiToUnicode(defaultFileName);
    return COsUtils::IsFileExist(path);
}

std::string CKorFileDb::CreateValidXmlTag(const std::string& name)
{
    if (name.find_first_of(" ()_") == std::string::npos)
        return name;  // nothing to escape, the common case
    const auto& table = escapes();
    std::string tag;
    tag.reserve(name.size());
    for (char c : name) {
        const auto it = table.find(c);
        if (it == table.end())
            tag += c;
        else
            tag += it->second;
    }
    return tag;
}

std::string CKorFileDb::RestoreOrigingXmlTag(const std::string& tag)
{
    const auto& table = escapes();
    std::string name;
    name.reserve(tag.size());
    size_t i = 0;
    while (i < tag.size()) {
        bool restored = false;
        if (tag[i] == '_' && i + 3 <= tag.size()) {
            for (const auto& entry : table) {
                if (tag.compare(i, 3, entry.second) == 0) {
                    name += entry.first;
                    i += 3;
                    restored = true;
                    break;
                }
            }
        }
        if (!restored)
            name += tag[i++];
    }
    return name;
}

std::string CKorFileDb::ConvertToAscii(const korDbString& text, bool escape) const
{
    return escape ? CreateValidXmlTag(text.text()) : text.text();
}

KorDbKey CKorFileDb::korDbOpenKeyNoLock(bool isGlobal, const korDbString& keyPath)
{
    // The separator is not escaped, so the whole path escapes component by component.
    const std::string path = ConvertToAscii(keyPath, true);
    const int slot = isGlobal ? 0 : 1;
    CXmlFile& file = mFiles[slot];
    if (mHold)
        return file.doc.get();

    uint64_t modificationTime = 0;
    uint32_t size = 0;
    const bool examined = fileStamp(file.narrowPath, modificationTime, size);
    if (file.doc && (mStale[slot] || (examined && (modificationTime != file.modificationTime ||
                                                   size != file.size))))
        file.doc.reset();
    if (!file.doc) {
        mStale[slot] = false;
        if (file.path.empty() || !examined)
            return nullptr;
        auto doc = std::make_unique<CXmlDocument>();
        if (!doc->Load(file.narrowPath))
            return nullptr;
        // The time and size seen before reading: a change made meanwhile shows next time.
        file.doc = std::move(doc);
        file.modificationTime = modificationTime;
        file.size = size;
    }

    CXmlDocument* doc = file.doc.get();
    doc->ResetPos();
    bool found = doc->FindElem(rootName) && doc->IntoElem();
    size_t start = 0;
    while (found && !path.empty()) {
        const size_t end = path.find('\\', start);
        const std::string component =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        found = !component.empty() && doc->FindElem(component.c_str()) && doc->IntoElem();
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!found) {
        // The document stays cached: only this key is missing.
        doc->ResetPos();
        return nullptr;
    }
    return doc;
}

uint32_t CKorFileDb::korDbCloseKeyNoLock(KorDbKey key)
{
    if (key && !mHold)
        key->ResetPos();
    return ERROR_SUCCESS;
}

KorDbKey CKorFileDb::korDbOpenKey(bool isGlobal, const korDbString& keyPath, uint32_t)
{
    CBaseLocker locker(this);
    return korDbOpenKeyNoLock(isGlobal, keyPath);
}

uint32_t CKorFileDb::korDbCloseKey(KorDbKey key)
{
    CBaseLocker locker(this);
    return korDbCloseKeyNoLock(key);
}

uint32_t CKorFileDb::readValue(KorDbKey key, const std::string& tag, uint32_t* type,
                               std::string& out)
{
    if (tag.empty() || !key->FindElem(tag.c_str()))
        return ERROR_NOT_FOUND;
    const std::string text = key->GetData();
    if (key->GetAttrib("type") == binaryType) {
        if (type)
            *type = TYPE_BINARY;
        out = CUtils::HexTextToBytes(text);
    } else {
        if (type)
            *type = TYPE_TEXT;
        out = text;
    }
    return ERROR_SUCCESS;
}

uint32_t CKorFileDb::korDbGetKeyValue(bool isGlobal, const std::string& keyPath, uint32_t,
                                      const std::string& valueName, uint32_t* type,
                                      std::string& out)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, keyPath);
    if (!key)
        return ERROR_NOT_FOUND;
    const uint32_t rc = readValue(key, CreateValidXmlTag(valueName), type, out);
    korDbCloseKeyNoLock(key);
    return rc;
}

uint32_t CKorFileDb::korDbGetKeyValueAsNum(bool isGlobal, const korDbString& keyPath,
                                           uint32_t access, const korDbString& valueName,
                                           uint64_t& out)
{
    std::string text;
    const uint32_t rc =
        korDbGetKeyValue(isGlobal, keyPath.text(), access, valueName.text(), nullptr, text);
    if (rc == ERROR_SUCCESS && !text.empty())
        out = std::strtoull(text.c_str(), nullptr, 10);
    return rc;
}

bool CKorFileDb::saveSlot(int slot)
{
    CXmlFile& file = mFiles[slot];
    if (!file.doc || file.path.empty())
        return false;
    if (!file.doc->Save(file.narrowPath)) {
        mStale[slot] = true;
        return false;
    }
    // Our own save is no reason to read the file again.
    uint64_t modificationTime = 0;
    uint32_t size = 0;
    if (fileStamp(file.narrowPath, modificationTime, size)) {
        file.modificationTime = modificationTime;
        file.size = size;
    }
    return true;
}

uint32_t CKorFileDb::korDbCreateKey(bool isGlobal, const korDbString& name, bool)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, korDbString());
    if (!key)
        return ERROR_GEN_FAILURE;
    uint32_t rc = ERROR_SUCCESS;
    if (!key->InsertElem(ConvertToAscii(name, true).c_str()) || !saveSlot(isGlobal ? 0 : 1))
        rc = ERROR_GEN_FAILURE;
    korDbCloseKeyNoLock(key);
    return rc;
}

uint32_t CKorFileDb::korDbSetKeyValue(bool isGlobal, const korDbString& keyPath,
                                      const korDbString& valueName, uint32_t, uint32_t type,
                                      const std::string& data)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, keyPath);
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    const std::string tag = ConvertToAscii(valueName, true);
    if (tag.empty() || !key->FindElem(tag.c_str())) {
        mHold = true;
        const uint32_t created = korDbCreateKey(isGlobal, valueName, false);
        mHold = false;
        key->ResetMainPos();
        if (created != ERROR_SUCCESS || !key->FindElem(tag.c_str())) {
            korDbCloseKeyNoLock(key);
            return ERROR_NOT_FOUND;
        }
    }

    std::string encoded;
    if (type == TYPE_BINARY) {
        encoded = CUtils::BytesToHexText(data);
    } else if (type == TYPE_NUMBER) {
        uint64_t number = 0;
        // Callers pass 8 bytes; fewer are read as far as they go, never beyond.
        std::memcpy(&number, data.data(), std::min(data.size(), sizeof number));
        encoded = std::to_string(number);
    } else {
        encoded = data;
    }

    uint32_t rc = ERROR_SUCCESS;
    if (!key->SetData(encoded) || !saveSlot(isGlobal ? 0 : 1))
        rc = ERROR_NOT_FOUND;
    korDbCloseKeyNoLock(key);
    return rc;
}

uint32_t CKorFileDb::korDbDeleteValue(bool isGlobal, const korDbString& keyPath,
                                      const korDbString& valueName, uint32_t)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, keyPath);
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    const std::string tag = ConvertToAscii(valueName, true);
    uint32_t rc = ERROR_SUCCESS;
    if (tag.empty() || !key->FindElem(tag.c_str()) || !key->RemoveElem() ||
        !saveSlot(isGlobal ? 0 : 1))
        rc = ERROR_GEN_FAILURE;
    korDbCloseKeyNoLock(key);
    return rc;
}

bool CKorFileDb::korDbIsKeyExist(bool isGlobal, const korDbString& keyPath, uint32_t)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, keyPath);
    if (!key)
        return false;
    korDbCloseKeyNoLock(key);
    return true;
}

uint32_t CKorFileDb::korEnumerateKeysValues(bool isGlobal, const std::string& keyPath,
                                            const std::string& valueName,
                                            std::list<std::string>& values, bool wantNames,
                                            std::list<std::string>& names)
{
    CBaseLocker locker(this);
    KorDbKey key = korDbOpenKeyNoLock(isGlobal, keyPath);
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    const std::string tag = CreateValidXmlTag(valueName);
    mHold = true;
    while (key->FindElem()) {
        key->IntoElem();
        std::string value;
        const uint32_t rc = readValue(key, tag, nullptr, value);
        key->OutOfElem();
        if (rc == ERROR_SUCCESS) {
            values.push_back(value);
            if (wantNames)
                names.push_back(RestoreOrigingXmlTag(key->GetTagName()));
        }
    }
    mHold = false;
    korDbCloseKeyNoLock(key);
    return ERROR_SUCCESS;
}

bool CKorFileDb::CreateUserData()
{
    if (sUserDataConfirmed.load())
        return true;
    CBaseLocker locker(this);
    bool result = true;
    const std::wstring& path = mFiles[1].path;
    if (!path.empty()) {
        KorDbKey root = korDbOpenKeyNoLock(false, korDbString());
        if (root) {
            korDbCloseKeyNoLock(root);
        } else if (!keepDamaged(mFiles[1].narrowPath)) {
            result = false;  // never replace what could not be kept
        } else {
            CXmlDocument fresh;
            result = fresh.SetDoc(CXmlDocument::kDeclaration) && fresh.AddElem(rootName) &&
                     fresh.Save(mFiles[1].narrowPath);
            mFiles[1].doc.reset();  // read back from the file at the next open
        }
    }
    if (result)
        sUserDataConfirmed = true;
    return result;
}
