// The maker's admin-card library, loaded at run time on the first operation that
// needs it and kept for the run; available only when all sixteen of its functions
// resolve.
#pragma once
#include <memory>
#include <string>

#include "token/koradminapi.h"

class QLibrary;

struct KorAdminLib {
    bool available = false;
    KORServiceInit_t serviceInit = nullptr;
    KORServiceFinalize_t serviceFinalize = nullptr;
    KORAdminIsAdmin_t isAdmin = nullptr;
    KORUserSetHandle_t setHandle = nullptr;
    KORUserGetAdminID_t getAdminId = nullptr;
    KORUserGetDivData_t getDivData = nullptr;
    KORUserCloseHandle_t closeHandle = nullptr;
};

// Resolves the sixteen names from lib (loading it); api.available says whether all resolved.
// Nothing is resolved into api unless all are there.
void resolveAdminLib(QLibrary* lib, KorAdminLib& api);

// The library as the card operations share it. Used by one operation at a time.
class CAdminLibrary {
public:
    // The library at its fixed path.
    CAdminLibrary();
    explicit CAdminLibrary(std::string path);
    ~CAdminLibrary();
    CAdminLibrary(const CAdminLibrary&) = delete;
    CAdminLibrary& operator=(const CAdminLibrary&) = delete;

    // Loads it on the first call; true when all sixteen functions resolved.
    bool available();
    // Available and already loaded: the finalize calls use this, so that they never load
    // the library only to finalize a service nobody initialized.
    bool loaded() const { return mLib && mApi.available; }
    const KorAdminLib& api() const { return mApi; }
    // KORServiceInit / KORServiceFinalize with the loaded module's function list; only
    // when available.
    void initService();
    void finalizeService();
    // Drops the loaded library (unloading it when asked), so that the next operation
    // loads it afresh.
    void forget(bool unload);

private:
    std::string mPath;
    std::unique_ptr<QLibrary> mLib;
    KorAdminLib mApi;
};
