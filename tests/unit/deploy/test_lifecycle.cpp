// The request's life cycle (lifecycle.h): each step with a failed twin, through the built agent and
// the fake controller, started from a state its row starts from and made to fail: it ends in its twin, with the failure's message id, told at its level, after
// the state it begins with. Every expectation is typed out here, never read from the table, so that
// a changed row fails these tests until they are changed with it.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include "agentservice.h"
#include "casename.h"
#include "deployrig.h"
#include "lifecycle.h"

namespace {

using S = DeployStatus;
using Arrange = std::function<void(DeployRig&, orvtest::StagingRig&)>;

// Where each writer's request must still be: the first state once the step wrote it, else where
// its row starts.
TEST(LifeCycleRows, AWriterWritesOverTheStateItBeganFrom)
{
    const struct {
        Step step;
        bool begun;
        DeployStates over;
    } rows[] = {
        {Step::Stage, false, {S::Pending, S::Staged}},
        {Step::Stage, true, {S::Staging}},
        {Step::Install, true, {S::Installing}},
        {Step::Finish, true, {S::Installing}},
        {Step::Reboot, false, {S::InstalledPendingReboot}},
        {Step::Reboot, true, {S::Activating}},
        {Step::Verify, false, {S::Activating, S::InstalledPendingReboot, S::ActivateFailed}},
        {Step::FinishedStaging, false, {S::Staging}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        EXPECT_TRUE(statesWrittenOver(row.step, row.begun) == row.over);
    }
}

struct StepCase {
    const char* name;
    Step step;
    Arrange arrange;        // brings the request to `from`, with the failure in place
    const char* from;       // the state the step starts from
    QStringList command;    // the run that fails
    RetCode code;           // the failure's code, whose message id the twin carries
    const char* text;       // the failure's message
    int exitCode;           // the run's: the recovery's failures let the command go on
    const char* begins;     // the state written as the step began, before it failed; null: none
    const char* twin;       // the state it ends in
    Telling telling;        // how its failure is told
};

ORVTEST_PRINT_BY_NAME(StepCase)

class LifeCycleRig : public DeployRig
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

class LifeCycle : public LifeCycleRig, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(LifeCycle, AFailedStepEndsInItsRowsTwinToldAtItsRowsLevel)
{
    const StepCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this, rig));
    ASSERT_EQ(rig.requestStatus(), c.from);
    rig.fake.clearCalls();

