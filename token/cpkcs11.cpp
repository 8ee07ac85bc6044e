#include "token/cpkcs11.h"

#include <QLibrary>
#include <cstdio>

#include "os/paths.h"

std::string CPkcs11::mPath;
CPkcs11* CPkcs11::mInstance = nullptr;
std::mutex CPkcs11::sCreateMutex;
std::string CPkcs11::sChosen;
std::string CPkcs11::sLoadError;
std::atomic<bool> CPkcs11::sLoadedStandardOnly{false};

CPkcs11::CPkcs11() { mPath = sChosen.empty() ? NkPaths::pkcs11Module() : sChosen; }

void CPkcs11::ChooseModule(const std::string& file) { sChosen = file; }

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
    const CK_RV rv = mFunctionList->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        char code[48];
        std::snprintf(code, sizeof code, "C_Initialize failed: 0x%lX",
                      static_cast<unsigned long>(rv));
        return fail(code);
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
