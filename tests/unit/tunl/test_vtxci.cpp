// Channel devices: probing, the handle's bytes, transfer statuses and the legacy FIFOs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <thread>

#include "bytefields.h"
#include "channelhost.h"
#include "vtxci.h"

using orvtest::ChannelHost;
using orvtest::get64;
using orvtest::put32;
using orvtest::put64;
using Bytes = ChannelHost::Bytes;

namespace {

// Exercises the VtxCi channel-device layer directly against ChannelHost. It covers how VtxCiCreate
// and VtxCiOpen probe the device nodes, the exact bytes written into the 384-byte handle and the
// caller's 128-byte object, how send and receive outcomes become status codes, and the
// shared-memory FIFO primitives. With the current driver, packets move by write and read on the
// opened descriptor. The legacy driver instead hands out send and receive FIFOs, buffer areas and
// a doorbell, so those tests inspect FIFO heads, tails and entries through ChannelHost's helpers.
// The global is_old_driver, set by create, picks the path VtxCiSend, VtxCiRecv and VtxCiOpen take,
// so tests that skip create set it themselves.
const std::uint8_t* bytesOf(const VtxCiHandle* handle)
{
    return reinterpret_cast<const std::uint8_t*>(handle);
}

// Index of a channel path ("...d0ccb<i>").
int indexOf(const std::string& path)
{
    // Only the last character is read, which covers the single-digit indexes 0 to 7.
    return path.back() - '0';
}

Bytes packet(std::size_t size, std::uint8_t first = 1)
{
    Bytes bytes(size);
    // Bytes count up from first and wrap past 255, so a cut or shifted copy does not compare equal
    // by accident.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(first + i);
    return bytes;
}

// The host parameter is unused. The create asks for two 4096-byte packets each way, priority 0 and
// no key; a failure is recorded without stopping the test, and the handle is returned as left.
VtxCiHandle* createOrFail(ChannelHost&, void* object = nullptr)
{
    VtxCiHandle* handle = nullptr;
    EXPECT_EQ(VtxCiCreate(object, &handle, 2, 4096, 2, 4096, 0, nullptr), 0);
    return handle;
}

}  // namespace

// ---- status table ----------------------------------------------------------------------------

TEST(VtxCiStatus, MessagesAndSystemErrors)
{
    // Statuses 40 and up, including 41 and 1000, all give the same fallback message.
    const std::pair<unsigned, const char*> messages[] = {
        {0, "Successful."},
        {1, "ZOVUDOZO driver is not loaded."},
        {12, "All channels are currently in use for the requested priority."},
        {18, "Unable to map channel's doorbell aperature into caller's address space."},
        {22, "The requested message size is larger than the target descriptor size."},
        {27, "The device signature does not match this version of the ZOVUDOZO driver."},
        {34, "The routine timedout without completing the request."},
        {38, "The target channel has been disconnected due to an adapter reset."},
        {39, "An invalid parameter was passed to this routine."},
        {40, "Error code not supported."},
        {41, "Error code not supported."},
        {1000, "Error code not supported."},
    };
    for (const auto& row : messages)
        EXPECT_STREQ(VtxCiStatusMessage(row.first), row.second) << row.first;

    // SystemErrorList maps each of the 42 statuses to a system error number, and is compared entry
    // by entry.
    const int errors[42] = {0,  19, 19, 12, 5,  34, 34, 12, 12, 12, 12, 34, 2, 2,   12, 12, 12,
                            12, 12, 5,  16, 11, 5,  5,  13, 32, 5,  5,  5, 5,   5,  22, 5,  5,
                            110, 5, 32, 5,  32, 22, 5,  5};
    for (int status = 0; status < 42; ++status)
        EXPECT_EQ(SystemErrorList[status], errors[status]) << status;
}

// ---- probing ---------------------------------------------------------------------------------

TEST(VtxCiCreate, LegacyDeviceWinsOverChannelDevices)
{
    ChannelHost host;
    host.addChannelDevices();
    host.addLegacyDevice();
    VtxCiHandle* handle = createOrFail(host);
    ASSERT_NE(handle, nullptr);
    // With a legacy node present, create uses it and sets is_old_driver, without trying the
    // channel nodes.
    EXPECT_EQ(is_old_driver, 1);
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].path, "/dev/vtxci");
    EXPECT_EQ(host.opens()[0].flags & O_ACCMODE, O_RDWR);
    // The legacy node is opened read-write but not exclusively.
    EXPECT_EQ(host.opens()[0].flags & O_EXCL, 0);
    VtxCiClose(handle);
    EXPECT_EQ(host.openDescriptors(), 0);
}

TEST(VtxCiCreate, TriesChannelsCyclicallyThenHypervisorChannelsFromTheSameStart)
{
    ChannelHost host;
    host.addHypervisorDevices();
    VtxCiHandle* handle = createOrFail(host);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(is_old_driver, 0);
    const auto& opens = host.opens();
    // The eight channel nodes all fail to open (fd -1), tried in cyclic order from a start index;
    // then the hypervisor node with that same start index succeeds, for nine opens.
    ASSERT_EQ(opens.size(), 9u);
    const int start = indexOf(opens[0].path);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(opens[i].path, ChannelHost::channelPath((start + i) % 8));
        EXPECT_EQ(opens[i].flags & (O_ACCMODE | O_EXCL), O_RDWR | O_EXCL);
        EXPECT_EQ(opens[i].fd, -1);
    }
    EXPECT_EQ(opens[8].path, ChannelHost::hypervisorPath(start));
    EXPECT_EQ(opens[8].flags & O_EXCL, O_EXCL);
    VtxCiClose(handle);
}

