// libKORP11.so: the lab's stand-in for the maker's Cryptoki module. Readers and
// cards live in the lab state (lab/korlab); what belongs to one process (its
// sessions, log-ins and the slot events it has been told of) lives here.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "lab/korlab/korblock.h"
#include "lab/korlab/korcrypto.h"
#include "lab/korlab/korobjects.h"
#include "lab/korlab/korstate.h"
#include "lab/korp11/fairmutex.h"
#include "lab/korp11/korp11internal.h"
#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

// Implements the module's Cryptoki entry points over a cached copy of the lab. Nearly every one
// wraps its work in a lambda and passes it to run(), which refreshes the cache, applies set
// faults, waits out the card's latency and then calls the lambda. The body resolves its slot or
// session, reads the cache and changes a card through Ctx::modifyCard, which reloads the cache, so
// pointers into it must be fetched again. Sessions and rights belong to one insertion of a card. A
// reader's turn is taken before the module mutex, and that order must hold wherever both are
// taken.
extern char** environ;

namespace korp11 {
namespace {

using namespace korlab;

// An all-ones value, because zero is taken: CKU_SO is 0 and CKU_USER is 1, so a zero-initialized
// user would read as a logged-in SO.
constexpr CK_USER_TYPE kNobody = ~CK_USER_TYPE(0);

// A signature or decryption under way: the key, the mechanism and the data given so far.
struct SignOp {
    // Set by startKeyOp after its last check has passed, so a refused start leaves the session
    // free for another try. Assigning a fresh SignOp() is how an operation ends.
    bool active = false;
    CK_MECHANISM_TYPE mech = 0;
    // Kept as a handle and looked up again by each later call, since a pointer to the object would
    // dangle as soon as refresh() replaces the cached lab.
    CK_OBJECT_HANDLE key = 0;
    Bytes data;
};

// One open session of this process. It is tied to a slot and to one insertion of one card;
// sessionCard compares all three with the cached lab on each use, so the entry may outlive its
// card and is then answered with CKR_DEVICE_REMOVED until it is closed.
struct Session {
    CK_SLOT_ID slot = 0;
    std::string cardId;
    // The card's insertion number when the session was opened. The id alone would not do: the same
    // card pulled and put back has the same id, but its old sessions must not come alive again.
    uint64_t insertSeq = 0;
    // The flags as given to C_OpenSession; CKF_RW_SESSION among them decides whether PIN and
    // object changes are allowed.
    CK_FLAGS flags = 0;
    // Kept apart from found, because a search that matched nothing, or whose handles have all been
    // given out, is still active until C_FindObjectsFinal.
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;  // what C_FindObjects still has to give
    SignOp sign;
    SignOp decrypt;
};

// A card as one insertion of it: rights end when it is taken out.
using CardKey = std::pair<std::string, uint64_t>;

// What this process has proved to one insertion of a card. The parts end at different times:
// logging out or closing the last session resets user alone, while the other flags stay until the
// card is taken out, erased or initialized again.
struct Rights {
    CK_USER_TYPE user = kNobody;  // logged in on every session of this process
    bool soVerified = false;      // the SO PIN or key was verified since insertion
    bool crAuth = false;          // a challenge was answered since insertion
    bool initRights = false;      // this process initialized the token
};

// The state of one process: the cached lab with the marks that tell whether it is current, and the
// sessions, rights and slot events that are no part of the shared store. The cache is replaced as
// a whole, so no pointer or reference into lab may be kept across refresh() or across a release of
// mutex.
struct Module {
    FairMutex mutex;  // guards every member; never held while sleeping or prompting
    // One turn per reader, taken before mutex and held through a card call's latency: a card
    // serves one command at a time, and different readers' calls overlap.
    std::map<uint64_t, std::unique_ptr<FairMutex>> readerTurns;
    // Read under mutex, and read again each time a call has given the mutex up and taken it back,
    // because C_Finalize may have run in between.
    bool initialized = false;
    std::unique_ptr<Store> store;
    Lab lab;
    Stamp stamp;
    // False until a load succeeds and after one fails. While it is false, refresh() takes neither
    // of its shortcuts and run() answers CKR_GENERAL_ERROR.
    bool labOk = false;
    // Stands for a counter value that is not known. Stored in seenGeneration, it makes the quick
    // comparison in refresh() fail, so the next call looks at the file's stamp.
    static constexpr uint64_t kUnknownGeneration = ~uint64_t(0);
    // The longest time the counter alone is believed. A state file changed without raising the
    // counter is therefore noticed by the first call that comes 10 ms or more after the last stat.
    static constexpr std::chrono::milliseconds kStatInterval{10};
    uint64_t seenGeneration = kUnknownGeneration;
    std::chrono::steady_clock::time_point lastStat;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Counts up from 1 and is not reset by C_Initialize, so 0 is not handed out as a handle, and a
    // handle from before C_Finalize does not name a newer session.
    CK_SESSION_HANDLE nextSession = 1;
    std::map<CardKey, Rights> rights;
    std::map<uint64_t, uint64_t> seenEvents;  // slot -> events reported to this process
    // The instance number of the lab last loaded; a different one means that the state directory
    // was made anew and that the old event counts no longer apply.
    uint64_t seenInstance = 0;

    // Every commit raises the lab's counter, so most calls cost one load from shared
    // memory; a stat now and then still catches a state file changed behind the lab's back.
    // The file is read again only when its stamp changed.
    void refresh()
    {
        // The counter is read before the file. If another process commits between the two, the
        // number remembered here is the older one, so the next call sees a difference and looks
        // again; read the other way round, that commit could go unnoticed until the next stat.
        uint64_t gen = 0;
        const bool counted = store->generation(gen);
        const auto now = std::chrono::steady_clock::now();
        // All four conditions are needed for the shortcut: a good cache, a readable counter, an
        // unchanged value and a recent stat. With a stat 4 ms ago and the counter still at 17, the
        // call returns here; at 12 ms, or with the counter at 18, it goes on to compare stamps.
        if (labOk && counted && gen == seenGeneration && now - lastStat < kStatInterval)
            return;
        lastStat = now;
        // A counter that could not be read is stored as unknown, so that a later readable value is
        // not taken for an unchanged one.
        seenGeneration = counted ? gen : kUnknownGeneration;
        if (labOk && store->stamp() == stamp)
            return;
        // Loaded into a local first, so that a failed load leaves lab and stamp as they were and
        // only labOk tells that they may not be used.
        Lab fresh;
        Stamp st;
        if (!store->load(fresh, nullptr, &st, false)) {
            labOk = false;
            return;
        }
        lab = std::move(fresh);
        stamp = st;
        labOk = true;
        if (lab.instance != seenInstance) {
            // A new lab directory: everything in it is news to this process, and its
            // counter is another file.
            seenEvents.clear();
            seenInstance = lab.instance;
            // The counter mapped so far belongs to the directory that was replaced; without
            // mapping it again, later commits in the new one would not show up in the quick check.
            store->remapGeneration();
            // The value read at the top came from the old counter, so it must not be compared with
            // the new one.
            seenGeneration = kUnknownGeneration;
        }
        // Drops the rights of cards that are gone, that sit in no reader, or that were put in
        // again since. With rights held for insertion 4, a cached card now at insertion 5 loses
        // the entry and its holder has to log in again. Sessions are left in place, so that their
        // next use can report the removal.
        for (auto it = rights.begin(); it != rights.end();) {
            const Card* c = lab.findCard(it->first.first);
            const bool inserted = c && c->insertSeq == it->first.second && lab.readerOf(c->id);
            it = inserted ? std::next(it) : rights.erase(it);
        }
    }
};

// Never destroyed: the tool ends with its listener thread still calling in.
Module& mod()
{
    // A function-local static is constructed once even when several threads make the first call
    // together, so no lock is needed before the mutex inside it exists.
    static Module* m = new Module;
    return *m;
}

// Identifies a card together with its present insertion. Callers save this value, not the Card
// pointer, across a release of the mutex or a reload of the cache.
CardKey keyOf(const Card& c) { return {c.id, c.insertSeq}; }

// A view, so that a literal (the slot information's maker, on every look at a slot) is no
// string to allocate.
void padCopy(CK_UTF8CHAR* dst, size_t n, std::string_view s)
{
    // Cryptoki's text fields have a fixed width, are filled up with blanks and carry no
    // terminating zero. "Nordkey" in a 32-byte field gives 7 letters and 25 blanks; a text longer
    // than the field is cut at its end.
    std::memset(dst, ' ', n);
    std::memcpy(dst, s.data(), std::min(n, s.size()));
}

// Packs a retry counter into one byte, with 0xFF reserved for "no limit". With max 3 and left 2 it
// gives 2; with max 0 it gives 0xFF whatever left is; a count of 300 is held at 0xFE so that it is
// not read as unlimited, and a negative one shows as 0.
CK_BYTE retriesByte(int left, int max)
{
    if (max <= 0)
        return 0xFF;  // unlimited
    return CK_BYTE(std::max(0, std::min(left, 0xFE)));
}

// A maximum of 0 or less means that attempts are not counted, so such a card is not locked even
// though its counter stands at 0. That is the state eraseCard leaves behind.
bool locked(int left, int max) { return max > 0 && left <= 0; }

// A fault names either the call alone, which matches whatever the code, or the call and a code in
// decimal. C_SignInit with CKM_ECDSA (0x1041) is hit by "C_SignInit" and by "C_SignInit:4161". A
// code of -1 says that the call has none, and then only the bare name matches.
bool faultMatches(const Fault& f, const char* call, long code)
{
    if (f.call == call)
        return true;
    return code >= 0 && f.call == std::string(call) + ":" + std::to_string(code);
}

// Takes the first fault for the call of the reader, or of every reader of the lab when only is
// null; a counted one is used up in the store. Allocates nothing unless a fault is set: the
// listener calls in without pause.
bool takeFault(const Store& store, const Lab& lab, const Reader* only, const char* call, long code,
               CK_RV& rv)
{
    // One loop serves both cases: a single reader is treated as an array of length one, and a null
    // reader stands for the whole vector. An empty lab gives a count of 0 and no fault.
    const Reader* const first = only ? only : lab.readers.data();
    const size_t count = only ? 1 : lab.readers.size();
    for (const Reader* r = first; r != first + count; ++r) {
        for (const Fault& f : r->faults) {
            if (!faultMatches(f, call, code))
                continue;
            // Set before the store is touched, so the caller gets the injected result even if the
            // count cannot be written back.
            rv = f.rv;
            // A negative count marks a fault that stays until it is removed, which needs no write
            // to the store.
            if (f.times >= 0) {
                // Copied for the lookup in the update, which works on the store's own Lab: the
                // reader and the fault found in the cache are not the objects to be changed there.
                const std::string name = r->name, fcall = f.call;
                store.update(
                    [&](Lab& l) {
                        Reader* fr = l.findReader(name);
                        // The reader may have been removed since the cache was read; then nothing
                        // is written.
                        if (!fr)
                            return false;
                        for (auto it = fr->faults.begin(); it != fr->faults.end(); ++it)
                            if (it->call == fcall) {
                                // A fault set for 2 calls goes to 1 on the first and is erased on
                                // the second. Returning right after the erase matters, as the
                                // iterator is no longer valid.
                                if (--it->times <= 0)
                                    fr->faults.erase(it);
                                return true;
                            }
                        return false;
                    },
                    nullptr, nullptr, false, false);
            }
            return true;
        }
    }
    return false;
}

// What a call body works on, resolved after the call's latency.
struct Ctx {
    // The references point at locals of run(), so a Ctx is good for the length of one body call.
    // The pointers below start out null and are filled by slotCard, sessionCard or the body
    // itself.
    Module& m;
    // Held when the body starts. A body that releases it must take it back, then check
    // initialized, refresh, and resolve its card again before using the fields below.
    std::unique_lock<FairMutex>& lock;
    std::unique_lock<FairMutex>& cardTurn;  // owns nothing on calls that are no card calls
    Reader* reader = nullptr;
    Card* card = nullptr;
    // Points into Module::sessions, which refresh() does not touch, so it outlives modifyCard,
    // unlike reader and card. It is lost when the session is erased, which another thread may do
    // while the mutex is released.
    Session* session = nullptr;

    // Looking up creates an entry with no rights if there is none, so the reference can be read at
    // once. It is good until the next refresh(), which may erase entries.
    Rights& rightsOf(const Card& c) { return m.rights[keyOf(c)]; }

