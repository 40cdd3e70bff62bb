// Every command while an engine installs: a DEPLOY stopped after it started the engine leaves the
// request "Installing" with the engine at work, known by "ORVMAVOPID" or, when that number never
// reached the controller, by the agent's own record of the engine. Each command keeps to its gate
// in that window: none of them replaces the request, starts a second engine or waits for the first,
// and the installation's results are recorded once the engine has ended.

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <signal.h>

#include "casename.h"
#include "e2etest.h"

namespace {

struct Reading {
    const char* name;
    bool numberLost;  // the write of "ORVMAVOPID" never reached the controller
};

ORVTEST_PRINT_BY_NAME(Reading)

class InstallationInProgress : public EndToEnd, public ::testing::WithParamInterface<Reading>
{
protected:
    void SetUp() override
    {
        DeployRig::SetUp();
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid, GetParam().numberLost));
    }

    static QString refusedBaseline()
    {
        return QStringLiteral("Failed to set Baseline URI: the request is Installing and its installation's results "
                              "are not recorded; run DEPLOYFINISH to record the installation's results first, then "
                              "set the baseline URI.\n");
    }

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
};

TEST_P(InstallationInProgress, EveryCommandKeepsToItsGateAndTheEngineGoesOn)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    const QString another = QStringLiteral("http://10.0.0.5/baselines/another.iso");
    const QString exported = rig.root.file("/exported.dat");
    const QString imported = rig.root.file("/baseline.dat");
    orvtest::writeBytes(imported, "[<BASELINEURI>]\n" + another.toUtf8() + "\n");
    const QString refusedImport = "Importing configuration settings\n" + refusedBaseline() +
                                  "Failed to import configuration settings: BASELINEURI not applied; the file's other "
                                  "settings are in place. Import it again once the request's state allows them, or "
                                  "correct their values in the file.\n";
    const struct {
        QStringList arguments;
        int exitCode;
        QString printed;  // the output after the recovery's notice
        bool recovers = true;  // the command runs the start-up recovery first (its notice)
    } rows[] = {
        {{"/set", "BASELINEURI=" + another}, COMMAND_NOT_ALLOWED, refusedBaseline()},
        {{"/importconfig", imported}, COMMAND_NOT_ALLOWED, refusedImport},
        // The service an automatic mode needs cannot be put in place now: the mode stays.
        {{"/set", "MODE=autodeploy"},
         COMMAND_NOT_ALLOWED,
         "Current deploy status is Installing. Register command is not allowed\nFailed to set Mode: the service it "
         "needs cannot be registered; Mode stays ondemand.\n"},
        {{"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/elsewhere")},
         COMMAND_NOT_ALLOWED,
         "Failed to set StagingDirectory: Current deploy status is Installing. Staging directory cannot be changed in "
         "this state.\n"},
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
        {{"/importkeys", "dir=" + rig.root.path()},
         GENERAL_FAILURE,
         "The Import of public keys has failed since the status is Installing.\nThe Import of public keys has "
         "failed. The command was not structured correctly.\n"},
        {{"/importconfigfrombrix"}, GENERAL_FAILURE, QString()},
        {{"/start"}, GENERAL_FAILURE, "Current deploy status is Installing. start command is not allowed\n"},
        {{"/stop"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. stop command is not allowed\n"},
        {{"/register"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. Register command is not allowed\n",
         false},
        {{"/isselfupdate"}, GENERAL_FAILURE, "no\n"},
        {{"/set", "POLLINGINTERVALINMINUTES=30", "FORCE=DOWNGRADE", "IGNOREWARNINGS=TRUE", "OPTIONALCOMPONENTS=SNMP",
          "REBOOTALLOWED=YES", "REBOOTMESSAGE=Soon", "REBOOTDELAY=180", "STAGERETRYCOUNT=2", "TPMBYPASSFLAG=FALSE"},
         OK,
         QString()},
        {{"/exportconfig", exported}, OK, QString()},
        {{"/status"}, OK, QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::AgentRun ran = run(row.arguments);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        const QString notice = row.recovers ? installationInProgress(pid) : QString();
        EXPECT_TRUE(ran.output().contains(notice)) << ran.output().toStdString();
        if (!row.printed.isEmpty()) {
            EXPECT_EQ(ran.output().toStdString(), (notice + row.printed).toStdString());
        }
        EXPECT_EQ(rig.requestStatus(), "Installing");
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), uri) << "the request is the engine's";
    EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), 30);
    EXPECT_EQ(agentPage()["Mode"].toString(), "ondemand");
    EXPECT_TRUE(QFile::exists(exported));
    // SET writes the request's page whole, the state in it as it was.
    for (const QString& write : stateWrites()) {
        EXPECT_TRUE(write == "RequestStatus=Installing" || write == "MessageID=Success") << requestPayloads();
    }
    EXPECT_EQ(rig.engine.calls("install").size(), 0) << "no second engine";
    EXPECT_FALSE(rig.agent.log().text().contains("Waiting for ORVMAVO to exit"));

    // Once the engine has ended, DEPLOYFINISH records its results.
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    const orvtest::AgentRun finished = run({"/deployfinish"});
    EXPECT_EQ(finished.exitCode, Success) << finished.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

// The appliance's new request is taken over as ever while the engine installs, but no staging or
// installation of it starts beside that engine.
TEST_P(InstallationInProgress, TheAppliancesNewRequestStartsNoSecondEngine)
{
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", "http://10.0.0.5/baselines/appliance.iso");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    const struct {
        const char* command;
        const char* refusal;
    } rows[] = {
        {"/stage", "An instance of ORV MAVO is already running. Staging not allowed\n"},
        {"/deploy", "An instance of ORV MAVO is already running. Deployment not allowed\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const orvtest::AgentRun ran = run({row.command});
        EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().endsWith(row.refusal)) << ran.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), "Pending") << "the appliance's request is taken over";
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_EQ(rig.engine.calls().size(), 0);
}

// The agent's provider during an installation: DEREGISTER removes nothing while the results are not
// recorded, and a provider registered afresh meanwhile (by whatever means; its pages hold the
// defaults, the request "Idle") gets the installation's backup back at the next command.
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

    registerAfresh();
    ran = run({"/register"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Idle");
    ASSERT_TRUE(QFile::exists(installingBackup()));

    // The next command's restore reads the backup and finds the installation it belongs to gone
    // from the controller: everything is imported, and the engine still installs.
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(installationInProgress(pid))) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Installing");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), versionBefore);
    EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), 17);
    EXPECT_TRUE(QFile::exists(installingBackup())) << "kept until the results are recorded";

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    ran = run({"/deployfinish"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_FALSE(QFile::exists(installingBackup()));
}

const Reading kReadings[] = {{"NumberWritten", false}, {"NumberLost", true}};
INSTANTIATE_TEST_SUITE_P(E2EVariants, InstallationInProgress, ::testing::ValuesIn(kReadings), orvtest::CaseName());

}  // namespace
