#include "config/ckordbmanager.h"

#include <cstring>
#include <unistd.h>

#include "os/cbaselockable.h"
#include "os/osutils.h"

CKorDbManager::KeysMap* CKorDbManager::sKeysAttr = nullptr;
std::atomic<CBaseLockable*> CKorDbManager::sLocker{nullptr};
std::map<std::pair<EKorRegType, std::wstring>, CKorDbManager::DbEntry>*
    CKorDbManager::sDbInterfaces = nullptr;

namespace {

const uint64_t ALL_ONES = CKorDbManager::kAllOnes;

// The stored name of every identifier, by identifier.
struct KeyName {
    int id;
    const char* name;
};

const KeyName kKeyNames[] = {
#define KOR_KEY_NAME(id, ident, name) {id, name},
    KOR_KEY_LIST(KOR_KEY_NAME)
#undef KOR_KEY_NAME
};

// Runs of consecutive identifiers that share attributes other than the plain ones
// (machine-wide, numeric, default number 0, no default text).
struct AttributeRun {
    int first, last;
    uint32_t scope, numeric;
    uint64_t defaultNumber;
    const char* defaultText;
};

const AttributeRun kRuns[] = {
    // first last scope numeric default number  default text
    {1, 1, 0, 1, ALL_ONES, ""},
    {2, 2, 2, 0, 0, "0"},
    {3, 3, 2, 1, 1, ""},
    {4, 5, 2, 1, 0, ""},
    {6, 6, 2, 1, 1, ""},
    {7, 8, 2, 1, 0, ""},
    {9, 9, 2, 0, 0, ""},
    {10, 10, 0, 0, 0, ""},
    {14, 14, 2, 1, 0, ""},
    {17, 17, 2, 1, 0, ""},
    {18, 19, 0, 0, 0, ""},
    {24, 24, 0, 1, 300000, ""},
    {25, 25, 0, 0, 0, "korBio.dll"},
    {26, 26, 0, 0, 0, "korPINDialog.dll"},
    {27, 29, 0, 0, 0, ""},
    {30, 30, 2, 0, 0, "DS"},
    {31, 31, 2, 1, 0, ""},
    {32, 33, 0, 0, 0, ""},
    {36, 36, 0, 1, 1, ""},
    {40, 40, 2, 1, 0, ""},
    {42, 42, 0, 0, 0, ""},
    {44, 44, 0, 0, 0, ""},
    {47, 47, 2, 1, 0, ""},
    {48, 49, 1, 0, 0, ""},
    {50, 52, 2, 0, 0, ""},
    {53, 53, 2, 1, 0, ""},
    {55, 55, 0, 0, 0, ""},
    {59, 63, 2, 0, 0, ""},
    {64, 64, 0, 0, 0, ""},
    {66, 66, 0, 1, 6, ""},
    {67, 67, 0, 0, 0, ""},
    {71, 71, 0, 1, 1, ""},
    {73, 141, 2, 1, ALL_ONES, ""},
    {142, 142, 0, 1, ALL_ONES, ""},
    {149, 149, 0, 1, ALL_ONES, ""},
    {152, 152, 0, 0, 0, ""},
    {155, 155, 0, 1, 1, ""},
    {157, 157, 0, 1, 1, ""},
    {162, 162, 2, 0, 0, ""},
    {164, 165, 0, 0, 0, ""},
    {168, 168, 0, 1, 1, ""},
    {171, 171, 0, 0, 0, ""},
    {176, 176, 0, 1, 4294967295ULL, ""},  // low 32 bits only, not all-ones
    {177, 177, 0, 1, 300000, ""},
    {178, 179, 0, 0, 0, "Velmora Cardsystems"},
    {180, 180, 0, 0, 0, ""},
    {181, 181, 0, 1, 1, ""},
    {182, 182, 0, 0, 0, "KOR Cryptoki"},
    {185, 185, 2, 1, 0, ""},
    {187, 187, 0, 0, 0, ""},
    {190, 190, 0, 1, 1000, ""},
    {192, 192, 1, 1, ALL_ONES, ""},
    {194, 195, 2, 1, 0, ""},
    {196, 196, 0, 1, 2, ""},
};

const char* const kTokenLibs = "TokenLibs";
const char* const kKorCounter = "KorCounter";

}  // namespace

