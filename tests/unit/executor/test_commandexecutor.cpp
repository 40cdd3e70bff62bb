// The command interface every executor shares: user messages on console and log, and the
// publication of a request's state to the controller and the appliance.

#include <QScopeGuard>

#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../kvrinterface/interfacetest.h"
#include "commandexecutor.h"
#include "stepatwork.h"

namespace {

// The least executor there is, to reach the base's operations.
class TestExecutor : public CCommandExecutor
{
public:
    TestExecutor(bool silent, bool nested, CKVRInterface& interface) : CCommandExecutor(silent, nested, interface) {}
    RetCode execute() override { return OK; }
};

class ExecutorMessages : public ::testing::Test
{
protected:
    // Makes the /bin folder under the test root, the folder the adapter was given.
    ExecutorMessages() { QDir().mkpath(root.file("/bin")); }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    CKVRAdapter adapter{root.file("/bin")};
    CKVRInterface cache{adapter};
};

// Eighty cases: 2 silent × 2 nested × 5 types × 2 simplify × 2 newline. The console shows the text
// only when neither quiet flag is set, while the log level depends on the type alone.
TEST_F(ExecutorMessages, ConsoleOnlyWhenNeitherQuietFlagIsSetLogByTypeAlways)
{
    // A row with an empty level expects the message never to appear in the log. Type 7 stands for
    // a value outside the named types.
    const struct {
        int type;
        const char* level;   // "" for never logged
    } types[] = {{CCommandExecutor::MSG_INFO, "[INFO]"},
                 {CCommandExecutor::MSG_ERROR, "[ERROR]"},
                 {CCommandExecutor::MSG_WARNING, "[WARN]"},
                 {CCommandExecutor::MSG_CONSOLE_ONLY, ""},
                 {7, ""}};
    // A running number makes each case's text unique, so levelOf(shown) can only find the line
    // this case wrote and never one left by an earlier case.
    int number = 0;
    for (const bool silent : {false, true}) {
        for (const bool nested : {false, true}) {
            for (const auto& type : types) {
                for (const bool simplify : {false, true}) {
                    for (const bool newline : {false, true}) {
                        ++number;
                        // Case 3, for example, sends "  case 3:\n two  words ". With simplify set,
                        // the expected text is "case 3: two words": outer blanks are dropped and
                        // inner runs of whitespace become one space.
                        const QString message = QStringLiteral("  case %1:\n two  words ").arg(number);
                        const QString shown = simplify ? QStringLiteral("case %1: two words").arg(number) : message;
                        TestExecutor executor(silent, nested, cache);
                        const QByteArray printed = orvtest::captureStdout([&] {
                            executor.printUserMessage(message, simplify, newline,
                                                      static_cast<CCommandExecutor::MsgType>(type.type));
                        });
                        // The newline flag only adds "\n" to the console output; the log is
                        // searched by the shown text without it.
                        const QString console = silent || nested ? QString() : shown + (newline ? "\n" : "");
                        const std::string trace = QStringLiteral("silent %1 nested %2 type %3 simplify %4 newline %5")
                                                      .arg(silent).arg(nested).arg(type.type).arg(simplify).arg(newline)
                                                      .toStdString();
                        EXPECT_EQ(QString::fromUtf8(printed), console) << trace;
                        // Checked for every flag combination, so silent and nested never change
                        // what reaches the log or at which level.
                        EXPECT_EQ(log.levelOf(shown).toStdString(), type.level) << trace;
                    }
                }
            }
        }
    }
    // Log lines written by the executor carry this tag.
    EXPECT_TRUE(log.text().contains("[commandexecutor:"));
}

// Setting parameters does not change the base's answer. isCommandAllowed has to throw this exact
// text rather than return a code.
TEST_F(ExecutorMessages, TheBaseAnswersNoPreconditionAndIgnoresParameters)
{
    TestExecutor executor(false, false, cache);
    QList<QSharedPointer<CHIntent> > parameters;
    parameters << QSharedPointer<CHIntent>(new CHIntent(QStringLiteral("parameter")));
    executor.setParameterList(parameters);
    try {
        executor.isCommandAllowed();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "isCommandAllowed() is not implemented");
    }
}

// A request's state published against the fake controller: the administrator's request, and the
// appliance's after it was taken over.
class PublishState : public InterfaceTest
{
protected:
    PublishState() : InterfaceTest(QStringLiteral("registered")) {}

