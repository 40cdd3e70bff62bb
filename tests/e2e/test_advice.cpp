// What the agent advises leads on: a failed request's next action, as STATUS and the commands tell
// it, is a command that takes the request; and a reboot that came between the engine's end and the
// recording of its results counts as the reboot the installation needed.

#include <QDateTime>
#include <QFile>

#include "casename.h"
#include "e2etest.h"

namespace {

const QString kUserAction = "User Action Needed......................: ";

class Advice : public EndToEnd
{
protected:
    // The next action STATUS shows.
    QString nextAction()
    {
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
        for (const QString& line : status.output().split('\n')) {
            if (line.startsWith(kUserAction))
                return line.mid(kUserAction.size()).trimmed();
        }
        return QString();
    }
};

// A staging that failed, and a reboot that could not be handed over: the advice of each is
// followed as it reads, and the request goes on to "Activated".
TEST_F(Advice, EachFailedRequestsAdviceLeadsOnToActivated)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    rig.agent.setEnv("FAKE_DF_AVAIL", "1000");
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, InsufficientDiskSpace) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(nextAction().toStdString(),
              "Free disk space on the file system that holds the staging directory, or choose another staging "
              "directory (set stagingdirectory=<path>), then request the baseline again (set baselineuri=<uri>; for a "
              "request of the management appliance, apply its server profile again) and issue the stage command.");
    rig.agent.setEnv("FAKE_DF_AVAIL", QString::fromLatin1(orvtest::StagingRig::kPlentyKiB));
    ran = run({"/set", "BASELINEURI=" + uri});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ran = run({"/deploy"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");

    rig.agent.setEnv("FAKE_SHUTDOWN_RC", "1");
    ran = run({"/activate", "force"});
    EXPECT_EQ(ran.exitCode, RebootError) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "ActivateFailed");
    EXPECT_EQ(nextAction(), "Reboot the server, then run the verify command.");
    // Before that reboot VERIFY says the same, where ACTIVATE would refuse.
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE);
    EXPECT_EQ(ran.output().toStdString(),
              "Requires reboot to activate some of the components. Reboot the server, then run the verify command\n");
    boot.reboot();
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
    EXPECT_EQ(agentPage()["LastBootUptime"].toString(), "None");
}

// A "LastBootUptime" that is no time stamp counts as a boot long ago for every command alike:
// ACTIVATE refuses and names VERIFY, STATUS names VERIFY, and VERIFY takes the request.
TEST_F(Advice, ABootTimeThatIsNoStampLeadsOnToActivated)
{
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ran = run({"/deploy"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", "");

    EXPECT_EQ(nextAction(), "Execute verify command: the system has rebooted since the installation");
    ran = run({"/activate", "force"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("Reboot detected. Use -verify command")) << ran.output().toStdString();
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
}

// The appliance withdraws its request while the agent installs it: the request fails with the id
// that says so, and its advice leads on to a request the administrator's commands take.
TEST_F(Advice, TheAppliancesWithdrawnRequestFailsWithAdviceThatLeadsOn)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", uri);
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");
    rig.fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", orvtest::kSettingsPage},
                    {"written", QJsonObject{{"RequestStatus", "Installing"}}},
                    {"times", 1},
                    {"patch", QJsonObject{{orvtest::kApplianceRequestPage,
                                           QJsonObject{{"InstallState", QJsonObject{{"State", "Uninitialized"}}}}}}}});

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, StateChangedInServerSettings) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    EXPECT_EQ(rig.messageId(), "StateChangedInServerSettings");
    EXPECT_EQ(rig.engine.calls("install").size(), 0);
    EXPECT_EQ(nextAction().toStdString(),
              "The agent has marked the previous request as failed; a new request of the management appliance is "
              "taken over at the next command. Otherwise request the baseline again (set baselineuri=<uri>; for a "
              "request of the management appliance, apply its server profile again) and issue the stage or deploy "
              "command.");
    ran = run({"/set", "BASELINEURI=" + uri});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
}

// The engine ended, then the server rebooted before anything recorded the results: the next
// command records them with a boot before the present one, so VERIFY activates at once and nothing
// asks for, or hands over, a second reboot. The boots are told by their identity, so a step of the
// wall clock neither makes a boot of the same one nor hides the one that came.
struct BootCase {
    const char* name;
    bool rebooted;          // the server booted after the engine's end
    int clockBeforeVerify;  // seconds the wall clock steps before VERIFY
    const char* finished;   // the finish's last words before the report
    const char* nextAction;
    int verified;       // VERIFY's exit code
    const char* state;  // the request after VERIFY
};

ORVTEST_PRINT_BY_NAME(BootCase)

class BootBetweenTheEnginesEndAndTheRecording : public Advice, public ::testing::WithParamInterface<BootCase>
{
};

TEST_P(BootBetweenTheEnginesEndAndTheRecording, CountsAsTheRebootOnlyWhenTheBootChanged)
{
    const BootCase& c = GetParam();
    stage();
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    // The engine wrote its details a minute before the present boot's time: a boot since, or the
    // same boot with the wall clock stepped forward past its uptime since.
    if (c.rebooted)
        boot.reboot(30);
    const QDateTime ended = boot.bootTime().addSecs(-60);
    QFile details(rig.engine.detailsPath());
    ASSERT_TRUE(details.open(QIODevice::ReadWrite));
    ASSERT_TRUE(details.setFileTime(ended, QFileDevice::FileModificationTime));
    details.close();

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(QStringLiteral("Deployment successful\n%1\n").arg(c.finished)))
        << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(kUserAction + c.nextAction)) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    if (c.rebooted) {
        EXPECT_EQ(agentPage()["LastBootUptime"].toString(), ended.toString("yyyyMMddhhmmss"));
    }

    boot.stepClock(c.clockBeforeVerify);
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, c.verified) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.state);
    EXPECT_TRUE(shutdownCalls().isEmpty()) << show(shutdownCalls());
}

// clang-format off
const BootCase kBoots[] = {
    // A time server then takes the clock back ten minutes: the boot that counted still counts.
    {"ABootCameBetween", true, -600, "The server has rebooted since the installation ended. Run the verify "
     "command to record the activation.", "Execute verify command: the system has rebooted since the installation",
     Success, "Activated"},
    // The clock stepped forward past the engine's end in the same boot: no reboot to count.
    {"TheClockSteppedForward", false, 0, "Reboot required",
     "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components",
     GENERAL_FAILURE, "InstalledPendingReboot"},
};
// clang-format on
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, BootBetweenTheEnginesEndAndTheRecording, kBoots, "ABootCameBetween");

}  // namespace
