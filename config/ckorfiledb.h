// The configuration database kept in XML files: one machine-wide file and one per
// user, each parsed once, kept, and reloaded when the file's time or size changes.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/ikordbinterface.h"
#include "os/cbaselockable.h"

class CXmlFile {
public:
    std::unique_ptr<CXmlDocument> doc;  // null when none is loaded
    std::wstring path;                  // empty when there is no such file
    std::string narrowPath;             // path as the system calls take it
    uint64_t modificationTime = 0;
    uint32_t size = 0;
};

class CKorFileDb : public IKorDbInterface, public CBaseLockable {
public:
    // Decides both file locations (creating the user directory); opens no file.
    explicit CKorFileDb(const std::wstring& name);
    ~CKorFileDb() override;

    KorDbKey korDbOpenKey(bool isGlobal, const korDbString& keyPath, uint32_t access) override;
    uint32_t korDbGetKeyValue(bool isGlobal, const std::string& keyPath, uint32_t access,
                              const std::string& valueName, uint32_t* type,
                              std::string& out) override;
    uint32_t korDbGetKeyValueAsNum(bool isGlobal, const korDbString& keyPath, uint32_t access,
                                   const korDbString& valueName, uint64_t& out) override;
    uint32_t korDbCreateKey(bool isGlobal, const korDbString& name, bool unused) override;
    uint32_t korDbDeleteValue(bool isGlobal, const korDbString& keyPath,
                              const korDbString& valueName, uint32_t access) override;
    uint32_t korDbSetKeyValue(bool isGlobal, const korDbString& keyPath,
                              const korDbString& valueName, uint32_t access, uint32_t type,
                              const std::string& data) override;
    uint32_t korDbCloseKey(KorDbKey key) override;
    bool korDbIsKeyExist(bool isGlobal, const korDbString& keyPath, uint32_t access) override;
    uint32_t korEnumerateKeysValues(bool isGlobal, const std::string& keyPath,
                                    const std::string& valueName, std::list<std::string>& values,
                                    bool wantNames, std::list<std::string>& names) override;
    bool CreateUserData() override;

    const std::wstring& globalPath() const { return mFiles[0].path; }
    const std::wstring& userPath() const { return mFiles[1].path; }

    // Element names from names and back.
    static std::string CreateValidXmlTag(const std::string& name);
    static std::string RestoreOrigingXmlTag(const std::string& tag);

    static const char* const rootName;
    static const char* const binaryType;
    static const char* const defaultFileName;
    // A damaged user file is kept as its path plus this before a fresh one replaces it.
    static const char* const damagedSuffix;

private:
    bool IsDbFileExist(std::wstring& path) const;
    std::string ConvertToAscii(const korDbString& text, bool escape) const;
    KorDbKey korDbOpenKeyNoLock(bool isGlobal, const korDbString& keyPath);
    uint32_t korDbCloseKeyNoLock(KorDbKey key);
    // Reads the named value among the children of the opened key's element.
    uint32_t readValue(KorDbKey key, const std::string& tag, uint32_t* type, std::string& out);
    // Saves the slot's document; a failed save drops it, so that the next open reads the
    // file again instead of showing a change that was never stored.
    bool saveSlot(int slot);

    CXmlFile mFiles[2];  // 0: machine-wide, 1: the user's; guarded by the object's lock
    bool mHold = false;  // guarded by the object's lock
    bool mStale[2] = {false, false};

    static std::atomic<bool> sUserDataConfirmed;
};
