#include "token/ccard.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os/osutils.h"
#include "token/cardbinding.h"
#include "token/cardinfo.h"
#include "token/cpkcs11.h"

namespace {

constexpr CK_ULONG kCardInfoCode = 65;

// Signed lengths and codes keep their sign when widened, as the module expects.
CK_ULONG widen(int value) { return static_cast<CK_ULONG>(static_cast<long>(value)); }

void* infoThreadMain(void* card)
{
    CCard::SetCardData(card);
    return nullptr;
}

}  // namespace

CCard::CCard(const unsigned long& slotId) : mInfoThread(), mSlotId(slotId)
{
    mLock.Init(nullptr, 0xFFFFFFFF);
}

CCard::CCard(const CCard& other) : mInfoThread(), mThreadStarted(false), mSlotId(other.mSlotId)
{
    mLock.Init(nullptr, 0xFFFFFFFF);
    // The source's lock is recursive, so a caller that already holds it may copy.
    CBaseLockable* source = const_cast<CCard&>(other).lock();
    CBaseLocker guard(source);
    mBiometrics = other.mBiometrics;
    mLabel = other.mLabel;
    mName = other.mName;
    mOsVersion = other.mOsVersion;
    mSerialNumber = other.mSerialNumber;
    mFreeMemory = other.mFreeMemory;
    mTotalMemory = other.mTotalMemory;
    mInfoValid = other.mInfoValid;
    mPersonalized = other.mPersonalized;
    mUserPinInitialized = other.mUserPinInitialized;
    mTokenInitialized = other.mTokenInitialized;
    mTokenFlags = other.mTokenFlags;
}

CCard::~CCard()
{
    // The information thread works on this object; it must be gone first.
    if (mThreadStarted && !mThreadJoined)
        pthread_join(mInfoThread, nullptr);
}

long CCard::Init()
{
    CPkcs11::GetInstance();
    if (mThreadStarted) {
        // Never two readers of the same card at once, and never a lost handle.
        JoinInfoThread(true);
        mThreadStarted = false;
    }
    mInfoRead = false;
    if (pthread_create(&mInfoThread, nullptr, infoThreadMain, this) == 0) {
        mThreadStarted = true;
        mThreadJoined = false;
    }
    return 0;
}

void CCard::JoinInfoThread(bool wait)
{
    if (!mThreadStarted || mThreadJoined || (!wait && !InfoRead()))
        return;
    pthread_join(mInfoThread, nullptr);
    mThreadJoined = true;
}

long CCard::SetCardData(void* card)
{
    auto* self = static_cast<CCard*>(card);
    try {
        CBaseLocker guard(self->lock());
        self->readInfo(nullptr);
        self->mSerialAtInsertion = self->mInfoValid ? self->mSerialNumber : std::string();
    } catch (...) {
        // A thread must not let an exception escape; the card stays unread.
    }
    self->mInfoRead.store(true, std::memory_order_release);
    if (self->mOnInfoRead)
        self->mOnInfoRead();
    return 0;
}

long CCard::SetBasicCardInfo() { return readInfo(binding()); }

bool CCard::attachBinding(CCardBinding* binding)
{
    if (!binding) {
        mBinding.store(nullptr, std::memory_order_release);
        return true;
    }
    CCardBinding* none = nullptr;
    return mBinding.compare_exchange_strong(none, binding, std::memory_order_acq_rel);
}

long CCard::readInfo(CCardBinding* bound)
{
    try {
        CPkcs11* p11 = CPkcs11::GetInstance();
        if (!p11 || !p11->mFunctionList) {
            mInfoValid = false;
            return CKR_GENERAL_ERROR;
        }
        // A bound read keeps nothing another token told: its serial decides.
        if (bound && bound->lost())
            return CKR_DEVICE_REMOVED;

        unsigned char record[kCardInfoRecordSize] = {};
        record[0] = 2;  // the first 32-bit word, little-endian
        CK_ULONG length = kCardInfoRecordSize;
        bool recordRead = false;
        if (p11->mControl) {
            const CK_RV recordRv = p11->mControl(mSlotId, kCardInfoCode, record, &length);
            recordRead = recordRv == CKR_OK;
            if (bound && !recordRead) {
                bound->called(recordRv);
                if (bound->lost())
                    return CKR_DEVICE_REMOVED;
            }
        }
        auto takeRecord = [&] {
            if (!recordRead)
                return;
            const CCardRecordFields fields = ReadCardInfoRecord(record, sizeof record);
            mName = fields.name;
            mOsVersion = fields.osVersion;
            mTotalMemory = fields.totalMemory;
        };

        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        const CK_RV rv = p11->mFunctionList->C_GetTokenInfo(mSlotId, &info);
        if (bound) {
            const std::string serial(reinterpret_cast<const char*>(info.serialNumber),
                                     sizeof info.serialNumber);
            if (!bound->tokenRead(rv, rv == CKR_OK ? serial : std::string()) && bound->lost())
                return CKR_DEVICE_REMOVED;
        }
        takeRecord();
        if (rv != CKR_OK) {
            mInfoValid = false;
            return static_cast<long>(rv);
        }
        mInfoValid = true;
        mTokenFlags = info.flags;
        const CTokenInfoFields fields = ReadTokenInfoFields(info);
        mBiometrics = fields.biometrics;
        mSerialNumber = fields.serialNumber;
        mFreeMemory = fields.freeMemory;
        mPersonalized = fields.personalized;
        mUserPinInitialized = fields.userPinInitialized;
        mTokenInitialized = fields.personalized;
        if (fields.personalized)
            mLabel = fields.label;
        if (p11->StandardOnly()) {
            const CStandardTokenFields standard = ReadStandardTokenFields(info);
            mName = standard.name;
            mOsVersion = standard.osVersion;
            mTotalMemory = standard.totalMemory;
            mFreeMemory = standard.freeMemory;
            mBiometrics = false;
            // Initializing the token is how a standard module wipes it: personalized
            // means a user PIN is set too.
            mPersonalized = fields.personalized && fields.userPinInitialized;
        }
        return CKR_OK;
    } catch (...) {
        return 0;
    }
}

