#include "token/cpkcs11.h"

#include <QLibrary>
#include <cstdio>

#include "os/paths.h"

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
        module.name ? &Serial<decltype(module.name)>::listed<&CK_FUNCTION_LIST::name> : nullptr
    NK_SERIAL(C_Initialize);
    NK_SERIAL(C_Finalize);
    NK_SERIAL(C_GetInfo);
    NK_SERIAL(C_GetFunctionList);
    NK_SERIAL(C_GetSlotList);
    NK_SERIAL(C_GetSlotInfo);
    NK_SERIAL(C_GetTokenInfo);
    NK_SERIAL(C_GetMechanismList);
    NK_SERIAL(C_GetMechanismInfo);
    NK_SERIAL(C_InitToken);
    NK_SERIAL(C_InitPIN);
    NK_SERIAL(C_SetPIN);
    NK_SERIAL(C_OpenSession);
    NK_SERIAL(C_CloseSession);
    NK_SERIAL(C_CloseAllSessions);
    NK_SERIAL(C_GetSessionInfo);
    NK_SERIAL(C_GetOperationState);
    NK_SERIAL(C_SetOperationState);
    NK_SERIAL(C_Login);
    NK_SERIAL(C_Logout);
    NK_SERIAL(C_CreateObject);
    NK_SERIAL(C_CopyObject);
    NK_SERIAL(C_DestroyObject);
    NK_SERIAL(C_GetObjectSize);
    NK_SERIAL(C_GetAttributeValue);
    NK_SERIAL(C_SetAttributeValue);
    NK_SERIAL(C_FindObjectsInit);
    NK_SERIAL(C_FindObjects);
    NK_SERIAL(C_FindObjectsFinal);
    NK_SERIAL(C_EncryptInit);
    NK_SERIAL(C_Encrypt);
    NK_SERIAL(C_EncryptUpdate);
    NK_SERIAL(C_EncryptFinal);
    NK_SERIAL(C_DecryptInit);
    NK_SERIAL(C_Decrypt);
    NK_SERIAL(C_DecryptUpdate);
    NK_SERIAL(C_DecryptFinal);
    NK_SERIAL(C_DigestInit);
    NK_SERIAL(C_Digest);
    NK_SERIAL(C_DigestUpdate);
    NK_SERIAL(C_DigestKey);
    NK_SERIAL(C_DigestFinal);
    NK_SERIAL(C_SignInit);
    NK_SERIAL(C_Sign);
    NK_SERIAL(C_SignUpdate);
    NK_SERIAL(C_SignFinal);
    NK_SERIAL(C_SignRecoverInit);
    NK_SERIAL(C_SignRecover);
    NK_SERIAL(C_VerifyInit);
    NK_SERIAL(C_Verify);
    NK_SERIAL(C_VerifyUpdate);
    NK_SERIAL(C_VerifyFinal);
    NK_SERIAL(C_VerifyRecoverInit);
    NK_SERIAL(C_VerifyRecover);
    NK_SERIAL(C_DigestEncryptUpdate);
    NK_SERIAL(C_DecryptDigestUpdate);
    NK_SERIAL(C_SignEncryptUpdate);
    NK_SERIAL(C_DecryptVerifyUpdate);
    NK_SERIAL(C_GenerateKey);
    NK_SERIAL(C_GenerateKeyPair);
    NK_SERIAL(C_WrapKey);
    NK_SERIAL(C_UnwrapKey);
    NK_SERIAL(C_DeriveKey);
    NK_SERIAL(C_SeedRandom);
    NK_SERIAL(C_GenerateRandom);
    NK_SERIAL(C_GetFunctionStatus);
    NK_SERIAL(C_CancelFunction);
    NK_SERIAL(C_WaitForSlotEvent);
#undef NK_SERIAL
    return &gSerialized;
}

}  // namespace

std::string CPkcs11::mPath;
CPkcs11* CPkcs11::mInstance = nullptr;
std::mutex CPkcs11::sCreateMutex;
std::string CPkcs11::sChosen;
std::string CPkcs11::sLoadError;
std::atomic<bool> CPkcs11::sLoadedStandardOnly{false};

