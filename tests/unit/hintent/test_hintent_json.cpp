/*
 * Checks how CHIntent trees turn into JSON text and back. Members are added with amm, and
 * toJsonFromHIntent and generateJson must then give the same compact text. toHIntentFromJson reads
 * text into a new tree and gives a null pointer when it cannot, while toHIntentFromJsonObject
 * builds a named node from a jsoncpp value. Where member order is not fixed, texts are compared as
 * values through parsed. Trees are compared through dumpTree, whose expected strings mark doubles
 * with a leading d and integer, double and bool lists with i[, d[ and b[.
 */
#include <gtest/gtest.h>

#include "hintent.h"
#include "testsupport.h"
#include "qtprinting.h"
#include "treedump.h"

#include <json/json.h>

#include <cmath>
#include <functional>
#include <stdexcept>

using orvtest::dumpTree;
using orvtest::leaf;

namespace {

// Parses text with jsoncpp so tests can compare JSON by value, whatever the member order or
// spacing. With failIfExtra set, anything after the first value fails the parse, which is stricter
// than the reader under test, since that reader accepts trailing text.
Json::Value parsed(const QString& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::string errors;
    const std::string bytes = text.toStdString();
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on a failed parse the test is marked failed and the value comes back as the reader
    // left it.
    EXPECT_TRUE(reader->parse(bytes.data(), bytes.data() + bytes.size(), &value, &errors))
        << bytes << ": " << errors;
    return value;
}

}  // namespace

// Each row builds one member on a fresh node and expects both writers to give exactly the same
// text. The rows fix these rules: text null, NULL or Null becomes JSON null, but not inside a
// string list; NaN and infinity become null; a child node's name is not written, only its members;
// and the five bookkeeping keys are left out.
TEST(HIntentJson, WritesOneMemberOfEachKind)
{
    using Make = std::function<void(CHIntent&)>;
    struct Row {
        const char* name;
        Make make;
        const char* json;
    };
    const Row rows[] = {
        {"text", [](CHIntent& n) { n.amm("k", "autostage"); }, R"({"k":"autostage"})"},
        {"integer", [](CHIntent& n) { n.amm("k", -5); }, R"({"k":-5})"},
        {"bool", [](CHIntent& n) { n.amm("k", true); }, R"({"k":true})"},
        {"null text", [](CHIntent& n) { n.amm("k", "null"); }, R"({"k":null})"},
        {"NULL text", [](CHIntent& n) { n.amm("k", "NULL"); }, R"({"k":null})"},
        {"Null text", [](CHIntent& n) { n.amm("k", "Null"); }, R"({"k":null})"},
        {"null in a list", [](CHIntent& n) { n.amm("k", QStringList{"null"}); }, R"({"k":["null"]})"},
        {"escapes", [](CHIntent& n) { n.amm("k", QStringLiteral("q\" b\\ n\n r\r t\t b\b f\f")); },
         R"({"k":"q\" b\\ n\n r\r t\t b\b f\f"})"},
        {"left alone", [](CHIntent& n) { n.amm("k", QStringLiteral("a/b \u00e9\u007f")); },
         "{\"k\":\"a/b \xc3\xa9\x7f\"}"},
        {"other controls", [](CHIntent& n) { n.amm("k", QStringLiteral("a\x01\x1f") + QChar(0) + "z"); },
         R"({"k":"a\u0001\u001f\u0000z"})"},
        {"double 0.1", [](CHIntent& n) { n.amm("k", 0.1); }, R"({"k":0.1})"},
        {"double 3", [](CHIntent& n) { n.amm("k", 3.0); }, R"({"k":3})"},
        {"double 1234567", [](CHIntent& n) { n.amm("k", 1234567.0); }, R"({"k":1234567})"},
        {"double 0.123456789", [](CHIntent& n) { n.amm("k", 0.123456789); }, R"({"k":0.123456789})"},
        {"double 1712345678901", [](CHIntent& n) { n.amm("k", 1712345678901.0); }, R"({"k":1712345678901})"},
        {"double max", [](CHIntent& n) { n.amm("k", 1.7976931348623157e308); }, R"({"k":1.7976931348623157e+308})"},
        {"integer max", [](CHIntent& n) { n.amm("k", 9223372036854775807LL); }, R"({"k":9223372036854775807})"},
        {"double 0.00001", [](CHIntent& n) { n.amm("k", 0.00001); }, R"({"k":1e-05})"},
        {"double 0.0001", [](CHIntent& n) { n.amm("k", 0.0001); }, R"({"k":0.0001})"},
        {"double 1440.25", [](CHIntent& n) { n.amm("k", 1440.25); }, R"({"k":1440.25})"},
        {"double 123456", [](CHIntent& n) { n.amm("k", 123456.0); }, R"({"k":123456})"},
        {"double NaN", [](CHIntent& n) { n.amm("k", std::nan("")); }, R"({"k":null})"},
        {"double inf", [](CHIntent& n) { n.amm("k", HUGE_VAL); }, R"({"k":null})"},
        {"text list", [](CHIntent& n) { n.amm("k", QStringList{"a", "\"b\""}); }, R"({"k":["a","\"b\""]})"},
        {"empty list", [](CHIntent& n) { n.amm("k", QStringList()); }, R"({"k":[]})"},
        {"int list", [](CHIntent& n) { n.amm("k", QList<long long>{1, -2, 8589934592LL}); },
         R"({"k":[1,-2,8589934592]})"},
        {"double list", [](CHIntent& n) { n.amm("k", QList<double>{0.5, 3, 1e-7, 0.1 + 0.2}); },
         R"({"k":[0.5,3,1e-07,0.30000000000000004]})"},
        {"bool list", [](CHIntent& n) { n.amm("k", QList<bool>{true, false}); }, R"({"k":[true,false]})"},
        {"child", [](CHIntent& n) { n.amm("k", leaf("ignored", "a", 1)); }, R"({"k":{"a":1}})"},
        {"empty child", [](CHIntent& n) { n.amm("k", QSharedPointer<CHIntent>(new CHIntent())); }, R"({"k":{}})"},
        {"children",
         [](CHIntent& n) { n.amm("k", QList<QSharedPointer<CHIntent> >{leaf("x", "a", 1), leaf("y", "a", 2)}); },
         R"({"k":[{"a":1},{"a":2}]})"},
        {"no children", [](CHIntent& n) { n.amm("k", QList<QSharedPointer<CHIntent> >()); }, R"({"k":[]})"},
        {"bookkeeping only", [](CHIntent& n) { n.amm("h_id", "1"); }, "{}"},
        {"bookkeeping skipped",
         [](CHIntent& n) {
             // All five bookkeeping keys are set, each to an integer, yet only x appears in the
             // output.
             for (const char* key : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"})
                 n.amm(key, 1);
             n.amm("x", 1);
         },
         R"({"x":1})"},
        {"empty node", [](CHIntent&) {}, "{}"},
        {"escaped key", [](CHIntent& n) { n.amm(QStringLiteral("a\"b\\c\n"), 1); }, R"({"a\"b\\c\n":1})"},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE adds the row name to any failure below, since the loop body is the same for
        // every row.
        SCOPED_TRACE(row.name);
        // A fresh node per row keeps the members of earlier rows out of the text.
        CHIntent node;
        row.make(node);
        EXPECT_EQ(node.toJsonFromHIntent(), QString::fromUtf8(row.json));
        // For every row, generateJson must give the same text as toJsonFromHIntent.
        EXPECT_EQ(node.generateJson(), QString::fromUtf8(row.json));
    }
}

