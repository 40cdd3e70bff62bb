/* Channels to the management controller over the channel devices. */
#define _GNU_SOURCE
#include "tunl.h"
#include "vtxci.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Valid accepts a channel only with this value. FreeChannel overwrites it with TUNL_CLOSED_MAGIC
   before the memory is freed. */
#define TUNL_MAGIC 0x6E616843ULL /* "Chan" */
#define TUNL_CLOSED_MAGIC 0xDEADBEEFULL
/* Milliseconds handed to VtxCiRecv for each receive. TunlSetRecvTimeout can change it, and 0
   passes no timeout at all. */
#define TUNL_DEFAULT_RECV_TIMEOUT 10000
/* Buffers smaller than 8 bytes are refused, and a receive of fewer than 8 bytes gives EPROTO: a
   packet needs at least its length and sequence words. */
#define TUNL_HEADER_SIZE 8
#define TUNL_DRAIN_PACKETS 8
/* With 50 ms between tries, a full send FIFO is waited on for about 500 ms before EBUSY. */
#define TUNL_SEND_RETRIES 10
/* Number of packets with another sequence read before the exchange gives up and marks the channel
   broken. */
#define TUNL_MAX_FOREIGN_RESPONSES 5
/* A response carrying this word at offset 4 passes even when fewer bytes arrived than its length
   field says. */
#define TUNL_ACCEPT_SHORT 0xFFFF

/* One device connection with its buffer sizes, its own recursive lock, reset state and links in
   the process-wide list. */
struct TunlChannel {
    uint64_t magic;
    uint32_t type;
    /* The four buffer counts and sizes go to VtxCiCreate each time the device is (re)opened. */
    uint64_t sendCount;
    uint64_t sendSize;
    uint64_t recvCount;
    uint64_t recvSize;
    int32_t priority;
    int32_t recvTimeout;
    VtxCiHandle *device;
    uint64_t abortEvent;
    pthread_mutex_t lock;
    pthread_mutexattr_t lockAttr;
    TunlInitCallback initCallback;
    void *userData;
    /* Set by send, receive or exchange failures. While it is set, use fails with EPIPE unless
       autoReset lets TunlPacketExchange reopen the device. */
    int32_t needsReset;
    int32_t autoReset;
    /* Nonzero only while initCallback runs, so the callback's own exchanges bypass the reset logic
       instead of reopening the channel being prepared. */
    int32_t preparing;
    struct TunlChannel *previous;
    struct TunlChannel *next;
};

/* Nesting count of TunlInitialize. The list mutex exists only while it is above zero. */
static atomic_int s_TunlInitCount = 0;
static pthread_mutex_t s_ChannelListCritSec;
static pthread_mutexattr_t s_ChannelListCritSecAttr;
static TunlChannel *s_pFirstChannel = NULL;

