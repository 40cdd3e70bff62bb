/*
 * Channels to the management controller: sequence-matched packet exchange over a channel device.
 *
 * A channel object is created without a device; the first exchange (or a reset) opens one.
 * Results are errno numbers: 0 success, 84 (EILSEQ) not initialised, 22 (EINVAL) bad argument or
 * object, 12 (ENOMEM), 32 (EPIPE) broken channel or no device, 71 (EPROTO) a packet of bad size,
 * 16 (EBUSY) the send FIFO stayed full; any other value is a translated device status.
 *
 * Every packet starts with an 8-byte header (little-endian): 0 total length, 2 sequence (a
 * response carries its request's), 4 0 in requests (0xFFFF in a response accepts a short
 * packet), 6 service number.
 */
#ifndef ORVZELT_TUNL_H
#define ORVZELT_TUNL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TunlChannel TunlChannel;

/* Runs under the channel's lock after every device (re-)creation; non-zero fails it. */
typedef int (*TunlInitCallback)(TunlChannel *channel, void *userData);

void TunlInitialize(void *context);
int TunlTerminate(void);

int TunlCreateSpecial(TunlChannel **channel, unsigned type);
int TunlCreate(TunlChannel **channel);
int TunlClose(TunlChannel *channel);

int TunlSetRecvTimeout(TunlChannel *channel, int milliseconds);
int TunlSetAutoReset(TunlChannel *channel, int autoReset);
void TunlSetAbortEvent(TunlChannel *channel, uint64_t event);
int TunlSetInitCallback(TunlChannel *channel, TunlInitCallback callback, void *userData);

int TunlNeedsReset(TunlChannel *channel);
int TunlReset(TunlChannel *channel);

/* Sends request (its length taken from its header) and reads its response into response. */
int TunlPacketExchange(TunlChannel *channel, const void *request, void *response,
                       int responseSize);
int TunlSend(TunlChannel *channel, const void *packet);
int TunlRecv(TunlChannel *channel, void *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