TEST(VtxCiCreate, SkipsHeldChannelsAndReportsTheOneOpened)
{
    ChannelHost host;
    host.addChannelDevices();
    for (int i = 0; i < 8; ++i)
        host.setHeld(ChannelHost::channelPath(i), i != 5);
    std::uint8_t object[128];
    std::memset(object, 0xAA, sizeof object);
    VtxCiHandle* handle = nullptr;
    // with an object the open is not exclusive: held channels open too
    ASSERT_EQ(VtxCiCreate(object, &handle, 2, 4096, 2, 4096, 0, nullptr), 0);
    EXPECT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].flags & O_EXCL, 0);
    // Create writes the index of the channel it opened at byte 56 of the object.
    EXPECT_EQ(get64(object, 56), std::uint64_t(indexOf(host.opens()[0].path)));
    VtxCiClose(handle);

    ASSERT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 0);
    const auto& opens = host.opens();
    // opens[0] came from the first create, so the second create's attempts start at opens[1] and
    // go round from its start index until channel 5, the only one not held, opens.
    const int start = indexOf(opens[1].path);
    for (std::size_t i = 1; i < opens.size(); ++i)
        EXPECT_EQ(opens[i].path, ChannelHost::channelPath((start + int(i) - 1) % 8));
    EXPECT_EQ(opens.back().path, ChannelHost::channelPath(5));
    EXPECT_NE(opens.back().fd, -1);
    VtxCiClose(handle);
}

TEST(VtxCiCreate, ExclusiveOpenGivesEveryCreateItsOwnChannel)
{
    ChannelHost host;
    host.addChannelDevices();
    std::set<std::string> opened;
    VtxCiHandle* handles[8];
    for (auto& handle : handles) {
        // Exclusive opens give each of the eight creates a channel the others still hold.
        handle = createOrFail(host);
        opened.insert(host.opens().back().path);
    }
    EXPECT_EQ(opened.size(), 8u);
    // The handle starts non-null so the check below shows that a failed create clears it.
    VtxCiHandle* ninth = reinterpret_cast<VtxCiHandle*>(&host);
    // With all eight channels held, the ninth create fails with 12.
    EXPECT_EQ(VtxCiCreate(nullptr, &ninth, 2, 4096, 2, 4096, 0, nullptr), 12);
    EXPECT_EQ(ninth, nullptr);
    for (VtxCiHandle* handle : handles)
        VtxCiClose(handle);
    EXPECT_EQ(host.openDescriptors(), 0);
}

TEST(VtxCiCreate, FailuresLeaveNothingOpen)
{
    {  // nothing present
        ChannelHost host;
        VtxCiHandle* handle = reinterpret_cast<VtxCiHandle*>(&host);
        // With no device node at all, the status is 1 and nothing is opened.
        EXPECT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 1);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(host.opens().empty());
    }
    {  // only the first channel's existence is looked at
        ChannelHost host;
        for (int i = 1; i < 8; ++i)
            host.addDevice(ChannelHost::channelPath(i));
        VtxCiHandle* handle = nullptr;
        // Channels 1 to 7 exist but channel 0 does not, so create gives status 1 without opening
        // any.
        EXPECT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 1);
        EXPECT_TRUE(host.opens().empty());
    }
    {  // all sixteen exist, none opens
        ChannelHost host;
        host.addChannelDevices();
        host.addHypervisorDevices();
        for (int i = 0; i < 8; ++i) {
            host.setHeld(ChannelHost::channelPath(i));
            host.setHeld(ChannelHost::hypervisorPath(i));
        }
        VtxCiHandle* handle = reinterpret_cast<VtxCiHandle*>(&host);
        EXPECT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 12);
        EXPECT_EQ(handle, nullptr);
        // Sixteen failed opens, eight channel and eight hypervisor, come before status 12, and
        // none leaves a descriptor.
        EXPECT_EQ(host.opens().size(), 16u);
        EXPECT_EQ(host.openDescriptors(), 0);
    }
    {  // the legacy driver refuses the create
        ChannelHost host;
        host.addLegacyDevice();
        host.setLegacyStatus(14);
        VtxCiHandle* handle = reinterpret_cast<VtxCiHandle*>(&host);
        // The legacy driver's own status is returned unchanged, and the node opened for it is
        // closed again.
        EXPECT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 14);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(host.openDescriptors(), 0);
    }
}

TEST(VtxCiCreate, LeavesTheProcessRandomGeneratorAlone)
{
    ChannelHost host;
    host.addChannelDevices();
    // Seeding and drawing once gives the generator's next value; a create between reseeding and
    // drawing must not change it.
    std::srand(4711);
    const int expected = std::rand();
    std::srand(4711);
    VtxCiClose(createOrFail(host));
    EXPECT_EQ(std::rand(), expected);
}

