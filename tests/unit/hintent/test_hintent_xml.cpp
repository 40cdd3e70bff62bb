/*
 * Unit tests for how CHIntent trees convert to and from XML. There are two formats: plain XML,
 * read by toHIntentFromNormalXML, its file form and the variant iToHIntentFromNormalXML, and
 * written by toXml(true); and the typed CHIntent/Member format, written by toXml(false) and read
 * by toHIntent. Most tests compare dumpTree renderings of the result with an expected string.
 * registerClass changes class-wide state that persists for later tests in the same process. For
 * that reason, the CTestView check at 343 only holds because nothing before it registers that
 * name.
 */
#include <gtest/gtest.h>

#include "hintent.h"
#include "testsupport.h"
#include "testview.h"
#include "qtprinting.h"
#include "treedump.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <functional>

using orvtest::CTestView;
using orvtest::dumpTree;

namespace {

// Builds a node with the given name holding one key/value pair. It supplies list elements and
// nested children for the writer and round-trip tests.
QSharedPointer<CHIntent> textLeaf(const QString& name, const QString& key, const QString& value)
{
    QSharedPointer<CHIntent> node(new CHIntent(name));
    node->amm(key, value);
    return node;
}

// Produces depth opening tags, the text x, then depth closing tags. For example, nested("e", 2)
// gives "<e><e>x</e></e>". The depth tests use it with kMaxXmlDepth and kMaxXmlDepth + 2.
QString nested(const QString& name, int depth)
{
    QString text;
    for (int i = 0; i < depth; ++i)
        text += QLatin1Char('<') + name + QLatin1Char('>');
    text += QLatin1Char('x');
    for (int i = 0; i < depth; ++i)
        text += QStringLiteral("</") + name + QLatin1Char('>');
    return text;
}

// A registered class whose fresh nodes carry typed defaults.
class CTypedDefaults : public CHIntent
{
public:
    CTypedDefaults() : CHIntent(QStringLiteral("CTypedDefaults")) {}
    // Returns a copy of the same dynamic type, so copies of the registered prototype stay
    // CTypedDefaults.
    CTypedDefaults* clone() const override { return new CTypedDefaults(*this); }
    // The empty bool, integer, double and list members set here are why the variant reader test
    // expects typed results, such as count=42 and ids=i[1,3], rather than text.
    CTypedDefaults* instance() const override
    {
        CTypedDefaults* node = new CTypedDefaults();
        node->amm("flag", false);
        node->amm("count", 0);
        node->amm("ratio", 0.0);
        node->amm("ids", QList<long long>());
        node->amm("weights", QList<double>());
        node->amm("switches", QList<bool>());
        return node;
    }
};

}  // namespace