static void SleepMilliseconds(long milliseconds)
{
    /* 1500 ms becomes {1 s, 500000000 ns}. */
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    /* On EINTR, nanosleep has written the remaining time back into wait, so the loop sleeps only
       what is left. */
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

static uint16_t PacketWord(const void *packet, int offset)
{
    const unsigned char *bytes = (const unsigned char *)packet + offset;
    /* Little-endian 16-bit read at any byte offset: 0 is the length, 2 the sequence, 4 the
       short-packet word. */
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

static int Initialized(void)
{
    return atomic_load(&s_TunlInitCount) > 0;
}

static int Valid(const TunlChannel *channel)
{
    return channel != NULL && channel->magic == TUNL_MAGIC;
}

static void InitRecursiveMutex(pthread_mutex_t *mutex, pthread_mutexattr_t *attr)
{
    pthread_mutexattr_init(attr);
    pthread_mutexattr_settype(attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, attr);
}

static void DestroyRecursiveMutex(pthread_mutex_t *mutex, pthread_mutexattr_t *attr)
{
    pthread_mutex_destroy(mutex);
    pthread_mutexattr_destroy(attr);
}

/* ---- internals -------------------------------------------------------------------------- */

static void CloseChannel(TunlChannel *channel)
{
    if (channel->device != NULL) {
        VtxCiClose(channel->device);
        channel->device = NULL;
    }
}

static int CiStatusToSystemErrorCode(TunlChannel *channel, int32_t status)
{
    /* These statuses mark the channel for reset. Status 1 also closes an open device, so the next
       reset reopens it. */
    switch (status) {
    case 20: /* send FIFO full */
    case 25: /* marked for deletion */
    case 36: /* adapter not responding */
    case 38: /* disconnected by an adapter reset */
        channel->needsReset = 1;
        break;
    case 1: /* driver not loaded */
        if (channel->device != NULL) {
            CloseChannel(channel);
            channel->needsReset = 1;
        }
        break;
    default:
        break;
    }
    /* Negative or too-large statuses use the entry at VTXCI_STATUS_COUNT of SystemErrorList, so
       the index stays in range. */
    if (status < 0 || status > VTXCI_STATUS_COUNT)
        status = VTXCI_STATUS_COUNT;
    return SystemErrorList[status];
}

static int CreateAndPrepareChannel(TunlChannel *channel)
{
    /* An old device is closed, and 100 ms pass before the new one is created. */
    if (channel->device != NULL) {
        CloseChannel(channel);
        SleepMilliseconds(100);
    }
    /* Opened with the channel's current sizes and priority. On failure the status is mapped, and
       the mapping may mark the channel for reset. */
    const int status = VtxCiCreate(NULL, &channel->device, channel->sendCount, channel->sendSize,
                                   channel->recvCount, channel->recvSize, channel->priority, NULL);
    if (status != 0)
        return CiStatusToSystemErrorCode(channel, status);
    SleepMilliseconds(100);

    /* Packets still queued for this channel answer requests of an earlier user. */
    for (int i = 0; i < TUNL_DRAIN_PACKETS; ++i) {
        unsigned char stale[8];
        int32_t drained = 0;
        /* drained receives the status. A read with status 0 is discarded and another is tried; the
           first nonzero status or the eighth read ends the drain. */
        VtxCiRecv(channel->device, stale, sizeof stale, &drained, NULL);
        if (drained != 0)
            break;
    }

    /* preparing is set around the callback so that its TunlPacketExchange, TunlSend or TunlRecv
       calls go straight to the device. */
    channel->preparing = 1;
    int result = 0;
    if (channel->initCallback != NULL)
        result = channel->initCallback(channel, channel->userData);
    channel->preparing = 0;
    /* When the callback fails, the device is closed and EPIPE returned. needsReset is left as it
       was, so the next use tries again. */
    if (result != 0) {
        CloseChannel(channel);
        return EPIPE;
    }
    channel->needsReset = 0;
    return 0;
}

static int SendPacket(TunlChannel *channel, const void *packet)
{
    if (channel->device == NULL)
        return EPIPE;
    /* The packet's own length field decides how many bytes are sent; the caller must fill it in. */
    const uint64_t length = PacketWord(packet, 0);
    int32_t status = 0;
    VtxCiSend(channel->device, packet, length, &status, 0);
    for (int retry = 0; retry < TUNL_SEND_RETRIES && status == VTXCI_STATUS_SEND_FIFO_FULL;
         ++retry) {
        SleepMilliseconds(50);
        VtxCiSend(channel->device, packet, length, &status, 0);
    }
    const int result = CiStatusToSystemErrorCode(channel, status);
    /* Still full after all retries: the channel is marked for reset and EBUSY is returned instead
       of the mapped code. */
    if (status == VTXCI_STATUS_SEND_FIFO_FULL) {
        channel->needsReset = 1;
        return EBUSY;
    }
    return result;
}

static int RecvPacket(TunlChannel *channel, void *buffer, int size, int timeout, int *received)
{
    if (channel->device == NULL)
        return EPIPE;
    /* Checked again here because PacketExchange passes the caller's size through. */
    if (size <= TUNL_HEADER_SIZE - 1)
        return EPROTO;
    const uint64_t milliseconds = (uint64_t)timeout;
    int32_t status = 0;
    const uint64_t count = VtxCiRecv(channel->device, buffer, (uint64_t)size, &status,
                                     timeout != 0 ? &milliseconds : NULL);
    *received = (int)count;
    /* What did not arrive reads as zero, never as what an earlier packet or the caller's stack
     * left in the buffer. */
    if (count < (uint64_t)size)
        memset((unsigned char *)buffer + count, 0, (size_t)size - (size_t)count);
    /* A failed status is reported first. A read that succeeds with fewer than 8 bytes gives
       EPROTO. */
    if (status != 0)
        return CiStatusToSystemErrorCode(channel, status);
    if (count < TUNL_HEADER_SIZE)
        return EPROTO;
    return 0;
}

/* A response whose length field promises more than the buffer holds, or more than arrived
 * (unless it says a short packet is fine), is refused. */
static int CheckResponseLength(const void *response, int size, int received)
{
    const int length = PacketWord(response, 0);
    /* Example: size 592 and length 600 give EPROTO. Length 16 with 12 bytes received is refused
       unless the word at 4 is 0xFFFF. */
    if (size < length)
        return EPROTO;
    if (received < length && PacketWord(response, 4) != TUNL_ACCEPT_SHORT)
        return EPROTO;
    return 0;
}

static int PacketExchange(TunlChannel *channel, const void *request, void *response, int size)
{
    int result = SendPacket(channel, request);
    if (result != 0)
        return result;
    for (int i = 0; i < TUNL_MAX_FOREIGN_RESPONSES; ++i) {
        int received = 0;
        result = RecvPacket(channel, response, size, channel->recvTimeout, &received);
        if (result != 0)
            return result;
        /* Only a response carrying the request's sequence ends the loop. Any other is an answer to
           an earlier request, and the next read overwrites it in the buffer. */
        if (PacketWord(response, 2) == PacketWord(request, 2))
            return CheckResponseLength(response, size, received);
        /* a late answer to an earlier request */
    }
    /* Five foreign responses in a row mark the channel broken, so the next use reopens it. */
    channel->needsReset = 1;
    return EPIPE;
}

/* Under the channel's lock, outside an init callback: EPIPE for a channel marked broken, else 0
 * with a device open (opened here when there is none, or the failure of that). */
static int ReadyForUse(TunlChannel *channel)
{
    if (channel->needsReset)
        return EPIPE;
    /* A channel never opened, or closed after status 1, is opened here on first use. */
    return channel->device == NULL ? CreateAndPrepareChannel(channel) : 0;
}

/* ---- layer ------------------------------------------------------------------------------ */

void TunlInitialize(void *context)
{
    /* Only the first call initialises VtxCi and the list mutex; later calls only count. */
    if (atomic_fetch_add(&s_TunlInitCount, 1) != 0)
        return;
    VtxCiInitialize(context);
    InitRecursiveMutex(&s_ChannelListCritSec, &s_ChannelListCritSecAttr);
    s_pFirstChannel = NULL;
}

static void Unlink(TunlChannel *channel)
{
    /* Handles the head case. The links are cleared afterwards, so unlinking an already unlinked
       channel changes nothing. */
    if (channel->previous != NULL)
        channel->previous->next = channel->next;
    else if (s_pFirstChannel == channel)
        s_pFirstChannel = channel->next;
    if (channel->next != NULL)
        channel->next->previous = channel->previous;
    channel->previous = NULL;
    channel->next = NULL;
}

static void FreeChannel(TunlChannel *channel)
{
    CloseChannel(channel);
    DestroyRecursiveMutex(&channel->lock, &channel->lockAttr);
    /* The closed magic makes Valid refuse a pointer to this channel until the memory is reused. */
    channel->magic = TUNL_CLOSED_MAGIC;
    free(channel);
}

int TunlTerminate(void)
{
    /* Same guarded decrement as the blackbox layer: the count never goes below zero, and the
       remaining count is returned. */
    int count = atomic_load(&s_TunlInitCount);
    do {
        if (count <= 0)
            return 0;
    } while (!atomic_compare_exchange_weak(&s_TunlInitCount, &count, count - 1));
    if (count - 1 > 0)
        return count - 1;

    pthread_mutex_lock(&s_ChannelListCritSec);
    /* The last terminate frees every channel still listed, including ones never closed. */
    while (s_pFirstChannel != NULL) {
        TunlChannel *channel = s_pFirstChannel;
        Unlink(channel);
        FreeChannel(channel);
    }
    pthread_mutex_unlock(&s_ChannelListCritSec);
    DestroyRecursiveMutex(&s_ChannelListCritSec, &s_ChannelListCritSecAttr);
    return 0;
}

/* ---- channel objects -------------------------------------------------------------------- */

int TunlCreateSpecial(TunlChannel **channel, unsigned type)
{
    if (!Initialized())
        return EILSEQ;
    if (channel == NULL)
        return EINVAL;
    *channel = NULL;
    /* calloc leaves the device, callback, counters, needsReset, autoReset and preparing at zero.
       No device is opened here. */
    TunlChannel *created = calloc(1, sizeof *created);
    if (created == NULL)
        return ENOMEM;
    created->magic = TUNL_MAGIC;
    created->type = type;
    created->sendCount = 2;
    created->sendSize = 4096;
    created->recvCount = 2;
    created->recvSize = 4096;
    /* Default is 2 buffers of 4096 each way. Types 2, 6 and 7 use 1024-byte buffers; 3 also gets 4
       receive buffers; 5 gets 4 receive buffers of 4096. */
    switch (type) {
    case 2:
    case 6:
    case 7:
        created->sendSize = 1024;
        created->recvSize = 1024;
        break;
    case 3:
        created->sendSize = 1024;
        created->recvCount = 4;
        created->recvSize = 1024;
        break;
    case 5:
        created->recvCount = 4;
        break;
    default:
        break;
    }
    created->priority = 0;
    created->recvTimeout = TUNL_DEFAULT_RECV_TIMEOUT;
    InitRecursiveMutex(&created->lock, &created->lockAttr);

    pthread_mutex_lock(&s_ChannelListCritSec);
    /* The new channel is pushed at the head of the list under the list lock. */
    created->next = s_pFirstChannel;
    if (s_pFirstChannel != NULL)
        s_pFirstChannel->previous = created;
    s_pFirstChannel = created;
    pthread_mutex_unlock(&s_ChannelListCritSec);

    *channel = created;
    return 0;
}

int TunlCreate(TunlChannel **channel)
{
    return TunlCreateSpecial(channel, 0);
}

int TunlClose(TunlChannel *channel)
{
    if (!Valid(channel))
        return EINVAL;
    /* The list lock exists only while the layer is initialised. */
    const int locked = Initialized();
    if (locked)
        pthread_mutex_lock(&s_ChannelListCritSec);
    Unlink(channel);
    if (locked)
        pthread_mutex_unlock(&s_ChannelListCritSec);
    FreeChannel(channel);
    return 0;
}

int TunlSetRecvTimeout(TunlChannel *channel, int milliseconds)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel) || milliseconds < 0)
        return EINVAL;
    channel->recvTimeout = milliseconds;
    return 0;
}

