// The shared part of the loader's fake Cryptoki modules (fakemodule.cpp). Slot descriptions
// come from the environment variable FAKE_P11_SLOTS ("first|second|..."), read at each call.
// Every entry the mock does not serve answers CKR_FUNCTION_NOT_SUPPORTED, as a module's list
// must, and C_WaitForSlotEvent is null. A module is the mock with one small file that
// overrides what it changes (adjust, served); the maker's extra functions are files of their
// own (fakemaker.cpp, fakesupportedcards.cpp, fakedeletemf.cpp), left out of a standard
// module.
#pragma once
#include <string>
#include <vector>

#include "token/pkcs11.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace fake {

// Counts a C_Initialize (fake_init_calls tells the tests).
void countInit();

// The slot names of FAKE_P11_SLOTS, each after prefix.
std::vector<std::string> slots(const std::string& prefix = std::string());
// Whether the slots hold a token: the first byte of the file FAKE_P11_PRESENT names ('1'),
// read at each call; every slot holds one when the variable is unset.
bool tokenPresent();
// C_GetTokenInfo's answer for a slot out of the list or without a token; CKR_OK otherwise.
CK_RV tokenAbsent(CK_SLOT_ID id);
// The result of a slot listing that fails: the hexadecimal number in the file that
// FAKE_P11_LIST_FAIL names, read at each call; CKR_OK without the file.
CK_RV listFailure();
// C_GetSlotList's answer for the slots 0 to n - 1.
CK_RV slotList(CK_ULONG n, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
// C_GetSlotInfo with each slot's description after prefix.
CK_RV slotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info, const std::string& prefix);
// Nulls the entries FAKE_P11_NULL names ("C_Sign,C_InitToken").
void nullNamed(CK_FUNCTION_LIST& list);

// Overridden by a module that changes them: the list once built (the mock's entries set),
// and the list C_GetFunctionList serves from it at each call (null: CKR_GENERAL_ERROR).
void adjust(CK_FUNCTION_LIST& list);
CK_FUNCTION_LIST* served(CK_FUNCTION_LIST& list);

}  // namespace fake