    const orvtest::AgentRun ran = run(c.command);
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.twin);
    EXPECT_EQ(rig.messageId(), convertRetCodeToMessageID(c.code));

    // The run's states: the first state when the step began (its message id "Success" was there
    // before), then the twin, after its message id.
    QStringList states;
    for (const QString& event : rig.events()) {
        if (event.startsWith("RequestStatus="))
            states << event;
    }
    QStringList expected;
    if (c.begins)
        expected << QStringLiteral("RequestStatus=%1").arg(c.begins);
    expected << QStringLiteral("RequestStatus=%1").arg(c.twin);
    EXPECT_EQ(states, expected) << show(rig.events());
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"MessageID=" + convertRetCodeToMessageID(c.code),
                                                QStringLiteral("RequestStatus=%1").arg(c.twin)}))
        << show(rig.events());

    const QString text = QString::fromLatin1(c.text);
    const bool onConsole = ran.output().contains(text + "\n");
    switch (c.telling) {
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
     [](DeployRig&, orvtest::StagingRig& rig) { rig.setMember(orvtest::kSettingsPage, "UriBaseline", "None"); },
     "Pending",
     {"/stage"},
     InvalidBaselineUri,
     "Invalid baselineuri provided. Staging failed",
     InvalidBaselineUri,
     "Staging",
     "StageFailed",
     Telling::Info},
    {"Install",
     Step::Install,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         static_cast<LifeCycleRig&>(test).stageRequest();
         ASSERT_TRUE(QDir(rig.stagingDir).removeRecursively());
     },
     "Staged",
     {"/deploy"},
     StagingDirectoryValidationFailed,
     "Staging directory does not exists; deploy failed",
     StagingDirectoryValidationFailed,
     "Installing",
     "InstallFailed",
     Telling::Error},
    {"Finish",
     Step::Finish,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         rig.engine.set("install", "details", QJsonObject{{"NodeReturnCode", "255"}});
         static_cast<LifeCycleRig&>(test).leaveInstallationToTheEngine();
     },
     "Installing",
     {"/deployfinish"},
     ORVMAVODeploymentFailed,
     "Deployment completed with errors",
     ORVMAVODeploymentFailed,
     nullptr,
     "InstallFailed",
     Telling::Error},
    {"Reboot",
     Step::Reboot,
     [](DeployRig& test, orvtest::StagingRig& rig) {
         static_cast<LifeCycleRig&>(test).stageRequest();
         const orvtest::AgentRun deployed = rig.agent.run({"/deploy"});
         ASSERT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
         rig.agent.setEnv("FAKE_SHUTDOWN_RC", "1");
     },
     "InstalledPendingReboot",
     {"/activate", "force"},
     RebootError,
     "Reboot Failed",
     RebootError,
     nullptr,
     "ActivateFailed",
     Telling::Error},
    {"RecoverStaging",
     Step::RecoverStaging,
     [](DeployRig&, orvtest::StagingRig& rig) { rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging"); },
     "Staging",
     {"/status"},
     RecoveryStageFailed,
     "Successfully recovered from staging; state set to StageFailed",
     OK,
     nullptr,
     "StageFailed",
     Telling::LogOnly},
    {"RecoverInstallation",
     Step::RecoverInstallation,
     [](DeployRig&, orvtest::StagingRig& rig) {
         rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
         rig.setMember(orvtest::kAgentPage, "ORVMAVOPID", 0);
     },
     "Installing",
     {"/status"},
     RecoveryDeployFailed,
     "Successfully recovered from installing; state set to InstallFailed",
     OK,
     nullptr,
     "InstallFailed",
     Telling::LogOnly},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Steps, LifeCycle, kSteps, "Install");

// A request that changes while a step waits (the appliance's new request taken over by another
// process while the engine works), or while a command goes from its first read to its first write:
// the writer reads the request afresh, writes nothing of its own over the request it finds and
// ends with 1, saying what it found; what it did stays recorded.
struct ChangeCase {
    const char* name;
    // Brings the request to the step's start; the change is then made after `changedAfter`.
    Arrange arrange;
    QJsonObject changedAfter;  // the call after which the controller holds the new request
    QStringList command;
    const char* told;      // what the command tells of the request it found, written out
    const char* expected;  // the state the step would have written
    bool installed;        // the installation's results are recorded in "SystemInventory"
    const char* changedTo = "Pending";  // "RequestStatus" of the request that stands then
    // The command changed nothing before it found the request changed: the staging directory, the
    // inventory, the engine's number and details as they were, no image, no engine run.
    bool untouched = false;
};

ORVTEST_PRINT_BY_NAME(ChangeCase)

const QString kNewBaseline = QStringLiteral("http://10.0.0.5/baselines/appliance.iso");

class RequestChangedDuringAStep : public LifeCycleRig, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(RequestChangedDuringAStep, WritesNoStateOverTheNewRequest)
{
    const ChangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this, rig));
    QJsonObject change = c.changedAfter;
    change.insert("times", 1);
    change.insert("patch", QJsonObject{{orvtest::kSettingsPage,
                                        QJsonObject{{"RequestStatus", c.changedTo}, {"UriBaseline", kNewBaseline}}}});
    rig.fake.addTrigger(change);
    rig.fake.clearCalls();

    QStringList command = c.command;
    command.replaceInStrings("{root}", rig.root.path());
    const QStringList staged = QDir(rig.stagingDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    const QJsonObject inventory = rig.page(orvtest::kInventoryPage);
    const QJsonValue engine = agentPage()["ORVMAVOPID"];
    const bool details = QFile::exists(rig.engine.detailsPath());
    const orvtest::AgentRun ran = run(command);
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.changedTo);
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), kNewBaseline);
    const QString found = QString::fromUtf8(c.told);
    EXPECT_TRUE(ran.output().contains(found + "\n")) << ran.output().toStdString();
    EXPECT_EQ(rig.agent.log().levelOf(found), "[ERROR]");
    for (const QString& event : rig.events()) {
        EXPECT_FALSE(event == QStringLiteral("RequestStatus=%1").arg(c.expected)) << show(rig.events());
    }
    if (c.installed) {
        EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0") << "the installation's results are kept";
    }
    if (c.untouched) {
        EXPECT_EQ(QDir(rig.stagingDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), staged);
        EXPECT_EQ(rig.page(orvtest::kInventoryPage), inventory);
        EXPECT_EQ(agentPage()["ORVMAVOPID"], engine);
        EXPECT_EQ(QFile::exists(rig.engine.detailsPath()), details);
        EXPECT_TRUE(rig.events().isEmpty()) << show(rig.events());
        EXPECT_FALSE(rig.imageInserted());
        EXPECT_TRUE(rig.engine.calls().isEmpty());
    }
}

