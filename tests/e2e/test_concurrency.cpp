// An administrator's commands while the service deploys: the two processes take turns at the
// REST tool and neither loses what the other wrote, and no second step starts beside the one at
// work.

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

// The service stages; meanwhile the appliance asks for a new request and the administrator runs
// STAGE: the appliance's request waits in its page, the administrator's STAGE is refused naming the
// service's step and process, nothing is emptied, and the service's staging ends as it would alone.
TEST_F(BesideTheService, TheStepAtWorkKeepsTheRequestAndNoSecondStepStarts)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    // The service's STAGE holds in its analysis of the image until the gate opens.
    const QString gate = rig.root.file("/inventory-gate");
    rig.engine.holdUntil("inventory", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("inventory").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Staging");
    const QString baseline = rig.settings()["UriBaseline"].toString();
    const QStringList staged = rig.stagedEntries();
    ASSERT_FALSE(staged.isEmpty());

    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", "http://halvex.example.net/baselines/newer.iso");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    const auto applianceState = [this] {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    };

    const orvtest::AgentRun stage = run({"/stage"});
    EXPECT_EQ(stage.exitCode, COMMAND_NOT_ALLOWED) << stage.output().toStdString();
    const QString output = stage.output();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Staging is at work in another ORV ZELT process (process id %1, since ")
                                      .arg(service.pid())))
        << output.toStdString();
    EXPECT_TRUE(output.endsWith("): STAGE does not start beside it. Wait until it has ended (STATUS shows the "
                                "request), then run STAGE again.\n"))
        << output.toStdString();
    const orvtest::AgentRun status = run({"/status"});
    EXPECT_TRUE(status.output().endsWith(
        QStringLiteral("The management appliance's new request waits until Staging (process id %1), at work in "
                       "another ORV ZELT process, has ended; the first command after that takes it over.\n")
            .arg(service.pid())))
        << status.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staging");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), baseline);
    EXPECT_EQ(applianceState(), "Pending") << "the appliance's request waits in its page";
    EXPECT_EQ(rig.stagedEntries(), staged) << "nothing emptied";
    EXPECT_EQ(rig.engine.calls("inventory").size(), 1) << "no second analysis";

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return stateWrites().contains("RequestStatus=Staged"); }))
        << show(stateWrites());
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(stateWrites().mid(0, 3), QStringList({"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged"}))
        << show(stateWrites());
    EXPECT_EQ(toolRunFault(), "");
}

}  // namespace
