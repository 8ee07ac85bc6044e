#include "operations/adminlib.h"

#include <QLibrary>

#include "os/paths.h"
#include "token/cpkcs11.h"

namespace {

CK_FUNCTION_LIST_PTR functionList()
{
    CPkcs11* loader = CPkcs11::GetInstance();
    return loader ? loader->mFunctionList : nullptr;
}

}  // namespace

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

CAdminLibrary::CAdminLibrary() = default;

CAdminLibrary::CAdminLibrary(std::string path) : mPath(std::move(path)) {}

// Never unloaded while the program runs: the service may hold state the maker's
// library keeps between operations.
CAdminLibrary::~CAdminLibrary() = default;

bool CAdminLibrary::available()
{
    // Loaded once, on the first operation that needs it, and kept for the run.
    if (!mLib) {
        // The fixed path is formed at first need, under the root the program runs in.
        const std::string path = mPath.empty() ? NkPaths::adminLibrary() : mPath;
        mLib.reset(new QLibrary(QString::fromStdString(path)));
        resolveAdminLib(mLib.get(), mApi);
    }
    return mApi.available;
}

void CAdminLibrary::forget(bool unload)
{
    if (mLib && unload)
        mLib->unload();
    mLib.reset();
    mApi = KorAdminLib();
}

void CAdminLibrary::initService()
{
    if (mApi.available)
        mApi.serviceInit(functionList());
}

void CAdminLibrary::finalizeService()
{
    if (mApi.available)
        mApi.serviceFinalize(functionList());
}
