// Channels: lazy open, stale packets, sequence matching, broken channels and resets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "channelhost.h"
#include "tunl.h"

using orvtest::ChannelHost;
using Bytes = ChannelHost::Bytes;
using Reply = ChannelHost::Reply;

namespace {

// Exercises the packet-channel layer against ChannelHost, which records device opens, reads,
// writes and packets and can be scripted to reply, stay silent, answer with foreign sequences or
// fail. Each test initialises the layer, creates a channel and drives TunlPacketExchange, TunlSend
// or TunlRecv, then checks the returned codes and the host's records. request builds a packet with
// a little-endian length in bytes 0–1 and a sequence in bytes 2–3, and sequenceOf reads the
// sequence back; this is how replies are matched to requests. Initialisation is counted, so each
// test balances its initialise calls with terminate calls, directly or through the fixture's
// TearDown. Host scripting is set before the call it is meant to affect.
Bytes request(std::uint16_t sequence, std::uint16_t length = 16)
{
    Bytes bytes(length, 0);
    // The length goes in low byte first, so the default 16 becomes 0x10, 0x00. Index 6 is always
    // written, so a length of 7 is the shortest this can build, as SendAndReceiveSeparately uses.
    bytes[0] = std::uint8_t(length);
    bytes[1] = std::uint8_t(length >> 8);
    // Sequence 0x1234 becomes bytes 0x34, 0x12, the order sequenceOf reassembles.
    bytes[2] = std::uint8_t(sequence);
    bytes[3] = std::uint8_t(sequence >> 8);
    // Byte 6 is the same for every request built here; bytes 4, 5 and 7 stay zero.
    bytes[6] = 0x22;
    // Each payload byte carries its own index, so a reply that echoes the packet compares equal to
    // request(sequence) byte for byte.
    for (std::size_t i = 8; i < length; ++i)
        bytes[i] = std::uint8_t(i);
    return bytes;
}

std::uint16_t sequenceOf(const std::uint8_t* packet)
{
    // The bytes are promoted to int before the shift, so byte 3 lands in the high byte: 0x34, 0x12
    // gives 0x1234.
    return std::uint16_t(packet[2] | (packet[3] << 8));
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// An initialised layer, a fake host with the eight channel devices and one channel.
struct ChannelFixture : ::testing::Test {
    void SetUp() override
    {
        // The devices exist before the layer is initialised, and creating the channel opens
        // nothing yet, as FirstExchangeOpensTheDevice checks.
        host.addChannelDevices();
        TunlInitialize(nullptr);
        ASSERT_EQ(TunlCreate(&channel), 0);
    }
    void TearDown() override
    {
        // TunlTerminate returns the remaining initialisation count, so looping until 0 undoes
        // SetUp's call and any extra TunlInitialize a test made, closing every channel before the
        // next test.
        while (TunlTerminate() > 0) {
        }
    }
    int exchange(std::uint16_t sequence)
    {
        const Bytes packet = request(sequence);
        // Every fixture exchange sends a fresh 16-byte request and offers the whole 592-byte
        // response buffer.
        return TunlPacketExchange(channel, packet.data(), response, sizeof response);
    }
    // Opens the device with a first exchange.
    void open() { ASSERT_EQ(exchange(1), 0); }

    ChannelHost host;
    TunlChannel* channel = nullptr;
    std::uint8_t response[592] = {};
};

}  // namespace

// ---- layer life ------------------------------------------------------------------------------

TEST(Tunl, EverythingButCloseNeedsTheLayerInitialised)
{
    ChannelHost host;
    host.addChannelDevices();
    // The same calls run before any initialise and again after a balanced initialise and
    // terminate; both times each gives 84, except TunlClose, which gives 22 for a null channel,
    // and TunlTerminate, which gives 0 with nothing to undo.
    const auto calls = [] {
        TunlChannel* channel = nullptr;
        std::uint8_t buffer[16] = {};
        EXPECT_EQ(TunlCreate(&channel), 84);
        EXPECT_EQ(TunlCreateSpecial(nullptr, 5), 84);
        EXPECT_EQ(TunlPacketExchange(nullptr, nullptr, nullptr, 0), 84);
        EXPECT_EQ(TunlSend(nullptr, buffer), 84);
        EXPECT_EQ(TunlRecv(nullptr, buffer, 0), 84);
        EXPECT_EQ(TunlReset(nullptr), 84);
        EXPECT_EQ(TunlNeedsReset(nullptr), 84);
        EXPECT_EQ(TunlSetRecvTimeout(nullptr, -1), 84);
        EXPECT_EQ(TunlSetAutoReset(nullptr, 1), 84);
        EXPECT_EQ(TunlSetInitCallback(nullptr, nullptr, nullptr), 84);
        EXPECT_EQ(TunlClose(nullptr), 22);
        EXPECT_EQ(TunlTerminate(), 0);
    };
    calls();
    TunlInitialize(nullptr);
    EXPECT_EQ(TunlTerminate(), 0);
    calls();
    // Neither round reached a device node.
    EXPECT_TRUE(host.opens().empty());
}

TEST(Tunl, InitialisationIsCounted)
{
    ChannelHost host;
    host.addChannelDevices();
    TunlInitialize(nullptr);
    // Two initialisations need two terminations before the layer shuts down.
    TunlInitialize(nullptr);
    TunlChannel* channel = nullptr;
    ASSERT_EQ(TunlCreate(&channel), 0);
    const Bytes packet = request(1);
    std::uint8_t response[64];
    ASSERT_EQ(TunlPacketExchange(channel, packet.data(), response, sizeof response), 0);

    // The first terminate only drops the count to 1: the channel keeps its descriptor and still
    // needs no reset.
    EXPECT_EQ(TunlTerminate(), 1);
    EXPECT_EQ(host.openDescriptors(), 1);
    EXPECT_EQ(TunlNeedsReset(channel), 0);
    EXPECT_EQ(TunlTerminate(), 0);  // closes every channel
    EXPECT_EQ(host.openDescriptors(), 0);
    // Terminating past zero keeps returning 0, and creation is refused again.
    EXPECT_EQ(TunlTerminate(), 0);
    TunlChannel* another = nullptr;
    EXPECT_EQ(TunlCreate(&another), 84);
}

TEST(Tunl, PacketParametersByType)
{
    struct Row {
        unsigned type;
        std::uint64_t sendCount, sendSize, recvCount, recvSize;
    };
    // Each row gives, per create type, the send count and size and the receive count and size the
    // layer writes into the handle; only types 3 and 5 ask for four receive packets.
    const Row rows[] = {
        {0, 2, 4096, 2, 4096}, {1, 2, 4096, 2, 4096}, {2, 2, 1024, 2, 1024},
        {3, 2, 1024, 4, 1024}, {4, 2, 4096, 2, 4096}, {5, 2, 4096, 4, 4096},
        {6, 2, 1024, 2, 1024}, {7, 2, 1024, 2, 1024}, {8, 2, 4096, 2, 4096},
    };
    ChannelHost host;
    host.addLegacyDevice();
    TunlInitialize(nullptr);
    for (const Row& row : rows) {
        TunlChannel* channel = nullptr;
        ASSERT_EQ(TunlCreateSpecial(&channel, row.type), 0);
        host.setLegacyStatus(12);  // refuse the create: the handle as sent is all we need
        // The legacy driver refuses the create, so the reset fails with 2, but the host has still
        // recorded the handle that was sent.
        EXPECT_EQ(TunlReset(channel), 2);
        const Bytes& handle = host.legacyRequests().back().handle;
        std::uint64_t words[4];
        // Bytes 72 to 103 hold the four 64-bit parameters: send count, send size, receive count,
        // receive size.
        std::memcpy(words, handle.data() + 72, sizeof words);
        EXPECT_EQ(words[0], row.sendCount) << row.type;
        EXPECT_EQ(words[1], row.sendSize) << row.type;
        EXPECT_EQ(words[2], row.recvCount) << row.type;
        EXPECT_EQ(words[3], row.recvSize) << row.type;
        EXPECT_EQ(handle[64] | handle[104] | handle[368], 0);  // priority, no object, no key
        EXPECT_EQ(TunlClose(channel), 0);
    }
    TunlTerminate();
}

using TunlChannelTest = ChannelFixture;

TEST_F(TunlChannelTest, ArgumentChecks)
{
    const Bytes packet = request(1);
    // A zeroed block is still refused as a channel, so the layer recognises its own channels
    // rather than accepting any non-null pointer.
    std::uint64_t notAChannel[32] = {};
    TunlChannel* bogus = reinterpret_cast<TunlChannel*>(notAChannel);
    EXPECT_EQ(TunlCreate(nullptr), 22);
    EXPECT_EQ(TunlPacketExchange(nullptr, packet.data(), response, 592), 22);
    EXPECT_EQ(TunlPacketExchange(bogus, packet.data(), response, 592), 22);
    EXPECT_EQ(TunlPacketExchange(channel, nullptr, response, 592), 22);
    EXPECT_EQ(TunlPacketExchange(channel, packet.data(), nullptr, 592), 22);
    // A 7-byte response buffer is refused before anything is sent, as TunlRecv refuses it below.
    EXPECT_EQ(TunlPacketExchange(channel, packet.data(), response, 7), 22);
    EXPECT_EQ(TunlSend(channel, nullptr), 22);
    EXPECT_EQ(TunlRecv(channel, response, 7), 22);
    EXPECT_EQ(TunlRecv(channel, nullptr, 592), 22);
    EXPECT_EQ(TunlReset(bogus), 22);
    EXPECT_EQ(TunlNeedsReset(bogus), 22);
    EXPECT_EQ(TunlSetAutoReset(bogus, 1), 22);
    EXPECT_EQ(TunlSetInitCallback(bogus, nullptr, nullptr), 22);
    EXPECT_EQ(TunlClose(bogus), 22);
    // A negative time-out is refused and the earlier value stays in force.
    EXPECT_EQ(TunlSetRecvTimeout(channel, -1), 22);
    // None of the refused calls opened a device.
    EXPECT_TRUE(host.opens().empty());

    // the refused time-out left 10,000 ms: six reads before giving up
    open();
    host.scriptReplies(Reply::None);
    const int before = host.readCalls();
    EXPECT_EQ(exchange(2), EAGAIN);
    // The count matches the read rule in ReceiveAttemptsFollowTheTimeout: one read plus one per
    // full 2000 ms, so 1 + 10000 / 2000 = 6.
    EXPECT_EQ(host.readCalls() - before, 6);
    EXPECT_EQ(TunlSetRecvTimeout(channel, 0), 0);
    host.scriptReplies(Reply::None);
    EXPECT_EQ(exchange(3), EAGAIN);
    // A time-out of 0 is accepted and allows a single read, so the total goes from 6 to 7.
    EXPECT_EQ(host.readCalls() - before, 7);
}

TEST_F(TunlChannelTest, FirstExchangeOpensTheDevice)
{
    EXPECT_TRUE(host.opens().empty());
    // A created channel reports that it needs a reset until its device is open.
    EXPECT_EQ(TunlNeedsReset(channel), 1);  // no device yet

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(exchange(0x1234), 0);
    // The exchange that opens the device takes at least 100 ms.
    EXPECT_GE(millisecondsSince(start), 100);
    EXPECT_EQ(host.opens().size(), 1u);
    // The host saw the one packet unchanged, and the reply carries the same sequence.
    EXPECT_EQ(host.packets(), std::vector<Bytes>{request(0x1234)});
    EXPECT_EQ(sequenceOf(response), 0x1234);
    EXPECT_EQ(TunlNeedsReset(channel), 0);

    ASSERT_EQ(exchange(0x1235), 0);
    EXPECT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(TunlReset(channel), 0);  // open and not broken: nothing to do
    EXPECT_EQ(host.opens().size(), 1u);
    // Closing the channel releases the device's descriptor.
    EXPECT_EQ(TunlClose(channel), 0);
    channel = nullptr;
    EXPECT_EQ(host.openDescriptors(), 0);
}

TEST(TunlStale, UpToEightStalePacketsAreDrainedAtOpen)
{
    struct Row {
        int stale;
        int reads;   // drain and exchange together
        int result;
    };
    // The drain at open reads at most eight stale packets. With ten stale, eight are drained and
    // the exchange then reads two foreign answers and its own reply, 8 + 3 reads. With thirteen,
    // the five left over break the channel with 32, and it needs a reset.
    const Row rows[] = {
        {0, 1 + 1, 0},    // the drain stops at the first empty read
        {3, 4 + 1, 0},
        {10, 8 + 3, 0},   // two left over, dropped as foreign
        {13, 8 + 5, 32},  // five foreign answers: broken
    };
    for (const Row& row : rows) {
        ChannelHost host;
        host.addChannelDevices();
        host.setStalePackets(row.stale);
        TunlInitialize(nullptr);
        TunlChannel* channel = nullptr;
        ASSERT_EQ(TunlCreate(&channel), 0);
        const Bytes packet = request(1);
        std::uint8_t response[592];
        EXPECT_EQ(TunlPacketExchange(channel, packet.data(), response, sizeof response), row.result)
            << row.stale;
        EXPECT_EQ(host.readCalls(), row.reads) << row.stale;
        EXPECT_EQ(TunlNeedsReset(channel), row.result == 0 ? 0 : 1) << row.stale;
        // One terminate per row balances the row's one initialise, so each row starts from an
        // uninitialised layer.
        TunlTerminate();
    }
}

TEST_F(TunlChannelTest, ResponseChecks)
{
    open();
    struct Row {
        const char* what;
        Reply reply;
        int foreign;
        int result;
    };
    // Four foreign answers before the right one are still tolerated, and none of these rows marks
    // the channel for reset; five foreign answers, in the next test, do.
    const Row rows[] = {
        {"normal", Reply::Normal, 0, 0},
        {"four late answers first", Reply::Normal, 4, 0},
        {"longer than the buffer", Reply::TooLong, 0, EPROTO},
        {"short", Reply::Short, 0, EPROTO},
        {"short but accepted", Reply::ShortAccepted, 0, 0},
        {"under 8 bytes", Reply::Tiny, 0, EPROTO},
        {"no answer", Reply::None, 0, EAGAIN},
    };
    std::uint16_t sequence = 10;
    for (const Row& row : rows) {
        host.scriptReplies(row.reply);
        host.scriptForeign(row.foreign);
        // The sequence rises per row, so a reply from an earlier row cannot match.
        EXPECT_EQ(exchange(++sequence), row.result) << row.what;
        EXPECT_EQ(TunlNeedsReset(channel), 0) << row.what;
    }
    // No row caused the device to be opened again.
    EXPECT_EQ(host.opens().size(), 1u);
}

TEST_F(TunlChannelTest, ForeignSequencesBreakTheChannelUntilReset)
{
    open();
    host.scriptForeign(5);
    // Five foreign answers in one exchange break the channel.
    EXPECT_EQ(exchange(2), EPIPE);
    EXPECT_EQ(TunlNeedsReset(channel), 1);

    // The counts are taken after the break, so the checks below show that later calls fail with
    // EPIPE without reading or writing.
    const int writes = host.writeCalls(), reads = host.readCalls();
    EXPECT_EQ(exchange(3), EPIPE);
    EXPECT_EQ(TunlSend(channel, request(4).data()), EPIPE);
    EXPECT_EQ(TunlRecv(channel, response, sizeof response), EPIPE);
    EXPECT_EQ(host.writeCalls(), writes);
    EXPECT_EQ(host.readCalls(), reads);

    // Reset opens a new device and closes the broken one: two opens in all, but only one
    // descriptor.
    EXPECT_EQ(TunlReset(channel), 0);
    EXPECT_EQ(TunlNeedsReset(channel), 0);
    EXPECT_EQ(host.opens().size(), 2u);
    EXPECT_EQ(host.openDescriptors(), 1);
    EXPECT_EQ(exchange(5), 0);
}

TEST_F(TunlChannelTest, AutoResetRecreatesABrokenChannelAndRepeatsOnce)
{
    // Auto-reset is set before the failure it is meant to handle.
    ASSERT_EQ(TunlSetAutoReset(channel, 1), 0);
    open();
    host.scriptForeign(5);
    // The broken exchange is re-created and repeated with the same packet, so the caller sees
    // success: the open count rises to 2, and packets 1 and 2 are identical.
    EXPECT_EQ(exchange(2), 0);
    EXPECT_EQ(host.opens().size(), 2u);
    EXPECT_EQ(host.packets().size(), 3u);
    EXPECT_EQ(host.packets()[1], host.packets()[2]);

    // broken twice in a row: no third round
    host.scriptForeign(5);
    host.failWrites(ENODEV, 2);
    // The repeat after the one re-creation fails too, so the layer gives up with EPIPE and leaves
    // the channel marked instead of opening a third device.
    EXPECT_EQ(exchange(3), EPIPE);
    EXPECT_EQ(host.opens().size(), 3u);
    EXPECT_EQ(TunlNeedsReset(channel), 1);
}

TEST_F(TunlChannelTest, FullSendFifoIsRetriedTenTimes)
{
    open();
    host.failWrites(EBUSY, 10);
    auto start = std::chrono::steady_clock::now();
    int writes = host.writeCalls();
    EXPECT_EQ(exchange(2), 0);
    // Ten EBUSY writes and a successful eleventh make 11 writes, and the retries together take at
    // least 500 ms.
    EXPECT_EQ(host.writeCalls() - writes, 11);
    EXPECT_GE(millisecondsSince(start), 500);

    host.failWrites(EBUSY, 11);
    start = std::chrono::steady_clock::now();
    writes = host.writeCalls();
    // With eleven failures the retries run out after the same 11 writes, the exchange returns
    // EBUSY, and the channel is marked for reset.
    EXPECT_EQ(exchange(3), EBUSY);
    EXPECT_EQ(host.writeCalls() - writes, 11);
    EXPECT_GE(millisecondsSince(start), 500);
    EXPECT_EQ(TunlNeedsReset(channel), 1);
}

TEST_F(TunlChannelTest, DeviceFailuresMarkTheChannel)
{
    open();
    struct Row {
        const char* what;
        bool write;
        int error;
        int result;
        int marked;
    };
    const Row rows[] = {
        {"read fails", false, EIO, EPIPE, 1},
        {"write fails", true, ENODEV, EPIPE, 1},
    };
    for (const Row& row : rows) {
        if (row.write)
            host.failWrites(row.error);
        else
            host.failReads(row.error);
        // A failed read and a failed write both become EPIPE and mark the channel; each row resets
        // before the next.
        EXPECT_EQ(exchange(7), row.result) << row.what;
        EXPECT_EQ(TunlNeedsReset(channel), row.marked) << row.what;
        ASSERT_EQ(TunlReset(channel), 0);
    }

    // the driver goes away: the exchange fails, and so does the re-creation
    host.removeAllDevices();
    // With no device nodes left, the exchange fails and the reset cannot open a device, so it
    // returns ENODEV and holds no descriptor.
    EXPECT_EQ(exchange(8), EPIPE);
    EXPECT_EQ(TunlReset(channel), ENODEV);
    EXPECT_EQ(TunlNeedsReset(channel), 1);  // nothing open
    EXPECT_EQ(host.openDescriptors(), 0);
    host.addChannelDevices();
    // Once the devices are back, reset succeeds and exchanges work again.
    EXPECT_EQ(TunlReset(channel), 0);
    EXPECT_EQ(exchange(9), 0);
}

TEST(TunlCreateFailure, DeviceStatusesAreTranslated)
{
    struct Row {
        int status;
        int result;
        bool marked;  // the next exchange gives 32 without trying again
    };
    // Each row pairs a legacy driver status with the first exchange's result. In the marked rows
    // (25, 36, 38), the next exchange fails with 32 and sends no second create request. The other
    // rows try the create again, so the host sees two requests.
    const Row rows[] = {
        {1, ENODEV, false}, {12, ENOENT, false}, {24, EACCES, false}, {25, EPIPE, true},
        {34, ETIMEDOUT, false}, {36, EPIPE, true}, {38, EPIPE, true}, {41, EIO, false},
        {99, EIO, false},
    };
    for (const Row& row : rows) {
        ChannelHost host;
        host.addLegacyDevice();
        TunlInitialize(nullptr);
        TunlChannel* channel = nullptr;
        // TunlCreate does not reach the driver; the refused create happens inside the first
        // exchange.
        ASSERT_EQ(TunlCreate(&channel), 0);
        host.setLegacyStatus(row.status);
        const Bytes packet = request(1);
        std::uint8_t response[64];
        EXPECT_EQ(TunlPacketExchange(channel, packet.data(), response, sizeof response), row.result)
            << row.status;
        host.setLegacyStatus(row.status);
        TunlPacketExchange(channel, packet.data(), response, sizeof response);
        EXPECT_EQ(host.legacyRequests().size(), row.marked ? 1u : 2u) << row.status;
        // Every row ends with the channel needing a reset and no descriptor held.
        EXPECT_EQ(TunlNeedsReset(channel), 1) << row.status;
        EXPECT_EQ(host.openDescriptors(), 0);
        TunlTerminate();
    }
}

namespace {

// Records what initCallback saw: result is what the callback returns, exchange and
// resetWhilePreparing hold the codes of the calls made inside it, and -1 means the callback has
// not run.
struct CallbackLog {
    int calls = 0;
    int result = 0;
    int exchange = -1;
    int resetWhilePreparing = -1;
    void* userData = nullptr;
};

// Runs while the layer prepares a freshly opened device: it sends its own packet through the
// channel, tries TunlReset, and returns log->result, where a non-zero value makes the preparation
// fail.
int initCallback(TunlChannel* channel, void* userData)
{
    auto* log = static_cast<CallbackLog*>(userData);
    ++log->calls;
    log->userData = userData;
    const Bytes packet = request(0x7777);
    std::uint8_t response[64];
    log->exchange = TunlPacketExchange(channel, packet.data(), response, sizeof response);
    log->resetWhilePreparing = TunlReset(channel);
    return log->result;
}

}  // namespace

TEST_F(TunlChannelTest, InitCallbackTalksOverTheNewDevice)
{
    CallbackLog log;
    ASSERT_EQ(TunlSetInitCallback(channel, initCallback, &log), 0);
    // open() triggers the callback once; its exchange succeeds over the new device, but TunlReset
    // from inside it gives EINVAL.
    open();
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.userData, &log);
    EXPECT_EQ(log.exchange, 0);
    EXPECT_EQ(log.resetWhilePreparing, EINVAL);
    ASSERT_EQ(host.packets().size(), 2u);
    // The callback's packet reaches the device before the exchange that caused the open.
    EXPECT_EQ(host.packets()[0], request(0x7777));