TEST(VtxCiCreate, StartIndexVaries)
{
    ChannelHost host;
    host.addChannelDevices();
    std::set<int> starts;
    // The start index may repeat, so up to 32 creates, 1 ms apart, get the chance to show two
    // different starts.
    for (int i = 0; i < 32 && starts.size() < 2; ++i) {
        VtxCiClose(createOrFail(host));
        starts.insert(indexOf(host.opens().back().path));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(starts.size(), 2u);
}

// ---- the handle's bytes ----------------------------------------------------------------------

TEST(VtxCiHandleLayout, CurrentDriver)
{
    ChannelHost host;
    host.addChannelDevices();
    std::uint8_t object[128];
    std::memset(object, 0xAA, sizeof object);
    const std::uint64_t key = 0x1122334455667788ULL;
    VtxCiHandle* handle = nullptr;
    // Priority -3 is stored in its 32-bit two's-complement form.
    ASSERT_EQ(VtxCiCreate(object, &handle, 3, 4096, 4, 1024, -3, &key), 0);
    const auto& open = host.opens().back();

    // Every byte not set below must be zero. Create stores the priority at 64, the four packet
    // parameters at 72 to 96, 1 at 104 because an object was passed, the key at 368 and the
    // descriptor at 376.
    std::uint8_t expected[384] = {};
    put32(expected, 64, std::uint32_t(-3));
    put64(expected, 72, 3);
    put64(expected, 80, 4096);
    put64(expected, 88, 4);
    put64(expected, 96, 1024);
    put32(expected, 104, 1);
    put64(expected, 368, key);
    put32(expected, 376, std::uint32_t(open.fd));
    EXPECT_EQ(Bytes(bytesOf(handle), bytesOf(handle) + 384), Bytes(expected, expected + 384));

    // The object's 0xAA filler is overwritten: all 128 bytes become zero except the channel index
    // at 56.
    std::uint8_t expectedObject[128] = {};
    put64(expectedObject, 56, std::uint64_t(indexOf(open.path)));
    EXPECT_EQ(Bytes(object, object + 128), Bytes(expectedObject, expectedObject + 128));
    VtxCiClose(handle);
}

TEST(VtxCiHandleLayout, LegacyDriver)
{
    ChannelHost host;
    host.addLegacyDevice();
    std::uint8_t object[128];
    std::memset(object, 0xAA, sizeof object);
    VtxCiHandle* handle = nullptr;
    ASSERT_EQ(VtxCiCreate(object, &handle, 2, 4096, 2, 4096, 7, nullptr), 0);

    // what the driver receives
    ASSERT_EQ(host.legacyRequests().size(), 1u);
    // The code of the create request; VtxCiOpen sends a different one.
    EXPECT_EQ(host.legacyRequests()[0].code, 0xC1804300UL);
    std::uint8_t sent[384] = {};
    put32(sent, 64, 7);
    put64(sent, 72, 2);
    put64(sent, 80, 4096);
    put64(sent, 88, 2);
    put64(sent, 96, 4096);
    put32(sent, 104, 1);
    // Byte 364 holds 4 on the way to the driver and 0 in the driver's reply.
    put32(sent, 364, 4);
    EXPECT_EQ(host.legacyRequests()[0].handle, Bytes(sent, sent + 384));

    // what the driver filled in, and the descriptor
    std::uint8_t expected[384];
    std::memcpy(expected, sent, sizeof expected);
    ChannelHost::LegacyChannel& channel = host.legacy();
    // The driver's reply fills the object area from 108. From 236 it gives the send FIFO, send
    // buffers and their size shift of 12, the same three for receive, then the doorbell.
    put64(expected, 108, 1);  // the fake driver's channel number
    put64(expected, 236, reinterpret_cast<std::uintptr_t>(channel.sendFifo));
    put64(expected, 244, reinterpret_cast<std::uintptr_t>(channel.sendBuffers));
    put64(expected, 252, 12);
    put64(expected, 260, reinterpret_cast<std::uintptr_t>(channel.recvFifo));
    put64(expected, 268, reinterpret_cast<std::uintptr_t>(channel.recvBuffers));
    put64(expected, 276, 12);
    put64(expected, 284, reinterpret_cast<std::uintptr_t>(channel.doorbell));
    put32(expected, 364, 0);
    put32(expected, 376, std::uint32_t(host.opens().back().fd));
    EXPECT_EQ(Bytes(bytesOf(handle), bytesOf(handle) + 384), Bytes(expected, expected + 384));
    // the object is the handle's 128 bytes at 108, as the driver left them
    EXPECT_EQ(Bytes(object, object + 128), Bytes(expected + 108, expected + 236));
    VtxCiClose(handle);
}

// ---- open again ------------------------------------------------------------------------------

TEST(VtxCiOpen, CurrentDriverOpensTheObjectsChannel)
{
    ChannelHost host;
    // No create comes first, so the current-driver path is chosen by setting is_old_driver
    // directly.
    is_old_driver = 0;
    std::uint8_t object[128] = {};
    VtxCiHandle* handle = reinterpret_cast<VtxCiHandle*>(&host);
    // A null object gives 26 and clears the handle.
    EXPECT_EQ(VtxCiOpen(nullptr, &handle), 26);
    EXPECT_EQ(handle, nullptr);
    put64(object, 56, 8);
    // Index 8 is outside channels 0 to 7 and also gives 26.
    EXPECT_EQ(VtxCiOpen(object, &handle), 26);
    put64(object, 56, 3);
    // Index 3 with no nodes present: the channel node and then the hypervisor node are tried, two
    // opens, and the status is 1.
    EXPECT_EQ(VtxCiOpen(object, &handle), 1);  // no device
    EXPECT_EQ(host.opens().size(), 2u);

    host.addHypervisorDevices();
    host.setHeld(ChannelHost::hypervisorPath(3));
    ASSERT_EQ(VtxCiOpen(object, &handle), 0);
    ASSERT_EQ(host.opens().size(), 4u);
    EXPECT_EQ(host.opens()[2].path, ChannelHost::channelPath(3));
    EXPECT_EQ(host.opens()[3].path, ChannelHost::hypervisorPath(3));
    // Reopening an object's channel is not exclusive, so the held hypervisor node 3 still opens
    // after channel node 3 fails.
    EXPECT_EQ(host.opens()[3].flags & (O_ACCMODE | O_EXCL), O_RDWR);
    VtxCiClose(handle);
}

TEST(VtxCiOpen, LegacyDriverHandsTheObjectToTheDriver)
{
    ChannelHost host;
    host.addLegacyDevice();
    is_old_driver = 1;
    std::uint8_t object[128];
    for (int i = 0; i < 128; ++i)
        object[i] = std::uint8_t(i + 1);
    VtxCiHandle* handle = nullptr;
    ASSERT_EQ(VtxCiOpen(object, &handle), 0);
    ASSERT_EQ(host.legacyRequests().size(), 1u);
    const auto& request = host.legacyRequests()[0];
    // The open request's code differs from the create's, and the object's 128 bytes travel at
    // handle offset 108.
    EXPECT_EQ(request.code, 0xC1804301UL);
    EXPECT_EQ(Bytes(request.handle.begin() + 108, request.handle.begin() + 236),
              Bytes(object, object + 128));
    EXPECT_EQ(request.handle[104], 1);
    EXPECT_EQ(request.handle[364], 4);
    VtxCiClose(handle);

    // A refusing driver's status comes back as is, the handle is cleared and the node is closed.
    host.setLegacyStatus(13);
    handle = reinterpret_cast<VtxCiHandle*>(&host);
    EXPECT_EQ(VtxCiOpen(object, &handle), 13);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(host.openDescriptors(), 0);
}

// ---- current driver transfer -----------------------------------------------------------------

TEST(VtxCiTransfer, NullHandleGivesStatus4WithEitherDriver)
{
    for (int legacy : {0, 1}) {
        is_old_driver = legacy;
        std::uint8_t buffer[16] = {};
        int32_t status = 0;
        // Zero bytes and status 4, whichever driver is selected.
        EXPECT_EQ(VtxCiSend(nullptr, buffer, 16, &status, 0), 0u);
        EXPECT_EQ(status, 4);
        status = 0;
        EXPECT_EQ(VtxCiRecv(nullptr, buffer, 16, &status, nullptr), 0u);
        EXPECT_EQ(status, 4);
    }
}

TEST(VtxCiTransfer, SendStatuses)
{
    struct Row {
        int error;  // 0: the write succeeds
        int32_t status;
        std::uint64_t sent;
    };
    // A successful write reports the 40 bytes sent; EBUSY maps to 20, and ENODEV and EIO both map
    // to 38.
    const Row rows[] = {{0, 0, 40}, {EBUSY, 20, 0}, {ENODEV, 38, 0}, {EIO, 38, 0}};
    for (const Row& row : rows) {
        ChannelHost host;
        host.addChannelDevices();
        VtxCiHandle* handle = createOrFail(host);
        if (row.error != 0)
            host.failWrites(row.error);
        const Bytes data = packet(40);
        int32_t status = -1;
        EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), row.sent) << row.error;
        EXPECT_EQ(status, row.status) << row.error;
        // Exactly one write per send, even for EBUSY; retrying is left to the caller.
        EXPECT_EQ(host.writeCalls(), 1);
        VtxCiClose(handle);
    }
}