// What a step that decided on the request tells of the one it finds: each member that differs.
#define CHANGED_AFTER(state, expected)                                                                      \
    "The request changed meanwhile: \"RequestStatus\" reads \"" state "\" where \"" expected "\" was "      \
    "expected, \"UriBaseline\" reads \"http://10.0.0.5/baselines/appliance.iso\" where "                   \
    "\"http://****@10.0.0.5/baselines/good.iso\" was expected, so "
// The states a new request starts from, as the request's writer tells them.
#define NEW_REQUEST_STARTS                                                                                  \
    "\"Idle\" or \"Pending\" or \"Staged\" or \"StageFailed\" or \"InstalledPendingReboot\" or "              \
    "\"InstallFailed\" or \"Activating\" or \"Activated\" or \"ActivateFailed\""

const ChangeCase kChanges[] = {
    // The finish that waits for its engine: the request changes after the finish decided on it
    // (the restore's read, the synchronisation's, then the finish's own).
    {"DeployFinish",
     [](DeployRig& test, orvtest::StagingRig& rig) {
         rig.engine.holdInstallationUntilWaitedFor(rig.agent.log().path());
         static_cast<LifeCycleRig&>(test).leaveInstallationToTheEngine();
     },
     QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"skip", 2}},
     {"/deployfinish"},
     CHANGED_AFTER("Pending", "Installing") "the request's state \"InstalledPendingReboot\" is not written. What was "
                                            "done is kept (results stay recorded); check the request with STATUS.",
     "InstalledPendingReboot",
     true},
    // STAGE finds it when it writes the image's version, and stages nothing more.
    {"Stage",
     [](DeployRig&, orvtest::StagingRig&) {},
     QJsonObject{
         {"cmd", "rawpatch"}, {"path", orvtest::kSettingsPage}, {"written", QJsonObject{{"RequestStatus", "Staging"}}}},
     {"/stage"},
     CHANGED_AFTER("Pending", "Staging") "the baseline's version 2024.09.0 A is not written. What was done is kept "
                                         "(results stay recorded). Nothing more is staged for it; check the request "
                                         "with STATUS.",
     "Staged",
     false},
    // The DEPLOY that waits for the engine it started.
    {"Deploy",
     [](DeployRig& test, orvtest::StagingRig&) { static_cast<LifeCycleRig&>(test).stageRequest(); },
     QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kAgentPage}, {"writes", QJsonArray{"ORVMAVOPID"}}},
     {"/deploy"},
     CHANGED_AFTER("Pending", "Installing") "the request's state \"InstalledPendingReboot\" is not written. What was "
                                            "done is kept (results stay recorded); check the request with STATUS.",
     "InstalledPendingReboot",
     true},
    // A new baseline goes only to a request a new one starts from, as SET's read right before its
    // write finds it: SET from "Pending" while another process's DEPLOY moves the request on (no
    // state of its own written), an import (a new request, "Pending") while the appliance's
    // request is taken over and staged.
    {"SetFromPending",
     [](DeployRig&, orvtest::StagingRig&) {},
     // The synchronisation's read: SET's gates pass on it.
     QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}},
     {"/set", "BASELINEURI=http://10.0.0.5/baselines/another.iso"},
     "The request changed meanwhile: \"RequestStatus\" reads \"Installing\" where " NEW_REQUEST_STARTS " was "
     "expected, so the new baseline is not written. What was done is kept (results stay recorded). Nothing of this "
     "SET is written; check the request with STATUS, then run SET again if it still holds.",
     "Pending",
     false,
     "Installing"},
    {"ImportOfABaseline",
     [](DeployRig&, orvtest::StagingRig& rig) {
         rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstallFailed");
         orvtest::writeBytes(rig.root.file("/another.dat"), "[<BASELINEURI>]\nhttp://10.0.0.5/baselines/another.iso\n");
     },
     QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}},
     {"/importconfig", "{root}/another.dat"},
     "The request changed meanwhile: \"RequestStatus\" reads \"Staging\" where " NEW_REQUEST_STARTS " was "
     "expected, so the request's state \"Pending\" is not written. What was done is kept (results stay recorded). "
     "Nothing of this SET is written; check the request with STATUS, then run SET again if it still holds.",
     "Pending",
     false,
     "Staging"},
    // Another process's step moves the request on between this command's first read and its
    // decision: STAGE of a staged request, DEPLOY over another installation's engine and details.
    {"StageBegin",
     [](DeployRig& test, orvtest::StagingRig&) { static_cast<LifeCycleRig&>(test).stageRequest(); },
     QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}},
     {"/stage"},
     "The request changed meanwhile: \"RequestStatus\" reads \"Installing\" where \"Pending\" or \"Staged\" was "
     "expected, so the request's state \"Staging\" is not written. What was done is kept (results stay recorded); "
     "check the request with STATUS.",
     "Staging",
     false,
     "Installing",
     true},
    {"DeployBegin",
     [](DeployRig& test, orvtest::StagingRig& rig) {
         static_cast<LifeCycleRig&>(test).stageRequest();
         rig.setMember(orvtest::kAgentPage, "ORVMAVOPID", 4242);
         orvtest::writeBytes(rig.engine.detailsPath(), "<InstallDetails/>\n");
     },
     QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}},
     {"/deploy"},
     "The request changed meanwhile: \"RequestStatus\" reads \"Installing\" where \"Pending\" or \"Staged\" was "
     "expected, so the request's state \"Installing\" is not written. What was done is kept (results stay "
     "recorded); check the request with STATUS.",
     "Installing",
     false,
     "Installing",
     true},
};
#undef CHANGED_AFTER
#undef NEW_REQUEST_STARTS
ORVTEST_INSTANTIATE_WITH_VARIANTS(Steps, RequestChangedDuringAStep, kChanges, "DeployFinish", "Stage", "SetFromPending",
                                  "StageBegin");

// The service's automatic run takes the same road: its STAGE finds the new request after its work,
// writes no state over it and says so in the service's log.
using RequestChangedDuringAnAutomaticRunVariants = LifeCycleRig;  // development tree only

TEST_F(RequestChangedDuringAnAutomaticRunVariants, TheServiceWritesNoStateOverTheNewRequest)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    rig.fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", orvtest::kSettingsPage},
                    {"written", QJsonObject{{"RequestStatus", "Staging"}}},
                    {"times", 1},
                    {"patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"RequestStatus", "Pending"},
                                                                               {"UriBaseline", kNewBaseline}}}}}});
    const QString found = QStringLiteral(
        "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where \"Staging\" was expected, "
        "\"UriBaseline\" reads \"http://10.0.0.5/baselines/appliance.iso\" where "
        "\"http://****@10.0.0.5/baselines/good.iso\" was expected, so the baseline's version 2024.09.0 A is not "
        "written. What was done is kept (results stay recorded). Nothing more is staged for it; check the request "
        "with STATUS.");
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog(found)) << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().levelOf(found), "[ERROR]");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), kNewBaseline);
    for (const QString& event : rig.events()) {
        EXPECT_NE(event, "RequestStatus=Staged") << show(rig.events());
    }
}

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
