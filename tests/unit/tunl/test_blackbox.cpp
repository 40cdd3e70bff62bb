// Health-log requests: their bytes, argument checks, results and the reset-and-repeat rule.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "blackbox.h"
#include "bytefields.h"
#include "channelhost.h"

using orvtest::ChannelHost;
using orvtest::put32;
using Bytes = ChannelHost::Bytes;
using Reply = ChannelHost::Reply;

namespace {

void putText(Bytes& bytes, std::size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// A request as the controller expects it: 1008 zero-filled bytes with the common header.
Bytes expectedRequest(std::uint16_t sequence, std::uint32_t operation)
{
    Bytes bytes(1008, 0);
    bytes[0] = 1008 & 0xFF;
    bytes[1] = 1008 >> 8;
    bytes[2] = std::uint8_t(sequence);
    bytes[3] = std::uint8_t(sequence >> 8);
    bytes[6] = 0x11;
    put32(bytes, 8, 2);
    put32(bytes, 12, operation);
    return bytes;
}

std::uint16_t sequenceOf(const Bytes& packet)
{
    return std::uint16_t(packet[2] | (packet[3] << 8));
}

const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 characters

struct BlackboxFixture : ::testing::Test {
    void SetUp() override
    {
        host.addChannelDevices();
        ASSERT_EQ(InitBlackboxLibrary(), 1);
    }
    void TearDown() override { TerminateBlackboxLibrary(); }

    ChannelHost host;
};

}  // namespace

using Blackbox = BlackboxFixture;

TEST_F(Blackbox, RequestBytesOfEveryOperation)
{
    Bytes descriptors(192);
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        descriptors[i] = std::uint8_t(0x80 + i);
    const std::uint8_t data[5] = {9, 8, 7, 6, 5};
    const std::int32_t filter[3] = {5, 6, -7};
    int feeder = 0, arrayFeeder = 0;

    struct Row {
        const char* what;
        std::function<int()> call;
        int result;
        std::uint32_t operation;
        std::function<void(Bytes&)> body;
    };
    const Row rows[] = {
        {"allocate class", [] { return AllocateBlackboxClass(kLongName.c_str()); }, 7, 13,
         [](Bytes& b) { putText(b, 20, kLongName.substr(0, 31)); }},
        {"register feeder", [&] { return RegisterBlackboxFeeder("ORVZELT", 7, 0x2000000, 976, &feeder); },
         0, 1,
         [](Bytes& b) {
             putText(b, 16, "ORVZELT");
             put32(b, 48, 7);
             put32(b, 52, 0x2000000);
             put32(b, 56, 976);
         }},
        {"register array feeder",
         [&] { return RegisterBlackboxArrayFeeder(kLongName.c_str(), 255, 0x11, 100, 4, &arrayFeeder); }, 0,
         1,
         [](Bytes& b) {
             putText(b, 16, kLongName.substr(0, 31));
             put32(b, 48, 255);
             put32(b, 52, 0x08000011);
             put32(b, 56, 100);
             put32(b, 60, 4);
         }},
        {"set feeder code", [] { return SetBlackboxFeederCode(1001, 255); }, 0, 3,
         [](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 2);
             put32(b, 28, 255);
         }},
        {"describe class", [&] { return DescribeBlackboxClass(7, 96, descriptors.data()); }, 0, 4,
         [&](Bytes& b) {
             put32(b, 16, 7);
             put32(b, 20, 1);
             put32(b, 24, 96);
             std::memcpy(b.data() + 28, descriptors.data(), 96);
         }},
        {"describe code", [&] { return DescribeBlackboxCode(1001, 192, descriptors.data()); }, 0, 4,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 2);
             put32(b, 24, 192);
             std::memcpy(b.data() + 28, descriptors.data(), 192);
         }},
        {"describe field", [&] { return DescribeBlackboxField(1001, 96, descriptors.data()); }, 0, 4,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 3);
             put32(b, 24, 96);
             std::memcpy(b.data() + 28, descriptors.data(), 96);
         }},
        {"set filter", [&] { return SetBlackboxFilter(1001, -2, 3, filter); }, 0, 5,
         [](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 0xFFFFFFFE);
             put32(b, 24, 3);
             put32(b, 28, 5);
             put32(b, 32, 6);
             put32(b, 36, 0xFFFFFFF9);
         }},
        {"log data", [&] { return LogBlackboxData(1001, data, 5); }, 0, 6,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 5);
             std::memcpy(b.data() + 32, data, 5);
         }},
        {"log text", [] { return LogBlackboxText(1001, "abc"); }, 0, 6,
         [](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 4);
             putText(b, 32, "abc");
         }},
        {"log array data", [&] { return LogBlackboxDataArray(1001, data, 5); }, 0, 7,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 5);
             std::memcpy(b.data() + 32, data, 5);
         }},
        {"log field data", [&] { return LogBlackboxDataField(1001, 2, 3, data, 5); }, 0, 8,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 5);
             put32(b, 24, 2);
             put32(b, 28, 3);
             std::memcpy(b.data() + 32, data, 5);
         }},
        {"log instance data", [&] { return LogBlackboxDataInstance(1001, 4, data, 5); }, 0, 9,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 5);
             put32(b, 24, 4);
             std::memcpy(b.data() + 32, data, 5);
         }},
        {"log static data", [&] { return LogBlackboxDataStatic(1001, data, 5); }, 0, 11,
         [&](Bytes& b) {
             put32(b, 16, 1001);
             put32(b, 20, 5);
             std::memcpy(b.data() + 32, data, 5);
         }},
        {"unregister feeder", [] { return UnregisterBlackboxFeeder(1002); }, 0, 2,
         [](Bytes& b) { put32(b, 16, 1002); }},
    };
    std::size_t sent = 0;
    std::uint16_t sequence = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.result) << row.what;
        ASSERT_EQ(host.packets().size(), ++sent) << row.what;
        // the first request of a process carries 1; each further one the next number
        sequence = sent == 1 ? sequenceOf(host.packets()[0]) : std::uint16_t(sequence + 1);
        Bytes expected = expectedRequest(sequence, row.operation);
        row.body(expected);
        EXPECT_EQ(host.packets().back(), expected) << row.what;
    }
    EXPECT_EQ(feeder, 1001);
    EXPECT_EQ(arrayFeeder, 1002);
    EXPECT_EQ(host.opens().size(), 1u);
}

