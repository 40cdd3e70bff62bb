/*
 * Stands in for the channel library's operating-system calls. Free trampoline functions forward
 * each call to the one live ChannelHost. open, read, write and close model descriptors, each with
 * its own response queue. Every write is recorded and handed to answer(), which queues the reply
 * on the same descriptor; healthLog() picks the result and value for service 0x11. The legacy
 * ioctls lay out FIFOs and buffers in process memory. Scripted faults, replies, results and waits
 * sit in queues that are used up front first, one per call.
 */
#include "channelhost.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

#include "bytefields.h"
#include "vtxci.h"
#include "vtxcios.h"

namespace orvtest {

namespace {

// Set by the constructor and cleared by the destructor. The trampolines dereference it unchecked,
// so they only work while the table that points at them is installed.
ChannelHost* s_host = nullptr;

int hostExists(const char* path) { return s_host->exists(path); }
int hostOpen(const char* path, int flags) { return s_host->open(path, flags); }
int hostClose(int fd) { return s_host->close(fd); }
ssize_t hostRead(int fd, void* buffer, size_t size) { return s_host->read(fd, buffer, size); }
ssize_t hostWrite(int fd, const void* data, size_t size) { return s_host->write(fd, data, size); }
int hostIoctl(int fd, unsigned long request, void* argument)
{
    return s_host->ioctl(fd, request, argument);
}

// Sequence carried by the stale answers that open() queues when setStalePackets is non-zero.
const std::uint16_t kStaleSequence = 0xBEEF;
const std::uint16_t kHealthLogService = 0x11;

// Little-endian fields of packets and of the legacy handle.
std::uint32_t get16(const ChannelHost::Bytes& bytes, std::size_t offset)
{
    // Gives 0 for a truncated packet, as get32 does, so a short request reads as service or
    // operation 0. For example, bytes 0x11,0x00 at offset 6 give 0x0011.
    if (bytes.size() < offset + 2)
        return 0;
    return bytes[offset] | (bytes[offset + 1] << 8);
}

// A packet's field, 0 when the packet is too short to hold it.
std::uint32_t get32(const ChannelHost::Bytes& bytes, std::size_t offset)
{
    // The call is qualified so that the byte-pointer overload from bytefields.h is found;
    // unqualified lookup would stop at this vector overload.
    return bytes.size() < offset + 4 ? 0 : orvtest::get32(bytes.data(), offset);
}

ChannelHost::Bytes response(std::uint32_t sequence, std::uint32_t service, std::int32_t result,
                            std::uint32_t value)
{
    // Offset 4 is left 0, and the header documents the rest of the layout.
    ChannelHost::Bytes bytes(16, 0);
    put16(bytes, 0, 16);
    put16(bytes, 2, sequence);
    put16(bytes, 6, service);
    put32(bytes.data(), 8, std::uint32_t(result));
    put32(bytes.data(), 12, value);
    return bytes;
}

// At least 16 bytes are required, so the operation word at offset 12 is present.
bool isHealthLogRequest(const ChannelHost::Bytes& packet)
{
    return packet.size() >= 16 && get16(packet, 6) == kHealthLogService;
}

}  // namespace

const char ChannelHost::kLegacyPath[] = "/dev/vtxci";

ChannelHost::ChannelHost()
{
    // One host at a time, because every trampoline goes through the single s_host.
    if (s_host != nullptr)
        throw std::logic_error("one ChannelHost at a time");
    s_host = this;
    const VtxCiOsCalls calls = {hostExists, hostOpen, hostClose, hostRead, hostWrite, hostIoctl};
    VtxCiSetOsCalls(&calls);
}

ChannelHost::~ChannelHost()
{
    // The table is removed before s_host is cleared, so no trampoline runs with a null host.
    VtxCiSetOsCalls(nullptr);
    s_host = nullptr;
}

std::string ChannelHost::channelPath(int index)
{
    return "/dev/orvzirm/d0ccb" + std::to_string(index);
}

std::string ChannelHost::hypervisorPath(int index)
{
    return "/vmfs/devices/char/vmkdriver/orvzirm-d0ccb" + std::to_string(index);
}

void ChannelHost::addDevice(const std::string& path)
{
    // operator[] creates a Device with held false, or leaves an existing one and its held flag
    // unchanged.
    m_devices[path];
}

void ChannelHost::addChannelDevices()
{
    for (int i = 0; i < 8; ++i)
        addDevice(channelPath(i));
}

void ChannelHost::addHypervisorDevices()
{
    for (int i = 0; i < 8; ++i)
        addDevice(hypervisorPath(i));
}

void ChannelHost::addLegacyDevice()
{
    addDevice(kLegacyPath);
}

void ChannelHost::removeAllDevices()
{
    // Descriptors stay in m_fds, so close() still succeeds, while read and write on them fail with
    // ENODEV.
    m_devices.clear();
    for (auto& entry : m_fds)
        entry.second.gone = true;
}

void ChannelHost::setHeld(const std::string& path, bool held)
{
    // operator[] also creates the path, so setHeld on a device that was never added makes it
    // exist.
    m_devices[path].held = held;
}

void ChannelHost::failWrites(int error, int times)
{
    for (int i = 0; i < times; ++i)
        m_writeFaults.push_back(error);
}

void ChannelHost::failReads(int error, int times)
{
    for (int i = 0; i < times; ++i)
        m_readFaults.push_back(error);
}

void ChannelHost::scriptReplies(Reply reply, int times)
{
    for (int i = 0; i < times; ++i)
        m_replies.push_back(reply);
}

void ChannelHost::pushResponse(const Bytes& packet, int fd)
{
    // Before any open m_lastFd is -1, so the default throws. A descriptor that was already closed
    // throws too.
    auto it = m_fds.find(fd < 0 ? m_lastFd : fd);
    if (it == m_fds.end())
        throw std::logic_error("pushResponse: no such descriptor");
    it->second.responses.push_back(packet);
}

void ChannelHost::scriptResult(int operation, int result, int times)
{
    for (int i = 0; i < times; ++i)
        m_scripted[operation].push_back(result);
}

std::vector<int> ChannelHost::operations() const
{
    std::vector<int> result;
    // Parsed from m_packets, so clearPackets() also empties operations() and requests().
    for (const Bytes& packet : m_packets) {
        if (isHealthLogRequest(packet))
            result.push_back(int(get32(packet, 12)));
    }
    return result;
}

std::vector<ChannelHost::Bytes> ChannelHost::requests(int operation) const
{
    std::vector<Bytes> result;
    for (const Bytes& packet : m_packets) {
        if (isHealthLogRequest(packet) && int(get32(packet, 12)) == operation)
            result.push_back(packet);
    }
    return result;
}

// ---- the calls ---------------------------------------------------------------------------

int ChannelHost::exists(const char* path)
{
    return m_devices.count(path) != 0 ? 1 : 0;
}

int ChannelHost::open(const char* path, int flags)
{
    OpenCall call{path, flags, -1, 0};
    auto device = m_devices.find(path);
    if (device == m_devices.end()) {
        call.error = ENOENT;
    } else if (flags & O_EXCL) {
        // Busy when another process holds the device or any open descriptor of this host has the
        // path. Plain opens skip this check and may open one path many times.
        bool busy = device->second.held;
        for (const auto& entry : m_fds)
            busy = busy || entry.second.path == path;
        if (busy)
            call.error = EBUSY;
    }
    // Refused opens are recorded too, with fd -1 and their errno.
    m_opens.push_back(call);
    if (call.error != 0) {
        errno = call.error;
        return -1;
    }
    // Descriptors count up from 1000 and are never reused after close.
    const int fd = m_nextFd++;
    Descriptor& descriptor = m_fds[fd];
    descriptor.path = path;
    descriptor.legacy = descriptor.path == kLegacyPath;
    // Only channel devices get stale answers; the legacy device answers through its FIFOs.
    if (!descriptor.legacy) {
        for (int i = 0; i < m_stalePackets; ++i)
            descriptor.responses.push_back(response(kStaleSequence, 0, 0, 0));
    }
    m_opens.back().fd = fd;
    m_lastFd = fd;
    return fd;
}

int ChannelHost::close(int fd)
{
    if (m_fds.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

long ChannelHost::read(int fd, void* buffer, std::size_t size)
{
    ++m_readCalls;
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) {
        errno = EBADF;
        return -1;
    }
    // Read faults apply to every descriptor and are used up before the gone and empty checks, so a
    // scripted fault is consumed even on a removed device.
    if (!m_readFaults.empty()) {
        errno = m_readFaults.front();
        m_readFaults.pop_front();
        return -1;
    }
    Descriptor& descriptor = it->second;
    if (descriptor.gone) {
        errno = ENODEV;
        return -1;
    }
    if (descriptor.responses.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const Bytes packet = descriptor.responses.front();
    descriptor.responses.pop_front();
    // The packet is popped whole. A 600-byte TooLong reply read into a 592-byte buffer returns
    // 592, and the last 8 bytes are lost.
    const std::size_t count = packet.size() < size ? packet.size() : size;
    if (count > 0)
        std::memcpy(buffer, packet.data(), count);
    return long(count);
}

long ChannelHost::write(int fd, const void* data, std::size_t size)
{
    ++m_writeCalls;
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) {
        errno = EBADF;
        return -1;
    }
    // A faulted write is neither recorded nor answered.
    if (!m_writeFaults.empty()) {
        errno = m_writeFaults.front();
        m_writeFaults.pop_front();
        return -1;
    }
    if (it->second.gone) {
        errno = ENODEV;
        return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Recorded before answering, so packets() also lists requests whose reply is scripted None.
    const Bytes packet(bytes, bytes + size);
    m_packets.push_back(packet);
    answer(it->second, packet);
    return long(size);
}

// ---- the controller ----------------------------------------------------------------------

void ChannelHost::answer(Descriptor& descriptor, const Bytes& request)
{
    // Sequence and service are echoed back; a request shorter than 8 bytes gets zeros.
    const std::uint32_t sequence = get16(request, 2);
    const std::uint32_t service = get16(request, 6);
    std::int32_t result = 0;
    std::uint32_t value = 0;
    // Requests that are not health-log requests are answered with result 0 and value 0.
    if (isHealthLogRequest(request))
        healthLog(request, result, value);

    // Foreign answers come before the packet's own answer, even when it is None. Their sequences
    // are offset by 0x100+i and wrapped to 16 bits: sequence 0xFFF0 with i=0 gives 0x00F0.
    for (int i = 0; i < m_foreign; ++i)
        descriptor.responses.push_back(response((sequence + 0x100 + i) & 0xFFFF, service, 0, 0));
    m_foreign = 0;

    Reply reply = Reply::Normal;
    if (!m_replies.empty()) {
        reply = m_replies.front();
        m_replies.pop_front();
    }
    Bytes bytes = response(sequence, service, result, value);
    switch (reply) {
    case Reply::Normal:
        break;
    case Reply::None:
        return;
    case Reply::TooLong:
        // resize zero-pads after the 16 answer bytes.
        bytes.resize(600, 0);
        put16(bytes, 0, 600);
        break;
    case Reply::Short:
        // The length field claims 24 while only 16 bytes arrive.
        put16(bytes, 0, 24);
        break;
    case Reply::ShortAccepted:
        put16(bytes, 0, 24);
        put16(bytes, 4, 0xFFFF);
        break;
    case Reply::Tiny:
        // Cuts the answer inside the service field and leaves the length field at 16.
        bytes.resize(6);
        break;
    case Reply::HeaderOnly:
        // Result and value are dropped.
        bytes.resize(8);
        put16(bytes, 0, 8);
        break;
    }
    descriptor.responses.push_back(bytes);
}

int ChannelHost::scriptedResult(int operation, bool& scripted)
{
    auto it = m_scripted.find(operation);
    // A queue that has emptied stays in the map but counts as unscripted.
    scripted = it != m_scripted.end() && !it->second.empty();
    if (!scripted)
        return 0;
    const int result = it->second.front();
    it->second.pop_front();
    return result;
}

void ChannelHost::healthLog(const Bytes& request, std::int32_t& result, std::uint32_t& value)
{
    const int operation = int(get32(request, 12));
    bool scripted = false;
    result = scriptedResult(operation, scripted);
    // A non-zero scripted result returns before the switch, so no class, handle or record is made.
    // A scripted 0 still runs the operation, keeping result 0 for 13 and skipping the handle check
    // for 4.
    if (scripted && result != 0)
        return;
    switch (operation) {
    case 13: {
        if (!scripted)
            result = m_classId;
        std::string name;
        // The name is read from bytes 20 up to 52, stopping at the first NUL, so it holds at most
        // 32 characters.
        for (std::size_t i = 20; i < request.size() && i < 52 && request[i] != 0; ++i)
            name += char(request[i]);
        m_classes.push_back(name);
        break;
    }
    case 1:
        // m_lastHandle starts at 1000, so the first handle is 1001.
        value = ++m_lastHandle;
        m_handles.insert(value);
        break;
    case 2:
        // Erasing an unknown handle does nothing, and the result stays 0.
        m_handles.erase(get32(request, 16));
        break;
    case 4: {
        const std::uint32_t kind = get32(request, 20);
        // Only kinds 2 and 3 are checked against the valid handles; other kinds always answer 0.
        if (!scripted && (kind == 2 || kind == 3) && m_handles.count(get32(request, 16)) == 0)
            result = 5;
        break;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 11: {
        // Handle is read at 16, length at 20 and the indices at 24 and 28. Length is clamped to
        // the bytes after 32: a 40-byte request claiming 100 keeps 8.
        Record record{operation, get32(request, 16), get32(request, 24), get32(request, 28), {}};
        std::size_t length = get32(request, 20);
        if (request.size() < 32)
            length = 0;
        else if (length > request.size() - 32)
            length = request.size() - 32;
        record.data.assign(request.begin() + 32, request.begin() + 32 + long(length));
        m_records.push_back(record);
        break;
    }
    default:
        break;
    }
}

// ---- legacy driver -----------------------------------------------------------------------

ChannelHost::LegacyChannel& ChannelHost::legacy()
{
    // m_legacyChannels never shrinks, so this is the most recent set-up.
    if (m_legacyChannels.empty())
        throw std::logic_error("no legacy channel was created");
    return *m_legacyChannels.back();
}

void ChannelHost::legacySetUp(std::uint8_t* handle)
{
    auto channel = std::make_unique<LegacyChannel>();
    LegacyChannel& c = *channel;
    // The packet counts are read from handle offsets 72 and 88 and capped at 64.
    const std::uint64_t limit = 64;
    c.sendCount = std::min(get64(handle, 72), limit);
    c.recvCount = std::min(get64(handle, 88), limit);
    c.nextRecvSlot = 0;
    c.doorbellWord = 0;
    std::uint64_t entries = 0;
    // The raw pointers in LegacyChannel point into these vectors. The unique_ptr keeps each
    // channel, and so its doorbellWord, at a fixed address while m_legacyChannels grows.
    c.sendRegion.assign(VtxCiFifoSize(c.sendCount, &entries) / 8 + 16, 0);
    c.recvRegion.assign(VtxCiFifoSize(c.recvCount, &entries) / 8 + 16, 0);
    c.sendFifo = VtxCiFifoSetup(c.sendRegion.data(), c.sendCount, 0);
    c.recvFifo = VtxCiFifoSetup(c.recvRegion.data(), c.recvCount, 0);
    c.sendArea.assign(c.sendCount * kLegacyBufferSize, 0);
    c.recvArea.assign(c.recvCount * kLegacyBufferSize, 0);
    c.sendBuffers = c.sendArea.data();
    c.recvBuffers = c.recvArea.data();
    c.doorbell = &c.doorbellWord;
    // `*` and `/` bind tighter than `|`: slot 2 gives 2048 | 512 = 2560, the buffer size in 8-byte
    // words.
    for (std::uint64_t slot = 0; slot < c.sendCount; ++slot)
        controllerEnqueue(c.sendFifo, slot * 1024 | kLegacyBufferSize / 8);

    put64(handle, 236, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.sendFifo)));
    put64(handle, 244, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.sendBuffers)));
    put64(handle, 252, kLegacyShift);
    put64(handle, 260, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.recvFifo)));
    put64(handle, 268, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.recvBuffers)));
    put64(handle, 276, kLegacyShift);
    put64(handle, 284, std::uint64_t(reinterpret_cast<std::uintptr_t>(c.doorbell)));
    m_legacyChannels.push_back(std::move(channel));
    // The channel's number is the count after the push, so the first channel is 1.
    put64(handle, 108, m_legacyChannels.size());
}

