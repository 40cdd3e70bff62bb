/*
 * Lock-free FIFOs shared with the legacy driver and the controller.
 *
 * Header (64-bit words, at the first 128-byte boundary of the region): +0 packet count n,
 * +8 mask (entries - 1), +16 state bits of a filled entry, +24 reset word, +128 head, +256 tail,
 * +384 the entries. Entry: bits 0-21 value, 22 valid, 23 occupied, 24-63 generation.
 * Every change is a compare-and-swap; each operation first completes another party's half-done
 * move (tail advance, entry release) and only swaps on the exact state it read.
 */
#include "vtxci.h"

#include <string.h>

#define FIFO_HEADER_WORDS 48 /* the entries start 384 bytes after the header */
#define FIFO_COUNT 0
#define FIFO_MASK 1
#define FIFO_STATE 2
#define FIFO_HEAD 16
#define FIFO_TAIL 32
#define FIFO_RELEASE_MASK 0xFFFFFFULL
#define FIFO_STATE_MODE1 0xC00000ULL
#define FIFO_STATE_OTHER 0x800000ULL

#define PACKET_SLOT_SHIFT 10
#define PACKET_SLOT_MASK 0xFFFULL
#define PACKET_UNITS_MASK 0x3FFULL
#define QUEUE_DESCRIPTOR_SIZE 24

static uint64_t Load(const uint64_t *word)
{
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

static uint64_t *Header(uint64_t *fifo)
{
    return fifo - FIFO_HEADER_WORDS;
}

/* Taking an entry out clears value and state bits and advances the generation. */
static uint64_t Released(uint64_t entry)
{
    return (entry | FIFO_RELEASE_MASK) + 1;
}

int VtxCiCas(uint64_t *word, uint64_t expected, uint64_t desired, uint64_t *found)
{
    uint64_t seen = expected;
    const int swapped = __atomic_compare_exchange_n(word, &seen, desired, 0, __ATOMIC_SEQ_CST,
                                                    __ATOMIC_SEQ_CST);
    if (found != NULL)
        *found = seen;
    return swapped ? 1 : 0;
}

uint64_t VtxCiFifoSize(uint64_t n, uint64_t *entries)
{
    uint64_t count = 0;
    if (n != 0) {
        count = 1;
        while (count < n + 1)
            count <<= 1;
    }
    if (entries != NULL)
        *entries = count;
    return count == 0 ? 0 : 512 + 8 * count;
}

uint64_t *VtxCiFifoSetup(void *region, uint64_t n, int mode)
{
    uint64_t entries = 0;
    if (VtxCiFifoSize(n, &entries) == 0 || region == NULL)
        return NULL;
    const uintptr_t base = ((uintptr_t)region + 127) & ~(uintptr_t)127;
    uint64_t *header = (uint64_t *)base;
    memset(header, 0, FIFO_HEADER_WORDS * sizeof(uint64_t));
    header[FIFO_COUNT] = n;
    header[FIFO_MASK] = entries - 1;
    header[FIFO_STATE] = mode == 1 ? FIFO_STATE_MODE1 : FIFO_STATE_OTHER;
    uint64_t *fifo = header + FIFO_HEADER_WORDS;
    memset(fifo, 0, entries * sizeof(uint64_t));
    return fifo;
}

/* Bits 0-3 log2 of the size (a power of two, at least 128), 4-16 entries - 1, 18-29 count - 1,
 * 31-63 the address. 0 for a FIFO without packets. */
static uint64_t FifoWord(uint64_t count, uint64_t size, uint64_t address)
{
    if (count == 0)
        return 0;
    uint64_t log2 = 7;
    while ((1ULL << log2) < size)
        ++log2;
    uint64_t entries = 0;
    VtxCiFifoSize(count, &entries);
    return (log2 & 0xF) | (((entries - 1) & 0x1FFF) << 4) | (((count - 1) & 0xFFF) << 18) |
           (address << 31);
}

int VtxCiCcbSetup(void *block, uint64_t value56, uint64_t value48, uint64_t value0, uint64_t value8,
                  uint64_t count1, uint64_t size1, uint64_t address1, uint64_t value24,
                  uint64_t value32, uint64_t count2, uint64_t size2, uint64_t address2)
{
    if (count1 > 4096 || count2 > 4096)
        return 5;
    if (size1 > 4096 || size2 > 4096)
        return 6;
    uint64_t words[8];
    words[7] = value56;
    words[6] = value48;
    words[0] = value0;
    words[1] = value8;
    words[2] = FifoWord(count1, size1, address1);
    words[3] = value24;
    words[4] = value32;
    words[5] = FifoWord(count2, size2, address2);
    unsigned char bytes[64];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 8; ++b)
            bytes[i * 8 + b] = (unsigned char)(words[i] >> (8 * b));
    }
    memcpy(block, bytes, sizeof bytes);
    return 0;
}

/* A consistent view of the tail and the two entries at it. */
typedef struct TailView {
    uint64_t tail, entry, next;
    uint64_t *entrySlot, *nextSlot;
} TailView;

static void ReadTail(uint64_t *fifo, TailView *view)
{
    uint64_t *header = Header(fifo);
    const uint64_t mask = Load(&header[FIFO_MASK]);
    for (;;) {
        view->tail = Load(&header[FIFO_TAIL]);
        view->entrySlot = &fifo[view->tail & mask];
        view->nextSlot = &fifo[(view->tail + 1) & mask];
        view->entry = Load(view->entrySlot);
        view->next = Load(view->nextSlot);
        if (view->tail == Load(&header[FIFO_TAIL]) && view->entry == Load(view->entrySlot) &&
            view->next == Load(view->nextSlot))
            return;
    }
}

