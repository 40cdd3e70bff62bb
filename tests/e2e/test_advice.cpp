// What the agent advises leads on: a failed request's next action, as STATUS and the commands tell
// it, is a command that takes the request; every failure's advice (a page unread or breaking its
// rules, the lock of the pages not had, a refused write, the engine's work folder, an engine past
// an installation's limit), followed as it reads, leads on; and a reboot that came between the
// engine's end and the recording of its results counts as the reboot the installation needed.

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "casename.h"
#include "e2etest.h"

namespace {

const QString kUserAction = "User Action Needed......................: ";

class Advice : public EndToEnd
{
protected:
    // The next action STATUS shows.
    QString nextAction()
    {
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
        for (const QString& line : status.output().split('\n')) {
            if (line.startsWith(kUserAction))
                return line.mid(kUserAction.size()).trimmed();
        }
        return QString();
    }
};

// A staging that failed, and a reboot that could not be handed over: the advice of each is
// followed as it reads, and the request goes on to "Activated".
TEST_F(Advice, EachFailedRequestsAdviceLeadsOnToActivated)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    rig.agent.setEnv("FAKE_DF_AVAIL", "1000");
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, InsufficientDiskSpace) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(nextAction().toStdString(),
              "Free disk space on the file system that holds the staging directory, or choose another staging "
              "directory (set stagingdirectory=<path>), then request the baseline again (set baselineuri=<uri>; for a "
              "request of the management appliance, apply its server profile again) and issue the stage command.");
    rig.agent.setEnv("FAKE_DF_AVAIL", QString::fromLatin1(orvtest::StagingRig::kPlentyKiB));
    ran = run({"/set", "BASELINEURI=" + uri});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ran = run({"/deploy"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");

    rig.agent.setEnv("FAKE_SHUTDOWN_RC", "1");
    ran = run({"/activate", "force"});
    EXPECT_EQ(ran.exitCode, RebootError) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "ActivateFailed");
    EXPECT_EQ(nextAction(), "Reboot the server, then run the verify command.");
    // Before that reboot VERIFY says the same, where ACTIVATE would refuse.
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE);
    EXPECT_EQ(ran.output().toStdString(),
              "Requires reboot to activate some of the components. Reboot the server, then run the verify command\n");
    boot.reboot();
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
    EXPECT_EQ(agentPage()["LastBootUptime"].toString(), "None");
}

// A "LastBootUptime" that is no time stamp counts as a boot long ago for every command alike:
// ACTIVATE refuses and names VERIFY, STATUS names VERIFY, and VERIFY takes the request.
TEST_F(Advice, ABootTimeThatIsNoStampLeadsOnToActivated)
{
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ran = run({"/deploy"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", "");

    EXPECT_EQ(nextAction(), "Execute verify command: the system has rebooted since the installation");
    ran = run({"/activate", "force"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("Reboot detected. Use -verify command")) << ran.output().toStdString();
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
}

// The appliance withdraws its request while the agent installs it: the request fails with the id
// that says so, and its advice leads on to a request the administrator's commands take.
TEST_F(Advice, TheAppliancesWithdrawnRequestFailsWithAdviceThatLeadsOn)
{
    const QString uri = rig.settings()["UriBaseline"].toString();
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", uri);
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");
    rig.fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", orvtest::kSettingsPage},
                    {"written", QJsonObject{{"RequestStatus", "Installing"}}},
                    {"times", 1},
                    {"patch", QJsonObject{{orvtest::kApplianceRequestPage,
                                           QJsonObject{{"InstallState", QJsonObject{{"State", "Uninitialized"}}}}}}}});

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, StateChangedInServerSettings) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    EXPECT_EQ(rig.messageId(), "StateChangedInServerSettings");
    EXPECT_EQ(rig.engine.calls("install").size(), 0);
    EXPECT_EQ(nextAction().toStdString(),
              "The agent has marked the previous request as failed; a new request of the management appliance is "
              "taken over at the next command. Otherwise request the baseline again (set baselineuri=<uri>; for a "
              "request of the management appliance, apply its server profile again) and issue the stage or deploy "
              "command.");
    ran = run({"/set", "BASELINEURI=" + uri});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
}

