/*
 * Channel devices: probing, opening and raw packet transfer.
 *
 * Device handle, 384 bytes, little-endian and packed (the legacy driver reads and fills it):
 *   64 priority (int32); 72 send count, 80 send size, 88 receive count, 96 receive size (u64);
 *   104 1 when a connection object was given (u32); 108 the 128-byte connection object;
 *   236 send and 260 receive queue descriptor (3 x u64: first FIFO entry, buffer area, shift);
 *   284 doorbell address (u64); 364 request status (int32); 368 key (u64); 376 descriptor (int32).
 * Offset 236 is not 8-aligned, so every field is reached by offset and copied byte-wise.
 */
#define _GNU_SOURCE
#include "vtxci.h"
#include "vtxcios.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

/* Byte offsets into the 384-byte handle. OBJECT_DEVICE_INDEX is an offset inside the 128-byte
   connection object instead, where VtxCiCreate stores the current driver's channel index for
   VtxCiOpen to read back. The reset-word offset works out to -360 bytes: a FIFO's first entry lies
   384 bytes past its header, and the reset word sits at header + 24. */
enum {
    HANDLE_PRIORITY = 64,
    HANDLE_SEND_COUNT = 72,
    HANDLE_SEND_SIZE = 80,
    HANDLE_RECV_COUNT = 88,
    HANDLE_RECV_SIZE = 96,
    HANDLE_OBJECT_GIVEN = 104,
    HANDLE_OBJECT = 108,
    HANDLE_QUEUES = 236,
    HANDLE_DOORBELL = 284,
    HANDLE_STATUS = 364,
    HANDLE_KEY = 368,
    HANDLE_FD = 376,
    OBJECT_DEVICE_INDEX = 56,
    QUEUE_DESCRIPTOR_SIZE = 24,
    FIFO_RESET_WORD_FROM_FIRST_ENTRY = -(384 - 24)
};

/* The handle is kept as raw bytes, so its layout never depends on the compiler's padding or
   alignment. All reads and writes go through the PutU/GetU helpers below. */
struct VtxCiHandle {
    unsigned char bytes[VTXCI_HANDLE_SIZE];
};

/* The legacy driver reads and fills exactly 384 bytes through the create and open requests, so any
   change in size would break that exchange. */
_Static_assert(sizeof(struct VtxCiHandle) == 384, "the device handle is 384 bytes");

/* Indexed by channel index 0..7. VtxCiCreate tries this table before the vmkdriver table below,
   and VtxCiOpen does the same with the index taken from the connection object. */
const char *const ccb_file[VTXCI_CHANNEL_DEVICES] = {
    "/dev/orvzirm/d0ccb0", "/dev/orvzirm/d0ccb1", "/dev/orvzirm/d0ccb2", "/dev/orvzirm/d0ccb3",
    "/dev/orvzirm/d0ccb4", "/dev/orvzirm/d0ccb5", "/dev/orvzirm/d0ccb6", "/dev/orvzirm/d0ccb7",
};

const char *const ccb_file_vmware[VTXCI_CHANNEL_DEVICES] = {
    "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb0", "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb1",
    "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb2", "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb3",
    "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb4", "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb5",
    "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb6", "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb7",
};

/* Indexed by status. The last entry also answers every status of 41 or more in VtxCiStatusMessage. */
const char *const errormessages[VTXCI_STATUS_COUNT] = {
    "Successful.",
    "ZOVUDOZO driver is not loaded.",
    "Unable to locate the device on this system.",
    "Memory allocation error.",
    "Bad name for the target connection object.",
    "The requested number of descriptors is not supported.",
    "The requested descriptor size is not supported.",
    "Unable to map device's base address register (BAR).",
    "Unable to map device's doorbell base address.",
    "Unable to map device's shared ram base address.",
    "The device is not reporting a shared memory region.",
    "The requested channel priority is not supported.",
    "All channels are currently in use for the requested priority.",
    "All connection objects are currently in use.",
    "Unable to allocate host memory for the target channel.",
    "Unable to map channel's host memory into caller's address space.",
    "Unable to map channel's send descriptor pool into caller's address space.",
    "Unable to map channel's recv descriptor pool into caller's address space.",
    "Unable to map channel's doorbell aperature into caller's address space.",
    "The driver is unable to process the specified object type.",
    "The send fifo is full.",
    "The receive fifo is empty.",
    "The requested message size is larger than the target descriptor size.",
    "The channel is still in use by 1 or more processes.",
    "Access to the requested channel is denied.",
    "The requested channel cannot be opened because it is marked for deletion.",
    "A valid key must be specified to open a channel.",
    "The device signature does not match this version of the ZOVUDOZO driver.",
    "There are no channels pending service of the receive fifo.",
    "A signal event could not be created for a channel.",
    "A connection to the channel's event signal could not be obtained.",
    "The requested function is not implemented.",
    "The channel has no more pending waiters to alert.",
    "The requested function for the target channel only supports polling.",
    "The routine timedout without completing the request.",
    "The channel interface is not initialized.",
    "The adapter is not responding to a channel request.",
    "The caller's environment context is not valid for this function.",
    "The target channel has been disconnected due to an adapter reset.",
    "An invalid parameter was passed to this routine.",
    "Error code not supported.",
};

