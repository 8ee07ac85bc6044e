/*
 * Reads a chosen set of attributes of one object and keeps the answers in mEntries, one entry per
 * requested type. The constructor fixes the set, lengths() fills in the numbers and sizes, and
 * values() uses those sizes to allocate buffers and fetch the contents. lengths() must therefore
 * run first; without it values() finds no size to work with, makes no call and still returns true.
 * The getters answer from the entries and do not go to the card.
 */
#include "operations/attributeread.h"

namespace {

// The results with which a card has still answered every attribute it could.
bool answered(CK_RV rv)
{
    return rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE;
}

}  // namespace

CAttributeRead::Entry CAttributeRead::entry(CK_ATTRIBUTE_TYPE type, bool fixed)
{
    Entry e;
    e.type = type;
    e.fixed = fixed;
    return e;
}

// No later method adds entries, so the pointers to them that lengths() and values() hold during a
// call stay valid.
CAttributeRead::CAttributeRead(std::initializer_list<CK_ATTRIBUTE_TYPE> numbers,
                               std::initializer_list<CK_ATTRIBUTE_TYPE> sized)
{
    for (CK_ATTRIBUTE_TYPE type : numbers)
        mEntries.push_back(entry(type, true));
    for (CK_ATTRIBUTE_TYPE type : sized)
        mEntries.push_back(entry(type, false));
}

// The first match wins. A type given in both lists is thus found as a fixed one, because the
// constructor adds numbers first.
const CAttributeRead::Entry* CAttributeRead::find(CK_ATTRIBUTE_TYPE type) const
{
    for (const Entry& e : mEntries)
        if (e.type == type)
            return &e;
    return nullptr;
}

CAttributeRead::Entry* CAttributeRead::find(CK_ATTRIBUTE_TYPE type)
{
    // Casting const away is allowed because this overload runs on a non-const object, whose
    // entries are not const either.
    return const_cast<Entry*>(static_cast<const CAttributeRead*>(this)->find(type));
}

bool CAttributeRead::lengths(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                             CK_OBJECT_HANDLE object, CK_RV* rv)
{
    std::vector<CK_ATTRIBUTE> templ;
    for (Entry& e : mEntries) {
        e.number = CK_UNAVAILABLE_INFORMATION;
        // A module that leaves an attribute out leaves this length, which reads as none.
        if (e.fixed)
            templ.push_back({e.type, &e.number, sizeof e.number});
        else
            templ.push_back({e.type, nullptr, CK_UNAVAILABLE_INFORMATION});
    }
    // A null function list is treated like a failed call, so every entry ends up unavailable.
    const CK_RV result =
        f ? f->C_GetAttributeValue(session, object, templ.data(), CK_ULONG(templ.size()))
          : CKR_GENERAL_ERROR;
    if (rv)
        *rv = result;
    const bool ok = answered(result);
    // The template was built in the order of mEntries, so the same index pairs an entry with its
    // answer. A number is kept only when the returned size is exactly that of CK_ULONG; a shorter
    // answer would leave part of the preset bytes in it.
    for (size_t i = 0; i < mEntries.size(); ++i) {
        Entry& e = mEntries[i];
        if (e.fixed) {
            if (!ok || templ[i].ulValueLen != sizeof e.number)
                e.number = CK_UNAVAILABLE_INFORMATION;
        } else {
            e.length = ok ? templ[i].ulValueLen : CK_UNAVAILABLE_INFORMATION;
        }
    }
    return ok;
}

// Asking for a sized type here, or for a fixed one in length(), gives CK_UNAVAILABLE_INFORMATION,
// the same as an unknown type.
CK_ULONG CAttributeRead::number(CK_ATTRIBUTE_TYPE type) const
{
    const Entry* e = find(type);
    return e && e->fixed ? e->number : CK_UNAVAILABLE_INFORMATION;
}

CK_ULONG CAttributeRead::length(CK_ATTRIBUTE_TYPE type) const
{
    const Entry* e = find(type);
    return e && !e->fixed ? e->length : CK_UNAVAILABLE_INFORMATION;
}

bool CAttributeRead::values(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                            CK_OBJECT_HANDLE object,
                            std::initializer_list<CK_ATTRIBUTE_TYPE> wanted)
{
    std::vector<CK_ATTRIBUTE> templ;
    std::vector<Entry*> asked;
    for (CK_ATTRIBUTE_TYPE type : wanted) {
        Entry* e = find(type);
        // Skipped types enter neither templ nor asked, which keeps the two lists parallel for the
        // loop after the call.
        if (!e || e->fixed || e->length == CK_UNAVAILABLE_INFORMATION)
            continue;
        e->value.resize(int(e->length));
        e->read = e->length == 0;  // an empty value is known from its length
        if (e->read)
            continue;
        templ.push_back({e->type, e->value.data(), CK_ULONG(e->value.size())});
        asked.push_back(e);
    }
    if (templ.empty())
        return true;
    const CK_RV rv =
        f ? f->C_GetAttributeValue(session, object, templ.data(), CK_ULONG(templ.size()))
          : CKR_GENERAL_ERROR;
    // A value that grew since its length was read is too big for its buffer: it alone is
    // not given.
    const bool ok = answered(rv) || rv == CKR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < asked.size(); ++i) {
        Entry& e = *asked[i];
        const CK_ULONG got = templ[i].ulValueLen;
        // With a 20-byte buffer, an answer of 20 is kept whole and one of 16 is cut to 16 bytes;
        // an unavailable length or one above 20 clears the value.
        e.read = ok && got != CK_UNAVAILABLE_INFORMATION && got <= CK_ULONG(e.value.size());
        if (e.read)
            e.value.resize(int(got));
        else
            e.value.clear();
    }
    return ok;
}

// Tells an empty value from a missing one: for a length of 0 this is true after values(), though
// value() returns an empty array in both cases.
bool CAttributeRead::has(CK_ATTRIBUTE_TYPE type) const
{
    const Entry* e = find(type);
    return e && e->read;
}

QByteArray CAttributeRead::value(CK_ATTRIBUTE_TYPE type) const
{
    const Entry* e = find(type);
    return e && e->read ? e->value : QByteArray();
}
