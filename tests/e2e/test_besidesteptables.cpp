// Every command beside another process, as tables through the built agent: how each waits for the
// writers' lock that another process holds, and how each command that refuses beside another
// process's step is refused (its code, the step named, nothing written first) and goes on once the
// step has ended, as its refusal says.

#include <QProcess>

#include "agentservice.h"
#include "casename.h"
#include "e2etest.h"
#include "heldbytest.h"

namespace {

const QByteArray kSince = " 2024-05-01T10:00:00\n";

// ---- the wait for the writers' lock ---------------------------------------------------------------

struct LockWaitCase {
    const char* name;
    QStringList command;
    bool waits;    // waits for the lock (a writer); else reads beside it without waiting
    int exitCode;  // once the lock is free (or, for one that does not wait, while it is held)
};

ORVTEST_PRINT_BY_NAME(LockWaitCase)

class WritersLockWait : public EndToEnd, public ::testing::WithParamInterface<LockWaitCase>
{
};

// The test holds the writers' lock as a busy agent process would, with a ceiling far beyond the
// test. A writer says in its log that it waits, and goes on to its end once the lock is let go, its
// wait failing nothing; a command that only reads ends while the lock is still held, and never says
// that it waits.
TEST_P(WritersLockWait, WritersWaitAndFailNothingReadersDoNotWait)
{
    const LockWaitCase& c = GetParam();
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "3600000");
    const QString lock = rig.root.file("/var/run/orvzelt-writers.lock");
    orvtest::HeldLockFile held(lock, QByteArray::number(::getpid()) + kSince);
    ASSERT_TRUE(held.held());
    const QString waiting = QStringLiteral("The lock of the agent's pages %1 is held by another process (process id "
                                           "%2, since 2024-05-01 10:00:00): waiting for it")
                                .arg(lock)
                                .arg(::getpid());
    const QString outFile = rig.root.file("/command.out");
    QProcess agent;
    rig.agent.prepareBackground(agent, c.command, outFile);
    agent.start();
    ASSERT_TRUE(agent.waitForStarted(orvtest::kCeilingMs));
    const orvtest::LogFile log = rig.agent.log();
    // Either the command says it waits, or it ends without waiting.
    ASSERT_TRUE(orvtest::waitUntil(
        [&] { return log.contains(waiting) || agent.waitForFinished(1) || agent.state() == QProcess::NotRunning; }));
    const bool waited = log.contains(waiting);
    EXPECT_EQ(waited, c.waits) << orvtest::readBytes(outFile).toStdString();
    held.release();
    ASSERT_TRUE(agent.state() == QProcess::NotRunning || agent.waitForFinished(orvtest::kCeilingMs));
    const QString output = QString::fromUtf8(orvtest::readBytes(outFile));

    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), c.exitCode) << output.toStdString();
    EXPECT_FALSE(output.contains("nothing is written")) << output.toStdString();
    EXPECT_EQ(log.levelOf(waiting), c.waits ? "[INFO]" : "");
}

