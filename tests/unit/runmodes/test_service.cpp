// The built agent as the service: start-up and stop, the polling loop with its scaled interval,
// the self-update pause, and what a failing start-up or run leaves.

#include <QDir>

#include <csignal>

#include "casename.h"
#include "runmodetest.h"

namespace {

// Most texts carry the trailing newline the service log writes; kNothingToDo is matched without
// one.
const QString kStarted = "Running automode on service start\n";
const QString kReached = "Polling interval reached\n";
const QString kRun = "Running automode\n";
const QString kNothingToDo = "Mode is set to ondemand; nothing to do";
const QString kSkip = "Self update is in progress; skipping automode execution\n";

class Service : public RunModeTest
{
};

// With a 60-minute interval, only the start-up run happens before the stop, and ondemand mode
// turns it into kNothingToDo, so kRun never appears.
TEST_F(Service, StartsRecordsItselfAndStopsOnTheSignal)
{
    setMember(kAgent, "PollingIntervalInMinutes", 60);
    ASSERT_NO_FATAL_FAILURE(startAndPollOnce(intervalLine(60)));
    EXPECT_EQ(orvtest::readBytes(service.pidFile()), QByteArray::number(service.pid()));
    EXPECT_EQ(agentMember("ServiceState"), "Running");

    // A clean stop must remove the PID file and record Stopped; the expected list pins the order
    // from start-up through the signal handler.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_EQ(agentMember("ServiceState"), "Stopped");
    const QStringList expected = {"ORV ZELT: startOnLinuxAsService\n",
                                  "Service Started\n",
                                  "Starting polling loop\n",
                                  kStarted,
                                  kNothingToDo,
                                  intervalLine(60),
                                  "In killSignalHandler(); received kill signal\n",
                                  "Service Stopped\n"};
    EXPECT_EQ(inOrder(serviceLog(), expected), expected);
    EXPECT_EQ(logged(kRun), 0);
}

// Every reached interval must lead to exactly one automatic run, and the start-up run must happen
// only once.
TEST_F(Service, RunsTheAutomaticModeOncePerScaledIntervalAndIsQuietBetween)
{
    setMember(kAgent, "PollingIntervalInMinutes", 5);
    ASSERT_NO_FATAL_FAILURE(startAndPollOnce(intervalLine(5)));
    ASSERT_EQ(logged(kNothingToDo), 1);
    ASSERT_TRUE(service.waitForLog(kNothingToDo, 3));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(logged(kReached), logged(kRun));
    EXPECT_GE(logged(kRun), 2);
    EXPECT_EQ(logged(kStarted), 1);
    // Five minutes are 3 s at this scale, many turns of the loop: between the end of one automatic
    // run and the next, they read only the cache.
    EXPECT_EQ(callsBetween(intervalLine(5), kReached), 0);
}

// Three minutes lies outside 5 to 1440, so intervalLine(5) is expected instead of intervalLine(3).
TEST_F(Service, AnUnloadableAgentPageIsReadAgainAtTheShortestInterval)
{
    // Outside the namespace's rules: the page is not read, no interval is taken for it, and the
    // turns come at the shortest interval, each reading the page again.
    setMember(kAgent, "PollingIntervalInMinutes", 3);
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(service.waitForLog(kRun, 3)) << serviceLog().text().toStdString();
    EXPECT_EQ(service.stop(), 0);
    const QStringList firstCall = {kStarted, intervalLine(5), kReached, kRun};
    EXPECT_EQ(inOrder(serviceLog(), firstCall), firstCall);
    // The refusal must be logged as an error.
    EXPECT_EQ(serviceLog().levelOf("Application error: The controller's page \"ORVZELT\" holds "
                                   "PollingIntervalInMinutes 3, which is not a number of minutes from 5 to 1440: set "
                                   "it with SET POLLINGINTERVALINMINUTES=<minutes from 5 to 1440>. Nothing was "
                                   "changed.\n"),
              "[ERROR]");
}

// SIGTERM ends the process without the stop path, so the PID file and the Running state are left
// behind.
TEST_F(Service, EndsBySigtermWithoutStoppingAndStopThenFindsTheFileStale)
{
    ASSERT_NO_FATAL_FAILURE(startAndPollOnce());
    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.waitForEnd(), -1);
    EXPECT_TRUE(service.crashed());
    EXPECT_TRUE(QFileInfo::exists(service.pidFile()));
    EXPECT_EQ(agentMember("ServiceState"), "Running");
    EXPECT_EQ(logged("Service Stopped\n"), 0);

