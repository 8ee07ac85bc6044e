// The maker's admin-card library, loaded at run time on the first operation that
// needs it and kept for the run; available only when all sixteen of its functions
// resolve.
#pragma once
#include <memory>
#include <string>

#include "token/koradminapi.h"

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

// Resolves the sixteen names from the loaded library (dlopen's handle, null when it did not
// load); api.available says whether all resolved. Nothing is resolved into api unless all
// are there.
void resolveAdminLib(void* handle, KorAdminLib& api);

// The library as the card operations share it. Used by one operation at a time.
class CAdminLibrary {
public:
    // The library at its fixed path.
    CAdminLibrary();
    explicit CAdminLibrary(std::string path);
    ~CAdminLibrary();
    CAdminLibrary(const CAdminLibrary&) = delete;
    CAdminLibrary& operator=(const CAdminLibrary&) = delete;

    // Loads it on the first call, exactly the file named, and only when nobody but root and
    // the user running the tool can change it (else one line on stderr says why); true when
    // all sixteen functions resolved.
    bool available();
    // Available and already loaded: the finalize calls use this, so that they never load
    // the library only to finalize a service nobody initialized.
    bool loaded() const { return mHandle && mApi.available; }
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
    bool mLoaded = false;     // the load was tried
    void* mHandle = nullptr;  // dlopen's; never closed while the run uses it
    KorAdminLib mApi;
};