// The engine ended, then the server rebooted before anything recorded the results: the next
// command records them with a boot before the present one, so VERIFY activates at once and nothing
// asks for, or hands over, a second reboot. The boots are told by their identity, so a step of the
// wall clock neither makes a boot of the same one nor hides the one that came.
struct BootCase {
    const char* name;
    bool rebooted;          // the server booted after the engine's end
    int clockBeforeVerify;  // seconds the wall clock steps before VERIFY
    const char* finished;   // the finish's last words before the report
    const char* nextAction;
    int verified;       // VERIFY's exit code
    const char* state;  // the request after VERIFY
};

ORVTEST_PRINT_BY_NAME(BootCase)

class BootBetweenTheEnginesEndAndTheRecording : public Advice, public ::testing::WithParamInterface<BootCase>
{
};

TEST_P(BootBetweenTheEnginesEndAndTheRecording, CountsAsTheRebootOnlyWhenTheBootChanged)
{
    const BootCase& c = GetParam();
    stage();
    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
    ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    // The engine wrote its details a minute before the present boot's time: a boot since, or the
    // same boot with the wall clock stepped forward past its uptime since.
    if (c.rebooted)
        boot.reboot(30);
    const QDateTime ended = boot.bootTime().addSecs(-60);
    QFile details(rig.engine.detailsPath());
    ASSERT_TRUE(details.open(QIODevice::ReadWrite));
    ASSERT_TRUE(details.setFileTime(ended, QFileDevice::FileModificationTime));
    details.close();

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(QStringLiteral("Deployment successful\n%1\n").arg(c.finished)))
        << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(kUserAction + c.nextAction)) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    if (c.rebooted) {
        EXPECT_EQ(agentPage()["LastBootUptime"].toString(), ended.toString("yyyyMMddhhmmss"));
    }

    boot.stepClock(c.clockBeforeVerify);
    ran = run({"/verify"});
    EXPECT_EQ(ran.exitCode, c.verified) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.state);
    EXPECT_TRUE(shutdownCalls().isEmpty()) << show(shutdownCalls());
}

// clang-format off
const BootCase kBoots[] = {
    // A time server then takes the clock back ten minutes: the boot that counted still counts.
    {"ABootCameBetween", true, -600, "The server has rebooted since the installation ended. Run the verify "
     "command to record the activation.", "Execute verify command: the system has rebooted since the installation",
     Success, "Activated"},
    // The clock stepped forward past the engine's end in the same boot: no reboot to count.
    {"TheClockSteppedForward", false, 0, "Reboot required",
     "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components",
     GENERAL_FAILURE, "InstalledPendingReboot"},
};
// clang-format on
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, BootBetweenTheEnginesEndAndTheRecording, kBoots, "ABootCameBetween");

}  // namespace