    // The init script is copied in so -stop can find the service. Finding no running process
    // behind the leftover PID file, it reports that and still exits 0.
    QDir().mkpath(root.file("/etc/init.d"));
    ASSERT_TRUE(QFile::copy(agent.workDir() + "/scripts/orvzeltd", root.file("/etc/init.d/orvzeltd")));
    const orvtest::AgentRun stop = run({"-stop"});
    ASSERT_TRUE(stop.finished);
    EXPECT_EQ(stop.output(), "ORV ZELT is not running as a service\n");
    EXPECT_EQ(stop.exitCode, 0);
}

// mkpath makes a folder at the PID file's path, so writing the PID file fails.
TEST_F(Service, WithoutItsPidFileItEndsAndStaysRecordedRunning)
{
    // A folder takes the PID file's place (the tool lock beside it stays usable).
    QDir().mkpath(root.file("/var/run/orvzeltd.pid"));
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForEnd(), 0);
    EXPECT_EQ(serviceLog().levelOf("writeLinuxServicePidToFile:not able to create a pid file\n"), "[ERROR]");
    // The state is already Running when the PID file fails, and nothing resets it; the polling
    // loop never starts.
    EXPECT_EQ(agentMember("ServiceState"), "Running");
    EXPECT_EQ(logged("Starting polling loop\n"), 0);
}

TEST_F(Service, AStartUpReadThatThrowsEndsItWithOne)
{
    // Without the member, the start-up read of ServiceState throws. The service exits 1 before
    // writing a PID file or entering the loop.
    removeMember(kAgent, "ServiceState");
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.waitForEnd(), 1);
    EXPECT_EQ(serviceLog().levelOf("Application error: Type mismatch when reading field ServiceState from Zirm\n"),
              "[ERROR]");
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_EQ(logged("Starting polling loop\n"), 0);
}

TEST_F(Service, AnExceptionInAnAutomaticRunIsLoggedAndTheServiceGoesOn)
{
    // Here the failing read is LastBootUptime, inside an automatic run in Activating status. The
    // error is logged, and the service still stops normally and records Stopped.
    setMember(kAgent, "PollingIntervalInMinutes", 5);
    setMember(kAgent, "Mode", "autostage");
    setMember(kAgent, "LastBootUptime", 20200101);
    setStatus("Activating");
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(service.waitForLog(kRun)) << serviceLog().text().toStdString();
    ASSERT_TRUE(service.waitForLog("Performing activation verification\n", 2));
    EXPECT_EQ(service.stop(), 0);
    const QString thrown = "Application error: Type mismatch when reading field LastBootUptime from Zirm\n";
    EXPECT_EQ(serviceLog().levelOf(thrown), "[ERROR]");
    EXPECT_GE(logged(thrown), 1);
    EXPECT_EQ(agentMember("ServiceState"), "Stopped");
}

struct PauseCase {
    const char* name;
    bool engineId;  // "ORVMAVOPID" names the running engine stand-in; else 0
};

ORVTEST_PRINT_BY_NAME(PauseCase)

class SelfUpdatePause : public RunModeTest, public ::testing::WithParamInterface<PauseCase>
{
};

// IsSelfUpdate with a live ORVMAVOPID holds every automatic run, the start-up one included, until
// that process ends.
TEST_P(SelfUpdatePause, HoldsTheAutomaticModeWhileTheEngineRuns)
{
    orvtest::EngineStandIn engine(root.file("/engine"));
    ASSERT_GT(engine.pid(), 0);
    setMember(kAgent, "PollingIntervalInMinutes", 5);
    setMember(kAgent, "IsSelfUpdate", true);
    setMember(kAgent, "ORVMAVOPID", GetParam().engineId ? engine.pid() : 0);
    setStatus("Installing");
    ASSERT_NO_FATAL_FAILURE(startAndPollOnce(intervalLine(5)));
    // With ORVMAVOPID at 0 nothing is held, so the start-up run goes ahead and kSkip never
    // appears.
    if (!GetParam().engineId) {
        EXPECT_EQ(logged(kStarted), 1);
        EXPECT_EQ(logged(kSkip), 0);
        EXPECT_EQ(service.stop(), 0);
        return;
    }
    ASSERT_TRUE(service.waitForLog(kSkip, 2));
    EXPECT_EQ(logged(kStarted) + logged(kRun), 0);
    EXPECT_EQ(logged(kReached), 1);

    // Ending the process releases the hold: the next reached interval runs, after exactly two
    // skips.
    engine.end();
    ASSERT_TRUE(service.waitForLog(kRun));
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(logged(kSkip), 2);
}

// One row holds a live engine PID; the other leaves ORVMAVOPID at 0.
const PauseCase kPauses[] = {{"EngineRunning", true}, {"NoEngineId", false}};
INSTANTIATE_TEST_SUITE_P(Service, SelfUpdatePause, ::testing::ValuesIn(kPauses), orvtest::CaseName());

}  // namespace
