// One object's attributes read with one template, in two calls at most: the first gives
// the values of the fixed-size attributes (CK_ULONG: class, key type) and the lengths of
// the others, the second the values of those the caller then asks for. A card answers
// each attribute of a template on its own: one the object lacks or keeps secret comes
// back as CK_UNAVAILABLE_INFORMATION, with CKR_ATTRIBUTE_TYPE_INVALID or
// CKR_ATTRIBUTE_SENSITIVE for the call, and the others are answered all the same.
//
//   CAttributeRead read({CKA_CLASS}, {CKA_ID, CKA_LABEL});
//   if (read.lengths(f, session, object) && read.values(f, session, object, {CKA_ID}))
//       id = read.value(CKA_ID);
#pragma once
#include <QByteArray>
#include <initializer_list>
#include <vector>

#include "token/pkcs11.h"

class CAttributeRead {
public:
    CAttributeRead(std::initializer_list<CK_ATTRIBUTE_TYPE> numbers,
                   std::initializer_list<CK_ATTRIBUTE_TYPE> sized);

    // The first call. False, with nothing given, when the card answered none of it (the
    // object is gone, the session or the card failed); the call's result in *rv.
    bool lengths(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                 CK_RV* rv = nullptr);
    // A fixed-size attribute's value; CK_UNAVAILABLE_INFORMATION when the card gave none.
    CK_ULONG number(CK_ATTRIBUTE_TYPE type) const;
    // A sized attribute's length; CK_UNAVAILABLE_INFORMATION when the card gave none.
    CK_ULONG length(CK_ATTRIBUTE_TYPE type) const;

    // The second call, for those of wanted that have a length; none (or only empty ones):
    // no call. False when the card answered none of it.
    bool values(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                std::initializer_list<CK_ATTRIBUTE_TYPE> wanted);
    // Whether the card gave the value, and the value (empty when it gave none).
    bool has(CK_ATTRIBUTE_TYPE type) const;
    QByteArray value(CK_ATTRIBUTE_TYPE type) const;

private:
    struct Entry {
        CK_ATTRIBUTE_TYPE type = 0;
        bool fixed = false;
        CK_ULONG number = CK_UNAVAILABLE_INFORMATION;
        CK_ULONG length = CK_UNAVAILABLE_INFORMATION;
        QByteArray value;
        bool read = false;
    };
    static Entry entry(CK_ATTRIBUTE_TYPE type, bool fixed);
    const Entry* find(CK_ATTRIBUTE_TYPE type) const;
    Entry* find(CK_ATTRIBUTE_TYPE type);

    std::vector<Entry> mEntries;
};
