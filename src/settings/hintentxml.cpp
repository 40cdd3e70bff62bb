/*
 * Reads and writes CHIntent trees as XML, in a plain form and a typed form. In the plain form each
 * member is an element named by its key. Attributes are kept as "__attr" members and element text
 * as "__value". pr_readXmlNode reads this form under one of two XmlNodePolicy settings, and each
 * element merges itself into its parent at its end tag through pr_mergeIntoParent. In the typed
 * form each node is a CHIntent element with a CType attribute, and each member is a Member element
 * carrying Name and Type. readHIntentNextNode and populateMembers read that form. Every reader
 * tracks depth against kMaxXmlDepth and shares one error flag, and a set flag makes the whole
 * result null.
 */
#include "hintent.h"

#include "global.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

static const char kOrvLogSource[] = "src/hintentxml";

namespace {

// Marks a member that came from an XML attribute. writeAttributes writes any key containing it
// back as an attribute with the suffix removed, so key "id__attr" becomes attribute id.
const QString ATTR_SUFFIX = QStringLiteral("__attr");
// Marks an element's own text when the element also had attributes. generateNormalXML writes a
// string member whose key contains it as bare character data of the enclosing element.
const QString VALUE_SUFFIX = QStringLiteral("__value");
// Element name of a node in the typed form, and also the Type value of a member that holds a
// single node.
const QString NODE_ELEMENT = QStringLiteral("CHIntent");
const QString MEMBER_ELEMENT = QStringLiteral("Member");

QString xmlNumber(double value)
{
    // Six significant digits, so 3.14159265 is written as 3.14159. A double read back from either
    // XML form can therefore differ from the one that was written.
    return QString::number(value, 'g', 6);
}

QString xmlBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A text read as a boolean: true for a decimal integer of at least 1 or "true" in any case.
bool textToBool(const QString& text)
{
    bool number = false;
    const qlonglong value = text.toLongLong(&number, 10);
    // A number decides by its value: "2" is true, while "0" and "-1" are false. Only text that is
    // not a decimal integer falls back to the word comparison.
    if (number)
        return value >= 1;
    return CGlobal::sameWord(text, QLatin1String("true"));
}

bool readerFailed(const QXmlStreamReader& reader)
{
    // The loops below check this after every readNext, and either condition ends the read with the
    // error flag set.
    return reader.hasError() || reader.tokenType() == QXmlStreamReader::Invalid;
}

void skipToDocumentStart(QXmlStreamReader& reader)
{
    // On a fresh reader the first token is StartDocument, so this normally reads one token.
    // pr_readToRoot then continues from there.
    while (!reader.atEnd() && !reader.hasError() && reader.tokenType() != QXmlStreamReader::StartDocument)
        reader.readNext();
}

}  // namespace

// ---- shared reading steps -----------------------------------------------------------------

QSharedPointer<CHIntent> CHIntent::readXML(QXmlStreamReader& reader, bool normal)
{
    bool error = false;
    // normal picks the plain reader, which has no parent at the root; otherwise the typed reader
    // is used. Both start with an empty name so that they look for the root themselves.
    skipToDocumentStart(reader);
    QSharedPointer<CHIntent> root = normal ? readNextNode(reader, QString(), QSharedPointer<CHIntent>(), error)
                                           : readHIntentNextNode(reader, QString(), error);
    // An error anywhere in the tree discards the whole result rather than returning a partial
    // tree.
    if (error)
        return QSharedPointer<CHIntent>();
    return root;
}

// Moves the reader to the root element's start tag and takes its name. Comments, processing
// instructions and a document type declaration before the root are passed over.
bool CHIntent::pr_readToRoot(QXmlStreamReader& reader, QString& name, bool& error)
{
    // The current token is passed before testing. The loop stops on the first start element, at
    // the end of the document, or on a reader failure.
    do {
        reader.readNext();
    } while (!readerFailed(reader) && !reader.isStartElement() && !reader.isEndDocument());
    // A document holding no element at all, such as one with only comments or whitespace, ends
    // here with error set.
    if (!reader.isStartElement()) {
        error = true;
        return false;
    }
    name = reader.name().toString();
    return true;
}