    // Changes the card in the store; fn sets commit when its change is to be kept
    // (a wrong PIN is kept too: it costs a retry). The card must still be the same insertion.
    CK_RV modifyCard(CK_SLOT_ID slot, const CardKey& key,
                     const std::function<CK_RV(Lab&, Card&, bool&)>& fn)
    {
        CK_RV rv = CKR_OK;
        std::string err;
        const bool ok = m.store->update(
            [&](Lab& l) {
                // Everything is looked up again in the Lab the store passes in. The cached copy
                // may be older, as another process may have changed or pulled the card since.
                Reader* r = l.findSlot(slot);
                Card* c = r ? l.cardIn(*r) : nullptr;
                // The comparison includes the insertion number, so a change meant for a card that
                // was swapped or put in again does not reach the new one.
                if (!c || keyOf(*c) != key) {
                    rv = CKR_DEVICE_REMOVED;
                    return false;
                }
                // False unless fn says otherwise, so a body that returns early with an error
                // leaves the stored card as it was.
                bool commit = false;
                rv = fn(l, *c, commit);
                return commit;
            },
            &err, nullptr, false, false);
        // Brings the change just written into the cache, so that this call's remaining steps and
        // the next call see it.
        m.refresh();
        reader = nullptr;
        card = nullptr;  // the cache was reloaded: old pointers are gone
        // A store that failed overrides what fn returned: a result worked out on a change that was
        // not written must not be reported as success.
        return ok ? rv : CKR_GENERAL_ERROR;
    }
};

// A call's body as run() takes it: the entry point's lambda, referred to, not copied (a
// std::function of a lambda with more than two captures is a heap block per call).
class Body {
public:
    // The lambda lives to the end of the entry point's run() call, the only use of this.
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Body>>>
    Body(F&& f)
        : mObject(const_cast<void*>(static_cast<const void*>(&f))),
          mCall([](void* o, Ctx& c) -> CK_RV { return (*static_cast<std::decay_t<F>*>(o))(c); })
    {
    }
    // Calls the lambda through the stored pair of pointers; neither of them is null, as the
    // constructor is the one way to fill them.
    CK_RV operator()(Ctx& c) const { return mCall(mObject, c); }

private:
    // The address of the caller's lambda with its type taken away. Nothing is owned, so a Body
    // kept beyond the full expression that built it would point at a dead object.
    void* mObject;
    // The matching function for the lambda's real type, made by the constructor, which casts the
    // address back before calling.
    CK_RV (*mCall)(void*, Ctx&);
};

// The frame of every entry point: initialization, injected faults, latency, and a
// catch-all so that no exception crosses the C boundary.
CK_RV run(const char* call, long code, const Target& t, const Body& body)
{
    try {
        Module& m = mod();
        std::unique_lock<FairMutex> lock(m.mutex);
        // Tested before anything else is looked at, because store is null until C_Initialize has
        // created it.
        if (!m.initialized)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        m.refresh();
        if (!m.labOk)
            return CKR_GENERAL_ERROR;

        // Returns null for a call without a target and also when the slot, the reader or the
        // session is unknown. In that second case run() goes on without latency, and the body
        // reports the error that fits, such as CKR_SESSION_HANDLE_INVALID.
        auto resolveReader = [&]() -> const Reader* {
            switch (t.kind) {
            case Target::Slot:
                return m.lab.findSlot(t.id);
            case Target::Reader:
                return m.lab.findReader(t.reader);
            case Target::Session: {
                auto it = m.sessions.find(t.id);
                // The reader is found through the slot the session was opened on, even if its card
                // has gone since, so a reader's faults and latency apply to calls on dead sessions
                // too.
                return it == m.sessions.end() ? nullptr : m.lab.findSlot(it->second.slot);
            }
            default:
                return nullptr;
            }
        };
        const Reader* r = resolveReader();
        CK_RV frv = CKR_OK;
        // A call that names a reader looks at that reader's faults alone, while one without a
        // target looks through all readers. A named target that was not found skips the faults, so
        // the body can say what was wrong with it.
        if ((t.kind == Target::None || r) &&
            takeFault(*m.store, m.lab, t.kind == Target::None ? nullptr : r, call, code, frv)) {
            // Picks up the lowered count that takeFault has just written.
            m.refresh();
            return frv;
        }
        // Declared after lock, so it is released first when the call returns. It stays empty for
        // calls that address no card, which C_Login tests before it takes the turn back.
        std::unique_lock<FairMutex> cardTurn;
        if (r && t.card) {
            // A command goes to the card the reader holds as it starts, as on a real reader:
            // a card pulled out before the command is done loses it, and one put in
            // meanwhile never gets it. Sessions are bound to their insertion already.
            const bool addressed = t.kind == Target::Slot || t.kind == Target::Reader;
            // Saved as a number because r points into the cached lab and is not to be used once
            // the mutex has been given up.
            const uint64_t slotId = r->slotId;
            const Card* held = addressed ? m.lab.cardIn(*r) : nullptr;
            // A copy of the key, not of the pointer, for the comparison after the wait. With no
            // card in the reader it is an empty key, and held being null is what tells the two
            // cases apart.
            const CardKey heldKey = held ? keyOf(*held) : CardKey();
            // The entry is made on the first call to a reader and is not removed anywhere, and the
            // pointer keeps the lock at one address. So a thread may go on waiting for a turn
            // while others add entries to the map.
            std::unique_ptr<FairMutex>& turn = m.readerTurns[r->slotId];
            if (!turn)
                turn.reset(new FairMutex);
            // Key generation has a latency of its own: a real card takes seconds for it.
            const auto delay = std::chrono::milliseconds(
                r->keygenMs && std::strcmp(call, "C_GenerateKeyPair") == 0 ? r->keygenMs
                                                                           : r->latencyMs);
            // Tied to the turn here but not locked yet: waiting for it with the module mutex held
            // would stop every other thread, and would deadlock with the turn's holder, which
            // needs that mutex to finish.
            cardTurn = std::unique_lock<FairMutex>(*turn, std::defer_lock);
            lock.unlock();
            cardTurn.lock();
            // The turn is held and the module mutex is not, so calls to this reader queue up
            // behind the wait. With 200 ms of latency, two calls to one reader take about 400 ms,
            // and two calls to different readers about 200.
            if (delay.count())
                std::this_thread::sleep_for(delay);
            // The module may have been finalized and the lab changed during the wait, so the
            // opening checks are repeated before the body sees anything.
            lock.lock();
            if (!m.initialized)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            m.refresh();
            if (!m.labOk)
                return CKR_GENERAL_ERROR;
            // Left null for session calls, whose bodies compare the insertion themselves in
            // sessionCard. If the slot itself has gone, the body is left to report that.
            const Reader* now = addressed ? m.lab.findSlot(slotId) : nullptr;
            if (now) {
                const Card* in = m.lab.cardIn(*now);
                // A different card, or the same one put in again, gives CKR_DEVICE_REMOVED; an
                // empty reader gives CKR_TOKEN_NOT_PRESENT. Without this the body would work on
                // whichever card is in the reader now.
                if (held && (!in || keyOf(*in) != heldKey))
                    return in ? CKR_DEVICE_REMOVED : CKR_TOKEN_NOT_PRESENT;
                // The reader was empty when the command began, so a card that arrived during the
                // wait is not given it.
                if (!held && in)
                    return CKR_TOKEN_NOT_PRESENT;
            }
        }
        // From here the body runs under the module mutex and, for a card call, under the reader's
        // turn as well. Both are released when it returns or throws.
        Ctx c{m, lock, cardTurn};
        return body(c);
    } catch (...) {
        // The locks were released while the exception unwound the stack, so a failed call does not
        // block the ones after it.
        return CKR_GENERAL_ERROR;
    }
}

// Slot-addressed calls: the reader and its card.
CK_RV slotCard(Ctx& c, CK_SLOT_ID slot)
{
    // The reader is left set even when there is no card, which lets the two errors be told apart:
    // an unknown slot, or a known one that is empty.
    c.reader = c.m.lab.findSlot(slot);
    if (!c.reader)
        return CKR_SLOT_ID_INVALID;
    c.card = c.m.lab.cardIn(*c.reader);
    return c.card ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// Session-addressed calls: a session dies with the insertion of its card.
CK_RV sessionCard(Ctx& c, CK_SESSION_HANDLE h)
{
    // An unknown handle leaves c.session null. With a known one it is set before the card is
    // looked at, and C_CloseSession counts on that to close a session whose card is gone.
    auto it = c.m.sessions.find(h);
    if (it == c.m.sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    c.session = &it->second;
    c.reader = c.m.lab.findSlot(it->second.slot);
    c.card = c.reader ? c.m.lab.cardIn(*c.reader) : nullptr;
    // Covers an empty reader, another card, and the same card put in again; in each case the
    // session can no longer be used and can only be closed.
    if (!c.card || c.card->id != it->second.cardId || c.card->insertSeq != it->second.insertSeq)
        return CKR_DEVICE_REMOVED;
    return CKR_OK;
}

// Looks at this process's sessions on one insertion of a card. With readOnlyOnly it counts just
// those opened without CKF_RW_SESSION, the ones that stand in the way of an SO log-in.
bool processHasSessions(const Module& m, const CardKey& key, bool readOnlyOnly = false)
{
    for (const auto& kv : m.sessions)
        if (CardKey(kv.second.cardId, kv.second.insertSeq) == key &&
            (!readOnlyOnly || !(kv.second.flags & CKF_RW_SESSION)))
            return true;
    return false;
}

// ---- the PIN prompt -----------------------------------------------------

// The prompt program: $KORSIM_ASKPASS, else korsim-askpass beside this module, so that a
// lab root works without a PATH of its own, else korsim-askpass from PATH. where: the
// places looked at, for the message when it cannot be started.
std::string askpassProgram(std::string& where)
{
    const char* env = std::getenv("KORSIM_ASKPASS");
    // An empty variable counts as not set, so the search goes on to the places below.
    if (env && *env) {
        where = "named by KORSIM_ASKPASS";
        return env;
    }
    // This module's own file, found from a function of its own: an exported name such as
    // C_GetFunctionList may be bound to another module's (p11-kit's, in the tool).
    Dl_info info;
    // Asks the dynamic linker which file holds this function. On failure, or with a name that has
    // no slash, the search falls through to PATH.
    if (dladdr(reinterpret_cast<void*>(&askpassProgram), &info) && info.dli_fname) {
        std::string p = info.dli_fname;
        const size_t slash = p.rfind('/');
        if (slash != std::string::npos) {
            where = "not beside the module in " + p.substr(0, slash + 1) + ", nor in PATH";
            p = p.substr(0, slash + 1) + "korsim-askpass";
            // Tested for being executable here, because a name with a slash is not looked up in
            // PATH by posix_spawnp; returning a path that does not work would end the search.
            if (::access(p.c_str(), X_OK) == 0) {
                where = "beside the module";
                return p;
            }
            // The bare name makes posix_spawnp search PATH, while where already tells of both
            // places, for the message if that fails too.
            return "korsim-askpass";
        }
    }
    where = "looked up in PATH";
    return "korsim-askpass";
}

// Cancelled means that the prompt ran and ended without success, Failed that it could not be run.
// C_Login turns the first into CKR_FUNCTION_CANCELED and the second into CKR_FUNCTION_FAILED.
enum class Asked { Pin, Cancelled, Failed };

// Why the prompt did not ask, on the standard error of the process that logs in (the
// caller sees only its CK_RV).
void reportPromptFailure(const std::string& program, const std::string& where, int error)
{
    // Takes the error number as an argument, because posix_spawnp returns its error and need not
    // set errno.
    std::fprintf(stderr, "libKORP11.so: the PIN prompt %s (%s) could not be started: %s\n",
                 program.c_str(), where.c_str(), std::strerror(error));
    std::fflush(stderr);
}

// Runs the prompt program without a shell; the first line of its output is the PIN.
Asked askPin(const std::string& prompt, std::string& pin)
{
    std::string where;
    const std::string program = askpassProgram(where);
    int fds[2];
    // Close-on-exec keeps both ends of the pipe out of programs that other threads start
    // meanwhile. The copy made on descriptor 1 below does not carry the flag, so the prompt does
    // get its output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        reportPromptFailure(program, where, errno);
        return Asked::Failed;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // The prompt gets an empty standard input, so it cannot eat input meant for the calling
    // program.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // argv takes pointers to writable, zero-ended text, so program and prompt are copied into
    // vectors and ended by hand. The prompt goes in as one argument and no shell splits it,
    // whatever quotes or blanks the card's label holds.
    std::vector<char> a0(program.begin(), program.end()), a1(prompt.begin(), prompt.end());
    a0.push_back(0);
    a1.push_back(0);
    char* argv[] = {a0.data(), a1.data(), nullptr};
    pid_t pid = 0;
    // Passes on this process's environment, in which a graphical prompt finds its display. The
    // result is an error number, not -1.
    const int err = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        reportPromptFailure(program, where, err);
        return Asked::Failed;
    }
    std::string out;
    char buf[256];
    // Reads until the prompt closes its output. That end is seen only because the parent's copy of
    // the write end was closed above; with it open, the read would wait forever.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Beyond about 4 KB the output is still read but dropped: a prompt that writes a lot does
        // not block on a full pipe, and the string stays bounded.
        if (out.size() < 4096)
            out.append(buf, size_t(n));
    }
    // The last piece read may hold the PIN, so the stack buffer is wiped, as out is further down.
    cleanse(buf, sizeof buf);
    ::close(fds[0]);
    int status = 0;
    // Collects the child so that it does not stay behind as a zombie; a signal arriving meanwhile
    // just restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without a line end find gives npos and the whole output is the PIN. "1234\r\n" gives "1234",
    // as does "1234" alone. An empty line gives an empty PIN, which is still an answer and not a
    // cancellation.
    const size_t eol = out.find('\n');
    pin = out.substr(0, eol);
    if (!pin.empty() && pin.back() == '\r')
        pin.pop_back();
    cleanse(out);
    // An exit code other than 0, or death by a signal, is a cancelled prompt, and whatever it had
    // printed is thrown away.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        cleanse(pin);
        pin.clear();
        return Asked::Cancelled;
    }
    return Asked::Pin;
}

// ---- the card's checks ----------------------------------------------------

// Checks the SO credential: the PIN hash, the 3DES key bytes, or (admin-card
// cards) the derived key, of which an empty log-in stands in for the process
// that has just initialized the token.
bool soCredentialOk(const Lab& lab, const Card& card, const Rights& rights, const uint8_t* pin,
                    size_t len)
{
    // Counts no attempts itself: the callers lower soRetries when this says no.
    switch (card.adminKind) {
    case AdminKind::SoPin:
        return verifyPin(card.soPin, pin, len);
    case AdminKind::DerivedKey:
        // Accepted only while this process holds initRights for this insertion, the mark
        // C_InitToken sets. Any other log-in falls through and must give the full key, just as on
        // a card with a stored one.
        if (len == 0 && rights.initRights)
            return true;
        [[fallthrough]];
    case AdminKind::Key: {
        Bytes key = adminKeyOf(lab, card);
        // The test for an empty key comes first, so that an empty log-in does not match a key that
        // could not be worked out. The sizes are compared before the bytes, since sameBytes is
        // given one length for both sides.
        const bool ok = !key.empty() && key.size() == len && sameBytes(key.data(), pin, len);
        cleanse(key);
        return ok;
    }
    default:
        return false;
    }
}

// Returns the card to its state before personalization. The id and the insertion number are left
// alone, so sessions opened before still find their card. Callers clear the process's Rights
// separately, and C_InitToken saves the block first because this wipes it.
void eraseCard(Card& c)
{
    c.personalized = false;
    c.hasBlock = false;
    c.block.fill(0);
    c.mustChange = false;
    c.validFlag = false;
    c.adminKind = AdminKind::None;
    c.soPin = PinRecord();
    // Wiped before it is cleared, since clear() alone leaves the old characters in memory.
    cleanse(c.adminKey);
    c.adminKey.clear();
    c.userPin = PinRecord();
    c.userPinFlag = false;
    c.soRetries = c.soMax = c.userRetries = c.userMax = 0;
    c.challengePending = false;
    c.label.clear();
    c.removeAllObjects();  // keys and certificates go with the card's contents
}

// Turns the block's rule check into a return value: a broken length rule gives CKR_PIN_LEN_RANGE,
// another broken rule CKR_PIN_INVALID. The block is the one on the card, so a changed block
// applies from the next PIN on.
CK_RV pinRuleResult(const Card& c, const uint8_t* pin, size_t len)
{
    const std::string broken = userPinRuleBroken(c.block, pin, len);
    if (broken.empty())
        return CKR_OK;
    return broken == "length" ? CKR_PIN_LEN_RANGE : CKR_PIN_INVALID;
}

// Shared by C_InitPIN and C_InitPIN2, which differ only in the flag stored beside the PIN. It
// needs no old PIN, just the administrator's rights and a read-write session, and it also unlocks
// a locked user PIN by filling the retry counter again.
CK_RV setUserPin(Ctx& c, CK_SESSION_HANDLE h, const uint8_t* pin, size_t len, bool flag)
{
    CK_RV rv = sessionCard(c, h);
    if (rv != CKR_OK)
        return rv;
    if (!pin)
        return CKR_ARGUMENTS_BAD;
    // The SO logged in, or a challenge answered since insertion: a key card's admin proves
    // his rights that way, and may then reset the user PIN.
    const Rights& rights = c.rightsOf(*c.card);
    if (rights.user != CKU_SO && !rights.crAuth)
        return CKR_USER_NOT_LOGGED_IN;
    if (!(c.session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    return c.modifyCard(c.session->slot, keyOf(*c.card), [&](Lab&, Card& card, bool& commit) {
        const CK_RV r = pinRuleResult(card, pin, len);
        if (r != CKR_OK)
            return r;
        // Worked out before the counter is refilled below, as nothing would show afterwards that
        // the card had been locked.
        const bool wasLocked = card.userPin.set && locked(card.userRetries, card.userMax);
        card.userPin = hashPin(pin, len);
        card.userPinFlag = flag;
        card.userRetries = card.userMax;
        // An unlocked PIN must be changed by its holder if the block says so. With userMax 3 and
        // no tries left, the reset sets mustChange; with one try left it leaves mustChange as it
        // was.
        if (wasLocked && card.block[BlockAt::MustChangeUn])
            card.mustChange = true;
        commit = true;
        return CKR_OK;
    });
}

// Buffer checks of the control codes: *len is the buffer size in, bytes returned out.
CK_RV needBuffer(CK_BYTE_PTR data, CK_ULONG_PTR len, CK_ULONG n)
{
    if (!len)
        return CKR_ARGUMENTS_BAD;
    // The size is looked at before the data pointer, so a null buffer with *len 0 works as a
    // length query: it gets CKR_BUFFER_TOO_SMALL with the size in *len. On success *len is left
    // alone, and the caller sets it to the bytes it returns.
    if (*len < n) {
        *len = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    return data ? CKR_OK : CKR_ARGUMENTS_BAD;
}

// ---- keys and certificates -------------------------------------------------

struct Mechanism {
    // One row of the mechanism table, which answers C_GetMechanismList and C_GetMechanismInfo and
    // also decides, through its flags, what startKeyOp accepts.
    CK_MECHANISM_TYPE type;
    CK_ULONG minBits, maxBits;
    CK_FLAGS flags;
};

// Added to the elliptic curve rows: curves over prime fields, given by name, with uncompressed
// points.
constexpr CK_FLAGS kEcFlags = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
const Mechanism kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, kRsaMinBits, kRsaMaxBits, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, kRsaMinBits, kRsaMaxBits, CKF_HW | CKF_SIGN | CKF_DECRYPT},
    {CKM_SHA256_RSA_PKCS, kRsaMinBits, kRsaMaxBits, CKF_HW | CKF_SIGN},
    {CKM_EC_KEY_PAIR_GEN, kEcMinBits, kEcMaxBits, CKF_HW | CKF_GENERATE_KEY_PAIR | kEcFlags},
    {CKM_ECDSA, kEcMinBits, kEcMaxBits, CKF_HW | CKF_SIGN | kEcFlags},
    {CKM_ECDSA_SHA256, kEcMinBits, kEcMaxBits, CKF_HW | CKF_SIGN | kEcFlags},
};

// Returns null for a mechanism the card does not offer, which callers answer with
// CKR_MECHANISM_INVALID.
const Mechanism* mechanism(CK_MECHANISM_TYPE type)
{
    for (const Mechanism& m : kMechanisms)
        if (m.type == type)
            return &m;
    return nullptr;
}

using Attrs = std::map<uint64_t, Bytes>;

// The attributes readTemplate holds to the size of one CK_BBOOL. An attribute read with flagOf
// should be listed here, as that function looks at the first byte without a size check.
bool isBoolAttr(CK_ATTRIBUTE_TYPE t)
{
    switch (t) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_MODIFIABLE:
    case CKA_SENSITIVE:
    case CKA_EXTRACTABLE:
    case CKA_SIGN:
    case CKA_DECRYPT:
    case CKA_VERIFY:
    case CKA_ENCRYPT:
    case CKA_WRAP:
    case CKA_UNWRAP:
    case CKA_DERIVE:
    case CKA_TRUSTED:
        return true;
    default:
        return false;
    }
}

// The attributes readTemplate holds to the size of a CK_ULONG. C_GenerateKeyPair copies that many
// bytes out of CKA_MODULUS_BITS and relies on this.
bool isUlongAttr(CK_ATTRIBUTE_TYPE t)
{
    return t == CKA_CLASS || t == CKA_KEY_TYPE || t == CKA_MODULUS_BITS ||
           t == CKA_CERTIFICATE_TYPE || t == CKA_CERTIFICATE_CATEGORY;
}

// A caller's template as attribute values; the sizes of flags and numbers are checked.
CK_RV readTemplate(const CK_ATTRIBUTE* t, CK_ULONG n, Attrs& out)
{
    // Starts from empty, so nothing of an earlier template is left. If a type is given twice, the
    // later value replaces the earlier one.
    out.clear();
    if (n && !t)
        return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < n; ++i) {
        if (t[i].ulValueLen && !t[i].pValue)
            return CKR_ARGUMENTS_BAD;
        // A size that does not fit is refused here, so later code can read flags and numbers
        // without checking again. An empty CKA_TOKEN, for example, gives
        // CKR_ATTRIBUTE_VALUE_INVALID and does not reach flagOf.
        if ((isBoolAttr(t[i].type) && t[i].ulValueLen != sizeof(CK_BBOOL)) ||
            (isUlongAttr(t[i].type) && t[i].ulValueLen != sizeof(CK_ULONG)))
            return CKR_ATTRIBUTE_VALUE_INVALID;
        const auto* p = static_cast<const uint8_t*>(t[i].pValue);
        out[t[i].type] = Bytes(p, p + t[i].ulValueLen);
    }
    return CKR_OK;
}

