// The readers of what tells one process from another, on any bytes: the kernel's stat, status,
// cmdline and boot-time texts, the agent's record of the engine it started and the service's record
// beside its PID file. None crashes; a record read back from its own written form is the same
// record.
#include "fuzzcheck.h"

#include "processidentity.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    quint64 startTime = 0;
    parseProcessStartTime(bytes, startTime);
    quint64 realUid = 0;
    quint64 effectiveUid = 0;
    parseProcessUids(bytes, realUid, effectiveUid);
    quint64 bootSeconds = 0;
    parseBootTime(bytes, bootSeconds);
    const QStringList words = parseArgumentWords(bytes);
    orvfuzz::require(words.size() <= bytes.count('\0') + 1, "no more words than the text holds",
                     QString::fromUtf8(bytes));

    ProcessStamp stamp;
    if (parseProcessStamp(bytes, stamp)) {
        ProcessStamp again;
        orvfuzz::require(parseProcessStamp(formatProcessStamp(stamp), again) && again.pid == stamp.pid
                             && again.startTime == stamp.startTime,
                         "a stamp written reads back the same", QString::fromUtf8(bytes));
    }

    EngineProcessRecord record;
    if (!parseEngineRecord(bytes, record))
        return 0;
    orvfuzz::require(record.pid >= 1 && record.program.startsWith(QLatin1Char('/')),
                     "a record names a process and a path", QString::fromUtf8(bytes));
    const QByteArray written = formatEngineRecord(record);
    EngineProcessRecord again;
    orvfuzz::require(parseEngineRecord(written, again), "a record written reads back", QString::fromUtf8(written));
    orvfuzz::require(again.pid == record.pid && again.startTime == record.startTime && again.program == record.program,
                     "a record written reads back the same", QString::fromUtf8(written));
    return 0;
}
