// The request's life cycle (lifecycle.h) through the built agent and the fake controller: each step
// with a failed twin, started from a state its row starts from and made to fail, ends in the twin
// its row names, with the failure's message id, told as its row tells it, after the state its row
// begins with. What is expected comes from the table itself; only how each step is made to fail
// is this test's.

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include "casename.h"
#include "deployrig.h"
#include "lifecycle.h"

namespace {

using Arrange = std::function<void(DeployRig&, orvtest::StagingRig&)>;

struct StepCase {
    const char* name;
    Step step;
    Arrange arrange;        // brings the request to a state the row starts from, with the failure in place
    QStringList command;    // the run that fails
    RetCode code;           // the failure's code, whose message id the twin carries
    const char* text;       // the failure's message
    int exitCode;           // the run's: the recovery's failures let the command go on
    bool failsAfterItBegan; // the failure comes after the row's first state was written (else that
                            // state is never written)
};

ORVTEST_PRINT_BY_NAME(StepCase)

class LifeCycle : public DeployRig, public ::testing::WithParamInterface<StepCase>
{
public:
    void stageRequest() { stage(); }
    // A DEPLOY killed right after it handed the installation to the engine: "Installing", the
    // engine installing until the next agent waits for it.
    void leaveInstallationToTheEngine()
    {
        stage();
        rig.fake.addTrigger(QJsonObject{{"cmd", "rawpatch"},
                                        {"path", orvtest::kAgentPage},
                                        {"writes", QJsonArray{"ORVMAVOPID"}},
                                        {"times", 1},
                                        {"signal_parent", "KILL"}});
        const orvtest::AgentRun killed = run({"/deploy"});
        ASSERT_TRUE(killed.crashed) << killed.output().toStdString();
        rig.fake.clearCalls();
    }
};

TEST_P(LifeCycle, AFailedStepEndsInItsRowsTwinToldAtItsRowsLevel)
{
    const StepCase& c = GetParam();
    const StepRow& row = stepRow(c.step);
    ASSERT_TRUE(row.failed.has_value());
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this, rig));
    ASSERT_TRUE(row.from.names(rig.requestStatus())) << rig.requestStatus().toStdString();

    const orvtest::AgentRun ran = run(c.command);
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), deployStatusText(*row.failed));
    EXPECT_EQ(rig.messageId(), convertRetCodeToMessageID(c.code));

    // The row's first state (its message id "Success" was there before), then the twin after its
    // message id.
    QStringList expected;
    if (row.begins && c.failsAfterItBegan)
        expected << "RequestStatus=" + deployStatusText(*row.begins);
    expected << "MessageID=" + convertRetCodeToMessageID(c.code) << "RequestStatus=" + deployStatusText(*row.failed);
    EXPECT_TRUE(orvtest::inOrder(rig.events(), expected)) << show(rig.events());
    if (row.begins && !c.failsAfterItBegan) {
        EXPECT_FALSE(rig.events().contains("RequestStatus=" + deployStatusText(*row.begins))) << show(rig.events());
    }

    const QString text = QString::fromLatin1(c.text);
    const bool onConsole = ran.output().contains(text + "\n");
    switch (row.telling) {
    case Telling::Info:
        EXPECT_TRUE(onConsole) << ran.output().toStdString();
        EXPECT_EQ(rig.agent.log().levelOf(text), "[INFO]");
        break;
    case Telling::Error:
        EXPECT_TRUE(onConsole) << ran.output().toStdString();
        EXPECT_EQ(rig.agent.log().levelOf(text), "[ERROR]");
        break;
    case Telling::LogOnly:
        EXPECT_FALSE(onConsole) << ran.output().toStdString();
        EXPECT_EQ(rig.agent.log().levelOf(text), "[INFO]");
        break;
    }
}

const StepCase kSteps[] = {
    {"Stage",
     Step::Stage,
     [](DeployRig&, orvtest::StagingRig& rig) {
         rig.setMember(orvtest::kSettingsPage, "UriBaseline", "None");
     },
     {"/stage"},
     InvalidBaselineUri,
     "Invalid baselineuri provided. Staging failed",
     InvalidBaselineUri,
     true},
    {"Install",
     Step::Install,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         static_cast<LifeCycle&>(test).stageRequest();
         ASSERT_TRUE(QDir(rig.stagingDir).removeRecursively());
     },
     {"/deploy"},
     StagingDirectoryValidationFailed,
     "Staging directory does not exists; deploy failed",
     StagingDirectoryValidationFailed,
     true},
    {"Finish",
     Step::Finish,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         rig.engine.set("install", "details", QJsonObject{{"NodeReturnCode", "255"}});
         static_cast<LifeCycle&>(test).leaveInstallationToTheEngine();
     },
     {"/deployfinish"},
     ORVMAVODeploymentFailed,
     "Deployment completed with errors",
     ORVMAVODeploymentFailed,
     true},
    {"Reboot",
     Step::Reboot,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         static_cast<LifeCycle&>(test).stageRequest();
         const orvtest::AgentRun deployed = rig.agent.run({"/deploy"});
         ASSERT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
         rig.agent.setEnv("FAKE_SHUTDOWN_RC", "1");
     },
     {"/activate", "force"},
     RebootError,
     "Reboot Failed",
     RebootError,
     false},
    {"RecoverStaging",
     Step::RecoverStaging,
     [](DeployRig&, orvtest::StagingRig& rig) { rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging"); },
     {"/status"},
     RecoveryStageFailed,
     "Successfully recovered from staging; state set to StageFailed",
     OK,
     true},
    {"RecoverInstallation",
     Step::RecoverInstallation,
     [](DeployRig&, orvtest::StagingRig& rig) {
         rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
         rig.setMember(orvtest::kAgentPage, "ORVMAVOPID", 0);
     },
     {"/status"},
     RecoveryDeployFailed,
     "Successfully recovered from installing; state set to InstallFailed",
     OK,
     true},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Steps, LifeCycle, kSteps, "Install");

// Every row with a failed twin is driven above.
TEST(LifeCycleRows, EachFailedTwinIsDriven)
{
    for (const StepRow& row : kStepRows) {
        if (!row.failed)
            continue;
        bool driven = false;
        for (const StepCase& c : kSteps)
            driven = driven || c.step == row.step;
        EXPECT_TRUE(driven) << "step " << static_cast<int>(row.step);
    }
}

}  // namespace
