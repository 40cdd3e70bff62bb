// The section after the status: the staged inventory, the installation's results, and the
// failed dependencies, read from "SystemInventory".

#include <QJsonDocument>

#include <stdexcept>

#include <gtest/gtest.h>

#include "casename.h"
#include "fakeengine.h"
#include "orvmavoadapter.h"
#include "orvtoolssysteminventoryns.h"
#include "reporttest.h"

namespace {

// The failed-dependency block of the staged inventory, in both forms.
const QByteArray kFailedDependencies = fileLines({
    "FailedDependencyComponents",
    "",
    "1)",
    "ComponentFileName.......................: orvsw-tool-3.1.0.rpm                    ",
    "ComponentName...........................: Tool                                    ",
    "VersionInBaseline.......................: 3.1.0                                   ",
    "ReasonForFailedDependency...............: Following components or libraries are not installed on the system",
    "                              ..........: libfoo.so                               ",
    "                              ..........:  libbar.so                              ",
});

// Fixture for the section that follows the status: a ReportTest whose "Settings" page also carries
// a baseline URI and version, so every full report written here shows them in its status lines, as
// the expected texts below spell out.
class InventoryReport : public ReportTest
{
protected:
    // Both members go to the fake controller's "Settings" page before any report is built, so each
    // test's first read of that page already holds them.
    InventoryReport()
    {
        setSettings("UriBaseline", "http://repo.example.net/b.iso");
        setSettings("UriBaselineVersion", "2024.06.0");
    }

