#include "hintent.h"

#include <json/json.h>

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "global.h"
#include "logmask.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolssettingsmembers.h"

namespace {

// The members that hold an address the agent uses: the baseline addresses of its settings and the
// appliance's request, and the appliance's own. A member of another name, whatever it holds, is no
// address of the agent's (a user name in it is no secret, and no word of it is hidden).
bool holdsAnAddressTheAgentUses(const QString& key)
{
    return key == SETTINGS_URI_BASELINE || key == SETTINGS_ADDITIONAL_BASELINE || key == SERVER_BASELINE_URI
           || key == SERVER_APPLIANCE_URI;
}

// The shortest text that reads back to the same double ("0.1", "3", "1e-05",
// "1.7976931348623157e+308"): what the controller sent comes back unchanged. Where that text is
// a whole number, its digits are the double's exact value (9223372036854775808, not the
// 9223372036854776000 of the same length), so that a reader of big integers gets the same
// number too. JSON has no form for NaN or infinity; such a value is written as null.
void writeNumber(QString& out, double value)
{
    if (!std::isfinite(value)) {
        out += QLatin1String("null");
        return;
    }
    const QString shortest = QString::number(value, 'g', QLocale::FloatingPointShortest);
    const bool whole = !shortest.contains(QLatin1Char('.')) && !shortest.contains(QLatin1Char('e'));
    out += whole ? QString::number(value, 'f', 0) : shortest;
}

void writeString(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    out += CHIntent::removeJSONSpecialCharacters(text);
    out += QLatin1Char('"');
}

QString fromUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

template <class List, class WriteItem>
void writeArray(QString& out, const List& list, WriteItem writeItem)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto& item : list) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        writeItem(item);
    }
    out += QLatin1Char(']');
}

bool isNumber(const Json::Value& value)
{
    return value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue;
}

// An integer that fits a signed 64-bit integer stays one; any other number is a double.
bool isWholeInteger(const Json::Value& value)
{
    return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt64();
}

}  // namespace

QString CHIntent::toJsonFromHIntent() const
{
    return generateJson();
}

QString CHIntent::removeJSONSpecialCharacters(QString text)
{
    const auto needsEscape = [](QChar c) {
        return c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('\\');
    };
    if (std::none_of(text.cbegin(), text.cend(), needsEscape))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            // Every other control character, NUL included: raw, it would make the text invalid
            // JSON or cut the file it is written to.
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
            break;
        }
    }
    return out;
}

QString CHIntent::generateJson() const
{
    QString out;
    pr_writeJson(out);
    return out;
}

// Appends the node's object to `out`: one text for the whole tree, so that writing stays linear
// in its size.
void CHIntent::pr_writeJson(QString& out) const
{
    out += QLatin1Char('{');
    bool first = true;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant* value = it.value();
        if (!value || pr_isBookkeepingKey(key))
            continue;
        const int id = value->userType();
        const bool known = id == QMetaType::Bool || id == QMetaType::LongLong || id == QMetaType::Double ||
                           id == QMetaType::QString || id == QMetaType::QStringList ||
                           id == qMetaTypeId<QList<long long> >() || id == qMetaTypeId<QList<double> >() ||
                           id == qMetaTypeId<QList<bool> >() || id == qMetaTypeId<QSharedPointer<CHIntent> >() ||
                           id == qMetaTypeId<QList<QSharedPointer<CHIntent> > >();
        if (!known)
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        // Keys are escaped like values: a key from outside must not be able to close its
        // string and add members of its own to a body that is written back.
        writeString(out, key);
        out += QLatin1Char(':');
        if (id == QMetaType::Bool) {
            out += value->toBool() ? QLatin1String("true") : QLatin1String("false");
        } else if (id == QMetaType::LongLong) {
            out += QString::number(value->toLongLong());
        } else if (id == QMetaType::Double) {
            writeNumber(out, value->toDouble());
        } else if (id == QMetaType::QString) {
            const QString string = value->toString();
            if (CGlobal::sameWord(string, QLatin1String("null")))
                out += QLatin1String("null");
            else
                writeString(out, string);
        } else if (id == QMetaType::QStringList) {
            writeArray(out, value->toStringList(), [&out](const QString& item) { writeString(out, item); });
        } else if (id == qMetaTypeId<QList<long long> >()) {
            writeArray(out, value->value<QList<long long> >(),
                       [&out](long long item) { out += QString::number(item); });
        } else if (id == qMetaTypeId<QList<double> >()) {
            writeArray(out, value->value<QList<double> >(), [&out](double item) { writeNumber(out, item); });
        } else if (id == qMetaTypeId<QList<bool> >()) {
            writeArray(out, value->value<QList<bool> >(), [&out](bool item) {
                out += item ? QLatin1String("true") : QLatin1String("false");
            });
        } else if (id == qMetaTypeId<QSharedPointer<CHIntent> >()) {
            const QSharedPointer<CHIntent> child = value->value<QSharedPointer<CHIntent> >();
            if (child)
                child->pr_writeJson(out);
            else
                out += QLatin1String("{}");
        } else {
            QList<QSharedPointer<CHIntent> > children = value->value<QList<QSharedPointer<CHIntent> > >();
            children.removeAll(QSharedPointer<CHIntent>());
            writeArray(out, children, [&out](const QSharedPointer<CHIntent>& child) { child->pr_writeJson(out); });
        }
    }
    out += QLatin1Char('}');
}