/* A consistent view of head, tail and the entries before and at the head. */
typedef struct HeadView {
    uint64_t head, tail, previous, entry;
    uint64_t *previousSlot, *entrySlot;
} HeadView;

static void ReadHead(uint64_t *fifo, HeadView *view)
{
    uint64_t *header = Header(fifo);
    const uint64_t mask = Load(&header[FIFO_MASK]);
    for (;;) {
        view->head = Load(&header[FIFO_HEAD]);
        view->tail = Load(&header[FIFO_TAIL]);
        view->previousSlot = &fifo[(view->head - 1) & mask];
        view->entrySlot = &fifo[view->head & mask];
        view->previous = Load(view->previousSlot);
        view->entry = Load(view->entrySlot);
        if (view->head == Load(&header[FIFO_HEAD]) && view->tail == Load(&header[FIFO_TAIL]) &&
            view->previous == Load(view->previousSlot) && view->entry == Load(view->entrySlot))
            return;
    }
}

int VtxCiFifoEnqueue(uint64_t *fifo, uint64_t value)
{
    uint64_t *header = Header(fifo);
    const uint64_t state = Load(&header[FIFO_STATE]);
    value &= VTXCI_FIFO_VALUE_MASK;
    for (;;) {
        TailView view;
        ReadTail(fifo, &view);
        if (view.entry & VTXCI_FIFO_OCCUPIED) {
            /* filled by another producer that has not moved the tail yet */
            VtxCiCas(&header[FIFO_TAIL], view.tail, view.tail + 1, NULL);
            continue;
        }
        if (view.next & VTXCI_FIFO_OCCUPIED)
            return 0;
        if (VtxCiCas(view.entrySlot, view.entry, view.entry | state | value, NULL)) {
            VtxCiCas(&header[FIFO_TAIL], view.tail, view.tail + 1, NULL);
            return 1;
        }
    }
}

int VtxCiFifoDequeue(uint64_t *fifo, uint64_t *value)
{
    uint64_t *header = Header(fifo);
    for (;;) {
        HeadView view;
        ReadHead(fifo, &view);
        if (view.previous & VTXCI_FIFO_OCCUPIED) {
            /* taken by another consumer that has not released it yet */
            VtxCiCas(view.previousSlot, view.previous, Released(view.previous), NULL);
        }
        if (!(view.entry & VTXCI_FIFO_VALID))
            return 0;
        if (view.head == view.tail) {
            VtxCiCas(&header[FIFO_TAIL], view.tail, view.tail + 1, NULL);
            continue;
        }
        if (!VtxCiCas(&header[FIFO_HEAD], view.head, view.head + 1, NULL))
            continue;
        VtxCiCas(view.entrySlot, view.entry, Released(view.entry), NULL);
        if (value != NULL)
            *value = view.entry & VTXCI_FIFO_VALUE_MASK;
        return 1;
    }
}

int VtxCiFifoFull(uint64_t *fifo)
{
    uint64_t *header = Header(fifo);
    for (;;) {
        TailView view;
        ReadTail(fifo, &view);
        if (view.entry & VTXCI_FIFO_OCCUPIED) {
            VtxCiCas(&header[FIFO_TAIL], view.tail, view.tail + 1, NULL);
            continue;
        }
        return (view.next & VTXCI_FIFO_OCCUPIED) ? 1 : 0;
    }
}

int VtxCiFifoEmpty(uint64_t *fifo)
{
    uint64_t *header = Header(fifo);
    for (;;) {
        HeadView view;
        ReadHead(fifo, &view);
        if (view.previous & VTXCI_FIFO_OCCUPIED)
            VtxCiCas(view.previousSlot, view.previous, Released(view.previous), NULL);
        if (!(view.entry & VTXCI_FIFO_VALID))
            return 1;
        if (view.head == view.tail) {
            VtxCiCas(&header[FIFO_TAIL], view.tail, view.tail + 1, NULL);
            continue;
        }
        return 0;
    }
}

/* One 24-byte queue descriptor: first entry, buffer area, shift. */
static void ReadDescriptor(const void *queues, int queue, uint64_t words[3])
{
    memcpy(words, (const unsigned char *)queues + (queue & 1) * QUEUE_DESCRIPTOR_SIZE,
           3 * sizeof(uint64_t));
}

int VtxCiPacketEnqueue(const void *queues, int queue, uint64_t slot, uint64_t length)
{
    uint64_t descriptor[3];
    ReadDescriptor(queues, queue, descriptor);
    const uint64_t units = (length + 7) / 8;
    return VtxCiFifoEnqueue((uint64_t *)(uintptr_t)descriptor[0],
                            (slot << PACKET_SLOT_SHIFT) | units);
}

int VtxCiPacketDequeue(const void *queues, int queue, uint64_t *slot, uint64_t *length,
                       void **address)
{
    uint64_t descriptor[3];
    ReadDescriptor(queues, queue, descriptor);
    uint64_t value = 0;
    if (!VtxCiFifoDequeue((uint64_t *)(uintptr_t)descriptor[0], &value)) {
        *length = 0;
        *address = NULL;
        return 0;
    }
    const uint64_t shift = descriptor[2] & 0xF;
    *slot = (value >> PACKET_SLOT_SHIFT) & PACKET_SLOT_MASK;
    *length = (value & PACKET_UNITS_MASK) * 8;
    *address = (void *)(uintptr_t)(descriptor[1] + (*slot << shift));
    return 1;
}
