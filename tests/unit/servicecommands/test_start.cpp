// START as the factory builds it: the gate, the mode test and the service's states.

#include "casename.h"
#include "servicecommandtest.h"

namespace {

const QString kStartAccepted = "ORV ZELT Service accepted the start request successfully";
const QString kCheckLater = "Check the service status after some time";
const QString kStartFailed = "Failed to start ORV ZELT Service";
const QString kAlreadyRunning = "ORV ZELT Service is already running";
// Printed when no init script is in place; START then fails without launching anything.
const QString kNotRegistered =
    "Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service";
const QString kOnDemand = "ORV ZELT is presently in OnDemand mode; ORV ZELT service cannot be started";

enum class StartHost { NotInstalled, Stopped, StoppedNoExecutable, StoppedNoPidFile, Running };

// Quotes Mode as the empty text that the AnInvalidModeIsNoMode row writes; START refuses it
// instead of treating it as ondemand.
const QString kInvalidMode =
    "The controller's page \"ORVZELT\" holds Mode \"\", which names none of the "
    "modes ondemand, autostage, autodeploy and autodeployreboot: set it with SET MODE=<ondemand, autostage, autodeploy "
    "or autodeployreboot>. Nothing was changed.";

struct StartCase {
    const char* name;
    StartHost host;
    const char* mode;
    const char* status;
    // With self-update set, an "Installing" status passes the gate; without it, the same status is
    // refused.
    bool selfUpdate;
    bool controllerDown;   // the controller check fails when START is built
    QStringList printed;
    RetCode result;
    bool starts;           // a stand-in is started by START
};

ORVTEST_PRINT_BY_NAME(StartCase)

class Start : public ServiceCommandTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(Start, FollowsGateModeAndServiceState)
{
    const StartCase& c = GetParam();
    if (c.host != StartHost::NotInstalled)
        installService();
    if (c.host == StartHost::StoppedNoExecutable)
        QFile::remove(service.executable());
    if (c.host == StartHost::Running) {
        ASSERT_GT(service.launch(), 0);
    }
    setMode(c.mode);
    setStatus(c.status);
    setSelfUpdate(c.selfUpdate);
    // The controller is locked only after the mode and status are written, so on that path a
    // locked controller is the only reason nothing is read.
    if (c.controllerDown)
        lockController();
    // START's wait ends once the stand-in it started has written its PID file.
    orvtest::WaitsEndOn waits([&](int) { return c.host != StartHost::Stopped || pidFileExists(); });
    orvtest::ScopedEnv noPidFile("FAKE_SERVICE_NO_PIDFILE", c.host == StartHost::StoppedNoPidFile ? "1" : "");
    // Counts the PIDs launched during setup (1 for Running, else 0), so the slices below hold only
    // what START itself launched.
    const int runningBefore = service.startedPids().size();

    const Run run = this->run(CMD_START);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, c.printed);
    expectLogged(run.printed, {kStartFailed, kInvalidMode});

    const QList<qint64> started = service.startedPids().mid(runningBefore);
    // This is an assertion, so a wrong count stops the test before the event and PID-file checks
    // read the started list.
    ASSERT_EQ(started.size(), c.starts ? 1 : 0);
    EXPECT_EQ(service.events().mid(runningBefore), c.starts ? QStringList{"args [/svc]"} : QStringList());
    if (c.starts) {
        EXPECT_EQ(pidFileExists(), c.host != StartHost::StoppedNoPidFile);
    }
    if (c.controllerDown) {
        // With the controller locked, neither the gate nor the mode is read; the
        // ControllerDownSkipsGateAndMode row shows this, since ondemand and Staging would each
        // refuse yet kStarted is printed.
        EXPECT_EQ(agentReads(), 0) << "neither the gate nor the mode is read";
    }
}

// Statuses and modes are matched whatever their case ("installing", "PENDING", "AutoDeploy"), and
// a refusal quotes the status as it is written.
const StartCase kStartCases[] = {
    {"StoppedComesUp", StartHost::Stopped, "autostage", "Idle", false, false, {kStarted}, OK, true},
    {"StoppedWithoutPidFileIsAccepted", StartHost::StoppedNoPidFile, "AutoDeploy", "Staged", false, false,
     {kStartAccepted, kCheckLater}, OK, true},
    {"ExecutableMissing", StartHost::StoppedNoExecutable, "autostage", "Idle", false, false, {kStartFailed},
     GENERAL_FAILURE, false},
    {"AlreadyRunning", StartHost::Running, "autodeployreboot", "Idle", false, false, {kAlreadyRunning}, OK, false},
    {"NotInstalled", StartHost::NotInstalled, "autostage", "Idle", false, false, {kNotRegistered}, GENERAL_FAILURE, false},
    {"OnDemandModeStartsNothing", StartHost::Stopped, "ondemand", "Idle", false, false, {kOnDemand}, GENERAL_FAILURE,
     false},
    // A mode that breaks the page's rules is no mode at all: never taken for ondemand.
    {"AnInvalidModeIsNoMode", StartHost::Stopped, "", "Idle", false, false, {kInvalidMode}, GENERAL_FAILURE, false},
    {"RefusedWhileStaging", StartHost::Stopped, "autostage", "Staging", false, false,
     {"Current deploy status is Staging. start command is not allowed"}, GENERAL_FAILURE, false},
    {"RefusedWhileInstallingWithoutSelfUpdate", StartHost::Stopped, "autostage", "installing", false, false,
     {"Current deploy status is installing. start command is not allowed"}, GENERAL_FAILURE, false},
    {"InstallingSelfUpdatePasses", StartHost::Running, "autostage", "Installing", true, false, {kAlreadyRunning}, OK,
     false},
    {"ActivatingPasses", StartHost::Running, "autostage", "activating", false, false, {kAlreadyRunning}, OK, false},
    {"PendingPasses", StartHost::Running, "autostage", "PENDING", false, false, {kAlreadyRunning}, OK, false},
    {"ControllerDownSkipsGateAndMode", StartHost::Stopped, "ondemand", "Staging", false, true, {kStarted}, OK, true},
};
INSTANTIATE_TEST_SUITE_P(Table, Start, ::testing::ValuesIn(kStartCases), orvtest::CaseName());

}  // namespace
