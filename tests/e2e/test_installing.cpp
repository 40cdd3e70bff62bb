// Every command while an installation's results are not recorded: its engine still installs (known
// by "ORVMAVOPID" or, when that number never reached the controller, by the agent's own record of
// the engine). One table says what each command does there: none replaces the request, starts a
// second engine or waits for the first; the appliance's new request waits; and DEPLOYFINISH then
// records the installation's results. (Once the engine has ended, no process claiming the step, the
// first command's recovery records them: there is no window of its own.)

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <signal.h>

#include "casename.h"
#include "e2etest.h"

namespace {

const QString kApplianceBaseline = QStringLiteral("http://10.0.0.5/baselines/appliance.iso");

struct Window {
    const char* name;
    bool numberLost;   // the write of "ORVMAVOPID" never reached the controller
};

ORVTEST_PRINT_BY_NAME(Window)

class InstallingWindow : public EndToEnd, public ::testing::WithParamInterface<Window>
{
protected:
    void SetUp() override
    {
        DeployRig::SetUp();
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid, GetParam().numberLost));
    }

    // What a command that runs the start-up recovery prints first in this window.
    QString notice() const { return installationInProgress(pid); }
    void endTheEngine()
    {
        orvtest::writeBytes(gate, QByteArray());
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    }
    // The installation's results recorded by DEPLOYFINISH, once the engine has ended.
    void expectDeployFinishRecordsTheResults()
    {
        ASSERT_NO_FATAL_FAILURE(endTheEngine());
        const orvtest::AgentRun finished = run({"/deployfinish"});
        EXPECT_EQ(finished.exitCode, Success) << finished.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
        EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
        EXPECT_TRUE(QFile::exists(reportPath()));
        EXPECT_NE(agentPage()["LastBootUptime"].toString(), "None");
    }

    static QString refusedBaseline()
    {
        return QStringLiteral("Failed to set Baseline URI: the request is Installing and its installation's results "
                              "are not recorded; run DEPLOYFINISH to record the installation's results first, then "
                              "set the baseline URI.\n");
    }
    static QString refusedImport(const QString& keys)
    {
        return "Failed to import configuration settings: " + keys
               + " not applied; the file's other settings are in place. Import it again once the request's state "
                 "allows them, or correct their values in the file.\n";
    }
    static QString refusedRecord(const QString& key, const QString& what, const QString& stored, const QString& file)
    {
        return QStringLiteral("Failed to set %1: a configuration file never changes %2; it stays \"%3\" (the file "
                              "holds \"%4\"). Leave %1 out of the file: it is one of a self-update's own records.\n")
            .arg(key, what, stored, file);
    }

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
};

