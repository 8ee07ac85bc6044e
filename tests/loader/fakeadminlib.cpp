// An admin-card library for the binding's tests: exports the sixteen names, or all
// but the one named by FAKE_OMIT (a number 0..15).
#include <cstdint>

#ifndef FAKE_OMIT
#define FAKE_OMIT -1
#endif

#define EXPORT(n, name)                                                            \
    extern "C" __attribute__((visibility("default"))) long name() { return n; }

#if FAKE_OMIT != 0
EXPORT(0, KORServiceInit)
#endif
#if FAKE_OMIT != 1
EXPORT(1, KORServiceFinalize)
#endif
#if FAKE_OMIT != 2
EXPORT(2, KORAdminIsAdmin)
#endif
#if FAKE_OMIT != 3
EXPORT(3, KORAdminFindAdmin)
#endif
#if FAKE_OMIT != 4
EXPORT(4, KORAdminOpenSession)
#endif
#if FAKE_OMIT != 5
EXPORT(5, KORAdminCardLogon)
#endif
#if FAKE_OMIT != 6
EXPORT(6, KORAdminGetResponse)
#endif
#if FAKE_OMIT != 7
EXPORT(7, KORAdminCardLogoff)
#endif
#if FAKE_OMIT != 8
EXPORT(8, KORAdminCloseSession)
#endif
#if FAKE_OMIT != 9
EXPORT(9, KORAdminCreateKey)
#endif
#if FAKE_OMIT != 10
EXPORT(10, KORUserSetHandle)
#endif
#if FAKE_OMIT != 11
EXPORT(11, KORUserGetAdminID)
#endif
#if FAKE_OMIT != 12
EXPORT(12, KORUserSetAdminID)
#endif
#if FAKE_OMIT != 13
EXPORT(13, KORUserGetDivData)
#endif
#if FAKE_OMIT != 14
EXPORT(14, KORUserSetDivData)
#endif
#if FAKE_OMIT != 15
EXPORT(15, KORUserCloseHandle)
#endif