int TunlSetAutoReset(TunlChannel *channel, int autoReset)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel))
        return EINVAL;
    channel->autoReset = autoReset;
    return 0;
}

void TunlSetAbortEvent(TunlChannel *channel, uint64_t event)
{
    if (Initialized() && Valid(channel))
        channel->abortEvent = event;
}

int TunlSetInitCallback(TunlChannel *channel, TunlInitCallback callback, void *userData)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel))
        return EINVAL;
    channel->initCallback = callback;
    channel->userData = userData;
    return 0;
}

int TunlNeedsReset(TunlChannel *channel)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel))
        return EINVAL;
    /* A channel without an open device counts as needing reset, so callers open it through
       TunlReset. */
    if (channel->device == NULL)
        return 1;
    return channel->needsReset ? 1 : 0;
}

int TunlReset(TunlChannel *channel)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel))
        return EINVAL;
    pthread_mutex_lock(&channel->lock);
    int result = 0;
    /* Refused while the init callback runs, so the callback cannot reopen the device it is
       preparing. */
    if (channel->preparing)
        result = EINVAL;
    else if (channel->device == NULL || channel->needsReset)
        result = CreateAndPrepareChannel(channel);
    pthread_mutex_unlock(&channel->lock);
    return result;
}

/* ---- exchange --------------------------------------------------------------------------- */

