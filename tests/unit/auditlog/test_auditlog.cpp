// The health-log writer against the fake controller: set-up, the requests before every record,
// record bytes and chunks, the order of the buffers, re-registration and failed set-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auditlog.h"
#include "blackbox.h"
#include "casename.h"
#include "channelhost.h"
#include "global.h"
#include "loggerprivate.h"
#include "testsupport.h"

using orvtest::ChannelHost;
using Bytes = ChannelHost::Bytes;
using Ops = std::vector<int>;

namespace {

// Operation codes the ChannelHost reports for each request; the tests compare sequences of them as
// Ops.
enum { kAllocate = 13, kRegister = 1, kUnregister = 2, kFeederCode = 3, kDescribe = 4, kData = 6 };

// Reads four bytes as a little-endian 32-bit value, taking the highest byte first and shifting.
// For example, E9 03 00 00 gives 0x3E9 = 1001.
std::uint32_t get32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

// Copies a QByteArray into the host's byte vector so raw records compare with EXPECT_EQ.
Bytes bytesOf(const QByteArray& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

struct ParsedRecord {
    int flag;
    QString guid;
    QString chunk;
    std::size_t size;
};

// A record with its two leading bytes: 0, flag, GUID, 0, chunk, 0.
ParsedRecord parse(const Bytes& data)
{
    // At least the leading 0, the flag and the two terminating zeros. guidEnd is searched from
    // offset 2, and the chunk runs from guidEnd+1 up to but not including the last byte. For
    // example, "\0\3" plus a 36-character GUID plus "\0abc\0" is 43 bytes: guidEnd = 38, and
    // mid(39, 43-38-2 = 3) gives "abc".
    EXPECT_GE(data.size(), 4u);
    EXPECT_EQ(data.front(), 0);
    EXPECT_EQ(data.back(), 0);
    const QByteArray bytes(reinterpret_cast<const char*>(data.data()), int(data.size()));
    const int guidEnd = bytes.indexOf('\0', 2);
    return {data[1], QString::fromUtf8(bytes.mid(2, guidEnd - 2)),
            QString::fromUtf8(bytes.mid(guidEnd + 1, bytes.size() - guidEnd - 2)), data.size()};
}

// A 96-byte descriptor as the controller should receive it.
Bytes descriptor(std::uint8_t kind, std::uint8_t classId, std::uint8_t code, std::uint8_t index,
                 std::uint8_t typeSeverity, std::uint8_t size, const std::string& name)
{
    // All 96 bytes start at zero. Bytes 0–5 take the arguments, byte 6 is set to 1, byte 7 stays
    // 0, and the name is copied from offset 8. The names used here fit well inside the 88 bytes
    // left.
    Bytes bytes(96, 0);
    bytes[0] = kind;
    bytes[1] = classId;
    bytes[2] = code;
    bytes[3] = index;
    bytes[4] = typeSeverity;
    bytes[5] = size;
    bytes[6] = 1;
    std::memcpy(bytes.data() + 8, name.data(), name.size());
    return bytes;
}

// A describe request carries its 96-byte descriptor at offset 28; offset 24 holds that length, 96.
Bytes describedDescriptor(const Bytes& request)
{
    return Bytes(request.begin() + 28, request.begin() + 28 + 96);
}

// Each test gets its own root, fake channel host and a fresh GlobalLog made in SetUp, which
// SetUpFailure replaces to choose the log file.
class AuditLogTest : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    ChannelHost host;
    std::unique_ptr<orvtest::GlobalLog> log;

    void SetUp() override { log.reset(new orvtest::GlobalLog()); }

    static void audit(const QString& text, int type)
    {
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOGTYPE_INFO, QByteArray("src/set"), 12, text,
                                    type);
    }
    // Sends the buffered audit text to the channel host; the first call also sets up the writer.
    static void flush() { CGlobal::gp_logger->postLogsToQLB(); }
    static CLoggerPrivate* logger() { return CGlobal::gp_logger->privatePart(); }
    static CAuditLog* writer() { return logger()->auditLog(); }

