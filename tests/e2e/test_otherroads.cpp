// DEPLOY's other roads: for a pending request, a failure in its staging or in its installation
// ends in that failed state with the image ejected; a new version of the agent itself is left
// installing, and the next start finishes it; a DEPLOY stopped while its engine goes on installing
// holds up no later command.

#include <QFile>

#include <functional>

#include <signal.h>

#include "casename.h"
#include "e2etest.h"

namespace {

struct RoadCase {
    const char* name;
    std::function<void(orvtest::StagingRig&)> arrange;
    int exitCode;
    const char* state;
    const char* messageId;
    int installs;  // engine installations started
};

ORVTEST_PRINT_BY_NAME(RoadCase)

class DeployFromPending : public EndToEnd, public ::testing::WithParamInterface<RoadCase>
{
};

TEST_P(DeployFromPending, EndsInItsFailedStateWithTheImageEjected)
{
    const RoadCase& c = GetParam();
    c.arrange(rig);
    const orvtest::AgentRun ran = run({"/deploy"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.state);
    EXPECT_EQ(rig.messageId(), c.messageId);
    EXPECT_EQ(rig.engine.calls("install").size(), c.installs);
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"insert", "eject"})) << show(rig.events());
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_EQ(toolRunFault(), "");
    EXPECT_TRUE(payloadFilesLeft().isEmpty());
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