TEST(HIntentPlainXml, ReadsElementsAttributesAndRepeatedSiblings)
{
    // Each row pairs an input document with the dumpTree rendering expected for it.
    struct Row {
        const char* xml;
        const char* tree;
    };
    // A root that holds only text becomes a member of an anonymous node. Repeated siblings become
    // a list, and a single one stays scalar. The first sibling decides the list kind: after text,
    // an element contributes only its direct text ("" or "  "); after an element, text siblings
    // are dropped. Attributes become key__attr. An element's own text is kept as name__value only
    // when it also has attributes. Comments and processing instructions are skipped, CDATA and
    // entities are decoded, prefixes are stripped, and anything after the root is ignored.
    const Row rows[] = {
        {"<r>x</r>", "anonymous{r=\"x\"}"},
        {"<r/>", "anonymous{r=\"\"}"},
        {"<?xml version=\"1.0\"?>\n\n   <r><a>1</a></r>", "r{a=\"1\"}"},
        {"<?xml version=\"1.0\"?><r><a>1</a></r>", "r{a=\"1\"}"},
        {"<r>\n  <a>1</a>\n</r>", "r{a=\"1\"}"},
        {"<r><b>1</b><b>2</b><b>3</b></r>", "r{b=[\"1\",\"2\",\"3\"]}"},
        {"<r><b>1</b></r>", "r{b=\"1\"}"},
        {"<r><c><x>1</x></c><c><x>2</x></c></r>", "r{c=[c{x=\"1\"},c{x=\"2\"}]}"},
        {"<r><c><x>1</x></c><c><x>2</x></c><c><x>3</x></c></r>", "r{c=[c{x=\"1\"},c{x=\"2\"},c{x=\"3\"}]}"},
        {"<r><c><x>1</x></c></r>", "r{c=c{x=\"1\"}}"},
        {"<r><c>t</c><c><x>1</x></c></r>", "r{c=[\"t\",\"\"]}"},
        {"<r><c>t</c><c> <x>1</x> </c></r>", "r{c=[\"t\",\"  \"]}"},
        {"<r><c><x>1</x></c><c>t</c></r>", "r{c=[c{x=\"1\"}]}"},
        {"<r><c><x>1</x></c><c><x>2</x></c><c>t</c></r>", "r{c=[c{x=\"1\"},c{x=\"2\"}]}"},
        {"<r><e value=\"1\" revision=\"2\"/></r>", "r{e=e{revision__attr=\"2\",value__attr=\"1\"}}"},
        {"<r><e value=\"1\">t</e></r>", "r{e=e{e__value=\"t\",value__attr=\"1\"}}"},
        {"<r><e a=\"1\">\n  <x>1</x>\n</e></r>", "r{e=e{a__attr=\"1\",e__value=\"\n  \n\",x=\"1\"}}"},
        {"<r><e>t<x>1</x></e></r>", "r{e=e{x=\"1\"}}"},
        {"<r><a><a>x</a><b>y</b></a></r>", "r{a=a{a=\"x\",b=\"y\"}}"},
        {"<r><a>x<!--c-->y<?pi z?></a></r>", "r{a=\"xy\"}"},
        {"<r><a><![CDATA[<x>]]>&amp;&#65;</a></r>", "r{a=\"<x>&A\"}"},
        {"<p:r xmlns:p=\"urn:x\"><p:a p:k=\"1\">t</p:a></p:r>", "r{a=a{a__value=\"t\",k__attr=\"1\"}}"},
        {"<r k=\"v\"/>", "r{k__attr=\"v\"}"},
        {"<r k=\"v\">t</r>", "r{k__attr=\"v\",r__value=\"t\"}"},
        {"<r><a>1</a></r>trailing", "r{a=\"1\"}"},
        {"<r><a>1</a></r><s/>", "r{a=\"1\"}"},
        // Valid XML with other markup before the root element is read like any other document.
        {"<!-- generated --><r><a>1</a></r>", "r{a=\"1\"}"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<?xml-stylesheet href=\"s.xsl\"?>\n<r><a>1</a></r>", "r{a=\"1\"}"},
        {"<!-- c --><r>x</r>", "anonymous{r=\"x\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromNormalXML(QString::fromUtf8(row.xml));
        ASSERT_FALSE(tree.isNull());
        EXPECT_EQ(dumpTree(tree), QString::fromUtf8(row.tree));
        // The returned root must never be parented, whatever shape the document has.
        EXPECT_EQ(tree->getParent(), nullptr);
    }
}

// A single child read as a node and a child read from a two-element list must both point back to
// the root that holds them.
TEST(HIntentPlainXml, ReadNodesAreParentedAndListsAcceptBothShapes)
{
    const QSharedPointer<CHIntent> one = CHIntent::toHIntentFromNormalXML("<r><c><x>1</x></c></r>");
    const QSharedPointer<CHIntent> two = CHIntent::toHIntentFromNormalXML("<r><c><x>1</x></c><c><x>2</x></c></r>");
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    bool ok = false;
    EXPECT_EQ(one->gh("c", ok)->getParent(), one.data());
    EXPECT_EQ(two->ghlAt("c", 1, ok)->getParent(), two.data());
    // Turning the lone c into a one-element list must make its entry dump the same as the first
    // entry of the two-sibling document. This shows that both shapes hold equal children.
    EXPECT_TRUE(one->changeBasicToList("c"));
    EXPECT_EQ(one->lcount("c"), 1);
    EXPECT_EQ(dumpTree(one->ghlAt("c", 0, ok)), dumpTree(two->ghlAt("c", 0, ok)));
}

TEST(HIntentPlainXml, RefusesBrokenOrTooDeepDocuments)
{
    // The cases cover null, blank and non-XML text, an unclosed and a mismatched root, a comment
    // with no element, nesting past the limit, and a NUL inside an attribute name.
    const QString texts[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("not xml"),
        QStringLiteral("<r><a>1</a>"),
        QStringLiteral("<r></s>"),
        QStringLiteral("<!-- only a comment -->"),
        nested(QStringLiteral("e"), CHIntent::kMaxXmlDepth + 2),
        // A name with a character XML does not allow, which Qt's reader lets through.
        QStringLiteral("<r a") + QChar(0) + QStringLiteral("b=\"1\"/>"),
    };
    for (const QString& text : texts) {
        // Only the first 60 characters go into the trace, because the nested input runs to
        // hundreds of tags.
        SCOPED_TRACE(text.left(60).toStdString());
        EXPECT_TRUE(CHIntent::toHIntentFromNormalXML(text).isNull());
        // The variant reader must refuse the same inputs as the plain reader.
        EXPECT_TRUE(CHIntent::iToHIntentFromNormalXML(text).isNull());
    }
    // Exactly kMaxXmlDepth levels is still accepted.
    const QSharedPointer<CHIntent> deepEnough = CHIntent::toHIntentFromNormalXML(nested("e", CHIntent::kMaxXmlDepth));
    ASSERT_FALSE(deepEnough.isNull());
    QStringList path;
    // The outermost e is the returned node, and the innermost e holds only text, so it is a string
    // member of its parent. Stepping kMaxXmlDepth - 2 times from the root therefore reaches the
    // deepest node, whose member e is "x".
    for (int i = 0; i < CHIntent::kMaxXmlDepth - 2; ++i)
        path << QStringLiteral("e");
    const QSharedPointer<CHIntent> last = deepEnough->getTreePathHIntent(path);
    ASSERT_FALSE(last.isNull());
    bool ok = false;
    EXPECT_EQ(last->gs("e", ok), QStringLiteral("x"));
}

TEST(HIntentPlainXml, LogsTheRefusalOfATooDeepDocument)
{
    // These support objects are set up for the duration of the test, and log captures what the
    // reader reports.
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXML(nested("e", CHIntent::kMaxXmlDepth + 2)).isNull());
    const QString message = QStringLiteral("XML document refused: elements nested deeper than 256 levels");
    // The refusal must produce exactly one message, at error level.
    EXPECT_EQ(log.messages(), QStringList{message});
    EXPECT_EQ(log.levelOf(message), QStringLiteral("[ERROR]"));
}