    // Every record the host keeps must be a data request; each is parsed as a record with its two
    // leading bytes.
    std::vector<ParsedRecord> dataRecords() const
    {
        std::vector<ParsedRecord> result;
        for (const ChannelHost::Record& record : host.records()) {
            EXPECT_EQ(record.operation, kData);
            result.push_back(parse(record.data));
        }
        return result;
    }
    int count(const QString& message) const { return log->messages().count(orvtest::GlobalLog::asWritten(message)); }
};

}  // namespace

TEST_F(AuditLogTest, FirstFlushSetsUpOnceAndEveryRecordFollowsFiveRequests)
{
    host.addChannelDevices();
    flush();   // empty buffers: the set-up alone
    EXPECT_EQ(host.operations(), (Ops{kAllocate, kRegister}));
    EXPECT_EQ(host.allocatedClasses(), std::vector<std::string>{"ORVZELT"});
    const Bytes reg = host.requests(kRegister).at(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg.data() + 16)), "ORVZELT");
    // Offset 48 holds the class id, 7 by default (setClassId(9) later shows 9 here). Offset 56
    // holds 976, the same bound every record is checked against below.
    EXPECT_EQ(get32(reg, 48), 7u);
    EXPECT_EQ(get32(reg, 52), 0x2000000u);
    EXPECT_EQ(get32(reg, 56), 976u);
    ASSERT_TRUE(writer()->isInitialized());
    // The host's first registration hands out 1001; a second registration gets 1002.
    EXPECT_EQ(writer()->feederHandle(), 1001);

    audit(QStringLiteral("Mode set to autostage"), CLogger::AUDIT_ONDEMAND);
    // Taken before the flush, because sending empties the buffer.
    const QString text = logger()->auditText(1);
    ASSERT_TRUE(text.contains(QStringLiteral("Mode set to autostage")));
    host.clearPackets();
    flush();
    // One code describe, three field describes and a feeder code precede the single data record.
    EXPECT_EQ(host.operations(), (Ops{kDescribe, kDescribe, kDescribe, kDescribe, kFeederCode, kData}));
    const std::vector<Bytes> describes = host.requests(kDescribe);
    // The code describe carries kind 2 at offset 20 and the three field describes kind 3, all
    // under handle 1001.
    const std::uint32_t kinds[] = {2, 3, 3, 3};
    for (std::size_t i = 0; i < describes.size(); ++i) {
        EXPECT_EQ(get32(describes[i], 16), 1001u);
        EXPECT_EQ(get32(describes[i], 20), kinds[i]);
        EXPECT_EQ(get32(describes[i], 24), 96u);
    }
    const Bytes code = host.requests(kFeederCode).at(0);
    EXPECT_EQ(get32(code, 16), 1001u);
    // The feeder code request holds the buffer type, 1 for on-demand, at offset 28.
    EXPECT_EQ(get32(code, 28), 1u);
    ASSERT_EQ(host.records().size(), 1u);
    EXPECT_EQ(host.records()[0].handle, 1001u);
    const ParsedRecord record = dataRecords().at(0);
    // Flag 3 marks the last chunk; a text that fits in one chunk gets only that flag.
    EXPECT_EQ(record.flag, 3);
    EXPECT_EQ(record.guid, writer()->guid());
    EXPECT_EQ(record.guid.size(), 36);
    EXPECT_EQ(record.chunk, text);
    EXPECT_TRUE(logger()->auditBuffer(1).isEmpty());
    EXPECT_TRUE(log->contains(QStringLiteral("The return code from Blackbox is: 0")));

    host.clearPackets();
    flush();   // nothing buffered, nothing set up again
    EXPECT_TRUE(host.operations().empty());
}

