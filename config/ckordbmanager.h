// The front door of the configuration store: values named by catalogue identifier,
// with their scopes (machine-wide, the user's, the user's over machine-wide) and
// defaults applied, over database objects cached for the life of the process.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "config/ikordbinterface.h"
#include "config/korkeys.h"

class CBaseLockable;

class CKorDbManager {
public:
    struct CKorKeyParams {
        std::string name;
        uint32_t scope =
            0;  // 0 machine-wide only, 1 the user's only, 2 the user's over machine-wide
        uint32_t numeric = 1;  // descriptive: the caller picks the kind of read
        uint64_t defaultNumber = 0;
        std::string defaultText;
    };
    enum : uint32_t { SCOPE_GLOBAL = 0, SCOPE_USER = 1, SCOPE_USER_OR_GLOBAL = 2 };

    // (database object, useOnlyGlobal)
    typedef std::pair<IKorDbInterface*, bool> DbEntry;
    typedef std::map<EKorKeyNames, CKorKeyParams> KeysMap;

    static constexpr uint64_t kAllOnes = UINT64_MAX;

    CKorDbManager(EKorRegType regType, const std::wstring& name);
    virtual ~CKorDbManager();

    DbEntry GetDB();
    bool Prolog(bool& isGlobal, EKorKeyNames key, CKorKeyParams& entry);

    uint64_t korReadDWORDKey(bool isGlobal, EKorKeyNames key, const std::string& subKey);
    bool korReadStringKey(bool isGlobal, std::string& out, EKorKeyNames key,
                          const std::string& subKey);
    bool korReadWStringKey(bool isGlobal, std::wstring& out, EKorKeyNames key,
                           const std::string& subKey);
    bool korWriteKey(const void* data, size_t length, EKorKeyNames key, bool isGlobal,
                     uint32_t type, uint32_t access, const std::string& subKey, bool keepScope);
    bool korWriteWKey(const std::wstring& data, size_t length, EKorKeyNames key, bool isGlobal,
                      uint32_t type, uint32_t access, const std::wstring& subKey);
    bool korWriteNewKey(const void* data, size_t length, const char* valueName, bool isGlobal,
                        uint32_t type, uint32_t access, const std::string& subKey);
    bool korDbDeleteValue(bool isGlobal, EKorKeyNames key, uint32_t access,
                          const std::string& subKey);
    KorDbKey korDbOpenKey(bool isGlobal, const korDbString& keyPath, uint32_t access);
    bool korDbCloseKey(KorDbKey key);
    uint32_t korDbCreateKey(bool isGlobal, const korDbString& key, bool flag);
    bool korDbIsKeyExist(bool isGlobal, const korDbString& keyPath, uint32_t access);
    bool CreateUserData();
    static void SetUseOnlyGlobalData(DbEntry& entry);

    bool korEnumerateAllTokenLibs(std::list<std::string>& libs);
    bool korEnumerateTokenCards(const std::string& token, std::list<std::string>& atrs,
                                std::list<std::string>& masks, bool wantNames,
                                std::list<std::string>& names);
    void korUpdateBioLoginStatus(bool success);

    // Fills the catalogue once per process.
    static void InitMap();
    // The catalogue entry of key, null when the catalogue does not hold it.
    static const CKorKeyParams* FindKey(EKorKeyNames key);

    static KeysMap* sKeysAttr;  // complete and unchanged once InitMap has run

private:
    static CBaseLockable* Locker();

    EKorRegType regType;
    std::wstring name;

    // Created by the call that raises the first-call counter to 1.
    static std::atomic<CBaseLockable*> sLocker;
    // Never emptied; the objects live until the process ends. Guarded by sLocker.
    static std::map<std::pair<EKorRegType, std::wstring>, DbEntry>* sDbInterfaces;
};
