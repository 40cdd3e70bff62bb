/*
 * Health-log requests.
 *
 * Request, 1008 bytes, zero-filled, little-endian: 0 length 1008, 2 sequence, 4 0, 6 service
 * 0x11, 8 the constant 2, 12 operation, 16 the operation's body. Response (read into 592 bytes):
 * the channel header with the request's sequence, 8 result (signed), 12 a value (the new feeder
 * handle of a registration).
 */
#define _GNU_SOURCE
#include "blackbox.h"
#include "tunl.h"

#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

/* StartRequest writes this value at bytes 8 to 11 of every request, whatever the operation. */
#define REQUEST_CONSTANT 2
/* Execute needs a response length of at least 12 before it reads the result. A response whose
   length field says 8 (the header alone) therefore counts as a failure. */
#define RESPONSE_RESULT_END 12 /* the result: bytes 8 to 11 */
/* Register alone asks for 16 bytes, so the new handle at 12 to 15 is present as well as the
   result. */
#define RESPONSE_VALUE_END 16  /* the value (a new feeder handle): bytes 12 to 15 */
/* 31 characters leave at least one byte of the 32-byte name slot untouched. The zero-filled packet
   keeps that byte zero. */
#define NAME_CHARACTERS (BLACKBOX_NAME_SIZE - 1)

/* Counts InitBlackboxLibrary calls not yet matched by a terminate. While it is zero, the mutex and
   the channel do not exist, so _ExecuteBlackboxRequest tests it before locking. */
static atomic_int s_InitCount = 0;
static TunlChannel *s_BlackboxChannelHandle = NULL;
/* Recursive mutex that serialises every exchange on the shared channel, including the
   reset-and-resend step. */
static pthread_mutex_t s_BlackboxCritSec;
static pthread_mutexattr_t s_BlackboxCritSecAttr;
/* Shared by all threads. The atomic add gives each request its own number even under concurrent
   calls. */
static _Atomic uint16_t Sequence = 0;

/* Little-endian: 1008 (0x03F0) is stored as F0 then 03. */
static void PutU16(unsigned char *packet, int offset, uint16_t value)
{
    packet[offset] = (unsigned char)value;
    packet[offset + 1] = (unsigned char)(value >> 8);
}

static void PutU32(unsigned char *packet, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        packet[offset + i] = (unsigned char)(value >> (8 * i));
}

/* Little-endian read of four bytes, the counterpart of PutU32. */
static uint32_t GetU32(const unsigned char *packet, int offset)
{
    return (uint32_t)packet[offset] | ((uint32_t)packet[offset + 1] << 8) |
           ((uint32_t)packet[offset + 2] << 16) | ((uint32_t)packet[offset + 3] << 24);
}

/* At most 31 characters, always followed by a zero byte (the packet is zero-filled). */
static void PutName(unsigned char *packet, int offset, const char *name)
{
    /* Copies no terminator, because strnlen stops at 31. A 40-character name sends its first 31
       characters, and the caller's string need not end within 31 bytes. */
    memcpy(packet + offset, name, strnlen(name, NAME_CHARACTERS));
}

static void _InitializeBlackboxRequest(unsigned char *request)
{
    /* The zero fill matters: PutName, the variable-length bodies and the unused bytes (such as 4
       to 5) all rely on unwritten bytes being zero. */
    memset(request, 0, BLACKBOX_REQUEST_SIZE);
    PutU16(request, 0, BLACKBOX_REQUEST_SIZE);
    /* fetch_add returns the old value, so the first request carries 1. After 65535 the 16-bit
       counter wraps and the next request carries 0, then 1 again. */
    PutU16(request, 2, (uint16_t)(atomic_fetch_add(&Sequence, 1) + 1));
    PutU16(request, 6, BLACKBOX_SERVICE);
}

static void StartRequest(unsigned char *request, int operation)
{
    /* Must come first, since it clears the whole buffer and would wipe any field written before
       it. */
    _InitializeBlackboxRequest(request);
    PutU32(request, 8, REQUEST_CONSTANT);
    PutU32(request, 12, (uint32_t)operation);
}

