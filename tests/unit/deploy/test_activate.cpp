// ACTIVATE as the factory builds it (with "force", so nothing is asked): the gate, the reboot
// options and the hand-over to the fake shutdown. The console prompt is tested through the agent.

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
    bool messageRefused = false;
};

void PrintTo(const ActivateCase& c, std::ostream* os)
{
    *os << c.name;
}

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
    EXPECT_EQ(
        log.levelOf("RebootOptions hold a RebootMessage that is not printable text of at most 256 characters; the "
                    "reboot is not scheduled\n"),
        c.messageRefused ? "[ERROR]" : "");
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
    // The controller's message goes to every terminal: SET's rule for it holds.
    {"AMessageWithATerminalEscape", "InstalledPendingReboot", 0, nullptr, options(60, "\x1b[2J\x1b[31mreboot"),
     Shutdown::Accepts, RebootError, "ActivateFailed", kRebootFailed, "", true},
    {"AMessageWithALineBreak", "InstalledPendingReboot", 0, nullptr, options(60, "first\nsecond"), Shutdown::Accepts,
     RebootError, "ActivateFailed", kRebootFailed, "", true},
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
INSTANTIATE_TEST_SUITE_P(Deploy, Activate, ::testing::ValuesIn(kActivateCases),
                         [](const ::testing::TestParamInfo<ActivateCase>& info) { return std::string(info.param.name); });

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
