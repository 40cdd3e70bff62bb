// An administrator's commands while the service deploys: the two processes take turns at the
// REST tool and neither loses what the other wrote.

#include <unistd.h>

#include "agentservice.h"
#include "e2etest.h"

namespace {

class BesideTheService : public EndToEnd
{
};

TEST_F(BesideTheService, CommandsAndTheServiceTakeTurnsAndKeepEachOthersWrites)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    // The host's process list shows the service to the commands: a command that took the
    // service's request in "Installing" for an abandoned one would fail it.
    rig.root.write("/fixtures/ps", QByteArray::number(::geteuid()) + ' ' + rig.agent.binaryPath().toUtf8() + " /svc\n");
    rig.agent.setEnv("FAKE_PS_FC", rig.root.file("/fixtures/ps"));
    // The engine's installation holds until the gate opens, after the commands below.
    const QString gate = rig.root.file("/engine-gate");
    rig.engine.holdUntil("install", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());

    // While the service stages and until it installs, the administrator changes the reboot delay
    // and the log setting and asks for the status, over and over.
    int delay = 100;
    bool saveLogs = true;
    int commands = 0;
    const auto deployed = [this] { return rig.requestStatus() == "InstalledPendingReboot"; };
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "Staging"; }));
    do {
        ++delay;
        saveLogs = !saveLogs;
        const orvtest::AgentRun set =
            run({"/set", QStringLiteral("REBOOTDELAY=%1").arg(delay), saveLogs ? "SAVELOGS=true" : "SAVELOGS=false"});
        ASSERT_TRUE(set.finished);
        EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
        commands += 2;
    } while ((rig.requestStatus() != "Installing" || commands < 4) && commands < 200);
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil(deployed)) << rig.requestStatus().toStdString();
    EXPECT_GE(commands, 2) << "the deployment ended before a command ran beside it";
    EXPECT_EQ(service.stop(), 0);

    EXPECT_EQ(toolRunFault(), "");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.settings()["RebootOptions"].toObject()["DelaySeconds"].toInt(), delay);
    EXPECT_EQ(rig.settings()["SaveLogs"].toBool(), saveLogs);
    EXPECT_TRUE(orvtest::inOrder(stateWrites(), {"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged",
                                                 "RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}))
        << show(stateWrites());
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
}

}  // namespace
