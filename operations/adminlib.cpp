#include "operations/adminlib.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <dlfcn.h>

#include "os/paths.h"
#include "token/cpkcs11.h"
#include "token/libraryfile.h"

namespace {

CK_FUNCTION_LIST_PTR functionList()
{
    CPkcs11* loader = CPkcs11::GetInstance();
    return loader ? loader->mFunctionList : nullptr;
}

}  // namespace

void resolveAdminLib(void* handle, KorAdminLib& api)
{
    api = KorAdminLib();
    static const char* const kNames[] = {
        "KORServiceInit",       "KORServiceFinalize", "KORAdminIsAdmin",     "KORAdminFindAdmin",
        "KORAdminOpenSession",  "KORAdminCardLogon",  "KORAdminGetResponse", "KORAdminCardLogoff",
        "KORAdminCloseSession", "KORAdminCreateKey",  "KORUserSetHandle",    "KORUserGetAdminID",
        "KORUserSetAdminID",    "KORUserGetDivData",  "KORUserSetDivData",   "KORUserCloseHandle",
    };
    if (!handle)
        return;
    auto resolve = [handle](const char* name) { return dlsym(handle, name); };
    for (const char* name : kNames) {
        if (!resolve(name))
            return;
    }
    api.serviceInit = reinterpret_cast<KORServiceInit_t>(resolve("KORServiceInit"));
    api.serviceFinalize = reinterpret_cast<KORServiceFinalize_t>(resolve("KORServiceFinalize"));
    api.isAdmin = reinterpret_cast<KORAdminIsAdmin_t>(resolve("KORAdminIsAdmin"));
    api.setHandle = reinterpret_cast<KORUserSetHandle_t>(resolve("KORUserSetHandle"));
    api.getAdminId = reinterpret_cast<KORUserGetAdminID_t>(resolve("KORUserGetAdminID"));
    api.getDivData = reinterpret_cast<KORUserGetDivData_t>(resolve("KORUserGetDivData"));
    api.closeHandle = reinterpret_cast<KORUserCloseHandle_t>(resolve("KORUserCloseHandle"));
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
    if (!mLoaded) {
        mLoaded = true;
        // The fixed path is formed at first need, under the root the program runs in.
        const std::string path = mPath.empty() ? NkPaths::adminLibrary() : mPath;
        NkLibraryFile::CUnsafe unsafe;
        std::string error;
        mHandle = NkLibraryFile::Open(path, &unsafe, &error);
        // Missing, it is simply not there; found but open to others, it is not run, and said.
        if (unsafe.who != NkLibraryFile::CUnsafe::EWho::Nobody) {
            const QString line =
                QCoreApplication::translate("MainWindow",
                                            "Admin-card library %1 cannot be used: %2")
                    .arg(QFile::decodeName(path.c_str()), NkLibraryFile::Describe(unsafe));
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        }
        resolveAdminLib(mHandle, mApi);
    }
    return mApi.available;
}

void CAdminLibrary::forget(bool unload)
{
    if (mHandle && unload)
        dlclose(mHandle);
    mHandle = nullptr;
    mLoaded = false;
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