TEST_F(Blackbox, RefusedArgumentsSendNothing)
{
    const std::uint8_t bytes[1024] = {};
    const std::int32_t list[1] = {0};
    int handle = 0;
    const std::string text976(976, 'x');  // with its zero byte one too many
    ASSERT_EQ(LogBlackboxData(1, bytes, 0), 0);
    const std::uint16_t before = sequenceOf(host.packets().back());
    host.clearPackets();
    const std::function<int()> calls[] = {
        [&] { return RegisterBlackboxFeeder(nullptr, 7, 0, 976, &handle); },
        [&] { return RegisterBlackboxFeeder("F", 7, 0, 976, nullptr); },
        [&] { return RegisterBlackboxFeeder("F", 0, 0, 976, &handle); },
        [&] { return RegisterBlackboxFeeder("F", 256, 0, 976, &handle); },
        [&] { return RegisterBlackboxFeeder("F", 7, 0, 0, &handle); },
        [&] { return RegisterBlackboxFeeder("F", 7, 0x08000000, 976, &handle); },
        [&] { return RegisterBlackboxArrayFeeder(nullptr, 7, 0, 976, 1, &handle); },
        [&] { return RegisterBlackboxArrayFeeder("F", 7, 0, 976, 1, nullptr); },
        [&] { return RegisterBlackboxArrayFeeder("F", 0, 0, 976, 1, &handle); },
        [&] { return RegisterBlackboxArrayFeeder("F", 256, 0, 976, 1, &handle); },
        [&] { return RegisterBlackboxArrayFeeder("F", 7, 0, 0, 1, &handle); },
        [&] { return RegisterBlackboxArrayFeeder("F", 7, 0, 976, 0, &handle); },
        [] { return UnregisterBlackboxFeeder(0); },
        [] { return SetBlackboxFeederCode(0, 1); },
        [] { return SetBlackboxFeederCode(1, 256); },
        [] { return SetBlackboxFeederCode(1, -1); },
        [&] { return DescribeBlackboxCode(0, 96, bytes); },
        [&] { return DescribeBlackboxCode(1, 0, bytes); },
        [&] { return DescribeBlackboxCode(1, 95, bytes); },
        [&] { return DescribeBlackboxCode(1, 100, bytes); },
        [&] { return DescribeBlackboxCode(1, 1056, bytes); },
        [] { return DescribeBlackboxCode(1, 96, nullptr); },
        [&] { return DescribeBlackboxClass(1, 192 + 1, bytes); },
        [&] { return DescribeBlackboxField(1, -96, bytes); },
        [&] { return SetBlackboxFilter(0, 0, 1, list); },
        [&] { return SetBlackboxFilter(1, 0, 246, list); },
        [&] { return SetBlackboxFilter(1, 0, -1, list); },
        [] { return SetBlackboxFilter(1, 0, 1, nullptr); },
        [&] { return LogBlackboxData(0, bytes, 1); },
        [&] { return LogBlackboxData(1, bytes, 977); },
        [&] { return LogBlackboxData(1, bytes, -1); },
        [] { return LogBlackboxData(1, nullptr, 1); },
        [&] { return LogBlackboxDataField(1, -1, 0, bytes, 1); },
        [&] { return LogBlackboxDataField(1, 0, -1, bytes, 1); },
        [&] { return LogBlackboxDataInstance(1, -1, bytes, 1); },
        [] { return LogBlackboxText(1, nullptr); },
        [] { return LogBlackboxText(0, "abc"); },
        [&] { return LogBlackboxText(1, text976.c_str()); },
        [] { return AllocateBlackboxClass(nullptr); },
    };
    int index = 0;
    for (const auto& call : calls)
        EXPECT_EQ(call(), -1) << "call " << index++;
    EXPECT_TRUE(host.packets().empty());
    EXPECT_EQ(handle, 0);

    // the refusals took no sequence number
    EXPECT_EQ(LogBlackboxData(1, bytes, 0), 0);
    ASSERT_EQ(host.packets().size(), 1u);
    EXPECT_EQ(sequenceOf(host.packets()[0]), std::uint16_t(before + 1));
}