TEST(HIntentJson, WritesMembersWithoutSpacesInAnyOrder)
{
    CHIntent node;
    node.amm("Mode", "autostage");
    node.amm("PollingIntervalInMinutes", 60);
    const QString text = node.toJsonFromHIntent();
    // Member order in the output is not fixed, so both orders of the two members are accepted;
    // either way there are no spaces after colons or commas.
    EXPECT_TRUE(text == R"({"Mode":"autostage","PollingIntervalInMinutes":60})" ||
                text == R"({"PollingIntervalInMinutes":60,"Mode":"autostage"})")
        << text.toStdString();

    // A whole namespace-like tree: compared as parsed JSON.
    CHIntent tree;
    tree.amm("Mode", "autodeploy");
    // h_id is a bookkeeping key and is absent from the expected value.
    tree.amm("h_id", 7);
    tree.amm("IsSelfUpdate", false);
    tree.amm("Version", 1.5);
    QSharedPointer<CHIntent> reboot(new CHIntent());
    reboot->amm("DelaySeconds", 60);
    reboot->amm("Action", "If-Needed");
    // Text null is written as JSON null, so Message ends up null.
    reboot->amm("Message", "null");
    tree.amm("RebootOptions", reboot);
    // The same node is added three times, and each place gets its own entry in the output.
    tree.amm("TaskSettings", QList<QSharedPointer<CHIntent> >{reboot, reboot});
    // The comparison goes through parsed, so member order and the spacing of the expected text do
    // not matter.
    EXPECT_EQ(parsed(tree.toJsonFromHIntent()),
              parsed(R"({"Mode":"autodeploy","IsSelfUpdate":false,"Version":1.5,
                         "RebootOptions":{"DelaySeconds":60,"Action":"If-Needed","Message":null},
                         "TaskSettings":[{"DelaySeconds":60,"Action":"If-Needed","Message":null},
                                         {"DelaySeconds":60,"Action":"If-Needed","Message":null}]})"));
}