/* Maps each status to an errno value, with one more entry than there are statuses. For example,
   status 20 (send FIFO full) maps to 16 and status 38 (adapter reset) maps to 32. */
const int SystemErrorList[VTXCI_STATUS_COUNT + 1] = {
    0,  19, 19, 12, 5,  34, 34, 12, 12, 12, 12, 34, 2, 2,   12, 12, 12, 12, 12, 5,  16,
    11, 5,  5,  13, 32, 5,  5,  5,  5,  5,  22, 5,  5, 110, 5,  32, 5,  32, 22, 5,  5,
};

/* Set by each VtxCiCreate and read by VtxCiOpen, VtxCiSend and VtxCiRecv. Every handle in the
   process therefore follows the generation found by the most recent create; before any create it
   is 0, the current driver. */
int is_old_driver = 0;

/* Holds the context given to VtxCiInitialize, or -1 when that was NULL. */
static intptr_t s_VtxCiContext = 0;

/* ---- handle fields ---------------------------------------------------------------------- */

static void PutU32(VtxCiHandle *handle, int offset, uint32_t value)
{
    /* Writes the least significant byte first, which gives little-endian order on any host. For
       example, 0x01020304 becomes 04 03 02 01. Going byte by byte avoids unaligned stores at
       offsets such as 236 and 284. */
    for (int i = 0; i < 4; ++i)
        handle->bytes[offset + i] = (unsigned char)(value >> (8 * i));
}

static void PutU64(VtxCiHandle *handle, int offset, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        handle->bytes[offset + i] = (unsigned char)(value >> (8 * i));
}

static uint32_t GetU32(const VtxCiHandle *handle, int offset)
{
    uint32_t value = 0;
    /* Walks from the highest byte down, so each shift moves the bytes read so far up. It is the
       exact reverse of PutU32. */
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | handle->bytes[offset + i];
    return value;
}

static uint64_t GetU64(const VtxCiHandle *handle, int offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | handle->bytes[offset + i];
    return value;
}

static int HandleFd(const VtxCiHandle *handle)
{
    /* The cast through int32_t turns a stored 0xFFFFFFFF back into -1 rather than a large positive
       value. */
    return (int)(int32_t)GetU32(handle, HANDLE_FD);
}

static int32_t HandleStatus(const VtxCiHandle *handle)
{
    return (int32_t)GetU32(handle, HANDLE_STATUS);
}

/* Both descriptors lie next to each other, send at 236 and receive at 260. That is the form
   VtxCiPacketEnqueue and VtxCiPacketDequeue expect. */
static const void *HandleQueues(const VtxCiHandle *handle)
{
    return handle->bytes + HANDLE_QUEUES;
}

static uint64_t QueueWord(const VtxCiHandle *handle, int queue, int word)
{
    /* Queue 0 is send and 1 is receive; word 0 is the first FIFO entry, 1 the buffer area, 2 the
       shift. For example, queue 1, word 2 reads offset 236 + 24 + 16 = 276. */
    return GetU64(handle, HANDLE_QUEUES + queue * QUEUE_DESCRIPTOR_SIZE + word * 8);
}

/* ---- probing ---------------------------------------------------------------------------- */

int VtxCiInitialize(void *context)
{
    /* A NULL context is stored as -1, so the field is non-zero after any call. */
    s_VtxCiContext = context != NULL ? (intptr_t)context : -1;
    return 0;
}

/* A start index 0..7 from a generator of this library's own (the process's rand() is left
 * alone), seeded from the microseconds of the current time. */
