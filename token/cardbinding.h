// Keeps a card operation on the token it was started on. Slot-level calls (C_InitToken,
// C_Control, C_Control2, C_DeleteMF, C_OpenSession, the token's information) reach
// whatever token the slot holds when they are made, so a card pulled out and another put
// in would get the rest of the operation; a session, once open, dies with its card.
//
//   CCardBinding binding(card, reader);    // the card as the operation chose it
//   CCardBinding::CScope scope(binding);    // card's wrappers consult it from here on
//   ... card.runC_InitToken(...)            // refused once another token is in the slot
//   if (binding.lost()) ...                 // the token is gone: stop, touch nothing more
//
// The token is known by its serial. A blank token without one (a software token's free
// slot) is known by its insertion: the registry's card object for the reader, and the
// slot's presence. The token is looked at before a slot-level call or a session opening
// only when something may have happened since the last call proved it: the start, an
// answer the operation waited for, a failed call. Two calls made one after the other need
// no look between them: a card pulled out then fails the call under way or the next one,
// and a call that ends with CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED or
// CKR_SESSION_HANDLE_INVALID makes the binding look at once. Once lost, a binding refuses
// every call but the closing of a session.
//
// Used on the operation's own thread only, one operation per card at a time.
#pragma once
#include <memory>
#include <string>

#include "token/pkcs11.h"

class CCard;

class CCardBinding {
public:
    // card's serial as read so far is the one expected (read again under the reader's
    // lock by the first look); empty: the token is known by its insertion until it has one.
    CCardBinding(CCard& card, std::string readerName);
    CCardBinding(const CCardBinding&) = delete;
    CCardBinding& operator=(const CCardBinding&) = delete;

    // Makes card's wrappers consult binding for as long as it lives; a card bound already
    // (a station binds the whole issue of a card) keeps the binding it has.
    class CScope {
    public:
        explicit CScope(CCardBinding& binding);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CCard& mCard;
        bool mAttached = false;
    };

    // Before a slot-level call or a session's opening: false when the call must not be
    // made (the token is not, or cannot be shown to be, the one bound).
    bool mayCall();
    // Before a call on a session: false once lost (closing a session is always allowed).
    bool maySessionCall() const { return mState != EState::Lost; }
    // Any call's result; a removal result makes the binding look at the token now.
    void called(CK_RV rv);
    // A read of the token's information that the caller made (rv, and the serial it gave
    // when rv is CKR_OK): true when it is the bound token's, which the caller may then take.
    bool tokenRead(CK_RV rv, const std::string& serial);
    // After a failure whose cause is not known: one look at the token, unless it is known
    // to be gone; false when it is not the bound one.
    bool stillThere() { return mState != EState::Lost && lookAtToken(false); }
    // The operation waited for an answer (a question, a dialog, a prompt, a message box):
    // a person may have swapped the card meanwhile.
    void waited();

    bool lost() const { return mState == EState::Lost; }
    // How many calls were made through the binding so far (refused ones are not made).
    unsigned long callsMade() const { return mCallsMade; }
    // The serial the operation was started on, blanks dropped; empty when the token had none.
    const std::string& serial() const { return mSerial; }
    const std::string& readerName() const { return mReaderName; }
    CCard& card() const { return mCard; }

private:
    enum class EState { Unproved, Proved, Lost };
    // One look at the token (C_GetTokenInfo; C_GetSlotInfo and the registry for a token
    // without a serial). afterRemoval: a call just said the card went; a token known by
    // its insertion alone cannot be shown to be the same then.
    bool lookAtToken(bool afterRemoval);
    bool sameInsertion() const;

    CCard& mCard;
    const std::string mReaderName;
    std::string mSerial;
    // The card object was the registry's card for the reader when the binding began.
    bool mRegistered = false;
    EState mState = EState::Unproved;
    unsigned long mCallsMade = 0;
};

// A serial as C_GetTokenInfo gives it, without its blank padding.
std::string boundSerial(const unsigned char* field, size_t size);
