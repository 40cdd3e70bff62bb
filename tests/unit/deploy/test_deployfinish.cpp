// DEPLOYFINISH over the fake engine's detached installation: the wait, the results, the final state
// and the clean-up of the hand-over members.

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

#include "bootuptime.h"
#include "casename.h"
#include "deploytest.h"
#include "installfinishcommandexecutor.h"
#include "ownfolder.h"
#include "rebootcommandexecutor.h"
#include "report.h"

namespace {

const QString kProgress = "Deployment in progress...<dots>\n";
const QString kFailed = "Deployment completed with errors\n";
const QString kNoResults = "Failed to update deploy results\n";

class DeployFinishTest : public DeployTest
{
protected:
    DeployFinishTest()
    {
        setStatus("Installing");
        stageInventory();
        engine.holdInstallationUntilWaitedFor(log.path());
    }
    ~DeployFinishTest() override
    {
        for (const qint64 pid : started) {
            if (CGlobal::isUpdateEngineProcess(pid))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    // The engine's installation started as DEPLOY starts it, its process id handed over.
    qint64 install()
    {
        const qint64 pid = startInstallation(engine);
        started << pid;
        setMember(A, "ORVMAVOPID", pid);
        return pid;
    }
    // The console output with the progress dots counted out.
    static QString withoutDots(const QString& printed)
    {
        static const QRegularExpression dots(QStringLiteral("^Deployment in progress\\.\\.\\.\\.*\\n"));
        return QString(printed).replace(dots, kProgress);
    }
    QString reportLine() const
    {
        return "For more details use orvzelt -status command or review " + CORVToolsReport::deployReportPath() + "\n";
    }
    QStringList deployArchives() const
    {
        return QDir(root.file("/opt/orv/orvzelt/logs")).entryList({"Deploy_ORVMAVO_Logs_*.tar.gz"});
    }
    // DEPLOYFINISH as DEPLOY (rebootAfter false) or DEPLOYREBOOT (true) hold it.
    QSharedPointer<CCommandExecutor> finisher(bool rebootAfter, bool offline)
    {
        const QSharedPointer<CCommandExecutor> activate(new CRebootCommandExecutor(false, false, *cache, false));
        return QSharedPointer<CCommandExecutor>(
            new CInstallFinishCommandExecutor(false, false, *cache, *adapter, activate, rebootAfter, offline));
    }
    // The agent's own folder of the staging directory, as STAGE makes it.
    QString own() const { return orvtest::ownStagingFolder(stagingDir()); }
    // The engine files of the test trust material with their signed pair (its "gatherlogs.sh"
    // among them), as STAGE leaves a good image's: the staged engine verifies.
    void stageSignedEngine() const
    {
        for (const char* part : {"/test/engines/753/.", "/test/signed-engine/."})
            ASSERT_EQ(QProcess::execute("cp", {"-R", QStringLiteral(ORVZELT_TEST_TRUST_DIR) + part, own()}), 0);
    }
    void expectHandOverCleared() const
    {
        EXPECT_EQ(agent("ORVMAVOPID").toInt(-1), 0);
        EXPECT_EQ(agent("IsSelfUpdate").toBool(true), false);
    }

    orvtest::FakeEngine engine{root, stagingDir()};
    QList<qint64> started;
};

// ---- the engine's outcome -------------------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    QJsonValue nodeReturnCode;   // null: the engine writes no details file
    bool selfUpdate;
    RetCode result;
    const char* state;
    const char* messageId;
    QString printed;             // "{report}": the report line
    const char* firmwareResult;  // "SystemInventory" afterwards, as the engine's details say
};

ORVTEST_PRINT_BY_NAME(OutcomeCase)

class DeployFinishOutcome : public DeployFinishTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(DeployFinishOutcome, SetsTheStateByTheEngineResult)
{
    const OutcomeCase& c = GetParam();
    if (c.nodeReturnCode.isNull())
        engine.set("install", "details", QJsonValue());
    else
        engine.set("install", "details", QJsonObject{{"NodeReturnCode", c.nodeReturnCode}});
    setMember(A, "IsSelfUpdate", c.selfUpdate);
    setMember(kSettings, "SaveLogs", true);
    orvtest::FakeEngine::placeGatherLogs(own());
    if (c.selfUpdate)
        stageSignedEngine();
    const qint64 pid = install();