TEST(VtxCiTransfer, ReceiveAttemptsFollowTheTimeout)
{
    struct Row {
        bool hasTimeout;
        std::uint64_t timeout;
        int reads;
    };
    // The rows fit 1 + timeout / 2000 with integer division: 1999 ms gives 1 read, 2000 gives 2,
    // 10000 gives 6. No time-out, or 0, gives one read. Each row ends with status 21 because
    // nothing arrives.
    const Row rows[] = {{false, 0, 1}, {true, 0, 1}, {true, 1999, 1}, {true, 2000, 2}, {true, 10000, 6}};
    for (const Row& row : rows) {
        ChannelHost host;
        host.addChannelDevices();
        VtxCiHandle* handle = createOrFail(host);
        std::uint8_t buffer[64];
        int32_t status = -1;
        EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, row.hasTimeout ? &row.timeout : nullptr), 0u);
        EXPECT_EQ(status, 21) << row.timeout;
        EXPECT_EQ(host.readCalls(), row.reads) << row.timeout;
        VtxCiClose(handle);
    }
}

TEST(VtxCiTransfer, ReceiveRetriesEagainAndStopsAtOtherErrors)
{
    ChannelHost host;
    host.addChannelDevices();
    VtxCiHandle* handle = createOrFail(host);
    const std::uint64_t timeout = 10000;
    std::uint8_t buffer[8];
    int32_t status = -1;

    // Two EAGAIN reads are retried within the time-out, and the third read returns the 16-byte
    // packet, of which only 8 bytes fit.
    host.failReads(EAGAIN, 2);
    host.pushResponse(packet(16));
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 8u);  // cut to the buffer
    EXPECT_EQ(status, 0);
    EXPECT_EQ(host.readCalls(), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 8), packet(8));

    host.failReads(EIO);
    host.pushResponse(packet(16));
    // EIO is not retried: one more read, status 38, nothing returned.
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 0u);
    EXPECT_EQ(status, 38);
    EXPECT_EQ(host.readCalls(), 4);
    VtxCiClose(handle);
}

// ---- FIFO primitives -------------------------------------------------------------------------

namespace {

// A FIFO in ordinary memory, laid out at an address that is not 128-aligned.
struct Fifo {
    // Allocates the FIFO's words plus 32 spare, room to move the header up to a 128-byte boundary,
    // and sets it up one word in so the given address is not aligned.
    explicit Fifo(std::uint64_t n, int mode = 1)
        : region(VtxCiFifoSize(n, nullptr) / 8 + 32, 0)
    {
        first = VtxCiFifoSetup(region.data() + 1, n, mode);
    }
    // The header is the 48 words, 384 bytes, in front of the first entry.
    std::uint64_t* header() const { return first - 48; }
    std::uint64_t& head() const { return ChannelHost::fifoHead(first); }
    std::uint64_t& tail() const { return ChannelHost::fifoTail(first); }

