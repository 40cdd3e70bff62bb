// STATUS in the test process against the fake controller: the appliance's summary byte for byte,
// its task states, the report form with the offline flag, and the exit code when the pages of a
// form cannot be read.

#include <gtest/gtest.h>

#include "../report/reporttest.h"
#include "statuscommandexecutor.h"

namespace {

class Status : public ReportTest
{
protected:
    // serverSettings true selects the appliance summary, and false the report form. Whatever
    // execute() writes to stdout is kept in printed for byte comparison.
    RetCode status(bool serverSettings, bool offline = false, bool silent = false)
    {
        CStatusCommandExecutor executor(silent, false, *cache, offline, serverSettings);
        RetCode result = GENERAL_FAILURE;
        printed = orvtest::captureStdout([&] { result = executor.execute(); });
        return result;
    }
    // The appliance's request page with these members replaced and those of `removed` gone.
    void setRequestPage(const QJsonObject& members, const QStringList& removed = {})
    {
        // The page is read first, so members not named keep the fixture's values; insert()
        // replaces a member that is already there.
        QJsonObject object = page(kFw);
        for (auto it = members.begin(); it != members.end(); ++it)
            object.insert(it.key(), it.value());
        for (const QString& member : removed)
            object.remove(member);
        fake.setResource(kFw, object);
    }
    // Each call replaces the whole TaskSettings array, so only the tasks of the current row are
    // seen.
    void setApplianceTasks(const QJsonArray& tasks) { fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", tasks}}); }
    // An undefined type leaves "Type" out; an undefined state leaves "TaskResults" out, a null
    // one "TaskState".
    static QJsonObject task(const QJsonValue& type, const QJsonValue& state = QJsonValue::Undefined)
    {
        // Order and ProgramName are fixed, so a task differs from another only by its Type and
        // state.
        QJsonObject properties{{"BaselineSettings", QJsonObject{{"Type", type}, {"Order", 1}, {"ProgramName", "a/b/c.zip"}}}};
        if (!state.isUndefined())
            properties.insert("TaskResults", state.isNull() ? QJsonObject{{"MessageID", ""}}
                                                            : QJsonObject{{"TaskState", state}, {"MessageID", ""}});
        return QJsonObject{{"Properties", properties}};
    }
    static QJsonObject installState(const QString& state)
    {
        // State is what the summary shows after "Deploy:" on the Task Status line.
        return QJsonObject{{"State", state}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}};
    }