namespace {
// The classic reader in its default mode: comments allowed, any value at the root, whatever
// follows the first complete value ignored. False for a text it cannot read.
bool parseJson(const QString& text, Json::Value& root)
{
    const QByteArray utf8 = text.toUtf8();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        return reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, false);
    } catch (const Json::Exception&) {
        // Nesting beyond the parser's own limit: a text it cannot read.
        return false;
    }
}
}  // namespace

bool CHIntent::sameJsonContent(const QString& a, const QString& b)
{
    // jsoncpp keeps an object's members sorted by name, so its comparison ignores their order.
    Json::Value first;
    Json::Value second;
    return parseJson(a, first) && parseJson(b, second) && first == second;
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromJson(QString text)
{
    if (text.isEmpty())
        return QSharedPointer<CHIntent>();
    Json::Value root;
    if (!parseJson(text, root))
        return QSharedPointer<CHIntent>();
    if (!root.isObject() || root.empty())
        return QSharedPointer<CHIntent>();
    return toHIntentFromJsonObject(root, QStringLiteral("anonymous"));
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString name)
{
    if (!value.isObject())
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> node(factory(name, true));
    if (!node)
        return node;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString key = fromUtf8(it.name());
        const Json::Value& member = *it;
        switch (member.type()) {
        case Json::nullValue:
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            if (isWholeInteger(member))
                node->amm(key, static_cast<long long>(member.asInt64()));
            else
                node->amm(key, member.asDouble());
            break;
        case Json::stringValue: {
            const QString text = fromUtf8(member.asString());
            // The password of an address the agent uses, once read, is hidden from every later line.
            if (holdsAnAddressTheAgentUses(key))
                rememberAddressCredentials(text);
            node->amm(key, text);
            break;
        }
        case Json::booleanValue:
            node->amm(key, member.asBool());
            break;
        case Json::objectValue:
            node->pr_takeChild(key, toHIntentFromJsonObject(member, key));
            break;
        case Json::arrayValue: {
            QList<QSharedPointer<CHIntent> > objects;
            QStringList texts;
            QList<long long> integers;
            QList<double> doubles;
            bool wholeIntegers = true;
            bool holdsArray = false;
            for (Json::ArrayIndex i = 0; i < member.size(); ++i) {
                const Json::Value& element = member[i];
                if (isNumber(element)) {
                    wholeIntegers = wholeIntegers && isWholeInteger(element);
                    if (wholeIntegers)
                        integers << static_cast<long long>(element.asInt64());
                    doubles << element.asDouble();
                    continue;
                }
                switch (element.type()) {
                case Json::objectValue: {
                    const QSharedPointer<CHIntent> child = toHIntentFromJsonObject(element, key);
                    if (child)
                        objects << child;
                    break;
                }
                case Json::nullValue:
                    texts << QString();
                    break;
                case Json::stringValue:
                    texts << fromUtf8(element.asString());
                    break;
                case Json::booleanValue:
                    texts << (element.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
                    break;
                default:
                    holdsArray = true;
                    break;
                }
            }
            const bool numbers = !doubles.isEmpty();
            if (holdsArray || (numbers && (!objects.isEmpty() || !texts.isEmpty())))
                break;   // nested arrays, or numbers among other elements: no member can hold it
            if (numbers && wholeIntegers)
                node->amm(key, integers);
            else if (numbers)
                node->amm(key, doubles);
            else if (objects.size() > texts.size())
                node->pr_takeChildren(key, objects);
            else
                node->amm(key, texts);
            break;
        }
        }
    }
    return node;
}
