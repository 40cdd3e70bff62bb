// ACTIVATE through the built agent: a request that changes while the question waits, or while
// shutdown takes the reboot, is not rebooted for, and every way out with the reboot scheduled ends
// with 32.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "agentservice.h"
#include "agenttest.h"
#include "casename.h"

namespace {

const QString kRebootPrompt = "Ready to activate need to reboot the server proceed with reboot?[yes/no]:";
const QString kRebootScheduled = "System is going to be rebooted in 60 seconds\n";
const QString kChangedWhileAsked = "The request changed while ACTIVATE waited for the answer: nothing is rebooted. "
                                   "Check it with STATUS, then run ACTIVATE again if it still needs the reboot.\n";
// What ACTIVATE found instead of the request it asked about, on the decision's fresh read.
const QString kNothingRebooted = "What was done is kept (results stay recorded). Nothing is rebooted: check the "
                                 "request with STATUS, then run ACTIVATE again if it still needs the reboot.\n";
const QString kUri = "http://fake-appliance.example/baselines/good.iso";
const QString kOtherUri = "http://fake-appliance.example/baselines/newer.iso";

struct WhileAskedCase {
    const char* name;
    QJsonObject request;       // members of "Settings" changed while the question waits
    int recordedLater;         // > 0: "LastBootUptime" recorded again, this many seconds later
    int exitCode;
    QString printed;           // after the question
    const char* state;
};

ORVTEST_PRINT_BY_NAME(WhileAskedCase)

class ActivateWhileAsked : public AgentTest, public ::testing::WithParamInterface<WhileAskedCase>
{
};

// The agent asks; once the question shows, the controller changes, then the operator says yes.
TEST_P(ActivateWhileAsked, RebootsOnlyForTheRequestItAskedAbout)
{
    const WhileAskedCase& c = GetParam();
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "UriBaseline", kUri);
    setMember(kAgent, "LastBootUptime", boot.stamp());
    const QString output = root.file("/activate.out");
    QProcess activate;
    agent.prepareBackground(activate, {"/activate"}, output);
    activate.setStandardInputFile(QString());   // a pipe: the answer comes after the change
    activate.start();
    ASSERT_TRUE(activate.waitForStarted(orvtest::kCeilingMs));
    ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::readBytes(output).contains(kRebootPrompt.toUtf8()); }))
        << orvtest::readBytes(output).constData();

    for (auto it = c.request.begin(); it != c.request.end(); ++it)
        setMember(kSettings, it.key(), it.value());
    if (c.recordedLater > 0)
        setMember(kAgent, "LastBootUptime", boot.stamp(c.recordedLater));
    activate.write("yes\n");
    activate.closeWriteChannel();
    ASSERT_TRUE(activate.waitForFinished(orvtest::kCeilingMs));

    EXPECT_EQ(activate.exitCode(), c.exitCode);
    EXPECT_EQ(QString::fromUtf8(orvtest::readBytes(output)).toStdString(), (kRebootPrompt + c.printed).toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    EXPECT_EQ(hostCalls("shutdown").size(), c.exitCode == Success ? 1 : 0);
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

const WhileAskedCase kWhileAsked[] = {
    {"Unchanged", {}, 0, Success, kRebootScheduled, "Activating"},
    {"ANewRequest", {{"RequestStatus", "Pending"}, {"UriBaseline", kOtherUri}}, 0, GENERAL_FAILURE,
     "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where \"InstalledPendingReboot\" was "
     "expected, \"UriBaseline\" reads \"" + kOtherUri + "\" where \"" + kUri + "\" was expected, so the request's state "
     "\"Activating\" is not written. " + kNothingRebooted, "Pending"},
    // Back at "InstalledPendingReboot", but not the installation the operator was asked about.
    {"AnotherBaselineInstalled", {{"UriBaseline", kOtherUri}}, 30, GENERAL_FAILURE,
     "The request changed meanwhile: \"UriBaseline\" reads \"" + kOtherUri + "\" where \"" + kUri + "\" was expected, so "
     "the request's state \"Activating\" is not written. " + kNothingRebooted, "InstalledPendingReboot"},
    {"TheSameBaselineInstalledAgain", {}, 30, GENERAL_FAILURE, kChangedWhileAsked, "InstalledPendingReboot"},
};
INSTANTIATE_TEST_SUITE_P(Agent, ActivateWhileAsked, ::testing::ValuesIn(kWhileAsked), orvtest::CaseName());

// Once the reboot is handed over: a failure to tell the appliance, or a lost answer to the
// "Activating" write that reached the controller, leaves the reboot coming, and the exit code says
// so; only a write the controller did not take cancels it.
struct AfterHandOverCase {
    const char* name;
    QJsonObject fault;     // added to the fake controller when not empty
    QJsonObject trigger;   // likewise
    int exitCode;
    QString printed;
    const char* state;
    QStringList shutdownCalls;
};

ORVTEST_PRINT_BY_NAME(AfterHandOverCase)

class ActivateAfterHandOver : public AgentTest, public ::testing::WithParamInterface<AfterHandOverCase>
{
};

TEST_P(ActivateAfterHandOver, ExitsWith32WhileTheRebootIsComing)
{
    const AfterHandOverCase& c = GetParam();
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "MessageID", "Success");
    setMember(kAgent, "LastBootUptime", boot.stamp());
    setMember(kAgent, "OperationRequestor", "ORVHalvex");
    setApplianceState("InstalledPendingReboot");
    if (!c.fault.isEmpty())
        fake.addFault(c.fault);
    if (!c.trigger.isEmpty())
        fake.addTrigger(c.trigger);

    const orvtest::AgentRun run = this->run({"/activate", "force"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output().toStdString(), c.printed.toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    EXPECT_EQ(hostCalls("shutdown"), c.shutdownCalls);
    for (const QString& line : run.output().split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("The appliance could not") || line.startsWith("The \"Activating\" write")) {
            EXPECT_EQ(agent.log().levelOf(line), "[WARN]") << line.toStdString();
        }
    }
}

const QJsonObject kActivatingWrite{
    {"cmd", "rawpatch"}, {"path", "*/orvzelt/settings"}, {"written", QJsonObject{{"RequestStatus", "Activating"}}}};

QJsonObject with(QJsonObject fault, const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it)
        fault.insert(it.key(), it.value());
    return fault;
}