    std::vector<std::uint64_t> region;
    std::uint64_t* first;
};

// State bits above an entry's 22-bit value: valid, occupied, and the lowest bit of the generation
// count.
const std::uint64_t kValid = 0x400000, kOccupied = 0x800000, kGeneration = 0x1000000;

}  // namespace

TEST(VtxCiFifo, SizesAndLayout)
{
    // Entries are the next power of two above n (1 gives 2, 4 gives 8, 8 gives 16). Bytes are 512
    // plus 8 per entry, so 16 entries give 512 + 128 = 640. n = 0 gives nothing.
    const std::uint64_t rows[][3] = {
        // n, entries, bytes
        {0, 0, 0}, {1, 2, 528}, {3, 4, 544}, {4, 8, 576}, {7, 8, 576}, {8, 16, 640},
    };
    for (const auto& row : rows) {
        std::uint64_t entries = 99;
        EXPECT_EQ(VtxCiFifoSize(row[0], &entries), row[2]) << row[0];
        EXPECT_EQ(entries, row[1]) << row[0];
    }
    std::uint64_t region[8] = {};
    // Setting up a zero-entry FIFO returns null.
    EXPECT_EQ(VtxCiFifoSetup(region, 0, 1), nullptr);

    for (int mode : {0, 1}) {
        std::vector<std::uint64_t> memory(600 / 8 + 32, ~0ULL);
        std::uint64_t* first = VtxCiFifoSetup(memory.data() + 1, 5, mode);
        const auto header = reinterpret_cast<std::uintptr_t>(first) - 384;
        // The header starts on a 128-byte boundary less than 128 bytes past the given address.
        EXPECT_EQ(header % 128, 0u);
        EXPECT_LT(header - reinterpret_cast<std::uintptr_t>(memory.data() + 1), 128u);
        const std::uint64_t* words = first - 48;
        // Word 0 holds n and word 1 the index mask, 7 for the eight entries n = 5 gets. Word 2
        // holds the state bits enqueue writes: valid and occupied in mode 1, occupied alone in
        // mode 0.
        EXPECT_EQ(words[0], 5u);
        EXPECT_EQ(words[1], 7u);
        EXPECT_EQ(words[2], mode == 1 ? 0xC00000u : 0x800000u);
        EXPECT_EQ(words[3], 0u);
        EXPECT_EQ(words[16], 0u);
        EXPECT_EQ(words[32], 0u);
        // The entries start cleared although the memory was filled with all ones.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(first[i], 0u);
    }
}

TEST(VtxCiFifo, FillsUpKeepingOneEntryFreeAndEmptiesInOrder)
{
    Fifo fifo(3);  // four entries
    EXPECT_EQ(VtxCiFifoEmpty(fifo.first), 1);
    EXPECT_EQ(VtxCiFifoFull(fifo.first), 0);
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 0x11), 1);
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 0xFFFFFFFF), 1);  // cut to 22 bits
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 0x33), 1);
    // Four entries hold only three values; one stays free so a full FIFO differs from an empty
    // one.
    EXPECT_EQ(VtxCiFifoFull(fifo.first), 1);
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 0x44), 0);
    // A filled entry has the valid and occupied bits over its value, and the tail has counted up
    // to 3.
    EXPECT_EQ(fifo.first[0], 0xC00000u | 0x11);
    EXPECT_EQ(fifo.tail(), 3u);

    std::uint64_t value = 0;
    EXPECT_EQ(VtxCiFifoEmpty(fifo.first), 0);
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 1);
    EXPECT_EQ(value, 0x11u);
    EXPECT_EQ(fifo.first[0], kGeneration);  // released: state and value cleared, generation up
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 1);
    // 0xFFFFFFFF comes back as its low 22 bits.
    EXPECT_EQ(value, 0x3FFFFFu);
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 1);
    EXPECT_EQ(value, 0x33u);
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 0);
    EXPECT_EQ(VtxCiFifoEmpty(fifo.first), 1);
    // Head and tail are equal again, at 3.
    EXPECT_EQ(fifo.head(), 3u);
}

TEST(VtxCiFifo, WrapsWithCountingIndexesAndGenerations)
{
    Fifo fifo(1);  // two entries
    // Each round fills the one usable entry of two, is refused a second, then drains it.
    for (std::uint64_t round = 0; round < 10; ++round) {
        ASSERT_EQ(VtxCiFifoEnqueue(fifo.first, round + 100), 1);
        ASSERT_EQ(VtxCiFifoEnqueue(fifo.first, 1), 0);
        std::uint64_t value = 0;
        ASSERT_EQ(VtxCiFifoDequeue(fifo.first, &value), 1);
        EXPECT_EQ(value, round + 100);
    }
    // Head and tail count every move, 10 each, and are masked only when an entry is indexed.
    EXPECT_EQ(fifo.head(), 10u);
    EXPECT_EQ(fifo.tail(), 10u);
    // Ten uses over two entries release each entry five times, so each holds generation 5 and
    // nothing else.
    EXPECT_EQ(fifo.first[0], 5 * kGeneration);
    EXPECT_EQ(fifo.first[1], 5 * kGeneration);
}

TEST(VtxCiFifo, OccupiedButNotValidHeadIsEmpty)
{
    Fifo fifo(3, 0);  // entries filled in mode 0 carry no valid bit
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 7), 1);
    EXPECT_EQ(fifo.first[0], kOccupied | 7);
    std::uint64_t value = 0;
    // An entry without the valid bit is not taken: dequeue fails, the FIFO reads as empty and the
    // head stays at 0.
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 0);
    EXPECT_EQ(VtxCiFifoEmpty(fifo.first), 1);
    EXPECT_EQ(fifo.head(), 0u);
}

