// The mount-table reader on any text, and the device-name reader on every source it gives: neither
// crashes, every entry has a mount point without line breaks, an entry's fields are the line's
// fields, and a device name is always a plain name that cannot leave /dev or /sys/class/block.
#include "fuzzcheck.h"

#include "global.h"
#include "mounttable.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvfuzz::testRoot();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    for (const MountTableEntry& entry : parseMountTable(text)) {
        orvfuzz::require(!entry.mountPoint.isEmpty(), "an entry has a mount point", text);
        for (const QString& field : {entry.source, entry.mountPoint, entry.type}) {
            orvfuzz::require(!field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r'))
                                 && !field.contains(QLatin1Char(' ')),
                             "a field is one word of one line", text);
        }
        for (const QString& option : entry.options)
            orvfuzz::require(!option.isEmpty() && !option.contains(QLatin1Char(',')), "an option is one word", text);
        const QString device = CGlobal::blockDeviceName(entry.source);
        orvfuzz::require(
            device.isEmpty()
                || (plain.match(device).hasMatch() && device != QLatin1String(".") && device != QLatin1String("..")),
            "a device name is plain", entry.source);
        CGlobal::isUsbBlockDevice(device);
    }
    return 0;
}