static int RandomStartIndex(void)
{
    struct timeval now;
    gettimeofday(&now, NULL);
    uint64_t x = (uint64_t)now.tv_usec + 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    /* Keeps the top 3 bits of the mixed 64-bit value, which gives 0..7. Only tv_usec feeds the
       mix, so two calls in the same microsecond start at the same index. */
    return (int)(x >> 61);
}

static int OpenFlags(int exclusive)
{
    /* O_CLOEXEC keeps the channel descriptor from passing to programs started with exec. O_EXCL is
       added only when VtxCiCreate is given no connection object. */
    return O_RDWR | O_CLOEXEC | (exclusive ? O_EXCL : 0);
}

/* The first of the eight paths, from start on cyclically, that opens; -1 when none does. */
static int OpenFirstFree(const char *const paths[VTXCI_CHANNEL_DEVICES], int start, int exclusive,
                         int *index)
{
    const VtxCiOsCalls *os = VtxCiGetOsCalls();
    for (int i = 0; i < VTXCI_CHANNEL_DEVICES; ++i) {
        /* The modulo wraps the search around the table. For example, start 6 tries 6, 7, 0, 1, ...
           5. */
        const int candidate = (start + i) % VTXCI_CHANNEL_DEVICES;
        const int fd = os->open(paths[candidate], OpenFlags(exclusive));
        if (fd >= 0) {
            *index = candidate;
            return fd;
        }
    }
    return -1;
}

static void FreeHandle(VtxCiHandle *handle)
{
    const VtxCiOsCalls *os = VtxCiGetOsCalls();
    /* Only the descriptor is closed; no legacy request is sent to release the channel first. */
    os->close(HandleFd(handle));
    free(handle);
}

int VtxCiCreate(void *connection, VtxCiHandle **handle, uint64_t sendCount, uint64_t sendSize,
                uint64_t recvCount, uint64_t recvSize, int priority, const uint64_t *key)
{
    const VtxCiOsCalls *os = VtxCiGetOsCalls();
    if (handle == NULL)
        return VTXCI_STATUS_BAD_OBJECT;
    *handle = NULL;

    int fd = -1;
    int index = 0;
    /* When the legacy device exists it wins, even if the current driver's devices are present too. */
    if (os->exists(VTXCI_LEGACY_DEVICE)) {
        is_old_driver = 1;
        fd = os->open(VTXCI_LEGACY_DEVICE, OpenFlags(0));
        if (fd < 0)
            return VTXCI_STATUS_NO_DRIVER;
    } else {
        /* Only index 0 of each table is checked to decide whether the current driver is loaded at
           all. */
        if (!os->exists(ccb_file[0]) && !os->exists(ccb_file_vmware[0]))
            return VTXCI_STATUS_NO_DRIVER;
        is_old_driver = 0;
        const int start = RandomStartIndex();
        const int exclusive = connection == NULL;
        /* Both tables are searched from the same random start. A failure in both reports all
           channels in use, not a missing driver. */
        fd = OpenFirstFree(ccb_file, start, exclusive, &index);
        if (fd < 0)
            fd = OpenFirstFree(ccb_file_vmware, start, exclusive, &index);
        if (fd < 0)
            return VTXCI_STATUS_ALL_CHANNELS_IN_USE;
    }

    /* calloc zeroes the block, so every field not set below, including the connection-object area,
       starts at 0. */
    VtxCiHandle *created = calloc(1, sizeof *created);
    if (created == NULL) {
        os->close(fd);
        return VTXCI_STATUS_NO_MEMORY;
    }
    PutU32(created, HANDLE_PRIORITY, (uint32_t)priority);
    PutU64(created, HANDLE_SEND_COUNT, sendCount);
    PutU64(created, HANDLE_SEND_SIZE, sendSize);
    PutU64(created, HANDLE_RECV_COUNT, recvCount);
    PutU64(created, HANDLE_RECV_SIZE, recvSize);
    PutU32(created, HANDLE_OBJECT_GIVEN, connection != NULL ? 1 : 0);
    PutU64(created, HANDLE_KEY, key != NULL ? *key : 0);
    PutU32(created, HANDLE_STATUS, 0);

    /* The status is preset to a failure value, so a request that leaves the field untouched still
       counts as failed. The ioctl's return value is ignored; only this field decides. */
    if (is_old_driver) {
        PutU32(created, HANDLE_STATUS, VTXCI_STATUS_BAD_OBJECT);
        os->ioctl(fd, VTXCI_IOCTL_CREATE, created->bytes);
        const int32_t status = HandleStatus(created);
        if (status != 0) {
            os->close(fd);
            free(created);
            return status;
        }
    }

    /* For the legacy driver the copied object is what the driver wrote at offset 108. For the
       current driver that area is still zero, and only the device index is filled in,
       little-endian at byte 56. */
    if (connection != NULL) {
        memcpy(connection, created->bytes + HANDLE_OBJECT, VTXCI_CONNECTION_OBJECT_SIZE);
        if (!is_old_driver) {
            const uint64_t device = (uint64_t)index;
            unsigned char *word = (unsigned char *)connection + OBJECT_DEVICE_INDEX;
            for (int i = 0; i < 8; ++i)
                word[i] = (unsigned char)(device >> (8 * i));
        }
    }
    /* The descriptor is stored last: each earlier failure path closes fd itself, so no caller ever
       sees a half-built handle. */
    PutU32(created, HANDLE_FD, (uint32_t)fd);
    *handle = created;
    return VTXCI_STATUS_SUCCESS;
}

