// The functions of the maker's admin-card library, looked up by name at run time;
// vendor interfaces like the module's own (token/vendorfunctions.h).
#pragma once
#include <cstdint>

#include "token/pkcs11.h"

extern "C" {
typedef long (*KORServiceInit_t)(CK_FUNCTION_LIST_PTR functions);
typedef long (*KORServiceFinalize_t)(CK_FUNCTION_LIST_PTR functions);
// Non-zero when the card in the named reader is an admin card.
typedef unsigned char (*KORAdminIsAdmin_t)(const char* readerName);
typedef long (*KORUserSetHandle_t)(const char* readerName, void** h1, void** h2, void** h3);
typedef long (*KORUserGetAdminID_t)(void* h1, void* h2, unsigned char* buffer, uint32_t* len);
// 0: buffer holds the card's diversification data, *len its size (in: the buffer size).
typedef long (*KORUserGetDivData_t)(void* h1, void* h3, unsigned char* buffer, uint32_t* len);
typedef long (*KORUserCloseHandle_t)(void* h1);

// Resolved for the availability test only; the tool never calls them.
typedef long (*KORAdminFindAdmin_t)(char* readerName, uint32_t* len);
typedef long (*KORAdminOpenSession_t)(const char* readerName, void** session);
typedef long (*KORAdminCardLogon_t)(void* session, const unsigned char* pin, uint32_t pinLen);
typedef long (*KORAdminGetResponse_t)(void* session, const unsigned char* challenge,
                                      const unsigned char* divData, uint32_t divLen,
                                      unsigned char* response);
typedef long (*KORAdminCardLogoff_t)(void* session);
typedef long (*KORAdminCloseSession_t)(void* session);
typedef long (*KORAdminCreateKey_t)(void* session, unsigned char* adminId, uint32_t* len);
typedef long (*KORUserSetAdminID_t)(void* h1, void* h2, const unsigned char* buffer, uint32_t len);
typedef long (*KORUserSetDivData_t)(void* h1, void* h3, const unsigned char* buffer, uint32_t len);
}
