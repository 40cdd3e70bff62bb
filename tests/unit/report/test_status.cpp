// The status section: its line form, its values, the next action and the report file.

#include <QJsonDocument>

#include <stdexcept>

#include <gtest/gtest.h>

#include "reporttest.h"
#include "stagingfolder.h"

namespace {

// Tests for the report's status section, run against a fake controller. displayOneLine writes one
// padded line per call. The report file is replaced whole or not at all. The status lines, the
// Task Status line and the next action are built from agent, settings, request and task pages set
// through the ReportTest fixture. getUserActionNeededFromModeAndState chooses the next action from
// the request state, the requestor and the mode, or from the message registry for failed states. A
// test that calls start() again sets up anew what it checks, such as the staging directory. This
// constant is the next-action line expected for a pending appliance request in on-demand mode.
const char kAppliancePending[] =
    "User Action Needed......................: Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or "
    "deploy the components";

// ---- the line form ----------------------------------------------------------------------------

struct LineCase {
    // The label as passed to displayOneLine.
    const char* label;
    // The value as passed to displayOneLine.
    const char* value;
    // The whole expected line without its newline, which the test appends when it compares.
    const char* line;
};

// A fixture with a test root for the report file and a captured global log; no controller is
// involved.
class ReportLine : public ::testing::Test
{
protected:
    QString path() const { return root.file(QStringLiteral("/report.txt")); }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// Each label is filled with dots to 40 characters, followed by ": " and then the value filled with
// blanks to 40. For example, "Mode of Operation" has 17 characters, so it gets 23 dots, and
// "ondemand" gets 32 blanks. A 40-character label gets no dots. A 40-character value gets no
// blanks. A longer label or value is printed whole, not cut. The non-ASCII value keeps its
// trailing blank and is filled like the others.
TEST_F(ReportLine, LabelDottedValueFilledNothingCut)
{
    const LineCase cases[] = {
        {"Mode of Operation", "ondemand",
         "Mode of Operation.......................: ondemand                                "},
        {"Mode of Operation", "", "Mode of Operation.......................:                                         "},
        {"Baseline URI", "http://repo.example.net/baselines/2024.06/bundle.iso",
         "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso"},
        {"Force Deploy", "exactly forty characters in this value.!",
         "Force Deploy............................: exactly forty characters in this value.!"},
        {"A label of forty characters, no dots. ok", "Yes",
         "A label of forty characters, no dots. ok: Yes                                     "},
        {"A label that runs on beyond forty characters", "x",
         "A label that runs on beyond forty characters: x                                       "},
        {"Deploy Type", "Ünïcode ünd blanks ",
         "Deploy Type.............................: Ünïcode ünd blanks                      "},
    };
    // Each case opens a new report on the same path, so each comparison sees a file with that
    // case's one line only.
    for (const LineCase& c : cases) {
        {
            // The report lives only inside this block, so the file is read after the report has
            // been destroyed.
            CORVToolsReport report(nullptr, path(), true);
            report.displayOneLine(QString::fromUtf8(c.label), QString::fromUtf8(c.value));
        }
        // The label and value are streamed with a failure so the failing case can be told apart.
        EXPECT_EQ(orvtest::readBytes(path()), QByteArray(c.line) + '\n') << c.label << " / " << c.value;
    }
}

// A write that fails part way must not leave a partial file in place of the one already there.
TEST_F(ReportLine, AReportThatCannotBeWrittenWholeLeavesTheEarlierOne)
{
    const QByteArray earlier = "the earlier report\n";
    orvtest::writeBytes(path(), earlier);
    // Twenty lines written through one report, which is then destroyed at the end of the lambda.
    const auto write = [this] {
        CORVToolsReport report(nullptr, path(), true);
        for (int line = 0; line < 20; ++line)
            report.displayOneLine(QStringLiteral("Line %1").arg(line), QStringLiteral("value"));
    };
    {
        // While FullDisk is in scope, the twenty lines cannot all be written.
        orvtest::FullDisk full(256);
        write();
    }
    // The earlier bytes are untouched, not truncated and not partly overwritten.
    EXPECT_EQ(orvtest::readBytes(path()), earlier);
    // With space back, the same write replaces the earlier report.
    write();
    EXPECT_TRUE(orvtest::readBytes(path()).startsWith("Line 0")) << orvtest::readBytes(path()).constData();
    // The new file must not be readable by group or others.
    EXPECT_EQ(QFile(path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "it names the baseline: root's alone";
}

// Before any read, the status intent holds exactly these nine members, sorted here so their order
// does not matter.
TEST_F(ReportLine, DefaultsBeforeAnythingIsRead)
{
    CORVToolsReport report(nullptr, path(), true);
    // The test peer reaches the report's private status content.
    const QSharedPointer<CHIntent> status = CORVToolsReportTestPeer::statusContent(report);
    QStringList members = status->getMemberList();
    members.sort();
    EXPECT_EQ(members, QStringList({"Baseline URI", "Baseline Version", "Force Deploy", "Mode of Operation",
                                    "Optional Components", "Schedule", "System Update Manager", "Task Status",
                                    "Update Manager URL"}));
    bool ok = false;
    // Force Deploy starts as "No" while Schedule starts empty; ok is passed by reference and is
    // not checked.
    EXPECT_EQ(status->gs("Force Deploy", ok), QStringLiteral("No"));
    EXPECT_EQ(status->gs("Schedule", ok), QString());
    // No report content exists until something is read.
    EXPECT_TRUE(CORVToolsReportTestPeer::reportContent(report).isNull());
}

// ---- the status section against the controller -----------------------------------------------

// The agent's page names the default staging directory of the test's work directory: one the
// agent takes, so the next action is the state's alone (RefusedStagingDirectory shows the other).
class StatusReport : public ReportTest
{
protected:
    // Every StatusReport test starts with the default staging path that the agent accepts.
    StatusReport() { setAgent("StagingDirectory", CStagingFolder::defaultPath()); }
    // `lines` with the staging directory's line as the report shows that folder.
    static QByteArray withStagingLine(QByteArray lines)
    {
        // "{staging}" becomes the default path padded to 40 characters; leftJustified does not cut
        // a longer path, just as the report does not.
        return lines.replace("{staging}", CStagingFolder::defaultPath().leftJustified(40).toUtf8());
    }
};

// With the appliance as requestor, the report adds the manager URL and deploy type lines. Force
// Deploy reads Yes here with only Downgrade set. Optional Components lists the true entries joined
// by commas in the order shown, dropping SNMP. Schedule prints its DateTime. Baseline Version,
// Mode and Polling Interval come from the fixture's defaults.
TEST_F(StatusReport, PendingApplianceRequest)
{
    setAgent("OperationRequestor", "ORVHalvex");
    setMember(kFw, "ApplianceUri", "https://halvex.example.net");
    setRequest("Pending");
    setSettings("UriBaseline", "http://repo.example.net/baselines/2024.06/bundle.iso");
    setSettings("InstallationOptions",
                QJsonObject{{"Rewrite", false}, {"Downgrade", true}, {"FirmwareOnly", false}, {"SoftwareOnly", false}});
    setSettings("OptionalComponents", QJsonObject{{"NMX", true}, {"SNMP", false}, {"WBEM", true}});
    setSettings("Schedule", QJsonObject{{"DateTime", "2024-06-01T02:00:00Z"}});

    EXPECT_EQ(writeReport(),
              withStagingLine(fileLines({
                  "System Update Manager...................: ORVANE Halvex                           ",
                  "Update Manager URL......................: https://halvex.example.net              ",
                  "Deploy Type.............................: FirmwareOnly                            ",
                  "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Pending",
                  "Staging Directory.......................: {staging}",
                  "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso",
                  "Baseline Version........................: Waiting for staging                     ",
                  "Mode of Operation.......................: ondemand                                ",
                  "Polling Interval In Minutes.............: 30                                      ",
                  "Force Deploy............................: Yes                                     ",
                  "Optional Components.....................: NMX,WBEM                                ",
                  "Schedule................................: 2024-06-01T02:00:00Z                    ",
                  kAppliancePending,
              })));
    // The log line names the request state and the requestor as it was set.
    EXPECT_TRUE(log.contains(QStringLiteral("State = Pending Update Manager = ORVHalvex")));
}

TEST_F(StatusReport, ApplianceLinesOnlyForTheAppliance)
{
    // An administrator's request: the appliance's address is neither read nor shown. The
    // appliance in other letter case with an empty address: the address line prints empty.
    setMember(kFw, "ApplianceUri", "https://halvex.example.net");
    // An empty Schedule object is set to show that no Schedule line appears for an administrator
    // request.
    setSettings("Schedule", QJsonObject{});
    QByteArray text = writeReport();
    // The appliance page is not fetched at all for an administrator request.
    EXPECT_FALSE(calls().contains(QStringLiteral("rawget ") + kFw));
    EXPECT_FALSE(text.contains("Update Manager URL"));
    EXPECT_FALSE(text.contains("Deploy Type"));
    EXPECT_FALSE(text.contains("Schedule"));
    // With no optional components set, the line reads None.
    EXPECT_TRUE(text.contains("\nOptional Components.....................: None       "));

    start(QStringLiteral("registered"));
    // The requestor is matched without regard to case, so the lowercase name still brings the
    // appliance lines.
    setAgent("OperationRequestor", "orvhalvex");
    setMember(kFw, "ApplianceUri", "");
    // Only Rewrite is set here, and Force Deploy still reads Yes.
    setSettings("InstallationOptions", QJsonObject{{"Rewrite", true}});
    text = writeReport();
    EXPECT_TRUE(text.startsWith(fileLines({
        "System Update Manager...................: ORVANE Halvex                           ",
        "Update Manager URL......................:                                         ",
        "Deploy Type.............................: FirmwareOnly                            ",
    })));
    EXPECT_TRUE(text.contains("\nForce Deploy............................: Yes "));
}

// An appliance's page without its address or its deploy type (as an older appliance writes it):
// the report shows what the page has, those lines empty, and never ends on the missing member.
TEST_F(StatusReport, AnAppliancePageWithoutItsAddressShowsWhatItHas)
{
    // The appliance page is copied, stripped of two members and stored back, so the rest of the
    // page is unchanged.
    setAgent("OperationRequestor", "ORVHalvex");
    setRequest("Pending");
    QJsonObject page = fake.resource(kFw).toObject();
    page.remove("ApplianceUri");
    page.remove("InstallType");
    fake.setResource(kFw, page);

    const QByteArray text = writeReport();
    // The missing members print as empty padded values instead of stopping the report.
    EXPECT_TRUE(text.startsWith(fileLines({
        "System Update Manager...................: ORVANE Halvex                           ",
        "Update Manager URL......................:                                         ",
        "Deploy Type.............................:                                         ",
        "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Pending",
    }))) << text.constData();
    // The report still reaches its last line, the pending next action.
    EXPECT_TRUE(text.endsWith(fileLines({kAppliancePending}))) << text.constData();
}

// A failed request takes its next action from the registry entry named by the MessageID setting.
TEST_F(StatusReport, FailedRequestShowsTheRegistrysResolution)
{
    setRequest("StageFailed");
    setSettings("MessageID", "InvalidBaselineUri");
    const QJsonObject registry = QJsonDocument::fromJson(orvtest::readBytes(registryPath())).object();
    const QString resolution = registry["Messages"].toObject()["InvalidBaselineUri"].toObject()["Resolution"].toString();
    // The resolution must be longer than 40 characters, so the test proves that the value is
    // neither padded nor cut.
    ASSERT_GT(resolution.size(), 40);

    const QByteArray status = withStagingLine(fileLines({
        "System Update Manager...................: OS Administrator                        ",
        "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:StageFailed",
        "Staging Directory.......................: {staging}",
        "Baseline URI............................: None                                    ",
        "Baseline Version........................: Waiting for staging                     ",
        "Mode of Operation.......................: ondemand                                ",
        "Polling Interval In Minutes.............: 30                                      ",
        "Force Deploy............................: No                                      ",
        "Optional Components.....................: None                                    ",
    }));
    // The next-action line is the label and the raw resolution text with no fill.
    EXPECT_EQ(writeReport(), status + "User Action Needed......................: " + resolution.toUtf8() + '\n');

    // Without the registry: an empty next action and one line naming the file.
    QFile::remove(registryPath());
    start(QStringLiteral("registered"));
    setAgent("StagingDirectory", CStagingFolder::defaultPath());
    setRequest("StageFailed");
    setSettings("MessageID", "InvalidBaselineUri");
    // The empty next action is still filled with 40 blanks.
    EXPECT_EQ(writeReport(), status + fileLines({"User Action Needed......................: "
                                                 "                                        "}));
    // The path is logged as it was reached, which may differ from registryPath().
    const QString logged = QStringLiteral("Reading Contents from file %1 failed").arg(registryPathAsReached());
    // The read failure is logged exactly once and only at INFO level.
    EXPECT_EQ(count(logged), 1);
    EXPECT_EQ(log.levelOf(logged), QStringLiteral("[INFO]"));
}

// Task states are read only when writeReport is passed true; otherwise Bios shows N/A.
TEST_F(StatusReport, TaskStatesOnlyWhenAsked)
{
    // The appliance's one BIOS task, running; the agent's task list is taken over from it.
    QJsonArray tasks = page(kHxTasks)["TaskSettings"].toArray();
    // The appliance's task page is expected to hold exactly one entry, whose results are replaced
    // with a Running state.
    ASSERT_EQ(tasks.size(), 1);
    QJsonObject properties = tasks[0].toObject()["Properties"].toObject();
    properties.insert("TaskResults", QJsonObject{{"TaskState", "Running"}, {"MessageID", ""}});
    tasks[0] = QJsonObject{{"Properties", properties}};
    fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", tasks}});
    // The agent's task list is copied from the appliance page before the report is written.
    ASSERT_EQ(copyAppliancesTasks(), OK);
    setRequest("Staged");
    EXPECT_EQ(lineOf(writeReport(true), "Task Status"),
              "Task Status.............................: Bios:Running; LocalStorage:N/A; Deploy:Staged");

    start(QStringLiteral("registered"));
    setRequest("Staged");
    // With false, Bios is N/A even though the same request state is set.
    EXPECT_EQ(lineOf(writeReport(false), "Task Status"),
              "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staged");
    // No call to a tasksettings resource is made when task states are not asked for.
    for (const QString& call : calls())
        EXPECT_FALSE(call.endsWith(QLatin1String("/tasksettings"))) << call.toStdString();
}

TEST_F(StatusReport, TaskEntriesRead)
{
    // Skipped: an entry without "Properties", without "BaselineSettings", without "Type". A
    // later entry of a type replaces an earlier one, even a task without results, which has no
    // state.
    const auto task = [](const QJsonObject& baseline, const QJsonValue& results) {
        QJsonObject properties{{"BaselineSettings", baseline}};
        if (!results.isUndefined())
            properties.insert("TaskResults", results);
        return QJsonObject{{"Properties", properties}};
    };
    // Traced in order: "bios" Failed is replaced by "Bios" Activated, so the type is matched
    // regardless of case and Bios shows Activated. "STORAGE" Running is replaced by "Storage" with
    // no results, so LocalStorage shows N/A. NIC has no place in the line.
    const QJsonArray tasks{
        task({{"Type", "bios"}}, QJsonObject{{"TaskState", "Failed"}}),
        QJsonObject{{"Name", "no properties"}},
        QJsonObject{{"Properties", QJsonObject{{"TaskResults", QJsonObject{{"TaskState", "Idle"}}}}}},
        task({{"Order", 1}}, QJsonObject{{"TaskState", "Idle"}}),
        task({{"Type", "Bios"}}, QJsonObject{{"TaskState", "Activated"}}),
        task({{"Type", "STORAGE"}}, QJsonObject{{"TaskState", "Running"}}),
        task({{"Type", "Storage"}}, QJsonValue()),
        task({{"Type", "NIC"}}, QJsonObject{{"TaskState", "Running"}}),
    };
    // The same list is put on the agent and the appliance pages, so the line does not depend on
    // which one is read.
    fake.setResource(kTasks, QJsonObject{{"TaskSettings", tasks}});
    fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", tasks}});
    EXPECT_EQ(lineOf(writeReport(true), "Task Status"),
              "Task Status.............................: Bios:Activated; LocalStorage:N/A; Deploy:Idle");
}

// A number where the baseline version string is expected aborts the report with a runtime_error.
TEST_F(StatusReport, MemberOfAnotherTypeLeavesTheFileEmpty)
{
    setSettings("UriBaselineVersion", 7);
    {
        // The report is scoped so that the file is checked after the report has been destroyed.
        CORVToolsReport report(cache.get(), reportPath(), true);
        EXPECT_THROW(
            {
                try {
                    // The inner catch checks the message, which names the field and its source,
                    // then rethrows so that EXPECT_THROW still sees the exception type.
                    report.printResults(false);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Type mismatch when reading field UriBaselineVersion from Zirm");
                    throw;
                }
            },
            std::runtime_error);
    }
    // The file was created before the failure, and nothing was written to it.
    EXPECT_TRUE(QFile::exists(reportPath()));
    EXPECT_TRUE(orvtest::readBytes(reportPath()).isEmpty());
}

TEST_F(StatusReport, FileIsReplacedAndNeverMadeWithoutItsFolder)
{
    // The old file is far longer than the new report, so any leftover tail would show.
    orvtest::writeBytes(reportPath(), QByteArray(4000, 'x') + "\nold report\n");
    const QByteArray text = writeReport();
    EXPECT_TRUE(text.startsWith("System Update Manager...................: OS Administrator "));
    EXPECT_FALSE(text.contains("old report"));
    EXPECT_FALSE(text.contains("xxxx"));

    QFile::remove(reportPath());
    // The report's folder is removed along with the file.
    QDir(QFileInfo(reportPath()).absolutePath()).removeRecursively();
    const QString logged = QStringLiteral("Failed to open %1 for writing").arg(reportPath());
    writeReport();
    // Writing does not create the missing folder; it logs the failure to open at ERROR instead.
    EXPECT_FALSE(QFile::exists(reportPath()));
    EXPECT_EQ(log.levelOf(logged), QStringLiteral("[ERROR]"));
}

// With an empty path and false, the report prints to standard output exactly the bytes it writes
// to the file, inventory section included.
TEST_F(StatusReport, ConsoleShowsTheSameLines)
{
    setRequest("Staged");
    setInventory(stagedInventory());
    const QByteArray inFile = writeReport();
    ASSERT_TRUE(inFile.contains("Inventory Report"));
    start(QStringLiteral("registered"));
    // start() resets the fixture, so the staging directory, request and inventory are set again to
    // match the file run.
    setAgent("StagingDirectory", CStagingFolder::defaultPath());
    setRequest("Staged");
    setInventory(stagedInventory());
    const QByteArray onConsole = orvtest::captureStdout([this] {
        CORVToolsReport report(cache.get(), QString(), false);
        report.printResults(false);
    });
    EXPECT_EQ(onConsole, inFile);
}

// ---- the next action ----------------------------------------------------------------------

struct ActionCase {
    // Matched exactly, with case counted.
    const char* state;
    // The requestor, matched without regard to case.
    const char* requestor;
    // The agent mode, matched without regard to case.
    const char* mode;
    const char* text;   // null: no row matches and the text is left alone
};

// States must match exactly: "staged", "ACTIVATED", "" and the unknown "Rebooting" find no row.
// Modes and requestors match without regard to case. Automatic modes that take the next step
// themselves give "None": a pending appliance request under autostage, Staged under autodeploy,
// and pending reboot or Activating under autodeployreboot.
TEST_F(StatusReport, NextActionTable)
{
    const char* const stage = "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
    const char* const deploy = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";
    const char* const activate =
        "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components";
    const ActionCase cases[] = {
        {"Idle", "orvHALVEX", "autostage",
         "Wait for the service to start the operation or execute any command to update the Status"},
        {"Idle", "OS Administrator", "ondemand",
         "To perform the firmware updates import the server to Halvex. Create a server profile with a firmware "
         "baseline and apply the profile to the server"},
        {"Pending", "ORVHalvex", "OnDemand", stage},
        {"Pending", "ORVHalvex", "autostage", "None"},
        // No process claims the step here: the staging is where an interrupted run left it.
        {"Staging", "OS Administrator", "autodeploy",
         "No ORV ZELT process works on the staging: the next command's recovery settles it"},
        {"Staged", "OS Administrator", "ondemand", deploy},
        {"Staged", "OS Administrator", "AUTOSTAGE", deploy},
        {"Staged", "OS Administrator", "autodeploy", "None"},
        {"Installing", "OS Administrator", "ondemand", "Deploy is in progress, user needs to wait for the operation to complete"},
        {"InstalledPendingReboot", "OS Administrator", "ondemand", activate},
        {"InstalledPendingReboot", "OS Administrator", "autostage", activate},
        {"InstalledPendingReboot", "OS Administrator", "AutoDeploy", activate},
        {"InstalledPendingReboot", "OS Administrator", "AutoDeployReboot", "None"},
        {"Activating", "OS Administrator", "ondemand", "Execute verify command after the system gets rebooted"},
        {"Activating", "OS Administrator", "autodeployreboot", "None"},
        {"Activated", "OS Administrator", "autodeployreboot",
         "None. Activation is complete and node is updated with the current baseline"},
        {"staged", "OS Administrator", "ondemand", nullptr},
        {"ACTIVATED", "OS Administrator", "ondemand", nullptr},
        {"", "OS Administrator", "ondemand", nullptr},
        {"Rebooting", "OS Administrator", "ondemand", nullptr},
    };
    // One report is reused for every case; only the mode, the cache and the request change between
    // cases.
    CORVToolsReport report(cache.get(), QString(), false);
    for (const ActionCase& c : cases) {
        // The mode is changed on the agent and the namespace cache is uninitialized so that the
        // new mode is read again instead of the cached one.
        setAgent("Mode", c.mode);
        cache->unInitialize(ORVTOOLS_NS);
        CORVToolsReportTestPeer::setRequest(report, c.state, c.requestor);
        QString text = QStringLiteral("left alone");
        // The call answers false for each non-failed state, whether a row matched or not.
        EXPECT_FALSE(report.getUserActionNeededFromModeAndState(text)) << c.state << " / " << c.mode;
        EXPECT_EQ(text.toStdString(), c.text ? c.text : "left alone") << c.state << " / " << c.mode;
    }
}

// The cases are applied to each of the three failed states.
TEST_F(StatusReport, RegistryThatGivesNothing)
{
    // Each failed state asks the registry; every way it can fail leaves the text alone and
    // answers true. An entry without "Resolution" gives an empty text.
    struct RegistryCase {
        const char* name;
        // A null content means the registry file is removed and not rewritten.
        const char* content;   // null: no file
        // The expected log text, or null when nothing is checked.
        const char* logged;    // "%1" the path, "%2" the id
        bool givesNothing;
    };
    // Only a missing file logs a read failure. Bad JSON, an array, a missing Messages member, a
    // missing entry and an entry that is not an object all log the same "does not contain" line.
    const RegistryCase cases[] = {
        {"no file", nullptr, "Reading Contents from file %1 failed", true},
        {"not JSON", "Messages: none", "File %1 does not contain %2 code", true},
        {"JSON array", "[{\"Messages\": {}}]", "File %1 does not contain %2 code", true},
        {"no Messages", "{\"Name\": \"registry\"}", "File %1 does not contain %2 code", true},
        {"no entry", "{\"Messages\": {\"Success\": {\"Resolution\": \"None\"}}}", "File %1 does not contain %2 code", true},
        {"entry not an object", "{\"Messages\": {\"ClearStagingFailed\": \"x\"}}", "File %1 does not contain %2 code",
         true},
        {"no Resolution", "{\"Messages\": {\"ClearStagingFailed\": {\"Message\": \"x\"}}}", nullptr, false},
    };
    setSettings("MessageID", "ClearStagingFailed");
    CORVToolsReport report(cache.get(), QString(), false);
    for (const char* state : {"StageFailed", "InstallFailed", "ActivateFailed"}) {
        for (const RegistryCase& c : cases) {
            // The registry is removed before each case so that no content from an earlier case is
            // left behind.
            QFile::remove(registryPath());
            if (c.content)
                orvtest::writeBytes(registryPath(), c.content);
            CORVToolsReportTestPeer::setRequest(report, state, "OS Administrator");
            QString text = QStringLiteral("left alone");
            EXPECT_EQ(report.getUserActionNeededFromModeAndState(text), c.givesNothing) << state << " / " << c.name;
            // Only the case without a Resolution empties the text; every other case leaves it as
            // it was.
            EXPECT_EQ(text, c.givesNothing ? QStringLiteral("left alone") : QString()) << state << " / " << c.name;
            if (c.logged) {
                EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged)
                                             .replace("%1", registryPathAsReached())
                                             .replace("%2", "ClearStagingFailed")))
                    << c.name;
            }
        }
    }
}

// A registry that also holds an array of numbers still gives its resolution text.
TEST_F(StatusReport, RegistryWithANumberArrayStillGivesTheResolution)
{
    // Besides the Messages object, the registry holds a top-level array of numbers that the lookup
    // must step past.
    orvtest::writeBytes(registryPath(),
                        "{\"Messages\": {\"ClearStagingFailed\": {\"Resolution\": \"Free the folder\"}}, \"Codes\": [1, 2]}");
    setSettings("MessageID", "ClearStagingFailed");
    CORVToolsReport report(cache.get(), QString(), false);
    CORVToolsReportTestPeer::setRequest(report, "StageFailed", "OS Administrator");
    QString text;
    // A found resolution answers false and replaces the text.
    EXPECT_FALSE(report.getUserActionNeededFromModeAndState(text));
    EXPECT_EQ(text, QStringLiteral("Free the folder"));
}

}  // namespace
