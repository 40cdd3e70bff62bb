#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "orvrest_tunl.h"

// Each test runs in its own process, so every test starts with the buffers as the library is loaded
// (all zero). Run the executable through ctest, not as a whole, to keep that.

namespace {

// The bytes a packet must hold, laid out field by field over a background byte that stands for
// everything the builder must not touch.
class Image
{
public:
    Image(size_t size, unsigned char background) : m_bytes(size, background) {}

    Image& bytes(size_t at, std::initializer_list<unsigned char> values)
    {
        for (unsigned char value : values)
            m_bytes.at(at++) = value;
        return *this;
    }
    Image& u32(size_t at, uint32_t value)
    {
        return bytes(at, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
    }
    // A text with its NUL in a field of `width` bytes, cut to width - 1 characters; the rest of the
    // field keeps what it held.
    Image& text(size_t at, size_t width, const std::string& value)
    {
        const size_t length = value.size() < width ? value.size() : width - 1;
        for (size_t i = 0; i < length; ++i)
            m_bytes.at(at + i) = static_cast<unsigned char>(value[i]);
        m_bytes.at(at + length) = 0;
        return *this;
    }
    size_t size() const { return m_bytes.size(); }
    unsigned char operator[](size_t i) const { return m_bytes[i]; }

private:
    std::vector<unsigned char> m_bytes;
};

::testing::AssertionResult holds(const unsigned char* packet, const Image& expected)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        if (packet[i] != expected[i]) {
            char line[96];
            std::snprintf(line, sizeof line, "byte %zu is 0x%02x, expected 0x%02x", i, packet[i], expected[i]);
            return ::testing::AssertionFailure() << line;
        }
    }
    return ::testing::AssertionSuccess();
}

// What a builder is called with: the namespace, the key and, for the blob description, the
// second key.
struct Names {
    std::string ns;
    std::string key;
    std::string secondKey;
};

struct Builder {
    const char* name;
    size_t size;
    std::function<unsigned char*(const Names&)> build;
    // Lays the builder's fields over an image.
    std::function<void(Image&, const Names&)> lay;
};

void namePair(Image& image, const Names& names)
{
    image.text(12, 16, names.ns).text(28, 32, names.key);
}

const std::vector<Builder>& builders()
{
    static const std::vector<Builder> table = {
        {"rest_immediate", 68,
         [](const Names& n) { return rest_immediate(1000, n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x2C, 0x04, 0, 0, 0x1C, 0x01, 0, 0, 7, 0, 0, 0});
             i.u32(12, 0).text(16, 16, n.ns).text(32, 32, n.key).u32(64, 1000);
         }},
        {"rest_immediate_blobdesc", 116,
         [](const Names& n) {
             return rest_immediate_blobdesc(n.key.c_str(), n.secondKey.c_str(), n.ns.c_str());
         },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x74, 0x00, 0, 0, 0x1C, 0x01, 0, 0, 7, 0, 0, 0});
             i.u32(12, 1).text(16, 16, n.ns).text(32, 32, n.secondKey).u32(64, 0);
             i.text(68, 16, n.ns).text(84, 32, n.key);
         }},
        {"create_not_blobentry", 492,
         [](const Names& n) { return create_not_blobentry(n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0xEC, 0x01, 0, 0, 0x1C, 0x01, 0, 0, 1, 0, 0, 0});
             namePair(i, n);
             i.bytes(60, {2});
             i.text(64, 64, "text/plain").text(128, 32, "ascii").text(160, 64, "12345");
             i.text(224, 64, "python").text(288, 204, "test data");
         }},
        {"write_fragment", 196,
         [](const Names& n) { return write_fragment(0x01020304, 3928, n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x1C, 0x10, 0, 0, 0x1C, 0x01, 0, 0, 2, 0, 0, 0});
             namePair(i, n);
             i.bytes(124, {0x04, 0x03, 0x02, 0x01}).bytes(128, {0x58, 0x0F, 0, 0});
         }},
        {"read_fragment", 132,
         [](const Names& n) { return read_fragment(0x0A0B0C0D, 4064, n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x64, 0x10, 0, 0, 0x1C, 0x01, 0, 0, 4, 0, 0, 0});
             namePair(i, n);
             i.bytes(60, {0x0D, 0x0C, 0x0B, 0x0A}).bytes(64, {0xE0, 0x0F, 0, 0});
         }},
        {"get_info", 60, [](const Names& n) { return get_info(n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x3C, 0x00, 0, 0, 0x1C, 0x01, 0, 0, 3, 0, 0, 0});
             namePair(i, n);
         }},
        {"delete_blob", 124, [](const Names& n) { return delete_blob(n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x40, 0x00, 0, 0, 0x1C, 0x01, 0, 0, 5, 0, 0, 0});
             namePair(i, n);
         }},
        {"finalize_blob", 124, [](const Names& n) { return finalize_blob(n.key.c_str(), n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x40, 0x00, 0, 0, 0x1C, 0x01, 0, 0, 6, 0, 0, 0});
             namePair(i, n);
         }},
        {"list_blob", 41, [](const Names& n) { return list_blob(n.ns.c_str()); },
         [](Image& i, const Names& n) {
             i.bytes(0, {0x29, 0x00, 0, 0, 0x08, 0x01, 0, 0, 7, 0, 0x19, 0x00});
             i.u32(12, 0).text(16, 12, n.ns).u32(28, 9).u32(32, 0).u32(36, 0);
         }},
    };
    return table;
}