    // a failing callback fails the re-creation and leaves no device open
    log.result = 1;
    host.scriptForeign(5);
    EXPECT_EQ(exchange(2), EPIPE);
    // With the callback returning 1, the reset's re-creation fails with EPIPE and the device it
    // opened is closed again.
    EXPECT_EQ(TunlReset(channel), EPIPE);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(host.openDescriptors(), 0);
    EXPECT_EQ(TunlNeedsReset(channel), 1);
}

namespace {

// An init callback that lets another thread exchange a packet over the same channel and waits a
// little to see whether it gets through while the channel is still being prepared.
struct Rival {
    TunlChannel* channel = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the rival thread, under mutex, once its exchange has returned.
    bool done = false;
    // The value of done when the callback stopped waiting.
    bool doneWhilePreparing = false;
    // Stays -1 until the rival's exchange returns.
    int result = -1;
};

// Starts the rival thread from inside the callback, waits up to 500 ms for it to finish, and
// records whether it did; returning 0 lets the preparation succeed. The test joins the thread
// afterwards.
int letARivalIn(TunlChannel*, void* userData)
{
    auto* rival = static_cast<Rival*>(userData);
    rival->thread = std::thread([rival] {
        const Bytes packet = request(0x4242);
        std::uint8_t response[64];
        const int result = TunlPacketExchange(rival->channel, packet.data(), response, sizeof response);
        const std::lock_guard<std::mutex> lock(rival->mutex);
        rival->result = result;
        rival->done = true;
        rival->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(rival->mutex);
    // The predicate guards against spurious wake-ups, so the wait ends early only if the rival has
    // really finished.
    rival->changed.wait_for(lock, std::chrono::milliseconds(500), [rival] { return rival->done; });
    rival->doneWhilePreparing = rival->done;
    return 0;
}

}  // namespace

// Another thread waits for the channel lock while an init callback prepares the channel.
TEST_F(TunlChannelTest, OtherThreadsWaitWhileTheChannelIsPrepared)
{
    Rival rival;
    rival.channel = channel;
    ASSERT_EQ(TunlSetInitCallback(channel, letARivalIn, &rival), 0);
    EXPECT_EQ(exchange(1), 0);
    rival.thread.join();
    // The rival could not finish while the callback ran, so it was blocked, and it succeeds
    // afterwards.
    EXPECT_FALSE(rival.doneWhilePreparing);
    EXPECT_EQ(rival.result, 0);
    ASSERT_EQ(host.packets().size(), 2u);
    // The rival's packet comes second: the exchange that opened the device sent its packet before
    // the channel was free.
    EXPECT_EQ(sequenceOf(host.packets()[1].data()), 0x4242);
}

TEST_F(TunlChannelTest, SendAndReceiveSeparately)
{
    ASSERT_EQ(TunlSend(channel, request(0x55).data()), 0);  // opens the device
    EXPECT_EQ(host.opens().size(), 1u);
    // The reply to the sent packet carries its sequence.
    ASSERT_EQ(TunlRecv(channel, response, sizeof response), 0);
    EXPECT_EQ(sequenceOf(response), 0x55);

    Bytes tooLong = request(1);
    tooLong[0] = 100;  // length field beyond the buffer
    host.pushResponse(tooLong);
    // The length field says 100 bytes, which does not fit the 64-byte buffer, so the result is
    // EPROTO.
    EXPECT_EQ(TunlRecv(channel, response, 64), EPROTO);
    host.pushResponse(request(1, 7));
    // A 7-byte reply is under the 8-byte minimum and gives EPROTO; with nothing queued, the next
    // receive gives EAGAIN.
    EXPECT_EQ(TunlRecv(channel, response, 64), EPROTO);
    EXPECT_EQ(TunlRecv(channel, response, 64), EAGAIN);
}
