// Shared by the lab module's sources; nothing here is exported.
#pragma once
#include <string>

#include "token/pkcs11.h"

namespace korp11 {

// What a call is addressed to: decides whose faults and latency apply.
struct Target {
    enum Kind { None, Slot, Session, Reader } kind = None;
    CK_ULONG id = 0;  // slot or session handle
    std::string reader;
    bool card = true;  // a card call: served one at a time per reader, and charged latency
    static Target none() { return Target(); }
    static Target slot(CK_ULONG s)
    {
        Target t;
        t.kind = Slot;
        t.id = s;
        return t;
    }
    // The reader itself answers (slot information): no card call.
    static Target readerOnly(CK_ULONG s)
    {
        Target t = slot(s);
        t.card = false;
        return t;
    }
    static Target session(CK_ULONG h)
    {
        Target t;
        t.kind = Session;
        t.id = h;
        return t;
    }
    static Target byReader(const char* name)
    {
        Target t;
        t.kind = Reader;
        t.reader = name ? name : "";
        return t;
    }
};

// CKR_FUNCTION_NOT_SUPPORTED, after the usual checks and any injected fault.
CK_RV notSupported(const char* call, const Target& target);
void fillFunctionList(CK_FUNCTION_LIST& list);

}  // namespace korp11
