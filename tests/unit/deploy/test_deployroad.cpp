// A request's whole road through the built agent: STAGE, DEPLOY, VERIFY before the reboot,
// ACTIVATE, a simulated reboot, VERIFY; and DEPLOY's and DEPLOYREBOOT's other roads.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "bootuptime.h"
#include "casename.h"
#include "deployrig.h"

namespace {

class DeployRoad : public DeployRig
{
};
// The main road, which the end-to-end suite takes in both trees: development tree only.
using DeployRoadVariants = DeployRoad;

TEST_F(DeployRoadVariants, FromPendingToActivated)
{
    // 1. STAGE
    stage();

    // 2. DEPLOY: the engine installs, DEPLOYFINISH waits for it and records its results.
    orvtest::AgentRun run = this->run({"/deploy"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    const QString pid = QString::number(installs.first()["pid"].toInt());
    // "MessageID" is "Success" since STAGE: the same value is not written again.
    // The boot time recorded is the simulated one, as the agent reads any boot: within its reboot
    // margin (the uptime's fraction is dropped).
    QStringList events = rig.events();
    const QString recorded = agentPage()["LastBootUptime"].toString();
    const qint64 after = boot.bootTime().secsTo(QDateTime::fromString(recorded, "yyyyMMddhhmmss"));
    EXPECT_TRUE(after >= 0 && after < REBOOT_MARGIN_SECONDS) << recorded.toStdString();
    // The boot time goes before the state that ACTIVATE and VERIFY read it for.
    EXPECT_TRUE(orvtest::inOrder(events, {"RequestStatus=Installing", "ORVMAVOPID=" + pid, "SystemInventory=2",
                                          "LastBootUptime=" + recorded, "RequestStatus=InstalledPendingReboot",
                                          "ORVMAVOPID=0"}))
        << show(events);
    static const QRegularExpression progress("\nDeployment in progress\\.\\.\\.\\.+\n");
    const QString printed = run.output();
    EXPECT_TRUE(printed.contains("Deploying using baseline 2024.09.0 A\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains(progress)) << printed.toStdString();
    EXPECT_TRUE(printed.endsWith("\nDeployment successful\nReboot required\nFor more details use orvzelt -status "
                                 "command or review " +
                                 reportPath() + "\n"))
        << printed.toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_TRUE(QFile::exists(reportPath()));
    EXPECT_EQ(deployArchives().size(), 1);
    EXPECT_FALSE(QFile::exists(installingBackup())) << "the finish removed it";
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(-1), 0);
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());

    // 3. VERIFY before the reboot: nothing to do.
    rig.fake.clearCalls();
    run = this->run({"/verify"});
    EXPECT_EQ(run.exitCode, GENERAL_FAILURE);
    EXPECT_EQ(run.output().toStdString(),
              "Requires reboot to activate some of the components. Use -activate command to reboot\n");
    EXPECT_TRUE(rig.events().isEmpty()) << show(rig.events());

    // 4. ACTIVATE, confirmed.
    run = this->run({"/activate"}, "yes\n");
    EXPECT_EQ(run.exitCode, Success);
    EXPECT_EQ(run.output().toStdString(), "Ready to activate need to reboot the server proceed with reboot?[yes/no]:"
                                          "System is going to be rebooted in 120 seconds\n");
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(shutdownCalls(), QStringList{"shutdown [-r] [+2] [Firmware update]"});

    // 5. The reboot, then VERIFY.
    boot.reboot();
    rig.fake.clearCalls();
    run = this->run({"/verify"});
    EXPECT_EQ(run.exitCode, Success);
    EXPECT_EQ(run.output().toStdString(), "Verification successful\n");
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(agentPage()["LastBootUptime"].toString(), "None");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
    // The results before the state; "MessageID" is already "Success" and "RequestStatus" already
    // "Activated" when the state is published: neither is written again.
    events = rig.events();
    EXPECT_EQ(events, (QStringList{"SystemInventory=2", "RequestStatus=Activated", "LastBootUptime=None"}))
        << show(events);
}

TEST_F(DeployRoad, DeployStagesAPendingRequestFirst)
{
    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"RequestStatus=Staging", "RequestStatus=Staged",
                                                "RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}))
        << show(rig.events());
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
}

// An earlier engine's number goes before "Installing": until the new engine's is written, the
// agent's own record tells which engine installs.
TEST_F(DeployRoad, AnEarlierEnginesNumberIsClearedBeforeTheInstallationBegins)
{
    stage();
    rig.setMember(orvtest::kAgentPage, "ORVMAVOPID", 4242);
    rig.fake.clearCalls();
    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    const QString pid = QString::number(installs.first()["pid"].toInt());
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"ORVMAVOPID=0", "RequestStatus=Installing", "ORVMAVOPID=" + pid}))
        << show(rig.events());
}