bool flagOf(const Attrs& a, CK_ATTRIBUTE_TYPE t, bool otherwise)
{
    // A missing flag takes the caller's default; one that is present counts as true for any byte
    // but CK_FALSE. The value must hold at least one byte, which readTemplate sees to for the
    // types isBoolAttr lists.
    auto it = a.find(t);
    return it == a.end() ? otherwise : it->second[0] != CK_FALSE;
}

// Private objects show only to a process whose user is logged in.
bool visible(Ctx& c, const CardObject& o)
{
    // An object without CKA_PRIVATE counts as public. For a hidden object callers give the same
    // error as for one that does not exist. An SO log-in does not reveal private objects.
    return !boolAttr(o, CKA_PRIVATE, false) || c.rightsOf(*c.card).user == CKU_USER;
}

// Changing the card's objects takes a read-write session and the user's log-in.
CK_RV mayWrite(Ctx& c)
{
    // The session is checked before the log-in, so a read-only session gets CKR_SESSION_READ_ONLY
    // whoever is logged in.
    if (!(c.session->flags & CKF_RW_SESSION))
        return CKR_SESSION_READ_ONLY;
    return c.rightsOf(*c.card).user == CKU_USER ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}

// Adds the objects under new handles; CKR_DEVICE_MEMORY, with nothing added, when they
// do not fit.
CK_RV addObjects(Card& card, std::vector<CardObject> objs, std::vector<CK_OBJECT_HANDLE>& handles)
{
    // The sizes are added up before anything changes, in 64 bits so that the sum does not wrap. A
    // pair of 700 and 400 bytes on a card with 1000 free is refused as a whole, and no public key
    // is left without its private half.
    uint64_t need = 0;
    for (const CardObject& o : objs)
        need += o.size();
    if (need > card.freeMemory)
        return CKR_DEVICE_MEMORY;
    handles.clear();
    for (CardObject& o : objs) {
        // Handles come from a counter stored on the card, so they differ between objects added one
        // after another. They are listed in the order of objs, which C_GenerateKeyPair uses to
        // tell the public from the private one.
        o.handle = card.nextObject++;
        handles.push_back(o.handle);
        card.addObject(std::move(o));
    }
    return CKR_OK;
}

// One C_Control call on the card in a slot: what its session may do, and how a change is
// committed.
struct ControlCall {
    ControlCall(Ctx& ctx, CK_SLOT_ID s, CK_BYTE_PTR d, CK_ULONG_PTR l)
        : c(ctx), slot(s), key(keyOf(*ctx.card)), data(d), len(l)
    {
        // Rights are read once, when the control call starts. The three levels build on each
        // other: whoever has admin has settings and anyLogin too, while soVerified opens the
        // settings alone, even after the SO has logged out.
        const Rights& rights = c.rightsOf(*c.card);
        const bool soNow = rights.user == CKU_SO;
        admin = soNow || rights.crAuth;               // erase, a new block
        settings = admin || rights.soVerified;        // the settings codes
        anyLogin = admin || rights.user == CKU_USER;  // the label
    }
    // Reads the cached card. modifyCard sets that pointer to null, so neither this nor a reference
    // taken from it may be used after change().
    const Card& card() const { return *c.card; }
    // Commits exactly when fn returns CKR_OK. PIN checks, which must store a lowered counter along
    // with an error, call modifyCard directly.
    CK_RV change(const std::function<CK_RV(Card&)>& fn)
    {
        return c.modifyCard(slot, key, [&](Lab&, Card& card, bool& commit) {
            const CK_RV r = fn(card);
            commit = r == CKR_OK;
            return r;
        });
    }
    // A setting of a personalized card: n bytes in, none out.
    CK_RV personalizedOnly(CK_ULONG n, const std::function<void(Card&)>& fn)
    {
        const CK_RV r = needBuffer(data, len, n);
        if (r != CKR_OK)
            return r;
        // The order of the tests fixes which error the caller sees: the buffer first, then the
        // card's state, then the rights.
        if (!c.card->personalized || !c.card->hasBlock)
            return CKR_USER_PIN_NOT_INITIALIZED;
        if (!settings)
            return CKR_USER_NOT_LOGGED_IN;
        *len = 0;
        return change([&](Card& card) {
            fn(card);
            return CKR_OK;
        });
    }

    Ctx& c;
    CK_SLOT_ID slot;
    // Saved at the start, so that a change, and the clearing of rights after an erase, still name
    // the same insertion once the cached card pointer is gone.
    CardKey key;
    CK_BYTE_PTR data;
    CK_ULONG_PTR len;
    bool admin = false, settings = false, anyLogin = false;
};

