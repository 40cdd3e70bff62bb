// What the agent advises leads on: a failed request's next action, as STATUS and the commands tell
// it, is a command that takes the request; and a reboot that came between the engine's end and the
// recording of its results counts as the reboot the installation needed.

#include <QDateTime>
#include <QFile>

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

// The engine ended, then the server rebooted before anything recorded the results: the next
// command records them with a boot before the present one, so VERIFY activates at once and nothing
// asks for, or hands over, a second reboot.
TEST_F(Advice, ABootBetweenTheEnginesEndAndTheRecordingCounts)
{
    stage();
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    // The engine wrote its details a minute ago; the server booted half a minute ago.
    const QDateTime ended = QDateTime::currentDateTime().addSecs(-60);
    QFile details(rig.engine.detailsPath());
    ASSERT_TRUE(details.open(QIODevice::ReadWrite));
    ASSERT_TRUE(details.setFileTime(ended, QFileDevice::FileModificationTime));
    details.close();
    boot.reboot(30);

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("Deployment successful\nThe server has rebooted since the installation ended. "
                                      "Run the verify command to record the activation.\n"))
        << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(kUserAction
                                      + "Execute verify command: the system has rebooted since the "
                                        "installation"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(agentPage()["LastBootUptime"].toString(), ended.toString("yyyyMMddhhmmss"));

    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
    EXPECT_TRUE(shutdownCalls().isEmpty()) << show(shutdownCalls());
}

}  // namespace