int VtxCiOpen(const void *connection, VtxCiHandle **handle)
{
    const VtxCiOsCalls *os = VtxCiGetOsCalls();
    if (handle == NULL)
        return VTXCI_STATUS_BAD_OBJECT;
    *handle = NULL;
    if (connection == NULL)
        return VTXCI_STATUS_NO_KEY;

    int fd = -1;
    /* The generation comes from the last VtxCiCreate in this process, not from the object. Without
       such a create, the current driver's path is taken. */
    if (!is_old_driver) {
        const unsigned char *word = (const unsigned char *)connection + OBJECT_DEVICE_INDEX;
        uint64_t index = 0;
        for (int i = 7; i >= 0; --i)
            index = (index << 8) | word[i];
        /* An index of 8 or more is refused before it can index the path tables. Index 3, for
           example, tries d0ccb3 and then its vmkdriver twin. */
        if (index >= VTXCI_CHANNEL_DEVICES)
            return VTXCI_STATUS_NO_KEY;
        fd = os->open(ccb_file[index], OpenFlags(0));
        if (fd < 0)
            fd = os->open(ccb_file_vmware[index], OpenFlags(0));
        if (fd < 0)
            return VTXCI_STATUS_NO_DRIVER;
    } else {
        fd = os->open(VTXCI_LEGACY_DEVICE, OpenFlags(0));
        if (fd < 0)
            return VTXCI_STATUS_NO_DRIVER;
    }

    VtxCiHandle *opened = calloc(1, sizeof *opened);
    if (opened == NULL) {
        os->close(fd);
        return VTXCI_STATUS_NO_MEMORY;
    }
    /* The legacy driver finds the channel from the object copied into the handle, with the given
       flag set to 1. */
    if (is_old_driver) {
        memcpy(opened->bytes + HANDLE_OBJECT, connection, VTXCI_CONNECTION_OBJECT_SIZE);
        PutU32(opened, HANDLE_OBJECT_GIVEN, 1);
        PutU32(opened, HANDLE_STATUS, VTXCI_STATUS_BAD_OBJECT);
        os->ioctl(fd, VTXCI_IOCTL_OPEN, opened->bytes);
        const int32_t status = HandleStatus(opened);
        if (status != 0) {
            os->close(fd);
            free(opened);
            return status;
        }
    }
    PutU32(opened, HANDLE_FD, (uint32_t)fd);
    *handle = opened;
    return VTXCI_STATUS_SUCCESS;
}

int VtxCiClose(VtxCiHandle *handle)
{
    /* A NULL handle is accepted, and the result is success in every case; a failing close goes
       unreported. */
    if (handle != NULL)
        FreeHandle(handle);
    return VTXCI_STATUS_SUCCESS;
}

const char *VtxCiStatusMessage(unsigned status)
{
    /* The parameter is unsigned, so a negative status converts to a large value and also gets the
       "not supported" text. */
    if (status >= VTXCI_STATUS_COUNT)
        return errormessages[VTXCI_STATUS_COUNT - 1];
    return errormessages[status];
}

/* ---- legacy transfer -------------------------------------------------------------------- */

