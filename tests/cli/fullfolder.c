/* Preloaded into the tool by tst_stationkeys: once the file $NK_FULL_SWITCH exists, every
   write(2) to a file in the folder $NK_FULL_DIR fails with ENOSPC, as on a full disk, while
   every other file is written as usual. Needs none of the privileges that mounting a tiny
   file system does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int full(int fd)
{
    const char* dir = getenv("NK_FULL_DIR");
    const char* onSwitch = getenv("NK_FULL_SWITCH");
    if (!dir || !*dir || !onSwitch || !*onSwitch || access(onSwitch, F_OK) != 0)
        return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    const size_t length = strlen(dir);
    return strncmp(path, dir, length) == 0 && path[length] == '/';
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (full(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size);
}