// The installer entry is audited first, yet buffers go out as 1, 2, 3, on-demand first. Both
// on-demand entries travel in one record. Class id 42 lands in byte 1 of every descriptor.
TEST_F(AuditLogTest, BuffersGoInTypeOrderUnderTheirOwnGuidsWithTheirCodeDescriptors)
{
    host.addChannelDevices();
    host.setClassId(42);
    audit(QStringLiteral("installer entry"), CLogger::AUDIT_INSTALLER);
    audit(QStringLiteral("service entry"), CLogger::AUDIT_SERVICE);
    audit(QStringLiteral("on-demand entry"), CLogger::AUDIT_ONDEMAND);
    audit(QStringLiteral("second on-demand entry"), CLogger::AUDIT_ONDEMAND);
    const QString texts[] = {logger()->auditText(1), logger()->auditText(2), logger()->auditText(3)};
    flush();

    const std::vector<ParsedRecord> records = dataRecords();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].chunk, texts[i]) << i;
        EXPECT_EQ(records[i].flag, 3);
    }
    EXPECT_NE(records[0].guid, records[1].guid);
    EXPECT_NE(records[1].guid, records[2].guid);
    EXPECT_NE(records[0].guid, records[2].guid);
    // Only the on-demand buffer uses the writer's own GUID; the other two carry GUIDs of their
    // own.
    EXPECT_EQ(records[2].guid, writer()->guid());
    for (int type = 1; type <= 3; ++type)
        EXPECT_TRUE(logger()->auditBuffer(type).isEmpty());

    // Per buffer: code description, three field descriptions, feeder code, then the record.
    const std::vector<Bytes> describes = host.requests(kDescribe);
    const std::vector<Bytes> codes = host.requests(kFeederCode);
    ASSERT_EQ(describes.size(), 12u);
    ASSERT_EQ(codes.size(), 3u);
    const std::string names[] = {"ORVZELT OnDemand Logs", "ORVZELT Service Logs", "ORVZELT Installer Logs"};
    for (std::uint8_t type = 1; type <= 3; ++type) {
        // Each buffer takes four describes: for type 2, describes 4 to 7.
        const std::size_t first = 4u * (type - 1);
        EXPECT_EQ(describedDescriptor(describes[first]), descriptor(0x84, 42, type, 0, 0x05, 0, names[type - 1]));
        EXPECT_EQ(describedDescriptor(describes[first + 1]),
                  descriptor(0x8C, 42, type, 0, 0x25, 2, "Installation Flags"));
        EXPECT_EQ(describedDescriptor(describes[first + 2]),
                  descriptor(0x8C, 42, type, 1, 0x15, 36, "Installation GUID"));
        EXPECT_EQ(describedDescriptor(describes[first + 3]),
                  descriptor(0x8C, 42, type, 2, 0x15, 0xFF, "Installation Data"));
        EXPECT_EQ(get32(codes[type - 1], 28), std::uint32_t(type));
    }
}

// The inner scope makes the writer's destructor run before the checks after it. The unregister
// result is scripted beforehand so that call fails with 4.
TEST_F(AuditLogTest, RecordOfAShortTextAndCleanUp)
{
    host.addChannelDevices();
    {
        CAuditLog own;
        ASSERT_TRUE(own.isInitialized());
        EXPECT_EQ(own.writeLogger(QStringLiteral("abc"), 1), 1);
        ASSERT_EQ(host.records().size(), 1u);
        QByteArray expected("\0\3", 2);
        expected += own.guid().toLatin1() + QByteArray(1, '\0') + QByteArray("abc") + QByteArray(1, '\0');
        EXPECT_EQ(host.records()[0].data, bytesOf(expected));
        // 2 leading bytes + 36 GUID + 1 zero + 3 text + 1 zero = 43.
        EXPECT_EQ(host.records()[0].data.size(), 43u);
        host.scriptResult(kUnregister, 4);
    }
    // Destruction ends with an unregister for handle 1001.
    EXPECT_EQ(host.operations().back(), kUnregister);
    EXPECT_EQ(get32(host.requests(kUnregister).at(0), 16), 1001u);
    EXPECT_TRUE(log->contains(QStringLiteral("UnregisterBlackboxFeeder failed 4")));
}