    // The appliance's pending request, taken over by the agent, whose `stager` has begun staging.
    void applianceRequestInProgress(bool quiet = false)
    {
        // Starts the appliance's request as pending.
        start(QStringLiteral("pending"));
        stager.reset(new TestExecutor(quiet, false, *cache));
        {
            // This hold ends at the closing brace, before decided opens a hold of its own.
            CPagesHold hold(*cache);
            ASSERT_EQ(cache->syncFromKVR(hold, true, true), OK);
        }
        // Asserted so a test never goes on with no run to begin or end.
        stagerRun = decided(*stager, Step::Stage);
        ASSERT_TRUE(stagerRun);
        CPagesHold hold(*cache);
        // Beginning the stage moves the appliance's state to "Staging", as the next line checks.
        ASSERT_EQ(stagerRun->begin(hold, Step::Stage), OK);
        ASSERT_EQ(applianceState(), "Staging");
        // Clears the call record so each test sees only the calls made after this setup.
        fake.clearCalls();
    }
    // A run of `step` as a command makes it: decided inside a hold.
    std::optional<CStepRun> decided(CCommandExecutor& executor, Step step)
    {
        // decide needs a hold for the whole decision; run stays empty if decide leaves it unset,
        // and callers assert on it.
        CPagesHold hold(*cache);
        std::optional<CStepRun> run;
        EXPECT_EQ(executor.decide(hold, step, run), OK);
        return run;
    }
    // `reached` published by a run of `step` (a new one when none is given), in a hold of its own.
    RetCode end(CCommandExecutor& executor, Step step, DeployStatus reached, RetCode code, const QString& text,
                std::optional<CStepRun>* given = nullptr)
    {
        // When a run is given, that run is ended, so a run already claimed or begun is finished
        // instead of a fresh one being decided.
        std::optional<CStepRun> own;
        std::optional<CStepRun>& run = given ? *given : own;
        if (!run)
            run = decided(executor, step);
        // The hold taken by decided has ended by this point, and end runs in this separate hold.
        CPagesHold hold(*cache);
        return run->end(hold, step, reached, code, text);
    }
    // The administrator's request in `state`, as the controller holds it before the cache reads it.
    void administratorsRequestIn(const QString& state) { setMember(kSettings, "RequestStatus", state); }
    // The members of the patches sent to the agent's settings, in order, as "member=value".
    QStringList settingsWrites() const
    {
        QStringList written;
        // Only rawpatch calls whose path is the agent's settings count.
        for (const QJsonObject& call : fake.calls("rawpatch")) {
            if (call["path"].toString() != kSettings)
                continue;
            const QJsonObject body = json(call["payload_text"].toString().toUtf8())["body"].toObject();
            // Within one patch, QJsonObject::keys() comes back sorted, so only the order across
            // patches reflects the order in which writes were sent.
            for (const QString& member : body.keys())
                written << member + "=" + body[member].toString();
        }
        return written;
    }
    int settingsReads() const
    {
        int reads = 0;
        // Counts rawget calls to the agent's settings path.
        for (const QJsonObject& call : fake.calls("rawget"))
            reads += call["path"].toString() == kSettings ? 1 : 0;
        return reads;
    }
    QString stepRecord() const { return root.file("/var/run/orvzelt_step.lock"); }
    // Whether a claim of the step at work holds its record (this process's own included: a lock of
    // another open of the file).
    bool stepClaimed() const
    {
        // A fresh open gets its own open file description, so flock conflicts even with a lock
        // held by this process. A missing record, or a symlink refused by O_NOFOLLOW, counts as
        // not claimed.
        const int fd = ::open(QFile::encodeName(stepRecord()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // The lock is held elsewhere only when the attempt fails with EWOULDBLOCK; any other
        // failure also reads as not claimed.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return held;
    }
    bool applianceTouched() const
    {
        // True as soon as any recorded call's text contains S.
        for (const QString& call : calls()) {
            if (call.contains(S))
                return true;
        }
        return false;
    }

    // Set by applianceRequestInProgress and kept for the test body. It is reset on each call, so
    // loops may set it up again.
    std::unique_ptr<TestExecutor> stager;
    std::optional<CStepRun> stagerRun;
};

TEST_F(PublishState, CodesWithoutAMessageIdChangeNothing)
{
    administratorsRequestIn("Pending");
    // Neither code carries a message id, so nothing is published, yet end still returns the code
    // and logs it.
    for (const RetCode code : {OK, NOTHING_TO_RECOVER}) {
        TestExecutor executor(false, false, *cache);
        std::optional<CStepRun> run = decided(executor, Step::Stage);
        // The claim is taken first so the test can show that ending releases it even though
        // nothing is written.
        ASSERT_EQ(run->claim(Step::Stage), OK);
        ASSERT_TRUE(stepClaimed());
        fake.clearCalls();
        EXPECT_EQ(end(executor, Step::Stage, DeployStatus::Staged, code, "staged", &run), code);
        EXPECT_TRUE(log.contains(QStringLiteral("retCode=%1").arg(code)));
        // Nothing written, and the step ended all the same: its claim goes with it.
        EXPECT_FALSE(stepClaimed()) << code;
    }
    // No call was sent in either pass of the loop.
    EXPECT_TRUE(fake.calls().isEmpty());
    // The log still records an empty message id.
    EXPECT_TRUE(log.contains("messageID="));
}

// A record that cannot be taken (its folder open to others) could not show the work to another
// process: the step does not begin and the work in the staging folder does not start, each told
// why and what to do, nothing written.
TEST_F(PublishState, ARecordThatCannotBeTakenRefusesTheWork)
{
    administratorsRequestIn("Pending");
    TestExecutor executor(false, false, *cache);
    std::optional<CStepRun> run = decided(executor, Step::Stage);
    ASSERT_TRUE(run);
    fake.clearCalls();
    const QByteArray folder = QFile::encodeName(root.file("/var/run"));
    CPagesHold hold(*cache);
    ASSERT_TRUE(hold.held());
    // A folder writable by others means the step record cannot be taken, which is the case under
    // test.
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    // Restores the mode on scope exit, so later tests get a usable folder even if an assertion
    // fails here.
    const auto modeBack = qScopeGuard([&folder] { ::chmod(folder.constData(), 0755); });
    RetCode result = OK;
    // The refusal is printed on stdout and captured here.
    const QByteArray printed = orvtest::captureStdout([&] { result = run->begin(hold, Step::Stage); });
    const QString stepRefusal = "The record " + stepRecord() + " could not be taken (its folder is not root's "
                                "alone): STAGE does not start without it, and nothing is written. Run STAGE again "
                                "once " + stepRecord() + " is a file of root's alone in a folder only root may write.";
    EXPECT_EQ(result, COMMAND_NOT_ALLOWED);
    EXPECT_EQ(QString::fromUtf8(printed).toStdString(), (stepRefusal + "\n").toStdString());
    EXPECT_FALSE(run->hasBegun(Step::Stage));
    EXPECT_TRUE(fake.calls().isEmpty()) << lines(calls());
    // Because begin refused, the request status keeps its earlier value.
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Pending");

    const QString folderRecord = root.file("/var/run/orvzelt_staging.lock");
    // Built while the folder is still open to others, so the staging record is refused the same
    // way and with the same form of text.
    const CStagingAtWork staging(QStringLiteral("CLEARSTAGING"), [](const QString&) {}, 0);
    EXPECT_TRUE(staging.refused());
    EXPECT_EQ(CStagingAtWork::refusalText(staging.other(), QStringLiteral("CLEARSTAGING")).toStdString(),
              ("The record " + folderRecord + " could not be taken (its folder is not root's alone): CLEARSTAGING "
               "does not start without it, and nothing is written. Run CLEARSTAGING again once " + folderRecord +
               " is a file of root's alone in a folder only root may write.")
                  .toStdString());
}

TEST_F(PublishState, AdministratorsRequestGetsTheIdBeforeTheState)
{
    administratorsRequestIn("Pending");
    TestExecutor executor(false, false, *cache);
    // Ending with Success publishes both the message id and the new state to the agent's settings.
    EXPECT_EQ(end(executor, Step::Stage, DeployStatus::Staged, Success, "staged"), OK);
    // The id must be sent before the state; the appliance's pages are not written.
    EXPECT_EQ(lines(settingsWrites()), lines({"MessageID=Success", "RequestStatus=Staged"}));
    EXPECT_FALSE(applianceTouched());
    EXPECT_TRUE(log.contains("retCode=32"));
    EXPECT_TRUE(log.contains("messageID=Success"));
}

TEST_F(PublishState, RefusedIdWriteStopsThereWithTheCallersCode)
{
    applianceRequestInProgress();
    // Only the first patch of the settings fails with 400; later ones would succeed.
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", "*/settings"}, {"status", 400}, {"times", 1}});
    CPagesHold hold(*cache);
    // fail returns the caller's code, not a code for the refused write.
    EXPECT_EQ(stagerRun->fail(hold, Step::Stage, ORVMAVOInventoryFailed, "inventory failed"),
              ORVMAVOInventoryFailed);
    // Exactly one patch was tried: the id write failed and the state write never followed.
    EXPECT_EQ(lines(writes()), lines({"rawpatch " + kSettings}));
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Staging");
    EXPECT_TRUE(writes().filter(S).isEmpty()) << "the appliance's page read, never written";
    // The failure is logged at INFO level.
    EXPECT_EQ(log.levelOf("Failed to set state & message\n"), "[INFO]");
}

TEST_F(PublishState, EqualValuesSendNoWriteButStillMirror)
{
    applianceRequestInProgress();
    // The first run publishes "Staged", so the second run below meets equal values.
    ASSERT_EQ(end(*stager, Step::Stage, DeployStatus::Staged, Success, "staged", &stagerRun), OK);
    TestExecutor again(false, false, *cache);
    std::optional<CStepRun> run = decided(again, Step::Stage);
    fake.clearCalls();
    // Taken before the second end, so the mirror's timestamp must be this time or later.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(end(again, Step::Stage, DeployStatus::Staged, Success, "staged", &run), OK);
    // No settings patch is sent because the values are unchanged, but the kFw page is still
    // patched with a fresh timestamp.
    EXPECT_TRUE(settingsWrites().isEmpty());
    EXPECT_EQ(lines(writes()), lines({"rawpatch " + kFw}));
    EXPECT_TRUE(isTimeSince(page(kFw)["InstallState"].toObject()["InstalledStateTimestamp"].toString(), before));
}

TEST_F(PublishState, ChangedApplianceRequestFailsTheAgentsRequest)
{
    const QString message = "Operation request was changed unexpectedly while processing previous request";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        applianceRequestInProgress(quiet);
        // The appliance's request goes back to Pending after staging has begun, so at the end the
        // agent finds it changed.
        setApplianceState("Pending");
        RetCode result = OK;
        const QByteArray printed =
            orvtest::captureStdout([&] { result = end(*stager, Step::Stage, DeployStatus::Staged, Success, "", &stagerRun); });
        // The agent's own request is failed ("StageFailed") and the end returns
        // StateChangedInServerSettings.
        EXPECT_EQ(result, StateChangedInServerSettings);
        EXPECT_EQ(page(kSettings)["RequestStatus"], "StageFailed");
        // A quiet stager prints nothing, but the message is logged at ERROR level in both passes.
        EXPECT_EQ(QString::fromUtf8(printed), quiet ? QString() : message + "\n");
        EXPECT_EQ(log.levelOf(message), "[ERROR]");
    }
}

TEST_F(PublishState, ATextIsShownOnlyOnceItsStateIsPublished)
{
    const QString shown = "Deployment failed: no room";
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "write refused" : "published");
        administratorsRequestIn("Staged");
        // Run after the controller's page is set at the line above, before a new run is decided
        // against it.
        cache->unInitialize(ORVTOOLS_SETTINGS_NS);
        if (refused)
            fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", "*/settings"}, {"status", 400}, {"times", 1}});
        TestExecutor executor(false, false, *cache);
        std::optional<CStepRun> run = decided(executor, Step::Install);
        RetCode result = OK;
        const QByteArray printed = orvtest::captureStdout([&] {
            // The text has doubled spaces, a tab and a trailing newline; once shown, it reads as
            // in `shown`.
            result = end(executor, Step::Install, DeployStatus::InstallFailed, FileCopyError,
                         "Deployment  failed:\tno room\n", &run);
        });
        // When the write is refused, end returns the caller's FileCopyError; otherwise it returns
        // OK.
        EXPECT_EQ(result, refused ? FileCopyError : OK);
        EXPECT_EQ(page(kSettings)["RequestStatus"], refused ? QJsonValue("Staged") : QJsonValue("InstallFailed"));
        // A failed twin not written is told as a write that did not happen, never with its text.
        const QString notWritten = "Failed to write the request's state \"InstallFailed\" (code 20): "
                                   "\"RequestStatus\" still reads \"Staged\". Run the command again once the "
                                   "controller takes writes.";
        EXPECT_EQ(QString::fromUtf8(printed), (refused ? notWritten : shown) + "\n");
        // The step's own text is never logged when its state was not written.
        EXPECT_EQ(log.levelOf(shown), refused ? "" : "[ERROR]");
        if (refused) {
            EXPECT_EQ(log.levelOf(notWritten), "[ERROR]");
        }
    }
}