// A key read from input may hold quotes and commas that, written raw, would close the key and open
// a second member named Mode. Reading, writing and reading again must give back the single
// original key, which needs the writer to escape keys.
TEST(HIntentJson, KeysFromOutsideCannotAddMembers)
{
    const QSharedPointer<CHIntent> read =
        CHIntent::toHIntentFromJson(QStringLiteral(R"({"x\",\"Mode\":\"autodeployreboot":"v"})"));
    ASSERT_FALSE(read.isNull());
    const QSharedPointer<CHIntent> again = CHIntent::toHIntentFromJson(read->toJsonFromHIntent());
    ASSERT_FALSE(again.isNull());
    // There must be exactly one member, with the quotes kept inside its key.
    EXPECT_EQ(again->getMemberList(), QStringList{QStringLiteral("x\",\"Mode\":\"autodeployreboot")});
    EXPECT_FALSE(again->hasMember("Mode"));
}

TEST(HIntentJson, ReadsNothingFromEmptyOrNonObjectText)
{
    // Empty or blank text, valid JSON that is not an object, leading garbage, cut-off or malformed
    // objects and single-quoted keys all give null. So does the empty object {}, although
    // {"k":null} reads as an empty tree elsewhere.
    const char* const texts[] = {"", "{}", "null", "[]", "5", "\"text\"", "x{\"a\":1}", "{\"a\":", "{\"a\" 1}",
                                 "   ", "{'a':1}"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(CHIntent::toHIntentFromJson(QString::fromLatin1(text)).isNull());
    }
    // Nesting beyond the parser's limit is a text it cannot read, not an exception.
    const QString deep = QString(2000, QLatin1Char('[')) + QString(2000, QLatin1Char(']'));
    // Two thousand nested arrays inside a member exceed the parser's nesting limit, and the reader
    // must report this as a null result.
    EXPECT_TRUE(CHIntent::toHIntentFromJson(QStringLiteral("{\"a\":") + deep + QLatin1Char('}')).isNull());
}

