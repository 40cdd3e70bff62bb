// The appliance's request driven by the service alone: SET of an automatic mode registers and
// starts the installed agent as the service, which takes the appliance's request over and deploys
// it on its own; STOP ends it.

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "agentservice.h"
#include "e2etest.h"

namespace {

class ServiceRoad : public EndToEnd
{
protected:
    ServiceRoad()
    {
        for (const char* folder : {"/etc/init.d", "/etc/rc3.d", "/etc/rc5.d", "/etc/rc6.d"})
            QDir().mkpath(rig.root.file(QLatin1String(folder)));
        // START and STOP look at the service after 20 s: a tenth of every wait leaves the service
        // its second to come up.
        rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.1");
        // The service waits for the installation and logs that in its own log.
        rig.engine.holdInstallationUntilWaitedFor(rig.agent.serviceLog().path());
    }

    QString applianceState() const
    {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    }

    // An administrator's DEPLOY of the staged request stopped while its engine installs, held until
    // `gate` exists; then the service, with a day's interval, up and its first run over, which left
    // the request to the engine at `pid`.
    void startBesideAnInstallingEngine(const QString& gate, int& pid)
    {
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
        rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
        ASSERT_TRUE(service.start());
        // Logged as the message it prints on demand, without the line end.
        ASSERT_TRUE(service.waitForLog(installationInProgress(pid).chopped(1)))
            << rig.agent.serviceLog().text().toStdString();
    }

    // The service as the process list the agent reads shows it (the test root's list is laid out
    // by the test, so the service started here is not in it by itself).
    void listTheService() { orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /svc", "orvzelt"); }

    // STAGE's work is done but the controller refuses its "Staged": the request stays "Staging",
    // claimed by no process, and STAGE says who writes it.
    void stageWithItsLastWriteRefused()
    {
        rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                      {"path", orvtest::kSettingsPage},
                                      {"written", QJsonObject{{"RequestStatus", "Staged"}}},
                                      {"status", 500}});
        const orvtest::AgentRun staged = run({"/stage"});
        rig.fake.setSwitch("faults", QJsonArray());
        EXPECT_EQ(staged.exitCode, REST_INTERNAL_SERVER_ERROR) << staged.output().toStdString();
        ASSERT_TRUE(staged.output().endsWith("The staging is done and kept on this server's record: the next command "
                                             "(STATUS will do) writes \"Staged\" for it.\n"))
            << staged.output().toStdString();
        ASSERT_EQ(rig.requestStatus(), "Staging");
    }

    // The agent's own request done with ("Idle") and the appliance's new one pending, the service
    // polling every `minutes`.
    void seedTheAppliancesRequest(int minutes)
    {
        orvtest::SeededRequest idle;
        idle.requestStatus = "Idle";
        rig.seed(idle);
        rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", minutes);
        rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", rig.addImage("appliance"));
        rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
        rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                      QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    }

    orvtest::AgentService service{rig.agent};
};

// An administrator's DEPLOY was stopped while its engine goes on installing: the service's first
// turn leaves the request to the engine, and the first turn after the engine has ended records its
// results, not a polling interval (here a day) later.
TEST_F(ServiceRoad, SettlesAnInstallationAtItsFirstTurnAfterTheEngineEnds)
{
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(startBesideAnInstallingEngine(gate, pid));
    EXPECT_EQ(rig.requestStatus(), "Installing");
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    // The results recorded, and the hand-over to the engine over.
    ASSERT_TRUE(orvtest::waitUntil([this] {
        return rig.requestStatus() == "InstalledPendingReboot" && agentPage()["ORVMAVOPID"].toInt(-1) == 0;
    })) << rig.requestStatus().toStdString()
        << "\n"
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_TRUE(service.waitForLog("The engine of the installation in progress has ended\n"));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().text().count("Polling interval reached"), 0) << "no interval has passed";
}