// ASCII text is cut at 935 UTF-16 units, but the cut also keeps the chunk within 936 UTF-8 bytes.
// The largest record is then 2 + 36 + 1 + 936 + 1 = 976 bytes. Flags run 1 for the first chunk, 2
// for middle ones and 3 for the last. For 2000 characters: 935 + 935 + 130.
TEST_F(AuditLogTest, ChunksFitTheRecordAndCarryTheirFlags)
{
    host.addChannelDevices();
    CAuditLog own;
    ASSERT_TRUE(own.isInitialized());
    const QString guid = CGlobal::generateUUID();
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");   // a surrogate pair

    struct Row {
        const char* what;
        QString text;
        std::vector<int> flags;
        std::vector<int> lengths;   // UTF-16 units per chunk
    };
    // Two-byte é: 468 × 2 = 936 bytes, then 467 remain. Smileys are 4 bytes and 2 units each: 234
    // fit (468 units), and the other 66 give 132 units. The pair at unit 935 is not split, so the
    // cut falls at 934, leaving smiley plus "b" as 3 units.
    const Row rows[] = {
        {"empty", QString(), {3}, {0}},
        {"100", QString(100, 'x'), {3}, {100}},
        {"935", QString(935, 'x'), {3}, {935}},
        {"936", QString(936, 'x'), {1, 3}, {935, 1}},
        {"2000", QString(2000, 'x'), {1, 2, 3}, {935, 935, 130}},
        // Two-byte characters: at most 936 bytes of chunk fit beside a 36-character GUID.
        {"935 two-byte", QString(935, QChar(0xE9)), {1, 3}, {468, 467}},
        {"300 four-byte", smiley.repeated(300), {1, 3}, {468, 132}},
        {"pair at the cut", QString(934, 'a') + smiley + QStringLiteral("b"), {1, 3}, {934, 3}},
    };
    for (const Row& row : rows) {
        host.clearPackets();
        const std::size_t before = host.records().size();
        EXPECT_TRUE(own.writeToBlackbox(2, row.text, guid, QString(), false)) << row.what;
        std::vector<int> flags, lengths;
        QString joined;
        // Parses only the records this row added.
        for (std::size_t i = before; i < host.records().size(); ++i) {
            const ParsedRecord record = parse(host.records()[i].data);
            EXPECT_LE(record.size, 976u) << row.what;
            EXPECT_EQ(record.guid, guid);
            flags.push_back(record.flag);
            lengths.push_back(record.chunk.size());
            joined += record.chunk;
        }
        EXPECT_EQ(flags, row.flags) << row.what;
        EXPECT_EQ(lengths, row.lengths) << row.what;
        EXPECT_EQ(joined, row.text) << row.what;
        // Five requests before every record.
        EXPECT_EQ(host.operations().size(), 6 * row.flags.size()) << row.what;
    }
    EXPECT_EQ(CAuditLog::getFlagValue(4, 3), 0);
}

// The scripted result fails the first of three data records, which the host does not keep. The
// middle (2) and last (3) chunks are still sent, and the whole write returns false.
TEST_F(AuditLogTest, AFailedRecordFailsTheTextWhileTheLaterOnesAreStillSent)
{
    host.addChannelDevices();
    CAuditLog own;
    host.scriptResult(kData, 3);
    EXPECT_FALSE(own.writeToBlackbox(1, QString(2000, 'x'), CGlobal::generateUUID(), QString(), false));
    const std::vector<ParsedRecord> records = dataRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].flag, 2);
    EXPECT_EQ(records[1].flag, 3);
    EXPECT_TRUE(log->contains(QStringLiteral("Failed to Logged the Message to Blackbox with error code 3")));
    EXPECT_TRUE(log->contains(QStringLiteral("The return code from Blackbox is: 3")));
}