static uint64_t *QueueFifo(const VtxCiHandle *handle, int queue)
{
    /* Word 0 holds an address mapped into this process by the legacy driver, stored as a plain
       integer. */
    return (uint64_t *)(uintptr_t)QueueWord(handle, queue, 0);
}

static int LegacyChannelReset(const VtxCiHandle *handle)
{
    /* Checks both the send and the receive FIFO; a non-zero reset word in either one counts as a
       reset. */
    for (int queue = 0; queue < 2; ++queue) {
        const uint64_t *resetWord =
            QueueFifo(handle, queue) + FIFO_RESET_WORD_FROM_FIRST_ENTRY / 8;
        if (__atomic_load_n(resetWord, __ATOMIC_SEQ_CST) != 0)
            return 1;
    }
    return 0;
}

/* A FIFO entry names a buffer of the queue's area: its slot must lie among the packets the
 * handle asked for and its length within one buffer (2^shift bytes). */
static int LegacyEntryInBounds(const VtxCiHandle *handle, int queue, uint64_t slot,
                               uint64_t length)
{
    /* The slot is bounded by the count requested at create (offset 72 or 88), not by the FIFO. For
       example, with shift 11 and count 4, slot 3 of 2048 bytes passes, while slot 4 or a length of
       2056 fails. */
    const uint64_t count = GetU64(handle, queue == 0 ? HANDLE_SEND_COUNT : HANDLE_RECV_COUNT);
    const uint64_t bufferSize = 1ULL << (QueueWord(handle, queue, 2) & 0xF);
    return slot < count && length <= bufferSize;
}

static uint64_t LegacySend(VtxCiHandle *handle, const void *data, uint64_t length,
                           int32_t *status, uint64_t flags)
{
    if (LegacyChannelReset(handle)) {
        *status = VTXCI_STATUS_ADAPTER_RESET;
        return 0;
    }
    if (flags != 0) {
        *status = VTXCI_STATUS_POLLING_ONLY;
        return 0;
    }
    /* A packet larger than one send buffer would go out cut short, and a FIFO entry keeps a
     * packet's length in 10 bits of 8-byte units: a packet of 8 KiB or more would carry into the
     * slot number. Either is refused before a buffer is taken, so that nothing is sent. */
    const uint64_t bufferSize = 1ULL << (QueueWord(handle, 0, 2) & 0xF);
    if (length > bufferSize || length > VTXCI_MAX_PACKET_UNITS * 8) {
        *status = VTXCI_STATUS_MESSAGE_TOO_LARGE;
        return 0;
    }
    uint64_t slot = 0, bufferLength = 0;
    void *address = NULL;
    /* Taking an entry from the send FIFO yields the slot and buffer to fill. An empty FIFO means
       no buffer is free, which is reported as the send FIFO being full. */
    if (!VtxCiPacketDequeue(HandleQueues(handle), 0, &slot, &bufferLength, &address)) {
        *status = VTXCI_STATUS_SEND_FIFO_FULL;
        return 0;
    }
    /* An out-of-range entry is reported as an adapter reset, and the slot is not given back. */
    if (!LegacyEntryInBounds(handle, 0, slot, bufferLength)) {
        *status = VTXCI_STATUS_ADAPTER_RESET;
        return 0;
    }
    if (bufferLength < length) {
        /* The controller offered less than the packet needs: nothing goes out cut short. The
         * buffer goes back to it empty, without the doorbell. */
        VtxCiPacketEnqueue(HandleQueues(handle), 0, slot, 0);
        *status = VTXCI_STATUS_MESSAGE_TOO_LARGE;
        return 0;
    }
    /* The data is copied before the entry is queued, so the packet is complete by the time the
       controller can see it. */
    memcpy(address, data, length);
    /* The length is rounded up to whole 8-byte units. A 13-byte packet, for example, is queued as
       2 units and read back as 16 bytes, while the caller is still told 13. */
    VtxCiPacketEnqueue(HandleQueues(handle), 0, slot, length);
    *status = VTXCI_STATUS_SUCCESS;
    uint32_t *doorbell = (uint32_t *)(uintptr_t)GetU64(handle, HANDLE_DOORBELL);
    /* The doorbell is written only after the entry is in the FIFO; the seq_cst store keeps it
       ordered after that swap. */
    __atomic_store_n(doorbell, 1u, __ATOMIC_SEQ_CST);
    return length;
}

