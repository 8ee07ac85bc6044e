// The lab module as the tests load it: by dlopen from its fixed path under the root.
#pragma once
#include <dlfcn.h>

#include <QByteArray>
#include <QString>
#include <vector>

#include "tests/support/labfixture.h"
#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

// Loads the module with dlopen, looks up its standard function list and vendor entry points,
// initializes it, and wraps the calls that the tests make most. load() has to succeed first: the
// other methods call through f, control or control2 without checking them. From there the path is
// slotOf() for a reader's slot, open() for a session and login() on that session, while ctl()
// works on a slot and ctl2() on a reader name. Most wrappers hand back the raw CK_RV so that a
// test can compare the exact code.
struct LabModule {
    void* lib = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_C_Control control = nullptr;
    CK_C_Control2 control2 = nullptr;
    CK_C_InitPIN2 initPin2 = nullptr;
    CK_C_DeleteMF deleteMF = nullptr;
    CK_C_GetSupportedCards supportedCards = nullptr;

    // The module at path; by default the fixture's <root>/usr/lib/x64-velmora/libKORP11.so.
    bool load(const QByteArray& path = CLabFixture::instance().modulePath().toUtf8())
    {
        lib = dlopen(path.constData(), RTLD_NOW);
        if (!lib)
            return false;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
        control = reinterpret_cast<CK_C_Control>(dlsym(lib, "C_Control"));
        control2 = reinterpret_cast<CK_C_Control2>(dlsym(lib, "C_Control2"));
        initPin2 = reinterpret_cast<CK_C_InitPIN2>(dlsym(lib, "C_InitPIN2"));
        deleteMF = reinterpret_cast<CK_C_DeleteMF>(dlsym(lib, "C_DeleteMF"));
        supportedCards =
            reinterpret_cast<CK_C_GetSupportedCards>(dlsym(lib, "C_GetSupportedCards"));
        // A missing entry point fails the load here, so no test ever calls through a null pointer.
        if (!get || !control || !control2 || !initPin2 || !deleteMF || !supportedCards)
            return false;
        if (get(&f) != CKR_OK || !f)
            return false;
        // The module may already be initialized in this process, for instance by another
        // LabModule, so that answer counts as success.
        const CK_RV rv = f->C_Initialize(nullptr);
        return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }

    std::vector<CK_SLOT_ID> slotList(bool present = false) const
    {
        // n goes in as the capacity and comes back as the count. More than 32 slots, like any
        // other error, gives an empty list.
        CK_ULONG n = 32;
        std::vector<CK_SLOT_ID> ids(n);
        if (f->C_GetSlotList(present ? CK_TRUE : CK_FALSE, ids.data(), &n) != CKR_OK)
            return {};
        ids.resize(n);
        return ids;
    }

    // The slot of the reader, by its padded description; ~0 when not listed.
    CK_SLOT_ID slotOf(const QString& reader) const
    {
        for (CK_SLOT_ID s : slotList()) {
            CK_SLOT_INFO info;
            if (f->C_GetSlotInfo(s, &info) != CKR_OK)
                continue;
            // The description is 64 bytes without a terminator, hence the explicit length.
            QByteArray d(reinterpret_cast<const char*>(info.slotDescription), 64);
            while (d.endsWith(' '))
                d.chop(1);
            if (d == reader.toUtf8())
                return s;
        }
        return ~CK_SLOT_ID(0);
    }

    // data is both input and output: its size is the capacity, and on success it is cut to the
    // returned length. An empty array goes as a null pointer.
    CK_RV ctl(CK_SLOT_ID s, CK_ULONG code, QByteArray& data) const
    {
        CK_ULONG len = CK_ULONG(data.size());
        const CK_RV rv = control(
            s, code, reinterpret_cast<CK_BYTE_PTR>(data.isEmpty() ? nullptr : data.data()), &len);
        if (rv == CKR_OK)
            data.truncate(int(len));
        return rv;
    }

    CK_RV ctl2(const QString& reader, CK_ULONG code, QByteArray& data) const
    {
        // The returned length is dropped, so data keeps its size.
        CK_ULONG len = CK_ULONG(data.size());
        return control2(reader.toUtf8().constData(), code,
                        reinterpret_cast<CK_BYTE_PTR>(data.data()), &len);
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID s, CK_RV* rvOut = nullptr) const
    {
        CK_SESSION_HANDLE h = 0;
        const CK_RV rv =
            f->C_OpenSession(s, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
        // A failed open returns handle 0; rvOut is the way to learn why.
        if (rvOut)
            *rvOut = rv;
        return rv == CKR_OK ? h : 0;
    }

    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE who, const QByteArray& pin) const
    {
        return f->C_Login(h, who, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                          CK_ULONG(pin.size()));
    }

    // Bytes 0 to 2 of the user (code 3) or admin (code 4) status.
    QByteArray status(CK_SLOT_ID s, CK_ULONG code) const
    {
        // A failure gives an empty array, which matches no expected three bytes.
        QByteArray b(3, '\0');
        return ctl(s, code, b) == CKR_OK ? b : QByteArray();
    }
};