// After a working set-up, the host forgets its handles and hands out class 9. The second describe,
// still on 1001, fails with 5 and starts a new allocation and registration. The field describes
// then run on 1002, but no data is sent, and the buffer is emptied all the same.
TEST_F(AuditLogTest, AnUnknownFeederHandleRegistersAgainAndTheNextFlushSends)
{
    host.addChannelDevices();
    flush();
    host.setClassId(9);
    host.dropFeederHandles();
    host.clearPackets();
    audit(QStringLiteral("first"), CLogger::AUDIT_ONDEMAND);
    flush();

    // The code description fails with the old handle, so this record is lost.
    EXPECT_EQ(host.operations(),
              (Ops{kDescribe, kDescribe, kAllocate, kRegister, kDescribe, kDescribe, kDescribe, kFeederCode}));
    const std::vector<Bytes> describes = host.requests(kDescribe);
    EXPECT_EQ(get32(describes[1], 16), 1001u);
    EXPECT_EQ(get32(describes[2], 16), 1002u);
    EXPECT_EQ(describes[2][28 + 1], 7);   // the descriptor keeps the old class id
    EXPECT_EQ(get32(host.requests(kRegister).at(0), 48), 9u);
    EXPECT_EQ(get32(host.requests(kFeederCode).at(0), 16), 1002u);
    for (const char* message :
         {"DescribeBlackboxCode failed 5", "UploadFieldDescriptor: Invalid handle; calling InitFeeders",
          "Describe code failed.", "Registering ORVZELT Code Type for OnDemand log, failed",
          "Failed to Logged the Message to Blackbox with error code 1"})
        EXPECT_EQ(log->levelOf(QString::fromLatin1(message)), QStringLiteral("[INFO]")) << message;
    EXPECT_TRUE(host.records().empty());
    EXPECT_TRUE(logger()->auditBuffer(1).isEmpty());

    host.clearPackets();
    audit(QStringLiteral("second"), CLogger::AUDIT_ONDEMAND);
    flush();
    // The next flush runs the full sequence on the new handle 1002.
    EXPECT_EQ(host.operations(), (Ops{kDescribe, kDescribe, kDescribe, kDescribe, kFeederCode, kData}));
    ASSERT_EQ(host.records().size(), 1u);
    EXPECT_EQ(host.records()[0].handle, 1002u);
}

namespace {

// One row per refusal injected after the handles are dropped.
struct ReRegistrationRow {
    const char* name;
    int operation;   // refused during the re-registration
    int result;
    Ops operations;
    std::vector<const char*> messages;   // in this order, each once
};

ORVTEST_PRINT_BY_NAME(ReRegistrationRow)

class ReRegistrationFailure : public AuditLogTest, public ::testing::WithParamInterface<ReRegistrationRow>
{
};

}  // namespace