TEST_F(Blackbox, LimitsAreSent)
{
    const std::uint8_t bytes[1024] = {};
    const std::int32_t list[245] = {};
    const std::string text975(975, 'x');
    const std::function<int()> calls[] = {
        [&] { return LogBlackboxData(1, bytes, 976); },
        [] { return LogBlackboxData(1, nullptr, 0); },
        [&] { return LogBlackboxText(1, text975.c_str()); },
        [&] { return DescribeBlackboxClass(1, 96, bytes); },
        [&] { return DescribeBlackboxClass(1, 960, bytes); },
        [&] { return SetBlackboxFilter(1, 0, 245, list); },
        [] { return SetBlackboxFilter(1, 0, 0, nullptr); },
        [] { return SetBlackboxFeederCode(1, 0); },
    };
    std::size_t sent = 0;
    for (const auto& call : calls) {
        EXPECT_EQ(call(), 0) << "call " << sent;
        EXPECT_EQ(host.packets().size(), ++sent);
    }
    EXPECT_EQ(host.records()[0].data.size(), 976u);
    EXPECT_TRUE(host.records()[1].data.empty());
    EXPECT_EQ(host.records()[2].data.size(), 976u);
}

TEST_F(Blackbox, ControllerResultsComeBackAsGiven)
{
    host.scriptResult(6, -5);
    EXPECT_EQ(LogBlackboxData(1, "x", 1), -5);
    host.setClassId(42);
    EXPECT_EQ(AllocateBlackboxClass("C"), 42);

    // a registration hands out the value at 12 whenever an answer came
    int handle = 77;
    host.scriptResult(1, 3);
    EXPECT_EQ(RegisterBlackboxFeeder("F", 7, 0, 976, &handle), 3);
    EXPECT_EQ(handle, 0);
    handle = 77;
    host.scriptReplies(Reply::TooLong);
    EXPECT_EQ(RegisterBlackboxFeeder("F", 7, 0, 976, &handle), -1);
    EXPECT_EQ(handle, 77);

    ASSERT_EQ(RegisterBlackboxFeeder("F", 7, 0, 976, &handle), 0);
    const std::uint8_t descriptor[96] = {};
    EXPECT_EQ(DescribeBlackboxField(handle, 96, descriptor), 0);
    host.dropFeederHandles();
    EXPECT_EQ(DescribeBlackboxField(handle, 96, descriptor), 5);
}

