// Stops the registry's listener and waits for its thread, leaving the registry's readers in
// place. Tests call it before their window goes: the listener may still be calling the module.
#pragma once
#include <pthread.h>

#include "token/csmartcardreaders.h"

inline void stopListener()
{
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    if (readers->mRunning.exchange(false))
        pthread_join(readers->mThread, nullptr);
}