int TunlPacketExchange(TunlChannel *channel, const void *request, void *response,
                       int responseSize)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel) || request == NULL || response == NULL ||
        responseSize <= TUNL_HEADER_SIZE - 1)
        return EINVAL;
    /* The lock is taken first, also while an init callback runs: the callback's own thread holds
     * it already (it is recursive), any other thread waits until the channel is prepared. */
    pthread_mutex_lock(&channel->lock);
    int result = 0;
    /* Inside the init callback the device is used as is: no reset check and no reopening. */
    if (channel->preparing) {
        result = PacketExchange(channel, request, response, responseSize);
        pthread_mutex_unlock(&channel->lock);
        return result;
    }
    /* Without autoReset, a broken channel fails at once with EPIPE and the caller must call
       TunlReset. */
    if (channel->needsReset && !channel->autoReset) {
        pthread_mutex_unlock(&channel->lock);
        return EPIPE;
    }
    /* At most two rounds. The second runs only when the first exchange failed, marked the channel
       and autoReset is on; it reopens the device and resends. */
    for (int round = 0; round < 2; ++round) {
        if (channel->device == NULL || channel->needsReset) {
            result = CreateAndPrepareChannel(channel);
            if (result != 0)
                break;
        }
        result = PacketExchange(channel, request, response, responseSize);
        if (result == 0 || !(channel->needsReset && channel->autoReset))
            break;
    }
    pthread_mutex_unlock(&channel->lock);
    return result;
}

int TunlSend(TunlChannel *channel, const void *packet)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel) || packet == NULL)
        return EINVAL;
    pthread_mutex_lock(&channel->lock);
    /* During preparation the device opened by CreateAndPrepareChannel is used directly. */
    int result = channel->preparing ? 0 : ReadyForUse(channel);
    if (result == 0)
        result = SendPacket(channel, packet);
    pthread_mutex_unlock(&channel->lock);
    return result;
}

int TunlRecv(TunlChannel *channel, void *buffer, int size)
{
    if (!Initialized())
        return EILSEQ;
    if (!Valid(channel) || buffer == NULL || size <= TUNL_HEADER_SIZE - 1)
        return EINVAL;
    int received = 0;
    pthread_mutex_lock(&channel->lock);
    const int preparing = channel->preparing;
    int result = preparing ? 0 : ReadyForUse(channel);
    if (result == 0)
        result = RecvPacket(channel, buffer, size, channel->recvTimeout, &received);
    /* The length check is skipped during preparation, so the init callback gets whatever arrived. */
    if (result == 0 && !preparing)
        result = CheckResponseLength(buffer, size, received);
    pthread_mutex_unlock(&channel->lock);
    return result;
}