    const Run run = this->run(CMD_DEPLOYFINISH);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(withoutDots(run.printed), QString(c.printed).replace("{report}", reportLine()));
    EXPECT_FALSE(CGlobal::isUpdateEngineProcess(pid));
    EXPECT_EQ(status(), c.state);
    EXPECT_EQ(messageId(), c.messageId);
    EXPECT_EQ(component(0)["DeploymentResult"].toString(), c.firmwareResult);
    expectHandOverCleared();
    EXPECT_EQ(QFile::exists(CORVToolsReport::deployReportPath()), c.result == Success);
    if (c.result == Success) {
        // The report holds the request's settings: root's alone.
        EXPECT_EQ(QFile::permissions(CORVToolsReport::deployReportPath()),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
    const bool needsReboot = QString(c.state) == "InstalledPendingReboot";
    if (needsReboot) {
        // The simulated boot's time, within the agent's reboot margin.
        const QString recorded = agent("LastBootUptime").toString();
        const qint64 after = boot.bootTime().secsTo(QDateTime::fromString(recorded, "yyyyMMddhhmmss"));
        EXPECT_TRUE(after >= 0 && after < REBOOT_MARGIN_SECONDS) << recorded.toStdString();
    } else {
        EXPECT_EQ(agent("LastBootUptime").toString(), "None");
    }
    // Only the finish of a self-update gathers the engine's logs: DEPLOY gathers the others.
    EXPECT_EQ(deployArchives().size(), c.selfUpdate ? 1 : 0);
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

const OutcomeCase kOutcomes[] = {
    {"Success", "0", false, Success, "Activated", "Success", kProgress + "Deployment successful\n{report}",
     "SuccessRebootRequired"},
    {"SuccessAfterASelfUpdate", "0", true, Success, "Activated", "Success",
     kProgress + "Deployment successful\n{report}", "SuccessRebootRequired"},
    {"RebootRequired", "1", false, Success, "InstalledPendingReboot", "Success",
     kProgress + "Deployment successful\nReboot required\n{report}", "SuccessRebootRequired"},
    {"UpToDate", "3", false, Success, "Activated", "Success", kProgress + "Deployment successful\n{report}",
     "SuccessRebootRequired"},
    {"EngineFailed", "255", false, ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed",
     kProgress + kFailed, "SuccessRebootRequired"},
    {"NoDetails", QJsonValue(), true, ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed",
     kProgress + kNoResults + kFailed, ""},
};
INSTANTIATE_TEST_SUITE_P(Deploy, DeployFinishOutcome, ::testing::ValuesIn(kOutcomes), orvtest::CaseName());

// ---- the staged log script --------------------------------------------------------------------------

// The staging directory's "gatherlogs.sh" came with the image and runs as root: after a self-update
// it runs only once the finishing process has verified that folder's engine files itself, whether
// DEPLOYFINISH or the start-up recovery of any command finishes the request.
struct ScriptCase {
    const char* name;
    int command;        // CMD_DEPLOYFINISH, or CMD_RECOVER as every command's start-up runs it
    bool signedEngine;  // the staging directory holds the signed engine a STAGE leaves
    bool stagedScriptRuns;
};

ORVTEST_PRINT_BY_NAME(ScriptCase)

class StagedLogScript : public DeployFinishTest, public ::testing::WithParamInterface<ScriptCase>
{
};

TEST_P(StagedLogScript, RunsOnlyOnceThisProcessVerifiedItsFolder)
{
    const ScriptCase& c = GetParam();
    engine.set("install", "details", QJsonObject{{"NodeReturnCode", "0"}});
    setMember(A, "IsSelfUpdate", true);
    setMember(kSettings, "SaveLogs", true);
    orvtest::FakeEngine::placeGatherLogs(own());
    if (c.signedEngine)
        stageSignedEngine();
    simulateProcesses({});
    // The installation has ended before the command starts, leaving its details file: nothing
    // waits for it, so nothing holds it.
    engine.set("install", "hold_until", QJsonValue());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(install()));

    run(c.command);
    int fromStaging = 0;
    for (const QJsonObject& call : engine.calls("gatherlogs"))
        fromStaging += call["cwd"].toString() == own() ? 1 : 0;
    EXPECT_EQ(fromStaging, c.stagedScriptRuns ? 1 : 0);
    EXPECT_EQ(status(), "Activated");
    expectHandOverCleared();
}

const ScriptCase kScripts[] = {
    {"DeployFinishOfAnUnverifiedFolder", CMD_DEPLOYFINISH, false, false},
    {"RecoveryOfAnUnverifiedFolder", CMD_RECOVER, false, false},
    {"RecoveryOfAVerifiedFolder", CMD_RECOVER, true, true},
};
INSTANTIATE_TEST_SUITE_P(Deploy, StagedLogScript, ::testing::ValuesIn(kScripts), orvtest::CaseName());

TEST_F(DeployFinishTest, OfflineARebootIsNotWaitedFor)
{
    setMember(kSettings, "OperationMode", "Offline");
    install();
    const QSharedPointer<CCommandExecutor> finish = finisher(false, true);
    const Run run = runExecutor(*finish);
    EXPECT_EQ(run.result, Success);
    EXPECT_EQ(withoutDots(run.printed), kProgress + "Deployment successful\nReboot required\n" + reportLine());
    EXPECT_EQ(status(), "Activated");
    EXPECT_EQ(component(0)["DeploymentResult"].toString(), "Success");
    EXPECT_EQ(page(kInventory)["NodeStatus"].toString(), "Success");
    EXPECT_TRUE(logged(log, "Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"));
    EXPECT_NE(agent("LastBootUptime").toString(), "None");
    expectHandOverCleared();
}

TEST_F(DeployFinishTest, WithRebootAfterTheActivationFollows)
{
    setRebootDelay(120);
    install();
    const QSharedPointer<CCommandExecutor> finish = finisher(true, false);
    const Run run = runExecutor(*finish);
    EXPECT_EQ(run.result, Success);
    EXPECT_TRUE(withoutDots(run.printed).endsWith(reportLine() + "System is going to be rebooted in 120 seconds\n"))
        << run.printed.toStdString();
    EXPECT_EQ(status(), "Activating");
    EXPECT_EQ(hostCalls("shutdown"), QStringList{"shutdown [-r] [+2] [Firmware update]"});
}

// ---- what is waited for --------------------------------------------------------------------------

struct TimeoutCase {
    const char* name;
    bool offline;
    const char* scale;
    const char* hours;
};

ORVTEST_PRINT_BY_NAME(TimeoutCase)

class DeployFinishTimeout : public DeployFinishTest, public ::testing::WithParamInterface<TimeoutCase>
{
};

TEST_P(DeployFinishTimeout, AnEngineStillRunningAtTheLimitFailsAndIsLeftRunning)
{
    const TimeoutCase& c = GetParam();
    engine.set("install", "sleep_s", 600);  // a hang: ended with the test
    if (c.offline)
        setMember(kSettings, "OperationMode", "Offline");
    const qint64 pid = install();
    // The limit scaled to about two seconds.
    orvtest::ScopedEnv scale("ORVZELT_TEST_TIME_SCALE", c.scale);
    const QSharedPointer<CCommandExecutor> finish = finisher(false, c.offline);
    const Run run = runExecutor(*finish);
    EXPECT_EQ(run.result, ORVMAVODeploymentFailed);
    EXPECT_EQ(withoutDots(run.printed),
              kProgress + "ORV MAVO process is still running after " + c.hours + " hour; timeout happened\n" + kFailed);
    EXPECT_EQ(status(), "InstallFailed");
    EXPECT_TRUE(CGlobal::isUpdateEngineProcess(pid)) << "the engine is left running";
    expectHandOverCleared();
}

const TimeoutCase kTimeouts[] = {
    {"Online", false, "0.0001", "6"},
    {"Offline", true, "0.0006", "1"},
};
INSTANTIATE_TEST_SUITE_P(Deploy, DeployFinishTimeout, ::testing::ValuesIn(kTimeouts), orvtest::CaseName());

// The appliance's new request is taken over while the engine installs, and no installation backup
// brings the settings back afterwards: the finish reads the request afresh after its wait,
// records the results and writes no state over the new request, nor the resets that go with it.
TEST_F(DeployFinishTest, ARequestTakenOverDuringTheWaitIsNotWrittenOver)
{
    const QString newBaseline = "http://10.0.0.5/baselines/appliance.iso";
    setMember(A, "IsSelfUpdate", true);
    setMember(A, "LastBootUptime", "None");
    install();
    orvtest::WaitsEndOn waits([&](int) {
        setStatus("Pending");
        setMember(kSettings, "UriBaseline", newBaseline);
        return true;
    });
    const Run run = this->run(CMD_DEPLOYFINISH);
    const QString changed = "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where \"Installing\" "
                            "was expected, \"UriBaseline\" reads \"" + newBaseline + "\" where \"None\" was "
                            "expected, so the request's state \"InstalledPendingReboot\" is not written. What was "
                            "done is kept (results stay recorded); check the request with STATUS.";
    EXPECT_EQ(run.result, GENERAL_FAILURE);
    EXPECT_EQ(withoutDots(run.printed), kProgress + changed + "\n");
    EXPECT_EQ(log.levelOf(changed), "[ERROR]");
    EXPECT_EQ(status(), "Pending");
    EXPECT_EQ(page(kSettings)["UriBaseline"].toString(), newBaseline);
    EXPECT_EQ(component(0)["DeploymentResult"].toString(), "SuccessRebootRequired") << "the results are recorded";
    EXPECT_EQ(agent("IsSelfUpdate").toBool(false), true) << "no reset without its state";
    EXPECT_EQ(agent("LastBootUptime").toString(), "None") << "no boot record without its state";
}

// The service's DEPLOY waited for the same engine and recorded its outcome first: this finish ends
// with that record's code, says so, and writes no state, boot record or reset of its own.
TEST_F(DeployFinishTest, AnOutcomeAnotherProcessRecordedIsTheOutcome)
{
    struct Row {
        const char* state;
        const char* messageId;
        RetCode result;
    };
    const Row rows[] = {
        {"InstalledPendingReboot", "Success", Success},
        {"InstallFailed", "ORVMAVODeploymentFailed", ORVMAVODeploymentFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        setStatus("Installing");
        setMember(kSettings, "MessageID", "Success");
        setMember(A, "IsSelfUpdate", true);
        setMember(A, "LastBootUptime", "None");
        cache->unInitialize(ORVTOOLS_SETTINGS_NS);
        cache->unInitialize(ORVTOOLS_NS);
        install();
        orvtest::WaitsEndOn waits([&](int) {
            setStatus(row.state);
            setMember(kSettings, "MessageID", row.messageId);
            setMember(A, "ORVMAVOPID", 0);
            setMember(A, "LastBootUptime", "20261215014500");
            return true;
        });
        const Run run = this->run(CMD_DEPLOYFINISH);
        const QString told = QStringLiteral("The installation's results were recorded by another ORV ZELT process: "
                                            "the request reads \"%1\" (%2). For more details use orvzelt -status "
                                            "command.")
                                 .arg(row.state, row.messageId);
        EXPECT_EQ(run.result, row.result);
        EXPECT_EQ(withoutDots(run.printed), kProgress + told + "\n");
        EXPECT_EQ(status(), row.state);
        EXPECT_EQ(messageId(), row.messageId);
        EXPECT_EQ(agent("LastBootUptime").toString(), "20261215014500");
        EXPECT_EQ(agent("IsSelfUpdate").toBool(false), true) << "the recorder's own reset, not this finish's";
    }
}

TEST_F(DeployFinishTest, AProcessThatIsNotTheEngineIsNotWaitedFor)
{
    // A live process, but not the engine: its number was reused.
    setMember(A, "ORVMAVOPID", static_cast<qint64>(::getpid()));
    const Run run = this->run(CMD_DEPLOYFINISH);
    EXPECT_EQ(run.result, ORVMAVODeploymentFailed);
    EXPECT_EQ(run.printed, "\n" + kNoResults + kFailed);
    EXPECT_FALSE(logged(log, "Waiting for ORVMAVO to exit\n"));
}

// ---- no hand-over, gates, faults ----------------------------------------------------------------

// No engine runs and none left results: the installation is settled as the start-up recovery
// settles it, never left "Installing" with no way out. A failed state the controller refuses is
// told as not written, never as recorded, and the request stays for the next finish.
TEST_F(DeployFinishTest, WithoutAProcessIdOrResultsTheInstallationIsSettledAsFailed)
{
    const struct {
        bool refused;
        QString printed;
        const char* state;
    } rows[] = {
        {false,
         "No ORV MAVO process runs and none left its results: the installation is recorded as failed "
         "(InstallFailed).\n",
         "InstallFailed"},
        {true,
         "Failed to write the request's state \"InstallFailed\" (code 20): \"RequestStatus\" still reads "
         "\"Installing\". Run the command again once the controller takes writes.\n",
         "Installing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refused ? "refused" : "written");
        setStatus("Installing");
        setMember(A, "ORVMAVOPID", 0);
        setMember(A, "IsSelfUpdate", true);
        nextProcess();
        if (row.refused)
            fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                      {"path", kSettings},
                                      {"written", QJsonObject{{"RequestStatus", "InstallFailed"}}},
                                      {"status", 400},
                                      {"times", 1}});
        const Run run = this->run(CMD_DEPLOYFINISH);
        EXPECT_EQ(run.result, RecoveryDeployFailed);
        EXPECT_EQ(run.printed.toStdString(), row.printed.toStdString());
        EXPECT_EQ(status(), row.state);
        if (!row.refused) {
            EXPECT_EQ(messageId(), "RecoveryDeployFailed");
            expectHandOverCleared();
        }
    }
}

TEST_F(DeployFinishTest, WithoutAProcessIdAnEngineThatEndedStillGivesItsResults)
{
    // DEPLOY removes an earlier details file before "Installing": this one is the installation's.
    engine.set("install", "hold_until", QJsonValue());  // it ends with no agent waiting
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(install()));
    setMember(A, "ORVMAVOPID", 0);
    const Run run = this->run(CMD_DEPLOYFINISH);
    EXPECT_EQ(run.result, Success);
    EXPECT_EQ(run.printed, "Deployment successful\nReboot required\n" + reportLine());
    EXPECT_EQ(status(), "InstalledPendingReboot");
    EXPECT_EQ(component(0)["DeploymentResult"].toString(), "SuccessRebootRequired");
    expectHandOverCleared();
}

// A success whose state the controller refuses is no success: the command says so and ends with
// the write's code, the request stays "Installing", and the finish run again records it.
TEST_F(DeployFinishTest, ARefusedSuccessStateIsNoSuccessAndTheFinishRunsAgain)
{
    const struct {
        const char* nodeReturnCode;
        const char* state;
    } rows[] = {{"1", "InstalledPendingReboot"}, {"0", "Activated"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        setStatus("Installing");
        nextProcess();
        engine.set("install", "details", QJsonObject{{"NodeReturnCode", row.nodeReturnCode}});
        engine.set("install", "hold_until", QJsonValue());  // it ends with no agent waiting
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(install()));
        fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", kSettings},
                                  {"written", QJsonObject{{"RequestStatus", row.state}}},
                                  {"status", 400},
                                  {"times", 1}});
        QFile::remove(CORVToolsReport::deployReportPath());