    // What follows the status section ("" when nothing does).
    static QByteArray section(const QByteArray& report)
    {
        // The leading "\n" in the search keeps the blank line that ends the status section, so a
        // found section always starts with "\n" (hence the "\n" + fileLines(...) in the
        // expectations). indexOf gives -1 when the title is absent, which turns into an empty
        // array.
        const int at = report.indexOf("\nInventory Report\n");
        return at < 0 ? QByteArray() : report.mid(at);
    }
};

// A "Staged" request prints the inventory form: the summary without NodeStatus (here
// "ReadyToDeploy") or IsInstallerSuccess, then software and driver components before firmware
// although the inventory lists the firmware first. Booleans print as "Yes"/"No", and values are
// padded to 40 characters. The failed dependency's reason "libfoo.so, libbar.so" is split at the
// comma into "libfoo.so" and " libbar.so", the second keeping its leading space, as
// kFailedDependencies shows.
TEST_F(InventoryReport, StagedRequestShowsTheInventory)
{
    setRequest("Staged");
    setInventory(stagedInventory());
    // writeReport() passes withTaskStates = false and compares the file's bytes exactly, so any
    // change of padding, order or blank lines breaks this test.
    EXPECT_EQ(writeReport(), fileLines({
                  "System Update Manager...................: OS Administrator                        ",
                  "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staged",
                  "Staging Directory.......................: /opt/orv/orvzelt/stagingdirectory       ",
                  "Baseline URI............................: http://repo.example.net/b.iso           ",
                  "Baseline Version........................: 2024.06.0                               ",
                  "Mode of Operation.......................: ondemand                                ",
                  "Polling Interval In Minutes.............: 30                                      ",
                  "Force Deploy............................: No                                      ",
                  "Optional Components.....................: None                                    ",
                  "User Action Needed......................: Execute \"deploy\" or \"deployreboot\" command to deploy the components",
                  "",
                  "Inventory Report",
                  "",
                  "ComponentCount..........................: 3                                       ",
                  "HasFailedDependencies...................: Yes                                     ",
                  "HasOmittedComponents....................: No                                      ",
                  "RebootRequiredAfterDeploy...............: Yes                                     ",
                  "SoftwareAndDriverComponentCount.........: 2                                       ",
                  "FirmwareComponentCount..................: 1                                       ",
                  "",
                  "Software and Driver Components",
                  "",
                  "1)",
                  "ComponentFileName.......................: orvdrv-net-1.2.3-1.el8.x86_64.rpm       ",
                  "ComponentName...........................: Network Driver                          ",
                  "InstalledVersion........................: NotInstalled                            ",
                  "VersionInBaseline.......................: 1.2.3                                   ",
                  "RebootRequired..........................: No                                      ",
                  "2)",
                  "ComponentFileName.......................: orvsw-agent-2.0.0.rpm                   ",
                  "ComponentName...........................: Agent Software                          ",
                  "InstalledVersion........................: 1.9.0                                   ",
                  "VersionInBaseline.......................: 2.0.0                                   ",
                  "RebootRequired..........................: No                                      ",
                  "",
                  "Firmware Components",
                  "",
                  "1)",
                  "ComponentFileName.......................: orvfw-nic-1.0.0.zvexe                   ",
                  "ComponentName...........................: NIC Firmware                            ",
                  "InstalledVersion........................: 0.9.1                                   ",
                  "VersionInBaseline.......................: 1.0.0                                   ",
                  "RebootRequired..........................: Yes                                     ",
                  "",
                             }) + kFailedDependencies);
}

// An "Activated" request prints the deploy-results form. This adds IsInstallerSuccess and
// NodeStatus to the summary and DeploymentResult and PreviousInstalledVersion to each component,
// sorted by member name. The agent software has no PreviousInstalledVersion in its inventory, so
// that line holds only padding. The count members inserted into the NIC and network components
// never show, because each component prints only its own fixed set of lines.
TEST_F(InventoryReport, ActivatedRequestShowsTheInstallationsResults)
{
    setRequest("Activated");
    setInventory(activatedInventory());
    EXPECT_EQ(writeReport(), fileLines({
                  "System Update Manager...................: OS Administrator                        ",
                  "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Activated",
                  "Staging Directory.......................: /opt/orv/orvzelt/stagingdirectory       ",
                  "Baseline URI............................: http://repo.example.net/b.iso           ",
                  "Baseline Version........................: 2024.06.0                               ",
                  "Mode of Operation.......................: ondemand                                ",
                  "Polling Interval In Minutes.............: 30                                      ",
                  "Force Deploy............................: No                                      ",
                  "Optional Components.....................: None                                    ",
                  "User Action Needed......................: None. Activation is complete and node is updated with the current baseline",
                  "",
                  "Inventory Report",
                  "",
                  "ComponentCount..........................: 3                                       ",
                  "HasFailedDependencies...................: Yes                                     ",
                  "HasOmittedComponents....................: No                                      ",
                  "IsInstallerSuccess......................: Yes                                     ",
                  "NodeStatus..............................: Success                                 ",
                  "RebootRequiredAfterDeploy...............: Yes                                     ",
                  "SoftwareAndDriverComponentCount.........: 2                                       ",
                  "FirmwareComponentCount..................: 1                                       ",
                  "",
                  "Software and Driver Components",
                  "",
                  "1)",
                  "ComponentFileName.......................: orvdrv-net-1.2.3-1.el8.x86_64.rpm       ",
                  "ComponentName...........................: Network Driver                          ",
                  "DeploymentResult........................: Success                                 ",
                  "InstalledVersion........................: 1.2.3                                   ",
                  "PreviousInstalledVersion................: NotInstalled                            ",
                  "VersionInBaseline.......................: 1.2.3                                   ",
                  "RebootRequired..........................: No                                      ",
                  "2)",
                  "ComponentFileName.......................: orvsw-agent-2.0.0.rpm                   ",
                  "ComponentName...........................: Agent Software                          ",
                  "DeploymentResult........................: ComponentNotSelectedForDeploy           ",
                  "InstalledVersion........................: 1.9.0                                   ",
                  "PreviousInstalledVersion................:                                         ",
                  "VersionInBaseline.......................: 2.0.0                                   ",
                  "RebootRequired..........................: No                                      ",
                  "",
                  "Firmware Components",
                  "",
                  "1)",
                  "ComponentFileName.......................: orvfw-nic-1.0.0.zvexe                   ",
                  "ComponentName...........................: NIC Firmware                            ",
                  "DeploymentResult........................: Success                                 ",
                  "InstalledVersion........................: 1.0.0                                   ",
                  "PreviousInstalledVersion................: 0.9.1                                   ",
                  "VersionInBaseline.......................: 1.0.0                                   ",
                  "RebootRequired..........................: Yes                                     ",
                  "",
                             }) + kFailedDependencies);
}

// Without setInventory the fake controller's inventory page holds nothing, so the report stops
// after the status section.
TEST_F(InventoryReport, NoInventoryPage)
{
    // The controller answers "no content": the status alone, every summary member logged.
    setRequest("Activated");
    const QByteArray report = writeReport();
    // The status section still ends with its next-action line and line end: the missing page cuts
    // nothing that comes before it.
    EXPECT_TRUE(report.endsWith("node is updated with the current baseline\n"));
    EXPECT_EQ(section(report), QByteArray());
    // Each of the six summary members is logged exactly once, at INFO level. A second lookup of
    // the same missing member would make count() return 2.
    for (const char* member : {"IsInstallerSuccess", "NodeStatus", "HasFailedDependencies", "HasOmittedComponents",
                               "RebootRequiredAfterDeploy", "ComponentCount"}) {
        const QString logged = QStringLiteral("Field %1 does not exist in SystemInventory namespace").arg(member);
        EXPECT_EQ(count(logged), 1) << member;
        EXPECT_EQ(log.levelOf(logged), QStringLiteral("[INFO]")) << member;
    }
}

// A component count of 0 stops the section after four summary lines. The component counts, both
// lists, the failed dependencies of stagedInventory() and the closing blank line are all left out.
TEST_F(InventoryReport, NothingApplicable)
{
    // A count of 0 ends the section after the summary, failed dependencies or not.
    QJsonObject inventory = stagedInventory();
    // insert replaces the existing count of 3 in the copy, so every other member stays as
    // stagedInventory() gives it.
    inventory.insert("ComponentCount", 0);
    setRequest("Staged");
    setInventory(inventory);
    EXPECT_EQ(section(writeReport()), "\n" + fileLines({
                                          "Inventory Report",
                                          "",
                                          "ComponentCount..........................: 0                                       ",
                                          "HasFailedDependencies...................: Yes                                     ",
                                          "HasOmittedComponents....................: No                                      ",
                                          "RebootRequiredAfterDeploy...............: Yes                                     ",
                                      }));
}

// A summary member of the wrong JSON type ends the report with a std::runtime_error rather than
// printing a guessed value.
TEST_F(InventoryReport, SummaryMemberOfAnotherTypeAfterTheStatus)
{
    QJsonObject inventory = stagedInventory();
    // "3" as a string where a number is read; this is the only change from the staged inventory.
    inventory.insert("ComponentCount", "3");
    setRequest("Staged");
    setInventory(inventory);
    {
        // The inner scope destroys the report before the file is read, as writeReport does, so the
        // bytes the status section wrote are already in the file.
        CORVToolsReport report(cache.get(), reportPath(), true);
        EXPECT_THROW(report.printResults(false), std::runtime_error);
    }
    const QByteArray written = orvtest::readBytes(reportPath());
    // The status section, written before the inventory is read, survives the throw whole; the
    // section that follows it is never begun.
    EXPECT_TRUE(written.endsWith("command to deploy the components\n"));
    EXPECT_EQ(section(written), QByteArray());
}

// ---- which section follows the status ---------------------------------------------------------

enum Section { NONE, INVENTORY, DEPLOY_RESULTS };

// One row of the section choice: the request state written to "Settings" and the form expected
// after the status.
struct SectionCase {
    const char* name;
    // A null state writes "Unknown" to RequestStatus, which is none of the request's states.
    const char* state;   // null: a "Settings" page whose "RequestStatus" breaks its rule
    Section section;
};

ORVTEST_PRINT_BY_NAME(SectionCase)

class SectionChoice : public InventoryReport, public ::testing::WithParamInterface<SectionCase>
{
};

// Every row uses activatedInventory(), so the two forms can be told apart. Only the deploy-results
// form prints IsInstallerSuccess and DeploymentResult lines, and only the inventory form is
// checked for the software title. For example, "Installing" expects INVENTORY and "InstallFailed"
// expects DEPLOY_RESULTS.
TEST_P(SectionChoice, ByRequestState)
{
    const SectionCase& c = GetParam();
    // Both branches write the same "RequestStatus" member; the null case simply writes a value
    // outside the request's states.
    if (c.state)
        setRequest(c.state);
    else
        setSettings("RequestStatus", "Unknown");
    setInventory(activatedInventory());
    const QByteArray report = writeReport();
    const QByteArray shown = section(report);
    EXPECT_EQ(!shown.isEmpty(), c.section != NONE);
    // Each needle begins with "\n" and ends with the value plus a space, so it matches a whole
    // line's label and the padded value, not text inside another line.
    EXPECT_EQ(shown.contains("\nIsInstallerSuccess......................: Yes "), c.section == DEPLOY_RESULTS);
    EXPECT_EQ(shown.contains("\nDeploymentResult........................: Success "), c.section == DEPLOY_RESULTS);
    if (c.section == INVENTORY) {
        EXPECT_TRUE(shown.contains("\nSoftware and Driver Components\n"));
    }
    // These checks search the whole report rather than the section: with an unreadable request
    // state the status lines must still show what the page holds.
    if (!c.state) {
        // The page is shown as it answered: the member that breaks its rule named with its value
        // and the rule, the other members as read, and the next action says how to mend it.
        for (const char* line :
             {"\nTask Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:\"Unknown\", which names "
              "none of the request's states\n",
              "\nBaseline URI............................: http://repo.example.net/b.iso           \n",
              "\nBaseline Version........................: 2024.06.0                               \n",
              "\nForce Deploy............................: No                                      \n",
              "\nOptional Components.....................: None                                    \n",
              "\nUser Action Needed......................: Correct RequestStatus of the controller's page \"Settings\" on "
              "the controller\n",
              "\nMode of Operation.......................: ondemand "}) {
            EXPECT_TRUE(report.contains(line)) << line << report.toStdString();
        }
    }
}

// Only Staged (in any case) and Installing choose the inventory form; InstalledPendingReboot,
// Activated and InstallFailed choose the deploy results; the earlier states choose nothing.
INSTANTIATE_TEST_SUITE_P(States, SectionChoice,
                         ::testing::Values(SectionCase{"Idle", "Idle", NONE}, SectionCase{"Pending", "Pending", NONE},
                                           SectionCase{"Staging", "Staging", NONE},
                                           SectionCase{"StageFailed", "StageFailed", NONE},
                                           SectionCase{"Staged", "Staged", INVENTORY},
                                           SectionCase{"StagedInLowerCase", "staged", INVENTORY},
                                           SectionCase{"Installing", "Installing", INVENTORY},
                                           SectionCase{"InstalledPendingReboot", "InstalledPendingReboot", DEPLOY_RESULTS},
                                           SectionCase{"Activated", "Activated", DEPLOY_RESULTS},
                                           SectionCase{"InstallFailed", "InstallFailed", DEPLOY_RESULTS},
                                           // No section is chosen on a guess.
                                           SectionCase{"Unread", nullptr, NONE}),
                         orvtest::CaseName());

// Lowercase "staged" still selects the inventory form, as the SectionChoice row StagedInLowerCase
// shows, yet the next-action line stays blank, padding only, before the section's title.
TEST_F(InventoryReport, StagedInLowerCaseHasNoNextAction)
{
    setRequest("staged");
    setInventory(stagedInventory());
    EXPECT_TRUE(writeReport().contains(
        "\nUser Action Needed......................:                                         \n\nInventory Report\n"));
}

// ---- the component lists -----------------------------------------------------------------------

class ComponentLists : public ::testing::Test
{
protected:
    // Turns a JSON object into the report's tree by writing it out as JSON text and parsing that
    // back with toHIntentFromJson.
    static QSharedPointer<CHIntent> tree(const QJsonObject& object)
    {
        return CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(object).toJson()));
    }
    // The component's name repeats its file name, so an entry can be found by either member.
    static QJsonObject component(const char* file, const char* type)
    {
        return QJsonObject{{"ComponentFileName", file}, {"ComponentName", file}, {"ComponentType", type}};
    }
    // The section printed from a report tree.
    QByteArray print(const QJsonObject& content, FormatType format = FORMAT_INVENTORY)
    {
        // The report gets no interface, so nothing is read from a cache. Its content is set
        // directly through the peer, and displayInventoryReport prints only the section into a
        // file under the test root.
        const QString path = root.file(QStringLiteral("/report.txt"));
        {
            CORVToolsReport report(nullptr, path, true);
            CORVToolsReportTestPeer::setReportContent(report, tree(content));
            report.displayInventoryReport(format);
        }
        return orvtest::readBytes(path);
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// createTypeList sorts by ComponentType regardless of letter case: "Driver" and "software" go to
// the software list and "FIRMWARE" to the firmware list. "BIOS" fits neither and is only logged at
// INFO level.
TEST_F(ComponentLists, SortedByTypeIntoCopiesOfSevenTexts)
{
    QJsonObject firmware = component("fw.zvexe", "FIRMWARE");
    firmware.insert("FirmwareComponentCount", 1);
    firmware.insert("DeploymentResult", "Success");
    const QSharedPointer<CHIntent> components =
        tree({{"List", QJsonArray{component("drv.rpm", "Driver"), component("bios.zvexe", "BIOS"), firmware,
                                  component("sw.rpm", "software")}}});
    bool ok = false;
    // The list starts with one empty entry, which shows that found components are appended rather
    // than replacing what the list held.
    QList<QSharedPointer<CHIntent> > software{QSharedPointer<CHIntent>(new CHIntent())};
    QList<QSharedPointer<CHIntent> > firmwareList;
    CORVToolsReport report(nullptr, QString(), false);
    report.createTypeList(components->ghl("List", ok), software, firmwareList);

    // 3 = the initial empty entry + drv.rpm + sw.rpm, kept in their order in "List".
    ASSERT_EQ(software.size(), 3) << "appended after what the list held";
    EXPECT_EQ(software[1]->gs("ComponentFileName", ok), QStringLiteral("drv.rpm"));
    EXPECT_EQ(software[2]->gs("ComponentFileName", ok), QStringLiteral("sw.rpm"));
    ASSERT_EQ(firmwareList.size(), 1);
    // The firmware copy holds exactly the seven texts. FirmwareComponentCount is dropped, and the
    // members missing from the source (InstalledVersion, PreviousInstalledVersion, RebootRequired,
    // VersionInBaseline) are present as strings.
    QStringList members = firmwareList[0]->getMemberList();
    members.sort();
    EXPECT_EQ(members, QStringList({"ComponentFileName", "ComponentName", "DeploymentResult", "InstalledVersion",
                                    "PreviousInstalledVersion", "RebootRequired", "VersionInBaseline"}));
    for (const QString& member : members)
        EXPECT_EQ(firmwareList[0]->type(member), CHIntent::String) << member.toStdString();
    EXPECT_EQ(firmwareList[0]->gs("DeploymentResult", ok), QStringLiteral("Success"));
    // A member missing from the source reads back as an empty string in the copy.
    EXPECT_EQ(firmwareList[0]->gs("InstalledVersion", ok), QString());
    EXPECT_EQ(log.levelOf(QStringLiteral("Component bios.zvexe is not Software or Driver or Firmware")),
              QStringLiteral("[INFO]"));
}

// The content has no summary members beyond the two counts, so only those two summary lines print.
// The firmware title prints because its count is 1, yet no entry follows it, since "BIOS" is not
// firmware.
TEST_F(ComponentLists, TitlesFollowTheCounts)
{
    // A count above 0 without a matching component prints the title alone; without its count
    // the software section is left out although the inventory holds software.
    const QJsonObject content{{"ComponentCount", 2},
                              {"FirmwareComponentCount", 1},
                              {"ComponentInventory", QJsonArray{component("drv.rpm", "Driver"), component("b.zvexe", "BIOS")}}};
    // The section ends with the blank line after the lone firmware title.
    EXPECT_EQ(print(content), "\n" + fileLines({
                                         "Inventory Report",
                                         "",
                                         "ComponentCount..........................: 2                                       ",
                                         "FirmwareComponentCount..................: 1                                       ",
                                         "",
                                         "Firmware Components",
                                         "",
                                     }));
}

// ComponentCount 1 with no type counts prints no component titles, and the failed dependencies
// follow directly after the summary.
TEST_F(ComponentLists, FailedDependencyEntries)
{
    // Lines only for the members an entry has; an empty reason gives the sentence and one empty
    // piece; empty pieces between commas stay.
    const QJsonObject content{
        {"ComponentCount", 1},
        {"FailedDependencyComponents",
         QJsonArray{QJsonObject{{"ComponentName", "A"}, {"ReasonForFailedDependency", ""}},
                    QJsonObject{{"ComponentFileName", "b.rpm"}, {"ReasonForFailedDependency", "x,,y "}},
                    QJsonObject{{"VersionInBaseline", "3"}}}}};
    // Entry 2 shows the split of "x,,y ": "x", an empty piece, then "y". The trailing space cannot
    // be seen, because each value is padded with spaces anyway.
    EXPECT_EQ(print(content), "\n" + fileLines({
                                         "Inventory Report",
                                         "",
                                         "ComponentCount..........................: 1                                       ",
                                         "",
                                         "FailedDependencyComponents",
                                         "",
                                         "1)",
                                         "ComponentName...........................: A                                       ",
                                         "ReasonForFailedDependency...............: Following components or libraries are not installed on the system",
                                         "                              ..........:                                         ",
                                         "2)",
                                         "ComponentFileName.......................: b.rpm                                   ",
                                         "ReasonForFailedDependency...............: Following components or libraries are not installed on the system",
                                         "                              ..........: x                                       ",
                                         "                              ..........:                                         ",
                                         "                              ..........: y                                       ",
                                         "3)",
                                         "VersionInBaseline.......................: 3                                       ",
                                     }));
}

// ---- the engine adapter's own output ----------------------------------------------------------

TEST_F(InventoryReport, StagingInventoryOfTheFakeEngine)
{
    // The fake engine's default report, read and published by the engine adapter as STAGE does,
    // then printed through a fresh namespace cache.
    const QString staging = root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory"));
    // The fake engine is run with the same input-file options STAGE uses: silent dry run, omitting
    // components whose dependencies fail, and one combined report.
    QDir().mkpath(staging);
    orvtest::FakeEngine engine(root, staging);
    const QString input = staging + QStringLiteral("/inputfile.txt");
    orvtest::writeBytes(input, "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=" + QFile::encodeName(staging) +
                                   "\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES");
    // The engine must exit and receive no call its fake does not expect, or the report it leaves
    // is not the default one this test relies on.
    ASSERT_TRUE(
        CGlobal::runChild(engine.engineFolder(), engine.programPath(), {"-overridedb", "-inputfile", input}, 60000)
            .exited());
    ASSERT_TRUE(engine.unexpectedCalls().isEmpty());
    CORVMAVOAdapter adapter(staging, staging, *cache, false);
    QList<QSharedPointer<CHIntent> > list;
    bool selfUpdate = false;
    // readComponentsfromXML returns false when it succeeds, hence ASSERT_FALSE; the list and
    // selfUpdate flag are only needed as its outputs.
    ASSERT_FALSE(adapter.readComponentsfromXML(list, selfUpdate));
    CORVToolsSystemInventoryNS staged;
    adapter.getInventoryResults(staged);
    {
        // The hold is scoped so the inventory page is written to the controller and the hold
        // released before the cache is replaced.
        CPagesHold hold(*cache);
        // visit maps a written page to true and a NotWritten result to false, so a failed write
        // stops the test here.
        ASSERT_TRUE(hold.writeInventory(staged, "the inventory")
                        .visit([]() { return true; }, [](const NotWritten&) { return false; }));
    }

    // reopen() drops the cache that did the write and builds a new one over a new adapter. The
    // report therefore reads the page back from the fake controller rather than from memory.
    reopen();
    setRequest("Staged");
    // The fake engine's default report has two components and no failed dependencies, so after the
    // summary only the network driver and the NIC firmware print.
    EXPECT_EQ(section(writeReport()), "\n" + fileLines({
        "Inventory Report",
        "",
        "ComponentCount..........................: 2                                       ",
        "HasFailedDependencies...................: No                                      ",
        "HasOmittedComponents....................: No                                      ",
        "RebootRequiredAfterDeploy...............: Yes                                     ",
        "SoftwareAndDriverComponentCount.........: 1                                       ",
        "FirmwareComponentCount..................: 1                                       ",
        "",
        "Software and Driver Components",
        "",
        "1)",
        "ComponentFileName.......................: orvdrv-net-1.2.3-1.el8.x86_64.rpm       ",
        "ComponentName...........................: Network Driver                          ",
        "InstalledVersion........................: NotInstalled                            ",
        "VersionInBaseline.......................: 1.2.3                                   ",
        "RebootRequired..........................: No                                      ",
        "",
        "Firmware Components",
        "",
        "1)",
        "ComponentFileName.......................: orvfw-nic-1.0.0.zvexe                   ",
        "ComponentName...........................: NIC Firmware                            ",
        "InstalledVersion........................: 0.9.1                                   ",
        "VersionInBaseline.......................: 1.0.0                                   ",
        "RebootRequired..........................: Yes                                     ",
    }));
}

}  // namespace
