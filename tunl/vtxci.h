/*
 * Channel devices of the management controller's host-channel driver.
 *
 * Finds the driver, opens one channel and moves raw packets over it. Two driver generations:
 * the current one offers eight character devices (one channel each, one packet per write/read);
 * the legacy "/dev/vtxci" maps a send FIFO, a receive FIFO, their packet buffers and a doorbell
 * into the process, and packets pass through those lock-free FIFOs.
 *
 * Every call reports a status code (VTXCI_STATUS_*); VtxCiStatusMessage gives its text.
 */
#ifndef ORVZELT_VTXCI_H
#define ORVZELT_VTXCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device handle: a 384-byte block (layout in vtxci.c), shared with the legacy driver. */
typedef struct VtxCiHandle VtxCiHandle;

#define VTXCI_HANDLE_SIZE 384
#define VTXCI_CONNECTION_OBJECT_SIZE 128
#define VTXCI_CHANNEL_DEVICES 8

/* Requests of the legacy driver; the argument of create and open is the handle. */
#define VTXCI_IOCTL_CREATE 0xC1804300UL
#define VTXCI_IOCTL_OPEN 0xC1804301UL
#define VTXCI_IOCTL_WAIT 0xC0084302UL /* argument: the 64-bit time-out in milliseconds */

#define VTXCI_LEGACY_DEVICE "/dev/vtxci"

/* The statuses that this layer produces itself; a legacy request may end with any other. */
enum {
    VTXCI_STATUS_SUCCESS = 0,
    VTXCI_STATUS_NO_DRIVER = 1,
    VTXCI_STATUS_NO_MEMORY = 3,
    VTXCI_STATUS_BAD_OBJECT = 4,
    VTXCI_STATUS_ALL_CHANNELS_IN_USE = 12,
    VTXCI_STATUS_SEND_FIFO_FULL = 20,
    VTXCI_STATUS_RECV_FIFO_EMPTY = 21,
    VTXCI_STATUS_MESSAGE_TOO_LARGE = 22,
    VTXCI_STATUS_NO_KEY = 26,
    VTXCI_STATUS_POLLING_ONLY = 33,
    VTXCI_STATUS_ADAPTER_RESET = 38,
    VTXCI_STATUS_COUNT = 41 /* entries of errormessages */
};

/* Device paths of the current driver, by channel index. */
extern const char *const ccb_file[VTXCI_CHANNEL_DEVICES];
extern const char *const ccb_file_vmware[VTXCI_CHANNEL_DEVICES];
/* Status texts (0..40) and the system error number of every status (0..41). */
extern const char *const errormessages[VTXCI_STATUS_COUNT];
extern const int SystemErrorList[VTXCI_STATUS_COUNT + 1];

/* The driver generation found by the last create: 1 legacy, 0 current. */
extern int is_old_driver;

int VtxCiInitialize(void *context);

/* Opens a free channel. connection (128 bytes) may be NULL; key may be NULL. */
int VtxCiCreate(void *connection, VtxCiHandle **handle, uint64_t sendCount, uint64_t sendSize,
                uint64_t recvCount, uint64_t recvSize, int priority, const uint64_t *key);
/* Opens the channel a connection object names, again. */
int VtxCiOpen(const void *connection, VtxCiHandle **handle);
int VtxCiClose(VtxCiHandle *handle);

/* Return the byte count moved; *status receives the status. timeout: milliseconds or NULL. */
uint64_t VtxCiSend(VtxCiHandle *handle, const void *data, uint64_t length, int32_t *status,
                   uint64_t flags);
uint64_t VtxCiRecv(VtxCiHandle *handle, void *buffer, uint64_t size, int32_t *status,
                   const uint64_t *timeout);

const char *VtxCiStatusMessage(unsigned status);

/*
 * FIFO primitives of the legacy driver. A FIFO is named by the address of its first entry, as
 * the queue descriptors hold it; its header lies 384 bytes before.
 */
#define VTXCI_FIFO_VALID 0x400000ULL
#define VTXCI_FIFO_OCCUPIED 0x800000ULL
#define VTXCI_FIFO_VALUE_MASK 0x3FFFFFULL
/* A packet entry keeps the length in 8-byte units in its low 10 bits, the slot above them. */
#define VTXCI_MAX_PACKET_UNITS 0x3FFULL

/* Bytes a FIFO for n packets needs (0 for n = 0); *entries receives its entry count. */
uint64_t VtxCiFifoSize(uint64_t n, uint64_t *entries);
/* Lays a FIFO for n packets out in region (VtxCiFifoSize bytes); mode 1 makes its entries valid
 * when they are filled. Returns the first entry, NULL for n = 0. */
uint64_t *VtxCiFifoSetup(void *region, uint64_t n, int mode);
/* Builds a 64-byte channel control block; 0, or 5/6 for a count/size above 4096. */
int VtxCiCcbSetup(void *block, uint64_t value56, uint64_t value48, uint64_t value0, uint64_t value8,
                  uint64_t count1, uint64_t size1, uint64_t address1, uint64_t value24,
                  uint64_t value32, uint64_t count2, uint64_t size2, uint64_t address2);
int VtxCiFifoFull(uint64_t *fifo);
int VtxCiFifoEmpty(uint64_t *fifo);
int VtxCiFifoEnqueue(uint64_t *fifo, uint64_t value);
int VtxCiFifoDequeue(uint64_t *fifo, uint64_t *value);
/* queues: the two 24-byte queue descriptors (send, then receive) as the handle holds them;
 * queue 0 is the send queue, 1 the receive queue. */
int VtxCiPacketEnqueue(const void *queues, int queue, uint64_t slot, uint64_t length);
int VtxCiPacketDequeue(const void *queues, int queue, uint64_t *slot, uint64_t *length,
                       void **address);
/* Atomic compare-and-swap; *found (may be NULL) receives the value seen. 1 when it swapped. */
int VtxCiCas(uint64_t *word, uint64_t expected, uint64_t desired, uint64_t *found);

#ifdef __cplusplus
}
#endif

#endif