// After a working first flush the handles are dropped, so the next describe triggers
// re-registration. The row's refusal then stops it and no record is sent.
TEST_P(ReRegistrationFailure, StopsTheFieldsAndLosesTheRecord)
{
    const ReRegistrationRow& row = GetParam();
    host.addChannelDevices();
    flush();
    host.dropFeederHandles();
    host.clearPackets();
    host.scriptResult(row.operation, row.result);
    audit(QStringLiteral("entry"), CLogger::AUDIT_SERVICE);
    flush();
    EXPECT_EQ(host.operations(), row.operations);
    EXPECT_TRUE(host.records().empty());
    int previous = -1;
    const QStringList messages = log->messages();
    // indexOf returns -1 for a missing message, and previous starts at -1, so a missing or
    // out-of-order message fails EXPECT_GT.
    for (const char* message : row.messages) {
        const int at = messages.indexOf(QString::fromLatin1(message));
        EXPECT_GT(at, previous) << message;
        EXPECT_EQ(count(QString::fromLatin1(message)), 1) << message;
        previous = at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AuditLog, ReRegistrationFailure,
    ::testing::Values(
        ReRegistrationRow{"allocation",
                          kAllocate,
                          -1,
                          {kDescribe, kDescribe, kAllocate, kFeederCode},
                          {"DescribeBlackboxCode failed 5", "UploadFieldDescriptor: Invalid handle; calling InitFeeders",
                           "AllocateBlackboxClass failed", "ORVZELT Allocation class Failed",
                           "UploadFieldDescriptor: DescribeBlackboxField failed 5", "Describe code failed.",
                           "Registering ORVZELT Code Type for Service log, failed"}},
        ReRegistrationRow{"feeder",
                          kRegister,
                          3,
                          // The refused registration leaves the handle 0, which the feeder code refuses unsent.
                          {kDescribe, kDescribe, kAllocate, kRegister},
                          {"UploadFieldDescriptor: Invalid handle; calling InitFeeders",
                           "RegisterBlackboxFeeder failed 3", "Feeder Registration failed 0",
                           "SetBlackboxFeederCode failed -1", "Describe code failed.",
                           "Registering ORVZELT Code Type for Service log, failed"}}),
    orvtest::CaseName());

// Once code type 3 is registered, a later describe failure (9) is logged. "Describe code failed."
// is not logged, and the second record is still sent.
TEST_F(AuditLogTest, ACodeTypeOnceRegisteredStaysRegistered)
{
    host.addChannelDevices();
    audit(QStringLiteral("first"), CLogger::AUDIT_INSTALLER);
    flush();
    ASSERT_TRUE(writer()->codeTypeData(3)->registered);
    host.scriptResult(kDescribe, 9);
    audit(QStringLiteral("second"), CLogger::AUDIT_INSTALLER);
    flush();
    EXPECT_TRUE(log->contains(QStringLiteral("DescribeBlackboxCode failed 9")));
    EXPECT_FALSE(log->contains(QStringLiteral("Describe code failed.")));
    ASSERT_EQ(host.records().size(), 2u);
    EXPECT_TRUE(parse(host.records()[1].data).chunk.contains(QStringLiteral("second")));
}

// The entry audited before the codec switch is stored as Latin-1 (byte 0xE9) and the one after as
// UTF-8. The flush reads both back as the same text, each ending in a newline.
TEST_F(AuditLogTest, BuffersFromBeforeAndAfterTheCodecSwitchReadBackIntact)
{
    host.addChannelDevices();
    ASSERT_FALSE(CGlobal::cStringCodecIsUtf8());
    audit(QStringLiteral("Mode caf\u00e9"), CLogger::AUDIT_ONDEMAND);
    CGlobal::setCStringCodecUtf8();
    audit(QStringLiteral("na\u00efve \u2713"), CLogger::AUDIT_ONDEMAND);
    const QByteArray bytes = logger()->auditBuffer(1);
    EXPECT_TRUE(bytes.contains("Mode caf\xe9"));
    EXPECT_TRUE(bytes.contains("na\xc3\xafve \xe2\x9c\x93"));
    flush();
    ASSERT_EQ(host.records().size(), 1u);
    const QString chunk = parse(host.records()[0].data).chunk;
    EXPECT_TRUE(chunk.contains(QStringLiteral("Mode caf\u00e9\n")));
    EXPECT_TRUE(chunk.contains(QStringLiteral("na\u00efve \u2713\n")));
}

// After a short service entry, checkWriteToBlackbox sends nothing. Once the buffer passes 1024
// bytes, the same call sends it all and empties it.
TEST_F(AuditLogTest, ABufferOverTheThresholdIsWrittenAtOnce)
{
    host.addChannelDevices();
    logger()->checkWriteToBlackbox(2);   // no writer yet
    flush();
    audit(QStringLiteral("short"), CLogger::AUDIT_SERVICE);
    logger()->checkWriteToBlackbox(2);
    EXPECT_TRUE(host.records().empty());
    audit(QString(900, 'y'), CLogger::AUDIT_SERVICE);
    ASSERT_GT(logger()->auditBuffer(2).size(), 1024);
    const QString text = logger()->auditText(2);
    logger()->checkWriteToBlackbox(2);
    QString joined;
    for (const ParsedRecord& record : dataRecords())
        joined += record.chunk;
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(logger()->auditBuffer(2).isEmpty());
}

// With LOGMODE_FILE, write returns 1 and sends nothing. With LOGMODE_BLACKBOX, one call sends two
// records, the first without the two flag bytes, so they are compared raw rather than through
// parse.
TEST_F(AuditLogTest, WriteSendsWithoutAndThenWithTheFlagBytes)
{
    host.addChannelDevices();
    CAuditLog own;
    EXPECT_EQ(own.write(QStringLiteral("abc"), 1, QString(), CAuditLog::LOGMODE_FILE, CAuditLog::LOGTO_BLACKBOX), 1);
    EXPECT_TRUE(host.records().empty());
    EXPECT_EQ(own.write(QStringLiteral("abc"), 1, QString(), CAuditLog::LOGMODE_BLACKBOX, CAuditLog::LOGTO_BLACKBOX),
              1);
    const QByteArray tail = own.guid().toLatin1() + QByteArray(1, '\0') + QByteArray("abc") + QByteArray(1, '\0');
    ASSERT_EQ(host.records().size(), 2u);
    EXPECT_EQ(host.records()[0].data, bytesOf(tail));
    EXPECT_EQ(host.records()[1].data, bytesOf(QByteArray("\0\3", 2) + tail));
}

namespace {

struct SetUpRow {
    const char* name;
    bool devices;
    int classId;
    int registerResult;   // 0: not scripted
    const char* logFile;
    Ops operations;
    std::vector<std::pair<const char*, const char*>> messages;   // message, level
};

ORVTEST_PRINT_BY_NAME(SetUpRow)

class SetUpFailure : public AuditLogTest, public ::testing::WithParamInterface<SetUpRow>
{
protected:
    // The row's log file decides which log the writer's lines land in.
    void SetUp() override { log.reset(new orvtest::GlobalLog(QString::fromLatin1(GetParam().logFile))); }
};

}  // namespace

// Depending on the row, set-up stops at no request, at the allocation or at the registration. The
// writer stays uninitialized, the buffers are kept untouched, and write returns 0.
TEST_P(SetUpFailure, IsNotRetriedAndKeepsTheBuffers)
{
    const SetUpRow& row = GetParam();
    if (row.devices)
        host.addChannelDevices();
    host.setClassId(row.classId);
    if (row.registerResult != 0)
        host.scriptResult(kRegister, row.registerResult);
    audit(QStringLiteral("on demand"), CLogger::AUDIT_ONDEMAND);
    audit(QStringLiteral("service"), CLogger::AUDIT_SERVICE);
    const QByteArray first = logger()->auditBuffer(1);
    const QByteArray second = logger()->auditBuffer(2);

    flush();
    EXPECT_EQ(host.operations(), row.operations);
    ASSERT_NE(writer(), nullptr);
    EXPECT_FALSE(writer()->isInitialized());
    for (const auto& message : row.messages)
        EXPECT_EQ(log->levelOf(QString::fromLatin1(message.first)), QString::fromLatin1(message.second)) << message.first;
    if (row.messages.empty()) {
        // The writer posts under the on-demand log's name; the service log drops its lines.
        EXPECT_FALSE(log->text().contains(QStringLiteral("AllocateBlackboxClass failed")));
    }
    EXPECT_EQ(logger()->auditBuffer(1), first);
    EXPECT_EQ(logger()->auditBuffer(2), second);
    EXPECT_EQ(writer()->write(QStringLiteral("x"), 1, QString(), CAuditLog::LOGMODE_BLACKBOX, CAuditLog::LOGTO_BLACKBOX),
              0);
    if (!row.messages.empty()) {
        EXPECT_TRUE(log->contains(QStringLiteral("Blackbox initialization failed. Cannot log to Blackbox")));
    }

    // Not set up again: the next flush sends nothing, and the buffers only grow.
    host.clearPackets();
    audit(QStringLiteral("later"), CLogger::AUDIT_ONDEMAND);
    // Snapshot after the audit, so the flush must add no line at all.
    const QString afterAudit = log->text();
    flush();
    EXPECT_TRUE(host.operations().empty());
    EXPECT_EQ(log->text(), afterAudit);
    EXPECT_TRUE(logger()->auditBuffer(1).startsWith(first));
    EXPECT_GT(logger()->auditBuffer(1).size(), first.size());
}

INSTANTIATE_TEST_SUITE_P(
    AuditLog, SetUpFailure,
    ::testing::Values(
        SetUpRow{"NoDevice",
                 false,
                 7,
                 0,
                 "orvzelt.log",
                 {},
                 {{"AllocateBlackboxClass failed", "[INFO]"}, {"ORVZELT Allocation class Failed", "[ERROR]"}}},
        SetUpRow{"NoDeviceInTheService", false, 7, 0, "orvzelt_service.log", {}, {}},
        SetUpRow{"FeederRefused",
                 true,
                 7,
                 3,
                 "orvzelt.log",
                 {kAllocate, kRegister},
                 {{"RegisterBlackboxFeeder failed 3", "[INFO]"}, {"Feeder Registration failed 0", "[INFO]"}}},
        // Class id 0 is taken as an id; the library then refuses the registration unsent.
        SetUpRow{"ClassIdZero",
                 true,
                 0,
                 0,
                 "orvzelt.log",
                 {kAllocate},
                 {{"RegisterBlackboxFeeder failed -1", "[INFO]"}, {"Feeder Registration failed 0", "[INFO]"}}}),
    orvtest::CaseName());
