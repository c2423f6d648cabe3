/* A slow disk for the program's own process: each fsync and fdatasync waits
 * SORVEL_TEST_FSYNC_DELAY_MS first, and is noted in SORVEL_TEST_FSYNC_LOG as
 * "<call> <pid>". Loaded with LD_PRELOAD, it takes itself out of the
 * environment at once, so the engine's processes that the program starts
 * write at their own speed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long delay_ms;
static int log_fd = -1;
static pid_t owner;

__attribute__((constructor)) static void slow_fsync_init(void)
{
    char const* delay = getenv("SORVEL_TEST_FSYNC_DELAY_MS");
    char const* log = getenv("SORVEL_TEST_FSYNC_LOG");
    delay_ms = delay ? atol(delay) : 0;
    owner = getpid();
    if (log)
        log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    unsetenv("LD_PRELOAD");
}

static void wait_out(char const* call)
{
    /* A child forked without exec is no longer the program. */
    if (getpid() != owner || delay_ms <= 0)
        return;
    struct timespec pause = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0)
        ;
    if (log_fd >= 0) {
        char line[64];
        int n = snprintf(line, sizeof line, "%s %d\n", call, (int)owner);
        if (n > 0 && write(log_fd, line, (size_t)n) < 0)
            return;
    }
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_out("fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_out("fdatasync");
    return real(fd);
}
