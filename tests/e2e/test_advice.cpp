// What the agent advises leads on: a failed request's next action, as STATUS and the commands tell
// it, is a command that takes the request; every failure's advice (a page unread or breaking its
// rules, the lock of the pages not had, a refused write, a last state or a mirror left to the next
// command, the engine's work folder, an engine past an installation's limit, a refused staging
// folder), followed as it reads, leads on, with and without the service running beside it; and a
// reboot that came between the engine's end and the recording of its results counts as the reboot
// the installation needed.

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "agentservice.h"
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
    QString folder;   // the staging directory a row names
    QString said;     // what the last command followed said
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
    // {pid}: the engine's process id, {folder}: the staging directory the row names); the part
    // before it, when it names a changing value, is not compared.
    const char* advice;
    // What the advice asks of the administrator outside the agent: the controller answers again,
    // the member is corrected, the other holder lets go, the folder is removed, the engine ended.
    void (*putRight)(AdviceContext& context);
    // The agent's commands the advice names, run as it reads ({seeded}: the request's address);
    // each ends well.
    QList<QStringList> follow;
    // The good state reached; by default the request "Staged" with "Success".
    void (*reached)(AdviceContext& context) = nullptr;
    // The row acts as another user of the machine, which needs root.
    bool asAnotherUser = false;
};

ORVTEST_PRINT_BY_NAME(AdviceRow)

void clearFaults(AdviceContext& context)
{
    context.rig.fake.setSwitch("faults", QJsonArray());
}

// The controller refuses STAGE's "Staged" write.
void refuseStaged(AdviceContext& context)
{
    context.rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                          {"path", orvtest::kSettingsPage},
                                          {"written", QJsonObject{{"RequestStatus", "Staged"}}},
                                          {"status", 500}});
}

QString filled(QString text, const AdviceContext& context)
{
    return text.replace("{lock}", context.lock)
        .replace("{root}", context.rig.root.path())
        .replace("{pid}", QString::number(context.enginePid))
        .replace("{folder}", context.folder)
        .replace("{seeded}", context.seeded);
}

class AdviceTable : public Advice, public ::testing::WithParamInterface<AdviceRow>
{
protected:
    // The row's failure, its advice as told, the putting right and the commands the advice names,
    // each ending well, then the row's good state.
    void followTheAdvice()
    {
        const AdviceRow& row = GetParam();
        AdviceContext context{rig, rig.settings()["UriBaseline"].toString(),
                              rig.root.file("/var/run/orvzelt-writers.lock"), QString(), QString()};
        ASSERT_NO_FATAL_FAILURE(row.arrange(context));
        orvtest::AgentRun ran = run(filledAll(row.command, context));
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().endsWith(filled(row.advice, context) + "\n")) << ran.output().toStdString();

        ASSERT_NO_FATAL_FAILURE(row.putRight(context));
        for (const QStringList& command : row.follow) {
            const QStringList arguments = filledAll(command, context);
            SCOPED_TRACE(arguments.join(' ').toStdString());
            ran = run(arguments);
            context.said = ran.output();
            EXPECT_TRUE(ran.exitCode == OK || ran.exitCode == Success) << ran.output().toStdString();
        }
        if (row.reached) {
            row.reached(context);
            return;
        }
        EXPECT_EQ(rig.requestStatus(), "Staged");
        EXPECT_EQ(rig.messageId(), "Success");
    }

    static QStringList filledAll(const QStringList& words, const AdviceContext& context)
    {
        QStringList filledWords;
        for (const QString& word : words)
            filledWords << filled(word, context);
        return filledWords;
    }
};

// Each failure's advice, followed literally through the built agent, leads on to a good state.
TEST_P(AdviceTable, TheAdviceFollowedLeadsToAGoodState)
{
    if (GetParam().asAnotherUser)
        ORVTEST_SKIP_UNLESS_ROOT();
    followTheAdvice();
}

// The same beside the running service, which polls once a day: its first turn is over before the
// failure and its next polling turn a day away, so no way out waits for the service to settle it.
class AdviceBesideTheService : public AdviceTable
{
protected:
    orvtest::AgentService service{rig.agent};
};