TEST_P(InstallingWindow, EveryCommandKeepsToItsGateAndDeployFinishRecordsTheResults)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    const QString exported = rig.root.file("/exported.dat");
    const QString another = rig.root.file("/another.dat");
    orvtest::writeBytes(another, "[<BASELINEURI>]\n" + kAnotherBaseline.toUtf8() + "\n");
    // An administrator's file that claims to be a self-update's, with a new request in it.
    const QString claims = rig.root.file("/claims.dat");
    orvtest::writeBytes(claims, "[<ISSELFUPDATE>]\ntrue\n[<BASELINEURI>]\n" + kAnotherBaseline.toUtf8()
                                    + "\n[<REQUESTSTATUS>]\nPending\n");
    const struct {
        QStringList arguments;
        int exitCode;
        QString printed;       // the whole output after the recovery's notice; empty: not looked at
        bool recovers = true;  // the command runs the start-up recovery first (its notice)
    } rows[] = {
        {{"/set", "BASELINEURI=" + kAnotherBaseline}, COMMAND_NOT_ALLOWED, refusedBaseline()},
        {{"/importconfig", another},
         COMMAND_NOT_ALLOWED,
         "Importing configuration settings\n" + refusedBaseline() + refusedImport("BASELINEURI")},
        // Only the self-update's own import takes those records.
        {{"/importconfig", claims},
         COMMAND_NOT_ALLOWED,
         "Importing configuration settings\n"
             + refusedRecord("ISSELFUPDATE", "whether the agent updates itself", "false", "true") + refusedBaseline()
             + refusedRecord("REQUESTSTATUS", "the request's state", "Installing", "Pending")
             + refusedImport("ISSELFUPDATE, BASELINEURI, REQUESTSTATUS")},
        {{"/set", "POLLINGINTERVALINMINUTES=30", "FORCE=DOWNGRADE", "IGNOREWARNINGS=TRUE", "OPTIONALCOMPONENTS=SNMP",
          "REBOOTALLOWED=YES", "REBOOTMESSAGE=Soon", "REBOOTDELAY=180", "STAGERETRYCOUNT=2", "TPMBYPASSFLAG=FALSE"},
         OK,
         QString()},
        // The agent's own settings, exported and imported back, change nothing.
        {{"/exportconfig", exported}, OK, QString()},
        {{"/importconfig", exported}, OK, QString()},
        {{"/set", "STAGINGDIRECTORY=" + rig.stagingDir}, OK, QString()},
        {{"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/elsewhere")},
         COMMAND_NOT_ALLOWED,
         "Failed to set StagingDirectory: Current deploy status is Installing. Staging directory cannot be changed in "
         "this state.\n"},
        // The service an automatic mode needs cannot be put in place now: the mode stays.
        {{"/set", "MODE=autodeploy"},
         COMMAND_NOT_ALLOWED,
         "Current deploy status is Installing. Register command is not allowed\nFailed to set Mode: the service it "
         "needs cannot be registered; Mode stays ondemand.\n"},
        {{"/stage"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. Staging not allowed\n"},
        {{"/deploy"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. Deployment not allowed\n"},
        {{"/deployreboot"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. Deployment not allowed\n"},
        {{"/activate", "force"},
         GENERAL_FAILURE,
         "Current deploy status is Installing. Activation cannot be performed.\n"},
        {{"/verify"}, GENERAL_FAILURE, "Current deploy status is Installing. Verify command not allowed\n"},
        {{"/clearstaging"},
         GENERAL_FAILURE,
         "Current deploy status is Installing. Staging directory cannot be cleared in this state.\n"},
        {{"/importconfigfrombrix"}, GENERAL_FAILURE, QString()},
        {{"/importkeys", "dir=" + rig.root.path()},
         GENERAL_FAILURE,
         "The Import of public keys has failed since the status is Installing.\nThe Import of public keys has "
         "failed. The command was not structured correctly.\n"},
        {{"/start"}, GENERAL_FAILURE, "Current deploy status is Installing. start command is not allowed\n"},
        {{"/stop"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. stop command is not allowed\n"},
        {{"/register"},
         COMMAND_NOT_ALLOWED,
         "Current deploy status is Installing. Register command is not allowed\n",
         false},
        {{"/status"}, OK, QString()},
        {{"/isselfupdate"}, GENERAL_FAILURE, "no\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::AgentRun ran = run(row.arguments);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        const QString notice = row.recovers ? this->notice() : QString();
        EXPECT_TRUE(ran.output().contains(notice)) << ran.output().toStdString();
        if (!row.printed.isEmpty()) {
            EXPECT_EQ(ran.output().toStdString(), (notice + row.printed).toStdString());
        }
        EXPECT_EQ(rig.requestStatus(), "Installing");
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), uri) << "the request is the installation's";
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), GetParam().numberLost ? 0 : pid);
    EXPECT_FALSE(agentPage()["IsSelfUpdate"].toBool());
    EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), 30);
    EXPECT_EQ(agentPage()["Mode"].toString(), "ondemand");
    EXPECT_TRUE(QFile::exists(exported));
    // SET writes the request's page whole, the state in it as it was.
    for (const QString& write : stateWrites()) {
        EXPECT_TRUE(write == "RequestStatus=Installing" || write == "MessageID=Success") << requestPayloads();
    }
    EXPECT_EQ(rig.engine.calls("install").size(), 0) << "no second engine";
    EXPECT_FALSE(rig.agent.log().text().contains("Waiting for ORVMAVO to exit"));

    ASSERT_NO_FATAL_FAILURE(expectDeployFinishRecordsTheResults());
    // A new request is taken from then on.
    const orvtest::AgentRun renewed = run({"/set", "BASELINEURI=" + kAnotherBaseline});
    EXPECT_EQ(renewed.exitCode, OK) << renewed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

// The appliance asks for a new request meanwhile: it waits in the appliance's page, untouched, and
// the first command after the results are recorded takes it over.
TEST_P(InstallingWindow, TheAppliancesNewRequestWaitsUntilTheResultsAreRecorded)
{
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", kApplianceBaseline);
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    const QString uri = rig.settings()["UriBaseline"].toString();
    const auto applianceState = [this] {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    };

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith("The management appliance's new request waits until the installation's results "
                                      "are recorded (DEPLOYFINISH); the first command after that takes it over.\n"))
        << ran.output().toStdString();
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Installing");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), uri);
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "OS Administrator");
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";

    ASSERT_NO_FATAL_FAILURE(expectDeployFinishRecordsTheResults());
    EXPECT_EQ(applianceState(), "Pending") << "the appliance's request is not written over";
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending") << "taken over once the results are recorded";
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), kApplianceBaseline);
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");
    EXPECT_EQ(rig.engine.calls("install").size(), 0) << "no second engine";
}