namespace {

// ---- every failure's advice, followed as it reads -------------------------------------------------

// What a row's failure, its advice and the way out it names work with.
struct AdviceContext {
    orvtest::StagingRig& rig;
    QString seeded;   // the request's baseline address
    QString lock;     // the path of the lock of the agent's pages
    int lockHeld = -1;
    int enginePid = 0;
};

struct AdviceRow {
    const char* name;
    // Lays the failure (and runs what comes before the failing command).
    void (*arrange)(AdviceContext& context);
    QStringList command;
    int exitCode;
    // The advice the command ends with, as told ({lock}: the lock's path, {root}: the test root,
    // {pid}: the engine's process id); the part before it, when it names a changing value, is not
    // compared.
    const char* advice;
    // What the advice asks of the administrator outside the agent: the controller answers again,
    // the member is corrected, the other holder lets go, the folder is removed, the engine ended.
    void (*putRight)(AdviceContext& context);
    // The agent's commands the advice names, run as it reads ({seeded}: the request's address);
    // each ends well, and the last leaves the request "Staged".
    QList<QStringList> follow;
};

ORVTEST_PRINT_BY_NAME(AdviceRow)

void clearFaults(AdviceContext& context)
{
    context.rig.fake.setSwitch("faults", QJsonArray());
}

QString filled(QString text, const AdviceContext& context)
{
    return text.replace("{lock}", context.lock)
        .replace("{root}", context.rig.root.path())
        .replace("{pid}", QString::number(context.enginePid))
        .replace("{seeded}", context.seeded);
}

class AdviceTable : public Advice, public ::testing::WithParamInterface<AdviceRow>
{
};

// Each failure's advice, followed literally through the built agent, leads on to a staged request.
TEST_P(AdviceTable, TheAdviceFollowedLeadsOnToStaged)
{
    const AdviceRow& row = GetParam();
    AdviceContext context{rig, rig.settings()["UriBaseline"].toString(),
                          rig.root.file("/var/run/orvzelt-writers.lock")};
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "500");
    row.arrange(context);
    QStringList command;
    for (const QString& word : row.command)
        command << filled(word, context);
    orvtest::AgentRun ran = run(command);
    EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith(filled(row.advice, context) + "\n")) << ran.output().toStdString();

    row.putRight(context);
    for (const QStringList& command : row.follow) {
        QStringList arguments;
        for (const QString& word : command)
            arguments << filled(word, context);
        SCOPED_TRACE(arguments.join(' ').toStdString());
        ran = run(arguments);
        EXPECT_TRUE(ran.exitCode == OK || ran.exitCode == Success) << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.messageId(), "Success");
}

