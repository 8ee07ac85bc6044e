// A software token that moves once initialized, within the process: C_InitToken on a
// blank token gives it a serial, lists it under a new slot id derived from that serial
// (with a description of its own) in place of its old slot, and lists a fresh free slot
// with a new blank token. The old id keeps answering for the moved token until the next
// C_Initialize, as the module's slot object would, so that an operation under way ends;
// it is no longer in the slot list. FAKE_P11_SLOTS is not used.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/loader/fakemodule.h"

namespace {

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
    fake::countInit();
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

}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list)
{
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
}