        const Run refused = this->run(CMD_DEPLOYFINISH);
        EXPECT_EQ(refused.result, REST_BAD_REQUEST);
        const QString told =
            QStringLiteral("Failed to write the request's state \"%1\" (code 20): \"RequestStatus\" still reads "
                           "\"Installing\". The installation's results stay on the server: run DEPLOYFINISH again "
                           "once the controller takes writes, and it records them.")
                .arg(row.state);
        EXPECT_EQ(refused.printed.toStdString(), ("\n" + told + "\n").toStdString());
        EXPECT_EQ(log.levelOf(told), "[ERROR]");
        EXPECT_EQ(status(), "Installing");
        EXPECT_FALSE(QFile::exists(CORVToolsReport::deployReportPath()));

        nextProcess();
        const Run again = this->run(CMD_DEPLOYFINISH);
        EXPECT_EQ(again.result, Success) << again.printed.toStdString();
        EXPECT_EQ(status(), row.state);
        EXPECT_EQ(component(0)["DeploymentResult"].toString(), "SuccessRebootRequired");
    }
}

TEST_F(DeployFinishTest, AnUnreadableUptimeRecordsThePresentTimeWhichNoLaterBootPrecedes)
{
    engine.set("install", "hold_until", QJsonValue());  // it ends with no agent waiting
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(install()));
    boot.removeUptime();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QSharedPointer<CCommandExecutor> finish;
    ASSERT_TRUE(create(CMD_DEPLOYFINISH, {}, finish));
    RetCode result = GENERAL_FAILURE;
    orvtest::captureStdout([&] { result = finish->execute(); });
    EXPECT_EQ(result, Success);
    EXPECT_EQ(status(), "InstalledPendingReboot");
    const QDateTime recorded = QDateTime::fromString(agent("LastBootUptime").toString(), "yyyyMMddhhmmss");
    ASSERT_TRUE(recorded.isValid()) << agent("LastBootUptime").toString().toStdString();
    EXPECT_TRUE(before <= recorded && recorded <= QDateTime::currentDateTime());

