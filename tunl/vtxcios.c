/* The operating-system calls of the channel library: POSIX by default. */
#define _GNU_SOURCE
#include "vtxcios.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Reports 1 only when stat succeeds on the path; any stat failure, such as a missing path or a
   denied search permission, gives 0 rather than -1. */
static int PosixExists(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

static int PosixOpen(const char *path, int flags)
{
    return open(path, flags);
}

static int PosixClose(int fd)
{
    return close(fd);
}

static ssize_t PosixRead(int fd, void *buffer, size_t size)
{
    return read(fd, buffer, size);
}

static ssize_t PosixWrite(int fd, const void *data, size_t size)
{
    return write(fd, data, size);
}

static int PosixIoctl(int fd, unsigned long request, void *argument)
{
    return ioctl(fd, request, argument);
}

/* The initializer is positional, so its order must match the field order of VtxCiOsCalls. */
static const VtxCiOsCalls s_PosixCalls = {
    PosixExists, PosixOpen, PosixClose, PosixRead, PosixWrite, PosixIoctl,
};

#ifdef ORVZELT_TEST_HOOKS
/* Holds a copy of the replacement table, so the caller's table need not outlive VtxCiSetOsCalls. */
static VtxCiOsCalls s_ReplacedCalls;
static const VtxCiOsCalls *s_OsCalls = &s_PosixCalls;

const VtxCiOsCalls *VtxCiGetOsCalls(void)
{
    return s_OsCalls;
}

void VtxCiSetOsCalls(const VtxCiOsCalls *calls)
{
    /* A NULL argument restores the POSIX table. */
    if (calls == NULL) {
        s_OsCalls = &s_PosixCalls;
        return;
    }
    s_ReplacedCalls = *calls;
    s_OsCalls = &s_ReplacedCalls;
}
#else
/* Without ORVZELT_TEST_HOOKS the table is fixed and cannot be replaced. */
const VtxCiOsCalls *VtxCiGetOsCalls(void)
{
    return &s_PosixCalls;
}
#endif
