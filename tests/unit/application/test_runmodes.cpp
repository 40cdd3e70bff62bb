// The decisions of the run modes that need no application object: what an on-demand command
// needs first, which command an automatic mode runs, and when the agent is updating itself.

#include <QFile>
#include <QProcess>

#include <unistd.h>

#include "../kvrinterface/interfacetest.h"
#include "agentservice.h"
#include "commandlineparser.h"
#include "global.h"
#include "orvtoolsapplication.h"

namespace {

using Steps = CORVTOOLSApplication::OnDemandSteps;

// Renders the four step flags by name, so a failing EXPECT_EQ prints which flag differs instead of
// an opaque struct.
std::string describe(const Steps& steps)
{
    return QStringLiteral("notice %1, check and restore %2, migration and sync %3, recovery %4")
        .arg(steps.notice)
        .arg(steps.checkAndRestore)
        .arg(steps.migrateAndSync)
        .arg(steps.recover)
        .toStdString();
}

// Each row gives a command index, its arguments and the offline flag, and names the steps
// onDemandSteps must return. The serversettings argument is matched without regard to case
// ("SERVERSETTINGS", "serversettings", "ServerSettings"), but only as a whole argument:
// "serversettings=x" falls back to every step. For /deployfinish and /stage that argument changes
// nothing.
TEST(OnDemandSteps, ByCommandAndArguments)
{
    // A default-constructed Steps is what help, register, deregister and version expect: nothing
    // is prepared before them.
    const Steps none;
    const Steps all{false, true, true, true};
    // Differs from all only in its first member, so an online /status asks for one more step than
    // an offline one.
    const Steps statusOnline{true, true, true, true};
    const Steps serverSettings{false, true, false, false};
    const struct {
        int index;
        QStringList arguments;  // after the program's path
        bool offline;
        Steps steps;
    } rows[] = {
        {CMD_HELP, {"/help", "--silent"}, false, none},
        {CMD_REGISTER, {"/register"}, false, none},
        {CMD_DEREGISTER, {"/deregister"}, false, none},
        {CMD_VERSION, {"/version", "short"}, false, none},
        {CMD_STATUS, {"/status"}, false, statusOnline},
        {CMD_STATUS, {"/status"}, true, all},
        {CMD_STATUS, {"/status", "SERVERSETTINGS"}, false, {true, true, false, false}},
        {CMD_STATUS, {"/status", "serversettings"}, true, serverSettings},
        {CMD_STATUS, {"/status", "serversettings=x"}, true, all},  // not a whole argument
        {CMD_CONFIGURE, {"/configure", "ServerSettings"}, false, serverSettings},
        {CMD_CONFIGURE, {"/configure", "file=/tmp/x"}, false, all},
        {CMD_DEPLOYFINISH, {"/deployfinish"}, false, {false, true, true, false}},
        {CMD_DEPLOYFINISH, {"/deployfinish", "serversettings"}, false, {false, true, true, false}},
        {CMD_STAGE, {"/stage", "serversettings"}, false, all},
        {CMD_SET, {"/set", "MODE=ondemand"}, true, all},
        {CMD_ISSELFUPDATE, {"/isselfupdate"}, false, all},
        {CMD_IMPORTCONFIGFROMBRIX, {"/importconfigfrombrix"}, false, all},
    };
    // Every row runs even after a failure, and the message names the arguments plus " offline", so
    // one run lists all mismatching rows.
    for (const auto& row : rows) {
        const Steps steps = CORVTOOLSApplication::onDemandSteps(row.index, row.arguments, row.offline);
        EXPECT_EQ(describe(steps), describe(row.steps))
            << row.arguments.join(' ').toStdString() << (row.offline ? " offline" : "");
    }
}

// autoModeCommand returns an optional command; mode and state are compared without regard to case
// ("AUTOSTAGE"/"PENDING" still gives CMD_STAGE). A space before or after either text gives
// nothing. The rebooted flag only changes autodeployreboot with InstalledPendingReboot, from
// CMD_DEPLOYREBOOT to CMD_VERIFY. An Activating state gives CMD_VERIFY under "automatic" and under
// "autodeployreboot".
TEST(AutoMode, TheFirstMatchingRowNamesTheCommand)
{
    const struct {
        const char* mode;
        const char* state;
        int index;  // 0: nothing runs
        const char* logText;
        bool rebooted = false;  // the server has booted since the installation
    } rows[] = {
        {"AUTOSTAGE", "PENDING", CMD_STAGE, "Performing staging\n"},
        {"autostage", "Staged", 0, nullptr},
        {"autostage", "InstalledPendingReboot", CMD_VERIFY, "Performing activation verification\n"},
        {"autodeploy", "pending", CMD_DEPLOY, "Performing deployment\n"},
        {"autodeploy", "Staged", CMD_DEPLOY, "Performing deployment\n"},
        {"autodeploy", "InstalledPendingReboot", CMD_VERIFY, "Performing activation verification\n"},
        {"autodeployreboot", "Pending", CMD_DEPLOYREBOOT, "Performing deployment followed by reboot if needed\n"},
        {"autodeployreboot", "staged", CMD_DEPLOYREBOOT, "Performing deployment followed by reboot if needed\n"},
        {"autodeployreboot", "InstalledPendingReboot", CMD_DEPLOYREBOOT,
         "Performing deployment followed by reboot if needed\n"},
        // ACTIVATE would refuse it: the road goes on as after a reboot.
        {"autodeployreboot", "InstalledPendingReboot", CMD_VERIFY, "Performing activation verification\n", true},
        {"autodeploy", "InstalledPendingReboot", CMD_VERIFY, "Performing activation verification\n", true},
        {"autodeployreboot", "Staged", CMD_DEPLOYREBOOT, "Performing deployment followed by reboot if needed\n", true},
        {"automatic", "Activating", CMD_VERIFY, "Performing activation verification\n"},
        {"automatic", "Pending", 0, nullptr},
        {"autodeployreboot", "ACTIVATING", CMD_VERIFY, "Performing activation verification\n"},
        {"autostage", "Idle", 0, nullptr},
        {"autostage", "StageFailed", 0, nullptr},
        {"autostage", " Pending", 0, nullptr},  // whole texts only
        {"autostage ", "Pending", 0, nullptr},
    };
    for (const auto& row : rows) {
        const auto command = CORVTOOLSApplication::autoModeCommand(row.mode, row.state, row.rebooted);
        const std::string label = std::string(row.mode) + " / " + row.state + (row.rebooted ? " / rebooted" : "");
        // ASSERT rather than EXPECT, so a missing command stops the test before command-> is
        // dereferenced.
        ASSERT_EQ(command.has_value(), row.index != 0) << label;
        if (command) {
            EXPECT_EQ(command->index, row.index) << label;
            EXPECT_EQ(command->logText, row.logText) << label;
        }
    }
}

// A mode counts as automatic when it contains "auto" in any letter case, even inside a word as in
// "semiAuto"; "aut o" does not match and neither does the empty mode.
TEST(AutoMode, AModeIsAutomaticWhenItHoldsAutoAnywhere)
{
    for (const char* mode : {"autostage", "AUTODEPLOY", "semiAuto", "automatic"})
        EXPECT_TRUE(CORVTOOLSApplication::isAutomaticMode(mode)) << mode;
    for (const char* mode : {"ondemand", "", "aut o"})
        EXPECT_FALSE(CORVTOOLSApplication::isAutomaticMode(mode)) << mode;
}

// The interface fake starts in its "registered" state for every test of this fixture.
class SelfUpdate : public InterfaceTest
{
protected:
    SelfUpdate() : InterfaceTest(QStringLiteral("registered")) {}
};

TEST_F(SelfUpdate, OnlyWhileTheEngineOfAnInstallingSelfUpdateRuns)
{
    orvtest::EngineStandIn engine(root.file("/engine"));
    ASSERT_GT(engine.pid(), 0);
    // A process started and waited on gives the pid of a process known to have ended.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForStarted(orvtest::kCeilingMs));
    // Read before waitForFinished, because QProcess::processId returns 0 once the process is no
    // longer running.
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(orvtest::kCeilingMs));