// Stores a new parameter block for the next personalization. On a card not yet personalized no
// log-in is needed; on a personalized one it takes the administrator. The block is checked in full
// before the store is touched, so a refused one leaves the old block standing.
CK_RV setParameters(ControlCall& x)
{
    const Card& k = x.card();
    CK_RV rv = needBuffer(x.data, x.len, kBlockSize);
    if (rv != CKR_OK)
        return rv;
    // Copied out of the caller's buffer, so that the checks below and the later write see the same
    // bytes.
    std::array<uint8_t, kBlockSize> b;
    std::memcpy(b.data(), x.data, kBlockSize);
    if (korLe32(b.data(), BlockAt::Tag) != KOR_PARAMETER_BLOCK_TAG)
        return CKR_DATA_INVALID;
    if (k.personalized && !x.admin)
        return CKR_USER_NOT_LOGGED_IN;
    // 0 and 1 are PIN verification on lab cards: 0 is what a profile made in the
    // tool's editor carries, and such profiles must work on ordinary cards.
    if (b[BlockAt::PinType] > 1 && !k.biometrics)
        return KOR_RV_NO_BIOMETRICS;
    if (b[BlockAt::X931] && !k.x931)
        return KOR_RV_NO_X931;
    *x.len = kBlockSize;
    return x.change([&](Card& card) {
        card.block = b;
        card.hasBlock = true;
        card.validFlag = b[BlockAt::ValidFlag] != 0;
        return CKR_OK;
    });
}

// Works in place: the caller's buffer must already begin with the block tag, and is then
// overwritten with the card's block.
CK_RV getParameters(ControlCall& x)
{
    const Card& k = x.card();
    CK_BYTE_PTR data = x.data;
    const CK_RV rv = needBuffer(data, x.len, kBlockSize);
    if (rv != CKR_OK)
        return rv;
    // The tag is compared as a little-endian number, its low byte first and the other three zero.
    if (data[0] != KOR_PARAMETER_BLOCK_TAG || data[1] || data[2] || data[3])
        return CKR_DATA_INVALID;
    if (!k.hasBlock)
        return CKR_FUNCTION_FAILED;
    std::memcpy(data, k.block.data(), kBlockSize);
    // The stored block holds the setting as it was loaded, while k.mustChange is the present
    // state, which a PIN change clears; the copy given out shows the latter.
    data[BlockAt::MustChange] = k.mustChange ? 1 : 0;
    *x.len = kBlockSize;
    return CKR_OK;
}

// The codes that only read: the PINs' and the admin's states, the diversification data,
// the card information record, the valid flag.
CK_RV readState(ControlCall& x, CK_ULONG code)
{
    const Card& k = x.card();
    CK_BYTE_PTR data = x.data;
    CK_RV rv = CKR_OK;
    // Each code first checks the buffer against its own size, so a caller can ask with *len 0 and
    // learn how much room it needs.
    switch (code) {
    case KorControl::UserStatus:
        if ((rv = needBuffer(data, x.len, 3)) != CKR_OK)
            return rv;
        // The verification kind: 1 for PIN verification, which the block gives as 0
        // (a profile made in the editor) or 1; a biometric type as the block has it.
        data[0] = k.hasBlock && k.block[BlockAt::PinType] > 1 ? k.block[BlockAt::PinType] : 1;
        // With 3 tries allowed and 2 left this byte is 2, and for an unlimited PIN it is 0xFF.
        // Without a user PIN it is 0, the same as for a locked one.
        data[1] = k.userPin.set ? retriesByte(k.userRetries, k.userMax) : 0;
        data[2] = k.biometrics && k.userPin.set ? retriesByte(k.userRetries, k.userMax) : 0;
        *x.len = 3;
        return CKR_OK;
    case KorControl::AdminStatus:
        if ((rv = needBuffer(data, x.len, 3)) != CKR_OK)
            return rv;
        // Says how the administrator proves his rights: 2 with a key, stored or derived, and 1
        // otherwise, which includes a card that has no administrator yet.
        data[0] = (k.adminKind == AdminKind::Key || k.adminKind == AdminKind::DerivedKey) ? 2 : 1;
        // An erased card has a maximum of 0, which retriesByte would show as unlimited; the test
        // for personalized makes it 0 instead.
        data[1] = k.personalized ? retriesByte(k.soRetries, k.soMax) : 0;
        data[2] = 0;
        *x.len = 3;
        return CKR_OK;
    case KorControl::DivData:
        if ((rv = needBuffer(data, x.len, kDivDataSize)) != CKR_OK)
            return rv;
        std::memcpy(data, k.divData.data(), kDivDataSize);
        *x.len = kDivDataSize;
        return CKR_OK;
    case KorControl::CardInfo:
        if ((rv = needBuffer(data, x.len, 92)) != CKR_OK)
            return rv;
        // The buffer is input as well: its first four bytes must hold 2 as a little-endian number,
        // and they are left in place in the answer.
        if (data[0] != 2 || data[1] || data[2] || data[3])
            return CKR_DATA_INVALID;
        // Clears the other 88 of the record's 92 bytes, so the fields not filled below come back
        // as zero and not as whatever the caller had there.
        std::memset(data + 4, 0, 88);
        // Writes both sizes with the low byte first, whatever the machine's byte order. A total of
        // 65536 (0x00010000) becomes 00 00 01 00 in bytes 4 to 7.
        for (int i = 0; i < 4; ++i) {
            data[4 + i] = uint8_t(k.totalMemory >> (8 * i));
            data[8 + i] = uint8_t(k.freeMemory >> (8 * i));
        }
        data[20] = uint8_t(k.osMajor);
        data[21] = uint8_t(k.osMajor >> 8);
        data[22] = uint8_t(k.osMinor);
        data[23] = uint8_t(k.osMinor >> 8);
        // Cut at kMaxCardName. A shorter name is followed by the zeros written above.
        std::memcpy(data + 24, k.name.data(), std::min(k.name.size(), kMaxCardName));
        *x.len = 92;
        return CKR_OK;
    default:  // KorControl::GetValidFlag
        if ((rv = needBuffer(data, x.len, 1)) != CKR_OK)
            return rv;
        data[0] = k.validFlag ? 1 : 0;
        *x.len = 1;
        return CKR_OK;
    }
}

// Handles two codes. Erase wipes the card and needs the administrator; the other takes back a
// block that was loaded but not yet used to personalize. Neither returns data, so len may be null
// and is otherwise set to 0.
CK_RV eraseOrAbandon(ControlCall& x, CK_ULONG code)
{
    const Card& k = x.card();
    if (code == KorControl::Erase) {
        if (!x.admin)
            return CKR_USER_NOT_LOGGED_IN;
        if (x.len)
            *x.len = 0;
        const CK_RV rv = x.change([](Card& card) {
            eraseCard(card);
            return CKR_OK;
        });
        // Cleared only after the erase was stored; if it failed, the card still has its
        // administrator and the log-in stays good.
        if (rv == CKR_OK)
            x.c.m.rights[x.key] = Rights();  // the card forgot who its admin was
        return rv;
    }
    if (x.len)
        *x.len = 0;
    // Applies to a card with a block waiting but no personalization. On a personalized card the
    // block is in use and must not be dropped this way.
    if (k.personalized || !k.hasBlock)
        return CKR_FUNCTION_FAILED;  // nothing pending
    return x.change([](Card& card) {
        card.hasBlock = false;
        card.block.fill(0);
        return CKR_OK;
    });
}

// The codes that change one setting of the card; any other code is not supported.
CK_RV changeSetting(ControlCall& x, CK_ULONG code)
{
    const Card& k = x.card();
    CK_BYTE_PTR data = x.data;
    switch (code) {
    case KorControl::MustChange:
        // This code takes no data. A null buffer is accepted only with a length of 0.
        if (!x.len || (*x.len && !data))
            return CKR_ARGUMENTS_BAD;
        if (!k.personalized)
            return CKR_USER_PIN_NOT_INITIALIZED;
        if (!x.settings)
            return CKR_USER_NOT_LOGGED_IN;
        *x.len = 0;
        return x.change([](Card& card) {
            card.mustChange = true;
            return CKR_OK;
        });
    case KorControl::SetLabel: {
        const CK_RV rv = needBuffer(data, x.len, kLabelSize);
        if (rv != CKR_OK)
            return rv;
        if (!k.personalized)
            return CKR_USER_PIN_NOT_INITIALIZED;
        if (!x.anyLogin)
            return CKR_USER_NOT_LOGGED_IN;
        // The label comes as a fixed field without a sure end, so exactly kLabelSize bytes are
        // taken, cut at the first zero and freed of trailing blanks. C_GetTokenInfo puts the
        // blanks back when it reads the label out.
        std::string l(reinterpret_cast<const char*>(data), kLabelSize);
        l = l.substr(0, l.find('\0'));
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        *x.len = 0;
        return x.change([&](Card& card) {
            card.label = l;
            return CKR_OK;
        });
    }
    case KorControl::SetExpiry:
        // The four bytes go into the block as they came, so C_GetParameters gives them back
        // unchanged. The lambda reads data during the call, while the caller's buffer is still
        // there.
        return x.personalizedOnly(
            4, [&](Card& card) { std::memcpy(card.block.data() + BlockAt::Expires, data, 4); });
    case KorControl::SetValidSeconds:
        return x.personalizedOnly(
            4, [&](Card& card) { std::memcpy(card.block.data() + BlockAt::ValidFor, data, 4); });
    case KorControl::MustChangeUnlock:
        return x.personalizedOnly(
            1, [&](Card& card) { card.block[BlockAt::MustChangeUn] = data[0] ? 1 : 0; });
    case KorControl::SetValidFlag:
        return x.personalizedOnly(1, [&](Card& card) {
            card.validFlag = data[0] != 0;
            // The flag lives in two places, the card's own field and the block. Both are written,
            // so GetValidFlag and GetParameters agree.
            card.block[BlockAt::ValidFlag] = card.validFlag ? 1 : 0;
        });
    default:
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
}

}  // namespace