    // The same boot, its uptime readable again: no reboot is seen where none happened.
    setRebootDelay(60);
    const Run activated = this->run(CMD_ACTIVATE, parametersNamed({"FORCE"}));
    EXPECT_EQ(activated.result, Success) << activated.printed.toStdString();
    EXPECT_EQ(status(), "Activating");
}

TEST_F(DeployFinishTest, GatesRefuseAndLeaveEverything)
{
    const struct {
        const char* status;
        const char* mode;
        QString printed;
    } rows[] = {
        {"Staged", "Online", "Current deploy status is Staged. Deploy finish not allowed\n"},
        {"installing", "Offline",
         "Deploy Finish Command, Mode is recognised as Offline, but the Environment is Online. Command will not "
         "proceed\n"},
    };
    for (const auto& row : rows) {
        start("registered");   // a fresh cache for each row
        setMember(A, "StagingDirectory", stagingDir());
        setStatus(row.status);
        setMember(kSettings, "OperationMode", row.mode);
        setMember(A, "ORVMAVOPID", 4242);
        setMember(A, "IsSelfUpdate", true);
        fake.clearCalls();
        const Run run = this->run(CMD_DEPLOYFINISH);
        EXPECT_EQ(run.result, GENERAL_FAILURE) << row.status;
        EXPECT_EQ(run.printed, row.printed);
        EXPECT_TRUE(writes().isEmpty()) << lines(writes());
    }
}

// An exception before the state is written writes no reset: the request and its hand-over stay
// for the next command's recovery.
TEST_F(DeployFinishTest, AnExceptionWritesNoResetWithoutItsState)
{
    setMember(A, "ORVMAVOPID", static_cast<qint64>(::getpid()));
    setMember(A, "IsSelfUpdate", true);
    setMember(A, "StagingDirectory", 5);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(create(CMD_DEPLOYFINISH, {}, executor));
    try {
        orvtest::captureStdout([&] { executor->execute(); });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Type mismatch when reading field StagingDirectory from Zirm");
    }
    EXPECT_EQ(status(), "Installing");
    EXPECT_EQ(agent("ORVMAVOPID").toInt(-1), static_cast<int>(::getpid()));
    EXPECT_EQ(agent("IsSelfUpdate").toBool(false), true);
}

}  // namespace