static uint16_t GetU16(const unsigned char *packet, int offset)
{
    return (uint16_t)(packet[offset] | (packet[offset + 1] << 8));
}

/* One exchange; a channel found broken is re-created once and the request sent again.
 * 0 when a response arrived that holds the `needed` bytes of the fields the request reads (its
 * length field says so): an answer of the header alone carries no result. */
static int _ExecuteBlackboxRequest(const unsigned char *request, unsigned char *response, int needed)
{
    if (atomic_load(&s_InitCount) == 0)
        return -1; /* no library state yet: nothing to lock, nothing to send over */
    /* Zeroing first means a failed or short exchange leaves zeros, not stack contents, in the
       bytes read later. */
    memset(response, 0, BLACKBOX_RESPONSE_SIZE);
    pthread_mutex_lock(&s_BlackboxCritSec);
    TunlChannel *channel = s_BlackboxChannelHandle;
    int result = TunlPacketExchange(channel, request, response, BLACKBOX_RESPONSE_SIZE);
    /* The channel's autoReset stays zero (calloc, never set here). TunlPacketExchange therefore
       only reports a broken channel, and this code reopens it with TunlReset and sends the same
       request once more. Error codes returned by TunlNeedsReset are nonzero too and lead the same
       way. */
    if (result != 0 && TunlNeedsReset(channel) != 0) {
        if (TunlReset(channel) == 0)
            result = TunlPacketExchange(channel, request, response, BLACKBOX_RESPONSE_SIZE);
    }
    pthread_mutex_unlock(&s_BlackboxCritSec);
    /* Success needs both a good exchange and a length field covering `needed`. Example: length 8
       with needed 12 gives -1. */
    return result == 0 && GetU16(response, 0) >= needed ? 0 : -1;
}

static int Execute(const unsigned char *request)
{
    unsigned char response[BLACKBOX_RESPONSE_SIZE];
    if (_ExecuteBlackboxRequest(request, response, RESPONSE_RESULT_END) != 0)
        return -1;
    /* The signed cast turns 0xFFFFFFFE into -2, so negative controller results come back as
       negative ints. */
    return (int32_t)GetU32(response, 8);
}

/* ---- library life ----------------------------------------------------------------------- */

int InitBlackboxLibrary(void)
{
    /* Every call increments, even one that fails, so each needs its TerminateBlackboxLibrary.
       Later calls report the channel made by the first. */
    if (atomic_fetch_add(&s_InitCount, 1) != 0)
        return s_BlackboxChannelHandle != NULL ? 1 : 0;
    pthread_mutexattr_init(&s_BlackboxCritSecAttr);
    pthread_mutexattr_settype(&s_BlackboxCritSecAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s_BlackboxCritSec, &s_BlackboxCritSecAttr);
    /* The tunl layer keeps its own count; the TunlTerminate in TerminateBlackboxLibrary balances
       it. */
    TunlInitialize(NULL);
    s_BlackboxChannelHandle = NULL;
    /* TunlCreate only allocates; the device opens on the first exchange. Success is judged by the
       handle, which TunlCreateSpecial sets to NULL before any failure. */
    TunlCreate(&s_BlackboxChannelHandle);
    return s_BlackboxChannelHandle != NULL ? 1 : 0;
}

void TerminateBlackboxLibrary(void)
{
    /* The compare-exchange loop decrements only a positive count, so an unmatched terminate leaves
       zero and returns. */
    int count = atomic_load(&s_InitCount);
    do {
        if (count <= 0)
            return;
    } while (!atomic_compare_exchange_weak(&s_InitCount, &count, count - 1));
    /* Only the call that takes the count from 1 to 0 tears down. */
    if (count - 1 > 0)
        return;
    /* The channel is closed before TunlTerminate, which would otherwise free it as a still-listed
       channel. The mutex is destroyed last. */
    TunlClose(s_BlackboxChannelHandle);
    s_BlackboxChannelHandle = NULL;
    TunlTerminate();
    pthread_mutex_destroy(&s_BlackboxCritSec);
    pthread_mutexattr_destroy(&s_BlackboxCritSecAttr);
}

