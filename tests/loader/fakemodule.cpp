// A minimal Cryptoki module for the loader's tests. What it lacks or answers is
// chosen at build time (FAKE_* definitions); slot descriptions come from the
// environment variable FAKE_P11_SLOTS ("first|second|..."), read at each call, except in
// the variant whose token moves (FAKE_MOVING), which keeps slots of its own. Every entry it
// does not serve answers CKR_FUNCTION_NOT_SUPPORTED, as a module's list must; the variant
// FAKE_NULL_ENTRIES leaves null the entries named in FAKE_P11_NULL ("C_Sign,C_InitToken").
// The variant FAKE_WRAP serves the module FAKE_P11_WRAP names, with those entries null;
// FAKE_TWIN names its slots "twin " and the description, to be told apart from the file it
// sits beside.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <dlfcn.h>

#include "token/functionlist.h"
#include "token/pkcs11.h"

#if defined(FAKE_NONSENSE) || defined(FAKE_MOVING) || defined(FAKE_WRAP) || defined(FAKE_TWIN)
#define FAKE_STANDARD
#endif
#ifdef FAKE_STANDARD_CANT_LOCK
#define FAKE_STANDARD
#define FAKE_CANT_LOCK
#endif
#ifndef FAKE_INIT_RV
#define FAKE_INIT_RV CKR_OK
#endif

