#include "token/cpkcs11.h"

#include <QCoreApplication>
#include <cstdio>
#include <dlfcn.h>

#include "os/paths.h"
#include "token/calltrace.h"
#include "token/functionlist.h"

namespace {

// A module that cannot lock on its own is called one call at a time: every entry point the
// tool uses goes through a wrapper that holds this lock around the module's own function.
std::recursive_mutex gModuleCalls;
CK_FUNCTION_LIST gModule{};
CK_FUNCTION_LIST gSerialized{};
CK_C_Control gControl = nullptr;
CK_C_Control2 gControl2 = nullptr;
CK_C_GetSupportedCards gGetSupportedCards = nullptr;
CK_C_InitPIN2 gInitPIN2 = nullptr;
CK_C_DeleteMF gDeleteMF = nullptr;

template <typename Fn> struct Serial;

template <typename... A> struct Serial<CK_RV (*)(A...)> {
    using Fn = CK_RV (*)(A...);
    template <Fn CK_FUNCTION_LIST::*Member> static CK_RV listed(A... a)
    {
        std::lock_guard<std::recursive_mutex> guard(gModuleCalls);
        return (gModule.*Member)(a...);
    }
    template <Fn* Real> static CK_RV named(A... a)
    {
        std::lock_guard<std::recursive_mutex> guard(gModuleCalls);
        return (*Real)(a...);
    }
};

// The module's list with every entry point it has wrapped.
CK_FUNCTION_LIST_PTR serializedList(const CK_FUNCTION_LIST& module)
{
    std::lock_guard<std::recursive_mutex> guard(gModuleCalls);
    gModule = module;
    gSerialized = CK_FUNCTION_LIST{};
    gSerialized.version = module.version;
#define NK_SERIAL(name)                                                                            \
    gSerialized.name =                                                                             \
        module.name ? &Serial<decltype(module.name)>::listed<&CK_FUNCTION_LIST::name> : nullptr;
    NK_CK_FUNCTIONS(NK_SERIAL)
#undef NK_SERIAL
    return &gSerialized;
}

// Every entry of the function list that the tool calls, looked for at load: a null one would
// be called. C_WaitForSlotEvent may be missing (the listener then looks at the slots),
// C_Finalize, called only by DeInit and UnLoad, is called only when there, and so are
// C_DecryptInit and C_Decrypt, which only SCEP enrolment needs (checked before it begins).
#define NK_CALLED_FUNCTIONS(X)                                                                     \
    X(C_Initialize)                                                                                \
    X(C_GetSlotList)                                                                               \
    X(C_GetSlotInfo)                                                                               \
    X(C_GetTokenInfo)                                                                              \
    X(C_GetMechanismInfo)                                                                          \
    X(C_InitToken)                                                                                 \
    X(C_InitPIN)                                                                                   \
    X(C_SetPIN)                                                                                    \
    X(C_OpenSession)                                                                               \
    X(C_CloseSession)                                                                              \
    X(C_Login)                                                                                     \
    X(C_Logout)                                                                                    \
    X(C_CreateObject)                                                                              \
    X(C_DestroyObject)                                                                             \
    X(C_GetAttributeValue)                                                                         \
    X(C_SetAttributeValue)                                                                         \
    X(C_FindObjectsInit)                                                                           \
    X(C_FindObjects)                                                                               \
    X(C_FindObjectsFinal)                                                                          \
    X(C_SignInit)                                                                                  \
    X(C_Sign)                                                                                      \
    X(C_GenerateKeyPair)

// The names of the called functions that the list lacks, separated by ", ".
std::string missingFunctions(const CK_FUNCTION_LIST& list)
{
    std::string missing;
#define NK_MISSING(name)                                                                           \
    if (!list.name)                                                                                \
        missing += (missing.empty() ? "" : ", ") + std::string(#name);
    NK_CALLED_FUNCTIONS(NK_MISSING)
#undef NK_MISSING
    return missing;
}

// The maker's module is named without the platform's suffix.
constexpr char kSharedSuffix[] = ".so";

}  // namespace

std::string CPkcs11::mPath;
CPkcs11* CPkcs11::mInstance = nullptr;
std::mutex CPkcs11::sCreateMutex;
std::string CPkcs11::sChosen;
CPkcs11::CProblem CPkcs11::sProblem;
std::atomic<bool> CPkcs11::sLoadedStandardOnly{false};

CPkcs11::CPkcs11() { mPath = sChosen.empty() ? NkPaths::pkcs11Module() : sChosen; }

void CPkcs11::ChooseModule(const std::string& file) { sChosen = file; }

void CPkcs11::Repoint(const std::string& file)
{
    std::lock_guard<std::mutex> guard(sCreateMutex);
    if (mInstance) {
        if (mInstance->mInitialized && mInstance->mFunctionList)
            mInstance->mFunctionList->C_Finalize(nullptr);
        delete mInstance;  // its module stays loaded
        mInstance = nullptr;
    }
    sChosen = file;
    sProblem = CProblem();
    sLoadedStandardOnly = false;
}

std::string CPkcs11::LoadError()
{
    CProblem problem;
    {
        std::lock_guard<std::mutex> guard(sCreateMutex);
        problem = sProblem;
    }
    QString text;
    switch (problem.kind) {
    case CProblem::EKind::None:
        return std::string();
    case CProblem::EKind::Load:
        return problem.detail;
    case CProblem::EKind::NoSuchName:
        text = QCoreApplication::translate("MainWindow",
                                           "no module of that name is registered with p11-kit");
        break;
    case CProblem::EKind::Unsafe:
        text = NkLibraryFile::Describe(problem.unsafe);
        break;
    case CProblem::EKind::MissingFunctions:
        text = QCoreApplication::translate("MainWindow", "its function list lacks %1")
                   .arg(QString::fromStdString(problem.detail));
        break;
    }
    return text.toLocal8Bit().toStdString();
}

bool CPkcs11::LoadRefused()
{
    std::lock_guard<std::mutex> guard(sCreateMutex);
    return sProblem.kind == CProblem::EKind::Unsafe ||
           sProblem.kind == CProblem::EKind::MissingFunctions;
}

CPkcs11::~CPkcs11() = default;  // the module stays loaded

CPkcs11* CPkcs11::GetInstance()
{
    std::lock_guard<std::mutex> guard(sCreateMutex);
    if (mInstance)
        return mInstance->mInitialized ? mInstance : nullptr;
    mInstance = new CPkcs11();
    return mInstance->LoadPkcsLibrary() == 0 ? mInstance : nullptr;
}

int CPkcs11::LoadPkcsLibrary()
{
    if (mLoadAttempted) {
        if (mLoadFailed)
            return 1;
        mInitialized = true;
        return 0;
    }
    mLoadAttempted = true;
    mLoadFailed = true;
    // Called with sCreateMutex held (from GetInstance) or before any thread runs.
    auto fail = [](CProblem::EKind kind, const std::string& detail) {
        sProblem = CProblem{kind, detail, {}};
        return 1;
    };
    // The one file named: a name without a folder would be looked for along the search path.
    const std::string file = sChosen.empty() ? mPath + kSharedSuffix : mPath;
    if (file.find('/') == std::string::npos)
        return fail(CProblem::EKind::NoSuchName, file);
    std::string error;
    NkLibraryFile::CUnsafe unsafe;
    mHandle = NkLibraryFile::Open(file, &unsafe, &error);
    if (!mHandle) {
        if (unsafe.who == NkLibraryFile::CUnsafe::EWho::Nobody)
            return fail(CProblem::EKind::Load, error);
        sProblem = CProblem{CProblem::EKind::Unsafe, std::string(), unsafe};
        return 1;
    }

    auto resolve = [this](const char* name) { return dlsym(mHandle, name); };
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(resolve("C_GetFunctionList"));
    if (!getFunctionList)
        return fail(CProblem::EKind::Load, "no C_GetFunctionList");
    mControl = reinterpret_cast<CK_C_Control>(resolve("C_Control"));
    mGetSupportedCards = reinterpret_cast<CK_C_GetSupportedCards>(resolve("C_GetSupportedCards"));
    mControl2 = reinterpret_cast<CK_C_Control2>(resolve("C_Control2"));
    mInitPIN2 = reinterpret_cast<CK_C_InitPIN2>(resolve("C_InitPIN2"));
    mDeleteMF = reinterpret_cast<CK_C_DeleteMF>(resolve("C_DeleteMF"));
    // The maker's module has all five. A module chosen by the user may have none and is
    // then used through standard Cryptoki alone; one with only some is neither, and the
    // card operations could not tell which calls to make. The fixed path is the maker's
    // module, so it must have all five.
    const int vendor = int(mControl != nullptr) + int(mGetSupportedCards != nullptr) +
                       int(mControl2 != nullptr) + int(mInitPIN2 != nullptr) +
                       int(mDeleteMF != nullptr);
    if (vendor != 5 && (sChosen.empty() || vendor != 0))
        return fail(CProblem::EKind::Load, vendor == 0 ? "the card maker's functions are missing"
                                                       : "only some of the card maker's functions");
    mStandardOnly = vendor == 0;

    if (getFunctionList(&mFunctionList) != CKR_OK || !mFunctionList)
        return fail(CProblem::EKind::Load, "C_GetFunctionList failed");
    const std::string missing = missingFunctions(*mFunctionList);
    if (!missing.empty())
        return fail(CProblem::EKind::MissingFunctions, missing);
    if (NkCallTrace::enabled())
        mFunctionList = NkCallTrace::traced(mFunctionList);
    // The listener, the card-information threads, the window and a station's readers call
    // the module at the same time: it is asked to lock on its own. One that cannot, or that
    // takes no arguments, is initialized without them and called one call at a time.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = mFunctionList->C_Initialize(&args);
    mSerialized = rv == CKR_CANT_LOCK || rv == CKR_ARGUMENTS_BAD;
    if (mSerialized)
        rv = mFunctionList->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        char code[48];
        std::snprintf(code, sizeof code, "C_Initialize failed: 0x%lX",
                      static_cast<unsigned long>(rv));
        return fail(CProblem::EKind::Load, code);
    }
    if (mSerialized) {
        std::lock_guard<std::recursive_mutex> guard(gModuleCalls);
        mFunctionList = serializedList(*mFunctionList);
        gControl = mControl;
        gControl2 = mControl2;
        gGetSupportedCards = mGetSupportedCards;
        gInitPIN2 = mInitPIN2;
        gDeleteMF = mDeleteMF;
        // A module used through standard calls alone has none of these: they stay null.
        if (!mStandardOnly) {
            mControl = &Serial<CK_C_Control>::named<&gControl>;
            mControl2 = &Serial<CK_C_Control2>::named<&gControl2>;
            mGetSupportedCards = &Serial<CK_C_GetSupportedCards>::named<&gGetSupportedCards>;
            mInitPIN2 = &Serial<CK_C_InitPIN2>::named<&gInitPIN2>;
            mDeleteMF = &Serial<CK_C_DeleteMF>::named<&gDeleteMF>;
        }
    }
    if (NkCallTrace::enabled() && !mStandardOnly)
        NkCallTrace::traceVendor(mControl, mControl2, mInitPIN2, mDeleteMF, mGetSupportedCards);
    sProblem = CProblem();
    sLoadedStandardOnly = mStandardOnly;
    mLoadFailed = false;
    mInitialized = true;
    return 0;
}

