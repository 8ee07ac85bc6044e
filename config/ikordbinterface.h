// The registry-like interface of a configuration database: keys addressed by a path
// below the root (components separated by a backslash), named values inside them.
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "config/korkeys.h"

class CXmlDocument;

// The text of a key path or a value name, given narrow or wide.
struct korDbString {
    korDbString() = default;
    korDbString(const char* text) : narrow(text ? text : "") {}
    korDbString(const std::string& text) : narrow(text) {}
    korDbString(const std::wstring& text) : wide(text), wideValid(true) {}

    // The narrow text in use: the wide one converted when it is the valid one.
    std::string text() const;

    std::string narrow;
    std::wstring wide;
    bool wideValid = false;
};

// The positioned document of an opened key.
typedef CXmlDocument* KorDbKey;

class IKorDbInterface {
public:
    enum : uint32_t {
        ERROR_SUCCESS = 0,
        ERROR_GEN_FAILURE = 1,     // element not created, value not removed
        ERROR_FILE_NOT_FOUND = 2,  // key not opened
        ERROR_NOT_FOUND = 3,       // value missing or not set
    };
    // Value types as stored.
    enum : uint32_t { TYPE_TEXT = 1, TYPE_BINARY = 3, TYPE_NUMBER = 4 };

    virtual ~IKorDbInterface() = default;
    virtual KorDbKey korDbOpenKey(bool isGlobal, const korDbString& keyPath, uint32_t access) = 0;
    virtual uint32_t korDbGetKeyValue(bool isGlobal, const std::string& keyPath, uint32_t access,
                                      const std::string& valueName, uint32_t* type,
                                      std::string& out) = 0;
    virtual uint32_t korDbGetKeyValueAsNum(bool isGlobal, const korDbString& keyPath,
                                           uint32_t access, const korDbString& valueName,
                                           uint64_t& out) = 0;
    virtual uint32_t korDbCreateKey(bool isGlobal, const korDbString& name, bool unused) = 0;
    virtual uint32_t korDbDeleteValue(bool isGlobal, const korDbString& keyPath,
                                      const korDbString& valueName, uint32_t access) = 0;
    virtual uint32_t korDbSetKeyValue(bool isGlobal, const korDbString& keyPath,
                                      const korDbString& valueName, uint32_t access, uint32_t type,
                                      const std::string& data) = 0;
    virtual uint32_t korDbCloseKey(KorDbKey key) = 0;
    virtual bool korDbIsKeyExist(bool isGlobal, const korDbString& keyPath, uint32_t access) = 0;
    virtual uint32_t korEnumerateKeysValues(bool isGlobal, const std::string& keyPath,
                                            const std::string& valueName,
                                            std::list<std::string>& values, bool wantNames,
                                            std::list<std::string>& names) = 0;
    virtual bool CreateUserData() = 0;

    // A new file database for name when type is the file-database tag, else null.
    static IKorDbInterface* getDbObj(EKorRegType type, const std::wstring& name);
};