template <typename Call> CK_RV CCard::slotCall(Call call)
{
    CCardBinding* const bound = binding();
    if (bound && !bound->mayCall())
        return CKR_DEVICE_REMOVED;
    const CK_RV rv = call();
    if (bound)
        bound->called(rv);
    return rv;
}

template <typename Call> CK_RV CCard::sessionCall(Call call, bool closing)
{
    CCardBinding* const bound = binding();
    if (bound && !closing && !bound->maySessionCall())
        return CKR_DEVICE_REMOVED;
    const CK_RV rv = call();
    if (bound)
        bound->called(rv);
    return rv;
}

CK_RV CCard::runC_Control(int code, unsigned char* data, unsigned long* len)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mControl)
        return CKR_GENERAL_ERROR;
    return slotCall([&] { return p11->mControl(mSlotId, widen(code), data, len); });
}

CK_RV CCard::runC_Control2(std::string readerName, int code, unsigned char* data,
                           unsigned long* len)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mControl2)
        return CKR_GENERAL_ERROR;
    return slotCall([&] { return p11->mControl2(readerName.c_str(), widen(code), data, len); });
}

CK_RV CCard::runC_Login(int userType, unsigned long hSession, unsigned char* pin, int pinLen)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return sessionCall(
        [&] { return p11->mFunctionList->C_Login(hSession, widen(userType), pin, widen(pinLen)); });
}

CK_RV CCard::runC_Logout(unsigned long hSession)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return sessionCall([&] { return p11->mFunctionList->C_Logout(hSession); });
}

CK_RV CCard::runC_OpenSession(unsigned long flags, unsigned long* hSession)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return slotCall([&] {
        return p11->mFunctionList->C_OpenSession(mSlotId, flags, nullptr, nullptr, hSession);
    });
}

CK_RV CCard::runC_CloseSession(unsigned long hSession)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    // Also once the card is gone: the module frees what it kept for the session.
    return sessionCall([&] { return p11->mFunctionList->C_CloseSession(hSession); }, true);
}

CK_RV CCard::runC_InitToken(unsigned char* pin, int pinLen, unsigned char* label)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return slotCall(
        [&] { return p11->mFunctionList->C_InitToken(mSlotId, pin, widen(pinLen), label); });
}

CK_RV CCard::runC_InitPIN2(unsigned long hSession, unsigned char* pin, int pinLen, bool flag)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mInitPIN2)
        return CKR_GENERAL_ERROR;
    return sessionCall([&] { return p11->mInitPIN2(hSession, pin, widen(pinLen), flag ? 1 : 0); });
}

CK_RV CCard::runC_SetPIN(unsigned long hSession, unsigned char* oldPin, int oldLen,
                         unsigned char* newPin, int newLen)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return sessionCall([&] {
        return p11->mFunctionList->C_SetPIN(hSession, oldPin, widen(oldLen), newPin, widen(newLen));
    });
}

CK_RV CCard::runC_DeleteMF()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mDeleteMF)
        return CKR_GENERAL_ERROR;
    return slotCall([&] { return p11->mDeleteMF(mSlotId); });
}

CK_RV CCard::runC_InitPIN(unsigned long hSession, unsigned char* pin, int pinLen)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    return sessionCall([&] { return p11->mFunctionList->C_InitPIN(hSession, pin, widen(pinLen)); });
}

CK_RV CCard::runC_GetTokenInfo(CK_TOKEN_INFO* info)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return CKR_GENERAL_ERROR;
    CCardBinding* const bound = binding();
    if (!bound)
        return p11->mFunctionList->C_GetTokenInfo(mSlotId, info);
    // The read proves the token itself: its serial is the one bound, or nothing of it
    // reaches the caller.
    if (bound->lost())
        return CKR_DEVICE_REMOVED;
    const CK_RV rv = p11->mFunctionList->C_GetTokenInfo(mSlotId, info);
    const std::string serial = rv == CKR_OK && info
                                   ? std::string(reinterpret_cast<const char*>(info->serialNumber),
                                                 sizeof info->serialNumber)
                                   : std::string();
    if (bound->tokenRead(rv, serial) || rv != CKR_OK)
        return rv;
    std::memset(info, 0, sizeof *info);
    return CKR_DEVICE_REMOVED;
}
