// ACTIVATE as the factory builds it (with "force", so nothing is asked): the gate, the reboot
// options and the hand-over to the fake shutdown. The console prompt is tested through the agent.

#include "casename.h"
#include "deploytest.h"
#include "rebootcommandexecutor.h"

namespace {

const QString kRebootFailed = "Reboot Failed";
const QString kRebootDetected = "Reboot detected. Use -verify command to move the state to activated";

enum class Shutdown { Accepts, Fails, Missing };

struct ActivateCase {
    const char* name;
    const char* status;
    int recordedOffset;       // "LastBootUptime" this many seconds from the boot time
    const char* recorded;     // else this text
    QJsonObject options;      // "RebootOptions"
    Shutdown shutdown;
    RetCode result;
    const char* state;        // afterwards
    QString printed;
    QString shutdownCall;     // recorded by the fake; empty: never run
    bool messageBlanked = false;  // a control character of the stored message went as a blank
};

ORVTEST_PRINT_BY_NAME(ActivateCase)

class Activate : public DeployTest, public ::testing::WithParamInterface<ActivateCase>
{
};

TEST_P(Activate, SchedulesTheRebootOnlyWhenItMay)
{
    const ActivateCase& c = GetParam();
    setStatus(c.status);
    setMember(A, "LastBootUptime", c.recorded ? QString(c.recorded) : boot.stamp(c.recordedOffset));
    QJsonObject options = c.options;
    options.insert("RebootMessage", options["RebootMessage"].toString().replace("{root}", root.path()));
    setMember(kSettings, "RebootOptions", options);
    orvtest::ScopedEnv rc("FAKE_SHUTDOWN_RC", c.shutdown == Shutdown::Fails ? "1" : "0");
    if (c.shutdown == Shutdown::Missing)
        QFile::remove(root.file("/sbin/shutdown"));

    const Run run = this->run(CMD_ACTIVATE, parametersNamed({"FORCE"}));
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed.toStdString(), (c.printed.isEmpty() ? QString() : c.printed + "\n").toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    const QString call = QString(c.shutdownCall).replace("{root}", root.path());
    EXPECT_EQ(hostCalls("shutdown").join('\n').toStdString(), call.toStdString());
    if (c.result == RebootError) {
        EXPECT_EQ(messageId().toStdString(), "RebootError");
    }
    EXPECT_FALSE(QFile::exists(root.file("/pwned"))) << "the message reached no shell";
    EXPECT_EQ(log.levelOf("RebootOptions hold a RebootMessage with control characters; each is handed to shutdown as "
                          "a blank\n"),
              c.messageBlanked ? "[WARN]" : "");
}

QJsonObject options(int delay, const QString& message = "Firmware update")
{
    return {{"Action", "If-Needed"}, {"RebootMessage", message}, {"DelaySeconds", delay}};
}

const ActivateCase kActivateCases[] = {
    {"OneMinute", "InstalledPendingReboot", 0, nullptr, options(60), Shutdown::Accepts, Success, "Activating",
     "System is going to be rebooted in 60 seconds", "shutdown [-r] [+1] [Firmware update]"},
    {"SecondsRoundUpToMinutes", "installedpendingreboot", 0, nullptr, options(61), Shutdown::Accepts, Success,
     "Activating", "System is going to be rebooted in 61 seconds", "shutdown [-r] [+2] [Firmware update]"},
    {"AnHour", "InstalledPendingReboot", 0, nullptr, options(3600), Shutdown::Accepts, Success, "Activating",
     "System is going to be rebooted in 3600 seconds", "shutdown [-r] [+60] [Firmware update]"},
    {"MessageIsOneArgumentForNoShell", "InstalledPendingReboot", 0, nullptr,
     options(120, "it's \"x\" $(touch {root}/pwned)"), Shutdown::Accepts, Success, "Activating",
     "System is going to be rebooted in 120 seconds", "shutdown [-r] [+2] [it's \"x\" $(touch {root}/pwned)]"},
    {"EmptyMessage", "InstalledPendingReboot", 0, nullptr, options(60, ""), Shutdown::Accepts, Success, "Activating",
     "System is going to be rebooted in 60 seconds", "shutdown [-r] [+1] []"},
    {"RecordedThreeSecondsBeforeTheBoot", "InstalledPendingReboot", -3, nullptr, options(60), Shutdown::Accepts,
     Success, "Activating", "System is going to be rebooted in 60 seconds", "shutdown [-r] [+1] [Firmware update]"},
    // The controller's message goes to every terminal: what SET refuses in one that another writer
    // stored goes as a blank, and the reboot goes on.
    {"AMessageWithATerminalEscape", "InstalledPendingReboot", 0, nullptr, options(60, "\x1b[2J\x1b[31mreboot"),
     Shutdown::Accepts, Success, "Activating", "System is going to be rebooted in 60 seconds",
     "shutdown [-r] [+1] [ [2J [31mreboot]", true},
    {"AMessageWithALineBreakAndATab", "InstalledPendingReboot", 0, nullptr, options(60, "first\r\nsecond\tthird\u2028"),
     Shutdown::Accepts, Success, "Activating", "System is going to be rebooted in 60 seconds",
     "shutdown [-r] [+1] [first  second third ]", true},
    {"ShutdownRefuses", "InstalledPendingReboot", 0, nullptr, options(60), Shutdown::Fails, RebootError,
     "ActivateFailed", kRebootFailed, "shutdown [-r] [+1] [Firmware update]"},
    {"NoShutdownProgram", "InstalledPendingReboot", 0, nullptr, options(60), Shutdown::Missing, RebootError,
     "ActivateFailed", kRebootFailed, ""},
    {"RebootedSinceTheInstallation", "InstalledPendingReboot", -7, nullptr, options(60), Shutdown::Accepts,
     GENERAL_FAILURE, "InstalledPendingReboot", kRebootDetected, ""},
    {"NoBootTimeRecorded", "InstalledPendingReboot", 0, "None", options(60), Shutdown::Accepts, GENERAL_FAILURE,
     "InstalledPendingReboot", kRebootDetected, ""},
    {"AlreadyActivating", "Activating", 0, nullptr, options(60), Shutdown::Accepts, GENERAL_FAILURE, "Activating",
     "Current deploy status is Activating. Activation cannot be performed.", ""},
    {"Staged", "Staged", 0, nullptr, options(60), Shutdown::Accepts, GENERAL_FAILURE, "Staged",
     "Current deploy status is Staged. Activation cannot be performed.", ""},
};
INSTANTIATE_TEST_SUITE_P(Deploy, Activate, ::testing::ValuesIn(kActivateCases), orvtest::CaseName());

// Every check that can refuse comes before the hand-over to shutdown (the appliance's request
// included); once the reboot is asked for, the request becomes "Activating" or the reboot is
// cancelled: no reboot stays asked for by a request that is not "Activating", and none is
// cancelled while the controller holds "Activating". The request is the appliance's, as the
// command's preparation has read it.
enum class Around {
    ApplianceAsksAgainBefore,
    ActivatingRefused,
    NoCancellation,
    ApplianceAsksAgainAfter,
    MirrorFails,
    ActivatingAnswerLost,
    ActivatingAnswerLostAndUnreadable
};

struct HandOverCase {
    const char* name;
    Around around;
    RetCode result;
    const char* state;
    const char* messageId;
    QStringList shutdownCalls;
    QString printed;
};

ORVTEST_PRINT_BY_NAME(HandOverCase)

class ActivateHandOver : public DeployTest, public ::testing::WithParamInterface<HandOverCase>
{
};

TEST_P(ActivateHandOver, NoRebootStaysAskedForByARequestThatIsNotActivating)
{
    const HandOverCase& c = GetParam();
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "MessageID", "Success");
    setMember(A, "LastBootUptime", boot.stamp());
    setMember(A, "OperationRequestor", "ORVHalvex");
    setApplianceState("InstalledPendingReboot");
    setRebootDelay(60);
    {
        CPagesHold hold(*cache);
        ASSERT_EQ(cache->syncFromKVR(hold, true, true), OK);
    }
    const QJsonObject askedAgain{{kFw, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}};
    const QJsonObject activatingWrite{
        {"cmd", "rawpatch"}, {"path", "*/orvzelt/settings"}, {"written", QJsonObject{{"RequestStatus", "Activating"}}}};
    switch (c.around) {
    case Around::ApplianceAsksAgainBefore:
        setApplianceState("Pending");
        break;
    case Around::ActivatingRefused:
    case Around::NoCancellation: {
        QJsonObject refused = activatingWrite;
        refused.insert("status", 400);
        fake.addFault(refused);
        break;
    }
    case Around::ApplianceAsksAgainAfter: {
        QJsonObject trigger = activatingWrite;
        trigger.insert("times", 1);
        trigger.insert("patch", askedAgain);
        fake.addTrigger(trigger);
        break;
    }
    case Around::MirrorFails:
        // The check before the hand-over reads the appliance's page; the mirror's read fails.
        fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", kFw}, {"skip", 1}, {"status", 400}});
        break;
    case Around::ActivatingAnswerLostAndUnreadable:
        // The fresh reads before the hand-over and right after it (under the writers' lock) pass; the
        // read back fails.
        fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", "*/orvzelt/settings"}, {"skip", 2}, {"status", 500}});
        [[fallthrough]];
    case Around::ActivatingAnswerLost: {
        QJsonObject lost = activatingWrite;
        lost.insert("status", 400);
        lost.insert("applied", true);
        fake.addFault(lost);
        break;
    }
    }
    orvtest::ScopedEnv cancellation("FAKE_SHUTDOWN_CANCEL_RC", c.around == Around::NoCancellation ? "1" : "0");

