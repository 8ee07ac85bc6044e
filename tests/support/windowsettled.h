// Has the window caught up with the listener for a reader? The window handles one of a
// reader's events per tick, so after a card was pulled and put back both events may be
// counted while the table already shows the new card; the tick still due would then
// refill the table in the middle of the test's next operation. Tests that act on a card
// they just inserted wait for this first.
#pragma once
#include <string>

#include "os/cbaselockable.h"
#include "token/csmartcardreaders.h"

// eventsSeen: the window entry's count (-1 when the window lists no such reader). False
// while the listener holds the registry (its pause after a removal).
inline bool windowCaughtUp(CSmartCardReaders* readers, const std::string& name, long eventsSeen)
{
    if (!readers || eventsSeen < 0 || !readers->lock()->TryLock())
        return false;
    auto found = readers->mReaderMap.find(name);
    const bool caughtUp =
        found != readers->mReaderMap.end() && found->second->mEventCount == eventsSeen;
    readers->lock()->Free();
    return caughtUp;
}