TEST(VtxCiFifo, CompletesHalfDoneMovesOfOtherParties)
{
    Fifo fifo(3);
    // a producer filled entry 0 but has not moved the tail yet
    fifo.first[0] = kValid | kOccupied | 0x21;
    // Enqueue finds entry 0 already filled, moves the tail past it, and fills entry 1, leaving the
    // tail at 2.
    EXPECT_EQ(VtxCiFifoEnqueue(fifo.first, 0x22), 1);
    EXPECT_EQ(fifo.tail(), 2u);
    EXPECT_EQ(fifo.first[1], kValid | kOccupied | 0x22);

    // a consumer moved the head past entry 0 but has not released it yet
    fifo.head() = 1;
    std::uint64_t value = 0;
    // Dequeue first releases entry 0, which the head at 1 had already passed, then takes entry 1.
    EXPECT_EQ(VtxCiFifoDequeue(fifo.first, &value), 1);
    EXPECT_EQ(value, 0x22u);
    EXPECT_EQ(fifo.first[0], kGeneration);
    EXPECT_EQ(fifo.first[1], kGeneration);

    // a producer filled the head entry of an empty FIFO without moving the tail
    fifo.first[2] = kValid | kOccupied | 0x23;
    // Empty sees the filled head entry, moves the tail past it to 3 and reports not empty.
    EXPECT_EQ(VtxCiFifoEmpty(fifo.first), 0);
    EXPECT_EQ(fifo.tail(), 3u);
}

TEST(VtxCiFifo, CompareAndSwap)
{
    std::uint64_t word = 5, found = 0;
    // found receives the word's value before the attempt, and the store happens only when that
    // value equals the expected one.
    EXPECT_EQ(VtxCiCas(&word, 4, 9, &found), 0);
    EXPECT_EQ(found, 5u);
    EXPECT_EQ(word, 5u);
    EXPECT_EQ(VtxCiCas(&word, 5, 9, &found), 1);
    EXPECT_EQ(found, 5u);
    EXPECT_EQ(word, 9u);
}

TEST(VtxCiFifo, ControlBlock)
{
    std::uint8_t block[64];
    std::memset(block, 0xEE, sizeof block);
    // The first four arguments land at offsets 56, 48, 0 and 8. The send count, size and address
    // form the word at 16, the next two go to 24 and 32, and the receive count, size and address
    // form the word at 40.
    ASSERT_EQ(VtxCiCcbSetup(block, 0x56, 0x48, 0x100, 0x108, 2, 4096, 0x100000001ULL, 0x24, 0x32,
                            4, 100, 5),
              0);
    std::uint8_t expected[64] = {};
    put64(expected, 0, 0x100);
    put64(expected, 8, 0x108);
    // log2 12, entries 4 - 1, count 2 - 1, address << 31 (its high bits lost)
    put64(expected, 16, 12 | (3 << 4) | (1 << 18) | 0x8000000080000000ULL);
    put64(expected, 24, 0x24);
    put64(expected, 32, 0x32);
    // size 100 counts as 128, entries 8 - 1, count 4 - 1
    put64(expected, 40, 7 | (7 << 4) | (3 << 18) | (5ULL << 31));
    put64(expected, 48, 0x48);
    put64(expected, 56, 0x56);
    EXPECT_EQ(Bytes(block, block + 64), Bytes(expected, expected + 64));

    // A send count of 0 leaves its word 0. On the receive side, 4096 packets give 8191 in the
    // entries field and 4095 in the count field, with shift 12.
    ASSERT_EQ(VtxCiCcbSetup(block, 0, 0, 0, 0, 0, 4096, 9, 0, 0, 4096, 4096, 9), 0);
    EXPECT_EQ(get64(block, 16), 0u);  // no packets, no FIFO word
    EXPECT_EQ(get64(block, 40), 12 | (8191ULL << 4) | (4095ULL << 18) | (9ULL << 31));

    std::memset(block, 0xEE, sizeof block);
    // A send count of 4097 is refused with 5 and a receive size of 4097 with 6, and the block is
    // left unwritten.
    EXPECT_EQ(VtxCiCcbSetup(block, 0, 0, 0, 0, 4097, 64, 0, 0, 0, 1, 64, 0), 5);
    EXPECT_EQ(VtxCiCcbSetup(block, 0, 0, 0, 0, 1, 64, 0, 0, 0, 1, 4097, 0), 6);
    EXPECT_EQ(block[0], 0xEE);
}

TEST(VtxCiFifo, PacketEntriesNameSlotLengthAndAddress)
{
    Fifo send(2), recv(2);
    std::uint8_t handle[384] = {};  // descriptors at the unaligned offset 236, as in a handle
    put64(handle, 236, reinterpret_cast<std::uintptr_t>(send.first));
    put64(handle, 244, 0x10000);
    put64(handle, 252, 12);
    put64(handle, 260, reinterpret_cast<std::uintptr_t>(recv.first));
    put64(handle, 268, 0x40000);
    put64(handle, 276, 0xF8);  // only the low 4 bits count: shift 8
    const void* queues = handle + 236;

    EXPECT_EQ(VtxCiPacketEnqueue(queues, 1, 3, 100), 1);
    // 100 bytes in slot 3 become 3 · 1024 + 13, counting the length in 8-byte units rounded up,
    // with the valid and occupied bits set.
    EXPECT_EQ(recv.first[0], 0xC00000u | (3 * 1024 + 13));
    std::uint64_t slot = 0, length = 0;
    void* address = nullptr;
    EXPECT_EQ(VtxCiPacketDequeue(queues, 1, &slot, &length, &address), 1);
    EXPECT_EQ(slot, 3u);
    // Dequeue turns 13 units back into 104 bytes and computes the address as base + (3 << 8).
    EXPECT_EQ(length, 104u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address), 0x40000u + (3u << 8));

    EXPECT_EQ(VtxCiPacketEnqueue(queues, 0, 1, 4096), 1);
    EXPECT_EQ(VtxCiPacketDequeue(queues, 0, &slot, &length, &address), 1);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(length, 4096u);
    // 4096 bytes are 512 units, and slot 1 at shift 12 lies at 0x10000 + 0x1000.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address), 0x11000u);

    EXPECT_EQ(VtxCiPacketDequeue(queues, 0, &slot, &length, &address), 0);
    // An empty queue clears the length and address outputs.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(address, nullptr);
}

