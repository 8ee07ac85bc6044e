#include "bench/support/cardcalltimer.h"

#include <atomic>
#include <chrono>

#include "token/cpkcs11.h"

namespace {

CCardCallTimer::Counts sCounts;
CCardCallTimer::Observer sObserver;
std::atomic<long long> sCallNs{0};
std::atomic<int> sCalls{0};
CK_FUNCTION_LIST sOriginal;
CK_FUNCTION_LIST sTimed;
CK_C_Control sControl;
CK_C_Control2 sControl2;
CK_C_InitPIN2 sInitPIN2;
CK_C_DeleteMF sDeleteMF;
// The slot of the calling thread's last call that names one (a session's calls follow it).
thread_local unsigned long tSlot = CCardCallTimer::kNoSlot;

template <typename F> CK_RV timed(F call)
{
    if (!sCounts())
        return call();
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    sCallNs += ns;
    if (sObserver)
        sObserver(ns);
    ++sCalls;
    return rv;
}

}  // namespace

extern "C" {
static CK_RV tOpenSession(CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR a, CK_NOTIFY n,
                          CK_SESSION_HANDLE_PTR h)
{
    tSlot = s;
    return timed([&] { return sOriginal.C_OpenSession(s, f, a, n, h); });
}
static CK_RV tCloseSession(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_CloseSession(h); });
}
static CK_RV tLogin(CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG l)
{
    return timed([&] { return sOriginal.C_Login(h, u, p, l); });
}
static CK_RV tLogout(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_Logout(h); });
}
static CK_RV tInitToken(CK_SLOT_ID s, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_UTF8CHAR_PTR label)
{
    tSlot = s;
    return timed([&] { return sOriginal.C_InitToken(s, p, l, label); });
}
static CK_RV tSetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR o, CK_ULONG ol, CK_UTF8CHAR_PTR n,
                     CK_ULONG nl)
{
    return timed([&] { return sOriginal.C_SetPIN(h, o, ol, n, nl); });
}
static CK_RV tGetTokenInfo(CK_SLOT_ID s, CK_TOKEN_INFO_PTR i)
{
    tSlot = s;
    return timed([&] { return sOriginal.C_GetTokenInfo(s, i); });
}
static CK_RV tControl(CK_SLOT_ID s, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    tSlot = s;
    return timed([&] { return sControl(s, c, d, l); });
}
static CK_RV tControl2(const char* r, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    return timed([&] { return sControl2(r, c, d, l); });
}
static CK_RV tInitPIN2(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_ULONG f)
{
    return timed([&] { return sInitPIN2(h, p, l, f); });
}
static CK_RV tDeleteMF(CK_SLOT_ID s)
{
    tSlot = s;
    return timed([&] { return sDeleteMF(s); });
}
static CK_RV tGetMechanismInfo(CK_SLOT_ID s, CK_MECHANISM_TYPE t, CK_MECHANISM_INFO_PTR i)
{
    tSlot = s;
    return timed([&] { return sOriginal.C_GetMechanismInfo(s, t, i); });
}
static CK_RV tFindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n)
{
    return timed([&] { return sOriginal.C_FindObjectsInit(h, t, n); });
}
static CK_RV tFindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR o, CK_ULONG m, CK_ULONG_PTR n)
{
    return timed([&] { return sOriginal.C_FindObjects(h, o, m, n); });
}
static CK_RV tFindObjectsFinal(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_FindObjectsFinal(h); });
}
static CK_RV tGetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                CK_ULONG n)
{
    return timed([&] { return sOriginal.C_GetAttributeValue(h, o, t, n); });
}
static CK_RV tSetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                CK_ULONG n)
{
    return timed([&] { return sOriginal.C_SetAttributeValue(h, o, t, n); });
}
static CK_RV tGenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pt,
                              CK_ULONG pn, CK_ATTRIBUTE_PTR vt, CK_ULONG vn,
                              CK_OBJECT_HANDLE_PTR pub, CK_OBJECT_HANDLE_PTR priv)
{
    return timed([&] { return sOriginal.C_GenerateKeyPair(h, m, pt, pn, vt, vn, pub, priv); });
}
static CK_RV tSignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k)
{
    return timed([&] { return sOriginal.C_SignInit(h, m, k); });
}
static CK_RV tSign(CK_SESSION_HANDLE h, CK_BYTE_PTR d, CK_ULONG n, CK_BYTE_PTR s, CK_ULONG_PTR sn)
{
    return timed([&] { return sOriginal.C_Sign(h, d, n, s, sn); });
}
static CK_RV tCreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n,
                           CK_OBJECT_HANDLE_PTR o)
{
    return timed([&] { return sOriginal.C_CreateObject(h, t, n, o); });
}
static CK_RV tDestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o)
{
    return timed([&] { return sOriginal.C_DestroyObject(h, o); });
}
}

bool CCardCallTimer::install(Counts counts, Observer observer)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return false;
    sCounts = std::move(counts);
    sObserver = std::move(observer);
    sOriginal = *p11->mFunctionList;
    sTimed = sOriginal;
    sTimed.C_OpenSession = tOpenSession;
    sTimed.C_CloseSession = tCloseSession;
    sTimed.C_Login = tLogin;
    sTimed.C_Logout = tLogout;
    sTimed.C_InitToken = tInitToken;
    sTimed.C_SetPIN = tSetPIN;
    sTimed.C_GetTokenInfo = tGetTokenInfo;
    // The calls of keys and certificates on the card.
    sTimed.C_GetMechanismInfo = tGetMechanismInfo;
    sTimed.C_FindObjectsInit = tFindObjectsInit;
    sTimed.C_FindObjects = tFindObjects;
    sTimed.C_FindObjectsFinal = tFindObjectsFinal;
    sTimed.C_GetAttributeValue = tGetAttributeValue;
    sTimed.C_SetAttributeValue = tSetAttributeValue;
    sTimed.C_GenerateKeyPair = tGenerateKeyPair;
    sTimed.C_SignInit = tSignInit;
    sTimed.C_Sign = tSign;
    sTimed.C_CreateObject = tCreateObject;
    sTimed.C_DestroyObject = tDestroyObject;
    p11->mFunctionList = &sTimed;
    sControl = p11->mControl;
    sControl2 = p11->mControl2;
    sInitPIN2 = p11->mInitPIN2;
    sDeleteMF = p11->mDeleteMF;
    p11->mControl = tControl;
    p11->mControl2 = tControl2;
    p11->mInitPIN2 = tInitPIN2;
    p11->mDeleteMF = tDeleteMF;
    return true;
}

void CCardCallTimer::reset()
{
    sCallNs = 0;
    sCalls = 0;
}

long long CCardCallTimer::ns() { return sCallNs; }

int CCardCallTimer::calls() { return sCalls; }

unsigned long CCardCallTimer::threadSlot() { return tSlot; }