const QString kReboot = "shutdown [-r] [+1] []";
const QString kAppliancePage = "/rest/v1/Providers/1/orvserversettings/firmwaredriverbaselinesettings";

const AfterHandOverCase kAfterHandOver[] = {
    // The appliance's page is gone when the mirror reads it: the state stands, the mirror is owed.
    {"TheApplianceNotTold", {}, with(kActivatingWrite, {{"set", QJsonObject{{kAppliancePage, QJsonValue()}}}}), Success,
     "The request could not be read afresh, so the mirror of the request's state \"Activating\" in the management "
     "appliance's page is not written: the controller's page \"OrvServerSettings\" did not answer a valid copy (code "
     "19). The request's state stands: the next command's synchronisation (STATUS will do) mirrors it into the "
     "management appliance's page.\n" + kRebootScheduled,
     "Activating", {kReboot}},
    {"TheAnswerToActivatingLost", with(kActivatingWrite, {{"status", 400}, {"applied", true}}), {}, Success,
     "The \"Activating\" write answered a failure, but the controller holds it; the reboot stays scheduled.\n" +
         kRebootScheduled,
     "Activating", {kReboot}},
    {"ActivatingNotTaken", with(kActivatingWrite, {{"status", 400}}), {}, REST_BAD_REQUEST,
     "Failed to write the request's state \"Activating\" (code 20): \"RequestStatus\" still reads "
     "\"InstalledPendingReboot\". Run the command again once the controller takes writes.\n"
     "The scheduled reboot was cancelled: the request could not be set to Activating. Run ACTIVATE again.\n",
     "InstalledPendingReboot", {kReboot, "shutdown [-c]"}},
};
INSTANTIATE_TEST_SUITE_P(Agent, ActivateAfterHandOver, ::testing::ValuesIn(kAfterHandOver), orvtest::CaseName());

