// The deployment commands and the start-up recovery through the built agent.

#include <QFile>

#include "agenttest.h"
#include "casename.h"

namespace {

const QString kPrompt = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";
const QString kRecoveryFailed = "ORV ZELT Recovery failed";

// ---- ACTIVATE's question -------------------------------------------------------------------------

struct PromptCase {
    const char* name;
    QStringList arguments;
    QByteArray input;
    int exitCode;
    QString printed;
};

ORVTEST_PRINT_BY_NAME(PromptCase)

class ActivatePrompt : public AgentTest, public ::testing::WithParamInterface<PromptCase>
{
};

TEST_P(ActivatePrompt, RebootsOnlyOnAYes)
{
    const PromptCase& c = GetParam();
    setStatus("InstalledPendingReboot");
    setMember(kAgent, "LastBootUptime", boot.stamp());
    const orvtest::AgentRun run = this->run(c.arguments, c.input);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output().toStdString(), c.printed.toStdString());
    EXPECT_EQ(status().toStdString(), c.exitCode == Success ? "Activating" : "InstalledPendingReboot");
    EXPECT_EQ(hostCalls("shutdown").size(), c.exitCode == Success ? 1 : 0);
}

const QString kScheduled = "System is going to be rebooted in 60 seconds\n";
const QString kAborted = "Activate aborted\n";

const PromptCase kPromptCases[] = {
    {"YesWithMoreWords", {"/activate"}, "YES please\n", Success, kPrompt + kScheduled},
    {"JustY", {"/activate"}, "y\n", GENERAL_FAILURE, kPrompt + kAborted},
    {"EmptyLine", {"/activate"}, "\n", GENERAL_FAILURE, kPrompt + kAborted},
    {"EndOfInput", {"-activate"}, "", GENERAL_FAILURE, kPrompt + kAborted},
    {"ForceAsksNothing", {"/activate", "FORCE"}, "", Success, kScheduled},
};
INSTANTIATE_TEST_SUITE_P(Agent, ActivatePrompt, ::testing::ValuesIn(kPromptCases), orvtest::CaseName());

// ---- the preparation of a command ------------------------------------------------------------------

TEST_F(AgentTest, ARecoveryThatFailsEndsTheRunWithItsCode)
{
    setStatus("Staging");
    setMember(kAgent, "OperationRequestor", "ORVHalvex");
    setApplianceState("Staging");
    // The appliance asks again right after the recovery's first write.
    fake.addTrigger(QJsonObject{{"cmd", "rawpatch"}, {"path", "*/settings"}, {"times", 1},
                                {"patch", QJsonObject{{kFw, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}}}});
    const orvtest::AgentRun run = this->run({"/verify"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, StateChangedInServerSettings);
    EXPECT_EQ(run.output().toStdString(),
              "Operation request was changed unexpectedly while processing previous request\n" + kRecoveryFailed.toStdString() + "\n");
    EXPECT_EQ(agent.log().levelOf(kRecoveryFailed), "[ERROR]");
    EXPECT_EQ(status(), "StageFailed");
}

TEST_F(AgentTest, AnInterruptedRequestIsSettledBeforeTheCommandButNotBeforeDeployFinish)
{
    const struct {
        const char* command;
        const char* printed;
        const char* state;
    } rows[] = {
        {"/deployfinish", "Current deploy status is Staging. Deploy finish not allowed\n", "Staging"},
        {"/verify", "Current deploy status is StageFailed. Verify command not allowed\n", "StageFailed"},
    };
    for (const auto& row : rows) {
        setStatus("Staging");
        const orvtest::AgentRun run = this->run({row.command});
        ASSERT_TRUE(run.finished) << run.err.constData();
        EXPECT_EQ(run.exitCode, 1) << row.command;
        EXPECT_EQ(run.output().toStdString(), row.printed);
        EXPECT_EQ(status(), row.state);
    }
    EXPECT_EQ(messageId(), "RecoveryStageFailed");
}

TEST_F(AgentTest, TheInstallationBackupIsConsumedByTheNextCommandOnceItsSettingsAreBack)
{
    const QString backup = agent.configDir() + "/backup_cfg_installing.dat";
    const QByteArray settings =
        "[<POLLINGINTERVALINMINUTES>]\n17\n[<STAGINGDIRECTORY>]\n" + stagingDir().toUtf8() + "\n";
    const struct {
        const char* name;
        bool agentRegistered;
        QByteArray backup;
        bool imported;  // imported only when the namespace had gone
        bool kept;      // kept only when a due import restored nothing
    } rows[] = {
        {"namespace still there", true, settings, false, false},
        {"namespace gone", false, settings, true, false},
        {"an empty backup restores nothing", false, "", false, true},
        // A shown copy of an address is refused whole: nothing of the file is applied.
        {"a masked address restores nothing", false,
         "[<POLLINGINTERVALINMINUTES>]\n17\n[<BASELINEURI>]\nhttp://admin:****@host/b.iso\n", false, true},
        // Another record may quote a masked address: the backup restores.
        {"a masked address in the reboot message restores", false,
         "[<POLLINGINTERVALINMINUTES>]\n17\n[<REBOOTMESSAGE>]\nReboot, then see x://u:****@h\n", true, false},
    };
    for (const auto& row : rows) {
        fake.seed(row.agentRegistered ? "registered" : "empty");
        QFile::remove(agent.linkCacheFile());
        orvtest::writeBytes(backup, row.backup);
        const orvtest::AgentRun run = this->run({"/verify"});
        ASSERT_TRUE(run.finished) << run.err.constData();
        EXPECT_EQ(QFile::exists(backup), row.kept) << row.name;
        EXPECT_EQ(page(kAgent)["PollingIntervalInMinutes"].toInt() == 17, row.imported) << row.name;
        EXPECT_EQ(run.output().toStdString(), "Current deploy status is Idle. Verify command not allowed\n") << row.name;
    }
    EXPECT_EQ(
        agent.log().levelOf("The backup " + agent.binDir() + "/../config/backup_cfg_installing.dat holds no setting\n"),
        "[ERROR]");
    EXPECT_EQ(agent.log().levelOf("Failed to import configuration settings: BASELINEURI in " + agent.binDir()
                                  + "/../config/backup_cfg_installing.dat shows its password as \"****\", which is no "
                                    "address to store. Write the address with its password into the file, or leave "
                                    "BASELINEURI out of it and set it with SET."),
              "[ERROR]");
}

}  // namespace