TEST_P(AdviceBesideTheService, TheAdviceFollowedLeadsToAGoodState)
{
    if (GetParam().asAnotherUser)
        ORVTEST_SKIP_UNLESS_ROOT();
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog("PollingIntervalInMinutes=1440 minutes\n"))
        << rig.agent.serviceLog().text().toStdString();
    // The process list the agent reads shows the service.
    orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /svc", "orvzelt");
    followTheAdvice();
    orvtest::clearSimulatedProcesses(rig.root);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.agent.serviceLog().text().count("Polling interval reached"), 0) << "no interval has passed";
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
    // Another process holds the lock of the pages past its ceiling (shortened here; every other row
    // keeps the full one, which a turn of the service beside the row may take).
    {"LockNotHad",
     [](AdviceContext& c) {
         c.rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "500");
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
    // The controller refuses STAGE's "Staged": the finished staging stays on this server's record,
    // and the next command records it, with or without the service beside it.
    {"StagedNotWritten", refuseStaged, {"/stage"}, REST_INTERNAL_SERVER_ERROR,
     "The staging is done and kept on this server's record: the next command (STATUS will do) writes \"Staged\" "
     "for it.",
     clearFaults, {{"/status"}}},
    // DEREGISTER beside that staging: STATUS's recovery settles it, and DEREGISTER then goes on.
    {"DeregisterBesideAStagingLeft",
     [](AdviceContext& c) {
         ASSERT_NO_FATAL_FAILURE(refuseStaged(c));
         const orvtest::AgentRun ran = c.rig.agent.run({"/stage"});
         ASSERT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
         clearFaults(c);
         ASSERT_EQ(c.rig.requestStatus(), "Staging");
     },
     {"/deregister"}, COMMAND_NOT_ALLOWED,
     "A staging that no process works on was left by an interrupted run: run STATUS, whose recovery settles it, then "
     "DEREGISTER again.",
     [](AdviceContext&) {}, {{"/status"}, {"/deregister"}},
     [](AdviceContext& c) {
         EXPECT_TRUE(c.said.contains("Service deregistration successful\n")) << c.said.toStdString();
     }},
    // The request's page breaks a member's rule between DEPLOY's "Installing" and the engine's
    // start: no engine starts; once the page is mended the next command marks the installation
    // failed and names the way on.
    {"InstallationNotStarted",
     [](AdviceContext& c) {
         const orvtest::AgentRun ran = c.rig.agent.run({"/stage"});
         ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
         c.rig.fake.addTrigger(
             QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kSettingsPage},
                         {"written", QJsonObject{{"RequestStatus", "Installing"}}}, {"times", 1},
                         {"patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"RequestStatus", "Sleeping"}}}}}});
     },
     {"/deploy"}, GENERAL_FAILURE,
     "The next command (STATUS will do) marks the installation failed; STATUS then says what to do.",
     [](AdviceContext& c) { c.rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing"); },
     {{"/status"}, {"/set", "BASELINEURI={seeded}"}, {"/stage"}}},
    // The controller refuses the mirror of the request's state in the management appliance's page:
    // the next command's synchronisation makes it.
    {"MirrorNotWritten",
     [](AdviceContext& c) {
         c.rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", c.seeded);
         c.rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
         c.rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
         c.rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                         QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
         c.rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kApplianceRequestPage},
                                         {"skip", 1}, {"status", 500}});
     },
     {"/stage"}, Success,
     "The request's state stands: the next command's synchronisation (STATUS will do) mirrors it into the management "
     "appliance's page.",
     clearFaults, {{"/status"}},
     [](AdviceContext& c) {
         EXPECT_EQ(c.rig.requestStatus(), "Staged") << c.said.toStdString();
         EXPECT_EQ(c.rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString(), "Staged");
     }},
    // Another user's folder named as the staging directory: the administrator makes it root's, as
    // the advice offers, and stages again.
    {"AnotherUsersStagingFolder",
     [](AdviceContext& c) {
         orvtest::openToLocalUsers(c.rig.root);
         c.folder = c.rig.root.file("/var/lib/other");
         ASSERT_TRUE(QDir().mkpath(c.folder));
         ASSERT_TRUE(orvtest::giveToLocalUser(c.folder));
         c.rig.setMember(orvtest::kAgentPage, "StagingDirectory", c.folder);
     },
     {"/stage"}, ClearStagingFailed,
     "Staging directory {folder} is refused: it belongs to user 65534. Choose another folder: name a folder of root's "
     "that nobody else may write into with SET STAGINGDIRECTORY=<absolute path>; or, when this folder is meant for "
     "ORV ZELT alone, make it and every folder on its way root's and writable by nobody else (a folder on its way may "
     "be sticky, as \"/tmp\"), reached without a symbolic link.\nNothing was changed: put the staging directory "
     "right as told, then run the command again.",
     [](AdviceContext& c) { ASSERT_EQ(::chown(QFile::encodeName(c.folder).constData(), 0, 0), 0); },
     {{"/stage"}}, nullptr, true},
    // A staged folder others may write into since: the administrator takes their write away and
    // deploys again.
    {"StagedFolderOthersMayWrite",
     [](AdviceContext& c) {
         c.folder = c.rig.root.file("/srv/staged");
         ASSERT_TRUE(QDir().mkpath(c.folder));
         c.rig.setMember(orvtest::kAgentPage, "StagingDirectory", c.folder);
         const orvtest::AgentRun ran = c.rig.agent.run({"/stage"});
         ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
         ASSERT_EQ(::chmod(QFile::encodeName(c.folder).constData(), 0775), 0);
     },
     {"/deploy"}, StagingDirectoryValidationFailed,
     "Staging directory {folder} is refused: others may write into it. Choose another folder: name a folder of "
     "root's that nobody else may write into with SET STAGINGDIRECTORY=<absolute path>; or, when this folder is meant "
     "for ORV ZELT alone, make it and every folder on its way root's and writable by nobody else (a folder on its way "
     "may be sticky, as \"/tmp\"), reached without a symbolic link.\nNothing was changed: put the staging "
     "directory right as told, then run the command again.",
     [](AdviceContext& c) { ASSERT_EQ(::chmod(QFile::encodeName(c.folder).constData(), 0755), 0); },
     {{"/deploy"}},
     [](AdviceContext& c) { EXPECT_EQ(c.rig.requestStatus(), "InstalledPendingReboot") << c.said.toStdString(); }},
    // SET refuses a folder reached through a symbolic link: the administrator puts the folder in
    // the link's place and names it again.
    {"SetRefusesAFolderThroughALink",
     [](AdviceContext& c) {
         ASSERT_TRUE(QDir().mkpath(c.rig.root.file("/srv/real/stage")));
         ASSERT_TRUE(QFile::link(c.rig.root.file("/srv/real"), c.rig.root.file("/srv/link")));
         c.folder = c.rig.root.file("/srv/link/stage");
     },
     {"/set", "STAGINGDIRECTORY={folder}"}, INVALID_PARAMETER_VALUE,
     "Failed to set StagingDirectory: Target directory is not a valid staging directory: {root}/srv/link is a symbolic "
     "link. Choose another folder: name a folder of root's that nobody else may write into with SET "
     "STAGINGDIRECTORY=<absolute path>; or, when this folder is meant for ORV ZELT alone, make it and every folder on "
     "its way root's and writable by nobody else (a folder on its way may be sticky, as \"/tmp\"), reached without a "
     "symbolic link.",
     [](AdviceContext& c) {
         ASSERT_TRUE(QFile::remove(c.rig.root.file("/srv/link")));
         ASSERT_TRUE(QDir().rename(c.rig.root.file("/srv/real"), c.rig.root.file("/srv/link")));
     },
     {{"/set", "STAGINGDIRECTORY={folder}"}},
     [](AdviceContext& c) {
         EXPECT_EQ(c.rig.page(orvtest::kAgentPage)["StagingDirectory"].toString(), c.folder);
         EXPECT_EQ(c.rig.requestStatus(), "Pending");
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(E2E, AdviceTable, ::testing::ValuesIn(kAdvice), orvtest::CaseName());
// Beside the service the rows that go through STATUS's recovery run in every tree.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, AdviceBesideTheService, kAdvice, "StagedNotWritten");

}  // namespace