const unsigned char kUntouched = 0xEE;

TEST(RestPacketSizes, EverySizeQuery)
{
    const struct {
        const char* name;
        int (*query)();
        int value;
    } rows[] = {
        {"max_write_size", max_write_size, 3928},
        {"max_read_size", max_read_size, 4064},
        {"size_of_responseHeader", size_of_responseHeader, 12},
        {"size_of_restImmediateRequest", size_of_restImmediateRequest, 68},
        {"size_of_restBlobRequest", size_of_restBlobRequest, 116},
        {"size_of_restResponse", size_of_restResponse, 4084},
        {"size_of_restResponseFixed", size_of_restResponseFixed, 20},
        {"size_of_createRequest", size_of_createRequest, 492},
        {"size_of_createResponse", size_of_createResponse, 16},
        {"size_of_writeRequest", size_of_writeRequest, 196},
        {"size_of_writeResponse", size_of_writeResponse, 12},
        {"size_of_readRequest", size_of_readRequest, 132},
        {"size_of_readResponse", size_of_readResponse, 4064},
        {"size_of_infoRequest", size_of_infoRequest, 60},
        {"size_of_infoResponse", size_of_infoResponse, 384},
        {"size_of_deleteRequest", size_of_deleteRequest, 124},
        {"size_of_deleteResponse", size_of_deleteResponse, 16},
        {"size_of_finalizeRequest", size_of_finalizeRequest, 124},
        {"size_of_finalizeResponse", size_of_finalizeResponse, 16},
        {"size_of_listRequest", size_of_listRequest, 41},
        {"size_of_listResponse", size_of_listResponse, 4064},
        {"size_of_listResponseFixed", size_of_listResponseFixed, 44},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.query(), row.value) << row.name;
}

// The first call fills a zero buffer; the second call, after the caller scribbled over the packet,
// must rewrite exactly the builder's fields in the same buffer and leave every other byte alone.
TEST(RestPackets, EveryBuilderWritesExactlyItsFieldsIntoItsOwnBuffer)
{
    const Names names = {"tmp", "blob.key", "second.key"};
    std::set<const unsigned char*> buffers;
    for (const Builder& b : builders()) {
        SCOPED_TRACE(b.name);
        unsigned char* first = b.build(names);
        Image fresh(b.size, 0);
        b.lay(fresh, names);
        EXPECT_TRUE(holds(first, fresh));

        std::memset(first, kUntouched, b.size);
        unsigned char* again = b.build(names);
        EXPECT_EQ(again, first);
        Image over(b.size, kUntouched);
        b.lay(over, names);
        EXPECT_TRUE(holds(again, over));
        buffers.insert(first);
    }
    EXPECT_EQ(buffers.size(), builders().size());
}

