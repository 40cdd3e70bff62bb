/*
 * The operating-system calls of the channel library, gathered in one table.
 *
 * The device layer reaches the channel devices only through this table. It points at the POSIX
 * calls; a development build (ORVZELT_TEST_HOOKS) can replace it, so that tests can plug in a fake
 * driver that keeps packet boundaries, answers EAGAIN and refuses a second exclusive open.
 * The calls follow the POSIX conventions: -1 with errno set on failure.
 */
#ifndef ORVZELT_VTXCIOS_H
#define ORVZELT_VTXCIOS_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VtxCiOsCalls {
    int (*exists)(const char *path);                        /* 1 when stat succeeds, else 0 */
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*ioctl)(int fd, unsigned long request, void *argument);
} VtxCiOsCalls;

/* The table in use. */
const VtxCiOsCalls *VtxCiGetOsCalls(void);

#ifdef ORVZELT_TEST_HOOKS
/* Replaces the table (copied); NULL restores the POSIX calls. Tests only. */
void VtxCiSetOsCalls(const VtxCiOsCalls *calls);
#endif

#ifdef __cplusplus
}
#endif

#endif
