/*
 * Puts a printing layer between the tool and the Cryptoki module: each wrapper forwards its
 * arguments unchanged, then writes the name and the result to standard error. traced() copies the
 * module's list into gModule and hands out gTraced, while traceVendor() does the same for pointers
 * passed by reference; both kinds of wrapper end in say(), which gets its text from resultName().
 * The saved pointers are plain globals without a lock, so one module is served at a time and both
 * functions must finish before other threads call through the wrappers.
 */
#include "token/calltrace.h"

#include <atomic>
#include <cstdio>

#include "token/functionlist.h"

namespace {

std::atomic<bool> gEnabled{false};
// One flag per thread, so silencing one thread leaves the calls of the others printed.
thread_local bool tUntraced = false;

// The module's own entries, behind the traced list; set once per load, before the list is
// handed out.
CK_FUNCTION_LIST gModule{};
CK_FUNCTION_LIST gTraced{};
CK_C_Control gControl = nullptr;
CK_C_Control2 gControl2 = nullptr;
CK_C_InitPIN2 gInitPin2 = nullptr;
CK_C_DeleteMF gDeleteMf = nullptr;
CK_C_GetSupportedCards gSupportedCards = nullptr;

// A negative code means there is no control code to show: code 5 gives "C_Control 5: CKR_OK",
// while -1 gives "C_Login: CKR_OK".
void say(const char* name, long code, CK_RV rv)
{
    if (tUntraced)
        return;
    // Has to outlive the fprintf below, since result may point into it. The longest 64-bit value
    // takes 19 bytes: "0x", 16 digits and the terminator.
    char buffer[32];
    const char* result = NkCallTrace::resultName(rv, buffer, sizeof buffer);
    // One write per line: the station's card threads call at the same time.
    if (code >= 0)
        std::fprintf(stderr, "%s %ld: %s\n", name, code, result);
    else
        std::fprintf(stderr, "%s: %s\n", name, result);
}

// Left undefined, so that a list entry of a type the specialization does not match stops the
// build.
template <typename Fn> struct Traced;

// Takes the argument types out of the entry's pointer type, which gives listed() exactly the
// signature its place in the list demands.
template <typename... A> struct Traced<CK_RV (*)(A...)> {
    using Fn = CK_RV (*)(A...);
    // A plain function pointer carries no context, so the entry and its name are template
    // arguments and each pair becomes a function of its own.
    template <Fn CK_FUNCTION_LIST::*Member, const char* Name> static CK_RV listed(A... a)
    {
        const CK_RV rv = (gModule.*Member)(a...);
        say(Name, -1, rv);
        return rv;
    }
};

// A string literal cannot be a template argument, hence a named array for each function: C_Login
// gets kName_C_Login, holding "C_Login".
#define NK_TRACE_NAME(name) constexpr char kName_##name[] = #name;
NK_CK_FUNCTIONS(NK_TRACE_NAME)
#undef NK_TRACE_NAME

CK_RV tracedControl(CK_SLOT_ID slot, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    const CK_RV rv = gControl(slot, code, data, len);
    say("C_Control", long(code), rv);
    return rv;
}

CK_RV tracedControl2(const char* reader, CK_ULONG code, CK_BYTE_PTR data, CK_ULONG_PTR len)
{
    const CK_RV rv = gControl2(reader, code, data, len);
    say("C_Control2", long(code), rv);
    return rv;
}

CK_RV tracedInitPin2(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_ULONG flag)
{
    const CK_RV rv = gInitPin2(session, pin, pinLen, flag);
    say("C_InitPIN2", -1, rv);
    return rv;
}

CK_RV tracedDeleteMf(CK_SLOT_ID slot)
{
    const CK_RV rv = gDeleteMf(slot);
    say("C_DeleteMF", -1, rv);
    return rv;
}

CK_RV tracedSupportedCards(CK_BYTE_PTR names, CK_ULONG_PTR len)
{
    const CK_RV rv = gSupportedCards(names, len);
    say("C_GetSupportedCards", -1, rv);
    return rv;
}

// One row of kResults. NK_RESULT spells the text from the constant itself, so value and name
// cannot drift apart.
struct CNamedResult {
    CK_RV rv;
    const char* name;
};

// The results a card call gives in practice.
constexpr CNamedResult kResults[] = {
// clang-format off
#define NK_RESULT(name) {name, #name}
    NK_RESULT(CKR_OK),
    NK_RESULT(CKR_CANCEL),
    NK_RESULT(CKR_HOST_MEMORY),
    NK_RESULT(CKR_SLOT_ID_INVALID),
    NK_RESULT(CKR_GENERAL_ERROR),
    NK_RESULT(CKR_FUNCTION_FAILED),
    NK_RESULT(CKR_ARGUMENTS_BAD),
    NK_RESULT(CKR_NO_EVENT),
    NK_RESULT(CKR_NEED_TO_CREATE_THREADS),
    NK_RESULT(CKR_CANT_LOCK),
    NK_RESULT(CKR_ATTRIBUTE_READ_ONLY),
    NK_RESULT(CKR_ATTRIBUTE_SENSITIVE),
    NK_RESULT(CKR_ATTRIBUTE_TYPE_INVALID),
    NK_RESULT(CKR_ATTRIBUTE_VALUE_INVALID),
    NK_RESULT(CKR_DATA_INVALID),
    NK_RESULT(CKR_DATA_LEN_RANGE),
    NK_RESULT(CKR_DEVICE_ERROR),
    NK_RESULT(CKR_DEVICE_MEMORY),
    NK_RESULT(CKR_DEVICE_REMOVED),
    NK_RESULT(CKR_ENCRYPTED_DATA_INVALID),
    NK_RESULT(CKR_FUNCTION_CANCELED),
    NK_RESULT(CKR_FUNCTION_NOT_PARALLEL),
    NK_RESULT(CKR_FUNCTION_NOT_SUPPORTED),
    NK_RESULT(CKR_KEY_HANDLE_INVALID),
    NK_RESULT(CKR_KEY_SIZE_RANGE),
    NK_RESULT(CKR_KEY_TYPE_INCONSISTENT),
    NK_RESULT(CKR_MECHANISM_INVALID),
    NK_RESULT(CKR_MECHANISM_PARAM_INVALID),
    NK_RESULT(CKR_OBJECT_HANDLE_INVALID),
    NK_RESULT(CKR_OPERATION_ACTIVE),
    NK_RESULT(CKR_OPERATION_NOT_INITIALIZED),
    NK_RESULT(CKR_PIN_INCORRECT),
    NK_RESULT(CKR_PIN_INVALID),
    NK_RESULT(CKR_PIN_LEN_RANGE),
    NK_RESULT(CKR_PIN_EXPIRED),
    NK_RESULT(CKR_PIN_LOCKED),
    NK_RESULT(CKR_SESSION_CLOSED),
    NK_RESULT(CKR_SESSION_COUNT),
    NK_RESULT(CKR_SESSION_HANDLE_INVALID),
    NK_RESULT(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    NK_RESULT(CKR_SESSION_READ_ONLY),
    NK_RESULT(CKR_SESSION_EXISTS),
    NK_RESULT(CKR_SESSION_READ_ONLY_EXISTS),
    NK_RESULT(CKR_SESSION_READ_WRITE_SO_EXISTS),
    NK_RESULT(CKR_SIGNATURE_INVALID),
    NK_RESULT(CKR_SIGNATURE_LEN_RANGE),
    NK_RESULT(CKR_TEMPLATE_INCOMPLETE),
    NK_RESULT(CKR_TEMPLATE_INCONSISTENT),
    NK_RESULT(CKR_TOKEN_NOT_PRESENT),
    NK_RESULT(CKR_TOKEN_NOT_RECOGNIZED),
    NK_RESULT(CKR_TOKEN_WRITE_PROTECTED),
    NK_RESULT(CKR_USER_ALREADY_LOGGED_IN),
    NK_RESULT(CKR_USER_NOT_LOGGED_IN),
    NK_RESULT(CKR_USER_PIN_NOT_INITIALIZED),
    NK_RESULT(CKR_USER_TYPE_INVALID),
    NK_RESULT(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    NK_RESULT(CKR_USER_TOO_MANY_TYPES),
    NK_RESULT(CKR_DOMAIN_PARAMS_INVALID),
    NK_RESULT(CKR_CURVE_NOT_SUPPORTED),
    NK_RESULT(CKR_BUFFER_TOO_SMALL),
    NK_RESULT(CKR_RANDOM_NO_RNG),
    NK_RESULT(CKR_CRYPTOKI_NOT_INITIALIZED),
    NK_RESULT(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    NK_RESULT(CKR_FUNCTION_REJECTED),
#undef NK_RESULT
    // clang-format on
};

}  // namespace

namespace NkCallTrace {

void enable() { gEnabled = true; }
bool enabled() { return gEnabled; }

CK_FUNCTION_LIST_PTR traced(CK_FUNCTION_LIST_PTR module)
{
    // A copy of the entries, not the pointer. module must not be the traced list itself, or each
    // wrapper would end up calling itself.
    gModule = *module;
    // Clears what an earlier load left, so an entry not set below is null.
    gTraced = CK_FUNCTION_LIST{};
    gTraced.version = module->version;
// An entry the module lacks stays null, so a caller's null check still works; a wrapper there
// would call through a null pointer.
#define NK_TRACED(name)                                                                            \
    gTraced.name =                                                                                 \
        module->name                                                                               \
            ? &Traced<decltype(module->name)>::listed<&CK_FUNCTION_LIST::name, kName_##name>       \
            : nullptr;
    NK_CK_FUNCTIONS(NK_TRACED)
#undef NK_TRACED
    return &gTraced;
}

void traceVendor(CK_C_Control& control, CK_C_Control2& control2, CK_C_InitPIN2& initPin2,
                 CK_C_DeleteMF& deleteMf, CK_C_GetSupportedCards& supportedCards)
{
    // Saved before the parameters are overwritten; the other way round, tracedControl would call
    // itself. For the same reason the pointers passed in must be the module's own, not ones
    // replaced earlier.
    gControl = control;
    gControl2 = control2;
    gInitPin2 = initPin2;
    gDeleteMf = deleteMf;
    gSupportedCards = supportedCards;
    if (control)
        control = &tracedControl;
    if (control2)
        control2 = &tracedControl2;
    if (initPin2)
        initPin2 = &tracedInitPin2;
    if (deleteMf)
        deleteMf = &tracedDeleteMf;
    if (supportedCards)
        supportedCards = &tracedSupportedCards;
}

// The former value is kept so that scopes can nest: when an inner one ends it restores true, and
// the thread stays silent until the outer one ends. It must end on the thread that began it.
CUntraced::CUntraced() : mWas(tUntraced) { tUntraced = true; }
CUntraced::~CUntraced() { tUntraced = mWas; }

// The text is either a constant or buffer itself, so it may be used only as long as buffer lives.
// The first row that matches wins.
const char* resultName(CK_RV rv, char* buffer, unsigned long size)
{
    for (const CNamedResult& known : kResults)
        if (known.rv == rv)
            return known.name;
    std::snprintf(buffer, size, "0x%lX", static_cast<unsigned long>(rv));
    return buffer;
}

}  // namespace NkCallTrace
