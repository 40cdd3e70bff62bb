// The settings tree's typed XML reader on any bytes: it never crashes, and every tree it accepts
// is written as typed XML that reads back, stable from then on.
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

namespace {

QString write(const CHIntent& tree)
{
    return tree.toXml(false);
}

QSharedPointer<CHIntent> read(const QString& text)
{
    return CHIntent::toHIntent(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QSharedPointer<CHIntent> first = read(text);
    if (!first)
        return 0;
    const QString written = write(*first);
    const QSharedPointer<CHIntent> second = read(written);
    // A root named "NULL" stands for no node when read back.
    if (first->getName() == QLatin1String("NULL"))
        return 0;
    orvfuzz::require(!second.isNull(), "the typed XML written reads back", written);
    orvfuzz::requireStableRoundTrip(second, write, read);
    return 0;
}