// The answer for an entry point the module lacks. It still goes through run(), so faults and the
// initialization check apply, and a bad handle or slot gets its own error before the caller hears
// that the function is not supported.
CK_RV notSupported(const char* call, const Target& target)
{
    return run(call, -1, target, [&](Ctx& c) -> CK_RV {
        if (target.kind == Target::Session) {
            const CK_RV rv = sessionCard(c, target.id);
            if (rv != CKR_OK)
                return rv;
        } else if (target.kind == Target::Slot && !c.m.lab.findSlot(target.id)) {
            return CKR_SLOT_ID_INVALID;
        }
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

}  // namespace korp11

using namespace korp11;
using namespace korlab;

extern "C" {

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    try {
        // No module lock is taken and mod() is not touched; the lab is read into locals, so this
        // works in whatever state the module is.
        if (!list)
            return CKR_ARGUMENTS_BAD;
        // Also before C_Initialize: a fault may be set on it, so the lab is read here.
        Store store;
        Lab lab;
        // A lab that cannot be read is passed over here, so that the caller still gets its
        // function list and meets the problem in a later call.
        if (store.load(lab, nullptr, nullptr, false)) {
            CK_RV rv = CKR_OK;
            if (takeFault(store, lab, nullptr, "C_GetFunctionList", -1, rv))
                return rv;
        }
        // Built once, on the first call that gets this far; later calls hand out the same table,
        // so a caller may keep the pointer.
        static CK_FUNCTION_LIST functions = [] {
            CK_FUNCTION_LIST f{};
            fillFunctionList(f);
            return f;
        }();
        *list = &functions;
        return CKR_OK;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV C_Initialize(CK_VOID_PTR initArgs)
{
    try {
        // Does not go through run(), which refuses everything until initialized is set. The mutex
        // is held to the end, so no other call sees a half-made state.
        Module& m = mod();
        std::lock_guard<FairMutex> guard(m.mutex);
        if (m.initialized)
            return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (initArgs) {
            auto* a = static_cast<CK_C_INITIALIZE_ARGS*>(initArgs);
            if (a->pReserved)
                return CKR_ARGUMENTS_BAD;
            // Counts the callbacks given: Cryptoki wants all four or none, so 1 to 3 is a bad
            // argument.
            const int given =
                !!a->CreateMutex + !!a->DestroyMutex + !!a->LockMutex + !!a->UnlockMutex;
            if (given != 0 && given != 4)
                return CKR_ARGUMENTS_BAD;
            // The module locks with its own mutexes and does not call the caller's, so a caller
            // that insists on his callbacks alone has to be refused. With CKF_OS_LOCKING_OK set as
            // well, the callbacks are ignored.
            if (given == 4 && !(a->flags & CKF_OS_LOCKING_OK))
                return CKR_CANT_LOCK;
            // Stands in for a module that cannot be called from several threads.
            const char* mode = std::getenv("KORSIM_OS_LOCKING");
            const std::string refusal = mode ? mode : "";
            // "reject" turns down any call that brings arguments; "refuse" turns down just those
            // that ask for the system's locking without callbacks of their own. A call with null
            // arguments passes in either mode.
            if (refusal == "reject")
                return CKR_ARGUMENTS_BAD;
            if (refusal == "refuse" && given == 0 && (a->flags & CKF_OS_LOCKING_OK))
                return CKR_CANT_LOCK;
        }
        m.store.reset(new Store(labDir()));
        // Together with the new Store this forces a real load, whatever stamp and counter are left
        // from an earlier run.
        m.labOk = false;
        m.refresh();
        // A damaged state shows as no readers until it is repaired (korsim reset); the
        // loader of the tool would otherwise keep the failed start for the whole run.
        CK_RV rv = CKR_OK;
        // Returning here leaves initialized false, so the caller may try again, and a counted
        // fault is then one call nearer its end.
        if (takeFault(*m.store, m.lab, nullptr, "C_Initialize", -1, rv))
            return rv;
        m.refresh();
        // Events before this point are old news: the slot list shows their outcome.
        m.seenEvents.clear();
        m.seenInstance = m.lab.instance;
        // A reader at 5 events starts at 5 here, so its next event is the first reported. A reader
        // added later has no entry and starts from 0.
        for (const Reader& r : m.lab.readers)
            m.seenEvents[r.slotId] = r.events;
        m.sessions.clear();
        m.rights.clear();
        // Set last, after the steps that can throw; an exception before this point leaves the
        // module uninitialized.
        m.initialized = true;
        return CKR_OK;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV C_Finalize(CK_VOID_PTR reserved)
{
    if (reserved)
        return CKR_ARGUMENTS_BAD;
    return run("C_Finalize", -1, Target::none(), [&](Ctx& c) -> CK_RV {
        // Calls that are waiting out a latency, a prompt or a key generation see this when they
        // take the mutex back, and end with CKR_CRYPTOKI_NOT_INITIALIZED. The store and the cached
        // lab stay until the next C_Initialize.
        c.m.initialized = false;
        c.m.sessions.clear();
        c.m.rights.clear();
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR info)
{
    return run("C_GetInfo", -1, Target::none(), [&](Ctx&) -> CK_RV {
        if (!info)
            return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        info->cryptokiVersion.major = 2;
        info->cryptokiVersion.minor = 40;
        padCopy(info->manufacturerID, sizeof info->manufacturerID, "Nordkey Card Lab");
        padCopy(info->libraryDescription, sizeof info->libraryDescription,
                "Nordkey lab Cryptoki module");
        info->libraryVersion.major = 1;
        info->libraryVersion.minor = 0;
        return CKR_OK;
    });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR n)
{
    return run("C_GetSlotList", -1, Target::none(), [&](Ctx& c) -> CK_RV {
        if (!n)
            return CKR_ARGUMENTS_BAD;
        // Counted, then written: the listener lists the slots on every pass.
        const auto listed = [&](const Reader& r) { return !tokenPresent || !r.cardId.empty(); };
        // Counting and writing happen under one hold of the mutex, so the list written below has
        // exactly count entries.
        const CK_ULONG count =
            CK_ULONG(std::count_if(c.m.lab.readers.begin(), c.m.lab.readers.end(), listed));
        if (!list) {
            *n = count;
            return CKR_OK;
        }
        // Nothing is written to a list that is too short; the caller gets the number needed and
        // can ask again. As readers may come and go between two calls, the second may fail the
        // same way.
        if (*n < count) {
            *n = count;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (const Reader& r : c.m.lab.readers)
            if (listed(r))
                *list++ = r.slotId;
        *n = count;
        return CKR_OK;
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    return run("C_GetSlotInfo", -1, Target::readerOnly(slot), [&](Ctx& c) -> CK_RV {
        // The call succeeds with an empty reader too, since the slot exists without a card;
        // CKF_TOKEN_PRESENT tells the difference.
        const Reader* r = c.m.lab.findSlot(slot);
        if (!r)
            return CKR_SLOT_ID_INVALID;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        std::memset(info, 0, sizeof *info);
        padCopy(info->slotDescription, sizeof info->slotDescription, r->name);
        padCopy(info->manufacturerID, sizeof info->manufacturerID, "Nordkey Card Lab");
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
        if (!r->cardId.empty())
            info->flags |= CKF_TOKEN_PRESENT;
        info->hardwareVersion.major = 1;
        info->firmwareVersion.major = 1;
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    return run("C_GetTokenInfo", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        const Card& k = *c.card;
        std::memset(info, 0, sizeof *info);
        padCopy(info->label, sizeof info->label, k.label);
        padCopy(info->manufacturerID, sizeof info->manufacturerID, "Nordkey");
        padCopy(info->model, sizeof info->model, "Nordkey Lab");
        padCopy(info->serialNumber, sizeof info->serialNumber, k.serial);
        info->flags = CKF_RNG | CKF_LOGIN_REQUIRED;
        if (k.personalized)
            info->flags |= CKF_TOKEN_INITIALIZED;
        if (k.userPin.set)
            info->flags |= CKF_USER_PIN_INITIALIZED;
        // The test for a set PIN keeps a card without one from being shown as locked.
        if (k.userPin.set && locked(k.userRetries, k.userMax))
            info->flags |= CKF_USER_PIN_LOCKED;
        if (k.personalized && locked(k.soRetries, k.soMax))
            info->flags |= CKF_SO_PIN_LOCKED;
        if (k.mustChange)
            info->flags |= CKF_USER_PIN_TO_BE_CHANGED;
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        // Counts this process's sessions on the present insertion; sessions left from an earlier
        // one are still in the map but belong to a card that was taken out.
        CK_ULONG open = 0;
        for (const auto& kv : c.m.sessions)
            if (CardKey(kv.second.cardId, kv.second.insertSeq) == keyOf(k))
                ++open;
        info->ulSessionCount = open;
        info->ulRwSessionCount = open;
        // The same limit of 64 that C_InitToken and C_SetPIN put on a new SO PIN. The user PIN's
        // own length rule comes from the card's block.
        info->ulMaxPinLen = 64;
        info->ulMinPinLen = 0;
        info->ulTotalPublicMemory = k.totalMemory;
        info->ulFreePublicMemory = k.freeMemory;
        info->ulTotalPrivateMemory = k.totalMemory;
        info->ulFreePrivateMemory = k.freeMemory;
        info->hardwareVersion.major = 1;
        info->firmwareVersion.major = k.fwMajor;
        info->firmwareVersion.minor = k.fwMinor;
        // CKF_CLOCK_ON_TOKEN is not set, so the time has no meaning; it is filled with blanks like
        // the other text fields.
        std::memset(info->utcTime, ' ', sizeof info->utcTime);
        return CKR_OK;
    });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved)
{
    if (!slot || reserved)
        return CKR_ARGUMENTS_BAD;
    // Polls, and each pass is a run() of its own, so the mutex is free during the sleep and other
    // calls go on. A C_Finalize in another thread ends the wait: the next pass returns
    // CKR_CRYPTOKI_NOT_INITIALIZED.
    for (;;) {
        bool found = false;
        const CK_RV rv = run("C_WaitForSlotEvent", -1, Target::none(), [&](Ctx& c) -> CK_RV {
            for (const Reader& r : c.m.lab.readers) {
                // Makes an entry of 0 for a reader not seen before, so its events so far are
                // reported as new.
                uint64_t& seen = c.m.seenEvents[r.slotId];
                if (r.events > seen) {
                    // Steps by one and does not jump to the present count. With 5 events and 3
                    // seen, the next two calls both report this slot, and the third finds nothing
                    // new.
                    ++seen;  // each insertion and removal once
                    *slot = r.slotId;
                    found = true;
                    return CKR_OK;
                }
            }
            return CKR_NO_EVENT;
        });
        // Any result but "no event" ends the loop, injected faults and errors included. Without
        // CKF_DONT_BLOCK the caller gets CKR_NO_EVENT only in the sense that another pass follows.
        if (found || rv != CKR_NO_EVENT || (flags & CKF_DONT_BLOCK))
            return rv;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR n)
{
    return run("C_GetMechanismList", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        if (!n)
            return CKR_ARGUMENTS_BAD;
        const CK_ULONG count = CK_ULONG(sizeof kMechanisms / sizeof kMechanisms[0]);
        if (!list) {
            *n = count;
            return CKR_OK;
        }
        if (*n < count) {
            *n = count;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (CK_ULONG i = 0; i < count; ++i)
            list[i] = kMechanisms[i].type;
        *n = count;
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info)
{
    // The mechanism is passed as the fault code, so a lab can make the query fail for one
    // mechanism and answer for the rest.
    return run("C_GetMechanismInfo", long(type), Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        const Mechanism* m = mechanism(type);
        if (!m)
            return CKR_MECHANISM_INVALID;
        info->ulMinKeySize = m->minBits;
        info->ulMaxKeySize = m->maxBits;
        info->flags = m->flags;
        return CKR_OK;
    });
}

CK_RV C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label)
{
    return run("C_InitToken", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        if (!label || (!pin && pinLen))
            return CKR_ARGUMENTS_BAD;
        const CardKey key = keyOf(*c.card);
        // Cryptoki does not allow a token to be initialized while it has open sessions. Only this
        // process's sessions can be seen from here.
        if (processHasSessions(c.m, key))
            return CKR_SESSION_EXISTS;
        const Rights rightsNow = c.rightsOf(*c.card);
        rv = c.modifyCard(slot, key, [&](Lab& lab, Card& card, bool& commit) -> CK_RV {
            if (card.personalized) {
                // Initializing again takes the current SO credential.
                if (locked(card.soRetries, card.soMax))
                    return CKR_PIN_LOCKED;
                if (!soCredentialOk(lab, card, rightsNow, pin, pinLen)) {
                    // A wrong credential costs a try only where tries are limited. The commit goes
                    // with the error, as a counter lowered in memory alone would leave the number
                    // of guesses open.
                    if (card.soMax > 0) {
                        --card.soRetries;
                        commit = true;
                    }
                    return CKR_PIN_INCORRECT;
                }
            }
            // A card initialized without a block loaded first gets the default one, which then
            // sets the retry limits and the kind of administrator below.
            if (!card.hasBlock) {
                card.block = defaultBlock(false);
                card.hasBlock = true;
            }
            std::string adminKey;
            PinRecord soPin;
            AdminKind kind;
            // The block decides what pin means. For a key administrator the length tells: 0 bytes
            // take the derived key; 8, 16 or 24 bytes are the key itself, stored as hex; anything
            // else is refused. Otherwise it is an SO PIN of 1 to 64 bytes.
            if (card.block[BlockAt::DesAdmin] == 1) {
                if (pinLen == 0) {
                    kind = AdminKind::DerivedKey;
                } else if (pinLen == 8 || pinLen == 16 || pinLen == 24) {
                    kind = AdminKind::Key;
                    adminKey = toHex(pin, pinLen);
                } else {
                    return CKR_PIN_LEN_RANGE;
                }
            } else {
                if (pinLen == 0 || pinLen > 64)
                    return CKR_PIN_LEN_RANGE;
                kind = AdminKind::SoPin;
                soPin = hashPin(pin, pinLen);
            }
            // Cryptoki passes the label as a fixed field filled with blanks and without a
            // terminator, so its length is not measured but given.
            std::string l(reinterpret_cast<const char*>(label), kLabelSize);
            while (!l.empty() && (l.back() == ' ' || l.back() == '\0'))
                l.pop_back();
            // Saved across eraseCard, which clears the block along with everything else. The new
            // credential and the label are held in locals for the same reason.
            const auto block = card.block;
            eraseCard(card);
            card.hasBlock = true;
            card.block = block;
            card.label = l;
            card.personalized = true;
            card.adminKind = kind;
            card.soPin = soPin;
            card.adminKey = adminKey;
            card.validFlag = card.block[BlockAt::ValidFlag] != 0;
            // Both counters start full, at the limits the block sets. The user PIN itself is not
            // set yet; C_InitPIN does that later.
            card.soMax = card.soRetries = soAttemptsOf(card.block);
            card.userMax = card.userRetries = userAttemptsOf(card.block);
            commit = true;
            return CKR_OK;
        });
        if (rv == CKR_OK) {
            Rights& r = c.m.rights[key];
            // Earlier log-ins and answered challenges were proved to the old administrator's
            // credential, so they are dropped. initRights then lets this process log in with an
            // empty SO PIN if the new card uses a derived key.
            r = Rights();
            r.initRights = true;
        }
        return rv;
    });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return run("C_InitPIN", -1, Target::session(h),
               [&](Ctx& c) { return setUserPin(c, h, pin, len, false); });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLen)
{
    return run("C_SetPIN", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!oldPin || !newPin)
            return CKR_ARGUMENTS_BAD;
        if (!(c.session->flags & CKF_RW_SESSION))
            return CKR_SESSION_READ_ONLY;
        if (!c.card->personalized)
            return CKR_USER_PIN_NOT_INITIALIZED;
        // Decides whose PIN is changed: the SO's if the SO is logged in, otherwise the user's,
        // which needs no log-in, as the old PIN is the proof.
        const bool so = c.rightsOf(*c.card).user == CKU_SO;
        const Rights rightsNow = c.rightsOf(*c.card);
        return c.modifyCard(
            c.session->slot, keyOf(*c.card), [&](Lab& lab, Card& card, bool& commit) -> CK_RV {
                if (so) {
                    if (card.adminKind != AdminKind::SoPin)
                        return CKR_TOKEN_WRITE_PROTECTED;  // a key is not changed as a PIN
                    if (locked(card.soRetries, card.soMax))
                        return CKR_PIN_LOCKED;
                    // The old PIN is checked before the length of the new one, so a bad new PIN
                    // does not spare a wrong old one its cost.
                    if (!soCredentialOk(lab, card, rightsNow, oldPin, oldLen)) {
                        if (card.soMax > 0) {
                            --card.soRetries;
                            commit = true;
                        }
                        return CKR_PIN_INCORRECT;
                    }
                    if (newLen == 0 || newLen > 64)
                        return CKR_PIN_LEN_RANGE;
                    card.soPin = hashPin(newPin, newLen);
                    card.soRetries = card.soMax;
                    commit = true;
                    return CKR_OK;
                }
                if (!card.userPin.set)
                    return CKR_USER_PIN_NOT_INITIALIZED;
                if (locked(card.userRetries, card.userMax))
                    return CKR_PIN_LOCKED;
                if (!verifyPin(card.userPin, oldPin, oldLen)) {
                    if (card.userMax > 0) {
                        --card.userRetries;
                        commit = true;
                    }
                    return CKR_PIN_INCORRECT;
                }
                const CK_RV ruleRv = pinRuleResult(card, newPin, newLen);
                if (ruleRv != CKR_OK) {
                    // The old PIN was right, so the tries are refilled even though the new one is
                    // refused. With 1 of 3 left this commits a 3; with all 3 left nothing has
                    // changed and the store is not written.
                    commit = card.userRetries != card.userMax;
                    card.userRetries = card.userMax;
                    return ruleRv;
                }
                card.userPin = hashPin(newPin, newLen);
                card.userRetries = card.userMax;
                // The holder has chosen a PIN of his own, which is what the must-change mark asked
                // for. setUserPin, the administrator's way, does not clear it.
                card.mustChange = false;
                commit = true;
                return CKR_OK;
            });
    });
}

CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR h)
{
    return run("C_OpenSession", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        if (!h)
            return CKR_ARGUMENTS_BAD;
        if (!(flags & CKF_SERIAL_SESSION))
            return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        // While the SO is logged in, sessions have to be read-write. C_Login keeps the same rule
        // from the other side by refusing the SO while a read-only session is open.
        if (!(flags & CKF_RW_SESSION) && c.rightsOf(*c.card).user == CKU_SO)
            return CKR_SESSION_READ_WRITE_SO_EXISTS;
        // Records the insertion found now, which sessionCard compares on each later use. A log-in
        // already made by this process holds for the new session too, as rights are kept by card
        // and not by session.
        Session s;
        s.slot = slot;
        s.cardId = c.card->id;
        s.insertSeq = c.card->insertSeq;
        s.flags = flags;
        *h = c.m.nextSession++;
        c.m.sessions[*h] = s;
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE h)
{
    return run("C_CloseSession", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = sessionCard(c, h);
        // A removed card does not stop the close: the session is dropped all the same and
        // CKR_DEVICE_REMOVED is returned at the end, so dead sessions do not pile up.
        if (rv == CKR_SESSION_HANDLE_INVALID)
            return rv;
        // Copied before the erase, which destroys the session that c.session points to.
        const CardKey key(c.session->cardId, c.session->insertSeq);
        c.m.sessions.erase(h);
        if (!processHasSessions(c.m, key)) {
            // Looked up with find, so that closing a session on a card already gone does not
            // create an empty entry for it.
            auto it = c.m.rights.find(key);
            if (it != c.m.rights.end())
                it->second.user = kNobody;  // the last session ends the log-in
        }
        return rv;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slot)
{
    return run("C_CloseAllSessions", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        // An empty reader is no error, since sessions of a card that was pulled must still be
        // closable.
        if (!c.m.lab.findSlot(slot))
            return CKR_SLOT_ID_INVALID;
        for (auto it = c.m.sessions.begin(); it != c.m.sessions.end();) {
            if (it->second.slot == slot) {
                // Ends the log-in for whichever insertion the session belonged to; the slot may
                // hold sessions of more than one. What was verified since insertion is kept, as in
                // C_CloseSession.
                auto r = c.m.rights.find(CardKey(it->second.cardId, it->second.insertSeq));
                if (r != c.m.rights.end())
                    r->second.user = kNobody;
                it = c.m.sessions.erase(it);
            } else {
                ++it;
            }
        }
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info)
{
    return run("C_GetSessionInfo", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!info)
            return CKR_ARGUMENTS_BAD;
        const bool rw = c.session->flags & CKF_RW_SESSION;
        const CK_USER_TYPE user = c.rightsOf(*c.card).user;
        std::memset(info, 0, sizeof *info);
        info->slotID = c.session->slot;
        info->flags = c.session->flags;
        // The SO has one state, since a read-only session cannot exist beside his log-in. For the
        // user and for nobody the session's own flag picks between the read-write and the
        // read-only state.
        if (user == CKU_SO)
            info->state = CKS_RW_SO_FUNCTIONS;
        else if (user == CKU_USER)
            info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        else
            info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        return CKR_OK;
    });
}

CK_RV C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen)
{
    return run("C_Login", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        // A lambda because it runs twice, before the prompt and after it. It also sets c.session,
        // c.reader and c.card anew, which the second run needs, as the old pointers do not survive
        // the refresh.
        auto check = [&]() -> CK_RV {
            CK_RV rv = sessionCard(c, h);
            if (rv != CKR_OK)
                return rv;
            if (userType != CKU_SO && userType != CKU_USER)
                return CKR_USER_TYPE_INVALID;
            const Card& k = *c.card;
            if (!k.personalized || (userType == CKU_USER && !k.userPin.set))
                return CKR_USER_PIN_NOT_INITIALIZED;
            const CK_USER_TYPE now = c.rightsOf(k).user;
            if (now == userType)
                return CKR_USER_ALREADY_LOGGED_IN;
            if (now != kNobody)
                return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
            // Counts this process's read-only sessions on the card, the counterpart of the test in
            // C_OpenSession.
            if (userType == CKU_SO && processHasSessions(c.m, keyOf(k), true))
                return CKR_SESSION_READ_ONLY_EXISTS;
            // Checked before the prompt, so the holder is not asked for a PIN that the card would
            // refuse anyway.
            const bool isLocked = userType == CKU_SO ? locked(k.soRetries, k.soMax)
                                                     : locked(k.userRetries, k.userMax);
            return isLocked ? CKR_PIN_LOCKED : CKR_OK;
        };
        CK_RV rv = check();
        if (rv != CKR_OK)
            return rv;

        std::string asked;
        const uint8_t* p = pin;
        size_t n = pinLen;
        if (!pin) {
            // No PIN given: the card's own prompt asks for it, without holding the module.
            const std::string prompt =
                std::string(userType == CKU_SO ? "Enter the SO PIN" : "Enter the user PIN") +
                " of the card labeled \"" + c.card->label + "\" in \"" + c.reader->name + "\"";
            // Nor the reader: the card is idle while the holder types.
            c.lock.unlock();
            // C_GenerateRandom, C_Sign and other calls on this reader can go on while the prompt
            // is open, which may take minutes.
            if (c.cardTurn.owns_lock())
                c.cardTurn.unlock();
            const Asked a = askPin(prompt, asked);
            // Asks whether there is a turn to take back, not whether it is held. It is taken
            // before the module mutex, the same order as in run(); the reverse could deadlock with
            // a call that holds the turn and waits for the mutex.
            if (c.cardTurn.mutex())
                c.cardTurn.lock();
            c.lock.lock();
            if (!c.m.initialized) {
                cleanse(asked);
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
            c.m.refresh();
            // A prompt that could not start: said on stderr, and a failure the caller can
            // tell from a refused PIN.
            if (a != Asked::Pin)
                return a == Asked::Cancelled ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
            // While the prompt was open the card may have been pulled, the session closed, another
            // log-in made or the PIN locked, so the earlier answer no longer counts.
            rv = check();
            if (rv != CKR_OK) {
                cleanse(asked);
                return rv;
            }
            p = reinterpret_cast<const uint8_t*>(asked.data());
            n = asked.size();
        }
        const Rights rightsNow = c.rightsOf(*c.card);
        const CardKey key = keyOf(*c.card);
        rv = c.modifyCard(c.session->slot, key, [&](Lab& lab, Card& card, bool& commit) -> CK_RV {
            // A reference into the card being changed, so that one piece of code lowers or refills
            // whichever counter the log-in concerns.
            int& left = userType == CKU_SO ? card.soRetries : card.userRetries;
            const int max = userType == CKU_SO ? card.soMax : card.userMax;
            const bool ok = userType == CKU_SO ? soCredentialOk(lab, card, rightsNow, p, n)
                                               : verifyPin(card.userPin, p, n);
            if (!ok) {
                if (max > 0) {
                    --left;
                    commit = true;
                }
                return CKR_PIN_INCORRECT;
            }
            // A right PIN refills the tries, and the store is written only if some had been used.
            // The common log-in with all tries left changes nothing and costs no commit.
            commit = left != max;
            left = max;
            return CKR_OK;
        });
        cleanse(asked);
        if (rv == CKR_OK) {
            // Uses the saved key, because modifyCard has set c.card to null. The log-in is noted
            // after the store step has succeeded, and it holds for all of this process's sessions
            // on the card.
            Rights& r = c.m.rights[key];
            r.user = userType;
            if (userType == CKU_SO)
                r.soVerified = true;
        }
        return rv;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE h)
{
    return run("C_Logout", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        Rights& r = c.rightsOf(*c.card);
        if (r.user == kNobody)
            return CKR_USER_NOT_LOGGED_IN;
        // Ends the log-in for every session of this process on the card. soVerified and crAuth are
        // kept, as they last until the card leaves the reader.
        r.user = kNobody;
        return CKR_OK;
    });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG len)
{
    return run("C_GenerateRandom", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!out && len)
            return CKR_ARGUMENTS_BAD;
        // Made in a buffer of its own and then copied. With len 0 there is nothing to copy, so a
        // null out is accepted.
        const Bytes b = randomBytes(len);
        std::copy(b.begin(), b.end(), out);
        return CKR_OK;
    });
}

// ---- vendor functions ---------------------------------------------------

CK_RV C_Control(CK_SLOT_ID slot, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    // The control code is passed as the fault code, so a fault can be set for one code and leave
    // the others working.
    return run("C_Control", long(code), Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        // Built after slotCard has succeeded, as its constructor reads c.card. It lives as long as
        // this body, and so do the references it holds.
        ControlCall x(c, slot, data, len);
        switch (code) {
        case KorControl::SetParameters:
            return setParameters(x);
        case KorControl::GetParameters:
            return getParameters(x);
        case KorControl::UserStatus:
        case KorControl::AdminStatus:
        case KorControl::DivData:
        case KorControl::CardInfo:
        case KorControl::GetValidFlag:
            return readState(x, code);
        case KorControl::Erase:
        case KorControl::AbandonPers:
            return eraseOrAbandon(x, code);
        default:
            return changeSetting(x, code);
        }
    });
}

CK_RV C_Control2(const char* readerName, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    // Addressed by the reader's name and not by slot. The null test is in the body, so the
    // initialization check in run() comes first.
    return run("C_Control2", long(code), Target::byReader(readerName), [&](Ctx& c) -> CK_RV {
        if (!readerName)
            return CKR_ARGUMENTS_BAD;
        c.reader = c.m.lab.findReader(readerName);
        if (!c.reader)
            return CKR_SLOT_ID_INVALID;
        c.card = c.m.lab.cardIn(*c.reader);
        if (!c.card)
            return CKR_TOKEN_NOT_PRESENT;
        const CK_SLOT_ID slot = c.reader->slotId;
        const CardKey key = keyOf(*c.card);
        const bool keyCard =
            c.card->adminKind == AdminKind::Key || c.card->adminKind == AdminKind::DerivedKey;
        CK_RV rv;
        switch (code) {
        case KorControl2::GetChallenge: {
            if ((rv = needBuffer(data, len, 8)) != CKR_OK)
                return rv;
            if (!keyCard)
                return CKR_FUNCTION_FAILED;
            // Made before the store is opened, so the bytes stored and the bytes given to the
            // caller come from the same value.
            const Bytes ch = randomBytes(8);
            rv = c.modifyCard(slot, key, [&](Lab&, Card& card, bool& commit) {
                std::copy(ch.begin(), ch.end(), card.challenge.begin());
                card.challengePending = true;
                commit = true;
                return CKR_OK;
            });
            // The caller sees the challenge only once it is stored. Asking again overwrites the
            // earlier one, so an answer to that one will fail.
            if (rv == CKR_OK) {
                std::copy(ch.begin(), ch.end(), data);
                *len = 8;
            }
            return rv;
        }
        case KorControl2::SendResponse: {
            if ((rv = needBuffer(data, len, 8)) != CKR_OK)
                return rv;
            uint8_t given[8];
            // Taken out of the caller's buffer before the update, which then works on a fixed
            // copy.
            std::memcpy(given, data, 8);
            rv = c.modifyCard(slot, key, [&](Lab& lab, Card& card, bool& commit) -> CK_RV {
                if (!card.challengePending)
                    return CKR_OPERATION_NOT_INITIALIZED;
                card.challengePending = false;  // one answer per challenge
                // Set before the checks that follow, so the challenge is used up and the lowered
                // counter is stored on every way out below, errors included.
                commit = true;
                if (locked(card.soRetries, card.soMax))
                    return CKR_PIN_LOCKED;
                uint8_t want[8];
                const bool ok = cardResponse(lab, card, card.challenge.data(), want) &&
                                sameBytes(want, given, 8);
                cleanse(want, sizeof want);
                if (!ok) {
                    // Answers share the SO's retry counter. With 3 allowed and 1 left, a wrong
                    // answer brings it to 0, and the next challenge is met with CKR_PIN_LOCKED.
                    if (card.soMax > 0)
                        --card.soRetries;
                    return CKR_PIN_INCORRECT;
                }
                // A right answer fills the counter again, as a right SO log-in does.
                card.soRetries = card.soMax;
                return CKR_OK;
            });
            if (rv == CKR_OK)
                c.m.rights[key].crAuth = true;
            *len = 0;
            return rv;
        }
        case KorControl2::AbandonChallenge:
            if (len)
                *len = 0;
            return c.modifyCard(slot, key, [&](Lab&, Card& card, bool& commit) {
                // Writes only if a challenge was open; giving up none is a success that leaves the
                // store alone.
                commit = card.challengePending;
                card.challengePending = false;
                return CKR_OK;
            });
        default:
            return CKR_FUNCTION_NOT_SUPPORTED;
        }
    });
}

CK_RV C_InitPIN2(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR pin, CK_ULONG len, CK_ULONG flag)
{
    return run("C_InitPIN2", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        // Refused before the session is looked at, so a flag other than 0 or 1 gives
        // CKR_ARGUMENTS_BAD even on a dead session.
        if (flag > 1)
            return CKR_ARGUMENTS_BAD;
        return setUserPin(c, h, pin, len, flag == 1);
    });
}

CK_RV C_DeleteMF(CK_SLOT_ID slot)
{
    return run("C_DeleteMF", -1, Target::slot(slot), [&](Ctx& c) -> CK_RV {
        const CK_RV rv = slotCard(c, slot);
        if (rv != CKR_OK)
            return rv;
        const Card& k = *c.card;
        if (k.personalized && !(k.hasBlock && k.block[BlockAt::Wipe]))
            return CKR_FUNCTION_REJECTED;  // the block does not allow a wipe
        const CardKey key = keyOf(k);
        const CK_RV r = c.modifyCard(slot, key, [](Lab&, Card& card, bool& commit) {
            eraseCard(card);
            commit = true;
            return CKR_OK;
        });
        // The card's contents are gone, and with them what this process had proved to it; its open
        // sessions fall back to the public state.
        if (r == CKR_OK)
            c.m.rights[key] = Rights();
        return r;
    });
}

CK_RV C_GetSupportedCards(CK_BYTE_PTR names, CK_ULONG_PTR len)
{
    return run("C_GetSupportedCards", -1, Target::none(), [&](Ctx&) -> CK_RV {
        // The size counts both zeros, the written one and the one the compiler adds: 16 letters
        // and blanks plus 2 make 18 bytes, and sizeof gives exactly that.
        static const char list[] = "Nordkey Lab Card\0";  // a list of names, ended by an empty one
        if (!len)
            return CKR_ARGUMENTS_BAD;
        if (!names) {
            *len = sizeof list;
            return CKR_OK;
        }
        if (*len < sizeof list) {
            *len = sizeof list;
            return CKR_BUFFER_TOO_SMALL;
        }
        std::memcpy(names, list, sizeof list);
        *len = sizeof list;
        return CKR_OK;
    });
}

// ---- objects ----------------------------------------------------------------

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    return run("C_FindObjectsInit", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (c.session->finding)
            return CKR_OPERATION_ACTIVE;
        Attrs want;
        if (count && !templ)
            return CKR_ARGUMENTS_BAD;
        // Sizes are not checked here as in readTemplate: a value of the wrong size simply equals
        // nothing and the search comes back empty.
        for (CK_ULONG i = 0; i < count; ++i) {
            if (templ[i].ulValueLen && !templ[i].pValue)
                return CKR_ARGUMENTS_BAD;
            const auto* p = static_cast<const uint8_t*>(templ[i].pValue);
            want[templ[i].type] = Bytes(p, p + templ[i].ulValueLen);
        }
        std::vector<CK_OBJECT_HANDLE> found;
        // An object matches when it has every wanted attribute with exactly the same bytes, so an
        // empty template matches all visible objects. The handles are fixed now: objects added
        // later are not found, and one destroyed later is still listed.
        for (const CardObject& o : c.card->objects) {
            if (!visible(c, o))
                continue;
            bool match = true;
            for (const auto& kv : want) {
                auto it = o.attrs.find(kv.first);
                if (it == o.attrs.end() || it->second != kv.second) {
                    match = false;
                    break;
                }
            }
            if (match)
                found.push_back(o.handle);
        }
        c.session->found = found;
        c.session->finding = true;
        return CKR_OK;
    });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count)
{
    return run("C_FindObjects", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!c.session->finding)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (!count || (max && !out))
            return CKR_ARGUMENTS_BAD;
        std::vector<CK_OBJECT_HANDLE>& left = c.session->found;
        // Hands out the rest in pieces. With 5 handles and max 2 the calls give 2, 2, 1 and then
        // 0, and the 0 tells the caller that the search is done. It stays active until
        // C_FindObjectsFinal.
        const size_t n = std::min<size_t>(max, left.size());
        std::copy(left.begin(), left.begin() + long(n), out);
        left.erase(left.begin(), left.begin() + long(n));
        *count = n;
        return CKR_OK;
    });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE h)
{
    return run("C_FindObjectsFinal", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!c.session->finding)
            return CKR_OPERATION_NOT_INITIALIZED;
        c.session->finding = false;
        c.session->found.clear();
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                          CK_ULONG count)
{
    return run("C_GetAttributeValue", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        const CardObject* o = c.card->findObject(object);
        if (!o || !visible(c, *o))
            return CKR_OBJECT_HANDLE_INVALID;
        if (count && !templ)
            return CKR_ARGUMENTS_BAD;
        // Every attribute is answered; the result is the last problem met, as the
        // standard has it.
        rv = CKR_OK;
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE& a = templ[i];
            auto it = o->attrs.find(a.type);
            // Tested before the attribute is looked for, so a secret part of a key is reported as
            // sensitive whether or not it is among the stored attributes.
            if (sensitiveAttr(*o, a.type)) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_SENSITIVE;
            } else if (it == o->attrs.end()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_ATTRIBUTE_TYPE_INVALID;
            } else if (!a.pValue) {
                // A null value pointer asks for the length alone, so callers commonly call twice:
                // once for the sizes, then with buffers.
                a.ulValueLen = it->second.size();
            } else if (a.ulValueLen < it->second.size()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
            } else {
                // Reached with a buffer at least as large as the value; the length is then set to
                // the bytes really written.
                std::copy(it->second.begin(), it->second.end(), static_cast<uint8_t*>(a.pValue));
                a.ulValueLen = it->second.size();
            }
        }
        return rv;
    });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR templ, CK_ULONG count,
                     CK_OBJECT_HANDLE_PTR out)
{
    return run("C_CreateObject", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!out)
            return CKR_ARGUMENTS_BAD;
        Attrs a;
        if ((rv = readTemplate(templ, count, a)) != CKR_OK)
            return rv;
        if ((rv = mayWrite(c)) != CKR_OK)
            return rv;
        CardObject o;
        // The caller's attributes are the starting point. Below, assignments override what he
        // gave, while emplace fills in only what he left out.
        o.attrs = a;
        // The lab card takes X.509 certificates; keys come from C_GenerateKeyPair.
        if (!a.count(CKA_CLASS) || !a.count(CKA_VALUE))
            return CKR_TEMPLATE_INCOMPLETE;
        if (ulongAttr(o, CKA_CLASS, 0) != CKO_CERTIFICATE ||
            ulongAttr(o, CKA_CERTIFICATE_TYPE, CKC_X_509) != CKC_X_509)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        if (!flagOf(a, CKA_TOKEN, true))
            return CKR_TEMPLATE_INCONSISTENT;  // the card keeps no session objects
        Bytes subject, issuer, serial;
        // Also the check that the value is a certificate that can be read. The three fields are
        // stored as attributes, so that a search by subject, issuer or serial number finds the
        // object.
        if (!certificateFields(a[CKA_VALUE], subject, issuer, serial))
            return CKR_ATTRIBUTE_VALUE_INVALID;
        o.attrs[CKA_CERTIFICATE_TYPE] = ulongValue(CKC_X_509);
        o.attrs[CKA_TOKEN] = boolValue(true);
        o.attrs[CKA_PRIVATE] = boolValue(flagOf(a, CKA_PRIVATE, false));
        o.attrs[CKA_MODIFIABLE] = boolValue(flagOf(a, CKA_MODIFIABLE, true));
        // Set to false whatever the template says, so a caller cannot mark his own certificate as
        // trusted.
        o.attrs[CKA_TRUSTED] = boolValue(false);
        o.attrs.emplace(CKA_LABEL, Bytes());
        o.attrs.emplace(CKA_ID, Bytes());
        o.attrs.emplace(CKA_SUBJECT, subject);
        o.attrs.emplace(CKA_ISSUER, issuer);
        o.attrs.emplace(CKA_SERIAL_NUMBER, serial);
        std::vector<CK_OBJECT_HANDLE> handles;
        rv = c.modifyCard(c.session->slot, keyOf(*c.card), [&](Lab&, Card& card, bool& commit) {
            const CK_RV r = addObjects(card, {o}, handles);
            commit = r == CKR_OK;
            return r;
        });
        if (rv == CKR_OK)
            *out = handles[0];
        return rv;
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object)
{
    return run("C_DestroyObject", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        const CardObject* o = c.card->findObject(object);
        if (!o || !visible(c, *o))
            return CKR_OBJECT_HANDLE_INVALID;
        if ((rv = mayWrite(c)) != CKR_OK)
            return rv;
        return c.modifyCard(c.session->slot, keyOf(*c.card), [&](Lab&, Card& card, bool& commit) {
            // Looked up once more in the store's card, as another process may have removed the
            // object since the cache was read.
            if (!card.findObject(object))
                return CKR_OBJECT_HANDLE_INVALID;
            card.removeObject(object);
            commit = true;
            return CKR_OK;
        });
    });
}