    const Run run = this->run(CMD_ACTIVATE, parametersNamed({"FORCE"}));
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed.toStdString(), c.printed.toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    EXPECT_EQ(messageId().toStdString(), c.messageId);
    EXPECT_EQ(hostCalls("shutdown"), c.shutdownCalls);
    if (c.around == Around::ApplianceAsksAgainBefore || c.around == Around::ApplianceAsksAgainAfter) {
        EXPECT_EQ(applianceState(), "Pending") << "the appliance's new request stays";
    }
}

const QString kChanged = "Operation request was changed unexpectedly while processing previous request\n";
const QString kScheduled60 = "System is going to be rebooted in 60 seconds\n";
const QString kReboot60 = "shutdown [-r] [+1] [Firmware update]";

// clang-format off
// What a refused "Activating" write tells before the reboot is cancelled.
const QString kActivatingRefused = "Failed to write the request's state \"Activating\" (code 20): \"RequestStatus\" "
                                   "still reads \"InstalledPendingReboot\". Run the command again once the controller "
                                   "takes writes.\n";

const HandOverCase kHandOverCases[] = {
    {"ApplianceAsksAgainBeforeTheHandOver", Around::ApplianceAsksAgainBefore, StateChangedInServerSettings,
     "ActivateFailed", "StateChangedInServerSettings", {}, kChanged},
    {"ActivatingRefusedCancelsTheReboot", Around::ActivatingRefused, REST_BAD_REQUEST, "InstalledPendingReboot",
     "Success", {kReboot60, "shutdown [-c]"},
     kActivatingRefused + "The scheduled reboot was cancelled: the request could not be set to Activating. Run "
                          "ACTIVATE again.\n"},
    // The reboot is still coming: the exit code says so.
    {"ACancellationThatFailsSaysWhatToDo", Around::NoCancellation, Success, "InstalledPendingReboot",
     "Success", {kReboot60, "shutdown [-c]"},
     kActivatingRefused + "The scheduled reboot could not be cancelled: run \"shutdown -c\" to cancel it.\n"},
    {"ApplianceAsksAgainAfterTheHandOver", Around::ApplianceAsksAgainAfter, StateChangedInServerSettings,
     "ActivateFailed", "StateChangedInServerSettings", {kReboot60, "shutdown [-c]"},
     kChanged + "The scheduled reboot was cancelled: the appliance has changed its request.\n"},
    // The appliance's page held the request when the reboot was handed over: "Activating" is
    // written and keeps its reboot, which the result says; the mirror not made is told, and the next
    // synchronisation makes it.
    {"MirrorFailsAfterActivating", Around::MirrorFails, Success, "Activating", "Success", {kReboot60},
     "The request could not be read afresh, so the mirror of the request's state \"Activating\" in the management "
     "appliance's page is not written: the controller's page \"OrvServerSettings\" did not answer a valid copy (code "
     "20). The request's state stands: the next command's synchronisation (STATUS will do) mirrors it into the "
     "management appliance's page.\n" + kScheduled60},
    // The write reached the controller, only its answers were lost: the reboot stays for it.
    {"ActivatingHeldThoughItsWriteAnsweredAFailure", Around::ActivatingAnswerLost, Success, "Activating", "Success",
     {kReboot60},
     "The \"Activating\" write answered a failure, but the controller holds it; the reboot stays scheduled.\n" +
         kScheduled60},
    {"ActivatingNotReadBackKeepsTheReboot", Around::ActivatingAnswerLostAndUnreadable, Success, "Activating",
     "Success", {kReboot60},
     "The request could not be read back after its \"Activating\" write answered a failure; the reboot stays "
     "scheduled, and VERIFY settles the request after it.\n" + kScheduled60},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Deploy, ActivateHandOver, ::testing::ValuesIn(kHandOverCases), orvtest::CaseName());

TEST(RebootDelay, MinutesRoundUp)
{
    const struct {
        unsigned int seconds;
        unsigned int minutes;
    } rows[] = {{60, 1}, {61, 2}, {119, 2}, {120, 2}, {3599, 60}, {3600, 60}};
    for (const auto& row : rows)
        EXPECT_EQ(CRebootCommandExecutor::delayMinutes(row.seconds), row.minutes) << row.seconds;
}

}  // namespace