namespace {
std::atomic<int> gInitCalls{0};

std::vector<std::string> slots()
{
    std::vector<std::string> out;
    const char* env = std::getenv("FAKE_P11_SLOTS");
    if (!env)
        return out;
    std::string all(env);
    size_t start = 0;
    for (;;) {
        const size_t bar = all.find('|', start);
#ifdef FAKE_TWIN
        out.push_back(
            "twin " +
#else
        out.push_back(
#endif
            all.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

CK_RV fakeInitialize(CK_VOID_PTR args)
{
    ++gInitCalls;
#ifdef FAKE_INIT_HANGS
    // As a module whose reader or daemon never answers: it returns once the file that
    // FAKE_P11_HOLD names is gone, and never without that variable.
    const char* hold = std::getenv("FAKE_P11_HOLD");
    while (!hold || ::access(hold, F_OK) == 0)
        ::usleep(20000);
#endif
#ifdef FAKE_CANT_LOCK
    // Cannot lock on its own: refuses the OS-locking arguments, takes none.
    return args ? CKR_CANT_LOCK : CKR_OK;
#else
    (void)args;
    return FAKE_INIT_RV;
#endif
}

CK_RV fakeFinalize(CK_VOID_PTR) { return CKR_OK; }

// Whether the slots hold a token: the first byte of the file FAKE_P11_PRESENT names ('1'),
// read at each call; every slot holds one when the variable is unset.
bool tokenPresent()
{
    const char* path = std::getenv("FAKE_P11_PRESENT");
    if (!path)
        return true;
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    const int first = std::fgetc(file);
    std::fclose(file);
    return first == '1';
}

CK_RV fakeGetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    const std::vector<std::string> all = slots();
    if (id >= all.size())
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof(*info));
    std::memset(info->slotDescription, ' ', sizeof(info->slotDescription));
    std::memcpy(info->slotDescription, all[id].data(),
                std::min(all[id].size(), sizeof(info->slotDescription)));
    info->flags = CKF_REMOVABLE_DEVICE | (tokenPresent() ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

// The result of a slot listing that fails: the hexadecimal number in the file that
// FAKE_P11_LIST_FAIL names, read at each call; CKR_OK without the file.
CK_RV listFailure()
{
    const char* path = std::getenv("FAKE_P11_LIST_FAIL");
    std::FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file)
        return CKR_OK;
    unsigned long rv = CKR_OK;
    if (std::fscanf(file, "%lx", &rv) != 1)
        rv = CKR_OK;
    std::fclose(file);
    return rv;
}

CK_RV fakeGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (const CK_RV failure = listFailure())
        return failure;
#ifdef FAKE_NONSENSE
    // A list that changes size from one call for the list to the next: the first slot,
    // then all of them. A size query tells the size of the next list.
    static std::atomic<unsigned> calls{0};
    const CK_ULONG n =
        (list ? calls++ : calls.load()) % 2 ? slots().size() : std::min<size_t>(1, slots().size());
#else
    const CK_ULONG n = slots().size();
#endif
    if (list && *count < n)
        return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; list && i < n; ++i)
        list[i] = i;
    *count = n;
    return CKR_OK;
}

CK_RV fakeGetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    if (id >= slots().size())
        return CKR_SLOT_ID_INVALID;
    if (!tokenPresent())
        return CKR_TOKEN_NOT_PRESENT;
#ifdef FAKE_NONSENSE
    // Text fields filled to their edge with no blank or terminator, every number unknown.
    std::memset(info, 'X', sizeof(*info));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    info->ulMaxSessionCount = info->ulSessionCount = info->ulMaxRwSessionCount =
        info->ulRwSessionCount = info->ulMaxPinLen = info->ulMinPinLen = info->ulTotalPublicMemory =
            info->ulFreePublicMemory = info->ulTotalPrivateMemory = info->ulFreePrivateMemory =
                CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
#endif
    std::memset(info, ' ', sizeof(*info));
    info->flags = 0;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 8;
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

#ifdef FAKE_MOVING
// A software token that moves once initialized, within the process: C_InitToken on a
// blank token gives it a serial, lists it under a new slot id derived from that serial
// (with a description of its own) in place of its old slot, and lists a fresh free slot
// with a new blank token. The old id keeps answering for the moved token until the next
// C_Initialize, as the module's slot object would, so that an operation under way ends;
// it is no longer in the slot list. FAKE_P11_SLOTS is not used.
struct Token {
    bool initialized = false;
    bool userPinSet = false;
    std::string serial;  // empty while blank
    std::string label;
    std::string soPin;
    std::string userPin;
};
struct Slot {
    CK_SLOT_ID id;
    size_t token;
    bool listed;
};
struct Session {
    size_t token;
    CK_USER_TYPE loggedIn;
    bool open;
};
constexpr CK_USER_TYPE kNobody = 0xFFFFFFFFUL;
constexpr unsigned long kSerialBase = 0x5126c8d8UL;

std::mutex gMutex;  // guards everything below
std::vector<Token> gTokens;
std::vector<Slot> gSlots;        // in list order
std::vector<Session> gSessions;  // handle = index + 1
CK_SLOT_ID gNextFreeId = 0;

void resetSlots()
{
    gTokens.assign(1, Token{});
    gSlots.assign(1, Slot{0, 0, true});
    gSessions.clear();
    gNextFreeId = 1;
}

const Slot* findSlot(CK_SLOT_ID id)
{
    for (const Slot& slot : gSlots)
        if (slot.id == id)
            return &slot;
    return nullptr;
}

Session* findSession(CK_SESSION_HANDLE handle)
{
    if (handle == 0 || handle > gSessions.size() || !gSessions[handle - 1].open)
        return nullptr;
    return &gSessions[handle - 1];
}

void padded(CK_UTF8CHAR* field, size_t size, const std::string& text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

CK_RV movingInitialize(CK_VOID_PTR)
{
    ++gInitCalls;
    std::lock_guard<std::mutex> guard(gMutex);
    resetSlots();
    return CKR_OK;
}

CK_RV movingGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    std::lock_guard<std::mutex> guard(gMutex);
    CK_ULONG n = 0;
    for (const Slot& slot : gSlots)
        n += slot.listed ? 1 : 0;
    if (list && *count < n) {
        *count = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG i = 0;
    for (const Slot& slot : gSlots)
        if (slot.listed && list)
            list[i++] = slot.id;
    *count = n;
    return CKR_OK;
}

CK_RV movingGetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (!findSlot(id))
        return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof(*info));
    char description[64];
    std::snprintf(description, sizeof description, "Moving slot ID 0x%lx", id);
    padded(info->slotDescription, sizeof(info->slotDescription), description);
    padded(info->manufacturerID, sizeof(info->manufacturerID), "Fake maker");
    info->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

CK_RV movingGetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    std::lock_guard<std::mutex> guard(gMutex);
    const Slot* slot = findSlot(id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    const Token& token = gTokens[slot->token];
    std::memset(info, 0, sizeof(*info));
    padded(info->label, sizeof(info->label), token.label);
    padded(info->manufacturerID, sizeof(info->manufacturerID), "Fake maker");
    padded(info->model, sizeof(info->model), "Moving token");
    padded(info->serialNumber, sizeof(info->serialNumber), token.serial);
    info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | (token.initialized ? CKF_TOKEN_INITIALIZED : 0) |
                  (token.userPinSet ? CKF_USER_PIN_INITIALIZED : 0);
    info->ulMaxSessionCount = info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMinPinLen = 4;
    info->ulMaxPinLen = 255;
    info->ulTotalPublicMemory = info->ulFreePublicMemory = info->ulTotalPrivateMemory =
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->firmwareVersion = {1, 0};
    info->hardwareVersion = {1, 0};
    return CKR_OK;
}

CK_RV movingInitToken(CK_SLOT_ID id, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label)
{
    std::lock_guard<std::mutex> guard(gMutex);
    const Slot* slot = findSlot(id);
    if (!slot || !slot->listed)
        return CKR_SLOT_ID_INVALID;
    if (!pin || !label)
        return CKR_ARGUMENTS_BAD;
    const size_t index = slot->token;
    Token& token = gTokens[index];
    if (token.initialized && token.soPin != std::string(reinterpret_cast<char*>(pin), pinLen))
        return CKR_PIN_INCORRECT;
    std::string text(reinterpret_cast<char*>(label), 32);
    text.erase(text.find_last_not_of(' ') + 1);
    token.label = text;
    token.soPin.assign(reinterpret_cast<char*>(pin), pinLen);
    token.userPin.clear();
    token.userPinSet = false;
    if (token.initialized)
        return CKR_OK;  // a token initialized again stays where it is
    token.initialized = true;
    const unsigned long number = kSerialBase + gNextFreeId;
    char serial[17];
    std::snprintf(serial, sizeof serial, "%016lx", number);
    token.serial = serial;
    for (Slot& old : gSlots)
        if (old.id == id)
            old.listed = false;
    gSlots.push_back(Slot{number, index, true});
    gTokens.push_back(Token{});
    gSlots.push_back(Slot{gNextFreeId++, gTokens.size() - 1, true});
    return CKR_OK;
}

CK_RV movingOpenSession(CK_SLOT_ID id, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY,
                        CK_SESSION_HANDLE_PTR handle)
{
    std::lock_guard<std::mutex> guard(gMutex);
    const Slot* slot = findSlot(id);
    if (!slot)
        return CKR_SLOT_ID_INVALID;
    if (!gTokens[slot->token].initialized)
        return CKR_TOKEN_NOT_RECOGNIZED;
    gSessions.push_back(Session{slot->token, kNobody, true});
    *handle = gSessions.size();
    return CKR_OK;
}

CK_RV movingCloseSession(CK_SESSION_HANDLE handle)
{
    std::lock_guard<std::mutex> guard(gMutex);
    Session* session = findSession(handle);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    session->open = false;
    return CKR_OK;
}

CK_RV movingLogin(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    std::lock_guard<std::mutex> guard(gMutex);
    Session* session = findSession(handle);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    const Token& token = gTokens[session->token];
    const std::string given(reinterpret_cast<char*>(pin), len);
    if (user == CKU_SO ? given != token.soPin : !token.userPinSet || given != token.userPin)
        return CKR_PIN_INCORRECT;
    session->loggedIn = user;
    return CKR_OK;
}

CK_RV movingLogout(CK_SESSION_HANDLE handle)
{
    std::lock_guard<std::mutex> guard(gMutex);
    Session* session = findSession(handle);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    session->loggedIn = kNobody;
    return CKR_OK;
}

CK_RV movingInitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    std::lock_guard<std::mutex> guard(gMutex);
    Session* session = findSession(handle);
    if (!session)
        return CKR_SESSION_HANDLE_INVALID;
    if (session->loggedIn != CKU_SO)
        return CKR_USER_NOT_LOGGED_IN;
    Token& token = gTokens[session->token];
    token.userPin.assign(reinterpret_cast<char*>(pin), len);
    token.userPinSet = true;
    return CKR_OK;
}
#endif

template <typename Fn> struct Unsupported;
template <typename... A> struct Unsupported<CK_RV (*)(A...)> {
    static CK_RV call(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// Whether FAKE_P11_NULL names the entry.
[[maybe_unused]] bool nulled(const char* name)
{
    const char* env = std::getenv("FAKE_P11_NULL");
    const std::string list = std::string(",") + (env ? env : "") + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
}

[[maybe_unused]] void nullNamed(CK_FUNCTION_LIST& list)
{
#define FAKE_NULL(name)                                                                            \
    if (nulled(#name))                                                                             \
        list.name = nullptr;
    NK_CK_FUNCTIONS(FAKE_NULL)
#undef FAKE_NULL
}

CK_FUNCTION_LIST gList = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
#define FAKE_UNSUPPORTED(name) list.name = &Unsupported<decltype(list.name)>::call;
    NK_CK_FUNCTIONS(FAKE_UNSUPPORTED)
#undef FAKE_UNSUPPORTED
    // No C_WaitForSlotEvent: the tool has to look at the slots itself.
    list.C_WaitForSlotEvent = nullptr;
    list.C_Initialize = fakeInitialize;
    list.C_Finalize = fakeFinalize;
    list.C_GetSlotInfo = fakeGetSlotInfo;
    list.C_GetSlotList = fakeGetSlotList;
    list.C_GetTokenInfo = fakeGetTokenInfo;
#ifdef FAKE_MOVING
    list.C_Initialize = movingInitialize;
    list.C_GetSlotInfo = movingGetSlotInfo;
    list.C_GetSlotList = movingGetSlotList;
    list.C_GetTokenInfo = movingGetTokenInfo;
    list.C_InitToken = movingInitToken;
    list.C_OpenSession = movingOpenSession;
    list.C_CloseSession = movingCloseSession;
    list.C_Login = movingLogin;
    list.C_Logout = movingLogout;
    list.C_InitPIN = movingInitPIN;
#endif
    return list;
}();
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int fake_init_calls() { return gInitCalls; }

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
#ifdef FAKE_WRAP
    static bool served = false;
    static CK_FUNCTION_LIST wrapped = [] {
        CK_FUNCTION_LIST copy{};
        const char* path = std::getenv("FAKE_P11_WRAP");
        void* handle = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = handle
                       ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))
                       : nullptr;
        CK_FUNCTION_LIST_PTR real = nullptr;
        served = get && get(&real) == CKR_OK && real;
        if (served)
            copy = *real;
        nullNamed(copy);
        return copy;
    }();
    if (!served)
        return CKR_GENERAL_ERROR;
    *list = &wrapped;
#else
#ifdef FAKE_NULL_ENTRIES
    nullNamed(gList);
#endif
    *list = &gList;
#endif
    return CKR_OK;
}
#ifndef FAKE_STANDARD  // a module without the maker's functions
__attribute__((visibility("default"))) CK_RV C_Control(CK_SLOT_ID, CK_ULONG, CK_BYTE_PTR,
                                                       CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#ifndef FAKE_OMIT_SUPPORTEDCARDS
__attribute__((visibility("default"))) CK_RV C_GetSupportedCards(CK_BYTE_PTR, CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#endif
__attribute__((visibility("default"))) CK_RV C_Control2(const char*, CK_ULONG, CK_BYTE_PTR,
                                                        CK_ULONG_PTR)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
__attribute__((visibility("default"))) CK_RV C_InitPIN2(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR,
                                                        CK_ULONG, CK_ULONG)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#ifndef FAKE_OMIT_DELETEMF
__attribute__((visibility("default"))) CK_RV C_DeleteMF(CK_SLOT_ID)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}
#endif
#endif
}
