// What keeps PINs and keys out of reach of anyone who could read the tool's memory:
// no core image and no debugger of the same user, and no secret left behind in the
// stack below the calls that handled it. Freed heap is cleared by clearedfree.cpp,
// linked into the tool.
#pragma once

namespace NkSecretMemory {

// NORDKEY_ALLOW_DUMP=1 in the environment: dumps stay allowed, for debugging.
bool dumpsAllowed();

// At start, before any secret is read: the process becomes non-dumpable (no core
// file, no ptrace by the same user, /proc/PID/mem closed to him) and its core size
// limit 0, unless dumpsAllowed(). False when the kernel refused.
bool protectProcess();

// Clears the stack below the caller's frame, where the calls that handled a secret
// (dialogs, conversions, the Cryptoki module) may have left copies.
void wipeUnusedStack();

}  // namespace NkSecretMemory
