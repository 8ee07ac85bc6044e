// --verbose: each call the tool makes into the Cryptoki module, its name and its result, one
// line on standard error as it returns ("C_Login: CKR_PIN_INCORRECT"). Never an argument:
// those of C_Login, C_InitToken, C_InitPIN and C_SetPIN hold PINs.
#pragma once
#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

namespace NkCallTrace {

// From the next module load on; before any thread calls the module.
void enable();
bool enabled();

// A function list whose entries say each call, then make it through module's.
CK_FUNCTION_LIST_PTR traced(CK_FUNCTION_LIST_PTR module);
// The maker's functions, each replaced by one that says its calls (a null one stays null).
void traceVendor(CK_C_Control& control, CK_C_Control2& control2, CK_C_InitPIN2& initPin2,
                 CK_C_DeleteMF& deleteMf, CK_C_GetSupportedCards& supportedCards);

// While it lives, the calls of its thread are not said: the reader listener's polling,
// thousands a second, would drown the command's own calls.
class CUntraced {
public:
    CUntraced();
    ~CUntraced();
    CUntraced(const CUntraced&) = delete;
    CUntraced& operator=(const CUntraced&) = delete;

private:
    bool mWas;
};

// "CKR_OK", "CKR_PIN_INCORRECT" ...; a value without a name as "0x80000012".
const char* resultName(CK_RV rv, char* buffer, unsigned long size);

}  // namespace NkCallTrace
