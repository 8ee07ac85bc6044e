// A standard module whose answers make no sense: a slot list that changes size from one call
// to the next, token texts without blank or terminator, every number unknown.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "tests/loader/fakemodule.h"

namespace {

// The first slot, then all of them. A size query tells the size of the next list.
CK_RV getSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    if (const CK_RV failure = fake::listFailure())
        return failure;
    static std::atomic<unsigned> calls{0};
    const CK_ULONG n = (list ? calls++ : calls.load()) % 2
                           ? fake::slots().size()
                           : std::min<size_t>(1, fake::slots().size());
    return fake::slotList(n, list, count);
}

CK_RV getTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info)
{
    if (const CK_RV absent = fake::tokenAbsent(id))
        return absent;
    std::memset(info, 'X', sizeof(*info));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    info->ulMaxSessionCount = info->ulSessionCount = info->ulMaxRwSessionCount =
        info->ulRwSessionCount = info->ulMaxPinLen = info->ulMinPinLen = info->ulTotalPublicMemory =
            info->ulFreePublicMemory = info->ulTotalPrivateMemory = info->ulFreePrivateMemory =
                CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}

}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list)
{
    list.C_GetSlotList = getSlotList;
    list.C_GetTokenInfo = getTokenInfo;
}
