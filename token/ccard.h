// The token in one reader: the facts the window shows, read on a thread of the
// card's own, and thin wrappers around the Cryptoki calls the card operations make.
#pragma once
#include <atomic>
#include <functional>
#include <pthread.h>
#include <string>

#include "os/cbaselockable.h"
#include "token/pkcs11.h"

class CCardBinding;

class CCard {
public:
    explicit CCard(const unsigned long& slotId);
    // A display copy: the information fields and the slot, a fresh unlocked lock, no thread.
    CCard(const CCard& other);
    CCard& operator=(const CCard&) = delete;
    // Waits for the information thread, then tears the lock down.
    ~CCard();

    long Init();
    static long SetCardData(void* card);
    // The information thread has read the card (or failed to) and frees the card's lock.
    bool InfoRead() const { return mInfoRead.load(std::memory_order_acquire); }
    // Joins the information thread once it has read the card, or at once when wait is
    // set; a thread not yet done is left alone otherwise. For the card's owner.
    void JoinInfoThread(bool wait);
    long SetBasicCardInfo();

    CK_RV runC_Control(int code, unsigned char* data, unsigned long* len);
    CK_RV runC_Control2(std::string readerName, int code, unsigned char* data, unsigned long* len);
    CK_RV runC_Login(int userType, unsigned long hSession, unsigned char* pin, int pinLen);
    CK_RV runC_Logout(unsigned long hSession);
    CK_RV runC_OpenSession(unsigned long flags, unsigned long* hSession);
    CK_RV runC_CloseSession(unsigned long hSession);
    CK_RV runC_InitToken(unsigned char* pin, int pinLen, unsigned char* label);
    CK_RV runC_InitPIN2(unsigned long hSession, unsigned char* pin, int pinLen, bool flag);
    CK_RV runC_SetPIN(unsigned long hSession, unsigned char* oldPin, int oldLen,
                      unsigned char* newPin, int newLen);
    CK_RV runC_DeleteMF();
    // Standard Cryptoki, for modules without the maker's functions.
    CK_RV runC_InitPIN(unsigned long hSession, unsigned char* pin, int pinLen);
    CK_RV runC_GetTokenInfo(CK_TOKEN_INFO* info);

    CBaseLockable* lock() { return &mLock; }

    // The operation's binding to its token (see CCardBinding), null when none. The
    // wrappers above consult it: refused calls return CKR_DEVICE_REMOVED, and
    // SetBasicCardInfo keeps the card's fields when another token answers.
    CCardBinding* binding() const { return mBinding.load(std::memory_order_acquire); }
    // Sets binding when none is set, or clears it (null); false when another was set.
    bool attachBinding(CCardBinding* binding);

    pthread_t mInfoThread;
    bool mThreadStarted = false;  // stays set once the thread was started
    bool mThreadJoined = false;
    std::atomic<bool> mInfoRead{false};
    // Called on the information thread once it has read the card (mInfoRead set), so that
    // whoever waits for the read is woken; set before Init, never changed while it runs.
    std::function<void()> mOnInfoRead;
    // The serial the information thread read as the card went in, empty when that read
    // failed. Later reads leave it alone, so that the listener can tell another card put
    // in behind its back. Written before mInfoRead is set, read only after.
    std::string mSerialAtInsertion;
    // The fields below are guarded by mLock.
    CBaseLockable mLock;
    bool mBiometrics = false;
    std::string mLabel;
    std::string mName;
    std::string mOsVersion;
    std::string mSerialNumber;
    std::string mFreeMemory;
    std::string mTotalMemory;
    unsigned long mSlotId;
    bool mInfoValid = false;
    bool mPersonalized = false;
    // Initialized without a user PIN (a personalization that stopped half-way) when
    // mPersonalized is set and this is not.
    bool mUserPinInitialized = false;
    // CKF_TOKEN_INITIALIZED as the token reports it: a software token's free slot holds a
    // token without it.
    bool mTokenInitialized = false;
    // The token's flags as last read (a locked PIN, one to be changed).
    unsigned long mTokenFlags = 0;

private:
    // Reads the card's facts; bound: through that binding (the operation's reads), null:
    // as the insertion's own read.
    long readInfo(CCardBinding* bound);
    template <typename Call> CK_RV slotCall(Call call);
    template <typename Call> CK_RV sessionCall(Call call, bool closing = false);

    std::atomic<CCardBinding*> mBinding{nullptr};
};
