#include "token/cpkcs11.h"

#include <QLibrary>

#include "os/paths.h"

std::string CPkcs11::mPath;
CPkcs11* CPkcs11::mInstance = nullptr;
std::mutex CPkcs11::sCreateMutex;

CPkcs11::CPkcs11() { mPath = NkPaths::pkcs11Module(); }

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

    auto resolve = [this](const char* name) { return mLibrary->resolve(name); };
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(resolve("C_GetFunctionList"));
    if (!getFunctionList)
        return 1;
    mControl = reinterpret_cast<CK_C_Control>(resolve("C_Control"));
    if (!mControl)
        return 1;
    mGetSupportedCards = reinterpret_cast<CK_C_GetSupportedCards>(resolve("C_GetSupportedCards"));
    if (!mGetSupportedCards)
        return 1;
    mControl2 = reinterpret_cast<CK_C_Control2>(resolve("C_Control2"));
    if (!mControl2)
        return 1;
    mInitPIN2 = reinterpret_cast<CK_C_InitPIN2>(resolve("C_InitPIN2"));
    if (!mInitPIN2)
        return 1;
    mDeleteMF = reinterpret_cast<CK_C_DeleteMF>(resolve("C_DeleteMF"));
    if (!mDeleteMF)
        return 1;

    if (getFunctionList(&mFunctionList) != CKR_OK || !mFunctionList)
        return 1;
    const CK_RV rv = mFunctionList->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        return 1;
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