CPkcs11::CPkcs11() { mPath = sChosen.empty() ? NkPaths::pkcs11Module() : sChosen; }

void CPkcs11::ChooseModule(const std::string& file) { sChosen = file; }

void CPkcs11::Repoint(const std::string& file)
{
    std::lock_guard<std::mutex> guard(sCreateMutex);
    if (mInstance) {
        if (mInstance->mInitialized && mInstance->mFunctionList)
            mInstance->mFunctionList->C_Finalize(nullptr);
        delete mInstance;  // QLibrary's destructor does not unload
        mInstance = nullptr;
    }
    sChosen = file;
    sLoadError.clear();
    sLoadedStandardOnly = false;
}

std::string CPkcs11::LoadError()
{
    std::lock_guard<std::mutex> guard(sCreateMutex);
    return sLoadError;
}

CPkcs11::~CPkcs11() { delete mLibrary; }  // QLibrary's destructor does not unload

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
    if (mLibrary) {
        if (mLoadFailed)
            return 1;
        mInitialized = true;
        return 0;
    }
    mLibrary = new QLibrary(QString::fromStdString(mPath));
    mLoadFailed = true;
    // Called with sCreateMutex held (from GetInstance) or before any thread runs.
    auto fail = [](const std::string& why) {
        sLoadError = why;
        return 1;
    };
    if (!mLibrary->load())
        return fail(mLibrary->errorString().toStdString());

    auto resolve = [this](const char* name) { return mLibrary->resolve(name); };
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(resolve("C_GetFunctionList"));
    if (!getFunctionList)
        return fail("no C_GetFunctionList");
    mControl = reinterpret_cast<CK_C_Control>(resolve("C_Control"));
    mGetSupportedCards = reinterpret_cast<CK_C_GetSupportedCards>(resolve("C_GetSupportedCards"));
    mControl2 = reinterpret_cast<CK_C_Control2>(resolve("C_Control2"));
    mInitPIN2 = reinterpret_cast<CK_C_InitPIN2>(resolve("C_InitPIN2"));
    mDeleteMF = reinterpret_cast<CK_C_DeleteMF>(resolve("C_DeleteMF"));
    // The maker's module has all five. A module chosen by the user may have none and is
    // then used through standard Cryptoki alone; one with only some is neither, and the
    // card operations could not tell which calls to make. The fixed path keeps asking
    // for all five, as it always has.
    const int vendor = int(mControl != nullptr) + int(mGetSupportedCards != nullptr) +
                       int(mControl2 != nullptr) + int(mInitPIN2 != nullptr) +
                       int(mDeleteMF != nullptr);
    if (vendor != 5 && (sChosen.empty() || vendor != 0))
        return fail(vendor == 0 ? "the card maker's functions are missing"
                                : "only some of the card maker's functions");
    mStandardOnly = vendor == 0;

    if (getFunctionList(&mFunctionList) != CKR_OK || !mFunctionList)
        return fail("C_GetFunctionList failed");
    // The listener, the card-information threads, the window and a station's readers call
    // the module at the same time: it is asked to lock on its own. One that cannot, or that
    // takes no arguments, is initialized as before and called one call at a time.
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
        return fail(code);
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
    sLoadError.clear();
    sLoadedStandardOnly = mStandardOnly;
    mLoadFailed = false;
    mInitialized = true;
    return 0;
}

std::string CPkcs11::getReaderName(const unsigned long& slotId)
{
    CPkcs11* p11 = GetInstance();
    if (!p11)
        return std::string();
    CK_SLOT_INFO info{};
    if (p11->mFunctionList->C_GetSlotInfo(slotId, &info) != CKR_OK)
        return std::string();
    const char* d = reinterpret_cast<const char*>(info.slotDescription);
    size_t n = sizeof(info.slotDescription);
    while (n > 0 && d[n - 1] == ' ')
        --n;
    return std::string(d, n);
}

void CPkcs11::DeInit()
{
    if (mFunctionList)
        mFunctionList->C_Finalize(nullptr);
    discard();
}

void CPkcs11::UnLoad()
{
    if (mFunctionList)
        mFunctionList->C_Finalize(nullptr);
    if (mLibrary)
        mLibrary->unload();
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
