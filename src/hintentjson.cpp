/*
 * Converts CHIntent trees to JSON text and back. Writing walks m_members recursively, escapes keys
 * and strings, and emits only the value types it recognises. Reading parses with jsoncpp, accepts
 * only a non-empty object at the root, and builds nodes through factory and amm. Nested objects
 * and arrays of objects become child nodes. Integers come back as int, long long or double
 * depending on their range.
 */
#include "hintent.h"

#include <json/json.h>

#include <cmath>
#include <stdexcept>

namespace {

// Six significant digits, exponent form below 1e-4 and from 1e6 on ("1.23457e+06", "1e-05").
// JSON has no form for NaN or infinity; such a value is written as null.
QString jsonNumber(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("null");
    return QString::number(value, 'g', 6);
}

QString jsonString(const QString& text)
{
    // The text is escaped first, then quoted: a"b becomes "a\"b".
    return QLatin1Char('"') + CHIntent::removeJSONSpecialCharacters(text) + QLatin1Char('"');
}

QString fromUtf8(const std::string& bytes)
{
    // The length is passed explicitly, so NUL bytes inside jsoncpp strings are kept rather than
    // ending the text.
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

QString CHIntent::toJsonFromHIntent() const
{
    return generateJson();
}

QString CHIntent::removeJSONSpecialCharacters(QString text)
{
    // Backslashes must be doubled first. Otherwise the backslashes added for quotes and control
    // characters would be doubled again: a"b would become a\\"b, which closes the string early.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    text.replace(QLatin1Char('\b'), QLatin1String("\\b"));
    text.replace(QLatin1Char('\f'), QLatin1String("\\f"));
    return text;
}

// Builds one key:value text per member and joins them with commas, in m_members' iteration order.
// Child nodes recurse into this same method, so nesting follows the tree.
QString CHIntent::generateJson() const
{
    QStringList members;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant* value = it.value();
        // A null value pointer or a bookkeeping key produces no member at all.
        if (!value || pr_isBookkeepingKey(key))
            continue;
        // Keys are escaped like values: a key from outside must not be able to close its
        // string and add members of its own to a body that is written back.
        QString text = jsonString(key) + QLatin1Char(':');
        // Dispatch is on the exact stored type; no conversion is tried. A QVariant holding int or
        // uint matches no branch and is left out.
        const int id = value->userType();
        if (id == QMetaType::Bool) {
            text += value->toBool() ? QLatin1String("true") : QLatin1String("false");
        } else if (id == QMetaType::LongLong) {
            text += QString::number(value->toLongLong());
        } else if (id == QMetaType::Double) {
            text += jsonNumber(value->toDouble());
        } else if (id == QMetaType::QString) {
            const QString string = value->toString();
            // Any casing of "null", such as "NULL", is written as JSON null. On reading, a null
            // member is skipped, so that string does not survive a round trip.
            text += string.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 ? QStringLiteral("null")
                                                                                     : jsonString(string);
        } else if (id == QMetaType::QStringList) {
            QStringList items;
            const QStringList list = value->toStringList();
            for (const QString& item : list)
                items << jsonString(item);
            text += QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (id == qMetaTypeId<QList<long long> >()) {
            QStringList items;
            const QList<long long> list = value->value<QList<long long> >();
            for (long long item : list)
                items << QString::number(item);
            text += QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (id == qMetaTypeId<QList<double> >()) {
            QStringList items;
            const QList<double> list = value->value<QList<double> >();
            for (double item : list)
                items << jsonNumber(item);
            text += QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (id == qMetaTypeId<QList<bool> >()) {
            QStringList items;
            const QList<bool> list = value->value<QList<bool> >();
            for (bool item : list)
                items << (item ? QStringLiteral("true") : QStringLiteral("false"));
            text += QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (id == qMetaTypeId<QSharedPointer<CHIntent> >()) {
            const QSharedPointer<CHIntent> child = value->value<QSharedPointer<CHIntent> >();
            // A null child pointer is written as an empty object.
            text += child ? child->generateJson() : QStringLiteral("{}");
        } else if (id == qMetaTypeId<QList<QSharedPointer<CHIntent> > >()) {
            QStringList items;
            const QList<QSharedPointer<CHIntent> > list = value->value<QList<QSharedPointer<CHIntent> > >();
            for (const QSharedPointer<CHIntent>& child : list) {
                // Null children are dropped, so the written array can be shorter than the list.
                if (child)
                    items << child->generateJson();
            }
            text += QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            continue;
        }
        members << text;
    }
    // With no members written, the result is "{}".
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromJson(QString text)
{
    // Every failure returns a null pointer: empty text, a parse error, a nesting error, a
    // non-object root, or an empty object.
    if (text.isEmpty())
        return QSharedPointer<CHIntent>();
    const QByteArray utf8 = text.toUtf8();
    Json::Value root;
    try {
        // The classic reader in its default mode: comments allowed, any value at the root,
        // whatever follows the first complete value ignored.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        // The last argument turns off comment collection; comments are still accepted in the
        // input.
        if (!reader.parse(utf8.constData(), utf8.constData() + utf8.size(), root, false))
            return QSharedPointer<CHIntent>();
    } catch (const Json::Exception&) {
        // Nesting beyond the parser's own limit: a text it cannot read.
        return QSharedPointer<CHIntent>();
    }
    // An empty object is rejected, so the "{}" written for a node with no members does not read
    // back.
    if (!root.isObject() || root.empty())
        return QSharedPointer<CHIntent>();
    // The root node is named "anonymous"; each child is named after its key.
    return toHIntentFromJsonObject(root, QStringLiteral("anonymous"));
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString name)
{
    if (!value.isObject())
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> node(factory(name, true));
    // If factory gives no node, the null pointer is returned as is.
    if (!node)
        return node;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString key = fromUtf8(it.name());
        const Json::Value& member = *it;
        switch (member.type()) {
        // JSON null members are not stored at all.
        case Json::nullValue:
            break;
        case Json::realValue:
            node->amm(key, member.asDouble());
            break;
        case Json::intValue:
        case Json::uintValue:
            // A 32-bit signed integer, then one up to the unsigned 32-bit limit; any other
            // integer is held as a double.
            if (member.isInt())
                node->amm(key, member.asInt());
            else if (member.isUInt())
                node->amm(key, static_cast<long long>(member.asUInt()));
            else
                node->amm(key, member.asDouble());
            break;
        case Json::stringValue:
            node->amm(key, fromUtf8(member.asString()));
            break;
        case Json::booleanValue:
            node->amm(key, member.asBool());
            break;
        case Json::objectValue: {
            const QSharedPointer<CHIntent> child = toHIntentFromJsonObject(member, key);
            if (child)
                node->amm(key, child);
            break;
        }
        case Json::arrayValue: {
            // Elements are split by type. Objects become child nodes. Null, string and bool
            // elements become texts: null as an empty QString, bools as "true" or "false".
            QList<QSharedPointer<CHIntent> > objects;
            QStringList texts;
            for (Json::ArrayIndex i = 0; i < member.size(); ++i) {
                const Json::Value& element = member[i];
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
                    // Numbers and nested arrays throw std::runtime_error. This is not a
                    // Json::Exception, so the catch in toHIntentFromJson does not stop it either.
                    throw std::runtime_error("Type is not convertible to string");
                }
            }
            // The larger group wins and the other is discarded. For example, [{…},"a",{…}] gives 2
            // objects against 1 text, so "a" is lost. A tie, including an empty array, stores the
            // texts. Objects that factory rejected are not counted.
            if (objects.size() > texts.size())
                node->amm(key, objects);
            else
                node->amm(key, texts);
            break;
        }
        }
    }
    return node;
}