// clang-format off
const AdviceRow kAdvice[] = {
    // A page that does not answer.
    {"UnreadPage",
     [](AdviceContext& c) {
         c.rig.fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"status", 500}});
     },
     {"/stage"}, GENERAL_FAILURE,
     "The request could not be read: the controller's page \"Settings\" did not answer a valid copy (code 1). Nothing "
     "was changed; run the command again once the controller answers.\nORV ZELT Recovery failed",
     clearFaults, {{"/stage"}}},
    // A page that answers, with a member that breaks its rules.
    {"BrokenPage",
     [](AdviceContext& c) { c.rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Sleeping"); },
     {"/stage"}, GENERAL_FAILURE,
     "The controller's page \"Settings\" holds RequestStatus \"Sleeping\", which names "
     "none of the request's states. Nothing was changed; correct that member of the page on the controller, then run "
     "the command again.\nORV ZELT Recovery failed",
     [](AdviceContext& c) { c.rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending"); }, {{"/stage"}}},
    // Another process holds the lock of the pages past its ceiling (shortened here).
    {"LockNotHad",
     [](AdviceContext& c) {
         QDir().mkpath(QFileInfo(c.lock).absolutePath());
         c.lockHeld = ::open(QFile::encodeName(c.lock).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
         ASSERT_NE(c.lockHeld, -1);
         ASSERT_EQ(::flock(c.lockHeld, LOCK_EX), 0);
     },
     {"/stage"}, GENERAL_FAILURE,
     "The lock of the agent's pages {lock} is held by another process that does not name itself in it: nothing is "
     "written. Wait until that process has ended, or, when it hangs, find it (ps shows the ORV ZELT processes) and end "
     "it; then run the command again.",
     [](AdviceContext& c) { ::close(c.lockHeld); }, {{"/status"}, {"/stage"}}},
    // The controller refuses a step's first state.
    {"RefusedFirstState",
     [](AdviceContext& c) {
         c.rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kSettingsPage},
                                         {"written", QJsonObject{{"RequestStatus", "Staging"}}}, {"status", 500}});
     },
     {"/stage"}, REST_INTERNAL_SERVER_ERROR,
     "Failed to write the request's state \"Staging\" (code 17): \"RequestStatus\" still reads \"Pending\". Run the "
     "command again once the controller takes writes.",
     clearFaults, {{"/stage"}}},
    // The controller refuses a new request.
    {"RefusedNewRequest",
     [](AdviceContext& c) {
         c.rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
         c.rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kSettingsPage},
                                         {"written", QJsonObject{{"RequestStatus", "Pending"}}}, {"status", 500}});
     },
     {"/set", "BASELINEURI={seeded}"}, REST_INTERNAL_SERVER_ERROR,
     "Failed to write the request's state \"Pending\" (code 17): \"RequestStatus\" still reads \"Activated\". Nothing "
     "of this SET is written; run it again once the controller takes writes.",
     clearFaults, {{"/set", "BASELINEURI={seeded}"}, {"/stage"}}},
    // The controller refuses the new request that mends a baseline no request can take: told as
    // the request's writer tells it, the page left as it was.
    {"RefusedMendOfABrokenBaseline",
     [](AdviceContext& c) {
         c.rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
         c.rig.setMember(orvtest::kSettingsPage, "UriBaseline", "ftp://10.0.0.5/baselines/image.iso");
         c.rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kSettingsPage},
                                         {"written", QJsonObject{{"RequestStatus", "Pending"}}}, {"status", 500}});
     },
     {"/set", "BASELINEURI={seeded}"}, REST_INTERNAL_SERVER_ERROR,
     "Failed to write the request's state \"Pending\" (code 17): \"RequestStatus\" still reads \"Activated\". Nothing "
     "of this SET is written; run it again once the controller takes writes.",
     clearFaults, {{"/set", "BASELINEURI={seeded}"}, {"/stage"}}},
    // The engine's work folder cannot be made root's alone (its way is a folder others may change;
    // one in its place is kept aside): the first line says what to put right, the second what the
    // failed request needs.
    {"EngineWorkFolder",
     [](AdviceContext& c) {
         ASSERT_EQ(::chmod(QFile::encodeName(c.rig.root.file("/tmp")).constData(), 0777), 0);
     },
     {"/stage"}, ORVMAVOExecutionError,
     "Make every folder on its way root's and writable by nobody else unless it is sticky (as \"/tmp\"), then run "
     "the command again.\nStaging Failed: request the baseline again (set baselineuri=<uri>; for a request of the "
     "management appliance, apply its server profile again) before the command runs again.",
     [](AdviceContext& c) { ASSERT_EQ(::chmod(QFile::encodeName(c.rig.root.file("/tmp")).constData(), 01777), 0); },
     {{"/set", "BASELINEURI={seeded}"}, {"/stage"}}},
    // DEPLOYFINISH's limit passed (every engine is past it at the time scale 0) while the engine
    // still installs: the request failed, and a new one's STAGE names the engine and how to end it.
    {"EnginePastTheLimit",
     [](AdviceContext& c) {
         c.rig.engine.holdUntil("install", c.rig.root.file("/never"));
         c.rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0");
         orvtest::AgentRun ran = c.rig.agent.run({"/stage"});
         ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
         ran = c.rig.agent.run({"/deploy"});
         ASSERT_EQ(ran.exitCode, ORVMAVODeploymentFailed) << ran.output().toStdString();
         ASSERT_EQ(c.rig.requestStatus(), "InstallFailed");
         c.enginePid = c.rig.engine.calls("install").first()["pid"].toInt();
         ran = c.rig.agent.run({"/set", "BASELINEURI=" + c.seeded});
         ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
     },
     {"/stage"}, COMMAND_NOT_ALLOWED,
     "the engine of an installation the agent started: wait until it has ended, or end it (kill {pid}), then run the "
     "command again.",
     [](AdviceContext& c) {
         ASSERT_EQ(::kill(c.enginePid, SIGKILL), 0);
         ASSERT_TRUE(orvtest::FakeEngine::waitForExit(c.enginePid));
     },
     {{"/stage"}}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(E2E, AdviceTable, ::testing::ValuesIn(kAdvice), orvtest::CaseName());

}  // namespace