// A card lets its objects be named after they are made (a key pair's id comes from its
// public key); every other attribute stays as it was made.
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ,
                          CK_ULONG count)
{
    return run("C_SetAttributeValue", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        const CardObject* o = c.card->findObject(object);
        if (!o || !visible(c, *o))
            return CKR_OBJECT_HANDLE_INVALID;
        Attrs a;
        if ((rv = readTemplate(templ, count, a)) != CKR_OK)
            return rv;
        if ((rv = mayWrite(c)) != CKR_OK)
            return rv;
        if (!boolAttr(*o, CKA_MODIFIABLE, true))
            return CKR_ACTION_PROHIBITED;
        // The whole template is checked before anything is changed, so a label given along with a
        // forbidden attribute is not stored either.
        for (const auto& kv : a)
            if (kv.first != CKA_ID && kv.first != CKA_LABEL)
                return CKR_ATTRIBUTE_READ_ONLY;
        return c.modifyCard(c.session->slot, keyOf(*c.card), [&](Lab&, Card& card, bool& commit) {
            CardObject* mine = card.findObject(object);
            if (!mine)
                return CKR_OBJECT_HANDLE_INVALID;
            // The object is written again at its new size, or not at all.
            CardObject changed = *mine;
            for (const auto& kv : a)
                changed.attrs[kv.first] = kv.second;
            // Only growth can fail. Going from 500 to 540 bytes with 30 free is refused; with 100
            // free it leaves 60. Going back to 500 adds 40, and the result is capped at the card's
            // total.
            const uint32_t before = mine->size(), after = changed.size();
            if (after > before && after - before > card.freeMemory)
                return CKR_DEVICE_MEMORY;
            card.freeMemory = std::min(card.totalMemory, card.freeMemory + before - after);
            // Only the attributes are taken over. The copy made for measuring also holds the
            // object's secret, so that is wiped from it on the next line.
            mine->attrs = changed.attrs;
            cleanse(changed.secret);
            commit = true;
            return CKR_OK;
        });
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_ATTRIBUTE_PTR pubTempl,
                        CK_ULONG pubCount, CK_ATTRIBUTE_PTR privTempl, CK_ULONG privCount,
                        CK_OBJECT_HANDLE_PTR pubOut, CK_OBJECT_HANDLE_PTR privOut)
{
    return run("C_GenerateKeyPair", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        if (!mech || !pubOut || !privOut)
            return CKR_ARGUMENTS_BAD;
        if (mech->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN && mech->mechanism != CKM_EC_KEY_PAIR_GEN)
            return CKR_MECHANISM_INVALID;
        Attrs pub, priv;
        if ((rv = readTemplate(pubTempl, pubCount, pub)) != CKR_OK ||
            (rv = readTemplate(privTempl, privCount, priv)) != CKR_OK)
            return rv;
        if ((rv = mayWrite(c)) != CKR_OK)
            return rv;
        // The card's private keys never leave it, and it keeps no session objects.
        if (!flagOf(priv, CKA_SENSITIVE, true) || flagOf(priv, CKA_EXTRACTABLE, false) ||
            !flagOf(priv, CKA_TOKEN, true) || !flagOf(pub, CKA_TOKEN, true))
            return CKR_TEMPLATE_INCONSISTENT;
        const bool rsa = mech->mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN;
        CK_ULONG bits = 0;
        Bytes exponent, ecParams;
        if (rsa) {
            auto it = pub.find(CKA_MODULUS_BITS);
            if (it == pub.end())
                return CKR_TEMPLATE_INCOMPLETE;
            // readTemplate has already made sure that the value is exactly a CK_ULONG long. It is
            // copied because the bytes need not be aligned for one.
            std::memcpy(&bits, it->second.data(), sizeof bits);
            if (!rsaSizeOffered(bits))
                return CKR_KEY_SIZE_RANGE;
            // Without one, an empty exponent is passed on, and the value really used comes back in
            // publicExponent, which is what both key objects store.
            if (pub.count(CKA_PUBLIC_EXPONENT))
                exponent = pub[CKA_PUBLIC_EXPONENT];
        } else {
            auto it = pub.find(CKA_EC_PARAMS);
            if (it == pub.end())
                return CKR_TEMPLATE_INCOMPLETE;
            ecParams = it->second;
        }
        // Saved before the mutex is released, as the session and the card may be gone when it is
        // taken back.
        const CK_SLOT_ID slot = c.session->slot;
        const CardKey key = keyOf(*c.card);
        // The key is made without holding the module: the listener keeps polling meanwhile.
        Bytes modulus, publicExponent, ecPoint;
        std::string secret;
        // Only the module mutex is released. The reader's turn is kept, so other commands to this
        // card wait until the key is there, as they would on a card that is busy.
        c.lock.unlock();
        const CK_RV made = rsa ? generateRsa(bits, exponent, modulus, publicExponent, secret)
                               : generateEc(ecParams, ecPoint, secret);
        c.lock.lock();
        if (!c.m.initialized) {
            cleanse(secret);
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        c.m.refresh();
        if (made != CKR_OK)
            return made;
        // Everything is checked again after the gap: the session may have been closed, the card
        // pulled or the user logged out. The new key is then wiped and nothing is stored.
        if ((rv = sessionCard(c, h)) != CKR_OK || (rv = mayWrite(c)) != CKR_OK) {
            cleanse(secret);
            return rv;
        }
        const CK_KEY_TYPE type = rsa ? CKK_RSA : CKK_EC;
        CardObject pubObj, privObj;
        pubObj.attrs = pub;
        privObj.attrs = priv;
        // What both halves share. Assignments state facts the caller cannot choose, such as the
        // key type and that the key was made here; emplace supplies defaults for what he did not
        // give.
        for (CardObject* o : {&pubObj, &privObj}) {
            o->attrs[CKA_KEY_TYPE] = ulongValue(type);
            o->attrs[CKA_TOKEN] = boolValue(true);
            o->attrs[CKA_LOCAL] = boolValue(true);
            o->attrs[CKA_KEY_GEN_MECHANISM] = ulongValue(mech->mechanism);
            o->attrs[CKA_MODIFIABLE] = boolValue(flagOf(o->attrs, CKA_MODIFIABLE, true));
            o->attrs.emplace(CKA_LABEL, Bytes());
            o->attrs.emplace(CKA_ID, Bytes());
            o->attrs.emplace(CKA_DERIVE, boolValue(false));
            if (rsa) {
                o->attrs[CKA_MODULUS] = modulus;
                o->attrs[CKA_PUBLIC_EXPONENT] = publicExponent;
            } else {
                o->attrs[CKA_EC_PARAMS] = ecParams;
            }
        }
        pubObj.attrs[CKA_CLASS] = ulongValue(CKO_PUBLIC_KEY);
        pubObj.attrs[CKA_PRIVATE] = boolValue(flagOf(pub, CKA_PRIVATE, false));
        pubObj.attrs[CKA_VERIFY] = boolValue(flagOf(pub, CKA_VERIFY, true));
        // Elliptic curve keys do not encrypt in this module, so the flag is false for them
        // whatever the template asks, and CKA_DECRYPT below is treated the same way.
        pubObj.attrs[CKA_ENCRYPT] = boolValue(rsa && flagOf(pub, CKA_ENCRYPT, true));
        pubObj.attrs.emplace(CKA_WRAP, boolValue(false));
        if (rsa)
            pubObj.attrs[CKA_MODULUS_BITS] = ulongValue(bits);
        else
            pubObj.attrs[CKA_EC_POINT] = ecPoint;
        privObj.attrs[CKA_CLASS] = ulongValue(CKO_PRIVATE_KEY);
        privObj.attrs[CKA_PRIVATE] = boolValue(flagOf(priv, CKA_PRIVATE, true));
        // The template was already refused if it asked for anything else, so these four state what
        // holds for every private key made here.
        privObj.attrs[CKA_SENSITIVE] = boolValue(true);
        privObj.attrs[CKA_ALWAYS_SENSITIVE] = boolValue(true);
        privObj.attrs[CKA_EXTRACTABLE] = boolValue(false);
        privObj.attrs[CKA_NEVER_EXTRACTABLE] = boolValue(true);
        privObj.attrs[CKA_ALWAYS_AUTHENTICATE] = boolValue(false);
        privObj.attrs[CKA_SIGN] = boolValue(flagOf(priv, CKA_SIGN, true));
        privObj.attrs[CKA_DECRYPT] = boolValue(rsa && flagOf(priv, CKA_DECRYPT, true));
        privObj.attrs.emplace(CKA_UNWRAP, boolValue(false));
        privObj.secret = secret;
        // The private object now has the key, so the local copy is wiped at once; the object's own
        // copy is wiped after the store step.
        cleanse(secret);
        std::vector<CK_OBJECT_HANDLE> handles;
        rv = c.modifyCard(slot, key, [&](Lab&, Card& card, bool& commit) {
            // Both halves are added in one change or not at all. The public one goes first, so
            // handles[0] is the public key and handles[1] the private one.
            const CK_RV r = addObjects(card, {pubObj, privObj}, handles);
            commit = r == CKR_OK;
            return r;
        });
        cleanse(privObj.secret);
        if (rv == CKR_OK) {
            *pubOut = handles[0];
            *privOut = handles[1];
        }
        return rv;
    });
}

namespace {

// Starts the session's signature or decryption (op) with the key: what may use it (the
// mechanism's flag, the key's attribute) and the key type the mechanism needs.
CK_RV startKeyOp(Ctx& c, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE keyHandle,
                 SignOp Session::*op, CK_FLAGS use, CK_ATTRIBUTE_TYPE permission)
{
    CK_RV rv = sessionCard(c, h);
    if (rv != CKR_OK)
        return rv;
    if (!mech)
        return CKR_ARGUMENTS_BAD;
    // The pointer to member picks the session's sign or decrypt slot, so one of each may be under
    // way at the same time, while a second of the same kind gets CKR_OPERATION_ACTIVE.
    SignOp& started = c.session->*op;
    if (started.active)
        return CKR_OPERATION_ACTIVE;
    if (c.rightsOf(*c.card).user != CKU_USER)
        return CKR_USER_NOT_LOGGED_IN;
    const Mechanism* m = mechanism(mech->mechanism);
    // The table's flag decides what the mechanism may do: CKM_RSA_PKCS has both CKF_SIGN and
    // CKF_DECRYPT, while CKM_SHA256_RSA_PKCS is refused for decryption.
    if (!m || !(m->flags & use))
        return CKR_MECHANISM_INVALID;
    // None of the mechanisms offered takes a parameter, so one with content is an error; a pointer
    // with length 0 is let through.
    if (mech->pParameter && mech->ulParameterLen)
        return CKR_MECHANISM_PARAM_INVALID;
    const CardObject* o = c.card->findObject(keyHandle);
    if (!o || !visible(c, *o))
        return CKR_KEY_HANDLE_INVALID;
    // A missing class or permission reads as 0 or false, so an object that does not say it is a
    // private key for this use is refused.
    if (ulongAttr(*o, CKA_CLASS, 0) != CKO_PRIVATE_KEY || !boolAttr(*o, permission, false))
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    const bool ecMech = mech->mechanism == CKM_ECDSA || mech->mechanism == CKM_ECDSA_SHA256;
    if (ulongAttr(*o, CKA_KEY_TYPE, 0) != (ecMech ? CKK_EC : CKK_RSA))
        return CKR_KEY_TYPE_INCONSISTENT;
    // Written after the last check, so a failed start leaves no trace. Dropping old data makes
    // sure that the first C_SignUpdate starts from nothing.
    started.active = true;
    started.mech = mech->mechanism;
    started.key = keyHandle;
    started.data.clear();
    return CKR_OK;
}

}  // namespace

CK_RV C_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE keyHandle)
{
    // A fault may name the mechanism (C_SignInit:4164): a card that lacks only that one.
    const long code = mech ? long(mech->mechanism) : -1;
    return run("C_SignInit", code, Target::session(h), [&](Ctx& c) -> CK_RV {
        return startKeyOp(c, h, mech, keyHandle, &Session::sign, CKF_SIGN, CKA_SIGN);
    });
}

