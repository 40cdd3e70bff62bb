#ifndef ORVZELT_CHANNELHOST_H
#define ORVZELT_CHANNELHOST_H

// A fake host-channel driver with a fake controller behind it, for the channel library's tests
// and for every test that talks to the controller's health log through that library.
//
// Constructing a ChannelHost plugs it into the library's table of operating-system calls; the
// destructor restores the POSIX calls. One host at a time. Not thread-safe.
//
// It models the eight channel devices, their hypervisor twins and the legacy "/dev/vtxci":
// which of them exist, exclusive open, one response queue per descriptor (one packet per read,
// truncated to the reader's buffer, EAGAIN at once when empty), scripted faults, and the legacy
// driver's create/open/wait requests with its FIFOs in ordinary memory.
//
// Every packet written is answered at once (unless scripted otherwise) with a 16-byte response:
// 0 length 16, 2 the request's sequence, 4 0, 6 the request's service, 8 result (int32),
// 12 value (uint32). For health-log requests (service 0x11, operation at 12) the health-log
// responder chooses result and value:
//   13 allocate class     result = class id (setClassId, default 7); the name is recorded
//   1  register feeder    result 0, value = a new feeder handle (1001, 1002, ...), now valid
//   2  unregister feeder  result 0, the handle is no longer valid
//   3  set feeder code    result 0
//   4  describe           result 0; 5 for a code or field description whose handle is not valid
//   5  set filter         result 0
//   6-9, 11 log data      result 0; the record is stored (records())
// scriptResult(operation, r) makes the next request of that operation answer r instead (a
// refused request has no effect: no handle, no record).

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvtest {

class ChannelHost
{
public:
    using Bytes = std::vector<std::uint8_t>;

    ChannelHost();
    ~ChannelHost();
    ChannelHost(const ChannelHost&) = delete;
    ChannelHost& operator=(const ChannelHost&) = delete;

    // ---- devices --------------------------------------------------------------------------
    static std::string channelPath(int index);     // "/dev/orvzirm/d0ccb<index>"
    static std::string hypervisorPath(int index);  // "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb<index>"
    static const char kLegacyPath[];               // "/dev/vtxci"

    void addDevice(const std::string& path);
    void addChannelDevices();      // the eight "/dev/orvzirm/" channels
    void addHypervisorDevices();   // the eight hypervisor channels
    void addLegacyDevice();
    // The driver goes away: no path exists any more, and open descriptors fail with ENODEV.
    void removeAllDevices();
    // Held by another process: an exclusive open fails with EBUSY (a plain open succeeds).
    // A device this process has open is also refused to an exclusive open.
    void setHeld(const std::string& path, bool held = true);
    // Every channel device opened from now on starts with this many stale answers queued
    // (16-byte answers with the foreign sequence 0xBEEF).
    void setStalePackets(int count) { m_stalePackets = count; }

    struct OpenCall {
        std::string path;
        int flags;
        int fd;     // -1 when refused
        int error;  // errno of a refused open
    };
    const std::vector<OpenCall>& opens() const { return m_opens; }
    int openDescriptors() const { return static_cast<int>(m_fds.size()); }
    int readCalls() const { return m_readCalls; }
    int writeCalls() const { return m_writeCalls; }

    // ---- faults ---------------------------------------------------------------------------
    // The next `times` writes (reads) fail with `error` (EBUSY, ENODEV, EAGAIN, EIO, ...).
    void failWrites(int error, int times = 1);
    void failReads(int error, int times = 1);

    // ---- answers --------------------------------------------------------------------------
    enum class Reply {
        Normal,         // the 16-byte answer
        None,           // no answer at all
        TooLong,        // 600 bytes with the length field 600 (over the 592-byte response buffer)
        Short,          // length field 24 but only 16 bytes, 0 at offset 4 (refused)
        ShortAccepted,  // the same with 0xFFFF at offset 4 (accepted)
        Tiny,           // 6 bytes
        HeaderOnly,     // the 8 header bytes alone, length field 8
    };
    // The next `times` packets are answered this way (the request still takes effect).
    void scriptReplies(Reply reply, int times = 1);
    // The next packet is answered by `count` answers with foreign sequences before its own.
    void scriptForeign(int count) { m_foreign = count; }
    // Queues raw bytes on a descriptor (-1: the one opened last).
    void pushResponse(const Bytes& packet, int fd = -1);
    // Every packet written, whole, in order.
    const std::vector<Bytes>& packets() const { return m_packets; }
    // Forgets the packets written so far (packets(), operations(), requests()).
    void clearPackets() { m_packets.clear(); }

    // ---- health log -----------------------------------------------------------------------
    void setClassId(int classId) { m_classId = classId; }
    void scriptResult(int operation, int result, int times = 1);
    // The controller forgets every feeder handle (describing with one then gives 5).
    void dropFeederHandles() { m_handles.clear(); }
    const std::set<std::uint32_t>& feederHandles() const { return m_handles; }
    // Operation numbers of the health-log requests, in order.
    std::vector<int> operations() const;
    // The whole health-log requests of one operation, in order.
    std::vector<Bytes> requests(int operation) const;
    const std::vector<std::string>& allocatedClasses() const { return m_classes; }
    struct Record {
        int operation;
        std::uint32_t handle;
        std::uint32_t firstIndex;
        std::uint32_t secondIndex;
        Bytes data;  // bytes 32 .. 32 + length of the request
    };
    const std::vector<Record>& records() const { return m_records; }

    // ---- legacy driver --------------------------------------------------------------------
    // Create and open take the 384-byte handle. The host lays out a send and a receive FIFO
    // for the packet counts of the handle, buffer areas of 4096-byte buffers (shift 12) and a
    // doorbell word, fills the queue descriptors (236, 260), the doorbell address (284), the
    // first word of the connection object (108: the channel's number, 1, 2, ...) and the status
    // (364), and offers every send buffer on the send FIFO (slot * 1024 | 512).
    // The FIFOs are made in mode 0: what the host puts on them is occupied but not valid, so
    // it never takes its own entries back; what the controller puts on them it marks valid
    // (controllerEnqueue). Sent packets stay on the send FIFO for the test to examine.
    struct LegacyRequest {
        unsigned long code;
        Bytes handle;  // the block as it arrived
    };
    const std::vector<LegacyRequest>& legacyRequests() const { return m_legacyRequests; }
    // The next create or open ends with this status (the driver's set-up is skipped).
    void setLegacyStatus(int status) { m_legacyStatus = status; }

    struct LegacyChannel {
        std::uint64_t* sendFifo;  // first entries, as the queue descriptors hold them
        std::uint64_t* recvFifo;
        std::uint8_t* sendBuffers;
        std::uint8_t* recvBuffers;
        std::uint32_t* doorbell;
        std::uint64_t sendCount;
        std::uint64_t recvCount;
        std::uint64_t nextRecvSlot;
        std::vector<std::uint64_t> sendRegion, recvRegion;
        std::vector<std::uint8_t> sendArea, recvArea;
        std::uint32_t doorbellWord;
    };
    static constexpr unsigned kLegacyShift = 12;
    static constexpr std::uint64_t kLegacyBufferSize = 4096;
    // The channel of the last successful create or open.
    LegacyChannel& legacy();
    // The controller takes back the buffers the host returned at the head of the receive FIFO,
    // puts a packet into the next receive buffer and puts that on the receive FIFO.
    void legacyDeliver(const Bytes& packet);
    // Enqueues as the controller does: the entry is made valid. False when the FIFO is full.
    static bool controllerEnqueue(std::uint64_t* fifo, std::uint64_t value);
    static constexpr std::uint64_t kValidBit = 0x400000;
    static constexpr std::uint64_t kOccupiedBit = 0x800000;
    // The next wait request succeeds (delivering `packet` first unless it is empty) or fails.
    // Unscripted waits fail with ETIMEDOUT.
    void scriptWait(bool succeeds, const Bytes& packet = Bytes());
    // The time-out argument of every wait request.
    const std::vector<std::uint64_t>& waits() const { return m_waits; }
    // FIFO header words of a FIFO named by its first entry.
    static std::uint64_t& fifoHead(std::uint64_t* fifo) { return fifo[-48 + 16]; }
    static std::uint64_t& fifoTail(std::uint64_t* fifo) { return fifo[-48 + 32]; }
    static std::uint64_t& fifoResetWord(std::uint64_t* fifo) { return fifo[-48 + 3]; }

    // ---- the calls the library makes (public for the plug-in table) ------------------------
    int exists(const char* path);
    int open(const char* path, int flags);
    int close(int fd);
    long read(int fd, void* buffer, std::size_t size);
    long write(int fd, const void* data, std::size_t size);
    int ioctl(int fd, unsigned long request, void* argument);

private:
    struct Device {
        bool held = false;
    };
    struct Descriptor {
        std::string path;
        bool legacy = false;
        bool gone = false;
        std::deque<Bytes> responses;
    };
    struct WaitScript {
        bool succeeds;
        Bytes packet;
    };

    void answer(Descriptor& descriptor, const Bytes& request);
    void healthLog(const Bytes& request, std::int32_t& result, std::uint32_t& value);
    int scriptedResult(int operation, bool& scripted);
    void legacySetUp(std::uint8_t* handle);

    std::map<std::string, Device> m_devices;
    std::map<int, Descriptor> m_fds;
    int m_nextFd = 1000;
    int m_lastFd = -1;
    int m_stalePackets = 0;
    std::vector<OpenCall> m_opens;
    int m_readCalls = 0;
    int m_writeCalls = 0;
    std::deque<int> m_writeFaults;
    std::deque<int> m_readFaults;
    std::deque<Reply> m_replies;
    int m_foreign = 0;
    std::vector<Bytes> m_packets;

    int m_classId = 7;
    std::map<int, std::deque<int>> m_scripted;
    std::set<std::uint32_t> m_handles;
    std::uint32_t m_lastHandle = 1000;
    std::vector<std::string> m_classes;
    std::vector<Record> m_records;

    std::vector<LegacyRequest> m_legacyRequests;
    int m_legacyStatus = 0;
    std::vector<std::unique_ptr<LegacyChannel>> m_legacyChannels;
    std::deque<WaitScript> m_waitScripts;
    std::vector<std::uint64_t> m_waits;
};

}  // namespace orvtest

#endif
