// What runs before an on-demand command through the built agent: the notice, the controller check,
// the restore of an installation's backup, the provider migration with the synchronisation and
// the recovery, as the command and its arguments call for them.

#include "casename.h"
#include "runmodetest.h"

namespace {

const QString kNotice = "This operation may take a while";
const QString kImportingFromBackup = "Importing settings from backup";

struct StepsCase {
    const char* name;
    QStringList arguments;
    bool offline;  // CINDRA=1
    bool notice;
    bool checked;   // the controller check, then the restore
    bool migrated;  // the migration, then the synchronisation
    bool recovered;
};

ORVTEST_PRINT_BY_NAME(StepsCase)

class OnDemandRun : public RunModeTest, public ::testing::WithParamInterface<StepsCase>
{
};

TEST_P(OnDemandRun, TakesTheStepsItsCommandNeeds)
{
    const StepsCase& row = GetParam();
    if (row.offline)
        agent.setEnv("CINDRA", "1");
    // Each step leaves a trace: the restore deletes the installation's backup (the namespace is
    // still there: nothing imported); the migration after offline work announces its import
    // (which the gate then refuses); the synchronisation stamps the operation time; the recovery
    // settles the interrupted staging.
    orvtest::writeBytes(agent.configDir() + "/backup_cfg_installing.dat", "[<REBOOTMESSAGE>]\ninstalling\n");
    orvtest::writeBytes(agent.configDir() + "/backup_cfg.dat", "[<REBOOTMESSAGE>]\nsettings\n");
    setMember(kSettings, "OperationMode", "Offline");
    setStatus("Staging");

    const orvtest::AgentRun run = this->run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output().startsWith(kNotice + "\n"), row.notice) << run.output().toStdString();
    EXPECT_EQ(callsTo("/rest/v1/Managers") > 0, row.checked);
    EXPECT_EQ(!QFile::exists(agent.configDir() + "/backup_cfg_installing.dat"), row.checked);
    // Offline, the migration imports nothing after offline work.
    EXPECT_EQ(agent.log().contains(kImportingFromBackup), row.migrated && !row.offline);
    EXPECT_EQ(!agentMember("LastOperationTime").toString().isEmpty(), row.migrated);
    EXPECT_EQ(status(), row.recovered ? "StageFailed" : "Staging");
}

const StepsCase kSteps[] = {
    {"StatusServerSettings", {"/status", "serversettings"}, false, true, true, false, false},
    {"StatusServerSettingsInCapitals", {"-STATUS", "SERVERSETTINGS"}, false, true, true, false, false},
    {"Status", {"/status"}, false, true, true, true, true},
    {"StatusOffline", {"/status"}, true, false, true, true, true},
    {"DeployFinish", {"/deployfinish"}, false, false, true, true, false},
    {"IsSelfUpdate", {"-isselfupdate"}, false, false, true, true, true},
    {"Version", {"/version"}, false, false, false, false, false},
};
INSTANTIATE_TEST_SUITE_P(Agent, OnDemandRun, ::testing::ValuesIn(kSteps), orvtest::CaseName());

}  // namespace