const Window kRunningEngine[] = {{"EngineRunning", false}, {"EngineRunningItsNumberLost", true}};
// The engine known by "ORVMAVOPID": the row the sanitizer tree runs too.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, InstallingWindow, kRunningEngine, "EngineRunning");

// Whatever the request reads (another writer moved it on), nothing is staged, installed or emptied
// from the staging directory beside an engine that installs from it.
using EngineBesideAnotherRequest = InstallingWindow;

TEST_P(EngineBesideAnotherRequest, NoCommandTouchesItsStagingDirectory)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    const QStringList staged = rig.stagedEntries();
    const struct {
        const char* command;
        int exitCode;
        const char* refusal;
    } rows[] = {
        {"/stage", COMMAND_NOT_ALLOWED, "An instance of ORV MAVO is already running. Staging not allowed."},
        {"/deploy", COMMAND_NOT_ALLOWED, "An instance of ORV MAVO is already running. Deployment not allowed."},
        {"/clearstaging", GENERAL_FAILURE,
         "An instance of ORV MAVO is already running. Staging directory cannot be cleared."},
    };
    // The refusal names the installation's engine, when it started, and how to end it.
    const QString named = QStringLiteral(" It is the ORV MAVO process %1, started ").arg(pid);
    const QString wayOut = QStringLiteral(", the engine of an installation the agent started: wait until it has ended, "
                                          "or end it (kill %1), then run the command again.\n")
                               .arg(pid);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const orvtest::AgentRun ran = run({row.command});
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().startsWith(row.refusal + named)) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().endsWith(wayOut)) << ran.output().toStdString();
        EXPECT_EQ(rig.stagedEntries(), staged);
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_EQ(rig.engine.calls().size(), 0);
}

// The engine known by its number runs in every tree; the engine known only by the agent's own
// record of it, in the development tree.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, EngineBesideAnotherRequest, kRunningEngine, "EngineRunning");