namespace {

// Signs data with the session's operation: a length query or a buffer too small keeps
// it, everything else ends it.
CK_RV finishSign(Ctx& c, const Bytes& data, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    // Called by C_Sign with its own data and by C_SignFinal with the data gathered in the
    // operation. Both have already resolved the session and the card.
    SignOp& op = c.session->sign;
    if (!op.active)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Each way out that finishes the operation goes through this, which wipes the gathered data
    // and frees the session for the next C_SignInit.
    auto end = [&](CK_RV r) {
        cleanse(op.data);
        op = SignOp();
        return r;
    };
    if (!sigLen)
        return end(CKR_ARGUMENTS_BAD);
    // Checked again at the end, because a logout after C_SignInit must also end the right to use
    // the key.
    if (c.rightsOf(*c.card).user != CKU_USER)
        return end(CKR_USER_NOT_LOGGED_IN);
    const CardObject* o = c.card->findObject(op.key);
    if (!o)
        return end(CKR_KEY_HANDLE_INVALID);
    CK_ULONG need = 0;
    CK_RV rv = signatureLength(o->secret, op.mech, need);
    if (rv != CKR_OK)
        return end(rv);
    // The operation stays active here and just below, so a caller may ask for the length first and
    // then sign without a new C_SignInit.
    if (!sig) {
        *sigLen = need;
        return CKR_OK;
    }
    if (*sigLen < need) {
        *sigLen = need;
        return CKR_BUFFER_TOO_SMALL;
    }
    Bytes out;
    rv = signData(o->secret, op.mech, data, out);
    if (rv == CKR_OK) {
        std::copy(out.begin(), out.end(), sig);
        *sigLen = out.size();
    }
    return end(rv);
}

}  // namespace

