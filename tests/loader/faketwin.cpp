// A standard module that names its slots "twin " and the description, to be told apart from
// the file it sits beside.
#include "tests/loader/fakemodule.h"

namespace {
CK_RV getSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info)
{
    return fake::slotInfo(id, info, "twin ");
}
}  // namespace

void fake::adjust(CK_FUNCTION_LIST& list) { list.C_GetSlotInfo = getSlotInfo; }