// The agent's provider during an installation: DEREGISTER removes nothing while the results are not
// recorded, and a provider registered afresh meanwhile (by whatever means; its pages hold the
// defaults, the request "Idle") gets the installation's backup back at the next command, also when
// the command that restores it is killed at one of its writes.
class ProviderDuringAnInstallation : public EndToEnd
{
protected:
    // The pages of a provider registered afresh: the fake controller's defaults, with the staging
    // directory the test root's own.
    void registerAfresh()
    {
        const QJsonObject fresh =
            QJsonDocument::fromJson(orvtest::readBytes(ORVZELT_TEST_DOUBLES_DIR "/orvrest/scenarios/registered.json"))
                .object()["resources"]
                .toObject();
        QJsonObject agent = fresh[orvtest::kAgentPage].toObject();
        agent.insert("StagingDirectory", rig.stagingDir);
        rig.fake.setResource(orvtest::kAgentPage, agent);
        rig.fake.setResource(orvtest::kSettingsPage, fresh[orvtest::kSettingsPage]);
    }
    // The next command killed right after the write `trigger` names.
    void killNextCommandAfter(QJsonObject trigger)
    {
        trigger.insert("times", 1);
        trigger.insert("signal_parent", "KILL");
        rig.fake.addTrigger(trigger);
        const orvtest::AgentRun killed = run({"/status"});
        ASSERT_TRUE(killed.crashed) << killed.output().toStdString();
        startInASecondAfterTheStamp();
    }
    // The restore is complete: the request and the settings of the backup.
    void expectRestored()
    {
        EXPECT_EQ(rig.requestStatus(), "Installing");
        EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), 17);
        EXPECT_TRUE(QFile::exists(installingBackup())) << "kept until the results are recorded";
    }
};