TEST(HIntentPlainXml, ReadsFiles)
{
    // The temporary directory and the files written into it are removed when the test ends.
    QTemporaryDir dir;
    const QString good = dir.filePath("report.xml");
    const QString empty = dir.filePath("empty.xml");
    const QString truncated = dir.filePath("truncated.xml");
    // The good file has an XML declaration, an attribute and non-ASCII UTF-8 text, which must
    // decode into Item__value.
    orvtest::writeBytes(good, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Report><Item id=\"1\">caf\xc3\xa9</Item></Report>\n");
    orvtest::writeBytes(empty, "");
    orvtest::writeBytes(truncated, "<Report><Item>");
    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromNormalXMLFile(good);
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(dumpTree(tree), QString::fromUtf8("Report{Item=Item{Item__value=\"caf\xc3\xa9\",id__attr=\"1\"}}"));
    // Empty, truncated and missing files, and an empty path, must all yield null rather than a
    // partial tree.
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(empty).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(truncated).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(dir.filePath("missing.xml")).isNull());
    EXPECT_TRUE(CHIntent::toHIntentFromNormalXMLFile(QString()).isNull());
}

TEST(HIntentPlainXml, WritesIndentedElementsWithoutDeclaration)
{
    CHIntent map(QStringLiteral("ComponentMap"));
    // Each list entry is written under the member key Component, not under the child's own name,
    // which is x or y here.
    map.amm("Component", QList<QSharedPointer<CHIntent> >{textLeaf("x", "Name", "a"), textLeaf("y", "Name", "b")});
    // The plain writer output starts with a newline, indents by two spaces per level and has no
    // XML declaration.
    EXPECT_EQ(map.toXml(true), QStringLiteral("\n<ComponentMap>\n  <Component>\n    <Name>a</Name>\n  </Component>\n"
                                              "  <Component>\n    <Name>b</Name>\n  </Component>\n</ComponentMap>"));

    using Make = std::function<void(CHIntent&)>;
    struct Row {
        const char* name;
        Make make;
        const char* xml;
    };
    // Each row fills a fresh node through its lambda. An empty child self-closes, while empty text
    // keeps an open/close pair. Doubles use six significant digits, so 1234567.0 becomes
    // 1.23457e+06. String lists go into CDATA, with "]]>" split across two sections. __attr keys
    // become attributes, n__value becomes the element's own text, and the bookkeeping keys are not
    // written at all.
    const Row rows[] = {
        {"empty child", [](CHIntent& n) { n.amm("k", QSharedPointer<CHIntent>(new CHIntent())); }, "\n<n>\n  <k/>\n</n>"},
        {"empty text", [](CHIntent& n) { n.amm("k", ""); }, "\n<n>\n  <k></k>\n</n>"},
        {"escaped text", [](CHIntent& n) { n.amm("k", "a<b&c"); }, "\n<n>\n  <k>a&lt;b&amp;c</k>\n</n>"},
        {"bool", [](CHIntent& n) { n.amm("k", true); }, "\n<n>\n  <k>true</k>\n</n>"},
        {"integer", [](CHIntent& n) { n.amm("k", -7); }, "\n<n>\n  <k>-7</k>\n</n>"},
        {"double", [](CHIntent& n) { n.amm("k", 1234567.0); }, "\n<n>\n  <k>1.23457e+06</k>\n</n>"},
        {"text list", [](CHIntent& n) { n.amm("k", QStringList{"a", "b]]>c"}); },
         "\n<n>\n  <k><![CDATA[a]]></k>\n  <k><![CDATA[b]]]]><![CDATA[>c]]></k>\n</n>"},
        {"int list", [](CHIntent& n) { n.amm("k", QList<long long>{1, 2}); }, "\n<n>\n  <k>1</k>\n  <k>2</k>\n</n>"},
        {"double list", [](CHIntent& n) { n.amm("k", QList<double>{0.5}); }, "\n<n>\n  <k>0.5</k>\n</n>"},
        {"bool list", [](CHIntent& n) { n.amm("k", QList<bool>{false}); }, "\n<n>\n  <k>false</k>\n</n>"},
        {"attribute", [](CHIntent& n) { n.amm("k__attr", "v"); }, "\n<n k=\"v\"/>"},
        {"attribute number", [](CHIntent& n) { n.amm("k__attr", 5); }, "\n<n k=\"5\"/>"},
        {"own text", [](CHIntent& n) { n.amm("n__value", "t"); }, "\n<n>t</n>"},
        {"bookkeeping", [](CHIntent& n) {
             // All five bookkeeping keys are dropped together, which leaves n empty and
             // self-closing.
             for (const char* key : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"})
                 n.amm(key, 1);
         }, "\n<n/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CHIntent node(QStringLiteral("n"));
        row.make(node);
        EXPECT_EQ(node.toXml(true), QString::fromUtf8(row.xml));
    }
}

// The plain format keeps no types. Every value reads back as text, h_id is not written, and the
// empty child Empty comes back as an empty string.
TEST(HIntentPlainXml, WrittenTreesReadBackAsText)
{
    CHIntent node(QStringLiteral("Root"));
    node.amm("flag", true);
    node.amm("count", 3);
    node.amm("ratio", 0.5);
    node.amm("names", QStringList{"a", "b"});
    node.amm("h_id", 9);
    QSharedPointer<CHIntent> item(new CHIntent());
    item->amm("id__attr", "7");
    item->amm("Item__value", "text");
    node.amm("Item", item);
    node.amm("Empty", QSharedPointer<CHIntent>(new CHIntent()));
    const QSharedPointer<CHIntent> back = CHIntent::toHIntentFromNormalXML(node.toXml(true));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(dumpTree(back), QStringLiteral("Root{Empty=\"\",Item=Item{Item__value=\"text\",id__attr=\"7\"},"
                                             "count=\"3\",flag=\"true\",names=[\"a\",\"b\"],ratio=\"0.5\"}"));
}

TEST(HIntentPlainXml, VariantReaderConvertsIntoTypedMembersOfRegisteredClasses)
{
    // Elements named Settings are now read as CTypedDefaults for the rest of the process.
    CHIntent::registerClass("Settings", QSharedPointer<CHIntent>(new CTypedDefaults()));
    // Text is converted to the type of each default. flag 2 becomes true. ratio x is not a double,
    // so the default 0 stays. In ids, the x entry is skipped. In switches, 0 gives false, no is
    // dropped and 5 gives true. Attributes are dropped, and name keeps only the text after the
    // comment.
    const QSharedPointer<CHIntent> tree = CHIntent::iToHIntentFromNormalXML(
        "<root><Settings a=\"1\"><flag>2</flag><count>42</count><ratio>x</ratio>"
        "<ids>1</ids><ids>x</ids><ids>3</ids><weights>0.5</weights><switches>0</switches><switches>no</switches>"
        "<switches>5</switches><name k=\"v\">first<!--c-->last</name></Settings></root>");
    ASSERT_FALSE(tree.isNull());
    EXPECT_EQ(dumpTree(tree), QStringLiteral("root{Settings=Settings{count=42,flag=true,ids=i[1,3],name=\"last\","
                                             "ratio=d0,switches=b[false,true],weights=d[0.5]}}"));
    bool ok = false;
    // The node must have been created from the registered prototype, not as a plain CHIntent.
    EXPECT_NE(dynamic_cast<CTypedDefaults*>(tree->gh("Settings", ok).data()), nullptr);
    // Without a registered class, the variant reader behaves like the plain reader, including the
    // anonymous wrapper.
    EXPECT_EQ(dumpTree(CHIntent::iToHIntentFromNormalXML("<r>x</r>")), QStringLiteral("anonymous{r=\"x\"}"));
    EXPECT_TRUE(CHIntent::iToHIntentFromNormalXML(QString()).isNull());
    EXPECT_TRUE(CHIntent::iToHIntentFromNormalXML("<r><a>").isNull());
}

TEST(HIntentTypedXml, RoundTripOfEveryValueType)
{
    // Every value kind is stored so that the typed writer and reader can be checked for losing
    // nothing, bookkeeping keys included.
    CHIntent node(QStringLiteral("CORVToolsNS"));
    node.amm("bool", true);
    node.amm("off", false);
    node.amm("ll", -8589934592LL);
    node.amm("dbl", 2.5);
    node.amm("str", "a]]>b <&> \"q\"");
    node.amm("emptyStr", "");
    node.amm("sl", QStringList{"x", "y]]>z", ""});
    node.amm("emptySl", QStringList());
    node.amm("il", QList<long long>{1, -2});
    node.amm("dl", QList<double>{0.5, 1e-05});
    node.amm("bl", QList<bool>{true, false});
    node.amm("h_id", "5");
    node.amm("created_at", "2024-01-01T00:00:00Z");
    QSharedPointer<CHIntent> child(new CHIntent(QStringLiteral("Child")));
    child->amm("x", 1);
    child->amm("inner", textLeaf("Inner", "y", "z"));
    node.amm("child", child);
    // The same child is shared between a single member and a list, and must survive both.
    node.amm("children", QList<QSharedPointer<CHIntent> >{child, textLeaf("Other", "k", "v")});
    node.amm("noChildren", QList<QSharedPointer<CHIntent> >());

    const QString xml = node.toXml(false);
    // The typed writer wraps the node in CHIntent with a CType attribute and writes each value as
    // a Member element with Name and Type.
    EXPECT_TRUE(xml.startsWith(QStringLiteral("\n<CHIntent CType=\"CORVToolsNS\">\n  <Member Name=\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Member Name=\"bool\" Type=\"Bool\">True</Member>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Member Name=\"off\" Type=\"Bool\">False</Member>")));
    // Entries of a bool list are written as lowercase bool elements, unlike the single Bool
    // members, which are written as True and False.
    EXPECT_TRUE(xml.contains(QStringLiteral("<bool>true</bool>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Member Name=\"emptySl\" Type=\"StringList\"/>")));
    const QSharedPointer<CHIntent> back = CHIntent::toHIntent(xml);
    ASSERT_FALSE(back.isNull());
    // Comparing against the dump of the original proves a full round trip. The following checks
    // confirm that parents and child names are restored too.
    EXPECT_EQ(dumpTree(back), dumpTree(&node));
    bool ok = false;
    EXPECT_EQ(back->gh("child", ok)->getParent(), back.data());
    EXPECT_EQ(back->gh("child", ok)->gh("inner", ok)->getName(), QStringLiteral("Inner"));
}

TEST(HIntentTypedXml, ReadsValuesByTheirTypeAttribute)
{
    struct Row {
        const char* members;
        const char* tree;
    };
    // Bool is true for nonzero numbers and case-insensitive true, and false otherwise. Unparsable
    // numbers drop the member, while spaces around a number are trimmed. Unknown types are skipped
    // without stopping the read. List items match element names regardless of case, and unparsable
    // or misnamed items are skipped. Entries with CType NULL are dropped together with their
    // members. Reading continues after an empty or NULL child, and members inside unknown wrapper
    // elements are still read.
    const Row rows[] = {
        {R"(<Member Name="b" Type="Bool">0</Member>)", "N{b=false}"},
        {R"(<Member Name="b" Type="Bool">2</Member>)", "N{b=true}"},
        {R"(<Member Name="b" Type="Bool">TRUE</Member>)", "N{b=true}"},
        {R"(<Member Name="b" Type="Bool">yes</Member>)", "N{b=false}"},
        {R"(<Member Name="l" Type="LongLong">abc</Member>)", "N{}"},
        {R"(<Member Name="l" Type="LongLong"> 12 </Member>)", "N{l=12}"},
        {R"(<Member Name="d" Type="Double">x</Member>)", "N{}"},
        {R"(<Member Name="s" Type="String">a<![CDATA[b]]>c</Member>)", "N{s=\"abc\"}"},
        {R"(<Member Name="u" Type="Unknown">x</Member><Member Name="s" Type="String">t</Member>)", "N{s=\"t\"}"},
        {R"(<Member Name="sl" Type="StringList"><STRING>a</STRING><other>b</other><String>c</String></Member>)",
         "N{sl=[\"a\",\"c\"]}"},
        {R"(<Member Name="il" Type="IntList"><QLongLong>1</QLongLong><qlonglong>x</qlonglong></Member>)", "N{il=i[1]}"},
        {R"(<Member Name="dl" Type="DoubleList"><Double>0.5</Double><double>y</double></Member>)", "N{dl=d[0.5]}"},
        {R"(<Member Name="bl" Type="BoolList"><bool>1</bool><BOOL>no</BOOL><bool>True</bool></Member>)",
         "N{bl=b[true,false,true]}"},
        {R"(<Member Name="hl" Type="HIntentList"><CHIntent CType="A"/><CHIntent CType="NULL"><Member Name="z" Type="String">lost</Member></CHIntent><CHIntent CType="B"><Member Name="x" Type="LongLong">1</Member></CHIntent></Member>)",
         "N{hl=[A{},B{x=1}]}"},
        {R"(<Member Name="c" Type="CHIntent"><CHIntent CType="C"><Member Name="x" Type="String">1</Member></CHIntent></Member><Member Name="after" Type="Bool">True</Member>)",
         "N{after=true,c=C{x=\"1\"}}"},
        {R"(<Member Name="c" Type="CHIntent"><CHIntent CType="NULL"><Member Name="z" Type="String">lost</Member></CHIntent></Member><Member Name="after" Type="Bool">True</Member>)",
         "N{after=true}"},
        {R"(<Member Name="c" Type="CHIntent"/><Member Name="after" Type="Bool">True</Member>)", "N{after=true}"},
        {R"(<Wrapper><Member Name="w" Type="String">inside</Member></Wrapper>)", "N{w=\"inside\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        // Wraps each row's members in a root named N, so the expected dumps all start with N.
        const QString xml = QStringLiteral("<CHIntent CType=\"N\">") + QString::fromUtf8(row.members) +
                            QStringLiteral("</CHIntent>");
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntent(xml);
        ASSERT_FALSE(tree.isNull());
        EXPECT_EQ(dumpTree(tree), QString::fromUtf8(row.tree));
    }
}

TEST(HIntentTypedXml, NodeNamesNullAndRegisteredClasses)
{
    EXPECT_TRUE(CHIntent::toHIntent(QString()).isNull());
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral(" \n\t ")).isNull());
    // A root whose CType is NULL yields null, while a root with no CType yields a node named NULL.
    EXPECT_TRUE(CHIntent::toHIntent(QStringLiteral("<CHIntent CType=\"NULL\"/>")).isNull());
    EXPECT_EQ(dumpTree(CHIntent::toHIntent(QStringLiteral("<CHIntent/>"))), QStringLiteral("NULL{}"));
    EXPECT_EQ(dumpTree(CHIntent::toHIntent(QStringLiteral("<!-- saved --><CHIntent CType=\"X\"/>"))),
              QStringLiteral("X{}"));

    const QSharedPointer<CHIntent> plain = CHIntent::toHIntent(QStringLiteral("<CHIntent CType=\"CTestView\"/>"));
    ASSERT_FALSE(plain.isNull());
    // Before registration, a CType that names a class still produces a plain CHIntent.
    EXPECT_EQ(dynamic_cast<CTestView*>(plain.data()), nullptr);
    CHIntent::registerClass("CTestView", QSharedPointer<CHIntent>(new CTestView()));
    const QSharedPointer<CHIntent> view = CHIntent::toHIntent(
        QStringLiteral("<CHIntent CType=\"CTestView\"><Member Name=\"c\" Type=\"CHIntent\"><CHIntent CType=\"CTestView\"/>"
                       "</Member></CHIntent>"));
    ASSERT_FALSE(view.isNull());
    // After registration, both the root and the nested child are created as CTestView, and the
    // root keeps the CType as its name.
    EXPECT_NE(dynamic_cast<CTestView*>(view.data()), nullptr);
    EXPECT_EQ(view->getName(), QStringLiteral("CTestView"));
    bool ok = false;
    EXPECT_NE(dynamic_cast<CTestView*>(view->gh("c", ok).data()), nullptr);
}

TEST(HIntentTypedXml, RefusesBrokenDocuments)
{
    // An element inside a String member, or inside a string list item, makes the whole document
    // fail, as does an unclosed or mismatched root or non-XML text.
    const QString texts[] = {
        QStringLiteral("<CHIntent CType=\"N\"><Member Name=\"s\" Type=\"String\"><x/></Member></CHIntent>"),
        QStringLiteral("<CHIntent CType=\"N\"><Member Name=\"sl\" Type=\"StringList\"><string><x/></string></Member>"
                       "</CHIntent>"),
        QStringLiteral("<CHIntent CType=\"N\"><Member Name=\"s\" Type=\"String\">x</Member>"),
        QStringLiteral("<CHIntent CType=\"N\"></Member>"),
        QStringLiteral("not xml"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(CHIntent::toHIntent(text).isNull());
    }
    // deep(levels) nests that many CHIntent/Member pairs around a final node named Last.
    const auto deep = [](int levels) {
        QString text;
        for (int i = 0; i < levels; ++i)
            text += QStringLiteral("<CHIntent CType=\"N\"><Member Name=\"c\" Type=\"CHIntent\">");
        text += QStringLiteral("<CHIntent CType=\"Last\"/>");
        for (int i = 0; i < levels; ++i)
            text += QStringLiteral("</Member></CHIntent>");
        return text;
    };
    // deep(kMaxXmlDepth) holds 2 * kMaxXmlDepth + 1 nested elements and is still accepted, so the
    // typed limit counts node levels rather than raw elements. One more level is refused.
    EXPECT_TRUE(CHIntent::toHIntent(deep(CHIntent::kMaxXmlDepth + 1)).isNull());
    const QSharedPointer<CHIntent> deepEnough = CHIntent::toHIntent(deep(CHIntent::kMaxXmlDepth));
    ASSERT_FALSE(deepEnough.isNull());
    QStringList path;
    // Each level adds one member c, so kMaxXmlDepth steps from the root reach Last.
    for (int i = 0; i < CHIntent::kMaxXmlDepth; ++i)
        path << QStringLiteral("c");
    EXPECT_EQ(dumpTree(deepEnough->getTreePathHIntent(path)), QStringLiteral("Last{}"));
}