static uint64_t LegacyRecv(VtxCiHandle *handle, void *buffer, uint64_t size, int32_t *status,
                           const uint64_t *timeout)
{
    const VtxCiOsCalls *os = VtxCiGetOsCalls();
    /* Limits the loop to a single wait: after one wait the FIFO is checked once more, and if it is
       still empty the call ends as empty. */
    int waited = 0;
    for (;;) {
        if (LegacyChannelReset(handle)) {
            *status = VTXCI_STATUS_ADAPTER_RESET;
            return 0;
        }
        uint64_t slot = 0, length = 0;
        void *address = NULL;
        if (VtxCiPacketDequeue(HandleQueues(handle), 1, &slot, &length, &address)) {
            if (!LegacyEntryInBounds(handle, 1, slot, length)) {
                *status = VTXCI_STATUS_ADAPTER_RESET;
                return 0;
            }
            /* A packet longer than the buffer is cut to size and the rest is dropped. For example,
               64 bytes into a 32-byte buffer returns 32. */
            const uint64_t copied = length < size ? length : size;
            memcpy(buffer, address, copied);
            /* The slot goes back with the full buffer size, 2^shift bytes, so it can carry a
               packet of any length again. */
            VtxCiPacketEnqueue(HandleQueues(handle), 1, slot,
                               1ULL << (QueueWord(handle, 1, 2) & 0xF));
            *status = VTXCI_STATUS_SUCCESS;
            return copied;
        }
        /* Without a time-out the FIFO is polled exactly once. */
        if (timeout == NULL || waited) {
            *status = VTXCI_STATUS_RECV_FIFO_EMPTY;
            return 0;
        }
        /* The ioctl gets a copy, so the caller's time-out is never written. */
        uint64_t milliseconds = *timeout;
        if (os->ioctl(HandleFd(handle), VTXCI_IOCTL_WAIT, &milliseconds) < 0) {
            *status = VTXCI_STATUS_ADAPTER_RESET;
            return 0;
        }
        waited = 1;
    }
}

/* ---- transfer --------------------------------------------------------------------------- */

uint64_t VtxCiSend(VtxCiHandle *handle, const void *data, uint64_t length, int32_t *status,
                   uint64_t flags)
{
    /* The status pointer is optional; when it is NULL the result is written to a local and
       discarded. */
    int32_t ignored = 0;
    if (status == NULL)
        status = &ignored;
    if (handle == NULL) {
        *status = VTXCI_STATUS_BAD_OBJECT;
        return 0;
    }
    if (is_old_driver)
        return LegacySend(handle, data, length, status, flags);

    /* The current driver takes one packet per write, and flags are not used on this path. */
    const ssize_t written = VtxCiGetOsCalls()->write(HandleFd(handle), data, (size_t)length);
    if (written >= 0) {
        *status = VTXCI_STATUS_SUCCESS;
        return (uint64_t)written;
    }
    *status = errno == EBUSY ? VTXCI_STATUS_SEND_FIFO_FULL : VTXCI_STATUS_ADAPTER_RESET;
    return 0;
}

uint64_t VtxCiRecv(VtxCiHandle *handle, void *buffer, uint64_t size, int32_t *status,
                   const uint64_t *timeout)
{
    int32_t ignored = 0;
    if (status == NULL)
        status = &ignored;
    if (handle == NULL) {
        *status = VTXCI_STATUS_BAD_OBJECT;
        return 0;
    }
    if (is_old_driver)
        return LegacyRecv(handle, buffer, size, status, timeout);

    /* Each attempt stands for 2 s of the time-out: the driver blocks the read until a packet
     * arrives or gives up with EAGAIN. */
    const uint64_t attempts = timeout == NULL ? 1 : *timeout / 2000 + 1;
    /* For example, a time-out of 5000 gives 5000 / 2000 + 1 = 3 reads, while 0 or NULL gives a
       single read. */
    for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
        const ssize_t received = VtxCiGetOsCalls()->read(HandleFd(handle), buffer, (size_t)size);
        if (received >= 0) {
            *status = VTXCI_STATUS_SUCCESS;
            return (uint64_t)received;
        }
        /* Only EAGAIN leads to another read; any other error is reported as an adapter reset. */
        if (errno != EAGAIN) {
            *status = VTXCI_STATUS_ADAPTER_RESET;
            return 0;
        }
    }
    *status = VTXCI_STATUS_RECV_FIFO_EMPTY;
    return 0;
}