TEST_F(ProviderDuringAnInstallation, DeregisterRemovesNothingAndAProviderRegisteredAfreshGetsTheBackup)
{
    orvtest::AgentRun ran = run({"/set", "POLLINGINTERVALINMINUTES=17"});
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    stage();
    // The backups hold no baseline address (it may carry a password), but its version.
    const QString versionBefore = rig.settings()["UriBaselineVersion"].toString();
    ASSERT_FALSE(versionBefore.isEmpty());
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    const QJsonObject agentBefore = agentPage();

    ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(),
              "Current deploy status is Installing. Deregistration is not allowed: run DEPLOYFINISH to record the "
              "installation's results first, then deregister.\n");
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays";
    EXPECT_EQ(rig.requestStatus(), "Installing");
    EXPECT_EQ(agentPage(), agentBefore);
    EXPECT_TRUE(QFile::exists(installingBackup()));

    registerAfresh();
    ran = run({"/register"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Idle");
    ASSERT_TRUE(QFile::exists(installingBackup()));

    // The next command's restore reads the backup and finds the installation it belongs to gone
    // from the controller: everything is imported, the request's state last. Killed right after
    // that state, it leaves the restore whole.
    ASSERT_NO_FATAL_FAILURE(killNextCommandAfter({{"cmd", "rawpatch"},
                                                  {"path", orvtest::kSettingsPage},
                                                  {"written", QJsonObject{{"RequestStatus", "Installing"}}}}));
    expectRestored();
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(installationInProgress(pid))) << ran.output().toStdString();
    expectRestored();
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), versionBefore);

    // Killed before that state, right after the agent's page: the request stays "Idle", and the
    // next command imports the backup again.
    registerAfresh();
    ASSERT_NO_FATAL_FAILURE(killNextCommandAfter(
        {{"cmd", "rawpatch"}, {"path", orvtest::kAgentPage}, {"writes", QJsonArray{"PollingIntervalInMinutes"}}}));
    EXPECT_EQ(rig.requestStatus(), "Idle");
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    expectRestored();

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    ran = run({"/deployfinish"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_FALSE(QFile::exists(installingBackup()));
}

// A run killed after its installation was recorded, before it removed the installation backup:
// DEREGISTER takes the stale backup away with the provider, so a provider registered afresh gets
// no installation back that was recorded before.
TEST_F(ProviderDuringAnInstallation, DeregisterRemovesAnInstallationBackupLeftAfterTheRecording)
{
    stage();
    rig.fake.addTrigger(QJsonObject{{"cmd", "rawpatch"},
                                    {"path", orvtest::kSettingsPage},
                                    {"written", QJsonObject{{"RequestStatus", "InstalledPendingReboot"}}},
                                    {"times", 1},
                                    {"signal_parent", "KILL"}});
    orvtest::AgentRun ran = run({"/deploy"});
    ASSERT_TRUE(ran.crashed) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    ASSERT_TRUE(QFile::exists(installingBackup()));

    ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_FALSE(QFile::exists(installingBackup()));
    EXPECT_EQ(rig.agent.log().levelOf(QStringLiteral("The installation backup %1 belongs to no installation in "
                                                     "progress (the request is InstalledPendingReboot); it is removed "
                                                     "with the provider\n")
                                          .arg(QDir::cleanPath(installingBackup()))),
              "[INFO]");
    ran = run({"/register"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.page("/rest/v1/Providers/3/orvzelt/settings")["RequestStatus"].toString(), "Idle");
    EXPECT_FALSE(ran.output().contains("Deployment successful")) << "recorded a second time";
}

}  // namespace

namespace {

using EngineNumber = EndToEnd;

// Another agent process settles the installation before DEPLOY's engine starts (laid right after
// DEPLOY's "Installing", the last write of its decision's hold of the writers' lock): its failed
// state and its reset of the engine number stay. DEPLOY reads the request afresh inside a hold right
// before the start, finds it another, says so and starts no engine.
TEST_F(EngineNumber, NoEngineStartsOverARequestSettledMeanwhile)
{
    stage();
    rig.fake.addTrigger(QJsonObject{{"cmd", "rawpatch"},
                                    {"path", orvtest::kSettingsPage},
                                    {"written", QJsonObject{{"RequestStatus", "Installing"}}},
                                    {"times", 1},
                                    {"patch", QJsonObject{{orvtest::kSettingsPage,
                                                           QJsonObject{{"RequestStatus", "InstallFailed"},
                                                                       {"MessageID", "RecoveryDeployFailed"}}},
                                                          {orvtest::kAgentPage, QJsonObject{{"ORVMAVOPID", 0}}}}}});
    const orvtest::AgentRun ran = run({"/deploy"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(rig.engine.calls("install").size(), 0) << "no engine for a request settled meanwhile";

    EXPECT_EQ(ran.exitCode, 1) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("The request changed meanwhile: \"RequestStatus\" reads \"InstallFailed\" where "
                                      "\"Installing\" was expected, so no ORV MAVO is started for it. What was done is "
                                      "kept (results stay recorded); check the request with STATUS.\n"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    EXPECT_EQ(rig.page(orvtest::kSettingsPage)["MessageID"].toString(), "RecoveryDeployFailed");
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), 0);
}

using BaselineVersion = EndToEnd;

// Another agent process sets a new baseline while STAGE attaches the image (laid right after
// STAGE's "Staging"): the image's version goes only onto the staging it belongs to, read afresh
// under the writers' lock, so the new request keeps its version unset, and STAGE writes no state.
TEST_F(BaselineVersion, IsNeverWrittenOverARequestSetMeanwhile)
{
    rig.fake.addTrigger(QJsonObject{
        {"cmd", "rawpatch"},
        {"path", orvtest::kSettingsPage},
        {"written", QJsonObject{{"RequestStatus", "Staging"}}},
        {"times", 1},
        {"patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"RequestStatus", "Pending"},
                                                                   {"UriBaseline", "http://new.example/next.iso"},
                                                                   {"UriBaselineVersion", ""}}}}}});
    const orvtest::AgentRun ran = run({"/stage"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();

    EXPECT_EQ(ran.exitCode, 1) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), "http://new.example/next.iso");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "");
}

}  // namespace
