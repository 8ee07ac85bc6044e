// Tests that plant files in /tmp or hold SysV semaphores must not touch the machine's
// own /tmp/Sem* keys, which other programs use while the tests run: such a test runs
// itself again in private IPC and mount namespaces with a tmpfs of its own on /tmp.
#pragma once

// Call first thing in main. Outside the namespaces it starts this program again inside
// them and does not return; inside, or where that is impossible (not root, no
// unshare, namespaces refused), it returns: NkIsolated() then says which.
void NkRunIsolated(int argc, char** argv);
bool NkIsolated();
