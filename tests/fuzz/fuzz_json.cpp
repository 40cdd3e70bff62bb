// The settings tree's JSON reader on any bytes: it never throws or crashes, and every tree it
// accepts is written as strict JSON that reads back, stable from then on.
#include "fuzzcheck.h"

#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

bool strictJson(const QString& text)
{
    // The writer writes no white space: any control character would be one left raw in a string.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20; }))
        return false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const QByteArray bytes = text.toUtf8();
    Json::Value value;
    std::string errors;
    return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &value, &errors) && value.isObject();
}

QString write(const CHIntent& tree)
{
    return tree.toJsonFromHIntent();
}

QSharedPointer<CHIntent> read(const QString& text)
{
    return CHIntent::toHIntentFromJson(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QSharedPointer<CHIntent> first = read(text);
    if (!first)
        return 0;
    const QString written = write(*first);
    orvfuzz::require(strictJson(written), "the JSON written is strict", written);
    const QSharedPointer<CHIntent> second = read(written);
    if (!second) {
        // Only a tree with nothing to write (bookkeeping keys, nulls) reads back as nothing.
        orvfuzz::require(written == QLatin1String("{}"), "a written tree with members reads back", written);
        return 0;
    }
    // A text "null" in any case is written as null, which reads as no member: a tree read back
    // may have nothing left to write, and "{}" reads as nothing.
    if (write(*second) == QLatin1String("{}"))
        return 0;
    orvfuzz::requireStableRoundTrip(second, write, read);
    return 0;
}