// The service is up and has made its first run when an administrator's DEPLOY starts an engine and
// dies before the engine's number reaches the controller: the service learns of the engine from
// the agent's own record (no controller call) and records its results at its first turn after it
// has ended, whichever command started it.
TEST_F(ServiceRoad, SettlesAnInstallationAnyCommandStartedAtItsFirstTurnAfterTheEngineEnds)
{
    stage();
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("PollingIntervalInMinutes=1440 minutes\n"))
        << rig.agent.serviceLog().text().toStdString();

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid, true));
    ASSERT_TRUE(service.waitForLog(QStringLiteral("An installation's engine was started (ORV MAVO process %1); the "
                                                  "service settles the request at its first turn after the engine "
                                                  "has ended\n")
                                       .arg(pid)))
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Installing");
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString() << "\n"
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
    EXPECT_TRUE(service.waitForLog("The engine of the installation in progress has ended\n"));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().text().count("Polling interval reached"), 0) << "no interval has passed";
}

// The service's DEPLOY has written "InstalledPendingReboot" and gathers the engine's logs: no step
// is at work, and what STATUS names next goes on beside it: STOP asks the service to stop, and
// ACTIVATE hands the reboot over and records "Activating".
TEST_F(ServiceRoad, ActivateAndStopGoOnWhileTheServicesDeployGathersItsLogs)
{
    stage();
    rig.engine.clearCalls();
    const QString gate = rig.root.file("/gatherlogs-gate");
    rig.engine.holdUntil("gatherlogs", gate);
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("gatherlogs").isEmpty(); }))
        << rig.agent.serviceLog().text().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");

    const orvtest::AgentRun stop = run({"/stop"});
    EXPECT_EQ(stop.exitCode, OK) << stop.output().toStdString();
    EXPECT_FALSE(stop.output().contains("at work")) << stop.output().toStdString();

    const orvtest::AgentRun activate = run({"/activate"}, "yes\n");
    EXPECT_EQ(activate.exitCode, Success) << activate.output().toStdString();
    EXPECT_FALSE(activate.output().contains("at work")) << activate.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(shutdownCalls().size(), 1) << show(shutdownCalls());

    orvtest::writeBytes(gate, QByteArray());
    EXPECT_TRUE(orvtest::waitUntil([this] { return rig.engine.calls("gatherlogs").size() == 1 && !rig.engine.runningPids().size(); }));
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_EQ(toolRunFault(), "");
}

// A STATUS loop runs beside the service: an on-demand run is there at every turn, and the service
// is there for every STATUS (each laid out in the process list the agent reads). Once the engine
// has ended, no process claims the installation: whichever recovery comes first records the
// results, and neither leaves the request to the other until the service's next due run (here a
// day).
TEST_F(ServiceRoad, AStatusLoopBesideTheServiceLeavesNoInstallingOnceTheEngineHasEnded)
{
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(startBesideAnInstallingEngine(gate, pid));
    orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /svc");
    orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /status");
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));

    int statuses = 0;
    const bool settled = orvtest::waitUntil([&] {
        const orvtest::AgentRun status = run({"/status"});
        ++statuses;
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
        return rig.requestStatus() != "Installing";
    });
    ASSERT_TRUE(settled) << statuses << " STATUS runs\n" << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(-1), 0);
    EXPECT_EQ(stateWrites().count("RequestStatus=InstalledPendingReboot"), 1) << "recorded once\n" << requestPayloads();
    orvtest::clearSimulatedProcesses(rig.root);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().text().count("Polling interval reached"), 0) << "no interval has passed";
    EXPECT_EQ(toolRunFault(), "");
}

// The service is up, polling once a day, when the controller refuses STAGE's "Staged": the next
// command STAGE names (STATUS), whichever process kind runs beside it, writes "Staged" from the
// finished staging on record, and DEPLOY goes on from it, all before the service's next turn.
TEST_F(ServiceRoad, TheNextCommandBesideTheServiceRecordsAFinishedStaging)
{
    rig.engine.holdInstallationUntilWaitedFor(rig.agent.log().path());
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("PollingIntervalInMinutes=1440 minutes\n"))
        << rig.agent.serviceLog().text().toStdString();
    listTheService();
    ASSERT_NO_FATAL_FAILURE(stageWithItsLastWriteRefused());

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.agent.log().levelOf("The staging finished by an earlier run is recorded: the request is "
                                      "\"Staged\"."),
              "[INFO]");
    EXPECT_TRUE(ran.output().contains("User Action Needed......................: Execute \"deploy\" or "
                                      "\"deployreboot\" command to deploy the components\n"))
        << ran.output().toStdString();
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);

    orvtest::clearSimulatedProcesses(rig.root);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().text().count("Polling interval reached"), 0) << "no interval has passed";
}