// Refuses an element nested deeper than kMaxXmlDepth: the reader is put into its error state,
// which ends every enclosing level of the read.
bool CHIntent::pr_enterXmlLevel(QXmlStreamReader& reader, bool& error, int depth)
{
    // Each nested element read adds one to depth, both in pr_readXmlNode and in
    // readHIntentNextNode and populateMembers.
    if (depth <= kMaxXmlDepth)
        return true;
    // raiseError is called only when no error is set yet, so the reader keeps the first reason it
    // was given.
    if (!reader.hasError()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("XML document refused: elements nested deeper than %1 levels")
                                  .arg(kMaxXmlDepth));
        reader.raiseError(QStringLiteral("Element nesting too deep"));
    }
    error = true;
    return false;
}

// Qt's reader takes some characters in element and attribute names that XML does not allow (a
// NUL, control characters). A start tag with such a name is refused like any other text that is
// not well-formed, so that no tree holds a key that could not be written back as XML.
bool CHIntent::pr_namesAreXml(QXmlStreamReader& reader, bool& error)
{
    // Rejects C0 control characters below 0x20 and the code points U+FFFE and U+FFFF.
    // qualifiedName checks a prefixed name whole, prefix included.
    const auto allowed = [](const QStringRef& name) {
        return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
            return c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF;
        });
    };
    bool ok = allowed(reader.qualifiedName());
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute& attribute : attributes)
        ok = ok && allowed(attribute.qualifiedName());
    if (ok)
        return true;
    reader.raiseError(QStringLiteral("A name holds a character that XML does not allow"));
    error = true;
    return false;
}

// ---- plain XML: reading -------------------------------------------------------------------

QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXMLFile(QString path)
{
    // A missing path or a file that cannot be opened gives the same null tree as XML that cannot
    // be read.
    if (path.isEmpty() || !QFile::exists(path))
        return QSharedPointer<CHIntent>();
    QFile file(path);
    // Text mode turns "\r\n" line ends into "\n" before the reader sees them.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(&file);
    const QSharedPointer<CHIntent> root = readXML(reader, true);
    file.close();
    return root;
}

