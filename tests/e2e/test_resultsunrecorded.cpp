// "Installing" lasts until the installation's results are recorded, whatever its engine does: an
// installation whose engine has ended keeps the request while the service (a process of the other
// kind) makes every on-demand recovery leave it alone. No command replaces that request, and
// DEPLOYFINISH then records its results. A value the agent holds already changes nothing and passes
// every state gate, so the agent's own export and the restore after offline work go through in any
// state; the self-update's own import of its image's baseline is accepted.

#include <QDir>
#include <QFile>

#include "casename.h"
#include "e2etest.h"

namespace {

const QString kAnotherBaseline = QStringLiteral("http://10.0.0.5/baselines/another.iso");

QString refusedBaseline()
{
    return QStringLiteral("Failed to set Baseline URI: the request is Installing and its installation's results "
                          "are not recorded; run DEPLOYFINISH to record the installation's results first, then set "
                          "the baseline URI.\n");
}

class ResultsNotRecorded : public EndToEnd
{
protected:
    void SetUp() override
    {
        DeployRig::SetUp();
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
        orvtest::writeBytes(gate, QByteArray());
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
        ASSERT_TRUE(QFile::exists(rig.engine.detailsPath()));
        // The service runs (in the process list the agent reads): every on-demand recovery leaves
        // the request to it.
        orvtest::simulateProcess(rig.root, "/opt/orv/orvzelt/bin/orvzelt /svc", "orvzelt");
    }

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
};

TEST_F(ResultsNotRecorded, NoCommandReplacesTheRequestAndDeployFinishRecordsTheResults)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    const QString exported = rig.root.file("/exported.dat");
    const QString another = rig.root.file("/another.dat");
    orvtest::writeBytes(another, "[<BASELINEURI>]\n" + kAnotherBaseline.toUtf8() + "\n");
    const struct {
        QStringList arguments;
        int exitCode;
        QString printed;  // the whole output; empty: not looked at
    } rows[] = {
        {{"/set", "BASELINEURI=" + kAnotherBaseline}, COMMAND_NOT_ALLOWED, refusedBaseline()},
        {{"/importconfig", another},
         COMMAND_NOT_ALLOWED,
         "Importing configuration settings\n" + refusedBaseline()
             + "Failed to import configuration settings: BASELINEURI not applied; the file's other settings are in "
               "place. Import it again once the request's state allows them, or correct their values in the file.\n"},
        // The agent's own settings, exported and imported back, change nothing.
        {{"/exportconfig", exported}, OK, QString()},
        {{"/importconfig", exported}, OK, QString()},
        {{"/set", "STAGINGDIRECTORY=" + rig.stagingDir}, OK, QString()},
        {{"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/elsewhere")},
         COMMAND_NOT_ALLOWED,
         "Failed to set StagingDirectory: Current deploy status is Installing. Staging directory cannot be changed in "
         "this state.\n"},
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
        {{"/register"}, COMMAND_NOT_ALLOWED, "Current deploy status is Installing. Register command is not allowed\n"},
        {{"/status"}, OK, QString()},
        {{"/isselfupdate"}, GENERAL_FAILURE, "no\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::AgentRun ran = run(row.arguments);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        if (!row.printed.isEmpty()) {
            EXPECT_EQ(ran.output().toStdString(), row.printed.toStdString());
        }
        EXPECT_EQ(rig.requestStatus(), "Installing");
    }
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), uri) << "the request is the installation's";
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), pid);

    // DEPLOYFINISH records the results: no wait, the engine has ended.
    const orvtest::AgentRun finished = run({"/deployfinish"});
    EXPECT_EQ(finished.exitCode, Success) << finished.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_TRUE(QFile::exists(reportPath()));
    EXPECT_NE(agentPage()["LastBootUptime"].toString(), "None");

    // A new request is taken from then on.
    const orvtest::AgentRun renewed = run({"/set", "BASELINEURI=" + kAnotherBaseline});
    EXPECT_EQ(renewed.exitCode, OK) << renewed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

// The self-update's own import: its image's configuration file sets ISSELFUPDATE=true first, and the
// baseline it names is taken while its installation is in progress.
class SelfUpdateImport : public EndToEnd
{
};

TEST_F(SelfUpdateImport, TakesTheImagesBaselineAfterIsSelfUpdate)
{
    stage();
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    rig.setMember(orvtest::kAgentPage, "IsSelfUpdate", true);
    const QString folder = rig.media.imageRoot("good") + "/orv/swpackages/orvzelt-1.0.1-7.linux.x86_64_conf";
    ASSERT_TRUE(QDir().mkpath(folder));
    orvtest::writeBytes(folder + "/orvzelt_cfg.dat",
                        "[<ISSELFUPDATE>]\ntrue\n[<BASELINEURI>]\n" + kAnotherBaseline.toUtf8() + "\n");

    const orvtest::AgentRun ran = run({"/importconfigfrombrix"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString() << rig.agent.log().text().toStdString();
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), kAnotherBaseline);
    EXPECT_EQ(rig.requestStatus(), "Installing") << "an import never makes a request pending";
    EXPECT_FALSE(rig.imageInserted());
    orvtest::writeBytes(gate, QByteArray());
}

// The restore after offline work imports the settings backup and goes back online; its records,
// unchanged, pass the state gates of a request in progress.
struct OfflineCase {
    const char* name;
    const char* state;
};

ORVTEST_PRINT_BY_NAME(OfflineCase)

class RestoreAfterOfflineWork : public EndToEnd, public ::testing::WithParamInterface<OfflineCase>
{
};

TEST_P(RestoreAfterOfflineWork, GoesBackOnlineWhateverTheRequestsState)
{
    // Any SET writes the settings backup.
    const orvtest::AgentRun set = run({"/set", "POLLINGINTERVALINMINUTES=30"});
    ASSERT_EQ(set.exitCode, OK) << set.output().toStdString();
    rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline");
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", GetParam().state);

    const orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.settings()["OperationMode"].toString(), "Online") << rig.agent.log().text().toStdString();
    EXPECT_EQ(agentPage()["StagingDirectory"].toString(), rig.stagingDir);
}

// The backup's unchanged staging directory meets the gate of an installation in progress.
const OfflineCase kOfflineCases[] = {{"Installing", "Installing"}};
INSTANTIATE_TEST_SUITE_P(E2E, RestoreAfterOfflineWork, ::testing::ValuesIn(kOfflineCases), orvtest::CaseName());
// The whole import meets the gate of a staging in progress.
const OfflineCase kOfflineVariants[] = {{"Staging", "Staging"}};
INSTANTIATE_TEST_SUITE_P(E2EVariants, RestoreAfterOfflineWork, ::testing::ValuesIn(kOfflineVariants),
                         orvtest::CaseName());

}  // namespace