CKorDbManager::CKorDbManager(EKorRegType regType, const std::wstring& name)
    : regType(regType), name(name)
{
}

CKorDbManager::~CKorDbManager() = default;

CBaseLockable* CKorDbManager::Locker()
{
    CBaseLockable* locker = sLocker.load(std::memory_order_acquire);
    if (locker)
        return locker;
    // The first-call counter only decides who creates the lock; once it exists no call
    // pays for the two semaphore operations, and no call uses it before it is ready.
    static long sFirstCalls = 0;
    if (COsUtils::FetchAndIncrement(&sFirstCalls) == 1) {
        locker = new CBaseLockable();
        locker->Init(nullptr, 0xFFFFFFFF);
        sLocker.store(locker, std::memory_order_release);
        return locker;
    }
    while (!(locker = sLocker.load(std::memory_order_acquire)))
        usleep(100);
    return locker;
}

void CKorDbManager::InitMap()
{
    CBaseLocker lock(Locker());
    if (!sKeysAttr)
        sKeysAttr = new KeysMap();
    if (sKeysAttr->size() > 1)
        return;
    for (const KeyName& key : kKeyNames) {
        const int id = key.id;
        CKorKeyParams params;
        params.name = key.name;
        for (const AttributeRun& run : kRuns) {
            if (id >= run.first && id <= run.last) {
                params.scope = run.scope;
                params.numeric = run.numeric;
                params.defaultNumber = run.defaultNumber;
                params.defaultText = run.defaultText;
                break;
            }
        }
        sKeysAttr->emplace(static_cast<EKorKeyNames>(id), params);  // never replaces
    }
}

const CKorDbManager::CKorKeyParams* CKorDbManager::FindKey(EKorKeyNames key)
{
    if (!sKeysAttr)
        return nullptr;
    const auto it = sKeysAttr->find(key);
    return it == sKeysAttr->end() ? nullptr : &it->second;
}

CKorDbManager::DbEntry CKorDbManager::GetDB()
{
    CBaseLocker lock(Locker());
    if (!sDbInterfaces)
        sDbInterfaces = new std::map<std::pair<EKorRegType, std::wstring>, DbEntry>();
    const auto cacheKey = std::make_pair(regType, name);
    auto it = sDbInterfaces->find(cacheKey);
    if (it == sDbInterfaces->end()) {
        InitMap();
        // Whatever the tag, the store is the file database.
        DbEntry entry(IKorDbInterface::getDbObj(KOR_REG_FILE_DB, name), false);
        it = sDbInterfaces->emplace(cacheKey, entry).first;
        SetUseOnlyGlobalData(it->second);
    }
    return it->second;
}

void CKorDbManager::SetUseOnlyGlobalData(DbEntry& entry)
{
    const CKorKeyParams* params = FindKey(KOR_KEY_useSysDef);
    if (!params || !entry.first)
        return;
    uint64_t value = 0;
    if (entry.first->korDbGetKeyValueAsNum(true, korDbString(""), 0, korDbString(params->name),
                                           value) == IKorDbInterface::ERROR_SUCCESS)
        entry.second = value != 0;
}

bool CKorDbManager::Prolog(bool& isGlobal, EKorKeyNames key, CKorKeyParams& entry)
{
    const DbEntry db = GetDB();
    if (!db.first)
        return false;
    const CKorKeyParams* params = FindKey(key);
    if (!params)
        return false;
    entry = *params;
    if (!isGlobal) {
        if (!db.first->CreateUserData())
            return false;
        if (entry.scope == SCOPE_GLOBAL)
            return false;
    }
    if (db.second) {
        if (entry.scope == SCOPE_USER)
            return false;
        isGlobal = true;
    }
    return true;
}