/* ---- feeders ---------------------------------------------------------------------------- */

static int Register(const char *name, int classId, uint32_t flags, int maxRecordSize,
                    int arrayParameter, int *feederHandle)
{
    /* Body: name 16 to 47, class 48, flags 52, maximum record size 56, array parameter 60 (0 for a
       plain feeder). */
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_REGISTER_FEEDER);
    PutName(request, 16, name);
    PutU32(request, 48, (uint32_t)classId);
    PutU32(request, 52, flags);
    PutU32(request, 56, (uint32_t)maxRecordSize);
    PutU32(request, 60, (uint32_t)arrayParameter);
    unsigned char response[BLACKBOX_RESPONSE_SIZE];
    /* The handle is written whenever the response covers bytes 12 to 15, even when the result at 8
       is negative. */
    if (_ExecuteBlackboxRequest(request, response, RESPONSE_VALUE_END) != 0)
        return -1;
    *feederHandle = (int)GetU32(response, 12);
    return (int32_t)GetU32(response, 8);
}

int RegisterBlackboxFeeder(const char *name, int classId, uint32_t flags, int maxRecordSize,
                           int *feederHandle)
{
    /* The class id must be 1 to 255. The array flag is refused here because it marks array
       feeders. */
    if (name == NULL || feederHandle == NULL || classId < 1 || classId > 255 ||
        maxRecordSize <= 0 || (flags & BLACKBOX_ARRAY_FEEDER) != 0)
        return -1;
    return Register(name, classId, flags, maxRecordSize, 0, feederHandle);
}

int RegisterBlackboxArrayFeeder(const char *name, int classId, uint32_t flags, int maxRecordSize,
                                int arrayParameter, int *feederHandle)
{
    if (name == NULL || feederHandle == NULL || classId < 1 || classId > 255 ||
        maxRecordSize <= 0 || arrayParameter <= 0)
        return -1;
    /* The array flag is added whatever the caller passed in flags. */
    return Register(name, classId, flags | BLACKBOX_ARRAY_FEEDER, maxRecordSize, arrayParameter,
                    feederHandle);
}

int UnregisterBlackboxFeeder(int feederHandle)
{
    /* Every feeder call refuses handle 0 without sending anything. */
    if (feederHandle == 0)
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_UNREGISTER_FEEDER);
    PutU32(request, 16, (uint32_t)feederHandle);
    return Execute(request);
}

int SetBlackboxFeederCode(int feederHandle, int code)
{
    if (feederHandle == 0 || code < 0 || code > 255)
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_SET_FEEDER_CODE);
    PutU32(request, 16, (uint32_t)feederHandle);
    /* Body: handle at 16, the fixed words 2 and 0 at 20 and 24, then the code (0 to 255) at 28. */
    PutU32(request, 20, 2);
    PutU32(request, 24, 0);
    PutU32(request, 28, (uint32_t)code);
    return Execute(request);
}

/* ---- descriptors and filters ------------------------------------------------------------ */

static int DescribeCore(int kind, int id, int length, const void *descriptors)
{
    /* Length must be a multiple of 96 from 96 to 960. Example: 192 (two descriptors) passes, 100
       is refused. The largest body ends at 28 + 960 = 988, within 1008. */
    if (id == 0 || length < BLACKBOX_DESCRIPTOR_SIZE || length % BLACKBOX_DESCRIPTOR_SIZE != 0 ||
        length > BLACKBOX_MAX_DESCRIPTORS_LENGTH || descriptors == NULL)
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_DESCRIBE);
    PutU32(request, 16, (uint32_t)id);
    PutU32(request, 20, (uint32_t)kind);
    PutU32(request, 24, (uint32_t)length);
    /* Descriptors are copied raw after the id, kind and length words. */
    memcpy(request + 28, descriptors, (size_t)length);
    return Execute(request);
}

int DescribeBlackboxClass(int id, int length, const void *descriptors)
{
    return DescribeCore(BLACKBOX_DESCRIBE_CLASS, id, length, descriptors);
}

int DescribeBlackboxCode(int id, int length, const void *descriptors)
{
    return DescribeCore(BLACKBOX_DESCRIBE_CODE, id, length, descriptors);
}