// ---- legacy transfer -------------------------------------------------------------------------

namespace {

struct LegacyFixture : ::testing::Test {
    void SetUp() override
    {
        host.addLegacyDevice();
        // Create goes through the legacy node, so the channel's FIFOs, buffers and doorbell are
        // the host's legacy channel.
        ASSERT_EQ(VtxCiCreate(nullptr, &handle, 2, 4096, 2, 4096, 0, nullptr), 0);
        channel = &host.legacy();
    }
    void TearDown() override { VtxCiClose(handle); }

    // Takes the send buffers off the send FIFO (the controller has them all).
    void takeFreeSendBuffers()
    {
        std::uint64_t value = 0;
        while (VtxCiFifoDequeue(channel->sendFifo, &value)) {
        }
    }
    std::uint64_t lastEntry(std::uint64_t* fifo) const
    {
        // The tail counts every enqueue, so the newest entry sits at tail - 1 masked by header
        // word 1, the FIFO's index mask.
        return fifo[(ChannelHost::fifoTail(fifo) - 1) & (fifo[-48 + 1])];
    }

    ChannelHost host;
    VtxCiHandle* handle = nullptr;
    ChannelHost::LegacyChannel* channel = nullptr;
};

}  // namespace

using VtxCiLegacy = LegacyFixture;

TEST_F(VtxCiLegacy, SendFillsAFreeBufferAndRingsTheDoorbell)
{
    const Bytes data = packet(100);
    int32_t status = -1;
    // The 100 bytes go into slot 0 of the send buffers with no write call, and the doorbell is
    // rung once.
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 100u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(*channel->doorbell, 1u);
    EXPECT_EQ(Bytes(channel->sendBuffers, channel->sendBuffers + 100), data);
    // The send FIFO held the two free buffers offered at create. Taking one moves the head to 1,
    // and putting back the filled entry, 13 units in slot 0, moves the tail from 2 to 3.
    EXPECT_EQ(ChannelHost::fifoHead(channel->sendFifo), 1u);
    EXPECT_EQ(ChannelHost::fifoTail(channel->sendFifo), 3u);
    EXPECT_EQ(lastEntry(channel->sendFifo) & 0x3FFFFF, 0 * 1024 + 13u);
    EXPECT_EQ(host.writeCalls(), 0);

    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 100u);
    // The second packet goes to slot 1, and its entry carries the occupied bit without the valid
    // bit.
    EXPECT_EQ(lastEntry(channel->sendFifo), kOccupied | (1 * 1024 + 13));

    // both buffers are with the controller now
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 0u);
    EXPECT_EQ(status, 20);
}

TEST_F(VtxCiLegacy, SendRefusals)
{
    const Bytes data = packet(100);
    int32_t status = -1;
    // A flags value of 1 is refused with 33.
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 1), 0u);
    EXPECT_EQ(status, 33);

    ChannelHost::fifoResetWord(channel->recvFifo) = 1;  // reset comes before the flags
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 1), 0u);
    EXPECT_EQ(status, 38);
    ChannelHost::fifoResetWord(channel->recvFifo) = 0;
    ChannelHost::fifoResetWord(channel->sendFifo) = 1;
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 0u);
    EXPECT_EQ(status, 38);
    ChannelHost::fifoResetWord(channel->sendFifo) = 0;
    // None of the refusals took a buffer off the send FIFO.
    EXPECT_EQ(ChannelHost::fifoHead(channel->sendFifo), 0u);

    // a packet larger than a buffer goes nowhere
    const Bytes large = packet(4097);
    EXPECT_EQ(VtxCiSend(handle, large.data(), large.size(), &status, 0), 0u);
    // 4097 bytes exceed the 4096-byte buffers: 22, checked before a buffer is taken.
    EXPECT_EQ(status, 22);
    EXPECT_EQ(ChannelHost::fifoHead(channel->sendFifo), 0u);

    takeFreeSendBuffers();
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 0u);
    EXPECT_EQ(status, 20);
    // An empty send FIFO gives 20, and the doorbell was never rung in this test.
    EXPECT_EQ(*channel->doorbell, 0u);
}

TEST_F(VtxCiLegacy, SendIntoAShorterBufferIsRefused)
{
    takeFreeSendBuffers();
    ChannelHost::controllerEnqueue(channel->sendFifo, 1 * 1024 + 8);  // slot 1 offered with 64 bytes
    const Bytes data = packet(100);
    int32_t status = -1;
    EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 0u);
    EXPECT_EQ(status, 22);
    // nothing went into the buffer, which goes back empty, without the doorbell
    EXPECT_EQ(Bytes(channel->sendBuffers + 4096, channel->sendBuffers + 4096 + 64), Bytes(64, 0));
    EXPECT_EQ(lastEntry(channel->sendFifo) & 0x3FFFFF, 1 * 1024 + 0u);
    EXPECT_EQ(*channel->doorbell, 0u);
}

