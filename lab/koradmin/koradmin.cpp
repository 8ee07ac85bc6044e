// korAdmin.dll: the lab's admin-card library. It answers from the lab state of
// the card in the named reader; an admin card (korsim insert --admin-card)
// holds the lab's master key, from which the keys of admin-card cards derive.
#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "lab/korlab/korcrypto.h"
#include "lab/korlab/korstate.h"
#include "token/koradminapi.h"

namespace {

using namespace korlab;

// Result codes of the library: 0 success.
constexpr long kOk = 0, kBadArgs = 1, kNoCard = 2, kBufferTooSmall = 3, kNotLoggedOn = 4,
               kWrongPin = 5, kLocked = 6, kNotAdminCard = 7, kFailed = 8;

struct UserHandle {
    std::string reader;
    int parts[2];  // h2 and h3 point here, so that they are told apart from h1
};

struct AdminSession {
    std::string reader;
    bool loggedOn = false;
};

std::mutex gMutex;  // guards the two handle sets
std::set<UserHandle*> gUsers;
std::set<AdminSession*> gAdmins;

UserHandle* user(void* h)
{
    auto* u = static_cast<UserHandle*>(h);
    return gUsers.find(u) == gUsers.end() ? nullptr : u;
}

// The reader of a live user handle given with its part (0: admin ID, 1: diversification
// data); false for a handle or part that is not one of ours.
bool userReader(void* h1, void* part, int index, std::string& reader)
{
    std::lock_guard<std::mutex> g(gMutex);
    UserHandle* u = user(h1);
    if (!u || part != &u->parts[index])
        return false;
    reader = u->reader;
    return true;
}

AdminSession* admin(void* h)
{
    auto* a = static_cast<AdminSession*>(h);
    return gAdmins.find(a) == gAdmins.end() ? nullptr : a;
}

// The card in the reader, read from the lab; false when there is none.
bool cardIn(const std::string& reader, Lab& lab, Card*& card)
{
    if (!Store().load(lab, nullptr, nullptr, false))
        return false;
    Reader* r = lab.findReader(reader);
    card = r ? lab.cardIn(*r) : nullptr;
    return card != nullptr;
}

// The lab's admin ID: names the master key without giving it away.
std::string adminIdOf(const Lab& lab)
{
    Bytes m;
    fromHex(lab.masterKey, m);
    uint8_t zero[8] = {};
    uint8_t id[8];
    const bool ok =
        tdesEncrypt(Bytes(m.begin(), m.begin() + std::min<size_t>(24, m.size())), zero, id);
    cleanse(m);
    return ok ? toHex(id, 8) : std::string();
}

long copyOut(const Bytes& data, unsigned char* buffer, uint32_t* len)
{
    if (!len)
        return kBadArgs;
    if (!buffer || *len < data.size()) {
        *len = uint32_t(data.size());
        return kBufferTooSmall;
    }
    if (!data.empty())  // an empty vector's data() may be null
        std::memcpy(buffer, data.data(), data.size());
    *len = uint32_t(data.size());
    return kOk;
}

// Changes the card in the reader; fn returns the result, commit when kOk.
long changeCard(const std::string& reader, const std::function<long(Lab&, Card&)>& fn)
{
    long rv = kNoCard;
    const bool ok = Store().update(
        [&](Lab& lab) {
            Reader* r = lab.findReader(reader);
            Card* c = r ? lab.cardIn(*r) : nullptr;
            if (!c)
                return false;
            rv = fn(lab, *c);
            return rv == kOk || rv == kWrongPin;
        },
        nullptr, nullptr, false, false);
    return ok ? rv : kFailed;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) long KORServiceInit(CK_FUNCTION_LIST_PTR functions)
{
    return functions ? kOk : kBadArgs;
}

__attribute__((visibility("default"))) long KORServiceFinalize(CK_FUNCTION_LIST_PTR functions)
{
    return functions ? kOk : kBadArgs;
}

__attribute__((visibility("default"))) unsigned char KORAdminIsAdmin(const char* readerName)
{
    if (!readerName)
        return 0;
    Lab lab;
    Card* c = nullptr;
    return cardIn(readerName, lab, c) && c->adminCard ? 1 : 0;
}

__attribute__((visibility("default"))) long KORUserSetHandle(const char* readerName, void** h1,
                                                             void** h2, void** h3)
{
    if (!readerName || !h1 || !h2 || !h3)
        return kBadArgs;
    auto* u = new UserHandle{readerName, {0, 0}};
    std::lock_guard<std::mutex> g(gMutex);
    gUsers.insert(u);
    *h1 = u;
    *h2 = &u->parts[0];
    *h3 = &u->parts[1];
    return kOk;
}

__attribute__((visibility("default"))) long KORUserGetAdminID(void* h1, void* h2,
                                                              unsigned char* buffer, uint32_t* len)
{
    std::string reader;
    if (!userReader(h1, h2, 0, reader))
        return kBadArgs;
    Lab lab;
    Card* c = nullptr;
    if (!cardIn(reader, lab, c))
        return kNoCard;
    Bytes id;
    fromHex(c->adminId, id);
    return copyOut(id, buffer, len);
}

__attribute__((visibility("default"))) long KORUserGetDivData(void* h1, void* h3,
                                                              unsigned char* buffer, uint32_t* len)
{
    std::string reader;
    if (!userReader(h1, h3, 1, reader))
        return kBadArgs;
    Lab lab;
    Card* c = nullptr;
    if (!cardIn(reader, lab, c))
        return kNoCard;
    return copyOut(Bytes(c->divData.begin(), c->divData.end()), buffer, len);
}

__attribute__((visibility("default"))) long KORUserCloseHandle(void* h1)
{
    std::lock_guard<std::mutex> g(gMutex);
    UserHandle* u = user(h1);
    if (!u)
        return kBadArgs;
    gUsers.erase(u);
    delete u;
    return kOk;
}

__attribute__((visibility("default"))) long
KORUserSetAdminID(void* h1, void* h2, const unsigned char* buffer, uint32_t len)
{
    std::string reader;
    if (!userReader(h1, h2, 0, reader) || (!buffer && len) || len > 64)
        return kBadArgs;
    const std::string id = toHex(buffer, len);
    return changeCard(reader, [&](Lab&, Card& c) {
        c.adminId = id;
        return kOk;
    });
}

__attribute__((visibility("default"))) long
KORUserSetDivData(void* h1, void* h3, const unsigned char* buffer, uint32_t len)
{
    std::string reader;
    if (!userReader(h1, h3, 1, reader) || !buffer || len != kDivDataSize)
        return kBadArgs;
    return changeCard(reader, [&](Lab&, Card& c) {
        std::memcpy(c.divData.data(), buffer, kDivDataSize);
        return kOk;
    });
}

__attribute__((visibility("default"))) long KORAdminFindAdmin(char* readerName, uint32_t* len)
{
    if (!len)
        return kBadArgs;
    Lab lab;
    if (!Store().load(lab, nullptr, nullptr, false))
        return kFailed;
    for (const Reader& r : lab.readers) {
        const Card* c = lab.cardIn(r);
        if (c && c->adminCard) {
            if (!readerName || *len < r.name.size() + 1) {
                *len = uint32_t(r.name.size() + 1);
                return kBufferTooSmall;
            }
            std::memcpy(readerName, r.name.c_str(), r.name.size() + 1);
            *len = uint32_t(r.name.size() + 1);
            return kOk;
        }
    }
    return kNoCard;
}

__attribute__((visibility("default"))) long KORAdminOpenSession(const char* readerName,
                                                                void** session)
{
    if (!readerName || !session)
        return kBadArgs;
    Lab lab;
    Card* c = nullptr;
    if (!cardIn(readerName, lab, c))
        return kNoCard;
    if (!c->adminCard)
        return kNotAdminCard;
    auto* a = new AdminSession{readerName, false};
    std::lock_guard<std::mutex> g(gMutex);
    gAdmins.insert(a);
    *session = a;
    return kOk;
}

// The admin card's holder proves himself with the admin card's user PIN.
__attribute__((visibility("default"))) long
KORAdminCardLogon(void* session, const unsigned char* pin, uint32_t pinLen)
{
    std::string reader;
    {
        std::lock_guard<std::mutex> g(gMutex);
        AdminSession* a = admin(session);
        if (!a || (!pin && pinLen))
            return kBadArgs;
        reader = a->reader;
    }
    const long rv = changeCard(reader, [&](Lab&, Card& c) -> long {
        if (!c.adminCard)
            return kNotAdminCard;
        if (!c.userPin.set || (c.userMax > 0 && c.userRetries <= 0))
            return kLocked;
        if (!verifyPin(c.userPin, pin, pinLen)) {
            if (c.userMax > 0)
                --c.userRetries;
            return kWrongPin;
        }
        c.userRetries = c.userMax;
        return kOk;
    });
    if (rv == kOk) {
        std::lock_guard<std::mutex> g(gMutex);
        if (AdminSession* a = admin(session))
            a->loggedOn = true;
    }
    return rv;
}

__attribute__((visibility("default"))) long
KORAdminGetResponse(void* session, const unsigned char* challenge, const unsigned char* divData,
                    uint32_t divLen, unsigned char* response)
{
    {
        std::lock_guard<std::mutex> g(gMutex);
        AdminSession* a = admin(session);
        if (!a || !challenge || !response || (!divData && divLen))
            return kBadArgs;
        if (!a->loggedOn)
            return kNotLoggedOn;
    }
    Lab lab;
    if (!Store().load(lab, nullptr, nullptr, false))
        return kFailed;
    Bytes key = deriveKey(lab.masterKey, divData, divLen);
    const bool ok = tdesEncrypt(key, challenge, response);
    cleanse(key);
    return ok ? kOk : kFailed;
}

__attribute__((visibility("default"))) long KORAdminCardLogoff(void* session)
{
    std::lock_guard<std::mutex> g(gMutex);
    AdminSession* a = admin(session);
    if (!a)
        return kBadArgs;
    a->loggedOn = false;
    return kOk;
}

__attribute__((visibility("default"))) long KORAdminCloseSession(void* session)
{
    std::lock_guard<std::mutex> g(gMutex);
    AdminSession* a = admin(session);
    if (!a)
        return kBadArgs;
    gAdmins.erase(a);
    delete a;
    return kOk;
}

__attribute__((visibility("default"))) long KORAdminCreateKey(void* session, unsigned char* adminId,
                                                              uint32_t* len)
{
    {
        std::lock_guard<std::mutex> g(gMutex);
        AdminSession* a = admin(session);
        if (!a)
            return kBadArgs;
        if (!a->loggedOn)
            return kNotLoggedOn;
    }
    Lab lab;
    if (!Store().load(lab, nullptr, nullptr, false))
        return kFailed;
    Bytes id;
    fromHex(adminIdOf(lab), id);
    return copyOut(id, adminId, len);
}

}  // extern "C"