const RoadCase kRoads[] = {
    {"NoRoomToStage", [](orvtest::StagingRig& rig) { rig.agent.setEnv("FAKE_DF_AVAIL", "1000"); },
     InsufficientDiskSpace, "StageFailed", "InsufficientDiskSpace", 0},
    {"EngineOfTheImageChangedAfterSigning",
     [](orvtest::StagingRig& rig) {
         QStringList options = orvtest::StagingRig::goodImageOptions();
         options << "--engine" << rig.tamperedEngine();
         orvtest::SeededRequest request;
         request.uriBaseline = rig.addImage("tampered", options);
         rig.seed(request);
     },
     SecurityVerficationFailed, "StageFailed", "SecurityVerficationFailed", 0},
    {"InstallationFails",
     [](orvtest::StagingRig& rig) { rig.engine.set("install", "details", QJsonObject{{"NodeReturnCode", "255"}}); },
     ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed", 1},
};
INSTANTIATE_TEST_SUITE_P(E2EVariants, DeployFromPending, ::testing::ValuesIn(kRoads), orvtest::CaseName());

class DeployLeftInstalling : public EndToEnd
{
};

// No command after the stopped DEPLOY waits for its engine, which may install for hours: each one
// leaves the request "Installing", says so and goes on under its own gate. Once the engine has
// ended, the next command records its results at once.
using DeployLeftInstallingVariants = DeployLeftInstalling;  // the same road with other values

TEST_F(DeployLeftInstallingVariants, NoCommandWaitsForTheEngineAndTheFirstAfterItsEndRecordsItsResults)
{
    stage();
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    const QString exported = rig.root.file("/exported.dat");
    const struct {
        QStringList arguments;
        int exitCode;
        const char* then;  // the whole output after the notice; null: not looked at
    } rows[] = {
        {{"/status"}, OK, nullptr},
        {{"/set", "POLLINGINTERVALINMINUTES=30"}, OK, nullptr},
        {{"/exportconfig", exported}, OK, nullptr},
        {{"/activate", "force"},
         GENERAL_FAILURE,
         "Current deploy status is Installing. Activation cannot be performed.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::AgentRun ran = run(row.arguments);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().contains(installationInProgress(pid))) << ran.output().toStdString();
        if (row.then) {
            EXPECT_EQ(ran.output().toStdString(), (installationInProgress(pid) + row.then).toStdString());
        }
        EXPECT_EQ(rig.requestStatus(), "Installing");
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), 30);
    EXPECT_TRUE(QFile::exists(exported));
    EXPECT_EQ(stateWrites(), QStringList()) << requestPayloads();
    EXPECT_FALSE(rig.agent.log().text().contains("Waiting for ORVMAVO to exit"));

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    const orvtest::AgentRun next = run({"/status"});
    EXPECT_EQ(next.exitCode, OK) << next.output().toStdString();
    EXPECT_FALSE(next.output().contains("An installation is in progress")) << next.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(-1), 0);
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

class SelfUpdateRoad : public EndToEnd
{
protected:
    // From STAGE through DEPLOY, which leaves the agent's new version installing, to the next
    // start, which finishes it.
    void road();

    // What the main road checks after each command: the state writes and engine runs of this
    // command, every tool run under the lock, no payload file left and no image attached.
    void expectCommand(const QStringList& writes, const QStringList& engineCalls)
    {
        EXPECT_EQ(stateWrites(), writes) << requestPayloads();
        EXPECT_EQ(engineForms(), engineCalls);
        EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
        EXPECT_EQ(toolRunFault(), "");
        EXPECT_TRUE(payloadFilesLeft().isEmpty()) << show(payloadFilesLeft());
        EXPECT_FALSE(rig.imageInserted());
        rig.fake.clearCalls();
        rig.engine.clearCalls();
    }
};

using SelfUpdateRoadVariants = SelfUpdateRoad;  // the same road with other values

TEST_F(SelfUpdateRoadVariants, ASelfUpdateIsFinishedByTheNextStart)
{
    road();
}

// The same road in a staging directory the administrator names by SET below "/var/tmp".
TEST_F(SelfUpdateRoadVariants, ASelfUpdateInAStagingDirectoryNamedBySetIsFinishedByTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(nameStagingFolderBelowVarTmp());
    road();
}

void SelfUpdateRoad::road()
{
    QJsonObject tools{{"filename", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"}, {"name", "ORV Velta Tools for Linux"},
                      {"typeofcomponent", "Software"}, {"version", "1.7.0"}, {"installedversion", "1.6.5"},
                      {"reboot_required", "No"}};
    rig.engine.set("inventory", "report", QJsonObject{{"needs_install", QJsonArray{tools}}});
    stage();
    ASSERT_EQ(agentPage()["IsSelfUpdate"], QJsonValue(true));
    // DEPLOY leaves a self-update's engine at once: nothing waits for it, so nothing holds it.
    rig.engine.set("install", "hold_until", QJsonValue());

    orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, OK) << run.output().toStdString();
    EXPECT_TRUE(run.output().endsWith("Another version of ORV ZELT is about to get deployed. ORV ZELT will now exit "
                                      "for self-update. Use status command after sometime to know the deployment "
                                      "status\n"))
        << run.output().toStdString();
    // The engine runs on detached after DEPLOY has exited: its call is in its log once it has begun.
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("install").isEmpty(); }));
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    const int pid = installs.first()["pid"].toInt();
    EXPECT_EQ(rig.requestStatus(), "Installing");
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), pid);
    const QString backup = QString::fromUtf8(orvtest::readBytes(installingBackup()));
    EXPECT_TRUE(backup.contains("[<REQUESTSTATUS>]\nInstalling\n")) << backup.toStdString();
    EXPECT_TRUE(backup.contains("[<ORVMAVOPID>]\n" + QString::number(pid) + "\n")) << backup.toStdString();
    EXPECT_TRUE(deployArchives().isEmpty());
    waitForInstallation();
    expectCommand({"RequestStatus=Installing"}, {"version", "install"});

    // The engine has replaced the agent and written its details: the next command finishes it.
    run = this->run({"/verify"});
    EXPECT_EQ(run.exitCode, GENERAL_FAILURE) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(agentPage()["IsSelfUpdate"], QJsonValue(false));
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(-1), 0);
    EXPECT_EQ(deployArchives().size(), 1);
    EXPECT_TRUE(run.output().endsWith(
        "Requires reboot to activate some of the components. Use -activate command to reboot\n"))
        << run.output().toStdString();
    expectCommand({"RequestStatus=InstalledPendingReboot"}, {"gatherlogs"});
}

}  // namespace
