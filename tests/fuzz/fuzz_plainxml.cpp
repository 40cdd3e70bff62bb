// The settings tree's plain XML reader on any bytes: it never crashes, and every tree it accepts
// is written as XML that it reads again. (The plain form carries no types and keeps the writer's
// indentation as text, so trees are not compared.)
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QSharedPointer<CHIntent> first = CHIntent::toHIntentFromNormalXML(text);
    if (!first)
        return 0;
    const QString written = first->toXml(true);
    orvfuzz::require(!CHIntent::toHIntentFromNormalXML(written).isNull(), "the plain XML written reads back",
                     written);
    // The variant reader of the same form takes the same text.
    CHIntent::iToHIntentFromNormalXML(text);
    return 0;
}