// The signatures must stay those the tool resolves.
static_assert(std::is_same<decltype(&KORServiceInit), KORServiceInit_t>::value, "");
static_assert(std::is_same<decltype(&KORServiceFinalize), KORServiceFinalize_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminIsAdmin), KORAdminIsAdmin_t>::value, "");
static_assert(std::is_same<decltype(&KORUserSetHandle), KORUserSetHandle_t>::value, "");
static_assert(std::is_same<decltype(&KORUserGetAdminID), KORUserGetAdminID_t>::value, "");
static_assert(std::is_same<decltype(&KORUserGetDivData), KORUserGetDivData_t>::value, "");
static_assert(std::is_same<decltype(&KORUserCloseHandle), KORUserCloseHandle_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminFindAdmin), KORAdminFindAdmin_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminOpenSession), KORAdminOpenSession_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminCardLogon), KORAdminCardLogon_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminGetResponse), KORAdminGetResponse_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminCardLogoff), KORAdminCardLogoff_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminCloseSession), KORAdminCloseSession_t>::value, "");
static_assert(std::is_same<decltype(&KORAdminCreateKey), KORAdminCreateKey_t>::value, "");
static_assert(std::is_same<decltype(&KORUserSetAdminID), KORUserSetAdminID_t>::value, "");
static_assert(std::is_same<decltype(&KORUserSetDivData), KORUserSetDivData_t>::value, "");