void ChannelHost::legacyDeliver(const Bytes& packet)
{
    LegacyChannel& c = legacy();
    if (c.recvCount == 0 || packet.size() > kLegacyBufferSize)
        throw std::logic_error("legacyDeliver: no room for the packet");
    // take back the buffers the host has returned
    std::uint64_t* fifo = c.recvFifo;
    // The index mask comes from the FIFO header word just before the entries.
    const std::uint64_t mask = fifo[-48 + 1];
    while (fifoHead(fifo) < fifoTail(fifo)) {
        std::uint64_t& entry = fifo[fifoHead(fifo) & mask];
        // Stops at the first entry that is not occupied-and-invalid, which is an entry the host
        // has not returned.
        if ((entry & (kValidBit | kOccupiedBit)) != kOccupiedBit)
            break;
        // Sets the low 24 bits and adds 1. This clears them and increments the bits above:
        // 0x800A00 becomes 0x1000000.
        entry = (entry | 0xFFFFFF) + 1;
        ++fifoHead(fifo);
    }
    // Receive slots are used round-robin, whether or not the host has returned that buffer.
    const std::uint64_t slot = c.nextRecvSlot++ % c.recvCount;
    if (!packet.empty())
        std::memcpy(c.recvBuffers + slot * kLegacyBufferSize, packet.data(), packet.size());
    // Length in 8-byte words, rounded up: 13 bytes give 2.
    controllerEnqueue(c.recvFifo, slot * 1024 | ((packet.size() + 7) / 8));
}

