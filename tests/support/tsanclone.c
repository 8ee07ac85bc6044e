// ThreadSanitizer builds only. Its clone() interceptor treats every clone as a fork and
// does its after-fork bookkeeping in the child. Qt 6 starts processes with
// clone(CLONE_VM | CLONE_VFORK): that child shares the parent's memory, so the bookkeeping
// lands in the parent, which then dies at its next new thread ("starting new threads after
// multi-threaded fork") or reports races that are none. Here such a clone gets memory of
// its own, as a fork has, which the interceptor handles as it handles fork(); the child
// only sets up its descriptors and runs exec either way.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*CloneFunction)(int (*)(void*), void*, int, void*, ...);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    // glibc reads these only when the flags ask for them, as the kernel does.
    va_list more;
    va_start(more, arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    static CloneFunction next;
    if (!next)
        next = (CloneFunction)dlsym(RTLD_NEXT, "clone");
    const int vfork = CLONE_VM | CLONE_VFORK;
    if ((flags & vfork) == vfork && !(flags & CLONE_THREAD))
        flags &= ~vfork;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
