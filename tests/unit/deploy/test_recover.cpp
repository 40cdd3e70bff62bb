// The start-up recovery (RECOVER as the factory builds it): which requests it settles, and which it
// leaves to the process that claims them or to their engine.

#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "casename.h"
#include "configfile.h"
#include "deploytest.h"

namespace {

const QString kService = "/opt/orv/orvzelt/bin/orvzelt /svc";

// UsersProcess: another user's process whose arguments name the engine, at "ORVMAVOPID".
enum class Engine { None, Installing, Finished, ServiceProcess, UsersProcess };
// A process in the list whose status cannot be read: one named as the agent (every look reads
// it), or another (only the look for the engine reads it).
enum class Unreadable { None, AgentProcess, OtherProcess };

struct RecoverCase {
    const char* name;
    const char* status;
    bool selfUpdate;
    bool inService;            // built silent, as the service's automatic run builds it
    QStringList agents;        // agent processes in the process list, beside the one running
    Engine engine;
    int pid;                   // "ORVMAVOPID": the engine's when one was started; -1 sets 0
    RetCode result;
    const char* state;
    const char* messageId;
    bool selfUpdateAfter;
    bool leftToTheEngine = false;  // the engine still installs: told, never waited for
    Unreadable unreadable = Unreadable::None;
    // Another agent process claims the step at work (its record held, as a live process holds it).
    bool claimed = false;
};

ORVTEST_PRINT_BY_NAME(RecoverCase)

class Recover : public DeployTest, public ::testing::WithParamInterface<RecoverCase>
{
protected:
    orvtest::FakeEngine engine{root, stagingDir()};
};

TEST_P(Recover, SettlesOnlyWhatNoProcessOwns)
{
    const RecoverCase& c = GetParam();
    if (const QString why = orvtest::whyNoOtherUser(); c.engine == Engine::UsersProcess && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    setStatus(c.status);
    setMember(A, "IsSelfUpdate", c.selfUpdate);
    setMember(kSettings, "MessageID", "Success");
    stageInventory();
    simulateProcesses(c.agents, c.engine == Engine::ServiceProcess
                                    ? QStringList{"/opt/orv/orvmavo/orvmavo_service_x64 -d"}
                                    : QStringList());
    if (c.unreadable != Unreadable::None)
        orvtest::simulateUnreadableProcess(root, c.unreadable == Unreadable::AgentProcess ? "orvzelt" : "cron");
    qint64 pid = c.pid;
    if (c.engine == Engine::Installing || c.engine == Engine::Finished) {
        if (c.engine == Engine::Installing)
            engine.holdInstallationUntilWaitedFor(log.path());
        pid = startInstallation(engine);
        if (c.engine == Engine::Finished) {
            ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));   // the details file is left
        }
    }
    QProcess users;
    if (c.engine == Engine::UsersProcess) {
        const QString notes = orvtest::nobodysFolder(root, "/users/nobody") + "/notes-orvmavo_bin_x64.txt";
        users.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "tail", "-F", notes});
        ASSERT_TRUE(users.waitForStarted());
        pid = users.processId();
        ASSERT_TRUE(orvtest::waitUntil(
            [&] { return orvtest::readBytes(QString("/proc/%1/comm").arg(pid)).trimmed() == "tail"; }));
    }
    setMember(A, "ORVMAVOPID", c.pid < 0 ? 0 : pid);
    fake.clearCalls();
    int claim = -1;
    if (c.claimed) {
        const QByteArray line = QByteArray(c.status) + " 4242 2024-05-01T10:00:00\n";
        claim = ::open(QFile::encodeName(root.file("/var/run/orvzelt_step.lock")).constData(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        ASSERT_NE(claim, -1);
        ASSERT_EQ(::flock(claim, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(::write(claim, line.constData(), static_cast<size_t>(line.size())), line.size());
    }

    const Run run = this->run(CMD_RECOVER, {}, c.inService);
    if (claim != -1)
        ::close(claim);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(status(), c.state);
    EXPECT_EQ(messageId(), c.messageId);
    EXPECT_EQ(agent("IsSelfUpdate").toBool(), c.selfUpdateAfter);
    const bool leftAlone = (c.result == NOTHING_TO_RECOVER || c.result == GENERAL_FAILURE)
                           && QString(c.state) == c.status && c.selfUpdateAfter == c.selfUpdate;
    if (leftAlone) {
        EXPECT_TRUE(writes().isEmpty()) << lines(writes());
    }
    if (c.leftToTheEngine) {
        EXPECT_EQ(run.printed, QString("An installation is in progress (ORV MAVO process %1); the request stays "
                                       "Installing. DEPLOYFINISH waits for it and records its results.\n")
                                   .arg(pid));
        // Held until an agent's wait shows in the log: the recovery never waited for it.
        EXPECT_TRUE(CGlobal::isUpdateEngineProcess(pid));
        EXPECT_FALSE(log.text().contains("Waiting for ORVMAVO to exit"));
    }
    // A list that could not be read whole, where the recovery needs it: the request is left, and the
    // run says why and what to do.
    EXPECT_EQ(run.printed.contains("The process list could not be read whole"), c.result == GENERAL_FAILURE)
        << run.printed.toStdString();
    if (c.claimed) {
        EXPECT_TRUE(log.text().contains(QStringLiteral("%1 is at work in another ORV ZELT process; the request is "
                                                       "left to it").arg(c.status)))
            << log.text().toStdString();
    }
    users.kill();
    users.waitForFinished();
}

// clang-format off
const RecoverCase kRecoverCases[] = {
    {"Staging", "staging", false, false, {}, Engine::None, 0, RecoveryStageFailed, "StageFailed",
     "RecoveryStageFailed", false},
    {"Installing", "Installing", false, false, {}, Engine::None, 0, RecoveryDeployFailed, "InstallFailed",
     "RecoveryDeployFailed", false},
    // Any command may come first, and an engine may install for hours: the recovery leaves it to
    // DEPLOYFINISH, or to a later recovery once it has ended.
    {"InstallingWhileTheEngineStillRuns", "Installing", false, false, {}, Engine::Installing, 0, NOTHING_TO_RECOVER,
     "Installing", "Success", false, true},
    {"SelfUpdateWhileTheEngineStillRuns", "Installing", true, false, {}, Engine::Installing, 0, NOTHING_TO_RECOVER,
     "Installing", "Success", true, true},
    // Nobody waits for another user's process, whatever its arguments name.
    {"InstallingWhileAUsersProcessNamesTheEngine", "Installing", false, false, {}, Engine::UsersProcess, 0,
     RecoveryDeployFailed, "InstallFailed", "RecoveryDeployFailed", false},
    {"SelfUpdateFinished", "Installing", true, false, {}, Engine::Finished, 0, NOTHING_TO_RECOVER,
     "InstalledPendingReboot", "Success", false},
    {"InstallingFinishedWhileNoAgentWaited", "Installing", false, false, {}, Engine::Finished, 0, NOTHING_TO_RECOVER,
     "InstalledPendingReboot", "Success", false},
    // The engine's details file stands, so it has ended: its results need no process id.
    {"SelfUpdateFinishedButNoProcessId", "Installing", true, false, {}, Engine::Finished, -1, NOTHING_TO_RECOVER,
     "InstalledPendingReboot", "Success", false},
    {"InstallingFinishedButNoProcessId", "Installing", false, false, {}, Engine::Finished, -1, NOTHING_TO_RECOVER,
     "InstalledPendingReboot", "Success", false},
    {"SelfUpdateWithTheEngineServiceRunning", "Installing", true, false, {}, Engine::ServiceProcess, 0,
     NOTHING_TO_RECOVER, "Installing", "Success", true},
    {"SelfUpdateGone", "Installing", true, false, {}, Engine::None, 0, RecoveryDeployFailed, "InstallFailed",
     "RecoveryDeployFailed", false},
    // Whether a process works on the request is told by the claim of the step at work alone: one
    // that no process claims is settled by whichever kind of agent process runs the recovery,
    // whatever else the process list shows.
    {"OnDemandBesideTheServiceSettlesAStaging", "Staging", false, false, {kService, "orvzelt /verify"}, Engine::None,
     0, RecoveryStageFailed, "StageFailed", "RecoveryStageFailed", false},
    {"ServiceBesideAnOnDemandRunSettlesAnInstallation", "Installing", false, true,
     {kService, "/opt/orv/orvzelt/bin/orvzelt /deploy"}, Engine::None, 0, RecoveryDeployFailed, "InstallFailed",
     "RecoveryDeployFailed", false},
    {"ServiceAlone", "Staging", false, true, {kService}, Engine::None, 0, RecoveryStageFailed, "StageFailed",
     "RecoveryStageFailed", false},
    {"OnDemandBesideTheServiceRecordsAnEndedInstallation", "Installing", false, false, {kService}, Engine::Finished, 0,
     NOTHING_TO_RECOVER, "InstalledPendingReboot", "Success", false},
    {"OnDemandBesideTheServiceLeavesARunningEngine", "Installing", false, false, {kService}, Engine::Installing, 0,
     NOTHING_TO_RECOVER, "Installing", "Success", false, true},
    // A step another process claims is at work, whatever the process list shows: left to it.
    {"AStagingAnotherProcessClaims", "Staging", false, false, {}, Engine::None, 0, NOTHING_TO_RECOVER, "Staging",
     "Success", false, false, Unreadable::None, true},
    {"AnEndedInstallationAnotherProcessClaims", "Installing", false, true, {}, Engine::Finished, 0, NOTHING_TO_RECOVER,
     "Installing", "Success", false, false, Unreadable::None, true},
    // A staging needs no look at the processes; an installation's engine cannot be told: nothing is
    // settled, and the command says so.
    {"AStagingWhenTheListCannotBeRead", "Staging", false, false, {}, Engine::None, 0, RecoveryStageFailed,
     "StageFailed", "RecoveryStageFailed", false, false, Unreadable::AgentProcess},
    {"SelfUpdateWhenTheListCannotBeRead", "Installing", true, false, {}, Engine::None, 0, GENERAL_FAILURE,
     "Installing", "Success", true, false, Unreadable::OtherProcess},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Deploy, Recover, ::testing::ValuesIn(kRecoverCases), orvtest::CaseName());

TEST_F(DeployTest, RecoveryLeavesEveryOtherStateAloneWithoutLookingAtProcesses)
{
    // A look at the process list would not be answered (it cannot be read whole).
    orvtest::simulateUnreadableProcess(root, "orvzelt");
    orvtest::simulateUnreadableProcess(root, "cron");
    for (const char* state : {"Idle", "Pending", "Staged", "InstalledPendingReboot", "Activating", "Activated",
                              "StageFailed", "InstallFailed", "ActivateFailed"}) {
        setStatus(state);
        setMember(A, "IsSelfUpdate", true);
        start("registered");
        setStatus(state);
        setMember(A, "IsSelfUpdate", true);
        const Run run = this->run(CMD_RECOVER);
        EXPECT_EQ(run.result, NOTHING_TO_RECOVER) << state;
        EXPECT_EQ(status(), state);
        EXPECT_TRUE(writes().isEmpty()) << state << lines(writes());
    }
}

TEST_F(DeployTest, OfflineTheRecoveryFinishesAnInstallationOffline)
{
    // A self-update's engine ended: the next start's recovery finishes the request offline.
    orvtest::FakeEngine engine{root, stagingDir()};
    setStatus("Installing");
    setMember(kSettings, "OperationMode", "Offline");
    setMember(A, "IsSelfUpdate", true);
    stageInventory();
    const qint64 pid = startInstallation(engine);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    setMember(A, "ORVMAVOPID", pid);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(create(CMD_RECOVER, {}, executor, false, true));
    const Run run = runExecutor(*executor);
    EXPECT_EQ(run.result, NOTHING_TO_RECOVER);
    EXPECT_FALSE(run.printed.contains("Mode is recognised as Offline, but the Environment is Online"))
        << run.printed.toStdString();
    // Offline a reboot is not waited for: the components count as activated.
    EXPECT_EQ(status(), "Activated");
    EXPECT_EQ(messageId(), "Success");
    EXPECT_EQ(agent("IsSelfUpdate").toBool(true), false);
}

// The recovery's failed state refused by the controller: the request still reads "Installing", so
// the installation's backup stays for whichever command settles it, a self-update's as any other.
TEST_F(DeployTest, ARefusedFailedStateKeepsTheInstallationsBackup)
{
    const QString bin = root.file("/opt/orv/orvzelt/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    orvtest::ScopedBinDir binDir{bin};
    const QString backup = installingBackupPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(backup).absolutePath()));
    simulateProcesses({});
    for (const bool selfUpdate : {false, true}) {
        SCOPED_TRACE(selfUpdate ? "self-update" : "installation");
        setStatus("Installing");
        setMember(A, "IsSelfUpdate", selfUpdate);
        setMember(A, "ORVMAVOPID", 0);
        orvtest::writeBytes(backup, "[<REQUESTSTATUS>]\nInstalling\n");
        nextProcess();
        fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", kSettings},
                                  {"written", QJsonObject{{"RequestStatus", "InstallFailed"}}},
                                  {"status", 400},
                                  {"times", 1}});
        const Run run = this->run(CMD_RECOVER);
        EXPECT_EQ(run.result, RecoveryDeployFailed);
        EXPECT_EQ(status(), "Installing");
        EXPECT_TRUE(QFileInfo::exists(backup)) << "the backup of an installation still \"Installing\" was removed";
    }
}

// A state that may need recovering is recovered only with both members read.
TEST_F(DeployTest, RecoveryNeedsItsTwoMembers)
{
    setStatus("Staging");
    QJsonObject root = page(A);
    root.remove("IsSelfUpdate");
    fake.setResource(A, root);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(create(CMD_RECOVER, {}, executor));
    EXPECT_THROW(executor->execute(), std::runtime_error);
}

}  // namespace