TEST_F(Blackbox, BrokenChannelIsResetAndTheRequestRepeatedOnce)
{
    ASSERT_EQ(LogBlackboxData(1001, "a", 1), 0);  // opens the device

    // late answers break the channel: the request goes out again with its sequence
    host.scriptForeign(5);
    EXPECT_EQ(LogBlackboxData(1001, "b", 1), 0);
    ASSERT_EQ(host.packets().size(), 3u);
    EXPECT_EQ(host.packets()[1], host.packets()[2]);
    EXPECT_EQ(host.opens().size(), 2u);
    EXPECT_EQ(host.records().size(), 3u);  // the controller got the record twice

    // the device fails, and fails again after the reset: no third try
    host.failWrites(ENODEV, 2);
    EXPECT_EQ(LogBlackboxData(1001, "c", 1), -1);
    EXPECT_EQ(host.writeCalls(), 5);
    EXPECT_EQ(host.opens().size(), 3u);

    // the re-creation fails: nothing more is sent
    for (int i = 0; i < 8; ++i)
        host.setHeld(ChannelHost::channelPath(i));
    const int writes = host.writeCalls();
    EXPECT_EQ(LogBlackboxData(1001, "d", 1), -1);
    EXPECT_EQ(host.writeCalls(), writes);
}

TEST_F(Blackbox, FailureWithoutResetIsNotRepeated)
{
    ASSERT_EQ(LogBlackboxData(1001, "a", 1), 0);
    for (Reply reply : {Reply::TooLong, Reply::None, Reply::Tiny}) {
        const std::size_t sent = host.packets().size();
        host.scriptReplies(reply);
        EXPECT_EQ(LogBlackboxData(1001, "b", 1), -1);
        EXPECT_EQ(host.packets().size(), sent + 1);
    }
    EXPECT_EQ(host.opens().size(), 1u);
}

// An answer of the 8 header bytes alone carries no result and no handle: the request fails
// instead of reading what lay in memory where they would be.
TEST_F(Blackbox, AnswerOfTheHeaderAloneFails)
{
    using Request = std::function<int()>;
    int handle = 77;
    const Request requests[] = {
        [] { return LogBlackboxData(1001, "x", 1); },
        [] { return AllocateBlackboxClass("C"); },
        [&handle] { return RegisterBlackboxFeeder("F", 7, 0, 976, &handle); },
    };
    for (const Request& send : requests) {
        host.scriptResult(6, 55);
        host.scriptResult(13, 55);
        host.scriptResult(1, 55);
        ASSERT_EQ(send(), 55);  // the same request's answer lies on the stack now
        handle = 77;
        host.scriptReplies(Reply::HeaderOnly);
        EXPECT_EQ(send(), -1);
        EXPECT_EQ(handle, 77);
    }
}

TEST_F(Blackbox, SequenceCountsOnAndWraps)
{
    ASSERT_EQ(UnregisterBlackboxFeeder(1), 0);
    const int sequence = sequenceOf(host.packets()[0]);
    host.clearPackets();
    host.removeAllDevices();
    for (int i = sequence + 1; i <= 65535; ++i)
        ASSERT_EQ(UnregisterBlackboxFeeder(1), -1);
    EXPECT_TRUE(host.packets().empty());
    host.addChannelDevices();
    EXPECT_EQ(UnregisterBlackboxFeeder(1), 0);
    EXPECT_EQ(UnregisterBlackboxFeeder(1), 0);
    ASSERT_EQ(host.packets().size(), 2u);
    EXPECT_EQ(sequenceOf(host.packets()[0]), 0);
    EXPECT_EQ(sequenceOf(host.packets()[1]), 1);
}

TEST(BlackboxLibrary, InitAndTerminateNest)
{
    ChannelHost host;
    EXPECT_EQ(AllocateBlackboxClass("C"), -1);  // before any initialisation
    TerminateBlackboxLibrary();                 // nothing to terminate

    // no device at all: the channel object exists, the requests fail
    EXPECT_EQ(InitBlackboxLibrary(), 1);
    EXPECT_TRUE(host.opens().empty());
    EXPECT_EQ(AllocateBlackboxClass("C"), -1);

    host.addChannelDevices();
    EXPECT_EQ(InitBlackboxLibrary(), 1);
    EXPECT_EQ(AllocateBlackboxClass("C"), 7);
    EXPECT_EQ(host.opens().size(), 1u);

    TerminateBlackboxLibrary();
    EXPECT_EQ(host.openDescriptors(), 1);
    EXPECT_EQ(AllocateBlackboxClass("C"), 7);
    TerminateBlackboxLibrary();
    EXPECT_EQ(host.openDescriptors(), 0);
    EXPECT_EQ(AllocateBlackboxClass("C"), -1);
    EXPECT_EQ(host.opens().size(), 1u);

    // a new start works again
    EXPECT_EQ(InitBlackboxLibrary(), 1);
    EXPECT_EQ(AllocateBlackboxClass("C"), 7);
    TerminateBlackboxLibrary();
}