int DescribeBlackboxField(int id, int length, const void *descriptors)
{
    return DescribeCore(BLACKBOX_DESCRIBE_FIELD, id, length, descriptors);
}

int SetBlackboxFilter(int feederHandle, int value, int count, const int32_t *list)
{
    /* The list is read only when count > 0, so count 0 with a NULL list sends an empty filter. 245
       entries from byte 28 end exactly at 1008. */
    if (feederHandle == 0 || count < 0 || count > BLACKBOX_MAX_FILTER_COUNT ||
        (count > 0 && list == NULL))
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_SET_FILTER);
    PutU32(request, 16, (uint32_t)feederHandle);
    PutU32(request, 20, (uint32_t)value);
    PutU32(request, 24, (uint32_t)count);
    for (int i = 0; i < count; ++i)
        PutU32(request, 28 + 4 * i, (uint32_t)list[i]);
    return Execute(request);
}

/* ---- records ---------------------------------------------------------------------------- */

static int LogCore(int operation, int feederHandle, int firstIndex, int secondIndex,
                   const void *data, int length)
{
    /* Body: handle 16, length 20, first index 24, second index 28, data from 32. The maximum 976
       bytes end exactly at 1008. */
    if (feederHandle == 0 || firstIndex < 0 || secondIndex < 0 || length < 0 ||
        length > BLACKBOX_MAX_DATA_LENGTH || (length > 0 && data == NULL))
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, operation);
    PutU32(request, 16, (uint32_t)feederHandle);
    PutU32(request, 20, (uint32_t)length);
    PutU32(request, 24, (uint32_t)firstIndex);
    PutU32(request, 28, (uint32_t)secondIndex);
    /* With length 0 no data is copied, so data may be NULL. */
    if (length > 0)
        memcpy(request + 32, data, (size_t)length);
    return Execute(request);
}

int LogBlackboxData(int feederHandle, const void *data, int length)
{
    return LogCore(BLACKBOX_OP_LOG_DATA, feederHandle, 0, 0, data, length);
}

int LogBlackboxText(int feederHandle, const char *text)
{
    if (text == NULL)
        return -1;
    /* The length counts the terminating zero, which is sent too. strlen 975 gives 976 and passes;
       976 gives 977 and is refused. The check comes before the cast to int. */
    const size_t length = strlen(text) + 1;
    if (length > BLACKBOX_MAX_DATA_LENGTH)
        return -1;
    return LogCore(BLACKBOX_OP_LOG_DATA, feederHandle, 0, 0, text, (int)length);
}

int LogBlackboxDataArray(int feederHandle, const void *data, int length)
{
    /* Same layout as LogBlackboxData, with the array operation number. */
    return LogCore(BLACKBOX_OP_LOG_ARRAY, feederHandle, 0, 0, data, length);
}

int LogBlackboxDataField(int feederHandle, int firstIndex, int secondIndex, const void *data,
                         int length)
{
    return LogCore(BLACKBOX_OP_LOG_FIELD, feederHandle, firstIndex, secondIndex, data, length);
}

int LogBlackboxDataInstance(int feederHandle, int firstIndex, const void *data, int length)
{
    /* Only the first index is used; the second is sent as 0. */
    return LogCore(BLACKBOX_OP_LOG_INSTANCE, feederHandle, firstIndex, 0, data, length);
}

int LogBlackboxDataStatic(int feederHandle, const void *data, int length)
{
    /* Both indexes are sent as 0. */
    return LogCore(BLACKBOX_OP_LOG_STATIC, feederHandle, 0, 0, data, length);
}

/* ---- classes ---------------------------------------------------------------------------- */

int AllocateBlackboxClass(const char *className)
{
    if (className == NULL)
        return -1;
    unsigned char request[BLACKBOX_REQUEST_SIZE];
    StartRequest(request, BLACKBOX_OP_ALLOCATE_CLASS);
    /* The word at 16 is zero and the name fills 20 to 51. */
    PutU32(request, 16, 0);
    PutName(request, 20, className);
    /* The result comes straight from the controller. */
    return Execute(request);
}