// An entry keeps a packet's length in 10 bits of 8-byte units: with buffers of 16 KiB, a packet
// of 8 KiB or more would carry into the slot number. It is refused before a buffer is taken.
TEST_F(VtxCiLegacy, PacketsOfEightKibibytesOrMoreAreRefused)
{
    // Changing the send shift at 236 + 16 makes the buffers 2^14 bytes without a new create.
    put64(const_cast<std::uint8_t*>(bytesOf(handle)), 236 + 16, 14);  // send buffers of 2^14 bytes
    struct Row {
        std::size_t length;
        std::uint64_t sent;
        int32_t status;
    };
    // 8184 bytes are 1023 units, the largest length field; 8192 would need 1024 and is refused
    // with 22, like 12000.
    const Row rows[] = {{8184, 8184, 0}, {8192, 0, 22}, {12000, 0, 22}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        takeFreeSendBuffers();
        ChannelHost::controllerEnqueue(channel->sendFifo, 0 * 1024 + 1023);  // the largest entry there is
        const std::uint64_t head = ChannelHost::fifoHead(channel->sendFifo);
        const Bytes data = packet(row.length);
        int32_t status = -1;
        EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), row.sent);
        EXPECT_EQ(status, row.status);
        // Only an accepted packet takes its buffer off the send FIFO.
        EXPECT_EQ(ChannelHost::fifoHead(channel->sendFifo) - head, row.sent ? 1u : 0u);
    }
}

TEST_F(VtxCiLegacy, EntriesOutsideTheBufferAreaAreRefused)
{
    const Bytes data = packet(100);
    std::uint8_t buffer[4096];
    struct Row {
        int queue;
        std::uint64_t value;
    };
    // The two receive rows offer slot 2 of 2, and 513 units, 4104 bytes, in slot 1.
    const Row rows[] = {
        {0, 2 * 1024 + 512},     // slot 2 of 2 buffers
        {0, 4095 * 1024 + 512},  // far outside
        {0, 0 * 1024 + 600},     // 4800 bytes in a 4096-byte buffer
        {1, 2 * 1024 + 1},
        {1, 1 * 1024 + 513},
    };
    for (const Row& row : rows) {
        // The send FIFO is emptied each row, so a send finds only the offered entry.
        takeFreeSendBuffers();
        ChannelHost::controllerEnqueue(row.queue == 0 ? channel->sendFifo : channel->recvFifo, row.value);
        int32_t status = -1;
        if (row.queue == 0)
            EXPECT_EQ(VtxCiSend(handle, data.data(), data.size(), &status, 0), 0u);
        else
            EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, nullptr), 0u);
        // Every bad entry gives 38, and no send reached the doorbell.
        EXPECT_EQ(status, 38) << row.value;
    }
    EXPECT_EQ(*channel->doorbell, 0u);
}

TEST_F(VtxCiLegacy, ReceiveTakesAPacketAndGivesItsBufferBack)
{
    host.legacyDeliver(packet(20, 0x40));
    std::uint8_t buffer[4096];
    int32_t status = -1;
    // 20 bytes round up to 3 units of 8, so the receive reports 24.
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, nullptr), 24u);  // 3 units
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 20), packet(20, 0x40));
    // The buffer goes back on the receive FIFO as slot 0 with the full 512 units, 4096 bytes.
    EXPECT_EQ(lastEntry(channel->recvFifo) & 0x3FFFFF, 0 * 1024 + 512u);
    // A packet was ready, so no wait was made.
    EXPECT_EQ(host.waits().size(), 0u);

    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, nullptr), 0u);  // not a packet
    EXPECT_EQ(status, 21);
    host.legacyDeliver(packet(20, 0x50));  // into slot 1
    // An 8-byte buffer takes the packet's first 8 bytes and reports 8.
    EXPECT_EQ(VtxCiRecv(handle, buffer, 8, &status, nullptr), 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), packet(8, 0x50));
}

TEST_F(VtxCiLegacy, ReceiveWaitsOnceWhenEmpty)
{
    std::uint8_t buffer[64];
    int32_t status = -1;
    // Without a time-out, an empty receive returns 21 at once and does not wait.
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, 21);
    EXPECT_TRUE(host.waits().empty());

    const std::uint64_t timeout = 5000;
    host.scriptWait(true, packet(16));
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 16u);
    EXPECT_EQ(status, 0);
    // With a time-out the layer waits once, passing the 5000 ms as given, and returns the packet
    // that arrived during the wait.
    EXPECT_EQ(host.waits(), std::vector<std::uint64_t>{5000});

    host.scriptWait(true);  // woken, but nothing came
    host.scriptWait(true, packet(16));
    // A wake-up with nothing ready gives 21 without a second wait, so the second scripted wait is
    // left for the next call.
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 0u);
    EXPECT_EQ(status, 21);
    EXPECT_EQ(host.waits().size(), 2u);

    // That next call waits once more and gets the packet.
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 16u);
    EXPECT_EQ(host.waits().size(), 3u);

    host.scriptWait(false);
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, &timeout), 0u);
    // A failed wait gives 38.
    EXPECT_EQ(status, 38);

    ChannelHost::fifoResetWord(channel->sendFifo) = 1;
    host.legacyDeliver(packet(16));
    EXPECT_EQ(VtxCiRecv(handle, buffer, sizeof buffer, &status, nullptr), 0u);
    // A reset word on the send FIFO makes receive fail with 38 even with a packet ready.
    EXPECT_EQ(status, 38);
}
