// Linked into the test programs of the ThreadSanitizer build only.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory until it calls exec. ThreadSanitizer's clone interceptor takes every clone without
// CLONE_THREAD for a fork and sets up its state "in the child" - which, sharing the memory, is
// the parent's: when the parent has more than one thread, the runtime takes the parent for a
// child forked from a threaded process, stops checking the thread that started the child and
// kills the parent at its next thread start ("starting new threads after multi-threaded fork").
// Without CLONE_VM the same child is an ordinary fork, which the runtime handles: the child
// has its own copy of the memory, it only sets up its descriptors and calls exec, and the
// parent's state stays as it was. The parent no longer waits for the exec; QProcess learns
// of the start or failure through its own pipe either way (it falls back to fork on kernels
// without pidfd support).
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction interceptedClone()
{
    static const CloneFunction next = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
    return next;
}

} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return interceptedClone()(fn, stack, flags, arg, parentTid, tls, childTid);
}
