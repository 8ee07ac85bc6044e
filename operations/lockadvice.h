// What the user is told when a reader's lock cannot be had although no other process
// holds it.
#pragma once
#include <QString>

class CReaderLock;

// How to free the lock folder when another user owns it; else fileText (the host's
// "The reader's lock file cannot be used: %1") with the reason.
QString readerLockProblem(const CReaderLock& lock, const QString& fileText);