// Each row gives input JSON, the expected tree dump and the JSON expected when the tree is written
// back. Integers in the 64-bit signed range stay integers, while 9223372036854775808 becomes a
// double yet is written back as an integer. 1.0 and 1e2 become doubles. A number array is i[ when
// every element is an integer and d[ as soon as one is not. Arrays mixing numbers with other
// kinds, or holding arrays, are dropped, and so are null members and the empty key.
TEST(HIntentJson, ReadsMembersWithTheirNumberClassification)
{
    struct Row {
        const char* json;
        const char* tree;
        const char* writtenBack;
    };
    // Object children take their key as name, inside lists too, and the root is named anonymous.
    // An array of true, null and text becomes a string list, with null as empty text. In an array
    // mixing objects and text only one kind is kept: the objects in the first such row and the
    // text in the second. Comments before the object and text after it are accepted, and UTF-8 in
    // keys and values survives.
    const Row rows[] = {
        {R"({"k":5})", "anonymous{k=5}", R"({"k":5})"},
        {R"({"k":-5})", "anonymous{k=-5}", R"({"k":-5})"},
        {R"({"k":2147483647})", "anonymous{k=2147483647}", R"({"k":2147483647})"},
        {R"({"k":-2147483648})", "anonymous{k=-2147483648}", R"({"k":-2147483648})"},
        {R"({"k":2147483648})", "anonymous{k=2147483648}", R"({"k":2147483648})"},
        {R"({"k":4294967295})", "anonymous{k=4294967295}", R"({"k":4294967295})"},
        {R"({"k":4294967296})", "anonymous{k=4294967296}", R"({"k":4294967296})"},
        {R"({"k":-2147483649})", "anonymous{k=-2147483649}", R"({"k":-2147483649})"},
        {R"({"k":10000000000})", "anonymous{k=10000000000}", R"({"k":10000000000})"},
        {R"({"k":9223372036854775807})", "anonymous{k=9223372036854775807}", R"({"k":9223372036854775807})"},
        {R"({"k":-9223372036854775808})", "anonymous{k=-9223372036854775808}", R"({"k":-9223372036854775808})"},
        {R"({"k":9223372036854775808})", "anonymous{k=d9.2233720368547758e+18}", R"({"k":9223372036854775808})"},
        {R"({"k":0.123456789})", "anonymous{k=d0.123456789}", R"({"k":0.123456789})"},
        {R"({"k":[1,-2,4294967296]})", "anonymous{k=i[1,-2,4294967296]}", R"({"k":[1,-2,4294967296]})"},
        {R"({"k":[230,231.5]})", "anonymous{k=d[230,231.5]}", R"({"k":[230,231.5]})"},
        {R"({"k":[1,9223372036854775808]})", "anonymous{k=d[1,9.2233720368547758e+18]}",
         R"({"k":[1,9223372036854775808]})"},
        {R"({"k":[1,"a"],"l":[{"a":1},2],"m":[[1]],"n":[1,null],"o":[[]],"p":1})", "anonymous{p=1}", R"({"p":1})"},
        {R"({"k":1.0})", "anonymous{k=d1}", R"({"k":1})"},
        {R"({"k":1e2})", "anonymous{k=d100}", R"({"k":100})"},
        {R"({"k":0.5})", "anonymous{k=d0.5}", R"({"k":0.5})"},
        {R"({"k":"x"})", "anonymous{k=\"x\"}", R"({"k":"x"})"},
        {R"({"k":"null"})", "anonymous{k=\"null\"}", R"({"k":null})"},
        {R"({"k":true})", "anonymous{k=true}", R"({"k":true})"},
        {R"({"k":null})", "anonymous{}", "{}"},
        {R"({"":1,"k":false})", "anonymous{k=false}", R"({"k":false})"},
        {R"({"k":{}})", "anonymous{k=k{}}", R"({"k":{}})"},
        {R"({"k":{"a":{"b":"c"}}})", "anonymous{k=k{a=a{b=\"c\"}}}", R"({"k":{"a":{"b":"c"}}})"},
        {R"({"k":[{"a":1},{"b":2},"s"]})", "anonymous{k=[k{a=1},k{b=2}]}", R"({"k":[{"a":1},{"b":2}]})"},
        {R"({"k":[{"a":1},"s"]})", "anonymous{k=[\"s\"]}", R"({"k":["s"]})"},
        {R"({"k":[true,null,"x"]})", "anonymous{k=[\"true\",\"\",\"x\"]}", R"({"k":["true","","x"]})"},
        {R"({"k":[]})", "anonymous{k=[]}", R"({"k":[]})"},
        {R"({"TaskSettings":[{"Properties":{"Order":1}}]})",
         "anonymous{TaskSettings=[TaskSettings{Properties=Properties{Order=1}}]}",
         R"({"TaskSettings":[{"Properties":{"Order":1}}]})"},
        {"// leading comment\n/* block */ {\"k\":1} trailing text", "anonymous{k=1}", R"({"k":1})"},
        {"{\"k\":\"caf\xc3\xa9\",\"\xc3\xa9\":1}", "anonymous{k=\"caf\xc3\xa9\",\xc3\xa9=1}",
         "{\"k\":\"caf\xc3\xa9\",\"\xc3\xa9\":1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(QString::fromUtf8(row.json));
        ASSERT_FALSE(tree.isNull());
        EXPECT_EQ(dumpTree(tree), QString::fromUtf8(row.tree));
        // The written-back text is compared as parsed values, so member order does not matter.
        EXPECT_EQ(parsed(tree->toJsonFromHIntent()), parsed(QString::fromUtf8(row.writtenBack)));
        // The root of a read tree has no parent.
        EXPECT_EQ(tree->getParent(), nullptr);
    }
}

// Every node read from an object member, whether nested or in a list, has the node holding it as
// parent; a list element's parent is the node that owns the list.
TEST(HIntentJson, ChildrenReadAreParentedToTheirNode)
{
    const QSharedPointer<CHIntent> tree =
        CHIntent::toHIntentFromJson(QStringLiteral(R"({"a":{"b":{"c":1}},"l":[{"x":1},{"x":2}]})"));
    ASSERT_FALSE(tree.isNull());
    bool ok = false;
    const QSharedPointer<CHIntent> a = tree->gh("a", ok);
    EXPECT_EQ(a->getParent(), tree.data());
    EXPECT_EQ(a->gh("b", ok)->getParent(), a.data());
    EXPECT_EQ(tree->ghlAt("l", 1, ok)->getParent(), tree.data());
}

// Number arrays next to objects, arrays of arrays, and objects inside mixed arrays must all be
// read without an exception, and each text must still give a non-null tree even when some members
// are dropped.
TEST(HIntentJson, ArraysOfNumbersNeverThrow)
{
    // Another provider's entry and a system's power samples, as a controller may hold them.
    const char* const texts[] = {R"({"Name":"other","SupportedVersions":[1,2]})",
                                 R"({"Id":"1","PowerSamples":[230,231],"Grid":[[1,2],[3]]})",
                                 R"({"a":{"k":[{"x":[1.5,2]},3]}})"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QSharedPointer<CHIntent> tree;
        EXPECT_NO_THROW(tree = CHIntent::toHIntentFromJson(QString::fromLatin1(text)));
        EXPECT_FALSE(tree.isNull());
    }
}

// What the controller sent goes back unchanged: every value a read tree holds is written back
// as strict JSON with the same value, integers as integers.
TEST(HIntentJson, ReadAndWrittenBackKeepsEveryValue)
{
    struct Row {
        const char* name;
        const char* json;
    };
    // Each input holds only values the reader keeps, so the written-back text must match it value
    // for value.
    const Row rows[] = {
        {"big integers", R"({"Id":9223372036854775807,"Min":-9223372036854775808,"Stamp":1712345678901,)"
                         R"("Size":4294967296,"Beyond":9223372036854775808})"},
        {"long doubles", R"({"Ratio":0.123456789,"Pi":3.141592653589793,"Tiny":5e-324,)"
                         R"("Huge":1.7976931348623157e308,"Third":0.30000000000000004})"},
        {"control characters", R"({"Text":"bell\u0007 esc\u001b tab\t cr\r del\u007f \u001f end",)"
                               R"("Key\u0001":"k"})"},
        {"escaped NUL", R"({"Text":"before\u0000after","List":["\u0000"]})"},
        {"number lists", R"({"Versions":[1,2],"Samples":[230.5,231,1e-9],"Big":[9223372036854775807]})"},
        {"nested", R"({"TaskSettings":[{"Properties":{"Order":1,"Weight":2.5e-7,"Id":1712345678901,)"
                   R"("Note":"a\u0000b\nc"}},{"Properties":{"Order":2,"Weight":0.1}}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(QString::fromUtf8(row.json));
        ASSERT_FALSE(tree.isNull());
        const QByteArray written = tree->toJsonFromHIntent().toUtf8();
        EXPECT_FALSE(written.contains('\0'));
        // strictJsonMismatch is expected to return an empty string when both texts hold the same
        // values; on failure, the written text is printed.
        EXPECT_EQ(orvtest::strictJsonMismatch(row.json, written), QString()) << written.toStdString();
    }
}

// Writing a node and reading it back does not give the same tree, and these expectations fix in
// which ways it differs.
TEST(HIntentJson, WritingAndReadingBackIsLossyAsDesigned)
{
    CHIntent node;
    node.amm("s", "null");
    node.amm("b", QList<bool>{true, false});
    node.amm("d", 3.14159265);
    node.amm("whole", 3.0);
    node.amm("big", 8589934592LL);
    node.amm("il", QList<long long>{1});
    node.amm("keep", "x");
    const QSharedPointer<CHIntent> back = CHIntent::toHIntentFromJson(node.toJsonFromHIntent());
    ASSERT_FALSE(back.isNull());
    // Text null is written as JSON null and then dropped on reading, and the bool list comes back
    // as a string list. The whole double 3.0 is written as 3 and read back as an integer, and the
    // integer list keeps i[1]. 3.14159265 comes back as a double that the dump shows with 17
    // digits.
    EXPECT_EQ(dumpTree(back), QStringLiteral("anonymous{b=[\"true\",\"false\"],big=8589934592,d=d3.1415926500000002,"
                                             "il=i[1],keep=\"x\",whole=3}"));
}

// The object reader names the node from its second argument rather than anonymous.
TEST(HIntentJson, ObjectReaderNamesTheNodeAndRefusesNull)
{
    Json::Value value(Json::objectValue);
    value["x"] = 1;
    const QSharedPointer<CHIntent> node = CHIntent::toHIntentFromJsonObject(value, QStringLiteral("Named"));
    ASSERT_FALSE(node.isNull());
    EXPECT_EQ(dumpTree(node), QStringLiteral("Named{x=1}"));
    // A default Json::Value, which is null, gives a null pointer.
    EXPECT_TRUE(CHIntent::toHIntentFromJsonObject(Json::Value(), QStringLiteral("Named")).isNull());
    // An empty object gives an empty named node, unlike the text {}, which gives null.
    EXPECT_EQ(dumpTree(CHIntent::toHIntentFromJsonObject(Json::Value(Json::objectValue), QStringLiteral("E"))),
              QStringLiteral("E{}"));
}
