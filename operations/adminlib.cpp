#include "operations/adminlib.h"

#include <QLibrary>

#include "app/mainwindow.h"
#include "os/paths.h"

void resolveAdminLib(QLibrary* lib, KorAdminLib& api)
{
    api = KorAdminLib();
    static const char* const kNames[] = {
        "KORServiceInit",       "KORServiceFinalize", "KORAdminIsAdmin",     "KORAdminFindAdmin",
        "KORAdminOpenSession",  "KORAdminCardLogon",  "KORAdminGetResponse", "KORAdminCardLogoff",
        "KORAdminCloseSession", "KORAdminCreateKey",  "KORUserSetHandle",    "KORUserGetAdminID",
        "KORUserSetAdminID",    "KORUserGetDivData",  "KORUserSetDivData",   "KORUserCloseHandle",
    };
    for (const char* name : kNames) {
        if (!lib->resolve(name))
            return;
    }
    api.serviceInit = reinterpret_cast<KORServiceInit_t>(lib->resolve("KORServiceInit"));
    api.serviceFinalize =
        reinterpret_cast<KORServiceFinalize_t>(lib->resolve("KORServiceFinalize"));
    api.isAdmin = reinterpret_cast<KORAdminIsAdmin_t>(lib->resolve("KORAdminIsAdmin"));
    api.setHandle = reinterpret_cast<KORUserSetHandle_t>(lib->resolve("KORUserSetHandle"));
    api.getAdminId = reinterpret_cast<KORUserGetAdminID_t>(lib->resolve("KORUserGetAdminID"));
    api.getDivData = reinterpret_cast<KORUserGetDivData_t>(lib->resolve("KORUserGetDivData"));
    api.closeHandle = reinterpret_cast<KORUserCloseHandle_t>(lib->resolve("KORUserCloseHandle"));
    api.available = true;
}

bool MainWindow::adminLibAvailable()
{
    // Loaded once, on the first operation that needs it, and kept for the run.
    if (!mAdminLib) {
        mAdminLib = new QLibrary(QString::fromStdString(NkPaths::adminLibrary()), this);
        resolveAdminLib(mAdminLib, mAdminApi);
    }
    return mAdminApi.available;
}