    QByteArray printed;
};

TEST_F(Status, SummaryOfTheAppliancesRequest)
{
    setRequestPage({{"ApplianceUri", "https://appliance.example"},
                    {"InstallType", "FirmwareOnly"},
                    {"BaselineUri", "http://repo.example.net/b/2024.iso"},
                    {"ForceInstall", true},
                    {"InstallState", installState("Pending")}});
    setApplianceTasks({task("BIOS", "Activated")});
    // A BIOS task gives "Bios:", and a missing STORAGE task gives "LocalStorage:N/A". Values
    // shorter than 40 characters are padded to 40, while the long URL further down is printed
    // whole, with no padding.
    EXPECT_EQ(status(true), OK);
    EXPECT_EQ(printed, fileLines({
                           "Update Manager URL......................: https://appliance.example               ",
                           "Deploy Type.............................: FirmwareOnly                            ",
                           "Task Status.............................: Bios:Activated; LocalStorage:N/A; Deploy:Pending",
                           "Baseline URI............................: http://repo.example.net/b/2024.iso      ",
                           "Force Deploy............................: Yes                                     ",
                       }));

    // start("registered") resets the fixture, so the second summary shares nothing with the first.
    start("registered");
    setRequestPage({{"ApplianceUri", "https://appliance.example.net/halvex/managers/server-0042"},
                    {"InstallType", "FirmwareAndOSDrivers"},
                    {"BaselineUri", "None"},
                    {"ForceInstall", false},
                    {"InstallState", installState("")}});
    // "Bios" in mixed case still counts as BIOS, and STORAGE is shown as LocalStorage. The empty
    // install state leaves nothing after "Deploy:".
    setApplianceTasks({task("STORAGE", "Failed"), task("Bios", "Running")});
    // Silent suppresses other output, but the summary is printed anyway.
    EXPECT_EQ(status(true, false, true), OK) << "printed even when silent";
    EXPECT_EQ(printed, fileLines({
                           "Update Manager URL......................: https://appliance.example.net/halvex/managers/server-0042",
                           "Deploy Type.............................: FirmwareAndOSDrivers                    ",
                           "Task Status.............................: Bios:Running; LocalStorage:Failed; Deploy:",
                           "Baseline URI............................: None                                    ",
                           "Force Deploy............................: No                                      ",
                       }));
    // The summary goes only to stdout; none of it reaches the log.
    EXPECT_FALSE(log.text().contains("Update Manager URL")) << "the summary is not logged";
}

TEST_F(Status, SummaryTaskStates)
{
    const QJsonObject noProperties{{"Other", 1}};
    const QJsonObject noBaseline{{"Properties", QJsonObject{{"TaskResults", QJsonObject{{"TaskState", "Pending"}}}}}};
    // Only the last entry of a type counts. A later BIOS entry without TaskState, or a later
    // "storage" entry without TaskResults, turns an earlier state back into N/A.
    const struct {
        const char* label;
        QJsonArray tasks;
        const char* text;
    } rows[] = {
        {"no task", {}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending"},
        {"a later BIOS task without a state replaces the earlier",
         {task("BIOS", "Activated"), task("BIOS", QJsonValue::Null)}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending"},
        {"lower case counts, other types do not", {task("bios", "Activated"), task("NIC", "Failed")},
         "Bios:Activated; LocalStorage:N/A; Deploy:Pending"},
        {"no results", {task("STORAGE", "Failed"), task("storage")}, "Bios:N/A; LocalStorage:N/A; Deploy:Pending"},
        {"entries without properties, baseline or type are passed over",
         {task("BIOS", "Activated"), noProperties, noBaseline, task(QJsonValue::Undefined, "Failed")},
         "Bios:Activated; LocalStorage:N/A; Deploy:Pending"},
        {"state text is shown as it stands", {task("STORAGE", "%1 done")},
         "Bios:N/A; LocalStorage:%1 done; Deploy:Pending"},
    };
    for (const auto& row : rows) {
        start("registered");
        setRequestPage({{"InstallState", installState("Pending")}});
        setApplianceTasks(row.tasks);
        EXPECT_EQ(status(true), OK) << row.label;
        // lineOf() picks the one line, so the padded lines of the other fields do not matter here.
        EXPECT_EQ(lineOf(printed, "Task Status"), QByteArray("Task Status.............................: ") + row.text)
            << row.label;
    }
}

TEST_F(Status, SummaryValuesAsRead)
{
    const struct {
        const char* label;
        // An undefined value is also listed for removal below, so ForceInstall is dropped from the
        // page rather than set.
        QJsonValue force;   // undefined: absent
        const char* shown;
    } rows[] = {
        {"force as a text", "true", "Yes"},
        {"force as a boolean", true, "Yes"},
        {"force absent", QJsonValue::Undefined, "No"},
        {"force false", false, "No"},
    };
    for (const auto& row : rows) {
        start("registered");
        setRequestPage({{"InstallState", installState("Pending")}, {"ForceInstall", row.force}},
                       row.force.isUndefined() ? QStringList{"ForceInstall"} : QStringList());
        EXPECT_EQ(status(true), OK) << row.label;
        // The text "true" shows as Yes just like the boolean; an absent or false value shows No,
        // padded to 40 like the fixed lines.
        EXPECT_EQ(lineOf(printed, "Force Deploy"),
                  QByteArray("Force Deploy............................: ") + QByteArray(row.shown).leftJustified(40))
            << row.label;
    }
}

TEST_F(Status, SummaryWithoutAnInstallStatePrintsNothing)
{
    // Without InstallState the summary prints nothing and still returns OK; the unread member is
    // logged only at INFO.
    setRequestPage({{"ApplianceUri", "https://appliance.example"}}, {"InstallState"});
    EXPECT_EQ(status(true), OK);
    EXPECT_EQ(printed, QByteArray());
    EXPECT_EQ(log.levelOf("Unable to read InstallState from orvserversettings namespace"), "[INFO]");
}

// A server that no appliance manages: the summary prints nothing, and that is no failure.
TEST_F(Status, SummaryWithoutAnApplianceEndsWith0)
{
    // A server with no appliance gives the summary nothing to print, and that is not a failure.
    start("no_appliance");
    EXPECT_EQ(status(true), OK);
    EXPECT_EQ(printed, QByteArray());
}

// The report form is the status report, with the task states only offline (the agent's task list
// as the synchronisation copied it from the appliance's).
TEST_F(Status, ReportFormHandsTheOfflineFlagOn)
{
    // expected is indexed by the bool: [0] online, [1] offline. For each flag the report is
    // printed once directly and once through STATUS, each from the same fresh fixture, tasks
    // copied and request set to Staged, so the two outputs must match byte for byte.
    setRequest("Staged");
    QByteArray expected[2];
    for (const bool offline : {false, true}) {
        start("registered");
        ASSERT_EQ(copyAppliancesTasks(), OK);
        setRequest("Staged");
        expected[offline] = orvtest::captureStdout([&] { CORVToolsReport(cache.get(), QString(), false).printResults(offline); });
        start("registered");
        ASSERT_EQ(copyAppliancesTasks(), OK);
        setRequest("Staged");
        EXPECT_EQ(status(false, offline), OK);
        EXPECT_EQ(printed, expected[offline]) << offline;
    }
    // Online, the report shows Bios:N/A even though tasks were copied. Offline, it shows
    // Bios:Pending, taken from the agent's copied task list.
    EXPECT_EQ(lineOf(expected[false], "Task Status"),
              "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staged");
    EXPECT_EQ(lineOf(expected[true], "Task Status"),
              "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Staged");
}

// A form whose pages cannot be read at all, or the report whose request cannot be read, prints what
// it can and ends with 1.
TEST_F(Status, UnreadablePagesGive1)
{
    const struct {
        const char* label;
        bool serverSettings;
        QStringList unreadable;
        RetCode result;
    } rows[] = {
        {"summary, the appliance's request", true, {kFw}, GENERAL_FAILURE},
        {"summary, the agent's pages", true, {A, kSettings}, OK},
        {"report, both agent pages", false, {A, kSettings}, GENERAL_FAILURE},
        {"report, the request page only", false, {kSettings}, GENERAL_FAILURE},
    };
    for (const auto& row : rows) {
        start("registered");
        fake.setConfig(QJsonObject());
        // Each listed page answers rawget with 404, so it cannot be read.
        for (const QString& path : row.unreadable)
            fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", path}, {"status", 404}});
        EXPECT_EQ(status(row.serverSettings), row.result) << row.label;
        // When the appliance's request page cannot be read, the summary prints nothing, logs the
        // missing InstallState at INFO and returns GENERAL_FAILURE. Unreadable agent pages do not
        // stop the summary, which returns OK.
        if (row.serverSettings && row.result != OK) {
            EXPECT_EQ(printed, QByteArray()) << row.label;
            EXPECT_EQ(log.levelOf("Unable to read InstallState from orvserversettings namespace"), "[INFO]") << row.label;
        }
        if (!row.serverSettings) {
            // The report form prints its first line before failing, whether both agent pages or
            // only kSettings cannot be read.
            EXPECT_TRUE(printed.startsWith("System Update Manager...................: ")) << row.label << printed.constData();
        }
    }
}

}  // namespace