// The appliance's page does not answer at a step's outcome: the agent's state stands, the mirror
// not made is told with its code, and the next synchronisation makes it.
TEST_F(PublishState, AMirrorNotMadeIsToldBesideTheStateThatStands)
{
    applianceRequestInProgress();
    // Reads of the kFw page are refused, so the state cannot be mirrored there.
    refuse("rawget", kFw);
    RetCode result = GENERAL_FAILURE;
    const QByteArray printed =
        orvtest::captureStdout([&] { result = end(*stager, Step::Stage, DeployStatus::Staged, Success, "staged", &stagerRun); });
    // The mirror failing does not fail the step: the result stays OK and "Staged" is written to
    // the settings.
    EXPECT_EQ(result, OK);
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Staged");
    // The step's text prints first, then the notice that the mirror was not written.
    EXPECT_EQ(QString::fromUtf8(printed).toStdString(),
              "staged\nThe request could not be read afresh, so the mirror of the request's state \"Staged\" in the management "
              "appliance's page is not written: the controller's page \"OrvServerSettings\" did not answer a valid copy "
              "(code 20). The request's state stands: the next command's synchronisation (STATUS will do) mirrors it "
              "into the management appliance's page.\n");
    EXPECT_TRUE(writes().filter(S).isEmpty());
}

}  // namespace
