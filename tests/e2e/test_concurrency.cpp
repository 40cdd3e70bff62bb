// An administrator's commands while the service deploys: the two processes take turns at the
// REST tool and neither loses what the other wrote.

#include <unistd.h>

#include "agentservice.h"
#include "e2etest.h"

namespace {

class BesideTheService : public EndToEnd
{
};

using BesideTheServiceVariants = BesideTheService;  // development tree only

TEST_F(BesideTheServiceVariants, CommandsAndTheServiceTakeTurnsAndKeepEachOthersWrites)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    // The host's process list shows the service to the commands: a command that took the
    // service's request in "Installing" for an abandoned one would fail it.
    orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /svc", "orvzelt");
    // The engine's installation holds until the gate opens, after the commands below.
    const QString gate = rig.root.file("/engine-gate");
    rig.engine.holdUntil("install", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());

    // From the service's staging on, the administrator changes the reboot delay and the log
    // setting and asks for the status, three times over: all beside the service, which cannot
    // finish before the gate opens after them.
    int delay = 100;
    bool saveLogs = true;
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "Staging"; }));
    for (int round = 0; round < 3; ++round) {
        ++delay;
        saveLogs = !saveLogs;
        const orvtest::AgentRun set =
            run({"/set", QStringLiteral("REBOOTDELAY=%1").arg(delay), saveLogs ? "SAVELOGS=true" : "SAVELOGS=false"});
        ASSERT_TRUE(set.finished);
        EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
    }
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString();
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
