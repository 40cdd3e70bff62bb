// The engine's combined report: finding and reading it, and the "SystemInventory" content made
// from it after staging.

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "casename.h"
#include "engineadaptertest.h"
#include "fakeengine.h"
#include "global.h"
#include "orvtoolssysteminventoryns.h"

namespace {

// The report name used by tests that place a single report; the parameterized test builds its own
// names instead.
const QString kReportName = QStringLiteral("ORVMAVO_Combined_Report_20240101120000.xml");

// A firmware component with an installed version that asks for a reboot.
const QByteArray kNic = component({{"filename", "orvfw-nic-1.0.0.zvexe"},
                                   {"name", "NIC Firmware"},
                                   {"typeofcomponent", "Firmware"},
                                   {"version", "1.0.0"},
                                   {"installedversion", "0.9.1"},
                                   {"reboot_required", "Yes"}});
// A driver with an empty installed version; such a component is published as "NotInstalled".
const QByteArray kNet = component({{"filename", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"},
                                   {"name", "Network Driver"},
                                   {"typeofcomponent", "Driver"},
                                   {"version", "1.2.3"},
                                   {"installedversion", ""},
                                   {"reboot_required", "No"}});
// A failed dependency report with one component and one reason; it is read only when the report's
// failed-dependency flag is true.
const QByteArray kFailedReport =
    element("faileddependencyreport",
            element("system", component({{"filename", "orvfw-ctl-3.1.zvexe"},
                                         {"name", "Controller"},
                                         {"version", "3.1"},
                                         {"failed_dependencies_list", element("failed_dependency", "needs nic")}})));
// Two needs_install components, with both flags false. The inventory report lists only the NIC, so
// the network driver keeps the type it was reported with.
const QByteArray kTwoComponents =
    report(flags("false", "false") + element("needs_install", kNic + kNet),
           element("inventoryreport", component({{"filename", "orvfw-nic-1.0.0.zvexe"}, {"typeofcomponent", "Firmware"}})));

// The ok flag is ignored; the tests below expect a missing key to read as an empty string.
QString text(const QSharedPointer<CHIntent>& node, const QString& key)
{
    bool ok = false;
    return node->gs(key, ok);
}

// One value per node, in node order, so the expectations check order as well as content.
QStringList column(const QList<QSharedPointer<CHIntent> >& nodes, const QString& key)
{
    QStringList values;
    for (const QSharedPointer<CHIntent>& node : nodes)
        values << text(node, key);
    return values;
}

// ---- reading the combined report --------------------------------------------------------------

enum class Where { Staging, EngineTmp };

// One scenario for the combined report: where reports are placed, the adapter's mode, and
// everything expected afterwards.
struct ReportCase {
    // Used as the test's name through ORVTEST_PRINT_BY_NAME and CaseName.
    const char* name;
    // Passed to makeAdapter; only offline cases may find a report in the engine folder.
    bool offline;
    // Written in order, each under a name with its own index, so two reports in one folder have
    // different names.
    QList<QPair<Where, QByteArray> > reports;
    // The in/out flag's value before the call; it shows whether the adapter clears it.
    bool selfUpdateBefore;
    bool failed;                // readComponentsfromXML's result: true on failure
    QStringList files;          // "filename" of the list's nodes
    QStringList types;          // their "typeofcomponent"
    bool selfUpdate;
    bool hasFailedDependencies;
    bool hasOmittedComponents;
    // Number of entries the adapter keeps from the failed dependency report.
    int failedDependencies;
    const char* logLine;        // "@STAGING" and "@REPORT" stand for the staging directory and the report's path
    // Cases with no log line to check give empty text for both the line and its level.
    const char* level;
};

ORVTEST_PRINT_BY_NAME(ReportCase)

class CombinedReport : public EngineAdapterTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(CombinedReport, IsFoundAndRead)
{
    const ReportCase& c = GetParam();
    QString reportPath;
    // n gives the file name's last digit: the first report ends "…120000.xml" and the second
    // "…120001.xml".
    int n = 0;
    for (const auto& placed : c.reports) {
        // Each report is written into the folder its case names.
        const QString folder = placed.first == Where::Staging ? staging() : engineTmp();
        QDir().mkpath(folder);
        // reportPath is left holding the last report written; that is the path "@REPORT" stands
        // for.
        reportPath = folder + QStringLiteral("/ORVMAVO_Combined_Report_2024010112000%1.xml").arg(n++);
        orvtest::writeBytes(reportPath, placed.second);
    }
    auto adapter = makeAdapter(c.offline);
    // The list starts with a stale node, and every case expects it gone, so the adapter replaces
    // the list's contents, on failure as well.
    QList<QSharedPointer<CHIntent> > list{QSharedPointer<CHIntent>(new CHIntent())};
    // selfUpdate goes in with the case's starting value, because the call only ever sets it.
    bool selfUpdate = c.selfUpdateBefore;

    EXPECT_EQ(adapter->readComponentsfromXML(list, selfUpdate), c.failed);
    EXPECT_EQ(column(list, "filename"), c.files);
    EXPECT_EQ(column(list, "typeofcomponent"), c.types);
    EXPECT_EQ(selfUpdate, c.selfUpdate);
    // The peer reads the adapter's private state after the call.
    EXPECT_EQ(CORVMAVOAdapterTestPeer::hasFailedDependencies(*adapter), c.hasFailedDependencies);
    EXPECT_EQ(CORVMAVOAdapterTestPeer::hasOmittedComponents(*adapter), c.hasOmittedComponents);
    EXPECT_EQ(CORVMAVOAdapterTestPeer::failedDependencies(*adapter).size(), c.failedDependencies);
    // Same size and same pointers: the caller's list shares the adapter's needs-install nodes
    // rather than holding copies.
    const QList<QSharedPointer<CHIntent> > kept = CORVMAVOAdapterTestPeer::needsInstall(*adapter);
    ASSERT_EQ(kept.size(), list.size());
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ(kept[i].data(), list[i].data()) << "the list holds the adapter's own nodes";

    // The placeholders are filled in only now, because the staging path and the last report's path
    // are known only at run time.
    const QString line = QString::fromUtf8(c.logLine)
                             .replace(QStringLiteral("@STAGING"), staging())
                             .replace(QStringLiteral("@REPORT"), reportPath);
    // levelOf gives the level the line was logged at, so a line at the wrong level fails just as a
    // missing one does.
    EXPECT_EQ(log.levelOf(line), QString::fromUtf8(c.level)) << line.toStdString();
}

// Both flags raised: failed dependencies and omitted components.
const QByteArray kFlagsTrue = flags("true", "true");

// Two reports fail with an error. Online mode ignores the engine folder, while offline falls back
// to it. Without needs_install components, the flags are left unread. needs_install without a
// component still reads the flags and one failed dependency. An inventory entry's type replaces
// the reported one, and for x.rpm the later Firmware entry wins over Driver. An orvzelt.rpm entry
// sets selfUpdate, and a true selfUpdate stays true. Failed dependencies are read only when their
// flag is true. A missing failed report keeps the flag set, reads zero entries and logs.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedReport,
    ::testing::Values(
        ReportCase{"TwoReports", false, {{Where::Staging, kTwoComponents}, {Where::Staging, kTwoComponents}}, false, true,
                   {}, {}, false, false, false, 0, "There are multiple reports found, Staging will fail.", "[ERROR]"},
        ReportCase{"OnlineLooksOnlyInStaging", false, {{Where::EngineTmp, kTwoComponents}}, false, true, {}, {}, false,
                   false, false, 0, "The combined report xml file does not exists in @STAGING\n", "[INFO]"},
        ReportCase{"OfflineFallsBackToEngineFolder", true, {{Where::EngineTmp, kTwoComponents}}, false, false,
                   {"orvfw-nic-1.0.0.zvexe", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"}, {"Firmware", "Driver"}, false, false,
                   false, 0,
                   "The combined report xml file was not found in default path checking in /tmp/ORVMAVO/localhost path "
                   "as well",
                   "[INFO]"},
        ReportCase{"OfflineNowhereNamesStaging", true, {}, false, true, {}, {}, false, false, false, 0,
                   "The combined report xml file does not exists in @STAGING\n", "[INFO]"},
        ReportCase{"NotXml", false, {{Where::Staging, "<combinedreport><broken>"}}, false, true, {}, {}, false, false,
                   false, 0, "Error in reading the mapping file @REPORT", "[INFO]"},
        ReportCase{"NoNeedsInstallFlagsUnread", false, {{Where::Staging, report(kFlagsTrue, kFailedReport)}}, false,
                   false, {}, {}, false, false, false, 0, "needs to install components is empty in the combined report",
                   "[INFO]"},
        ReportCase{"EmptyNeedsInstallFlagsUnread", false,
                   {{Where::Staging, report(kFlagsTrue + "<needs_install/>", kFailedReport)}}, false, false, {}, {},
                   false, false, false, 0, "needs to install components is empty in the combined report", "[INFO]"},
        ReportCase{"NeedsInstallWithoutComponent", false,
                   {{Where::Staging, report(kFlagsTrue + element("needs_install", "<other/>"), kFailedReport)}}, false,
                   false, {}, {}, false, true, true, 1, "There are no needs install components in the combined report",
                   "[INFO]"},
        ReportCase{"SingleComponentWithoutInventory", false,
                   {{Where::Staging, report(flags("false", "true") + element("needs_install", kNet))}}, false, false,
                   {"orvdrv-net-1.2.3-1.el8.x86_64.rpm"}, {"Driver"}, false, false, true, 0,
                   "There are no components in inventory report", "[INFO]"},
        ReportCase{"InventoryTypeReplacesReported", false,
                   {{Where::Staging,
                     report(element("needs_install", component({{"filename", "x.rpm"}, {"name", "X"},
                                                                {"typeofcomponent", "Software"}}) +
                                                         component({{"filename", "y.rpm"}, {"name", "Y"}})),
                            element("inventoryreport",
                                    component({{"filename", "x.rpm"}, {"typeofcomponent", "Driver"}}) +
                                        component({{"filename", "x.rpm"}, {"typeofcomponent", "Firmware"}}) +
                                        component({{"filename", "y.rpm"}, {"typeofcomponent", "Software"}})))}},
                   false, false, {"x.rpm", "y.rpm"}, {"Firmware", "Software"}, false, false, false, 0, "", ""},
        ReportCase{"SelfUpdateFound", false,
                   {{Where::Staging, report(element("needs_install", kNic + component({{"filename", "orvzelt.rpm"},
                                                                                       {"name", "New orv velta TOOLS 2.1"}})))}},
                   false, false, {"orvfw-nic-1.0.0.zvexe", "orvzelt.rpm"}, {"Firmware", ""}, true, false, false, 0, "",
                   ""},
        ReportCase{"SelfUpdateNeverCleared", false, {{Where::Staging, kTwoComponents}}, true, false,
                   {"orvfw-nic-1.0.0.zvexe", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"}, {"Firmware", "Driver"}, true, false,
                   false, 0, "", ""},
        ReportCase{"FailedDependenciesOnlyWhenFlagged", false,
                   {{Where::Staging, report(flags("false", "false") + element("needs_install", kNic), kFailedReport)}},
                   false, false, {"orvfw-nic-1.0.0.zvexe"}, {"Firmware"}, false, false, false, 0, "", ""},
        ReportCase{"FailedDependencyReportMissing", false,
                   {{Where::Staging, report(flags("true", "false") + element("needs_install", kNic))}}, false, false,
                   {"orvfw-nic-1.0.0.zvexe"}, {"Firmware"}, false, true, false, 0,
                   "Failed to read failed dependency components from report xml file @REPORT", "[INFO]"}),
    orvtest::CaseName());

// The engine's report folder has a fixed name below "/tmp": one that another user made first, or
// that others may write into, could hold a report of theirs. It is refused, logged, and not read.
TEST_F(EngineAdapterTest, AnOfflineReportFolderOthersCouldFillIsNotRead)
{
    // Changing a folder's owner with chown needs root.
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString engineFolder = QDir::cleanPath(engineTmp());
    // The parent of the engine folder; each row removes it to start from scratch.
    const QString orvmavo = QFileInfo(engineFolder).absolutePath();
    // Each row makes the folder unsafe in one way; reason is the text the refusal line must end
    // with.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString reason;
    } rows[] = {
        {"the folder made by another user",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(engineFolder).constData(), orvtest::kNobody, 0), 0); },
         "it belongs to user 65534"},
        {"writable by its group", [&] { ASSERT_EQ(::chmod(QFile::encodeName(engineFolder).constData(), 0775), 0); },
         "others may write into it"},
        {"writable by everyone", [&] { ASSERT_EQ(::chmod(QFile::encodeName(engineFolder).constData(), 0777), 0); },
         "others may write into it"},
        {"a link to a folder of reports",
         [&] {
             // The real folder is moved aside and a link under its name points to it, so the
             // report can still be reached through the link.
             const QString elsewhere = root.file(QStringLiteral("/elsewhere"));
             ASSERT_TRUE(QDir(engineFolder).rename(engineFolder, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, engineFolder));
         },
         engineFolder + " is a symbolic link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows leave a changed owner, changed modes or a link behind, so the folder tree
        // and the link target are removed before each row.
        QDir(orvmavo).removeRecursively();
        QDir(root.file(QStringLiteral("/elsewhere"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(engineFolder));
        // A readable two-component report is put in place, so a refusal can come only from the
        // folder's state.
        orvtest::writeBytes(engineFolder + "/" + kReportName, kTwoComponents);
        row.arrange();
        // Offline, so the engine folder is where the adapter looks for the report.
        auto adapter = makeAdapter(true);
        QList<QSharedPointer<CHIntent> > list{QSharedPointer<CHIntent>(new CHIntent())};
        bool selfUpdate = false;

        // Refusal counts as failure, and the seeded list is left empty as well.
        EXPECT_TRUE(adapter->readComponentsfromXML(list, selfUpdate)) << "failure";
        EXPECT_TRUE(list.isEmpty());
        EXPECT_TRUE(CORVMAVOAdapterTestPeer::needsInstall(*adapter).isEmpty());
        // The refusal names the folder and the reason, at error level.
        const QString refusal = "The combined report in " + engineFolder + " is not read: " + row.reason + "\n";
        EXPECT_EQ(log.levelOf(refusal), QStringLiteral("[ERROR]")) << refusal.toStdString();
    }
}

// The report folder is read through the work folder as it was checked before the engine ran: a
// folder put under the work folder's name afterwards, with a report of its own, is not looked at,
// and its report is never read.
TEST_F(EngineAdapterTest, AReportPutUnderTheWorkFoldersNameAfterItsCheckIsNotRead)
{
    const QString orvmavo = QFileInfo(QDir::cleanPath(engineTmp())).absolutePath();
    // The adapter is made before the swap; the rename and the new folder come only after it, so
    // the order of these steps is what the test checks.
    auto adapter = makeAdapter(true);
    // Renaming keeps the checked folder alive under another name while a new one takes its place.
    ASSERT_TRUE(QDir().rename(orvmavo, orvmavo + ".checked"));
    ASSERT_TRUE(QDir().mkpath(engineTmp()));
    orvtest::writeBytes(engineTmp() + "/" + kReportName, kTwoComponents);
    QList<QSharedPointer<CHIntent> > list;
    bool selfUpdate = false;

    EXPECT_TRUE(adapter->readComponentsfromXML(list, selfUpdate)) << "failure: no report";
    EXPECT_TRUE(list.isEmpty());
    // The adapter reports no report at all and names only the staging folder.
    EXPECT_EQ(log.levelOf(QStringLiteral("The combined report xml file does not exists in %1\n").arg(staging())),
              QStringLiteral("[INFO]"));
    // No "Reading" line for the new report's path shows that the file was never even opened.
    EXPECT_FALSE(log.contains(
        QStringLiteral("Reading the report xml file %1/%2").arg(QDir::cleanPath(engineTmp()), kReportName)));
}

// ---- the staging inventory --------------------------------------------------------------------

class StagingInventory : public EngineAdapterTest
{
protected:
    // Reads `document` as the staging directory's report and builds the namespace content from it.
    CORVToolsSystemInventoryNS inventoryOf(const QByteArray& document)
    {
        // Every call writes the same file name, so a loop calling this replaces the previous
        // report.
        orvtest::writeBytes(staging() + QLatin1Char('/') + kReportName, document);
        return readAndPublish();
    }
    CORVToolsSystemInventoryNS readAndPublish()
    {
        // A new adapter for each read; the previous one is dropped.
        adapter = makeAdapter();
        QList<QSharedPointer<CHIntent> > list;
        bool selfUpdate = false;
        // EXPECT rather than ASSERT, so the namespace is still built and returned when reading
        // fails.
        EXPECT_FALSE(adapter->readComponentsfromXML(list, selfUpdate));
        CORVToolsSystemInventoryNS ns;
        // getInventoryResults returns 0 when it succeeds.
        EXPECT_EQ(adapter->getInventoryResults(ns), 0);
        return ns;
    }
    static QList<QSharedPointer<CHIntent> > list(const CHIntent& ns, const QString& key)
    {
        bool ok = false;
        return ns.ghl(key, ok);
    }
    // Takes the list by value, so the caller's list stays unsorted.
    static QStringList sorted(QStringList names)
    {
        names.sort();
        return names;
    }

    // Held by the fixture so the adapter outlives the helper call.
    std::unique_ptr<CORVMAVOAdapter> adapter;
};

TEST_F(StagingInventory, DefaultReportOfTheFakeEngine)
{
    // The fake engine writes its default report as an inventory run would leave it.
    orvtest::FakeEngine engine(root, staging());
    // The input file asks for a silent dry run over the staging folder, omitting components with
    // failed dependencies and writing the combined report.
    const QString input = staging() + QStringLiteral("/inputfile.txt");
    orvtest::writeBytes(input, "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=" + QFile::encodeName(staging()) +
                                   "\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES");
    // The engine runs as a child process with a timeout of 60000; only a normal exit passes.
    ASSERT_TRUE(
        CGlobal::runChild(engine.engineFolder(), engine.programPath(), {"-overridedb", "-inputfile", input}, 60000)
            .exited());
    // The fake engine saw nothing it did not expect.
    ASSERT_TRUE(engine.unexpectedCalls().isEmpty());

    // Eight members: three counts, two flags, NodeStatus, the reboot flag and ComponentInventory.
    const CORVToolsSystemInventoryNS ns = readAndPublish();
    EXPECT_EQ(sorted(ns.getMemberList()),
              sorted({"ComponentCount", "SoftwareAndDriverComponentCount", "FirmwareComponentCount",
                      "HasFailedDependencies", "HasOmittedComponents", "NodeStatus", "RebootRequiredAfterDeploy",
                      "ComponentInventory"}));
    bool ok = false;
    EXPECT_EQ(ns.type("ComponentCount"), CHIntent::LongLong);
    // Two components: one firmware and one driver.
    EXPECT_EQ(ns.gi("ComponentCount", ok), 2);
    EXPECT_EQ(ns.type("SoftwareAndDriverComponentCount"), CHIntent::LongLong);
    EXPECT_EQ(ns.gi("SoftwareAndDriverComponentCount", ok), 1);
    EXPECT_EQ(ns.gi("FirmwareComponentCount", ok), 1);
    EXPECT_EQ(ns.type("HasFailedDependencies"), CHIntent::Bool);
    EXPECT_FALSE(ns.gb("HasFailedDependencies", ok));
    EXPECT_EQ(ns.type("HasOmittedComponents"), CHIntent::Bool);
    EXPECT_EQ(ns.type("RebootRequiredAfterDeploy"), CHIntent::Bool);
    EXPECT_TRUE(ns.gb("RebootRequiredAfterDeploy", ok));
    EXPECT_EQ(ns.type("NodeStatus"), CHIntent::String);
    // NodeStatus is "ReadyToDeploy".
    EXPECT_EQ(ns.gs("NodeStatus", ok), QStringLiteral("ReadyToDeploy"));

    const QList<QSharedPointer<CHIntent> > components = list(ns, "ComponentInventory");
    ASSERT_EQ(components.size(), 2);
    const QStringList keys{"ComponentFileName", "ComponentName", "ComponentType", "VersionInBaseline",
                           "InstalledVersion", "RebootRequired"};
    EXPECT_EQ(sorted(components[0]->getMemberList()), sorted(keys));
    const QStringList nic{"orvfw-nic-1.0.0.zvexe", "NIC Firmware", "Firmware", "1.0.0", "0.9.1", "Yes"};
    // The driver's empty installed version is published as "NotInstalled".
    const QStringList net{"orvdrv-net-1.2.3-1.el8.x86_64.rpm", "Network Driver", "Driver", "1.2.3", "NotInstalled", "No"};
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(text(components[0], keys[i]), nic[i]);
        EXPECT_EQ(text(components[1], keys[i]), net[i]);
        EXPECT_EQ(components[0]->type(keys[i]), CHIntent::String);
    }
    // The entry into getInventoryResults is logged at INFO.
    EXPECT_EQ(log.levelOf(QStringLiteral("In CORVMAVOAdapter::getInventoryResults():\n")), QStringLiteral("[INFO]"));
}

TEST_F(StagingInventory, CountsTypesRebootAndInstalledVersions)
{
    // Types in any case and a word of the engine's own; the last component lacks
    // "reboot_required" and "installedversion", which does not stop the publication.
    const QByteArray needs =
        component({{"filename", "a.zvexe"}, {"name", "A"}, {"typeofcomponent", "firmware"},
                   {"installedversion", "1"}, {"reboot_required", "No"}}) +
        component({{"filename", "b.rpm"}, {"name", "B"}, {"typeofcomponent", "SOFTWARE"}, {"installedversion", ""},
                   {"reboot_required", "yes"}}) +
        component({{"filename", "c.rpm"}, {"name", "C"}, {"typeofcomponent", "Driver"}, {"installedversion", "2"},
                   {"reboot_required", "No"}}) +
        component({{"filename", "d.bin"}, {"name", "D"}, {"typeofcomponent", "Application"}});
    // Only needs_install is given: no flags and no inventory report.
    const CORVToolsSystemInventoryNS ns = inventoryOf(report(element("needs_install", needs)));
    bool ok = false;
    // Four components are counted, but the categories add up to three: "Application" counts as
    // neither firmware nor software/driver.
    EXPECT_EQ(ns.gi("ComponentCount", ok), 4);
    // "firmware" in lowercase still counts as firmware, and "SOFTWARE" still counts as software.
    EXPECT_EQ(ns.gi("FirmwareComponentCount", ok), 1);
    EXPECT_EQ(ns.gi("SoftwareAndDriverComponentCount", ok), 2);
    EXPECT_TRUE(ns.gb("RebootRequiredAfterDeploy", ok)) << "\"yes\" in any case";
    const QList<QSharedPointer<CHIntent> > components = list(ns, "ComponentInventory");
    // Types are published exactly as written, case included.
    EXPECT_EQ(column(components, "ComponentType"), QStringList({"firmware", "SOFTWARE", "Driver", "Application"}));
    // A missing reboot_required is published as empty text.
    EXPECT_EQ(column(components, "RebootRequired"), QStringList({"No", "yes", "No", ""}));
    // Both an empty and a missing installedversion become "NotInstalled".
    EXPECT_EQ(column(components, "InstalledVersion"), QStringList({"1", "NotInstalled", "2", "NotInstalled"}));
    // With no "version" in the report, VersionInBaseline is empty for all four.
    EXPECT_EQ(column(components, "VersionInBaseline"), QStringList({"", "", "", ""}));
    // No flags in the report means no FailedDependencyComponents member.
    EXPECT_FALSE(ns.hasMember("FailedDependencyComponents"));
}

TEST_F(StagingInventory, InventoryTypeIsWhatIsPublished)
{
    // The needs_install entry says Software, but the inventory report says Firmware for the same
    // file.
    const CORVToolsSystemInventoryNS ns = inventoryOf(
        report(element("needs_install", component({{"filename", "x.zvexe"}, {"name", "X"}, {"typeofcomponent", "Software"}})),
               element("inventoryreport", component({{"filename", "x.zvexe"}, {"typeofcomponent", "Firmware"}}))));
    bool ok = false;
    EXPECT_EQ(column(list(ns, "ComponentInventory"), "ComponentType"), QStringList{"Firmware"});
    // The counts follow the inventory's type too: one firmware and no software.
    EXPECT_EQ(ns.gi("FirmwareComponentCount", ok), 1);
    EXPECT_EQ(ns.gi("SoftwareAndDriverComponentCount", ok), 0);
}

TEST_F(StagingInventory, FailedDependenciesArePublishedWhenFlagged)
{
    // Z has only a file name and a name, so its other fields come out empty.
    const QByteArray failed = element(
        "faileddependencyreport",
        element("system", component({{"filename", "orvfw-ctl-3.1.zvexe"}, {"name", "Controller"}, {"version", "3.1"},
                                     {"failed_dependencies_list", element("failed_dependency", "needs nic")}}) +
                              component({{"filename", "z.rpm"}, {"name", "Z"}})));
    const CORVToolsSystemInventoryNS ns =
        inventoryOf(report(flags("true", "true") + element("needs_install", kNic), failed));
    bool ok = false;
    EXPECT_TRUE(ns.gb("HasFailedDependencies", ok));
    EXPECT_TRUE(ns.gb("HasOmittedComponents", ok));
    const QList<QSharedPointer<CHIntent> > nodes = list(ns, "FailedDependencyComponents");
    ASSERT_EQ(nodes.size(), 2);
    // Entries keep their report order, and their fields map to ComponentFileName, ComponentName,
    // VersionInBaseline and ReasonForFailedDependency.
    EXPECT_EQ(column(nodes, "ComponentFileName"), QStringList({"orvfw-ctl-3.1.zvexe", "z.rpm"}));
    EXPECT_EQ(column(nodes, "ComponentName"), QStringList({"Controller", "Z"}));
    EXPECT_EQ(column(nodes, "VersionInBaseline"), QStringList({"3.1", ""}));
    EXPECT_EQ(column(nodes, "ReasonForFailedDependency"), QStringList({"needs nic", ""}));
    // The number of failed components read is logged.
    EXPECT_EQ(log.levelOf(QStringLiteral("Reading 2 number of failed dependency components")), QStringLiteral("[INFO]"));
}

TEST_F(StagingInventory, NothingApplicableLeavesOnlyTheCount)
{
    // An empty needs_install, and one holding no component; both have both flags set to true.
    for (const QByteArray& document : {report(flags("true", "true") + "<needs_install/>"),
                                       report(flags("true", "true") + element("needs_install", "<other/>"))}) {
        const CORVToolsSystemInventoryNS ns = inventoryOf(document);
        bool ok = false;
        // Only ComponentCount 0 is published, and the flags are left out even though the report
        // sets them.
        EXPECT_EQ(ns.getMemberList(), QStringList{"ComponentCount"});
        EXPECT_EQ(ns.type("ComponentCount"), CHIntent::LongLong);
        EXPECT_EQ(ns.gi("ComponentCount", ok), 0);
    }
}

TEST_F(StagingInventory, ComponentWithoutFileNameOrNamePublishesNothing)
{
    // A component without a file name, one without a name, and one whose name holds elements
    // instead of text.
    for (const QByteArray& odd : {component({{"name", "No file"}}), component({{"filename", "f.rpm"}}),
                                  element("component", element("filename", "f.rpm") + element("name", "<a/><b/>"))}) {
        const CORVToolsSystemInventoryNS ns = inventoryOf(report(element("needs_install", kNic + odd)));
        // One such component makes the whole namespace empty, even though the NIC entry is valid.
        EXPECT_TRUE(ns.getMemberList().isEmpty());
    }
}

TEST_F(StagingInventory, ConversionZeroesCountsAndOnlyRaisesTheRebootFlag)
{
    // The conversion is called directly, with counters and a reboot flag already set.
    auto converter = makeAdapter();
    QSharedPointer<CHIntent> driver(new CHIntent());
    driver->amm("filename", "d.rpm");
    driver->amm("name", "D");
    driver->amm("typeofcomponent", "Driver");
    driver->amm("reboot_required", "No");
    // out already holds one node, and the converted entry is appended after it.
    QList<QSharedPointer<CHIntent> > out{QSharedPointer<CHIntent>(new CHIntent())};
    int software = 5;
    int firmware = 5;
    bool reboot = true;
    EXPECT_TRUE(converter->modifyListToInventoryKVRFormat({driver}, out, software, firmware, reboot));
    EXPECT_EQ(out.size(), 2) << "appended";
    // The counters are reset before counting, so 5 becomes 1 for the one driver and 0 for
    // firmware.
    EXPECT_EQ(software, 1);
    EXPECT_EQ(firmware, 0);
    // A component saying "No" leaves a reboot flag that was already true as it was.
    EXPECT_TRUE(reboot) << "never set to false";
    // An empty input still succeeds and resets the software count to 0.
    EXPECT_TRUE(converter->modifyListToInventoryKVRFormat({}, out, software, firmware, reboot));
    EXPECT_EQ(software, 0);
}

}  // namespace
