// STOP as the factory builds it: the gate, the service's states, the REST tool lock around the
// signal, and PID files that name no service.

#include <csignal>

#include "casename.h"
#include "servicecommandtest.h"

namespace {

const QString kNotRegisteredLine =
    "Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service\n";

enum class StopHost { NotInstalled, Stopped, Running, RunningSlowToStop, RunningIgnoringStop };
enum class Controller { Up, Down, WithoutAgent };

struct StopCase {
    const char* name;
    StopHost host;
    const char* status;
    Controller controller;
    QStringList printed;
    RetCode result;
    QStringList events;   // of the stand-in, after its start
};

ORVTEST_PRINT_BY_NAME(StopCase)

class Stop : public ServiceCommandTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(Stop, FollowsGateAndServiceState)
{
    const StopCase& c = GetParam();
    if (c.controller == Controller::WithoutAgent)
        startWithoutAgent();
    else
        setStatus(c.status);
    if (c.controller == Controller::Down)
        lockController();
    if (c.host != StopHost::NotInstalled)
        installService();
    if (c.host == StopHost::RunningSlowToStop)
        service.holdStop();
    orvtest::ScopedEnv ignore("FAKE_SERVICE_IGNORE_USR1", c.host == StopHost::RunningIgnoringStop ? "1" : "");
    if (c.host >= StopHost::Running) {
        ASSERT_GT(service.launch(), 0);
    }
    // STOP's waits end on the stand-in: the plain one has gone by STOP's first look; the slow one
    // is held at its stop gate through that look and let go once STOP says it waits on.
    orvtest::WaitsEndOn waits([&](int) {
        if (c.host == StopHost::RunningSlowToStop && log.contains(kWaiting))
            service.releaseStop();
        else if (c.host != StopHost::Running)
            return true;
        return !pidFileExists();
    });

    const Run run = this->run(CMD_STOP);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, c.printed);
    expectLogged(run.printed);
    EXPECT_EQ(log.levelOf(kNotRegisteredLine), c.host == StopHost::NotInstalled ? "[WARN]" : "");

    const QStringList events = service.events();
    EXPECT_EQ(events.mid(events.isEmpty() ? 0 : 1), c.events);
    EXPECT_EQ(pidFileExists(), c.host >= StopHost::Running && !c.events.contains("stopped"));
    if (c.controller != Controller::Up) {
        EXPECT_EQ(agentReads(), 0) << "no gate";
    }
}

const StopCase kStopCases[] = {
    {"RunningStops", StopHost::Running, "Idle", Controller::Up, {kStopping, kStopped}, OK, {"stopped"}},
    {"SlowServiceStopsDuringThePoll", StopHost::RunningSlowToStop, "Activated", Controller::Up,
     {kStopping, kWaiting, kStopped}, OK, {"stopped"}},
    {"BusyServiceIsLeftToFinish", StopHost::RunningIgnoringStop, "PENDING", Controller::Up,
     {kStopping, kWaiting, kStopAccepted, kBusy}, OK, {"ignored"}},
    {"NotRunning", StopHost::Stopped, "Idle", Controller::Up, {kNotRunning}, OK, {}},
    {"NotInstalledOnlyLogs", StopHost::NotInstalled, "Idle", Controller::Up, {}, OK, {}},
    {"RefusedWhileActivating", StopHost::Running, "Activating", Controller::Up,
     {"Current deploy status is Activating. stop command is not allowed"}, COMMAND_NOT_ALLOWED, {}},
    {"RefusedWhileStaging", StopHost::Running, "staging", Controller::Up,
     {"Current deploy status is staging. stop command is not allowed"}, COMMAND_NOT_ALLOWED, {}},
    {"NoGateWithTheControllerDown", StopHost::Stopped, "Staging", Controller::Down, {kNotRunning}, OK, {}},
    {"NoGateWithoutTheAgentsNamespace", StopHost::Stopped, "", Controller::WithoutAgent, {kNotRunning}, OK, {}},
};
INSTANTIATE_TEST_SUITE_P(Table, Stop, ::testing::ValuesIn(kStopCases), orvtest::CaseName());