QSharedPointer<CHIntent> CHIntent::toHIntentFromNormalXML(QString text)
{
    // Empty text gives null without reading. Text of whitespace only reaches pr_readToRoot and
    // fails there.
    if (text.isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(text);
    return readXML(reader, true);
}

// Merges an element that has just ended into the node of the enclosing element. `typed`
// converts the text into a typed member the parent already holds (the variant reader).
void CHIntent::pr_mergeIntoParent(CHIntent& parent, const QString& name, const QSharedPointer<CHIntent>& node,
                                  const QString& text, bool typed)
{
    // A type id of 0 is taken as "no member of this name yet". The first occurrence of an element
    // becomes either a child node or a plain string.
    const int id = parent.type(name);
    if (id == 0) {
        if (node)
            parent.pr_takeChild(name, node);
        else
            parent.amm(name, text);
        return;
    }
    bool ok = false;
    // A second element of the same name turns the string into a list, so <a>x</a><a>y</a> gives a
    // = ["x","y"]. A third one is appended by the next branch.
    if (id == QMetaType::QString) {
        const QStringList list{parent.gs(name, ok), text};
        parent.removeMember(name);
        parent.amm(name, list);
    } else if (id == QMetaType::QStringList) {
        parent.append(name, text);
    } else if (id == qMetaTypeId<QSharedPointer<CHIntent> >()) {
        const QList<QSharedPointer<CHIntent> > list{parent.gh(name, ok), node};
        parent.removeMember(name);
        parent.pr_takeChildren(name, list);
    } else if (id == qMetaTypeId<QList<QSharedPointer<CHIntent> > >()) {
        if (node)
            parent.pr_appendTakenChild(name, node);
    } else if (typed) {
        bool number = false;
        if (id == QMetaType::Bool) {
            // Text "1", "7" or "TRUE" makes the member true, and "0" or "no" makes it false.
            parent.amm(name, textToBool(text));
        } else if (id == QMetaType::Double) {
            const double value = text.toDouble(&number);
            // Text that does not parse is skipped, so the member keeps the value it already held.
            if (number)
                parent.amm(name, value);
        } else if (id == QMetaType::LongLong) {
            const qlonglong value = text.toLongLong(&number, 10);
            if (number)
                parent.amm(name, static_cast<long long>(value));
        } else if (id == qMetaTypeId<QList<long long> >()) {
            const qlonglong value = text.toLongLong(&number, 10);
            if (number)
                parent.append(name, static_cast<long long>(value));
        } else if (id == qMetaTypeId<QList<double> >()) {
            const double value = text.toDouble(&number);
            if (number)
                parent.append(name, value);
        } else if (id == qMetaTypeId<QList<bool> >()) {
            const qlonglong value = text.toLongLong(&number, 10);
            // List items are read as integers only, so "true" is not a number and is skipped,
            // unlike a single Bool member.
            if (number)
                parent.append(name, value >= 1);
        }
    }
}

// The two plain XML readers build their trees alike and differ in four ways only.
struct CHIntent::XmlNodePolicy {
    bool viewNodes;       // an element with children becomes a node of its registered view class
    bool joinText;        // the text pieces of an element are joined; else the last one is kept
    bool keepAttributes;  // attributes become "<name>__attr" members, the text "<name>__value"
    bool typedMembers;    // text goes into a typed member the parent already holds, converted
};

QSharedPointer<CHIntent> CHIntent::readNextNode(QXmlStreamReader& reader, QString name, QSharedPointer<CHIntent> parent,
                                                bool& error, int depth)
{
    // Plain nodes that keep every attribute and all of an element's text.
    static const XmlNodePolicy plainNodes{false, true, true, false};
    // With a parent, the element merges itself into that parent. The returned node is the
    // element's own node, which is null for an element holding only text.
    return pr_readXmlNode(reader, name, parent, error, depth, plainNodes);
}

QSharedPointer<CHIntent> CHIntent::iToHIntentFromNormalXML(QString text)
{
    if (text.isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(text);
    bool error = false;
    skipToDocumentStart(reader);
    // Follows the same steps as readXML, but with the view policy, so nodes come from factory and
    // text converts into the typed members they already hold.
    const QSharedPointer<CHIntent> root = iReadNextNode(reader, QString(), QSharedPointer<CHIntent>(), error);
    if (error)
        return QSharedPointer<CHIntent>();
    return root;
}

QSharedPointer<CHIntent> CHIntent::iReadNextNode(QXmlStreamReader& reader, QString name, QSharedPointer<CHIntent> parent,
                                                 bool& error, int depth)
{
    // View nodes whose typed members (the view's defaults) take the text converted.
    static const XmlNodePolicy viewNodes{true, false, false, true};
    return pr_readXmlNode(reader, name, parent, error, depth, viewNodes);
}

QSharedPointer<CHIntent> CHIntent::pr_readXmlNode(QXmlStreamReader& reader, const QString& elementName,
                                                  const QSharedPointer<CHIntent>& parent, bool& error, int depth,
                                                  const XmlNodePolicy& policy)
{
    // Reads one element from its start tag to its matching end tag. The node is made lazily: only
    // a child element or an attribute creates one. An element with only text therefore returns
    // null and reaches its parent as a string. Each child element recurses with this node as its
    // parent and merges itself in, so no child is added here.
    QString name = elementName;
    if (!pr_enterXmlLevel(reader, error, depth))
        return QSharedPointer<CHIntent>();
    // An empty name marks the root call, and the reader is moved to the root's start tag first.
    if (name.isEmpty() && !pr_readToRoot(reader, name, error))
        return QSharedPointer<CHIntent>();
    if (!pr_namesAreXml(reader, error))
        return QSharedPointer<CHIntent>();
    QString text;
    QSharedPointer<CHIntent> node;
    // The attributes are taken now, while the reader still stands on the start tag; later tokens
    // no longer carry them.
    const QXmlStreamAttributes attributes = policy.keepAttributes ? reader.attributes() : QXmlStreamAttributes();
    bool afterChild = false;
    for (;;) {
        // The end tag at which a child's read stopped is not this element's end, even when the
        // child has the same name.
        if (!afterChild && reader.isEndElement() && reader.name() == name)
            break;
        afterChild = false;
        reader.readNext();
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            if (!node)
                node = QSharedPointer<CHIntent>(policy.viewNodes ? factory(name, true) : new CHIntent(name));
            pr_readXmlNode(reader, reader.name().toString(), node, error, depth + 1, policy);
            // The child's read returns with the reader on the child's end tag. In <a><a>x</a></a>,
            // that inner </a> must not end the outer a.
            afterChild = true;
            break;
        case QXmlStreamReader::Characters:
            // Text can be split by a child element or a comment. In a<x/>b, the plain policy keeps
            // "ab" and the view policy keeps "b".
            if (policy.joinText)
                text += reader.text();
            else
                text = reader.text().toString();
            break;
        case QXmlStreamReader::EndElement:
            // Attributes force a node. <p id="3">x</p> gives node p holding id__attr = "3" and
            // p__value = "x".
            if (!attributes.isEmpty()) {
                if (!node)
                    node = QSharedPointer<CHIntent>(new CHIntent(name));
                for (const QXmlStreamAttribute& attribute : attributes)
                    node->amm(attribute.name().toString() + ATTR_SUFFIX, attribute.value().toString());
                if (!text.isEmpty())
                    node->amm(name + VALUE_SUFFIX, text);
            }
            // This runs at the element's own end tag, after every child has already merged into
            // the node.
            if (parent)
                pr_mergeIntoParent(*parent, name, node, text, policy.typedMembers);
            break;
        default:
            break;
        }
        // A failure below this level or in the reader ends every enclosing level. The partial node
        // is still returned, but the callers discard it.
        if (error || readerFailed(reader)) {
            error = true;
            break;
        }
    }
    // A root element holding only text, such as <v>5</v>, would otherwise give no tree. It becomes
    // an "anonymous" node with the member v = "5".
    if (!parent && !name.isEmpty() && !node && !error) {
        node = QSharedPointer<CHIntent>(new CHIntent(QStringLiteral("anonymous")));
        node->amm(name, text);
    }
    return node;
}

// ---- plain XML: writing -------------------------------------------------------------------

QString CHIntent::toXml(bool normal) const
{
    QString text;
    QXmlStreamWriter writer(&text);
    // The output is indented by two spaces. normal writes the plain form under m_name; otherwise
    // the typed form is written.
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (normal)
        generateNormalXML(writer, QString());
    else
        generateHIntentXML(writer);
    return text;
}

void CHIntent::writeAttributes(QXmlStreamWriter& writer) const
{
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        // The suffix matches anywhere in the key, and remove strips every occurrence of it to give
        // the attribute name.
        if (!it.key().contains(ATTR_SUFFIX))
            continue;
        bool ok = false;
        writer.writeAttribute(QString(it.key()).remove(ATTR_SUFFIX), getStringMember(it.key(), ok));
    }
}

