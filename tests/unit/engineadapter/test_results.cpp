// The installation's results merged into the staged inventory, the activation's results, and the
// older "DeployResults" reader.

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include "engineadaptertest.h"
#include "orvtoolsconstants.h"
#include "orvtoolsdeployresultns.h"

namespace {

// The details file the adapter reads, as a path under the test root: root.write puts content
// there, and root.file(kDetails) gives the place on disk that the adapter's log messages name.
const char kDetails[] = "/var/orv/log/localhost/ORVMAVO_InstallDetails.xml";

// Every member as "path=value", list items as "key[i].member=value".
QSet<QString> memberLines(const CHIntent& node, const QString& prefix = QString())
{
    // Lines go into a set, so member order does not matter, and two snapshots are compared by set
    // difference.
    QSet<QString> result;
    // The flag the getters fill is not looked at; each line records only the value returned.
    bool ok = false;
    for (const QString& key : node.getMemberList()) {
        const int type = node.type(key);
        // A list member gives no line of its own: each child is flattened with the key and its
        // index as prefix, so the second component's result becomes
        // "ComponentInventory[1].DeploymentResult=Success". An empty list adds nothing.
        if (type == CHIntent::m_hintentlist_id) {
            int index = 0;
            // The index follows list order, so a component moved within the list reads as changed
            // members.
            for (const QSharedPointer<CHIntent>& child : node.ghl(key, ok))
                result += memberLines(*child, prefix + key + QStringLiteral("[%1].").arg(index++));
            continue;
        }
        // Bool members print as "true" or "false", LongLong members in decimal, and each other
        // type in its string form.
        QString value;
        if (type == CHIntent::Bool)
            value = node.gb(key, ok) ? QStringLiteral("true") : QStringLiteral("false");
        else if (type == CHIntent::LongLong)
            value = QString::number(node.gll(key, ok));
        else
            value = node.gs(key, ok);
        result.insert(prefix + key + QLatin1Char('=') + value);
    }
    return result;
}

// The member path of a line, the text before its first '=':
// "ComponentInventory[0].InstalledVersion=2.0" gives "ComponentInventory[0].InstalledVersion".
QString keyOf(const QString& line)
{
    return line.left(line.indexOf(QLatin1Char('=')));
}

// A component as staging leaves it. Its ComponentName is the file name upper-cased ("fw1.zvexe"
// gives "FW1.ZVEXE"), while the results carry the lower-case file name, so the expected merges can
// match only through ComponentFileName.
QSharedPointer<CHIntent> stagedComponent(const char* file, const char* type)
{
    QSharedPointer<CHIntent> node(new CHIntent());
    node->amm("ComponentFileName", file);
    node->amm("ComponentName", QString::fromLatin1(file).toUpper());
    node->amm("ComponentType", type);
    node->amm("VersionInBaseline", "9");
    // "old" is replaced by a merged result, so its loss must show among the changed keys.
    node->amm("InstalledVersion", "old");
    node->amm("RebootRequired", "No");
    return node;
}

// What staging left: two firmware components and a driver, in the order fw1, drv, fw2.
CORVToolsSystemInventoryNS stagedInventory(bool withComponents)
{
    // The node before the merge: HasOmittedComponents true and NodeStatus ReadyToDeploy, so the
    // details file's values show up as changes.
    CORVToolsSystemInventoryNS ns;
    ns.amm("ComponentCount", 3);
    ns.amm("FirmwareComponentCount", 2);
    ns.amm("SoftwareAndDriverComponentCount", 1);
    ns.amm("HasFailedDependencies", false);
    ns.amm("HasOmittedComponents", true);
    ns.amm("NodeStatus", "ReadyToDeploy");
    ns.amm("RebootRequiredAfterDeploy", false);
    // The third type is lower-case "firmware", yet the expected lines count it as the second
    // firmware component, so the type is matched without regard to case.
    if (withComponents)
        ns.amm("ComponentInventory", QList<QSharedPointer<CHIntent> >{stagedComponent("fw1.zvexe", "Firmware"),
                                                                      stagedComponent("drv.rpm", "Driver"),
                                                                      stagedComponent("fw2.zvexe", "firmware")});
    return ns;
}

// One Component element of ComponentResults with its four members.
QByteArray result(const char* name, const char* previous, const char* installed, const char* code)
{
    return element("Component", element("ComponentName", name) + element("PreviousVersion", previous) +
                                    element("InstalledVersion", installed) + element("ComponentReturnCode", code));
}

// A details file: installer success, nothing omitted, the node return code (null: none), a count
// of 3 unless left out, then `rest`.
QByteArray details(const char* returnCode, const QByteArray& rest, bool withCount = true)
{
    // These two members go into each details file built here, which is why kNode joins the
    // expected changes of each readable row.
    QByteArray content = element("IsInstallerSuccess", "true") + element("HasOmittedComponents", "false");
    // Without a NodeReturnCode the merge sets NodeStatus=Unknown and returns 1, as the "no
    // NodeReturnCode" row expects.
    if (returnCode)
        content += element("NodeReturnCode", returnCode);
    if (withCount)
        content += element("ComponentCount", "3");
    return element("InstallDetails", content + rest);
}

// One result per staged component, in staged order; an empty PreviousVersion or InstalledVersion
// is expected back as "NotInstalled".
const QByteArray kAllResults = element("ComponentResults", result("fw1.zvexe", "1.0", "2.0", "Success") +
                                                               result("drv.rpm", "", "3.1", "SuccessRebootRequired") +
                                                               result("fw2.zvexe", "0.1", "", "Failed"));
// Firmware and driver components are numbered apart: fw1 gets FirmwareComponentCount=1, drv
// SoftwareAndDriverComponentCount=1, and fw2, though third in the list, FirmwareComponentCount=2.
const QStringList kAllMerged{
    "ComponentInventory[0].PreviousInstalledVersion=1.0", "ComponentInventory[0].FirmwareComponentCount=1",
    "ComponentInventory[0].InstalledVersion=2.0",         "ComponentInventory[0].DeploymentResult=Success",
    "ComponentInventory[1].PreviousInstalledVersion=NotInstalled",
    "ComponentInventory[1].SoftwareAndDriverComponentCount=1",
    "ComponentInventory[1].InstalledVersion=3.1",         "ComponentInventory[1].DeploymentResult=SuccessRebootRequired",
    "ComponentInventory[2].PreviousInstalledVersion=0.1", "ComponentInventory[2].FirmwareComponentCount=2",
    "ComponentInventory[2].InstalledVersion=NotInstalled", "ComponentInventory[2].DeploymentResult=Failed"};
// Only fw1 has a result: the two others keep their members and get
// DeploymentResult=ComponentNotSelectedForDeploy.
const QStringList kFirstOnly{"ComponentInventory[0].PreviousInstalledVersion=1.0",
                             "ComponentInventory[0].FirmwareComponentCount=1",
                             "ComponentInventory[0].InstalledVersion=2.0", "ComponentInventory[0].DeploymentResult=Success",
                             "ComponentInventory[1].DeploymentResult=ComponentNotSelectedForDeploy",
                             "ComponentInventory[2].DeploymentResult=ComponentNotSelectedForDeploy"};
// The node members every readable file writes (installer success, nothing omitted).
const QStringList kNode{"IsInstallerSuccess=true", "HasOmittedComponents=false"};

class DeployResults : public EngineAdapterTest
{
};

// Each row writes or removes the details file, merges it into a fresh staged inventory, and checks
// the return value and exactly which members appear or change.
TEST_F(DeployResults, MergeIntoTheStagedInventory)
{
    struct Row {
        const char* name;
        QByteArray file;   // empty: no details file
        bool withComponents;
        int result;
        // Lines present after the merge that were not there before.
        QStringList changed;   // the members that are new or changed afterwards
    };
    const QStringList success = kNode + QStringList{"NodeStatus=Success"};
    // The node return code decides the result: "1" gives 3 with SuccessRebootRequired and
    // RebootRequiredAfterDeploy=true, "3" gives 4 with UptoDate, "0" gives 2 with Success; a
    // missing or unreadable file gives 1 and changes nothing.
    const Row rows[] = {
        {"missing", "", true, 1, {}},
        {"not XML", "<InstallDetails><broken>", true, 1, {}},
        {"reboot required, every component", details("1", kAllResults), true, 3,
         kNode + QStringList{"NodeStatus=SuccessRebootRequired", "RebootRequiredAfterDeploy=true"} + kAllMerged},
        {"up to date, no ComponentResults", details("3", ""), true, 4, kNode + QStringList{"NodeStatus=UptoDate"}},
        {"no NodeReturnCode", details(nullptr, ""), true, 1, kNode + QStringList{"NodeStatus=Unknown"}},
        {"no ComponentCount", details("0", "", false), true, 2, success + QStringList{"ComponentCount=-3276890"}},
        {"no Component element", details("0", element("ComponentResults", element("Other", "x"))), true, 2, success},
        {"no staged components", details("0", kAllResults), false, 1, success},
        {"components not selected",
         details("0", element("ComponentResults", result("fw1.zvexe", "1.0", "2.0", "Success") +
                                                      result("fw2.zvexe", "0.1", "0.2", "Success"))),
         true, 2,
         success + QStringList{"ComponentInventory[0].PreviousInstalledVersion=1.0",
                               "ComponentInventory[0].FirmwareComponentCount=1",
                               "ComponentInventory[0].InstalledVersion=2.0",
                               "ComponentInventory[0].DeploymentResult=Success",
                               "ComponentInventory[1].DeploymentResult=ComponentNotSelectedForDeploy",
                               "ComponentInventory[2].PreviousInstalledVersion=0.1",
                               "ComponentInventory[2].FirmwareComponentCount=2",
                               "ComponentInventory[2].InstalledVersion=0.2",
                               "ComponentInventory[2].DeploymentResult=Success"}},
        {"the later of two results, unknown ones ignored",
         details("0", element("ComponentResults", result("fw1.zvexe", "x", "y", "Failed") +
                                                      result("other.rpm", "1", "2", "Success") +
                                                      result("fw1.zvexe", "1.0", "2.0", "Success"))),
         true, 2, success + kFirstOnly},
        {"a single Component", details("0", element("ComponentResults", result("fw1.zvexe", "1.0", "2.0", "Success"))),
         true, 2, success + kFirstOnly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed first, so a row without a file does not read the one an earlier row wrote.
        QFile::remove(root.file(kDetails));
        if (!row.file.isEmpty())
            root.write(kDetails, row.file);
        CORVToolsSystemInventoryNS ns = stagedInventory(row.withComponents);
        const QSet<QString> before = memberLines(ns);
        // A new adapter per row, so nothing read for one row carries into the next.
        auto adapter = makeAdapter();

        EXPECT_EQ(adapter->updateDeployResults(ns), row.result);
        const QSet<QString> after = memberLines(ns);
        // Only added or changed lines are compared; unchanged members simply stay.
        EXPECT_EQ(after - before, QSet<QString>(row.changed.begin(), row.changed.end()));
        QSet<QString> changedKeys;
        for (const QString& line : row.changed)
            changedKeys.insert(keyOf(line));
        // A member may change its value but must not vanish: each lost line needs its key among
        // the changed keys, as InstalledVersion=old gives way to InstalledVersion=2.0.
        for (const QString& lost : before - after)
            EXPECT_TRUE(changedKeys.contains(keyOf(lost))) << "lost: " << lost.toStdString();
    }
    // The log gathers over all rows: this message comes from the "missing" row, the next from "not
    // XML", the third from "no staged components".
    EXPECT_TRUE(log.contains(QStringLiteral("The %1 file does not exists.\n").arg(root.file(kDetails))));
    EXPECT_TRUE(log.contains(QStringLiteral("Error in reading the file %1\n").arg(root.file(kDetails))));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read ComponentInventory from systeminventory")));
}

// Activation sets NodeStatus to Success and turns reboot-pending component results, in either
// spelling, into Success; the rows expect 0 when a component was turned and 1 when none was.
TEST_F(DeployResults, ActivationTurnsRebootPendingResultsIntoSuccess)
{
    struct Row {
        const char* name;
        // One staged component per entry, with the entry as its DeploymentResult.
        QStringList results;   // empty: no staged components
        int result;
        QStringList after;
    };
    const Row rows[] = {
        {"reboot pending", {"SuccessRebootRequired", "SUCCESS, REBOOT REQUIRED TO ACTIVATE NEW VERSION", "Failed"}, 0,
         {"Success", "Success", "Failed"}},
        {"nothing pending", {"Success", "ComponentNotSelectedForDeploy"}, 1, {"Success", "ComponentNotSelectedForDeploy"}},
        {"no staged components", {}, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CORVToolsSystemInventoryNS ns = stagedInventory(false);
        QList<QSharedPointer<CHIntent> > components;
        for (const QString& text : row.results) {
            // All components share one file name, which does not matter to the expected results.
            components << stagedComponent("c.rpm", "Driver");
            components.last()->amm("DeploymentResult", text);
        }
        // With no entries the inventory gets no ComponentInventory member at all.
        if (!components.isEmpty())
            ns.amm("ComponentInventory", components);
        auto adapter = makeAdapter();

        EXPECT_EQ(adapter->updateActivationResults(ns), row.result);
        bool ok = false;
        // Expected in all three rows, even when nothing was pending or no component exists.
        EXPECT_EQ(ns.gs("NodeStatus", ok), QStringLiteral("Success"));
        QStringList after;
        for (const QSharedPointer<CHIntent>& component : ns.ghl("ComponentInventory", ok))
            after << component->gs("DeploymentResult", ok);
        EXPECT_EQ(after, row.after);
    }
}

// The road of one installation: the fake's inventory staged, its installation run, its details
// merged and activated.
TEST_F(EngineRunTest, InstallationResultsOfTheFakeEngine)
{
    auto adapter = makeAdapter();
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false;
    // Staging runs the fake's inventory; getInventoryResults then fills ns, the inventory the
    // details are merged into.
    ASSERT_EQ(adapter->stage(components, selfUpdate), ENGINE_SUCCESS);
    CORVToolsSystemInventoryNS ns;
    adapter->getInventoryResults(ns);
    bool dryRun = false;
    qint64 pid = 0;
    // The installation starts detached and hands back its process id; waiting for its exit makes
    // sure the details file exists before it is read.
    ASSERT_EQ(adapter->install(dryRun, pid), 0);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));

    // The fake's installation reports two components: a firmware one updated from 0.9.1 to 1.0.0
    // that needs a reboot, and a driver newly installed.
    EXPECT_EQ(adapter->updateDeployResults(ns), ENGINE_SUCCESS_REBOOT_REQUIRED);
    const QSet<QString> deployed = memberLines(ns);
    for (const char* line :
         {"NodeStatus=SuccessRebootRequired", "RebootRequiredAfterDeploy=true", "ComponentCount=2",
          "IsInstallerSuccess=true", "FirmwareComponentCount=1", "SoftwareAndDriverComponentCount=1",
          "ComponentInventory[0].PreviousInstalledVersion=0.9.1", "ComponentInventory[0].InstalledVersion=1.0.0",
          "ComponentInventory[0].DeploymentResult=SuccessRebootRequired", "ComponentInventory[0].FirmwareComponentCount=1",
          "ComponentInventory[1].PreviousInstalledVersion=NotInstalled", "ComponentInventory[1].InstalledVersion=1.2.3",
          "ComponentInventory[1].DeploymentResult=Success", "ComponentInventory[1].SoftwareAndDriverComponentCount=1"})
        EXPECT_TRUE(deployed.contains(QLatin1String(line))) << line;

    // 0 because component 0 was reboot pending; it becomes Success along with the node.
    EXPECT_EQ(adapter->updateActivationResults(ns), 0);
    const QSet<QString> activated = memberLines(ns);
    EXPECT_TRUE(activated.contains(QStringLiteral("ComponentInventory[0].DeploymentResult=Success")));
    EXPECT_TRUE(activated.contains(QStringLiteral("NodeStatus=Success")));
    // The fake records any call it did not expect; none may appear along the whole road.
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

TEST_F(EngineRunTest, DeployResultsNamespaceNamesComponentsByTheMappingFile)
{
    // Set before makeAdapter, so the adapter is made with this staging directory.
    setMember(A, "StagingDirectory", staging());
    auto adapter = makeAdapter();
    CORVToolsDeployResultNS none;
    // No details file yet: the reader returns 1.
    EXPECT_EQ(adapter->getDeploymentResults(none), 1) << "no details file";

    // The mapping names file "a.rpm" "Component A"; b.rpm stays out of it.
    QSharedPointer<CHIntent> mapped(new CHIntent());
    mapped->amm("filename", "a.rpm");
    mapped->amm("name", "Component A");
    ASSERT_TRUE(adapter->writeComponentMappingToXML({mapped}));
    // Lower-case "component" elements here, unlike the merge test's "Component".
    const QByteArray component = element("component", element("ComponentName", "a.rpm")) +
                                 element("component", element("ComponentName", "b.rpm"));
    // NodeReturnCode 253 maps to ENGINE_FAILED_TO_RUN_COMPONENT; NodeStatus is taken from the file
    // as written.
    root.write(kDetails, element("InstallDetails", element("NodeReturnCode", "253") + element("NodeStatus", "Failed") +
                                                       element("DryRun", "false") +
                                                       element("ComponentResults", component)));
    CORVToolsDeployResultNS ns;
    EXPECT_EQ(adapter->getDeploymentResults(ns), ENGINE_FAILED_TO_RUN_COMPONENT);
    const QSet<QString> read = memberLines(ns);
    // A file absent from the mapping gets an empty ComponentName while ComponentFile keeps its
    // file name; ComponentCount, absent from the file, reads as -3276890.
    for (const char* line : {"NodeStatus=Failed", "DryRun=false", "ComponentCount=-3276890",
                             "ComponentResults[0].ComponentName=Component A", "ComponentResults[0].ComponentFile=a.rpm",
                             "ComponentResults[1].ComponentName=", "ComponentResults[1].ComponentFile=b.rpm"})
        EXPECT_TRUE(read.contains(QLatin1String(line))) << line;

    // Without NodeReturnCode this reader returns 0, where the merge above returns 1.
    root.write(kDetails, element("InstallDetails", element("IsInstallerSuccess", "true")));
    CORVToolsDeployResultNS noCode;
    EXPECT_EQ(adapter->getDeploymentResults(noCode), 0) << "no NodeReturnCode";
}

}  // namespace