// Another agent process runs the REST tool: the signal goes out only once it has let go of the lock.
TEST_F(ServiceCommandTest, StopSignalsOnlyAfterTheLockHolderEnds)
{
    installService();
    ASSERT_GT(service.launch(), 0);
    QSharedPointer<CCommandExecutor> stop;
    ASSERT_TRUE(create(CMD_STOP, {}, stop));
    cache->getString(ORVTOOLS_SETTINGS_NS, "RequestStatus");   // the gate then reads from the cache
    cache->getBool(ORVTOOLS_NS, "IsSelfUpdate");

    orvtest::LockHolder holder(lockFile());
    ASSERT_TRUE(holder.holding());
    orvtest::WaitsEndOn waits([this](int) { return !pidFileExists(); });  // the stand-in has gone by the look

    const Run run = runExecutor(*stop);
    EXPECT_EQ(run.result, OK);
    EXPECT_EQ(run.printed, (QStringList{kStopping, kStopped}));
    const qint64 holderEnd = holder.releasedAtMs();
    ASSERT_GT(holderEnd, 0) << "the holder saw STOP wait for the lock";
    ASSERT_EQ(service.stopTimes().size(), 1);
    EXPECT_GE(service.stopTimes().first(), holderEnd);
}

// PID files that name no service: removed and reported as not running, nothing signalled. One
// that cannot be read cannot be judged: it stays, and STOP fails after its wait.
enum class PidFile { AnotherProcess, NoProcess, NotANumber, Folder };

struct StaleCase {
    const char* name;
    PidFile pidFile;
};

ORVTEST_PRINT_BY_NAME(StaleCase)

class StalePidFile : public ServiceCommandTest, public ::testing::WithParamInterface<StaleCase>
{
protected:
    // A number no process can have.
    static QByteArray unusedPid() { return orvtest::readBytes("/proc/sys/kernel/pid_max").trimmed(); }

    orvtest::SignalWitness sleeper;
};

TEST_P(StalePidFile, IsRemovedAndNothingIsSignalled)
{
    const StaleCase& c = GetParam();
    installService();
    ASSERT_GT(sleeper.pid(), 0);
    const QByteArray text = c.pidFile == PidFile::AnotherProcess ? QByteArray::number(sleeper.pid())
                            : c.pidFile == PidFile::NoProcess    ? unusedPid()
                                                                 : QByteArray("abc");
    if (c.pidFile == PidFile::Folder)
        ASSERT_TRUE(QDir().mkpath(service.pidFile()));
    else
        root.write("/var/run/orvzeltd.pid", text);

    const Run run = this->run(CMD_STOP);
    if (c.pidFile == PidFile::Folder) {
        EXPECT_EQ(run.result, GENERAL_FAILURE);
        EXPECT_EQ(run.printed, QStringList{kStopping});
        EXPECT_TRUE(QFileInfo(service.pidFile()).isDir());
    } else {
        EXPECT_EQ(run.result, OK);
        EXPECT_EQ(run.printed, QStringList{kNotRunning});
        EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
        EXPECT_EQ(log.levelOf(QStringLiteral("The PID file names no ORV ZELT service process (\"%1\"); removing it")
                                  .arg(QString::fromLatin1(text))),
                  "[INFO]");
    }
    EXPECT_FALSE(sleeper.signalled()) << "the unrelated process was never signalled";
}

const StaleCase kStaleCases[] = {
    {"NamesAnotherProcess", PidFile::AnotherProcess},
    {"NamesNoProcess", PidFile::NoProcess},
    {"NotANumber", PidFile::NotANumber},
    {"FolderCannotBeRead", PidFile::Folder},
};
INSTANTIATE_TEST_SUITE_P(Table, StalePidFile, ::testing::ValuesIn(kStaleCases), orvtest::CaseName());

}  // namespace
