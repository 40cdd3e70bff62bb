#include <gtest/gtest.h>

#include "../hintent/treedump.h"
#include "hintent.h"
#include "hxtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "orvtoolsdeployresultns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "orvtoolssysteminventoryns.h"
#include "tasksettingsns.h"
#include "testsupport.h"

#include <QScopedPointer>

#include <type_traits>

using orvtest::dumpTree;

namespace {

const char kTaskList[] =
    R"({"TaskSettings": [{"Properties": {"BaselineSettings": {"Type": "BIOS", "Order": 1, "ProgramName": "bios/p"},
                                         "TaskResults": {"TaskState": "Idle", "MessageID": ""}}}]})";

QString fromTemplate(const char* file)
{
    return QString::fromUtf8(orvtest::readBytes(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas/") + QLatin1String(file)));
}

// The JSON each view is filled from: its shipped page, or a small body of its namespace.
template <class View>
struct Sample;
template <>
struct Sample<CORVToolsNS> {
    static QString json() { return fromTemplate("ORVZELT.json"); }
    static const char* name() { return "CORVToolsNS"; }
};
template <>
struct Sample<CORVToolsSettingsNS> {
    static QString json() { return fromTemplate("ORVZELTSettings.json"); }
    static const char* name() { return "CORVToolsSettingsNS"; }
};
template <>
struct Sample<CORVToolsSystemInventoryNS> {
    static QString json()
    {
        return QStringLiteral(R"({"ComponentCount": 2, "NodeStatus": "ReadyToDeploy", "HasOmittedComponents": false,
                                  "ComponentInventory": [{"ComponentName": "a"}, {"ComponentName": "b"}]})");
    }
    static const char* name() { return "CORVToolsSystemInventoryNS"; }
};
template <>
struct Sample<CTaskSettingsNS> {
    static QString json() { return QLatin1String(kTaskList); }
    static const char* name() { return "CTaskSettingsNS"; }
};
template <>
struct Sample<COperatingSystemSettingsNS> {
    static QString json()
    {
        return QStringLiteral(R"({"BaselineUri": "None", "InstallType": "Stage", "ForceInstall": false,
                                  "InstallState": {"State": "Idle", "MessageID": "", "InstalledStateTimestamp": ""}})");
    }
    static const char* name() { return "COperatingSystemSettingsNS"; }
};
template <>
struct Sample<CHXTaskSettingsNS> {
    static QString json() { return QLatin1String(kTaskList); }
    static const char* name() { return "CHXTaskSettingsNS"; }
};
template <>
struct Sample<CORVToolsDeployResultNS> {
    static QString json() { return QStringLiteral(R"({"Result": "Success", "Count": 3})"); }
    static const char* name() { return "CORVToolsDeployResultNS"; }
};

template <class View>
class ViewCopy : public ::testing::Test
{
};

using Views = ::testing::Types<CORVToolsNS, CORVToolsSettingsNS, CORVToolsSystemInventoryNS, CTaskSettingsNS,
                               COperatingSystemSettingsNS, CHXTaskSettingsNS, CORVToolsDeployResultNS>;
TYPED_TEST_SUITE(ViewCopy, Views);

}  // namespace

static_assert(std::is_abstract<CHIntentInheritor>::value, "the common base of the views stays abstract");

TYPED_TEST(ViewCopy, BuiltFromJsonAssignedBothWaysAndClonedKeepingItsClass)
{
    using View = TypeParam;
    const QString name = QLatin1String(Sample<View>::name());

    const View empty;
    EXPECT_EQ(empty.getName(), name);
    EXPECT_TRUE(empty.getMemberList().isEmpty());
    EXPECT_EQ(empty.getParent(), nullptr);

    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(Sample<View>::json());
    ASSERT_TRUE(tree);
    ASSERT_FALSE(tree->getMemberList().isEmpty());
    View view;
    view = *tree;
    EXPECT_EQ(view.getName(), QStringLiteral("anonymous"));
    EXPECT_EQ(dumpTree(&view), dumpTree(tree.data()));

    // Back into a plain tree, and through the JSON form again.
    CHIntent plain;
    plain = view;
    EXPECT_EQ(dumpTree(&plain), dumpTree(tree.data()));
    EXPECT_EQ(dumpTree(CHIntent::toHIntentFromJson(view.toJsonFromHIntent()).data()), dumpTree(tree.data()));

    // Copies are deep and keep the class, the name and the parent.
    view.setParent(&plain);
    const CHIntent& asTree = view;
    QScopedPointer<CHIntent> clone(asTree.clone());
    ASSERT_NE(dynamic_cast<View*>(clone.data()), nullptr);
    EXPECT_EQ(clone->getParent(), &plain);
    EXPECT_EQ(dumpTree(clone.data()), dumpTree(&view));
    View copy(view);
    copy.amm(QStringLiteral("Extra"), 1);
    EXPECT_FALSE(view.hasMember(QStringLiteral("Extra")));
    View assigned;
    assigned = copy;
    EXPECT_EQ(dumpTree(&assigned), dumpTree(&copy));

    QScopedPointer<CHIntent> fresh(asTree.instance());
    ASSERT_NE(dynamic_cast<View*>(fresh.data()), nullptr);
    EXPECT_EQ(fresh->getName(), name);
    EXPECT_TRUE(fresh->getMemberList().isEmpty());

    // Stored as a child, the view stays a view.
    CHIntent holder;
    ASSERT_TRUE(holder.amm(QStringLiteral("ns"), static_cast<const CHIntent*>(&view)));
    bool ok = false;
    EXPECT_NE(dynamic_cast<View*>(holder.gh(QStringLiteral("ns"), ok).data()), nullptr);
}

TEST(ViewCopy, ViewsCopyFromOtherViews)
{
    CORVToolsSettingsNS settings;
    settings = *CHIntent::toHIntentFromJson(fromTemplate("ORVZELTSettings.json"));
    const CHIntentInheritor& source = settings;
    const CORVToolsNS orvzelt(source);
    const CTaskSettingsNS tasks(source);
    const CHXTaskSettingsNS hxTasks(source);
    const CORVToolsSettingsNS same(source);
    for (const CHIntent* copy : {static_cast<const CHIntent*>(&orvzelt), static_cast<const CHIntent*>(&tasks),
                                 static_cast<const CHIntent*>(&hxTasks), static_cast<const CHIntent*>(&same)})
        EXPECT_EQ(dumpTree(copy), dumpTree(&settings));
}