// clang-format off
const LockWaitCase kLockWaits[] = {
    {"Status", {"/status"}, false, OK},
    {"ExportConfig", {"/exportconfig"}, false, OK},
    {"Set", {"/set", "POLLINGINTERVALINMINUTES=30"}, true, OK},
    {"Stage", {"/stage"}, true, Success},
    {"ClearStaging", {"/clearstaging"}, true, OK},
    {"Deregister", {"/deregister"}, true, OK},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(E2E, WritersLockWait, ::testing::ValuesIn(kLockWaits), orvtest::CaseName());

// ---- the refusal beside another process's step ----------------------------------------------------

// How far the request went before the other process's step: an installation whose engine still
// installs was left by a DEPLOY stopped after it started the engine; the engine ends once the
// command runs again.
enum class Before { Nothing, Staged, EngineInstalling, Installed, InstalledAndRebooted };

struct RefusalCase {
    const char* name;
    QStringList command;
    const char* word;  // as the refusal names the command
    Before before;     // how far the request went before the other process's step
    const char* step;  // the step at work in the other process, as its record names it
    int exitCode;
    // The command run again once the step has ended and STATUS has shown the request: its exit
    // code, what it says, and the request's state after it (null: the request's page went with
    // the provider).
    int again;
    const char* againSays;
    const char* after;
    bool offline = false;  // the runs in the offline environment
};

ORVTEST_PRINT_BY_NAME(RefusalCase)

class RefusalBesideAStep : public EndToEnd, public ::testing::WithParamInterface<RefusalCase>
{
protected:
    // The calls of the fake controller that write.
    QStringList writes() const
    {
        QStringList writes;
        for (const QJsonObject& call : rig.fake.calls()) {
            const QString cmd = call["cmd"].toString();
            if (cmd != "rawget" && cmd != "login")
                writes << cmd + ' ' + call["path"].toString();
        }
        return writes;
    }
};

// Each command that refuses beside another process's step: refused with its code before anything
// is written (not even the synchronisation's stamp), the step and its process named; the request,
// the engine and the reboot are left alone. Its advice followed (the step ends, STATUS shows the
// request, the command runs again): the command is not refused beside a step any more and goes on.
TEST_P(RefusalBesideAStep, RefusedWithItsCodeNamingTheStepWritingNothingThenGoesOn)
{
    const RefusalCase& c = GetParam();
    if (c.offline) {
        rig.agent.setEnv("CINDRA", "1");
        // The BIOS task was run before: CONFIGURE, once it goes on, skips it.
        const QJsonObject done{
            {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}, {"Order", 1},
                                                                        {"ProgramName", "cfg/x/biosActuatorZIP"}}},
                                       {"TaskResults", QJsonObject{{"TaskState", "Completed"}, {"MessageID", "Success"}}}}}};
        for (const QString& page : {orvtest::kAgentPage + "/tasksettings",
                                    QStringLiteral("/rest/v1/Providers/1/orvserversettings/tasksettings")})
            rig.fake.setResource(page, QJsonObject{{"TaskSettings", QJsonArray{done}}});
    }
    if (c.before != Before::Nothing)
        stage();
    const QString engineGate = rig.root.file("/engine-may-end");
    if (c.before == Before::EngineInstalling) {
        int pid = 0;
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(engineGate, pid));
    }
    if (c.before == Before::Installed || c.before == Before::InstalledAndRebooted) {
        const orvtest::AgentRun deployed = run({"/deploy"});
        ASSERT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
        ASSERT_NO_FATAL_FAILURE(waitForInstallation());
    }
    if (c.before == Before::InstalledAndRebooted)
        boot.reboot();
    const QString state = rig.requestStatus();
    auto held = std::make_unique<orvtest::HeldLockFile>(rig.root.file("/var/run/orvzelt_step.lock"),
                                                        QByteArray(c.step) + ' ' + QByteArray::number(::getpid()) +
                                                            kSince);
    ASSERT_TRUE(held->held());
    startInASecondAfterTheStamp();
    rig.fake.clearCalls();
    rig.engine.clearCalls();

    orvtest::AgentRun ran = run(c.command);
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(),
              QStringLiteral("%1 is at work in another ORV ZELT process (process id %2, since 2024-05-01 10:00:00): "
                             "%3 does not start beside it. Wait until it has ended (STATUS shows the request), then "
                             "run %3 again.\n")
                  .arg(QString::fromLatin1(c.step))
                  .arg(::getpid())
                  .arg(QString::fromLatin1(c.word))
                  .toStdString());
    EXPECT_EQ(writes(), QStringList());
    EXPECT_EQ(rig.requestStatus(), state);
    EXPECT_TRUE(rig.engine.calls().isEmpty());
    EXPECT_TRUE(shutdownCalls().isEmpty()) << show(shutdownCalls());

    held.reset();
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    orvtest::writeBytes(engineGate, QByteArray());
    ran = run(c.command);
    EXPECT_EQ(ran.exitCode, c.again) << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("does not start beside")) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(QString::fromLatin1(c.againSays))) << ran.output().toStdString();
    if (c.after) {
        EXPECT_EQ(rig.requestStatus(), c.after) << ran.output().toStdString();
    }
}