// shutdown holds the hand-over open while another process writes the request: "Activating" goes
// only over the request it was asked for, else the reboot is cancelled and nothing is written.
struct DuringHandOverCase {
    const char* name;
    QJsonObject laid;  // members of "Settings" written while shutdown holds
    int exitCode;
    QString printed;
    const char* state;
    QStringList shutdownCalls;
};

ORVTEST_PRINT_BY_NAME(DuringHandOverCase)

class ActivateDuringHandOver : public AgentTest, public ::testing::WithParamInterface<DuringHandOverCase>
{
};

TEST_P(ActivateDuringHandOver, WritesActivatingOnlyOverTheRequestAskedAbout)
{
    const DuringHandOverCase& c = GetParam();
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaseline", kUri);
    setMember(kAgent, "LastBootUptime", boot.stamp());
    const QString gate = root.file("/shutdown-gate");
    agent.setEnv("FAKE_SHUTDOWN_HOLD", gate);
    const QString output = root.file("/activate.out");
    QProcess activate;
    agent.prepareBackground(activate, {"/activate", "force"}, output);
    activate.start();
    ASSERT_TRUE(activate.waitForStarted(orvtest::kCeilingMs));
    ASSERT_TRUE(orvtest::waitUntil([&] { return !hostCalls("shutdown").isEmpty(); }));

    for (auto it = c.laid.begin(); it != c.laid.end(); ++it)
        setMember(kSettings, it.key(), it.value());
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(activate.waitForFinished(orvtest::kCeilingMs));

    EXPECT_EQ(activate.exitCode(), c.exitCode);
    EXPECT_EQ(QString::fromUtf8(orvtest::readBytes(output)).toStdString(), c.printed.toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    EXPECT_EQ(messageId().toStdString(), "Success");
    EXPECT_EQ(hostCalls("shutdown"), c.shutdownCalls);
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The lock of the agent's pages taken by another process while shutdown holds the hand-over (its
// ceiling shortened by the test hook): the reboot is cancelled after one try at the lock, nothing
// is written, and the command says what to do.
TEST_F(AgentTest, AHandOverWithoutTheLockOfThePagesCancelsTheReboot)
{
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaseline", kUri);
    setMember(kAgent, "LastBootUptime", boot.stamp());
    const QString gate = root.file("/shutdown-gate");
    agent.setEnv("FAKE_SHUTDOWN_HOLD", gate);
    agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "0");
    const QString output = root.file("/activate.out");
    QProcess activate;
    agent.prepareBackground(activate, {"/activate", "force"}, output);
    activate.start();
    ASSERT_TRUE(activate.waitForStarted(orvtest::kCeilingMs));
    ASSERT_TRUE(orvtest::waitUntil([&] { return !hostCalls("shutdown").isEmpty(); }));

    const QString lockPath = root.file("/var/run/orvzelt-writers.lock");
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The line a holder keeps in the lock: its process id and since when.
    const QByteArray line = QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n";
    ASSERT_EQ(::write(held, line.constData(), static_cast<size_t>(line.size())), line.size());
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(activate.waitForFinished(orvtest::kCeilingMs));
    ::close(held);

    const QString refusal = QStringLiteral("The lock of the agent's pages %1 is held by another ORV ZELT process "
                                           "(process id %2, since 2024-05-01 10:00:00): nothing is written. Wait "
                                           "until that process has ended, or, when it hangs, end it (kill %2); then "
                                           "run the command again.")
                                .arg(lockPath)
                                .arg(::getpid());
    EXPECT_EQ(activate.exitCode(), GENERAL_FAILURE);
    EXPECT_EQ(QString::fromUtf8(orvtest::readBytes(output)).toStdString(),
              (refusal + "\nThe scheduled reboot was cancelled: the request could not be set to Activating. Run "
                         "ACTIVATE again.\n")
                  .toStdString());
    // One try at the lock: its own line and the one told.
    EXPECT_EQ(agent.log().timesOf(refusal).size(), 2);
    EXPECT_EQ(status().toStdString(), "InstalledPendingReboot");
    EXPECT_EQ(hostCalls("shutdown"), (QStringList{kReboot, "shutdown [-c]"}));
}

// The request found after the hand-over, as it differs from the one the reboot was handed over for.
QString notActivating(const QString& difference)
{
    return "The request changed meanwhile: " + difference + ", so the request's state \"Activating\" is not written. "
           "What was done is kept (results stay recorded); check the request with STATUS.\n";
}
const QString kOtherBaseline = "\"UriBaseline\" reads \"" + kOtherUri + "\" where \"" + kUri + "\" was expected";
const QString kCancelled = "The scheduled reboot was cancelled: the request is not the one it was asked for.\n";

const DuringHandOverCase kDuringHandOver[] = {
    {"Unchanged", {}, Success, kRebootScheduled, "Activating", {kReboot}},
    // SET BASELINEURI from another process.
    {"ANewRequestSet", {{"RequestStatus", "Pending"}, {"UriBaseline", kOtherUri}}, GENERAL_FAILURE,
     notActivating("\"RequestStatus\" reads \"Pending\" where \"InstalledPendingReboot\" was expected, "
                   + kOtherBaseline) + kCancelled,
     "Pending", {kReboot, "shutdown [-c]"}},
    // A new request as the appliance spells its state (a take-over by an agent that does not wait
    // for the step at work).
    {"ANewRequestInTheAppliancesSpelling", {{"RequestStatus", "pending"}, {"UriBaseline", kOtherUri}}, GENERAL_FAILURE,
     notActivating("\"RequestStatus\" reads \"pending\" where \"InstalledPendingReboot\" was expected, "
                   + kOtherBaseline) + kCancelled,
     "pending",
     {kReboot, "shutdown [-c]"}},
    // Still "InstalledPendingReboot", but for another baseline.
    {"AnotherBaseline", {{"UriBaseline", kOtherUri}}, GENERAL_FAILURE,
     notActivating(kOtherBaseline) + kCancelled,
     "InstalledPendingReboot", {kReboot, "shutdown [-c]"}},
};
INSTANTIATE_TEST_SUITE_P(Agent, ActivateDuringHandOver, ::testing::ValuesIn(kDuringHandOver), orvtest::CaseName());

// While ACTIVATE hands the reboot over, the service's DEPLOYREBOOT of the same installed request
// does not start beside it: one reboot asked for, "Activating" written once.
TEST_F(AgentTest, TheServicesRebootWaitsForAnActivationAtWork)
{
    setStatus("InstalledPendingReboot");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaseline", kUri);
    setMember(kAgent, "LastBootUptime", boot.stamp());
    setMember(kAgent, "Mode", "autodeployreboot");
    const QString gate = root.file("/shutdown-gate");
    agent.setEnv("FAKE_SHUTDOWN_HOLD", gate);
    const QString output = root.file("/activate.out");
    QProcess activate;
    agent.prepareBackground(activate, {"/activate", "force"}, output);
    activate.start();
    ASSERT_TRUE(activate.waitForStarted(orvtest::kCeilingMs));
    ASSERT_TRUE(orvtest::waitUntil([&] { return !hostCalls("shutdown").isEmpty(); }));

    orvtest::AgentService service(agent);
    ASSERT_TRUE(service.start());
    // The service's log cuts long messages into trimmed lines: compared without white space.
    const QRegularExpression space("\\s");
    const QString begins = QStringLiteral("Activating is at work in another ORV ZELT process (process id %1, since ")
                               .arg(activate.processId())
                               .remove(space);
    const QString ends = QStringLiteral("): DEPLOYREBOOT does not start beside it. Wait until it has ended (STATUS shows "
                                        "the request), then run DEPLOYREBOOT again.")
                             .remove(space);
    const auto refused = [&] {
        for (QString message : agent.serviceLog().messages()) {
            message.remove(space);
            if (message.startsWith(begins) && message.endsWith(ends))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(orvtest::waitUntil(refused)) << agent.serviceLog().text().toStdString();
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(activate.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(service.stop(), 0);

    EXPECT_EQ(activate.exitCode(), Success);
    EXPECT_EQ(QString::fromUtf8(orvtest::readBytes(output)).toStdString(), kRebootScheduled.toStdString());
    EXPECT_EQ(status().toStdString(), "Activating");
    EXPECT_EQ(hostCalls("shutdown"), QStringList{kReboot});
}

}  // namespace