// A shorter name does not clear the tail that a longer one left in its field, and the second call
// wholly replaces the packet's other fields (the fixed texts of create stay as they are).
TEST(RestPackets, ShorterNameLeavesTheTailOfTheLongerOne)
{
    const Names longNames = {"namespace.fifte", "key.of.thirty.one.characters.xy", "second.key.with.31.characters.z"};
    const Names shortNames = {"ns", "k", "sk"};
    for (const Builder& b : builders()) {
        SCOPED_TRACE(b.name);
        std::memset(b.build(longNames), kUntouched, b.size);
        b.build(longNames);
        unsigned char* packet = b.build(shortNames);
        Image expected(b.size, kUntouched);
        b.lay(expected, longNames);
        b.lay(expected, shortNames);
        EXPECT_TRUE(holds(packet, expected));
    }

    get_info("abcdef", "tmp");
    const unsigned char* packet = get_info("xy", "t");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet) + 12, 4), std::string("t\0p\0", 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet) + 28, 7), std::string("xy\0def\0", 7));
}

// Names longer than their fields are cut to the field with room for the NUL; nothing spills into
// the next field or past the buffer (the sanitizer build catches a write past a buffer).
TEST(RestPackets, OverlongNamesStayInsideTheirFields)
{
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const Names names = {text.substr(0, 40), text.substr(1), text.substr(2)};
    for (const Builder& b : builders()) {
        SCOPED_TRACE(b.name);
        std::memset(b.build({"", "", ""}), kUntouched, b.size);
        unsigned char* packet = b.build(names);
        Image expected(b.size, kUntouched);
        b.lay(expected, names);
        EXPECT_TRUE(holds(packet, expected));
    }

    const unsigned char* info = get_info(text.c_str(), text.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info) + 12, 16), text.substr(0, 15) + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info) + 28, 32), text.substr(0, 31) + '\0');
    const unsigned char* list = list_blob(text.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list) + 16, 13), text.substr(0, 11) + '\0' + '\x09');
}

// The length field holds the low 16 bits of fixed part + count; the count field keeps all 32.
TEST(RestPackets, PacketLengthKeepsItsLow16Bits)
{
    const struct {
        const char* name;
        std::function<unsigned char*()> build;
        unsigned char length[2];
        size_t countAt;
        uint32_t count;
    } rows[] = {
        {"rest_immediate 0", [] { return rest_immediate(0, "k", "n"); }, {0x44, 0x00}, 64, 0},
        {"rest_immediate 65467", [] { return rest_immediate(65467, "k", "n"); }, {0xFF, 0xFF}, 64, 65467},
        {"rest_immediate 65468", [] { return rest_immediate(65468, "k", "n"); }, {0x00, 0x00}, 64, 65468},
        {"rest_immediate 70000", [] { return rest_immediate(70000, "k", "n"); }, {0xB4, 0x11}, 64, 70000},
        {"write_fragment 0", [] { return write_fragment(0, 0, "k", "n"); }, {0xC4, 0x00}, 128, 0},
        {"write_fragment 65340", [] { return write_fragment(0, 65340, "k", "n"); }, {0x00, 0x00}, 128, 65340},
        {"write_fragment 65341", [] { return write_fragment(0, 65341, "k", "n"); }, {0x01, 0x00}, 128, 65341},
        {"write_fragment max", [] { return write_fragment(0, 0xFFFFFFFFu, "k", "n"); }, {0xC3, 0x00}, 128,
         0xFFFFFFFFu},
        {"read_fragment 0", [] { return read_fragment(0, 0, "k", "n"); }, {0x84, 0x00}, 64, 0},
        {"read_fragment 65404", [] { return read_fragment(0, 65404, "k", "n"); }, {0x00, 0x00}, 64, 65404},
        {"read_fragment 0x12345678", [] { return read_fragment(0, 0x12345678u, "k", "n"); }, {0xFC, 0x56}, 64,
         0x12345678u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const unsigned char* packet = row.build();
        EXPECT_EQ(packet[0], row.length[0]);
        EXPECT_EQ(packet[1], row.length[1]);
        const uint32_t count = packet[row.countAt] | packet[row.countAt + 1] << 8 |
                               packet[row.countAt + 2] << 16 | static_cast<uint32_t>(packet[row.countAt + 3]) << 24;
        EXPECT_EQ(count, row.count);
    }
}

} // namespace