// The steps named are those a request's state shows at work, and the works in the staging folder
// that hold the steps off. Each row's step is one whose window the command may meet: a STAGE that
// claimed before its first state or still works after "Staged", a DEPLOY at work on the engine's
// logs after "InstalledPendingReboot", an ACTIVATE, a SET moving the staged set.
// clang-format off
const RefusalCase kRefusals[] = {
    {"Stage", {"/stage"}, "STAGE", Before::Nothing, "Staging", COMMAND_NOT_ALLOWED,
     Success, "Staged 2 components to [", "Staged"},
    {"Deploy", {"/deploy"}, "DEPLOY", Before::Staged, "Staging", COMMAND_NOT_ALLOWED,
     Success, "Deployment successful\nReboot required\n", "InstalledPendingReboot"},
    {"DeployReboot", {"/deployreboot"}, "DEPLOYREBOOT", Before::Staged, "SET STAGINGDIRECTORY", COMMAND_NOT_ALLOWED,
     Success, "System is going to be rebooted in 120 seconds\n", "Activating"},
    {"Register", {"/register"}, "REGISTER", Before::Nothing, "Activating", COMMAND_NOT_ALLOWED,
     OK, "Registration successful\n", "Pending"},
    {"Deregister", {"/deregister"}, "DEREGISTER", Before::Staged, "Staging", COMMAND_NOT_ALLOWED,
     OK, "Successfully removed ORVZELT KVR Provider\n", nullptr},
    // Nothing staged: nothing to clear.
    {"ClearStaging", {"/clearstaging"}, "CLEARSTAGING", Before::Nothing, "SET STAGINGDIRECTORY", GENERAL_FAILURE,
     OK, "does not exist\n", "Pending"},
    {"Activate", {"/activate", "force"}, "ACTIVATE", Before::Installed, "Installing", GENERAL_FAILURE,
     Success, "System is going to be rebooted in 120 seconds\n", "Activating"},
    // No service registered: STOP has nothing to stop and says so in its log only.
    {"Stop", {"/stop"}, "STOP", Before::Installed, "Installing", COMMAND_NOT_ALLOWED,
     OK, "", "InstalledPendingReboot"},
    // In the on-demand mode START refuses on its own account: there is no service to start.
    {"Start", {"/start"}, "START", Before::Nothing, "Staging", GENERAL_FAILURE,
     GENERAL_FAILURE, "ORV ZELT is presently in OnDemand mode; ORV ZELT service cannot be started\n", "Pending"},
    {"DeployFinish", {"/deployfinish"}, "DEPLOYFINISH", Before::EngineInstalling, "Installing", GENERAL_FAILURE,
     Success, "Deployment successful\nReboot required\n", "InstalledPendingReboot"},
    {"Verify", {"/verify"}, "VERIFY", Before::InstalledAndRebooted, "Activating", GENERAL_FAILURE,
     Success, "Verification successful\n", "Activated"},
    {"Configure", {"/configure", "options=BIOS"}, "CONFIGURE", Before::Nothing, "Installing", GENERAL_FAILURE,
     OK, "No configuration requested for BIOS; skipping configuration for BIOS\n", "Pending", true},
};
// clang-format on
// The refusal is one gate for every row: the rows whose request first goes through a staging or an
// installation are variants.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, RefusalBesideAStep, kRefusals, "Stage", "Register", "ClearStaging", "Start",
                                  "Configure");

// ---- START beside the service's own step ----------------------------------------------------------

class StartBesideTheServicesStep : public EndToEnd
{
};

// The service stages; START beside it is told that the service runs and that there is nothing to
// start, not to wait for the service's step and run START again. Nothing is written, and the
// service's staging ends as it would alone.
TEST_F(StartBesideTheServicesStep, IsToldThatTheServiceRuns)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    const QString gate = rig.root.file("/inventory-gate");
    rig.engine.holdUntil("inventory", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("inventory").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Staging");
    const int callsBefore = rig.fake.calls().size();

    const orvtest::AgentRun start = run({"/start"});
    EXPECT_EQ(start.exitCode, GENERAL_FAILURE) << start.output().toStdString();
    EXPECT_TRUE(start.output().startsWith(
        QStringLiteral("Staging is at work in the ORV ZELT service (process id %1, since ").arg(service.pid())))
        << start.output().toStdString();
    EXPECT_TRUE(start.output().endsWith("): the service runs, so START has nothing to start.\n"))
        << start.output().toStdString();
    EXPECT_EQ(start.output().count('\n'), 1) << start.output().toStdString();
    for (const QJsonObject& call : rig.fake.calls().mid(callsBefore))
        EXPECT_TRUE(call["cmd"].toString() == "rawget" || call["cmd"].toString() == "login")
            << call["cmd"].toString().toStdString() << " " << call["path"].toString().toStdString();

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return stateWrites().contains("RequestStatus=Staged"); }))
        << show(stateWrites());
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(stateWrites().mid(0, 3), QStringList({"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged"}))
        << show(stateWrites());
}

}  // namespace