std::string CPkcs11::getReaderName(const unsigned long& slotId)
{
    std::string name;
    getReaderName(slotId, name);
    return name;
}

void CPkcs11::getReaderName(const unsigned long& slotId, std::string& name)
{
    name.clear();
    CPkcs11* p11 = GetInstance();
    if (!p11)
        return;
    CK_SLOT_INFO info{};
    if (p11->mFunctionList->C_GetSlotInfo(slotId, &info) != CKR_OK)
        return;
    const char* d = reinterpret_cast<const char*>(info.slotDescription);
    size_t n = sizeof(info.slotDescription);
    while (n > 0 && d[n - 1] == ' ')
        --n;
    name.assign(d, n);
}

void CPkcs11::DeInit()
{
    if (mFunctionList && mFunctionList->C_Finalize)
        mFunctionList->C_Finalize(nullptr);
    discard();
}

void CPkcs11::UnLoad()
{
    if (mFunctionList && mFunctionList->C_Finalize)
        mFunctionList->C_Finalize(nullptr);
    if (mHandle)
        dlclose(mHandle);
    discard();
}

void CPkcs11::discard()
{
    mInitialized = false;
    std::lock_guard<std::mutex> guard(sCreateMutex);
    if (mInstance == this)
        mInstance = nullptr;
    delete this;
}
