// The maker's admin-card library, loaded at run time; available only when all
// sixteen of its functions resolve.
#pragma once
#include "operations/koradminapi.h"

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