// A request staged before the agent recorded what it staged: nothing proves its files, nor does
// anything say they changed. DEPLOY stages it afresh, as a "Pending" one, and installs that.
TEST_F(DeployRoad, DeployStagesAStagedRequestWithoutItsRecordAgain)
{
    stage();
    ASSERT_TRUE(QFile::remove(rig.ownFolder() + "/staged_files.sha512"));
    orvtest::writeBytes(rig.ownFolder() + "/x64/orvoncfg", "# left by an earlier staging\n");

    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_TRUE(run.output().startsWith("There is no record of the staged files; staging the request again\n"))
        << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"RequestStatus=Staging", "RequestStatus=Staged",
                                                "RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}))
        << show(rig.events());
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_TRUE(QFile::exists(rig.ownFolder() + "/staged_files.sha512"));
    EXPECT_NE(orvtest::readBytes(rig.ownFolder() + "/x64/orvoncfg"), "# left by an earlier staging\n");
}

TEST_F(DeployRoad, NothingApplicableEndsActivatedWithoutAnInstallation)
{
    rig.engine.set("inventory", "report", QJsonObject{{"needs_install", QJsonArray()}});
    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
}

TEST_F(DeployRoad, DeployRebootGoesOnToTheRebootWithoutAsking)
{
    const orvtest::AgentRun run = this->run({"/deployreboot"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("[yes/no]"));
    EXPECT_TRUE(run.output().endsWith("System is going to be rebooted in 120 seconds\n")) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(shutdownCalls(), QStringList{"shutdown [-r] [+2] [Firmware update]"});
}

// The staged log script runs as root: DEPLOYREBOOT gathers the engine's logs with the script of
// the folder whose engine files it verified, not one the settings name once its activation has
// read them again.
TEST_F(DeployRoad, DeployRebootGathersTheLogsFromTheFolderItVerified)
{
    stage();
    const QString elsewhere = rig.root.file("/srv/elsewhere");
    orvtest::FakeEngine::placeGatherLogs(elsewhere);
    rig.fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", orvtest::kSettingsPage},
                    {"written", QJsonObject{{"RequestStatus", "Activating"}}},
                    {"times", 1},
                    {"patch", QJsonObject{{orvtest::kAgentPage, QJsonObject{{"StagingDirectory", elsewhere}}}}}});

    const orvtest::AgentRun run = this->run({"/deployreboot"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_EQ(rig.page(orvtest::kAgentPage)["StagingDirectory"].toString(), elsewhere);
    const QList<QJsonObject> gathered = rig.engine.calls("gatherlogs");
    ASSERT_EQ(gathered.size(), 1);
    EXPECT_EQ(gathered.first()["cwd"].toString(), rig.ownFolder());
}

// ACTIVATE takes the reboot options as the controller holds them when it hands the reboot over: a
// delay changed after the command's synchronisation (right after its time stamp) is the one
// shutdown gets, also without the prompt (after an answer everything is read again anyway).
TEST_F(DeployRoad, ActivateHandsOverTheRebootDelayTheControllerHoldsNow)
{
    const QJsonObject tenMinutes{{"Action", "If-Needed"}, {"RebootMessage", "Firmware update"}, {"DelaySeconds", 600}};
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstalledPendingReboot");
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp());
    rig.fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", orvtest::kAgentPage},
                    {"writes", QJsonArray{"LastOperationTime"}},
                    {"times", 1},
                    {"patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"RebootOptions", tenMinutes}}}}}});

    const orvtest::AgentRun run = this->run({"/activate", "force"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_EQ(run.output().toStdString(), "System is going to be rebooted in 600 seconds\n");
    EXPECT_EQ(shutdownCalls(), QStringList{"shutdown [-r] [+10] [Firmware update]"});
    EXPECT_EQ(rig.requestStatus(), "Activating");
}

// Values stored with a line break, a carriage return or a terminal's sequence (the baseline's
// version comes from the image's bundle, the staging directory from whoever writes the
// controller): the installation backup leaves the version out and says so, DEPLOY goes on, and
// neither the console, the deploy report nor STATUS gets a line or a sequence of a value's own.
TEST_F(DeployRoad, AValueNoLineCanHoldStopsNoInstallationAndForgesNoLine)
{
    stage();
    const QString forged = QString("User Action Needed").leftJustified(40, '.') + ": None";
    rig.setMember(orvtest::kSettingsPage, "UriBaselineVersion", "2024.09.0 A\r\n" + forged + "\x1b[2J");
    // The set was staged for the request of that version, as STAGE names it beside the set.
    const QString madeFor = rig.ownFolder() + "/staged_request.json";
    QJsonObject identity = QJsonDocument::fromJson(orvtest::readBytes(madeFor)).object();
    identity.insert("baselineVersion", "2024.09.0 A\r\n" + forged + "\x1b[2J");
    orvtest::writeBytes(madeFor, QJsonDocument(identity).toJson(QJsonDocument::Compact));
    const QString version = "2024.09.0 A\\r\\n" + forged + "\\x1b[2J";
    const auto linesStartingWith = [](const QString& text, const QString& start) {
        return text.split('\n').filter(QRegularExpression("^" + QRegularExpression::escape(start))).size();
    };

    const orvtest::AgentRun deploy = run({"/deploy"});
    ASSERT_TRUE(deploy.finished) << deploy.err.constData();
    EXPECT_EQ(deploy.exitCode, Success) << deploy.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    // The version is printed by the rule for outside values: its line breaks are escapes.
    EXPECT_TRUE(deploy.output().contains("Deploying using baseline " + version + "\n"))
        << deploy.output().toStdString();
    EXPECT_EQ(rig.agent.log().levelOf("BASELINEVERSION is left out of " + rig.agent.binDir()
                                      + "/../config/backup_cfg_installing.dat: its value " + version
                                      + " holds a carriage return (U+000D), which cannot be written as one line. An "
                                        "import of the file leaves BASELINEVERSION as it is."),
              "[ERROR]");
    const QString report = QString::fromUtf8(orvtest::readBytes(reportPath()));
    EXPECT_TRUE(report.contains("\nBaseline Version........................: " + version + "\n"))
        << report.toStdString();
    EXPECT_EQ(linesStartingWith(report, "User Action Needed"), 1) << report.toStdString();

    rig.setMember(orvtest::kAgentPage, "StagingDirectory",
                  rig.stagingDir + "\x1b]0;owned\x07\n" + forged + QChar(0x202e) + QChar(0x85));
    const orvtest::AgentRun status = run({"/status"});
    EXPECT_EQ(status.exitCode, 0) << status.output().toStdString();
    EXPECT_TRUE(status.output().contains("\nStaging Directory.......................: " + rig.stagingDir
                                         + "\\x1b]0;owned\\x07\\n" + forged + "\\u202e\\x85\n"))
        << status.output().toStdString();
    EXPECT_EQ(linesStartingWith(status.output(), "User Action Needed"), 1) << status.output().toStdString();
    for (const QByteArray& printed : {deploy.out, status.out, orvtest::readBytes(reportPath())}) {
        for (const char* raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae", "\xc2\x85"})
            EXPECT_FALSE(printed.contains(raw)) << printed.constData();
    }
}

TEST_F(DeployRoad, AnInstallationWaitingForItsRebootIsOnlyActivatedByDeployReboot)
{
    const struct {
        const char* command;
        int exitCode;
        const char* printed;
        const char* state;
    } rows[] = {
        {"/deploy", COMMAND_NOT_ALLOWED,
         "Current deploy status is InstalledPendingReboot. Deployment not allowed\n", "InstalledPendingReboot"},
        {"/deployreboot", Success, "System is going to be rebooted in 120 seconds\n", "Activating"},
    };
    for (const auto& row : rows) {
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstalledPendingReboot");
        rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp());
        const orvtest::AgentRun run = this->run({row.command});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.command;
        EXPECT_EQ(run.output().toStdString(), row.printed);
        EXPECT_EQ(rig.requestStatus(), row.state);
    }
    EXPECT_TRUE(rig.engine.calls().isEmpty()) << "no staging, no installation";
}

// Between DEPLOY and what follows, the wall clock steps within the same boot, or the system boots
// anew while the clock runs behind: a reboot is a new boot identity, never a boot time the clock
// makes up. Once the request waits for a reboot, a real one activates it.
struct BootEventCase {
    const char* name;
    int clockStep;  // seconds the wall clock steps after DEPLOY
    bool reboots;   // a new boot before the step
    int activateExit;
    const char* activatePrinted;
    const char* state;  // after ACTIVATE
    int verifyExit;
};

ORVTEST_PRINT_BY_NAME(BootEventCase)

class AfterTheInstallation : public DeployRig, public ::testing::WithParamInterface<BootEventCase>
{
};

TEST_P(AfterTheInstallation, OnlyANewBootActivatesTheRequest)
{
    const BootEventCase& c = GetParam();
    stage();
    orvtest::AgentRun run = this->run({"/deploy"});
    ASSERT_EQ(run.exitCode, Success) << run.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    if (c.reboots)
        boot.reboot();
    boot.stepClock(c.clockStep);

    run = this->run({"/activate"}, "yes\n");
    EXPECT_EQ(run.exitCode, c.activateExit);
    EXPECT_EQ(run.output().toStdString(), c.activatePrinted);
    EXPECT_EQ(rig.requestStatus(), c.state);
    run = this->run({"/verify"});
    EXPECT_EQ(run.exitCode, c.verifyExit) << run.output().toStdString();
    if (c.verifyExit != Success) {
        EXPECT_EQ(rig.requestStatus(), c.state);
        boot.reboot();
        run = this->run({"/verify"});
        EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
}

const char kPromptAndRebootIn120[] =
    "Ready to activate need to reboot the server proceed with reboot?[yes/no]:System is going to be rebooted in 120 "
    "seconds\n";

const BootEventCase kBootEvents[] = {
    {"ClockStepsAMinuteForward", 60, false, Success, kPromptAndRebootIn120, "Activating", GENERAL_FAILURE},
    {"ClockStepsAMinuteBack", -60, false, Success, kPromptAndRebootIn120, "Activating", GENERAL_FAILURE},
    // The new boot's time, as the clock gives it, lies an hour before the installation's boot.
    {"RebootWhileTheClockRunsTwoHoursBehind", -7200, true, GENERAL_FAILURE,
     "Reboot detected. Use -verify command to move the state to activated\n", "InstalledPendingReboot", Success},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Deploy, AfterTheInstallation, kBootEvents, "ClockStepsAMinuteBack");

}  // namespace