void CHIntent::generateNormalXML(QXmlStreamWriter& writer, QString name) const
{
    // A child node is written under the key of the member that holds it, and the root under the
    // node's own name.
    writer.writeStartElement(name.isEmpty() ? m_name : name);
    // Attributes have to come straight after writeStartElement, because once text or a child
    // element is written nothing more can be added to the start tag.
    writeAttributes(writer);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant* value = it.value();
        if (!value || pr_isBookkeepingKey(key) || key.contains(ATTR_SUFFIX))
            continue;
        const int id = value->userType();
        if (id == QMetaType::QString) {
            // The "__value" text is written as bare characters of this element, so p__value = "x"
            // is written back as <p>x</p>.
            if (key.contains(VALUE_SUFFIX))
                writer.writeCharacters(value->toString());
            else
                writer.writeTextElement(key, value->toString());
        } else if (id == QMetaType::LongLong) {
            // Numbers and booleans become element text. The plain reader gives them back as
            // strings, and only the view reader converts them into typed members.
            writer.writeTextElement(key, QString::number(value->toLongLong()));
        } else if (id == QMetaType::Bool) {
            writer.writeTextElement(key, xmlBool(value->toBool()));
        } else if (id == QMetaType::Double) {
            writer.writeTextElement(key, xmlNumber(value->toDouble()));
        } else if (id == QMetaType::QStringList) {
            // A list is written as one element per item, all with the same name, and the reader
            // merges them back into a list. A one-item list therefore reads back as a plain
            // string, and an empty list writes nothing.
            const QStringList list = value->toStringList();
            for (const QString& item : list) {
                writer.writeStartElement(key);
                writer.writeCDATA(item);
                writer.writeEndElement();
            }
        } else if (id == qMetaTypeId<QList<long long> >()) {
            const QList<long long> list = value->value<QList<long long> >();
            for (long long item : list)
                writer.writeTextElement(key, QString::number(item));
        } else if (id == qMetaTypeId<QList<double> >()) {
            const QList<double> list = value->value<QList<double> >();
            for (double item : list)
                writer.writeTextElement(key, xmlNumber(item));
        } else if (id == qMetaTypeId<QList<bool> >()) {
            const QList<bool> list = value->value<QList<bool> >();
            for (bool item : list)
                writer.writeTextElement(key, xmlBool(item));
        } else if (id == qMetaTypeId<QSharedPointer<CHIntent> >()) {
            const QSharedPointer<CHIntent> child = value->value<QSharedPointer<CHIntent> >();
            // A null child writes nothing, so on reading back that member does not exist.
            if (child)
                child->generateNormalXML(writer, key);
        } else if (id == qMetaTypeId<QList<QSharedPointer<CHIntent> > >()) {
            const QList<QSharedPointer<CHIntent> > list = value->value<QList<QSharedPointer<CHIntent> > >();
            for (const QSharedPointer<CHIntent>& child : list) {
                if (child)
                    child->generateNormalXML(writer, key);
            }
        }
    }
    writer.writeEndElement();
}

