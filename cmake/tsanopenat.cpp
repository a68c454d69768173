// Linked into the test programs of the ThreadSanitizer build only.
//
// This compiler's ThreadSanitizer runtime intercepts open but not openat, so it never learns of
// a descriptor that openat returns. It still holds what it knew of the last descriptor of that
// number, which another thread may have opened and closed a moment before; the first call it
// does see on the new one (fstat, read, close) then touches that state with no order to the
// other thread's close, and is reported as a data race on the descriptor - an order the kernel
// kept and the runtime did not see. Here openat opens the same name through the directory's
// own entry in /proc/self/fd, by open, which the runtime sees: the name is looked up in the
// directory the descriptor holds, with the same flags, whatever that directory is called now.
// Only this program's own calls come here; the shared libraries keep the C library's openat.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <sys/types.h>

extern "C" int openat(int directory, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    if (path[0] == '/' || directory == AT_FDCWD)
        return open(path, flags, mode);
    if (path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (directory < 0) {
        errno = EBADF;
        return -1;
    }
    char viaDirectory[PATH_MAX];
    const int length = std::snprintf(viaDirectory, sizeof viaDirectory, "/proc/self/fd/%d/%s", directory, path);
    if (length < 0 || length >= int(sizeof viaDirectory)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(viaDirectory, flags, mode);
}
