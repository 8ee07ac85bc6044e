/* Preloaded into the tool by tst_recordfiles: notes each fsync and fdatasync, with the
   path of what was synced and whether it was a folder, one line each in $NK_FSYNC_LOG. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void note(const char* call, int fd)
{
    const char* log = getenv("NK_FSYNC_LOG");
    if (!log || !*log)
        return;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    struct stat st;
    const char* kind = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "folder" : "file";
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s %s\n", call, kind, path);
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    if (length > 0 && write(out, line, (size_t)length) < 0) {
        /* nothing to do: the test sees the line missing */
    }
    close(out);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const int rc = real(fd);
    if (rc == 0)
        note("fsync", fd);
    return rc;
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    const int rc = real(fd);
    if (rc == 0)
        note("fdatasync", fd);
    return rc;
}
