/*
 * Checks CHIntent as an in-memory tree of named members, each holding one typed value: a scalar,
 * text, a list of text, integers, doubles or bools, one child node, or a list of child nodes. The
 * tests cover type ids, getters that report success through a bool reference and give fixed
 * failure values otherwise, and setters that refuse a change of kind except between number kinds.
 * They also cover list appends, indexing and removal, deep copying and reparenting of children,
 * the class registry and factory, path lookup, and readers that must not copy nodes. Some tests
 * change process-wide state, namely the C string codec and the class registry.
 */
#include <gtest/gtest.h>

#include "global.h"
#include "hintent.h"
#include "testview.h"
#include "qtprinting.h"
#include "treedump.h"

#include <QMetaType>
#include <QScopedPointer>
#include <QtGlobal>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using orvtest::CTestView;
using orvtest::dumpTree;
using orvtest::leaf;

namespace {

// One node with a member of every value type.
QSharedPointer<CHIntent> everyType()
{
    // Ten members, one of each kind, under the name all; several tests rely on the list sizes
    // here, which are two texts, two children, two integers, one double and two bools.
    QSharedPointer<CHIntent> node(new CHIntent(QStringLiteral("all")));
    node->amm(QStringLiteral("bool"), true);
    node->amm(QStringLiteral("ll"), 42LL);
    node->amm(QStringLiteral("dbl"), 2.5);
    node->amm(QStringLiteral("str"), QStringLiteral("text"));
    node->amm(QStringLiteral("sl"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    // leaf builds a named node with one member; this one dumps as c{x=1}.
    node->amm(QStringLiteral("child"), leaf(QStringLiteral("c"), QStringLiteral("x"), 1));
    node->amm(QStringLiteral("children"), QList<QSharedPointer<CHIntent> >{leaf("i", "x", 1), leaf("i", "x", 2)});
    node->amm(QStringLiteral("il"), QList<long long>{1, -2});
    node->amm(QStringLiteral("dl"), QList<double>{0.5});
    node->amm(QStringLiteral("bl"), QList<bool>{true, false});
    return node;
}

}  // namespace

// Scalars report the standard QMetaType ids: 1 Bool, 4 LongLong, 6 Double, 10 QString and 11
// QStringList. The five custom kinds use the class's static ids, which must equal the ids
// QMetaType gives for their registered names. An absent or empty key gives 0.
TEST(HIntentTree, TypeIdsAndRegisteredNames)
{
    const QSharedPointer<CHIntent> node = everyType();
    EXPECT_EQ(node->type("bool"), 1);
    EXPECT_EQ(node->type("ll"), 4);
    EXPECT_EQ(node->type("dbl"), 6);
    EXPECT_EQ(node->type("str"), 10);
    EXPECT_EQ(node->type("sl"), 11);
    EXPECT_EQ(node->type("child"), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(node->type("children"), CHIntent::m_hintentlist_id);
    EXPECT_EQ(node->type("il"), CHIntent::m_intlist_id);
    EXPECT_EQ(node->type("dl"), CHIntent::m_doublelist_id);
    EXPECT_EQ(node->type("bl"), CHIntent::m_boollist_id);
    EXPECT_EQ(node->type("absent"), 0);
    EXPECT_EQ(node->type(""), 0);
    EXPECT_EQ(QMetaType::type("HSharedPtr"), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(QMetaType::type("HIntentList"), CHIntent::m_hintentlist_id);
    EXPECT_EQ(QMetaType::type("IntList"), CHIntent::m_intlist_id);
    EXPECT_EQ(QMetaType::type("DoubleList"), CHIntent::m_doublelist_id);
    EXPECT_EQ(QMetaType::type("BoolList"), CHIntent::m_boollist_id);
    // The ten members of everyType, each counted once.
    EXPECT_EQ(node->getMemberList().size(), 10);
}

// Each row gives the expected result of every single-value getter for one member, with ok checked
// separately for text, for bool and for the three numeric getters. Absent and empty keys,
// children, integer lists and two-element string lists give the fixed failure values with ok
// false. A one-element string list gives its element as text but fails as bool or number.
TEST(HIntentTree, SingleValueGettersConvertOrGiveTheFixedFailureValues)
{
    CHIntent node;
    node.amm("bTrue", true);
    node.amm("bFalse", false);
    node.amm("ll42", 42);
    node.amm("llBig", 4294967301LL);  // 2^32 + 5
    node.amm("llZero", 0);
    node.amm("d25", 2.5);
    node.amm("dM25", -2.5);
    node.amm("d04", 0.4);
    node.amm("dLong", 1234567.891);
    node.amm("sAbc", "abc");
    node.amm("s12", "12");
    node.amm("sFALSE", "FALSE");
    node.amm("sNo", "no");
    node.amm("sEmpty", "");
    node.amm("sZero", "0");
    node.amm("s25", "2.5");
    node.amm("sl1", QStringList{"one"});
    node.amm("sl2", QStringList{"a", "b"});
    node.amm("child", leaf("c", "x", 1));
    node.amm("il", QList<long long>{1});

    struct Row {
        const char* key;
        const char* gs;
        bool gsOk;
        bool gb;
        bool gbOk;
        qlonglong gll;
        int gi;
        bool numOk;  // gll, gi and gd
        double gd;
    };
    // A double becomes an integer by rounding half upwards, so 2.5 gives 3 and -2.5 gives -2, and
    // gi of 2^32 + 5 gives 5. As bools, 0.4 is false while 2.5 and -2.5 are true. Text FALSE,
    // empty text and 0 are false, while no and abc are true. Text that is not a whole number gives
    // integer 0, yet 2.5 still reads as a double.
    const Row rows[] = {
        {"absent", "", false, false, false, -3276890, -3276890, false, -65335.0},
        {"", "", false, false, false, -3276890, -3276890, false, -65335.0},
        {"bTrue", "true", true, true, true, 1, 1, true, 1.0},
        {"bFalse", "false", true, false, true, 0, 0, true, 0.0},
        {"ll42", "42", true, true, true, 42, 42, true, 42.0},
        {"llBig", "4294967301", true, true, true, 4294967301LL, 5, true, 4294967301.0},
        {"llZero", "0", true, false, true, 0, 0, true, 0.0},
        {"d25", "2.5", true, true, true, 3, 3, true, 2.5},
        {"dM25", "-2.5", true, true, true, -2, -2, true, -2.5},
        {"d04", "0.4", true, false, true, 0, 0, true, 0.4},
        {"dLong", "1234567.891", true, true, true, 1234568, 1234568, true, 1234567.891},
        {"sAbc", "abc", true, true, true, 0, 0, true, 0.0},
        {"s12", "12", true, true, true, 12, 12, true, 12.0},
        {"sFALSE", "FALSE", true, false, true, 0, 0, true, 0.0},
        {"sNo", "no", true, true, true, 0, 0, true, 0.0},
        {"sEmpty", "", true, false, true, 0, 0, true, 0.0},
        {"sZero", "0", true, false, true, 0, 0, true, 0.0},
        {"s25", "2.5", true, true, true, 0, 0, true, 2.5},
        {"sl1", "one", true, false, false, -3276890, -3276890, false, -65335.0},
        {"sl2", "", false, false, false, -3276890, -3276890, false, -65335.0},
        {"child", "", false, false, false, -3276890, -3276890, false, -65335.0},
        {"il", "", false, false, false, -3276890, -3276890, false, -65335.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const QString key = QString::fromLatin1(row.key);
        // ok starts as the opposite of the expected flag, so each check proves that the getter
        // wrote it.
        bool ok = !row.gsOk;
        EXPECT_EQ(node.gs(key, ok), QString::fromLatin1(row.gs));
        EXPECT_EQ(ok, row.gsOk);
        EXPECT_EQ(node.getStringMember(key, ok), QString::fromLatin1(row.gs));
        ok = !row.gbOk;
        EXPECT_EQ(node.gb(key, ok), row.gb);
        EXPECT_EQ(ok, row.gbOk);
        ok = !row.numOk;
        EXPECT_EQ(node.gll(key, ok), row.gll);
        EXPECT_EQ(ok, row.numOk);
        ok = !row.numOk;
        EXPECT_EQ(node.gi(key, ok), row.gi);
        EXPECT_EQ(ok, row.numOk);
        ok = !row.numOk;
        EXPECT_DOUBLE_EQ(node.gd(key, ok), row.gd);
        EXPECT_EQ(ok, row.numOk);
    }
    bool ok = true;
    // An absent member gives a null QString, not merely an empty one.
    EXPECT_TRUE(node.gs("absent", ok).isNull());
}

// Doubles beyond the qlonglong range clamp to its limits and NaN gives 0, all with ok true.
TEST(HIntentTree, DoublesOutsideTheIntegerRangeSaturate)
{
    CHIntent node;
    node.amm("huge", 1e300);
    node.amm("tiny", -1e300);
    node.amm("nan", std::nan(""));
    bool ok = false;
    EXPECT_EQ(node.gll("huge", ok), std::numeric_limits<qlonglong>::max());
    EXPECT_EQ(node.gll("tiny", ok), std::numeric_limits<qlonglong>::min());
    EXPECT_EQ(node.gll("nan", ok), 0);
    EXPECT_TRUE(ok);
    node.amm("ll", 1LL);
    // Storing a double onto an integer member is accepted, and the member then reads as the
    // maximum.
    EXPECT_TRUE(node.amm("ll", 1e300));
    EXPECT_EQ(node.gll("ll", ok), std::numeric_limits<qlonglong>::max());
}

// For each member of everyType, every list and child getter must succeed only on its own kind, and
// otherwise give an empty list or a null pointer with ok false. ghsw and ghsr are only checked for
// giving a non-null pointer on the child.
TEST(HIntentTree, ListAndChildGettersAcceptOnlyTheirOwnType)
{
    const QSharedPointer<CHIntent> node = everyType();
    const char* const keys[] = {"bool", "ll", "dbl", "str", "sl", "child", "children", "il", "dl", "bl"};
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        const QString key = QString::fromLatin1(k);
        bool ok = false;
        EXPECT_EQ(!node->gsl(key, ok).isEmpty(), key == "sl");
        EXPECT_EQ(ok, key == "sl");
        EXPECT_EQ(!node->gh(key, ok).isNull(), key == "child");
        EXPECT_EQ(ok, key == "child");
        EXPECT_EQ(!node->ghsw(key, ok).isNull(), key == "child");
        EXPECT_EQ(!node->ghsr(key, ok).isNull(), key == "child");
        EXPECT_EQ(node->ghl(key, ok).size(), key == "children" ? 2 : 0);
        EXPECT_EQ(ok, key == "children");
        EXPECT_EQ(node->gil(key, ok).size(), key == "il" ? 2 : 0);
        EXPECT_EQ(ok, key == "il");
        EXPECT_EQ(node->gdl(key, ok).size(), key == "dl" ? 1 : 0);
        EXPECT_EQ(ok, key == "dl");
        EXPECT_EQ(node->gbl(key, ok).size(), key == "bl" ? 2 : 0);
        EXPECT_EQ(ok, key == "bl");
    }
    bool ok = false;
    // Order and values of the bool and integer lists survive storing.
    EXPECT_EQ(node->gbl("bl", ok), (QList<bool>{true, false}));
    EXPECT_EQ(node->gil("il", ok), (QList<long long>{1, -2}));
}

// Each row stores a first value, then tries a second one on the same key and checks both the
// return value and the dump. A double onto an integer member truncates toward zero (2.7 gives 2,
// -2.7 gives -2), unlike integer reads of a double member, which round. An integer onto a double
// member becomes a double. Any other change of kind is refused.
TEST(HIntentTree, SettersRefuseOtherTypesAndConvertBetweenNumbers)
{
    using Store = std::function<bool(CHIntent&)>;
    const Store ll5 = [](CHIntent& n) { return n.amm("k", 5LL); };
    const Store int7 = [](CHIntent& n) { return n.amm("k", 7); };
    const Store ll7 = [](CHIntent& n) { return n.amm("k", 7LL); };
    const Store d25 = [](CHIntent& n) { return n.amm("k", 2.5); };
    const Store d27 = [](CHIntent& n) { return n.amm("k", 2.7); };
    const Store dM27 = [](CHIntent& n) { return n.amm("k", -2.7); };
    const Store bTrue = [](CHIntent& n) { return n.amm("k", true); };
    const Store text = [](CHIntent& n) { return n.amm("k", QStringLiteral("text")); };
    const Store other = [](CHIntent& n) { return n.amm("k", "other"); };
    const Store list = [](CHIntent& n) { return n.amm("k", QStringList{"a"}); };
    const Store ints = [](CHIntent& n) { return n.amm("k", QList<long long>{1}); };
    const Store child = [](CHIntent& n) { return n.amm("k", leaf("c", "x", 1)); };
    const Store children = [](CHIntent& n) { return n.amm("k", QList<QSharedPointer<CHIntent> >()); };
    struct Row {
        const char* name;
        Store first;
        Store second;
        bool stored;
        const char* after;
    };
    const Row rows[] = {
        {"double onto integer truncates", ll5, d27, true, "CHIntent{k=2}"},
        {"negative double onto integer", ll5, dM27, true, "CHIntent{k=-2}"},
        {"long long onto double", d25, ll7, true, "CHIntent{k=d7}"},
        {"int onto double", d25, int7, true, "CHIntent{k=d7}"},
        {"integer replaced", ll5, int7, true, "CHIntent{k=7}"},
        {"text replaced", text, other, true, "CHIntent{k=\"other\"}"},
        {"text onto bool", bTrue, text, false, "CHIntent{k=true}"},
        {"bool onto integer", ll5, bTrue, false, "CHIntent{k=5}"},
        {"list onto text", text, list, false, "CHIntent{k=\"text\"}"},
        {"text onto list", list, text, false, "CHIntent{k=[\"a\"]}"},
        {"int list onto list", list, ints, false, "CHIntent{k=[\"a\"]}"},
        {"text onto child", child, text, false, "CHIntent{k=c{x=1}}"},
        {"child onto text", text, child, false, "CHIntent{k=\"text\"}"},
        {"child list onto child", child, children, false, "CHIntent{k=c{x=1}}"},
        {"child replaced", child, child, true, "CHIntent{k=c{x=1}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CHIntent node;
        ASSERT_TRUE(row.first(node));
        // A false return must leave the first value in place, as the after column shows.
        EXPECT_EQ(row.second(node), row.stored);
        EXPECT_EQ(dumpTree(&node), QString::fromLatin1(row.after));
    }
}

// An empty key is refused by every overload of amm, addModifyMember and append, a null child is
// refused even under a valid key, and none of these calls leaves a member behind.
TEST(HIntentTree, EverySetterAndAppendRefusesAnEmptyKey)
{
    CHIntent node;
    const QSharedPointer<CHIntent> child = leaf("c", "x", 1);
    EXPECT_FALSE(node.amm("", QStringLiteral("x")));
    EXPECT_FALSE(node.amm("", "x"));
    EXPECT_FALSE(node.amm("", std::string("x")));
    EXPECT_FALSE(node.amm("", true));
    EXPECT_FALSE(node.amm("", 1));
    EXPECT_FALSE(node.amm("", 1LL));
    EXPECT_FALSE(node.amm("", 1.5));
    EXPECT_FALSE(node.amm("", QStringList{"a"}));
    EXPECT_FALSE(node.amm("", QList<long long>{1}));
    EXPECT_FALSE(node.amm("", QList<double>{1}));
    EXPECT_FALSE(node.amm("", QList<bool>{true}));
    EXPECT_FALSE(node.amm("", child));
    EXPECT_FALSE(node.amm("", child.data()));
    EXPECT_FALSE(node.amm("", QList<QSharedPointer<CHIntent> >{child}));
    EXPECT_FALSE(node.addModifyMember("", QStringLiteral("x")));
    EXPECT_FALSE(node.append("", child));
    EXPECT_FALSE(node.append("", QStringLiteral("x")));
    EXPECT_TRUE(node.getMemberList().isEmpty());
    EXPECT_FALSE(node.hasMember(""));
    EXPECT_FALSE(node.amm("k", QSharedPointer<CHIntent>()));
    EXPECT_FALSE(node.amm("k", static_cast<const CHIntent*>(nullptr)));
    EXPECT_TRUE(node.getMemberList().isEmpty());
}

// Until the codec is switched, a C string is read one byte per character, so the two bytes of one
// UTF-8 character become two characters. A std::string stops at its first NUL, which gives ab from
// five bytes. After setCStringCodecUtf8, both forms decode as UTF-8.
TEST(HIntentTree, CStringSettersFollowTheProcessCodec)
{
    CHIntent node;
    bool ok = false;
    node.amm("latin", "caf\xc3\xa9");
    node.amm("cut", std::string("ab\0cd", 5));
    EXPECT_EQ(node.gs("latin", ok), QString::fromUtf8("caf\xc3\x83\xc2\xa9"));
    EXPECT_EQ(node.gs("cut", ok), QStringLiteral("ab"));
    // The switch goes through CGlobal and is not undone in this test.
    CGlobal::setCStringCodecUtf8();
    node.amm("utf8", "caf\xc3\xa9");
    node.amm("std", std::string("caf\xc3\xa9"));
    EXPECT_EQ(node.gs("utf8", ok), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(node.gs("std", ok), QString::fromUtf8("caf\xc3\xa9"));
}

// Common argument forms must reach the intended overload: a string literal stores text, an int
// stores a 64-bit integer, and a shared or raw pointer to a CHIntent subclass stores a child.
TEST(HIntentTree, CommonCallFormsPickTheIntendedOverload)
{
    CHIntent node;
    const QSharedPointer<CTestView> view(new CTestView());
    view->amm("x", 1);
    CTestView plainView;
    EXPECT_TRUE(node.amm("literal", "text"));
    EXPECT_TRUE(node.amm("int", 5));
    EXPECT_TRUE(node.amm("view", view));
    EXPECT_TRUE(node.addModifyMember("viewLong", view));
    EXPECT_TRUE(node.amm("viewPtr", &plainView));
    EXPECT_TRUE(node.amm("list", QList<QSharedPointer<CHIntent> >()));
    EXPECT_TRUE(node.append("list", view));
    EXPECT_EQ(node.type("literal"), 10);
    EXPECT_EQ(node.type("int"), 4);
    EXPECT_EQ(node.type("view"), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(node.type("viewLong"), CHIntent::m_hsharedptr_id);
    EXPECT_EQ(node.type("viewPtr"), CHIntent::m_hsharedptr_id);
    bool ok = false;
    // Stored copies keep their class.
    EXPECT_NE(dynamic_cast<CTestView*>(node.gh("view", ok).data()), nullptr);
    EXPECT_NE(dynamic_cast<CTestView*>(node.ghlAt("list", 0, ok).data()), nullptr);
    EXPECT_NE(node.gh("view", ok).data(), view.data());

    // A tree assigned to a view: the view takes the tree's name and members.
    QSharedPointer<CHIntent> tree(new CHIntent(QStringLiteral("anonymous")));
    tree->amm("Mode", "autostage");
    tree->amm("child", leaf("c", "x", 1));
    // Assigning a CHIntent to a CTestView copies its name and members deeply, and the copied
    // children take the view as parent.
    plainView = *tree;
    EXPECT_EQ(dumpTree(&plainView), QStringLiteral("anonymous{Mode=\"autostage\",child=c{x=1}}"));
    EXPECT_NE(plainView.gh("child", ok).data(), tree->gh("child", ok).data());
    EXPECT_EQ(plainView.gh("child", ok)->getParent(), &plainView);
}

// amm stores a copy of the child given, so the later change to mine is not seen. The pointer
// returned for the key is the stored node itself, so changes made through it are seen.
TEST(HIntentTree, ChildrenAreStoredAsCopiesAndHandedOutAsStored)
{
    CHIntent tree;
    QSharedPointer<CHIntent> mine = leaf("c", "x", 1);
    ASSERT_TRUE(tree.amm("child", mine));
    mine->amm("x", 99);
    bool ok = false;
    const QSharedPointer<CHIntent> stored = tree.gh("child", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stored->gi("x", ok), 1);
    EXPECT_EQ(stored->getParent(), &tree);
    stored->amm("x", 7);
    EXPECT_EQ(tree.gh("child", ok)->gi("x", ok), 7);

    const QList<QSharedPointer<CHIntent> > withNulls{QSharedPointer<CHIntent>(), leaf("a", "x", 1),
                                                      QSharedPointer<CHIntent>(), leaf("b", "x", 2)};
    // Null entries in a node list are dropped, which leaves two copies parented to the tree.
    ASSERT_TRUE(tree.amm("list", withNulls));
    EXPECT_EQ(dumpTree(tree.gh("child", ok)), QStringLiteral("c{x=7}"));
    const QList<QSharedPointer<CHIntent> > list = tree.ghl("list", ok);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0)->getParent(), &tree);
    EXPECT_NE(list.at(1).data(), withNulls.at(3).data());

    // An empty node list still stores a member of the node-list kind.
    ASSERT_TRUE(tree.amm("empty", QList<QSharedPointer<CHIntent> >()));
    EXPECT_EQ(tree.type("empty"), CHIntent::m_hintentlist_id);
    EXPECT_EQ(tree.lcount("empty"), 0);

    // A node removed from the tree survives with its holder.
    EXPECT_TRUE(tree.removeMember("child"));
    EXPECT_FALSE(tree.removeMember("child"));
    EXPECT_EQ(stored->gi("x", ok), 7);
}

// append only extends an existing list of the matching kind: appending to a missing key fails
// without creating it, and a value of another kind or a null node also fails. Each appended node,
// whether passed shared or raw, is stored as its own copy and parented to the node.
TEST(HIntentTree, AppendsNeedAnExistingListOfTheirType)
{
    CHIntent node;
    const QSharedPointer<CHIntent> child = leaf("c", "x", 1);
    EXPECT_FALSE(node.append("nodes", child));
    EXPECT_FALSE(node.hasMember("nodes"));
    node.amm("nodes", QList<QSharedPointer<CHIntent> >());
    node.amm("texts", QStringList());
    node.amm("ints", QList<long long>());
    node.amm("doubles", QList<double>());
    node.amm("bools", QList<bool>());
    EXPECT_TRUE(node.append("nodes", child));
    EXPECT_TRUE(node.append("nodes", child.data()));
    EXPECT_FALSE(node.append("nodes", QSharedPointer<CHIntent>()));
    EXPECT_TRUE(node.append("texts", QStringLiteral("t")));
    EXPECT_TRUE(node.append("ints", 5LL));
    EXPECT_TRUE(node.append("doubles", 0.5));
    EXPECT_TRUE(node.append("bools", true));
    EXPECT_FALSE(node.append("texts", 5LL));
    EXPECT_FALSE(node.append("ints", QStringLiteral("t")));
    EXPECT_FALSE(node.append("bools", 0.5));
    EXPECT_FALSE(node.append("doubles", child));
    EXPECT_EQ(dumpTree(&node),
              QStringLiteral("CHIntent{bools=b[true],doubles=d[0.5],ints=i[5],nodes=[c{x=1},c{x=1}],texts=[\"t\"]}"));
    bool ok = false;
    EXPECT_EQ(node.ghlAt("nodes", 1, ok)->getParent(), &node);
    EXPECT_NE(node.ghlAt("nodes", 1, ok).data(), child.data());
}

// The copy constructor copies the whole tree, keeps the source's name and parent, and reparents
// every copied child, grandchild and list element to its new owner; changes to the copy do not
// reach the source.
TEST(HIntentTree, DeepCopyAssignmentAndClear)
{
    CHIntent parentNode(QStringLiteral("parent"));
    QSharedPointer<CHIntent> source = everyType();
    source->setParent(&parentNode);
    bool ok = false;
    source->gh("child", ok)->amm("grand", leaf("g", "y", 3));

    CHIntent copy(*source);
    EXPECT_EQ(dumpTree(&copy), dumpTree(source));
    EXPECT_EQ(copy.getName(), QStringLiteral("all"));
    EXPECT_EQ(copy.getParent(), &parentNode);
    const QSharedPointer<CHIntent> copiedChild = copy.gh("child", ok);
    EXPECT_NE(copiedChild.data(), source->gh("child", ok).data());
    EXPECT_EQ(copiedChild->getParent(), &copy);
    EXPECT_EQ(copiedChild->gh("grand", ok)->getParent(), copiedChild.data());
    EXPECT_EQ(copy.ghlAt("children", 0, ok)->getParent(), &copy);
    copiedChild->amm("x", 50);
    EXPECT_EQ(source->gh("child", ok)->gi("x", ok), 1);

    // clone must give the same tree and parent as the copy; instance gives an empty node with the
    // default name.
    const QScopedPointer<CHIntent> cloned(source->clone());
    EXPECT_EQ(dumpTree(cloned.data()), dumpTree(source));
    EXPECT_EQ(cloned->getParent(), &parentNode);
    const QScopedPointer<CHIntent> fresh(source->instance());
    EXPECT_EQ(dumpTree(fresh.data()), QStringLiteral("CHIntent{}"));

    CHIntent target(QStringLiteral("target"));
    target.amm("old", 1);
    // Assignment replaces the old members and also takes over the source's parent.
    target = *source;
    EXPECT_EQ(dumpTree(&target), dumpTree(source));
    EXPECT_EQ(target.getParent(), &parentNode);

    // Assigning a node to itself, or a node its own tree holds, loses nothing.
    target = target;
    // The self-assignment just above must leave the tree whole.
    EXPECT_EQ(dumpTree(&target), dumpTree(source));
    CHIntent* const inner = target.gh("child", ok).data();
    // Only a raw pointer to inner is kept, so inner lives only inside target, yet the assignment
    // must still leave target holding inner's content.
    target = *inner;
    EXPECT_EQ(dumpTree(&target), QStringLiteral("c{grand=g{y=3},x=1}"));

    CHIntent defaulted;
    EXPECT_EQ(defaulted.getName(), QStringLiteral("CHIntent"));
    EXPECT_EQ(defaulted.getParent(), nullptr);
    // clearHIntent empties the name, parent and members and leaves both locks free, as the two try
    // calls show.
    target.clearHIntent();
    EXPECT_TRUE(target.getName().isEmpty());
    EXPECT_EQ(target.getParent(), nullptr);
    EXPECT_TRUE(target.getMemberList().isEmpty());
    EXPECT_TRUE(target.tryReadlock());
    EXPECT_TRUE(target.tryWritelock());
}

// changeBasicToList wraps a scalar or a child into a one-element list of the matching kind. It
// refuses members that are already lists, b after its conversion included, and absent keys.
TEST(HIntentTree, ChangeBasicToList)
{
    CHIntent node;
    node.amm("b", true);
    node.amm("d", 2.5);
    node.amm("s", "t");
    node.amm("l", 5);
    node.amm("sl", QStringList{"a"});
    node.amm("c", leaf("c", "x", 1));
    bool ok = false;
    const QSharedPointer<CHIntent> before = node.gh("c", ok);
    for (const char* key : {"b", "d", "s", "l", "c"})
        EXPECT_TRUE(node.changeBasicToList(key)) << key;
    EXPECT_FALSE(node.changeBasicToList("sl"));
    EXPECT_FALSE(node.changeBasicToList("b"));
    EXPECT_FALSE(node.changeBasicToList("absent"));
    EXPECT_EQ(dumpTree(&node), QStringLiteral("CHIntent{b=b[true],c=[c{x=1}],d=d[2.5],l=i[5],s=[\"t\"],sl=[\"a\"]}"));
    // The list holds a copy: the node handed out before belongs to the tree no more.
    before->amm("x", 9);
    // The child handed out before the conversion no longer belongs to the tree, so the list
    // element still holds 1 and has the node as parent.
    EXPECT_EQ(node.ghlAt("c", 0, ok)->gi("x", ok), 1);
    EXPECT_EQ(node.ghlAt("c", 0, ok)->getParent(), &node);
}

// Indexed getters give fixed failure values with ok false for an index past the end, a negative
// index or a member of another kind. Node lists give out the stored node, so a change made through
// one getter shows through the others.
TEST(HIntentTree, IndexedGettersCountAndRemove)
{
    const QSharedPointer<CHIntent> node = everyType();
    node->amm("il", QList<long long>{10, 20, 30});
    struct Row {
        long long index;
        long long value;
        bool ok;
    };
    // Index 3 is one past the end of the three-element list.
    for (const Row& row : {Row{0, 10, true}, Row{2, 30, true}, Row{3, -32768, false}, Row{-1, -32768, false}}) {
        bool ok = !row.ok;
        EXPECT_EQ(node->gilAt("il", row.index, ok), row.value) << row.index;
        EXPECT_EQ(ok, row.ok) << row.index;
    }
    bool ok = true;
    EXPECT_EQ(node->gilAt("dl", 0, ok), -32768);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(node->gdlAt("bool", 0, ok), -65335.0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(node->gdlAt("dl", 0, ok), 0.5);
    EXPECT_TRUE(node->gblAt("bl", 0, ok));
    EXPECT_FALSE(node->gblAt("bl", 2, ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(node->gslAt("sl", 1, ok), QStringLiteral("b"));
    EXPECT_TRUE(node->gslAt("sl", 2, ok).isEmpty());
    EXPECT_TRUE(node->ghlAt("children", 2, ok).isNull());
    node->ghlAt("children", 1, ok)->amm("x", 77);
    EXPECT_EQ(node->ghlAtsw("children", 1, ok)->gi("x", ok), 77);
    EXPECT_EQ(node->ghlAtsr("children", 1, ok)->gi("x", ok), 77);

    // lcount gives -1 for members that are not lists and for absent keys.
    EXPECT_EQ(node->lcount("bool"), -1);
    EXPECT_EQ(node->lcount("absent"), -1);
    EXPECT_EQ(node->lcount("il"), 3);
    EXPECT_EQ(node->lcount("children"), 2);
    // lremove refuses bad indexes, non-lists and absent keys; removing the only element of dl
    // keeps the member with count 0.
    EXPECT_FALSE(node->lremove("il", 3));
    EXPECT_FALSE(node->lremove("il", -1));
    EXPECT_FALSE(node->lremove("bool", 0));
    EXPECT_FALSE(node->lremove("absent", 0));
    EXPECT_TRUE(node->lremove("il", 1));
    EXPECT_TRUE(node->lremove("children", 0));
    EXPECT_TRUE(node->lremove("sl", 0));
    EXPECT_TRUE(node->lremove("dl", 0));
    EXPECT_TRUE(node->lremove("bl", 1));
    EXPECT_TRUE(node->hasMember("dl"));
    EXPECT_EQ(node->lcount("dl"), 0);
    EXPECT_EQ(node->gil("il", ok), (QList<long long>{10, 30}));
    EXPECT_EQ(dumpTree(node->ghlAt("children", 0, ok)), QStringLiteral("i{x=77}"));
    EXPECT_EQ(node->gsl("sl", ok), QStringList{"b"});
    EXPECT_EQ(node->gbl("bl", ok), QList<bool>{true});
}

// The target is a QMetaType id, with 1 Bool, 4 LongLong, 6 Double, 10 QString and 11 QStringList.
// Scalar conversions follow the getter rules (text x to integer gives 0, text no to bool gives
// true, 2.5 to integer gives 3, 0.4 to bool gives false) and still report success. A list target,
// a list or child member, and an absent key fail and change nothing.
TEST(HIntentTree, ChangeMemberToType)
{
    struct Row {
        const char* name;
        std::function<void(CHIntent&)> make;
        int target;
        bool result;
        const char* after;
    };
    const Row rows[] = {
        {"text 12 to integer", [](CHIntent& n) { n.amm("k", "12"); }, 4, true, "CHIntent{k=12}"},
        {"text x to integer", [](CHIntent& n) { n.amm("k", "x"); }, 4, true, "CHIntent{k=0}"},
        {"text to double", [](CHIntent& n) { n.amm("k", "0.25"); }, 6, true, "CHIntent{k=d0.25}"},
        {"text no to bool", [](CHIntent& n) { n.amm("k", "no"); }, 1, true, "CHIntent{k=true}"},
        {"double 2.5 to integer", [](CHIntent& n) { n.amm("k", 2.5); }, 4, true, "CHIntent{k=3}"},
        {"double 0.4 to bool", [](CHIntent& n) { n.amm("k", 0.4); }, 1, true, "CHIntent{k=false}"},
        {"integer to double", [](CHIntent& n) { n.amm("k", 3); }, 6, true, "CHIntent{k=d3}"},
        {"bool to text", [](CHIntent& n) { n.amm("k", true); }, 10, true, "CHIntent{k=\"true\"}"},
        {"double to text", [](CHIntent& n) { n.amm("k", 0.1); }, 10, true, "CHIntent{k=\"0.1\"}"},
        {"own type", [](CHIntent& n) { n.amm("k", 5); }, 4, true, "CHIntent{k=5}"},
        {"to text list", [](CHIntent& n) { n.amm("k", 5); }, 11, false, "CHIntent{k=5}"},
        {"text list", [](CHIntent& n) { n.amm("k", QStringList{"1"}); }, 4, false, "CHIntent{k=[\"1\"]}"},
        {"child", [](CHIntent& n) { n.amm("k", leaf("c", "x", 1)); }, 10, false, "CHIntent{k=c{x=1}}"},
        {"absent", [](CHIntent&) {}, 4, false, "CHIntent{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CHIntent node;
        row.make(node);
        EXPECT_EQ(node.changeMemberToType("k", row.target), row.result);
        EXPECT_EQ(dumpTree(&node), QString::fromLatin1(row.after));
    }
}

namespace {
// Holds the messages Qt passes to the installed handler, so the output of dumpRegisteredClasses
// can be checked.
QStringList g_debugLines;
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_debugLines << message;
}
}  // namespace

// The registry and the codec setting are static, so this test expects no class registered yet and
// the codec not yet switched. That holds only when no earlier test in the same process has
// registered CTestView or switched the codec.
TEST(HIntentTree, ClassRegistryAndFactory)
{
    g_debugLines.clear();
    qInstallMessageHandler(captureDebug);
    EXPECT_FALSE(CHIntent::isClassRegistered("CTestView"));
    EXPECT_TRUE(CHIntent::getRegisteredClass("CTestView").isNull());
    CHIntent::dumpRegisteredClasses();
    EXPECT_TRUE(g_debugLines.isEmpty());
    // For an unregistered name, factory gives a plain CHIntent named after it only when its flag
    // allows, and nullptr otherwise.
    const QScopedPointer<CHIntent> plain(CHIntent::factory("Plain", true));
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain->getName(), QStringLiteral("Plain"));
    EXPECT_EQ(CHIntent::factory("Plain", false), nullptr);
    EXPECT_FALSE(CGlobal::cStringCodecIsUtf8());

    QSharedPointer<CHIntent> first(new CTestView());
    first->setName(QStringLiteral("first"));
    QSharedPointer<CHIntent> second(new CTestView());
    // The first prototype under a name is kept and the second registration is ignored. A null
    // prototype registers nothing, and after registering, the codec reports UTF-8.
    CHIntent::registerClass("CTestView", first);
    CHIntent::registerClass("CTestView", second);
    CHIntent::registerClass("Nothing", QSharedPointer<CHIntent>());
    EXPECT_TRUE(CGlobal::cStringCodecIsUtf8());
    EXPECT_TRUE(CHIntent::isClassRegistered("CTestView"));
    // Lookup by class name is case-sensitive.
    EXPECT_FALSE(CHIntent::isClassRegistered("ctestview"));
    EXPECT_FALSE(CHIntent::isClassRegistered("Nothing"));
    EXPECT_EQ(CHIntent::getRegisteredClass("CTestView").data(), first.data());
    // For a registered name, factory returns a new, member-less CTestView named after the class
    // rather than after the prototype, whatever the flag.
    for (bool plainAllowed : {true, false}) {
        const QScopedPointer<CHIntent> made(CHIntent::factory("CTestView", plainAllowed));
        ASSERT_FALSE(made.isNull());
        EXPECT_NE(dynamic_cast<CTestView*>(made.data()), nullptr);
        EXPECT_EQ(made->getName(), QStringLiteral("CTestView"));
        EXPECT_TRUE(made->getMemberList().isEmpty());
    }
    CHIntent::dumpRegisteredClasses();
    qInstallMessageHandler(nullptr);
    // The handler is restored before comparing; the dump gives one line per registered class, with
    // the class name and the prototype's name quoted.
    EXPECT_EQ(g_debugLines, QStringList{QStringLiteral("\"CTestView\" = \"first\" ")});
}

// membersCopy returns false when no member is copied, so a source holding only skipped keys, such
// as h_id and value__attr, fails. It also returns false when either pointer is null.
TEST(HIntentTree, MembersCopy)
{
    QSharedPointer<CHIntent> source(new CHIntent());
    QSharedPointer<CHIntent> target(new CHIntent(QStringLiteral("target")));
    source->amm("h_id", "1");
    source->amm("value__attr", "2");
    EXPECT_FALSE(CHIntent::membersCopy(source, target, QStringList()));
    EXPECT_TRUE(target->getMemberList().isEmpty());
    EXPECT_FALSE(CHIntent::membersCopy(QSharedPointer<CHIntent>(), target, QStringList()));
    EXPECT_FALSE(CHIntent::membersCopy(source, QSharedPointer<CHIntent>(), QStringList()));
    EXPECT_FALSE(source->membersCopy(QSharedPointer<CHIntent>(), QStringList()));

    source = everyType();
    for (const char* key : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at", "x__attr"})
        source->amm(key, "skip");
    source->amm("Mode", "skip");
    source->amm("mode", "copied");
    source->amm("big", 4294967297LL);  // 2^32 + 1
    target->amm("bool", "kept text");
    target->amm("untouched", 1);
    // Keys in the exclusion list match by exact case, so Mode is skipped and mode is copied. A
    // target member of another kind, bool here, keeps its value, and members only the target has
    // stay. Children are copied deeply and reparented to the target.
    EXPECT_TRUE(source->membersCopy(target, QStringList{"Mode"}));
    EXPECT_EQ(dumpTree(target),
              QStringLiteral("target{big=4294967297,bl=b[true,false],bool=\"kept text\",child=c{x=1},"
                             "children=[i{x=1},i{x=2}],dbl=d2.5,dl=d[0.5],il=i[1,-2],ll=42,mode=\"copied\","
                             "sl=[\"a\",\"b\"],str=\"text\",untouched=1}"));
    bool ok = false;
    EXPECT_EQ(target->gh("child", ok)->getParent(), target.data());
    EXPECT_NE(target->gh("child", ok).data(), source->gh("child", ok).data());
    EXPECT_EQ(target->ghlAt("children", 0, ok)->getParent(), target.data());
}

// getTreePathHIntent follows child names from the root and returns the stored node itself. It
// gives null when a step names a non-child member or a missing key, when the path goes past a
// leaf, and for an empty path.
TEST(HIntentTree, TreePaths)
{
    CHIntent root;
    root.amm("a", leaf("a", "x", 1));
    bool ok = false;
    root.gh("a", ok)->amm("b", leaf("b", "y", 2));
    root.gh("a", ok)->amm("text", "t");
    EXPECT_EQ(root.getTreePathHIntent({"a"}).data(), root.gh("a", ok).data());
    EXPECT_EQ(dumpTree(root.getTreePathHIntent({"a", "b"})), QStringLiteral("b{y=2}"));
    EXPECT_TRUE(root.getTreePathHIntent({"a", "text"}).isNull());
    EXPECT_TRUE(root.getTreePathHIntent({"a", "missing"}).isNull());
    EXPECT_TRUE(root.getTreePathHIntent({"a", "b", "x"}).isNull());
    EXPECT_TRUE(root.getTreePathHIntent({}).isNull());
}

namespace {
// A registered node class that counts the copies made of its nodes.
class CCountedNode : public CHIntent
{
public:
    // Copies are counted only in the copy constructor, so clone, which goes through it, is counted
    // while instance is not.
    CCountedNode() : CHIntent(QStringLiteral("Counted")) {}
    CCountedNode(const CCountedNode& other) : CHIntent(other) { ++copies; }
    using CHIntent::operator=;
    CCountedNode* clone() const override { return new CCountedNode(*this); }
    CCountedNode* instance() const override { return new CCountedNode(); }
    // Shared by every node of the class and reset for each row.
    static int copies;
};
int CCountedNode::copies = 0;
}  // namespace

// A reader builds each node once and hands it to its parent as it is: copying every subtree
// into its parent made reading a large controller answer take time quadratic in its nesting.
TEST(HIntentTree, ReadersBuildEveryNodeOnce)
{
    // Counted nodes come from this registered prototype. The count must stay at zero after
    // reading, so no counted node may be copy-constructed, either directly or through clone.
    CHIntent::registerClass(QStringLiteral("Counted"), QSharedPointer<CHIntent>(new CCountedNode()));
    struct Row {
        const char* name;
        std::function<QSharedPointer<CHIntent>()> read;
        const char* tree;
    };
    const Row rows[] = {
        {"JSON",
         [] {
             // JSON names each child after its key, so the list elements under Counted2 are named
             // Counted2.
             return CHIntent::toHIntentFromJson(
                 QStringLiteral(R"({"Counted":{"Counted":{"Counted":{"x":1}}},"Counted2":[{"y":1}]})"));
         },
         "anonymous{Counted=Counted{Counted=Counted{Counted=Counted{x=1}}},Counted2=[Counted2{y=1}]}"},
        {"typed XML",
         [] {
             // Typed XML gives each node's class in its CType attribute, and each member's name
             // and kind in a Member element.
             return CHIntent::toHIntent(QStringLiteral(
                 R"(<CHIntent CType="Counted"><Member Name="a" Type="CHIntent"><CHIntent CType="Counted">)"
                 R"(<Member Name="b" Type="HIntentList"><CHIntent CType="Counted"/><CHIntent CType="Counted"/>)"
                 R"(</Member></CHIntent></Member></CHIntent>)"));
         },
         "Counted{a=Counted{b=[Counted{},Counted{}]}}"},
        {"plain XML, typed variant",
         [] {
             // Plain XML turns element names into node names, repeated siblings into a node list
             // and element text into string values.
             return CHIntent::iToHIntentFromNormalXML(QStringLiteral(
                 "<Counted><Counted><Counted><x>1</x></Counted><Counted><x>2</x></Counted></Counted></Counted>"));
         },
         "Counted{Counted=Counted{Counted=[Counted{x=\"1\"},Counted{x=\"2\"}]}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset per row, so each reader is counted on its own.
        CCountedNode::copies = 0;
        const QSharedPointer<CHIntent> tree = row.read();
        EXPECT_EQ(dumpTree(tree), QString::fromUtf8(row.tree));
        EXPECT_EQ(CCountedNode::copies, 0);
    }
}