uint64_t CKorDbManager::korReadDWORDKey(bool isGlobal, EKorKeyNames key, const std::string& subKey)
{
    CKorKeyParams entry;
    if (!Prolog(isGlobal, key, entry))
        return ALL_ONES;
    IKorDbInterface* db = GetDB().first;
    uint64_t value = 0;
    uint32_t rc =
        db->korDbGetKeyValueAsNum(isGlobal, korDbString(subKey), 0, korDbString(entry.name), value);
    if (rc != IKorDbInterface::ERROR_SUCCESS && !isGlobal && entry.scope != SCOPE_USER)
        rc =
            db->korDbGetKeyValueAsNum(true, korDbString(subKey), 0, korDbString(entry.name), value);
    return rc == IKorDbInterface::ERROR_SUCCESS ? value : entry.defaultNumber;
}

bool CKorDbManager::korReadStringKey(bool isGlobal, std::string& out, EKorKeyNames key,
                                     const std::string& subKey)
{
    CKorKeyParams entry;
    if (!Prolog(isGlobal, key, entry))
        return false;
    IKorDbInterface* db = GetDB().first;
    std::string value;
    uint32_t rc = db->korDbGetKeyValue(isGlobal, subKey, 0, entry.name, nullptr, value);
    if (rc != IKorDbInterface::ERROR_SUCCESS && !isGlobal && entry.scope != SCOPE_USER)
        rc = db->korDbGetKeyValue(true, subKey, 0, entry.name, nullptr, value);
    if (rc != IKorDbInterface::ERROR_SUCCESS) {
        out = entry.defaultText;
        return false;
    }
    out = value;
    return true;
}

bool CKorDbManager::korReadWStringKey(bool isGlobal, std::wstring& out, EKorKeyNames key,
                                      const std::string& subKey)
{
    try {
        std::string value;
        if (!korReadStringKey(isGlobal, value, key, subKey))
            return false;
        out = COsUtils::AsciiToUnicode(value, nullptr);
        return true;
    } catch (...) {
        return false;
    }
}

bool CKorDbManager::korWriteKey(const void* data, size_t length, EKorKeyNames key, bool isGlobal,
                                uint32_t type, uint32_t access, const std::string& subKey,
                                bool keepScope)
{
    const bool requested = isGlobal;
    CKorKeyParams entry;
    if (!Prolog(isGlobal, key, entry))
        return false;
    if (keepScope)
        isGlobal = requested;
    const std::string bytes(static_cast<const char*>(data), data ? length : 0);
    return GetDB().first->korDbSetKeyValue(isGlobal, korDbString(subKey), korDbString(entry.name),
                                           access, type, bytes) == IKorDbInterface::ERROR_SUCCESS;
}

bool CKorDbManager::korWriteWKey(const std::wstring& data, size_t, EKorKeyNames key, bool isGlobal,
                                 uint32_t type, uint32_t access, const std::wstring& subKey)
{
    CKorKeyParams entry;
    if (!Prolog(isGlobal, key, entry))
        return false;
    try {
        const std::string narrow = COsUtils::UnicodeToAscii(data, false);
        const std::string narrowSubKey = COsUtils::UnicodeToAscii(subKey, false);
        return GetDB().first->korDbSetKeyValue(isGlobal, korDbString(narrowSubKey),
                                               korDbString(entry.name), access, type,
                                               narrow) == IKorDbInterface::ERROR_SUCCESS;
    } catch (...) {
        return false;
    }
}

bool CKorDbManager::korWriteNewKey(const void* data, size_t length, const char* valueName,
                                   bool isGlobal, uint32_t type, uint32_t access,
                                   const std::string& subKey)
{
    IKorDbInterface* db = GetDB().first;
    if (!db || !valueName)
        return false;
    if (!isGlobal && !db->CreateUserData())
        return false;
    const std::string bytes(static_cast<const char*>(data), data ? length : 0);
    return db->korDbSetKeyValue(isGlobal, korDbString(subKey), korDbString(valueName), access, type,
                                bytes) == IKorDbInterface::ERROR_SUCCESS;
}

