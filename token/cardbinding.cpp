/*
 * Tracks whether a slot still holds the token an operation began with. A successful call proves
 * it, a wait or an ordinary failure withdraws the proof, and lookAtToken() settles the doubt by
 * serial or, without one, by the registry's card object. Lost is final: no path leads out of it.
 */
#include "token/cardbinding.h"

#include <cstring>

#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// Results that say the card the call was meant for may be gone.
bool removalResult(CK_RV rv)
{
    return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED ||
           rv == CKR_SESSION_HANDLE_INVALID;
}

// Answers to a look that leave no card to speak of in the slot.
bool absentResult(CK_RV rv)
{
    // An invalid slot counts too, as the reader may have gone along with its card.
    return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SLOT_ID_INVALID ||
           rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// Whether the registry's card for reader is card; unknown (true) when the registry is busy
// (a look must never wait on the listener) or does not know the reader.
bool registryHolds(const std::string& reader, const CCard& card, bool* known = nullptr)
{
    CSmartCardReaders* registry = CSmartCardReaders::GetInstance();
    if (known)
        *known = false;
    // The true given here is only a default; known stays false, which lets a caller tell it from a
    // real match.
    if (!registry || !registry->lock()->TryLock())
        return true;
    bool holds = true;
    const auto found = registry->mReaderMap.find(reader);
    if (found != registry->mReaderMap.end()) {
        // Compares objects, not serials: the same card under a new CCard object is another
        // insertion.
        holds = found->second->GetCard().get() == &card;
        if (known)
            *known = true;
    }
    registry->lock()->Free();
    return holds;
}

}  // namespace

// Stops at the first null or at size, since the field need not be terminated, then drops trailing
// blanks: "AB12" and 12 blanks give "AB12". All blanks give an empty string, which means no
// serial.
std::string boundSerial(const unsigned char* field, size_t size)
{
    size_t length = strnlen(reinterpret_cast<const char*>(field), size);
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

CCardBinding::CCardBinding(CCard& card, std::string readerName)
    : mCard(card), mReaderName(std::move(readerName))
{
    {
        // Released before the registry's lock is tried, so the two are not held together here.
        CBaseLocker guard(card.lock());
        const std::string& serial = card.mSerialNumber;
        mSerial = boundSerial(reinterpret_cast<const unsigned char*>(serial.data()), serial.size());
    }
    bool known = false;
    // Without known, a busy registry would pass for a confirmed match.
    mRegistered = registryHolds(mReaderName, card, &known) && known;
}

CCardBinding::CScope::CScope(CCardBinding& binding) : mCard(binding.card())
{
    mAttached = mCard.attachBinding(&binding);
}

CCardBinding::CScope::~CScope()
{
    // A scope that did not attach must leave the outer scope's binding in place.
    if (mAttached)
        mCard.attachBinding(nullptr);
}

bool CCardBinding::sameInsertion() const
{
    return !mRegistered || registryHolds(mReaderName, mCard);
}

bool CCardBinding::lookAtToken(bool afterRemoval)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList) {
        mState = EState::Lost;
        return false;
    }
    // Called directly, not through the card's wrappers, so a look does not consult the binding
    // again or add to mCallsMade.
    CK_FUNCTION_LIST_PTR f = p11->mFunctionList;
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    const CK_RV rv = f->C_GetTokenInfo(mCard.mSlotId, &info);
    bool same = false;
    if (rv == CKR_OK) {
        const std::string serial = boundSerial(info.serialNumber, sizeof info.serialNumber);
        // With a serial on record nothing else counts: bound to "A1" and shown "B2", the binding
        // is lost.
        if (!mSerial.empty())
            same = serial == mSerial;
        else if (!afterRemoval && sameInsertion()) {
            same = true;
            mSerial = serial;  // a blank token's first serial (C_InitToken gives it one)
        }
    } else if (!absentResult(rv) && !afterRemoval) {
        // A token that cannot tell its serial now: its slot and insertion must do.
        CK_SLOT_INFO slot;
        std::memset(&slot, 0, sizeof slot);
        same = f->C_GetSlotInfo(mCard.mSlotId, &slot) == CKR_OK &&
               (slot.flags & CKF_TOKEN_PRESENT) && sameInsertion();
    }
    mState = same ? EState::Proved : EState::Lost;
    return same;
}

bool CCardBinding::mayCall()
{
    if (mState == EState::Proved)
        return true;
    if (mState == EState::Lost)
        return false;
    return lookAtToken(false);
}

void CCardBinding::called(CK_RV rv)
{
    // Counted even when lost, because the call was made.
    ++mCallsMade;
    if (mState == EState::Lost)
        return;
    // Success restores the proof without a look; CKR_PIN_INCORRECT, say, leaves Unproved, so the
    // next mayCall() looks first.
    if (rv == CKR_OK)
        mState = EState::Proved;
    else if (removalResult(rv))
        lookAtToken(true);
    else
        mState = EState::Unproved;
}

bool CCardBinding::tokenRead(CK_RV rv, const std::string& serial)
{
    if (mState == EState::Lost)
        return false;
    if (rv != CKR_OK) {
        // called() counts this read itself, which is why the count below comes after the return.
        called(rv);
        return false;
    }
    ++mCallsMade;
    const std::string shown =
        boundSerial(reinterpret_cast<const unsigned char*>(serial.data()), serial.size());
    bool same = false;
    if (!mSerial.empty()) {
        same = shown == mSerial;
    } else if (sameInsertion()) {
        same = true;
        mSerial = shown;
    }
    mState = same ? EState::Proved : EState::Lost;
    return same;
}

void CCardBinding::waited()
{
    // Only Proved steps back; a lost binding must stay lost.
    if (mState == EState::Proved)
        mState = EState::Unproved;
}