// The same refused "Staged" beside the registered service: DEREGISTER is refused and advises
// STATUS, whose recovery settles the staging; followed as it reads, DEREGISTER then stops and
// removes the service.
TEST_F(ServiceRoad, DeregistersAfterTheAdvisedStatusBesideTheService)
{
    stage();
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    orvtest::AgentRun ran = run({"/set", "MODE=autostage"});
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ASSERT_TRUE(service.waitForPidFile()) << rig.agent.log().text().toStdString();
    ASSERT_TRUE(service.waitForLog("PollingIntervalInMinutes=1440 minutes\n"))
        << rig.agent.serviceLog().text().toStdString();
    listTheService();
    ASSERT_NO_FATAL_FAILURE(stageWithItsLastWriteRefused());

    ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("A staging that no process works on was left by an interrupted run: run STATUS, "
                                      "whose recovery settles it, then DEREGISTER again."))
        << ran.output().toStdString();
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    // The service between its turns ends at once; the stop's waits unscaled are only a ceiling.
    orvtest::clearSimulatedProcesses(rig.root);
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("Service deregistration successful")) << ran.output().toStdString();
    EXPECT_TRUE(orvtest::waitUntil([this] { return service.agentProcesses().isEmpty(); }));
}

TEST_F(ServiceRoad, TheServiceDeploysTheAppliancesRequestAndStopEndsIt)
{
    seedTheAppliancesRequest(5);

    orvtest::AgentRun ran = run({"/set", "MODE=autodeploy"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ASSERT_TRUE(service.waitForPidFile()) << rig.agent.log().text().toStdString();

    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString() << "\n"
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), rig.page(orvtest::kApplianceRequestPage)["BaselineUri"].toString());
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");
    EXPECT_EQ(agentPage()["ServiceState"].toString(), "Running");
    EXPECT_TRUE(orvtest::waitUntil([this] { return applianceState() == "InstalledPendingReboot"; }))
        << applianceState().toStdString();
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_FALSE(rig.imageInserted());

    // The service ends an automatic run it is in before it stops: STOP's waits unscaled give it
    // five minutes (a ceiling).
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    ran = run({"/stop"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("ORV ZELT Service stopped successfully\n")) << ran.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_EQ(agentPage()["ServiceState"].toString(), "Stopped");
    EXPECT_TRUE(orvtest::waitUntil([this] { return service.agentProcesses().isEmpty(); }));
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot") << "a stop leaves the request as it is";
    EXPECT_EQ(toolRunFault(), "");
}

// A SET that names a new staging directory and starts the service lets the folders and its claim
// go once the staged set is moved: the service's first turn, at its start, finds nothing at work
// and deploys the appliance's request, not a polling interval (here a day) later.
TEST_F(ServiceRoad, TheServiceASetOfANewStagingDirectoryStartsDeploysAtItsFirstTurn)
{
    seedTheAppliancesRequest(1440);
    ASSERT_TRUE(QDir().mkpath(rig.root.file("/srv")));

    orvtest::AgentRun ran = run({"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/stage"), "MODE=autodeploy"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ASSERT_TRUE(service.waitForPidFile()) << rig.agent.log().text().toStdString();
    EXPECT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString() << "\n"
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_FALSE(rig.agent.serviceLog().text().contains("at work in another ORV ZELT process"))
        << rig.agent.serviceLog().text().toStdString();

    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    ran = run({"/stop"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(orvtest::waitUntil([this] { return service.agentProcesses().isEmpty(); }));
}

}  // namespace