    const struct {
        const char* name;
        bool isSelfUpdate;
        const char* state;
        qint64 pid;
        bool inProgress;
        qint64 recorded = 0;  // the process the agent's own engine record names; 0: no record
    } rows[] = {
        {"all hold", true, "Installing", engine.pid(), true},
        {"state in other letters", true, "INSTALLING", engine.pid(), true},
        {"no self-update", false, "Installing", engine.pid(), false},
        {"another state", true, "Staged", engine.pid(), false},
        {"no engine id", true, "Installing", 0, false},
        {"engine ended", true, "Installing", endedPid, false},
        {"another live process", true, "Installing", ::getpid(), false},
        // A DEPLOY that died before it wrote the engine's number: the agent's own record names it.
        {"no engine id, the agent's record names the engine", true, "Installing", 0, true, engine.pid()},
        {"no engine id, the agent's record names an ended one", true, "Installing", 0, false, endedPid},
        // The number of an ended engine hides no running one: the record tells, whatever the number.
        {"engine id of an ended one beside the record", true, "Installing", endedPid, true, engine.pid()},
        {"engine id of an ended one, the record naming it too", true, "Installing", endedPid, false, endedPid},
    };
    // The agent's own engine record; removed before each row so one row's record cannot leak into
    // the next.
    const QString record = CGlobal::systemPath(QStringLiteral("/opt/orv/orvzelt/orvmavo.process"));
    for (const auto& row : rows) {
        QFile::remove(record);
        if (row.recorded)
            CGlobal::recordEngineProcess(row.recorded, root.file("/engine/orvmavo_bin_x64"));
        // Restarting the interface gives each row fresh members, which are then set to the row's
        // flag, pid and state.
        start(QStringLiteral("registered"));
        setMember(A, "IsSelfUpdate", row.isSelfUpdate);
        setMember(A, "ORVMAVOPID", row.pid);
        setMember(kSettings, "RequestStatus", row.state);
        // A live pid alone is not enough: the test's own pid (::getpid) is alive but is not
        // counted as the engine.
        EXPECT_EQ(CORVTOOLSApplication::isSelfUpdateInProgress(*cache), row.inProgress) << row.name;
    }
}

}  // namespace