CK_RV C_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR sig,
             CK_ULONG_PTR sigLen)
{
    return run("C_Sign", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        // Refused before finishSign is reached, so this error, unlike those found there, leaves
        // the operation active.
        if (len && !data)
            return CKR_ARGUMENTS_BAD;
        return finishSign(c, Bytes(data, data + len), sig, sigLen);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG len)
{
    return run("C_SignUpdate", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        SignOp& op = c.session->sign;
        if (!op.active)
            return CKR_OPERATION_NOT_INITIALIZED;
        if (len && !part)
            return CKR_ARGUMENTS_BAD;
        // Only gathers; the card's key is first used in C_SignFinal. An empty part changes
        // nothing.
        op.data.insert(op.data.end(), part, part + len);
        return CKR_OK;
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR sig, CK_ULONG_PTR sigLen)
{
    return run("C_SignFinal", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        // A copy, because finishSign wipes and resets the operation that holds the original while
        // its argument is still in use.
        const Bytes data = c.session->sign.data;
        return finishSign(c, data, sig, sigLen);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE keyHandle)
{
    const long code = mech ? long(mech->mechanism) : -1;
    return run("C_DecryptInit", code, Target::session(h), [&](Ctx& c) -> CK_RV {
        return startKeyOp(c, h, mech, keyHandle, &Session::decrypt, CKF_DECRYPT, CKA_DECRYPT);
    });
}

// Single-part only, as for signing: a length query or a buffer too small keeps the
// operation, everything else ends it.
CK_RV C_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG len, CK_BYTE_PTR plain,
                CK_ULONG_PTR plainLen)
{
    return run("C_Decrypt", -1, Target::session(h), [&](Ctx& c) -> CK_RV {
        CK_RV rv = sessionCard(c, h);
        if (rv != CKR_OK)
            return rv;
        SignOp& op = c.session->decrypt;
        if (!op.active)
            return CKR_OPERATION_NOT_INITIALIZED;
        auto end = [&](CK_RV r) {
            op = SignOp();
            return r;
        };
        if (!plainLen || (len && !data))
            return end(CKR_ARGUMENTS_BAD);
        if (c.rightsOf(*c.card).user != CKU_USER)
            return end(CKR_USER_NOT_LOGGED_IN);
        const CardObject* o = c.card->findObject(op.key);
        if (!o)
            return end(CKR_KEY_HANDLE_INVALID);
        CK_ULONG most = 0;
        // An upper bound that needs no decryption. The padding hides the true length, so a length
        // query may name more bytes than the plaintext turns out to have.
        if ((rv = decryptedLength(o->secret, op.mech, most)) != CKR_OK)
            return end(rv);
        if (!plain) {
            *plainLen = most;
            return CKR_OK;
        }
        Bytes out;
        rv = decryptData(o->secret, op.mech, Bytes(data, data + len), out);
        // Compared with the real length and not with the bound, so a buffer of 32 bytes is enough
        // for a 32-byte plaintext under a much larger key. If it is too small, the plaintext is
        // wiped and the operation kept for another try.
        if (rv == CKR_OK && *plainLen < out.size()) {
            *plainLen = out.size();
            cleanse(out);
            return CKR_BUFFER_TOO_SMALL;
        }
        if (rv == CKR_OK) {
            std::copy(out.begin(), out.end(), plain);
            *plainLen = out.size();
        }
        cleanse(out);
        return end(rv);
    });
}

}  // extern "C"