bool ChannelHost::controllerEnqueue(std::uint64_t* fifo, std::uint64_t value)
{
    if (!VtxCiFifoEnqueue(fifo, value))
        return false;
    // Marks valid the entry just enqueued, at tail minus 1 under the mask.
    fifo[(fifoTail(fifo) - 1) & fifo[-48 + 1]] |= kValidBit;
    return true;
}

void ChannelHost::scriptWait(bool succeeds, const Bytes& packet)
{
    m_waitScripts.push_back(WaitScript{succeeds, packet});
}

int ChannelHost::ioctl(int fd, unsigned long request, void* argument)
{
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) {
        errno = EBADF;
        return -1;
    }
    if (!it->second.legacy) {
        errno = ENOTTY;
        return -1;
    }
    // The status travels in the handle at offset 364; the ioctl itself returns 0 even when the
    // status is non-zero. m_legacyStatus applies once.
    if (request == VTXCI_IOCTL_CREATE || request == VTXCI_IOCTL_OPEN) {
        auto* handle = static_cast<std::uint8_t*>(argument);
        // Copied before set-up writes into the block.
        m_legacyRequests.push_back(LegacyRequest{request, Bytes(handle, handle + VTXCI_HANDLE_SIZE)});
        const int status = m_legacyStatus;
        m_legacyStatus = 0;
        if (status == 0)
            legacySetUp(handle);
        put32(handle, 364, std::uint32_t(status));
        return 0;
    }
    if (request == VTXCI_IOCTL_WAIT) {
        // The argument is read as a 64-bit time-out before the script is checked, so unscripted
        // waits are recorded too.
        m_waits.push_back(*static_cast<const std::uint64_t*>(argument));
        if (m_waitScripts.empty()) {
            errno = ETIMEDOUT;
            return -1;
        }
        const WaitScript script = m_waitScripts.front();
        m_waitScripts.pop_front();
        if (!script.succeeds) {
            errno = EIO;
            return -1;
        }
        // A successful wait with an empty packet delivers nothing.
        if (!script.packet.empty())
            legacyDeliver(script.packet);
        return 0;
    }
    // Any other request code on the legacy device fails with EINVAL.
    errno = EINVAL;
    return -1;
}

}  // namespace orvtest