bool CKorDbManager::korDbDeleteValue(bool isGlobal, EKorKeyNames key, uint32_t access,
                                     const std::string& subKey)
{
    CKorKeyParams entry;
    if (!Prolog(isGlobal, key, entry))
        return false;
    return GetDB().first->korDbDeleteValue(isGlobal, korDbString(subKey), korDbString(entry.name),
                                           access) == IKorDbInterface::ERROR_SUCCESS;
}

KorDbKey CKorDbManager::korDbOpenKey(bool isGlobal, const korDbString& keyPath, uint32_t access)
{
    IKorDbInterface* db = GetDB().first;
    return db ? db->korDbOpenKey(isGlobal, keyPath, access) : nullptr;
}

bool CKorDbManager::korDbCloseKey(KorDbKey key)
{
    IKorDbInterface* db = GetDB().first;
    return db && db->korDbCloseKey(key) == IKorDbInterface::ERROR_SUCCESS;
}

uint32_t CKorDbManager::korDbCreateKey(bool isGlobal, const korDbString& key, bool flag)
{
    IKorDbInterface* db = GetDB().first;
    return db ? db->korDbCreateKey(isGlobal, key, flag) : IKorDbInterface::ERROR_GEN_FAILURE;
}

bool CKorDbManager::korDbIsKeyExist(bool isGlobal, const korDbString& keyPath, uint32_t access)
{
    IKorDbInterface* db = GetDB().first;
    return db && db->korDbIsKeyExist(isGlobal, keyPath, access);
}

bool CKorDbManager::CreateUserData()
{
    IKorDbInterface* db = GetDB().first;
    return db && db->CreateUserData();
}

bool CKorDbManager::korEnumerateAllTokenLibs(std::list<std::string>& libs)
{
    IKorDbInterface* db = GetDB().first;
    if (!db)
        return false;
    std::list<std::string> names;
    return db->korEnumerateKeysValues(true, kTokenLibs, "LibName", libs, false, names) ==
           IKorDbInterface::ERROR_SUCCESS;
}

bool CKorDbManager::korEnumerateTokenCards(const std::string& token, std::list<std::string>& atrs,
                                           std::list<std::string>& masks, bool wantNames,
                                           std::list<std::string>& names)
{
    IKorDbInterface* db = GetDB().first;
    if (!db)
        return false;
    const std::string path = std::string(kTokenLibs) + "\\" + token + "\\Cards";
    if (db->korEnumerateKeysValues(true, path, "ATR", atrs, wantNames, names) !=
        IKorDbInterface::ERROR_SUCCESS)
        return false;
    std::list<std::string> unused;
    return db->korEnumerateKeysValues(true, path, "ATRMask", masks, false, unused) ==
           IKorDbInterface::ERROR_SUCCESS;
}

void CKorDbManager::korUpdateBioLoginStatus(bool success)
{
    try {
        IKorDbInterface* db = GetDB().first;
        if (!db || !korDbIsKeyExist(true, korDbString(kKorCounter), 1))
            return;
        const EKorKeyNames key = success ? KOR_KEY_bioLoginOK : KOR_KEY_bioLoginFail;
        const uint64_t count = korReadDWORDKey(true, key, kKorCounter);
        if (count == ALL_ONES) {
            const uint64_t one = 1;
            const CKorKeyParams* params = FindKey(key);
            if (params)
                korWriteNewKey(&one, sizeof one, params->name.c_str(), true, 4, 1, kKorCounter);
        } else {
            const uint64_t next = count + 1;
            korWriteKey(&next, sizeof next, key, true, 4, 1, kKorCounter, false);
        }
    } catch (...) {
        // Bookkeeping must never disturb a log-in.
    }
}