// ---- typed XML ----------------------------------------------------------------------------

void CHIntent::generateHIntentXML(QXmlStreamWriter& writer) const
{
    // Each node becomes <CHIntent CType="...">. The reader passes that class name to factory.
    writer.writeStartElement(NODE_ELEMENT);
    writer.writeAttribute(QStringLiteral("CType"), m_name);
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        // Unlike the plain writer, this writer keeps bookkeeping keys and "__attr" members, so
        // every member of a known type is kept.
        const QVariant* value = it.value();
        if (!value)
            continue;
        writer.writeStartElement(MEMBER_ELEMENT);
        writer.writeAttribute(QStringLiteral("Name"), it.key());
        const int id = value->userType();
        const QString typeAttribute = QStringLiteral("Type");
        if (id == QMetaType::LongLong) {
            writer.writeAttribute(typeAttribute, QStringLiteral("LongLong"));
            writer.writeCharacters(QString::number(value->toLongLong()));
        } else if (id == QMetaType::Bool) {
            writer.writeAttribute(typeAttribute, QStringLiteral("Bool"));
            // Written capitalized, while list items use xmlBool's lower case. The reader sends
            // both through textToBool.
            writer.writeCharacters(value->toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        } else if (id == QMetaType::Double) {
            writer.writeAttribute(typeAttribute, QStringLiteral("Double"));
            writer.writeCharacters(xmlNumber(value->toDouble()));
        } else if (id == QMetaType::QString) {
            writer.writeAttribute(typeAttribute, QStringLiteral("String"));
            // Strings go into CDATA, and readElementText returns them as plain text.
            writer.writeCDATA(value->toString());
        } else if (id == QMetaType::QStringList) {
            writer.writeAttribute(typeAttribute, QStringLiteral("StringList"));
            const QStringList list = value->toStringList();
            for (const QString& item : list) {
                writer.writeStartElement(QStringLiteral("string"));
                writer.writeCDATA(item);
                writer.writeEndElement();
            }
        } else if (id == qMetaTypeId<QList<long long> >()) {
            writer.writeAttribute(typeAttribute, QStringLiteral("IntList"));
            const QList<long long> list = value->value<QList<long long> >();
            for (long long item : list)
                writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(item));
        } else if (id == qMetaTypeId<QList<double> >()) {
            writer.writeAttribute(typeAttribute, QStringLiteral("DoubleList"));
            const QList<double> list = value->value<QList<double> >();
            for (double item : list)
                writer.writeTextElement(QStringLiteral("double"), xmlNumber(item));
        } else if (id == qMetaTypeId<QList<bool> >()) {
            writer.writeAttribute(typeAttribute, QStringLiteral("BoolList"));
            const QList<bool> list = value->value<QList<bool> >();
            for (bool item : list)
                writer.writeTextElement(QStringLiteral("bool"), xmlBool(item));
        } else if (id == qMetaTypeId<QList<QSharedPointer<CHIntent> > >()) {
            writer.writeAttribute(typeAttribute, QStringLiteral("HIntentList"));
            const QList<QSharedPointer<CHIntent> > list = value->value<QList<QSharedPointer<CHIntent> > >();
            for (const QSharedPointer<CHIntent>& child : list) {
                if (child)
                    child->generateHIntentXML(writer);
            }
        } else if (id == qMetaTypeId<QSharedPointer<CHIntent> >()) {
            // A single child node is marked with Type "CHIntent", which the reader handles apart
            // from the list types.
            writer.writeAttribute(typeAttribute, NODE_ELEMENT);
            const QSharedPointer<CHIntent> child = value->value<QSharedPointer<CHIntent> >();
            if (child)
                child->generateHIntentXML(writer);
        }
        // A member of any other type is written as an empty Member element without a Type
        // attribute, and the reader passes it over.
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

QSharedPointer<CHIntent> CHIntent::toHIntent(QString text)
{
    // Text of whitespace only counts as empty here, unlike in the plain readers.
    if (text.trimmed().isEmpty())
        return QSharedPointer<CHIntent>();
    QXmlStreamReader reader(text);
    return readXML(reader, false);
}

QSharedPointer<CHIntent> CHIntent::readHIntentNextNode(QXmlStreamReader& reader, QString name, bool& error, int depth)
{
    if (!pr_enterXmlLevel(reader, error, depth))
        return QSharedPointer<CHIntent>();
    if (name.isEmpty() && !pr_readToRoot(reader, name, error))
        return QSharedPointer<CHIntent>();
    // "NULL" remains the class name when no CType is given. A CType of "NULL" marks a null node
    // and returns while the reader still stands on its start tag, so the caller skips that
    // element.
    QString className = QStringLiteral("NULL");
    const QXmlStreamAttributes attributes = reader.attributes();
    if (attributes.hasAttribute(QLatin1String("CType"))) {
        className = attributes.value(QLatin1String("CType")).toString();
        if (className == QLatin1String("NULL"))
            return QSharedPointer<CHIntent>();
    }
    QSharedPointer<CHIntent> node;
    // Only a CHIntent element makes a node. Under any other root element, members are read but
    // dropped, because node stays null.
    if (name == NODE_ELEMENT)
        node = QSharedPointer<CHIntent>(factory(className, true));
    for (;;) {
        // Returns on this node's own end tag. Child nodes are stepped past their end tags further
        // down, so their tags never reach this test.
        if (reader.isEndElement() && reader.name() == name)
            return node;
        reader.readNext();
        if (reader.isStartElement()) {
            const QString element = reader.name().toString();
            const QString type = reader.attributes().value(QLatin1String("Type")).toString();
            const QString key = reader.attributes().value(QLatin1String("Name")).toString();
            const bool listType = type == QLatin1String("HIntentList") || type == QLatin1String("StringList") ||
                                  type == QLatin1String("IntList") || type == QLatin1String("DoubleList") ||
                                  type == QLatin1String("BoolList");
            if (element == MEMBER_ELEMENT && !listType && type != NODE_ELEMENT) {
                // Leaves the reader on the Member end tag, which the next round passes over.
                const QString text = reader.readElementText();
                bool number = false;
                if (!node || readerFailed(reader)) {
                    // A member outside any node, or one whose text could not be read.
                } else if (type == QLatin1String("Bool")) {
                    node->amm(key, textToBool(text));
                } else if (type == QLatin1String("Double")) {
                    // A number that does not parse drops the member.
                    const double value = text.toDouble(&number);
                    if (number)
                        node->amm(key, value);
                } else if (type == QLatin1String("LongLong")) {
                    const qlonglong value = text.toLongLong(&number, 10);
                    if (number)
                        node->amm(key, static_cast<long long>(value));
                } else if (type == QLatin1String("String")) {
                    node->amm(key, text);
                }
            } else if (type == NODE_ELEMENT) {
                // The child node is the next element inside this one; the member's own end tag
                // ends the search, so an empty member cannot take the next member as its child.
                do {
                    reader.readNext();
                } while (!readerFailed(reader) && !reader.isStartElement() && !reader.isEndElement() &&
                         !reader.isEndDocument());
                if (reader.isStartElement()) {
                    const QSharedPointer<CHIntent> child = readHIntentNextNode(reader, NODE_ELEMENT, error, depth + 1);
                    // A node marked "NULL" is passed over whole.
                    if (reader.isStartElement())
                        reader.skipCurrentElement();
                    if (node && child)
                        node->pr_takeChild(key, child);
                    // Steps off the child's </CHIntent>, so the test at the top of the loop does
                    // not take it for this node's own end tag.
                    if (!error && !readerFailed(reader))
                        reader.readNext();
                }
            } else if (element == MEMBER_ELEMENT && listType) {
                populateMembers(reader, type, element, key, node, error, depth);
            }
        }
        if (error || readerFailed(reader)) {
            error = true;
            return node;
        }
    }
}

// Collects a list member's items until the Member end tag, then stores them under key in one call.
// An item whose element name does not fit the list type, or whose number does not parse, is
// dropped.
void CHIntent::populateMembers(QXmlStreamReader& reader, QString type, QString elementName, QString key,
                               QSharedPointer<CHIntent> node, bool& error, int depth)
{
    QStringList texts;
    QList<long long> integers;
    QList<double> doubles;
    QList<bool> booleans;
    QList<QSharedPointer<CHIntent> > children;
    const bool nodeList = type == QLatin1String("HIntentList");
    // The loop is entered on the Member start tag, so the first readNext moves inside it. Each
    // child node's read returns on its </CHIntent>, which never matches elementName.
    while (!(reader.isEndElement() && reader.name() == elementName)) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString item = reader.name().toString();
            const auto itemIs = [&item](const char* expected) {
                return CGlobal::sameWord(item, QLatin1String(expected));
            };
            if (nodeList) {
                if (itemIs("CHIntent")) {
                    const QSharedPointer<CHIntent> child = readHIntentNextNode(reader, item, error, depth + 1);
                    // A child marked "NULL" returns still on its start tag. Skipping its element
                    // keeps its contents from being read as items of this list.
                    if (reader.isStartElement())
                        reader.skipCurrentElement();
                    if (child)
                        children.append(child);
                }
            } else {
                // An item holding a child element makes readElementText fail, which ends the list
                // with error set.
                const QString text = reader.readElementText();
                bool number = false;
                if (type == QLatin1String("StringList") && itemIs("string")) {
                    texts.append(text);
                } else if (type == QLatin1String("IntList") && itemIs("qlonglong")) {
                    const qlonglong value = text.toLongLong(&number, 10);
                    if (number)
                        integers.append(value);
                } else if (type == QLatin1String("DoubleList") && itemIs("double")) {
                    const double value = text.toDouble(&number);
                    if (number)
                        doubles.append(value);
                } else if (type == QLatin1String("BoolList") && itemIs("bool")) {
                    // Numeric text decides by its value here, and the words "true" and "True" are
                    // also accepted.
                    booleans.append(textToBool(text));
                }
            }
        }
        if (error || readerFailed(reader)) {
            error = true;
            break;
        }
    }
    // The items were still read when there is no node, so the reader stays in step; only the
    // storing is skipped.
    if (!node)
        return;
    // The list is stored even when empty, so a Member of Type "IntList" with no items gives an
    // empty list member.
    if (type == QLatin1String("StringList"))
        node->amm(key, texts);
    else if (type == QLatin1String("IntList"))
        node->amm(key, integers);
    else if (type == QLatin1String("DoubleList"))
        node->amm(key, doubles);
    else if (type == QLatin1String("BoolList"))
        node->amm(key, booleans);
    else if (nodeList)
        node->pr_takeChildren(key, children);
}
