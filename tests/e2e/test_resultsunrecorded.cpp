// The self-update's own import of its image's baseline while its installation's results are not
// recorded, and the restore after offline work: a value the agent holds already changes nothing and
// passes every state gate, so the restore goes through in any state. (Every other command in an
// installation whose results are not recorded: test_installing.cpp.)

#include <QDir>
#include <QFile>

#include "casename.h"
#include "e2etest.h"

namespace {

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
