// The one writer of the request's state against the fake controller, inside a hold of the
// writers' lock: the hold reads the request afresh, and the state is written only over the very
// request its writer decided on, or, for a writer without a decision, a request where its row
// begins; otherwise nothing is written and the answer says what was found.

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "casename.h"
#include "interfacetest.h"
#include "orvtoolsapplication.h"
#include "orvtoolsconstants.h"
#include "requeststatewriter.h"
#include "testsupport.h"
#include "writerslock.h"

namespace {

// What a row of a table at namespace scope reaches of the fixture.
struct InterfaceTestAccess {
    CKVRInterface& cache;
    orvtest::FakeRest& fake;
    const QString& kFw;
    const QString& A;
};

// What a write answered, in words a table can hold.
struct Answer {
    QString kind;  // "Written", "OtherRequest", "Refused", "Unread", "LockNotHad", "ApplianceChanged"
    RetCode code;
    QString text;  // NotWritten::text(); empty when written
};

Answer answerOf(const CWriteAnswer& answer)
{
    return answer.visit([]() { return Answer{"Written", OK, QString()}; },
                        [](const NotWritten& notWritten) {
                            static const char* const kinds[] = {"OtherRequest", "Refused", "Unread", "LockNotHad", "ApplianceChanged"};
                            return Answer{kinds[static_cast<int>(notWritten.kind)], notWritten.code, notWritten.text()};
                        });
}

// A state's write: its state's answer; a written state whose resets were not written reads
// "Written, resets <kind>" with the resets' code and text with their way out.
Answer answerOf(const RequestStateAnswer& answer)
{
    Answer resets = answerOf(answer.resets);
    if (resets.kind == "Written")
        return answerOf(answer.state);
    answer.resets.visit([]() { return 0; },
                        [&resets](const NotWritten& notWritten) {
                            resets.text = notWritten.text(resetsWayOut());
                            return 0;
                        });
    return Answer{"Written, resets " + resets.kind, resets.code, resets.text};
}

const int kEngine = 4321;
const char kStaging[] = "/opt/orv/orvzelt/stagingdirectory";

struct WriterCase {
    const char* name;
    Step writer;
    bool begun;
    bool decided;           // the writer decided on the request as cached (its state, baseline, folder)
    const char* cached;     // "RequestStatus" when the request was first read
    const char* meanwhile;  // what another process wrote since: "Member=value"; null: nothing
    const char* state;      // the state written
    const char* kind;
    RetCode code;
    const char* stored;  // "RequestStatus" on the controller afterwards
    int engine;          // "ORVMAVOPID" afterwards, kEngine before: a write that ends an installation resets it
};

// clang-format off
const WriterCase kCases[] = {
    {"WritesOverItsDecision",            Step::Finish,     false, true,  "Installing", nullptr, "InstalledPendingReboot",
     "Written",      OK,              "InstalledPendingReboot", 0},
    {"ComparesTheStateWithoutCase",      Step::Finish,     false, true,  "Installing", "RequestStatus=installing", "InstallFailed",
     "Written",      OK,              "InstallFailed",          0},
    {"FindsANewStateAndWritesNothing",   Step::Finish,     false, true,  "Installing", "RequestStatus=Pending", "InstalledPendingReboot",
     "OtherRequest", GENERAL_FAILURE, "Pending",                kEngine},
    // The same state is another request when its baseline or its staging folder is another.
    {"FindsANewBaselineAndWritesNothing", Step::Stage,     true,  true,  "Staging", "UriBaseline=http://10.0.0.9/other.iso", "Staged",
     "OtherRequest", GENERAL_FAILURE, "Staging",                kEngine},
    {"FindsANewFolderAndWritesNothing",  Step::Stage,      true,  true,  "Staging", "StagingDirectory=/var/tmp/other", "Staged",
     "OtherRequest", GENERAL_FAILURE, "Staging",                kEngine},
    {"FindsAnotherEngineAndWritesNothing", Step::Finish,   false, true,  "Installing", "ORVMAVOPID=99", "InstallFailed",
     "OtherRequest", GENERAL_FAILURE, "Installing",             99},
    // A writer without a decision of its own writes over its row's states.
    {"ABegunStepOnlyOverItsFirstState",  Step::Stage,      true,  false, "Staging",   "RequestStatus=Staged", "StageFailed",
     "OtherRequest", GENERAL_FAILURE, "Staged",                 kEngine},
    {"AStepNotBegunOverItsStartStates",  Step::Stage,      false, false, "Staged",    nullptr, "StageFailed",
     "Written",      OK,              "StageFailed",            kEngine},
    {"ANewRequestNotOverAnInstallation", Step::NewRequest, false, false, "Activated", "RequestStatus=Installing", "Pending",
     "OtherRequest", GENERAL_FAILURE, "Installing",             kEngine},
    // The appliance's new request waits while an installation's results are not recorded.
    {"ATakeOverNotOverAnInstallation",   Step::TakeOver,   false, false, "Installing", nullptr, "Pending",
     "OtherRequest", GENERAL_FAILURE, "Installing",             kEngine},
    {"ATakeOverOfAFailedRequest",        Step::TakeOver,   false, false, "InstallFailed", nullptr, "Pending",
     "Written",      OK,              "Pending",                kEngine},
};
// clang-format on

class RequestStateWriter : public InterfaceTest
{
protected:
    RequestStateWriter() : InterfaceTest(QStringLiteral("registered")) {}

    // The REST tool's waits between its tries (5 s, then 10 s) at a hundredth.
    orvtest::ScopedEnv timeScale{"ORVZELT_TEST_TIME_SCALE", "0.01"};

    // The request in `state` on the controller, read by the cache.
    void cacheRead(const QString& state)
    {
        setMember(kSettings, "RequestStatus", state);
        setMember(kSettings, "MessageID", "Before");
        setMember(kSettings, "UriBaseline", "http://10.0.0.5/baselines/boot.iso");
        setMember(A, "StagingDirectory", root.file(kStaging));
        ASSERT_EQ(cache->initialize(ORVTOOLS_SETTINGS_NS), OK);
        ASSERT_EQ(cache->initialize(ORVTOOLS_NS), OK);
        fake.clearCalls();
    }
    int reads(const QString& page) const
    {
        int reads = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            reads += call["path"].toString() == page ? 1 : 0;
        return reads;
    }
    // What the cache read, as a step decides on it.
    DecidedRequest decidedAsCached()
    {
        return readRequest(*cache).visit([](const RequestFacts& facts) { return DecidedRequest::of(facts); },
                                         [](const RequestUnread&) { return DecidedRequest(); });
    }
};

TEST_F(RequestStateWriter, WritesOnlyOverTheRequestItsWriterDecidedOn)
{
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        start(QStringLiteral("registered"));
        setMember(A, "ORVMAVOPID", kEngine);
        ASSERT_NO_FATAL_FAILURE(cacheRead(c.cached));
        const std::optional<DecidedRequest> decided =
            c.decided ? std::optional<DecidedRequest>(decidedAsCached()) : std::nullopt;
        if (c.meanwhile) {
            const QStringList change = QString(c.meanwhile).split('=');
            bool number = false;
            const int value = change[1].toInt(&number);
            const QString page = change[0] == "RequestStatus" || change[0] == "UriBaseline" ? kSettings : A;
            if (number)
                setMember(page, change[0], value);
            else
                setMember(page, change[0], change[0] == "StagingDirectory" ? root.file(change[1]) : change[1]);
        }
        Answer answer;
        {
            CPagesHold hold(*cache);
            answer = answerOf(writeRequestState(hold, {c.writer, c.state, "Success", c.begun}, decided));
        }
        EXPECT_EQ(answer.kind, c.kind) << answer.text.toStdString();
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), c.stored);
        EXPECT_EQ(page(kSettings)["MessageID"].toString(), answer.kind == "Written" ? "Success" : "Before");
        // The hold reads each page afresh once.
        EXPECT_EQ(reads(kSettings), 1) << lines(calls());
        EXPECT_EQ(reads(A), 1) << lines(calls());
        EXPECT_EQ(page(A)["ORVMAVOPID"].toInt(), c.engine);
    }
}

// Each kind of a write that did not happen has its one wording, which names what was not written.
TEST_F(RequestStateWriter, EachWriteNotMadeSaysWhatAndWhy)
{
    RequestUnread unanswered{"Settings", GENERAL_FAILURE};
    RequestUnread broken{"ORVZELT", GENERAL_FAILURE, RequestUnread::Why::BrokenRule,
                         {"PollingIntervalInMinutes", "2", true, "is not a number of minutes from 5 to 1440"}};
    const RequestUnread lockNotHad{"Settings", GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {},
                                   "The lock ... could not be taken."};
    NotWritten refused = NotWritten::refused("\"Staged\"", REST_BAD_REQUEST);
    refused.found = "Staging";
    const struct {
        const char* name;
        NotWritten notWritten;
        const char* wayOut;
        const char* text;
    } rows[] = {
        {"OtherRequest",
         NotWritten::otherRequest("\"Staged\"", "\"RequestStatus\" reads \"Pending\" where \"Staging\" was expected",
                                  "Pending"),
         "",
         "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where \"Staging\" was expected, so "
         "\"Staged\" is not written. What was done is kept (results stay recorded); check the request with STATUS."},
        {"Refused",
         refused,
         "The staging is recorded: the next command writes \"Staged\".",
         "Failed to write \"Staged\" (code 20): \"RequestStatus\" still reads \"Staging\". The staging is recorded: "
         "the next command writes \"Staged\"."},
        {"Unread",
         NotWritten::unread("the engine's process id 77", unanswered),
         "",
         "The request could not be read afresh, so the engine's process id 77 is not written: the controller's page "
         "\"Settings\" did not answer a valid copy (code 1). Run the command again once the controller answers."},
        {"a page that breaks its rules",
         NotWritten::unread("\"Staged\"", broken),
         "",
         "The request could not be read afresh, so \"Staged\" is not written: the controller's page \"ORVZELT\" holds "
         "PollingIntervalInMinutes 2, which is not a number of minutes from 5 to 1440. Run the command again once "
         "the controller answers."},
        {"LockNotHad",
         NotWritten::lockNotHad("\"Staged\"", "The lock ... could not be taken."),
         "The staging is recorded.",
         "The lock ... could not be taken. The staging is recorded."},
        // A read refused for the writers' lock is told as the lock's refusal, never as a page unanswered.
        {"a read whose lock was not had",
         NotWritten::unread("\"Staged\"", lockNotHad),
         "The staging is recorded.",
         "The lock ... could not be taken. The staging is recorded."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.notWritten.text(row.wayOut).toStdString(), row.text);
    }
}

TEST_F(RequestStateWriter, ARequestThatCannotBeReadAfreshGetsNoState)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    refuse("rawget", kSettings);
    Answer answer;
    {
        CPagesHold hold(*cache);
        answer = answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "ORVMAVODeploymentFailed", false}));
    }
    EXPECT_EQ(answer.kind, "Unread");
    EXPECT_EQ(answer.code, GENERAL_FAILURE);
    EXPECT_TRUE(writes().isEmpty()) << lines(calls());
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "Installing");

    // A page that answers but breaks its rules is an answer of its own: its member and value.
    fake.setConfig(QJsonObject());
    start(QStringLiteral("registered"));
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    setMember(A, "PollingIntervalInMinutes", 2);
    {
        CPagesHold hold(*cache);
        answer = answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "ORVMAVODeploymentFailed", false}));
    }
    EXPECT_EQ(answer.kind, "Unread");
    EXPECT_EQ(answer.text.toStdString(),
              "The request could not be read afresh, so the request's state \"InstallFailed\" is not written: the "
              "controller's page \"ORVZELT\" holds PollingIntervalInMinutes 2, which is not a number of minutes from 5 to 1440. Run the "
              "command again once the controller answers.");
    EXPECT_TRUE(writes().isEmpty()) << lines(calls());
}

// A write whose answer was lost or unclear (here 500 after every try) is settled by reading its
// page again in the same hold: written when the page holds what was sent, else not written, told
// with what the page reads now (never what it read before the write), or that it could not be read
// again. A clear refusal (400) is not read again. One rule for every page a hold writes.
TEST_F(RequestStateWriter, ALostAnswerIsSettledByReadingThePageAgain)
{
    const orvtest::ScopedWaitHook noWaits([](int) {});  // the REST tool's waits between its tries
    const QJsonObject twoTasks = json(R"({"TaskSettings": [
        {"Properties": {"TaskResults": {"TaskState": "Pending", "MessageID": ""}}},
        {"Properties": {"TaskResults": {"TaskState": "Pending", "MessageID": ""}}}]})");
    const auto state = [this]() {
        CPagesHold hold(*cache);
        return answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "ORVMAVODeploymentFailed", false}));
    };
    const auto inventory = [this](const char* content) {
        CORVToolsSystemInventoryNS whole;
        if (const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(content))
            static_cast<CHIntent&>(whole) = *tree;
        CPagesHold hold(*cache);
        return answerOf(hold.writeInventory(whole, "the inventory"));
    };
    const auto taskResults = [this]() {
        // The second task's results; null leaves the first as the appliance has it.
        QSharedPointer<CHIntent> untouched(new CHIntent());
        untouched->amm("Properties", QStringLiteral("null"));
        const QSharedPointer<CHIntent> results = CHIntent::toHIntentFromJson(
            R"({"Properties": {"TaskResults": {"TaskState": "Running", "MessageID": ""}}})");
        CPagesHold hold(*cache);
        return answerOf(hold.writeTaskList(OS_HXTASKSETTINGS_NS, {untouched, results}, "the task's state"));
    };
    struct Row {
        const char* name;
        QString page;
        QJsonObject fault;      // the answer to every write of `page` (its put or patch)
        const char* meanwhile;  // "RequestStatus" another writer leaves right after the write
        bool readAgainFails;    // every read of `page` after the first answers 500
        std::function<Answer()> write;
        const char* kind;
        RetCode code;
        const char* text;  // NotWritten::text(); empty when written
        int reads;         // of `page`, from the hold's first on
    };
    const QJsonObject lost{{"status", 500}, {"applied", true}};
    const QJsonObject unclear{{"status", 500}};
    const QJsonObject refused{{"status", 400}};
    const Row rows[] = {
        {"TheStateTaken", kSettings, lost, nullptr, false, state, "Written", OK, "", 2},
        {"TheStateNotTakenAndAnotherWriterSinceTheCheck", kSettings, unclear, "Pending", false, state, "Refused",
         REST_INTERNAL_SERVER_ERROR,
         "Failed to write the request's state \"InstallFailed\" (code 17): \"RequestStatus\" still reads \"Pending\". "
         "Run the command again once the controller takes writes.",
         2},
        {"AClearRefusalIsNotReadAgain", kSettings, refused, nullptr, false, state, "Refused", REST_BAD_REQUEST,
         "Failed to write the request's state \"InstallFailed\" (code 20): \"RequestStatus\" still reads "
         "\"Installing\". Run the command again once the controller takes writes.",
         1},
        {"ThePageNotReadAgain", kSettings, lost, nullptr, true, state, "Refused", REST_INTERNAL_SERVER_ERROR,
         "Failed to write the request's state \"InstallFailed\" (code 17): the controller's page \"Settings\" could "
         "not be read again (code 1) to tell whether it took the write. Run the command again once the controller "
         "takes writes.",
         4},
        {"TheEmptiedInventoryTaken", kInventory, lost, nullptr, false, [&]() { return inventory("{}"); }, "Written", OK,
         "", 1},
        {"TheInventoryNotTaken", kInventory, unclear, nullptr, false,
         [&]() { return inventory(R"({"ComponentCount": 2, "NodeStatus": "ReadyToDeploy"})"); }, "Refused",
         REST_INTERNAL_SERVER_ERROR,
         "Failed to write the inventory (code 17). Run the command again once the controller takes writes.", 1},
        {"TheTaskResultsTaken", kHxTasks, lost, nullptr, false, taskResults, "Written", OK, "", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.setConfig(QJsonObject());
        start(QStringLiteral("registered"));
        fake.setResource(kInventory, json(R"({"ComponentCount": 1, "NodeStatus": "ReadyToDeploy"})"));
        fake.setResource(kHxTasks, twoTasks);
        ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
        QJsonObject fault = row.fault;
        fault.insert("cmd", row.page == kInventory ? "rawput" : "rawpatch");
        fault.insert("path", row.page);
        fake.addFault(fault);
        if (row.meanwhile) {
            fake.addTrigger(
                QJsonObject{{"cmd", "rawpatch"},
                            {"path", row.page},
                            {"times", 1},
                            {"patch", QJsonObject{{row.page, QJsonObject{{"RequestStatus", row.meanwhile}}}}}});
        }
        if (row.readAgainFails)
            fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", row.page}, {"skip", 1}, {"status", 500}});
        const Answer answer = row.write();
        EXPECT_EQ(answer.kind, row.kind) << answer.text.toStdString();
        EXPECT_EQ(answer.code, row.code);
        EXPECT_EQ(answer.text.toStdString(), row.text);
        int reads = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            reads += call["path"].toString() == row.page ? 1 : 0;
        EXPECT_EQ(reads, row.reads) << lines(calls());
    }
    // The lost answers' writes stand as sent.
    EXPECT_EQ(page(kHxTasks)["TaskSettings"].toArray().at(1)["Properties"]["TaskResults"]["TaskState"], "Running");
    EXPECT_EQ(page(kHxTasks)["TaskSettings"].toArray().at(0)["Properties"]["TaskResults"]["TaskState"], "Pending");
}

TEST_F(RequestStateWriter, AStateOutsideItsWritersRowIsAFault)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    CPagesHold hold(*cache);
    EXPECT_THROW(writeRequestState(hold, {Step::Finish, "Pending", QString(), false}), std::logic_error);
    EXPECT_THROW(writeRequestState(hold, {Step::ImportedState, "Bogus", QString(), false}), std::logic_error);
    EXPECT_TRUE(fake.calls().isEmpty());
}

// The members that belong to a state go with it: a new request's baseline in the state's one patch,
// the resets after it; when the request is found another, none of them.
TEST_F(RequestStateWriter, AStatesMembersAreWrittenOnlyWithIt)
{
    struct Row {
        const char* name;
        const char* meanwhile;
        const char* stored;
        bool selfUpdate;
        const char* lastBoot;
    };
    const Row rows[] = {
        {"written with the state", nullptr, "Activated", false, "None"},
        {"not written beside a new request", "Pending", "Pending", true, "20261215014500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(QStringLiteral("registered"));
        setMember(A, "IsSelfUpdate", true);
        setMember(A, "LastBootUptime", "20261215014500");
        ASSERT_NO_FATAL_FAILURE(cacheRead("Activating"));
        if (row.meanwhile)
            setMember(kSettings, "RequestStatus", row.meanwhile);
        const RequestStateWrite write{Step::Verify, "Activated", "Success", false, {}, {},
                                      {{"IsSelfUpdate", false}, {"LastBootUptime", QStringLiteral("None")}}};
        CPagesHold hold(*cache);
        (void)answerOf(writeRequestState(hold, write));
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), row.stored);
        EXPECT_EQ(page(A)["IsSelfUpdate"].toBool(), row.selfUpdate);
        EXPECT_EQ(page(A)["LastBootUptime"].toString(), row.lastBoot);
    }

    // The resets refused after the state: the state stands, and the answer says so beside the
    // resets' code and way out.
    start(QStringLiteral("registered"));
    setMember(A, "ORVMAVOPID", kEngine);
    setMember(A, "IsSelfUpdate", true);
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", A}, {"status", 500}});
    Answer refused;
    {
        CPagesHold hold(*cache);
        refused = answerOf(writeRequestState(
            hold, {Step::Finish, "InstalledPendingReboot", "Success", false, {}, {}, {{"IsSelfUpdate", false}}}));
    }
    EXPECT_EQ(refused.kind, "Written, resets Refused");
    EXPECT_EQ(refused.code, REST_INTERNAL_SERVER_ERROR);
    EXPECT_EQ(refused.text.toStdString(),
              "Failed to write \"ORVMAVOPID\", \"IsSelfUpdate\" beside the written state \"InstalledPendingReboot\" "
              "(code 17). The request's state stands: go on from it as STATUS says. These keep the request's earlier "
              "values, which no step goes by: the next STAGE and DEPLOY write their own.");
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "InstalledPendingReboot");
    EXPECT_EQ(page(A)["ORVMAVOPID"].toInt(), kEngine);

    // A new request: its state, baseline and version in one patch, which a refusal leaves whole.
    start(QStringLiteral("registered"));
    setMember(kSettings, "UriBaselineVersion", "2024.09.0 A");
    ASSERT_NO_FATAL_FAILURE(cacheRead("Activated"));
    const RequestStateWrite newRequest{Step::NewRequest, "Pending", QString(), false,
                                       {{"UriBaseline", QStringLiteral("http://10.0.0.5/baselines/next.iso")},
                                        {"UriBaselineVersion", QString()}}};
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kSettings}, {"status", 400}, {"times", 1}});
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(answerOf(writeRequestState(hold, newRequest)).kind, "Refused");
    }
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "Activated");
    EXPECT_EQ(page(kSettings)["UriBaseline"].toString(), "http://10.0.0.5/baselines/boot.iso");
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(answerOf(writeRequestState(hold, newRequest)).kind, "Written");
    }
    const QList<QJsonObject> patches = fake.calls("rawpatch");
    EXPECT_EQ(orvtest::payloadOf(patches.last())["body"].toObject(),
              QJsonObject({{"RequestStatus", "Pending"},
                           {"UriBaseline", "http://10.0.0.5/baselines/next.iso"},
                           {"UriBaselineVersion", ""}}));
}

// Inside one hold each page is read from the controller once, and its copy serves the later reads
// and writes of that hold; a second hold reads afresh.
TEST_F(RequestStateWriter, AHoldReadsEachPageOnceAndTheNextHoldAfresh)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    {
        CPagesHold hold(*cache);
        ASSERT_TRUE(hold.held());
        (void)hold.readState();
        (void)hold.readRequest();
        EXPECT_EQ(answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "Success", false})).kind, "Written");
    }
    EXPECT_EQ(reads(kSettings), 1) << lines(calls());
    EXPECT_EQ(reads(A), 1) << lines(calls());
    {
        CPagesHold hold(*cache);
        (void)hold.readState();
    }
    EXPECT_EQ(reads(kSettings), 2) << lines(calls());
}

// A hold is passed, never taken again beneath itself: a second one in the same process is a fault
// of the code.
TEST_F(RequestStateWriter, ASecondHoldBeneathTheFirstIsAFault)
{
    CPagesHold hold(*cache);
    ASSERT_TRUE(hold.held());
    EXPECT_THROW(CPagesHold again(*cache), std::logic_error);
    // The first hold still holds.
    EXPECT_TRUE(hold.held());
}

// The lock held by another (the test): the hold waits its ceiling, reads nothing and writes
// nothing, and every answer carries the lock's refusal.
TEST_F(RequestStateWriter, WithoutTheLockNothingIsReadOrWritten)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    const orvtest::ScopedEnv wait("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "0");
    const QString path = root.file("/var/run/orvzelt-writers.lock");
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_NE(other, -1);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    Answer answer;
    {
        CPagesHold hold(*cache);
        EXPECT_FALSE(hold.held());
        answer = answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "Success", false}));
    }
    ::close(other);
    EXPECT_EQ(answer.kind, "LockNotHad");
    EXPECT_EQ(answer.code, GENERAL_FAILURE);
    EXPECT_TRUE(answer.text.startsWith("The lock of the agent's pages " + path + " is held by another process"))
        << answer.text.toStdString();
    EXPECT_TRUE(fake.calls().isEmpty()) << lines(calls());
}

// Each writer of the agent's pages beside the request's state, with the lock held by another (the
// test): a hold whose lock was not had reads nothing, and the writer writes nothing through it. A
// writer that took no lock would write here.
struct LockedWriter {
    const char* name;
    // Lays what makes the writer write, then runs it in `hold`: its code.
    RetCode (*write)(InterfaceTestAccess& test, CPagesHold& hold);
};

ORVTEST_PRINT_BY_NAME(LockedWriter)

class EachWriter : public RequestStateWriter, public ::testing::WithParamInterface<LockedWriter>
{
};

TEST_P(EachWriter, WritesNothingWithoutTheLock)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Staged"));
    InterfaceTestAccess access{*cache, fake, kFw, A};
    const orvtest::ScopedEnv wait("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "0");
    const int other = ::open(QFile::encodeName(root.file("/var/run/orvzelt-writers.lock")).constData(),
                             O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_NE(other, -1);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    fake.clearCalls();
    RetCode written = OK;
    {
        CPagesHold hold(*cache);
        written = GetParam().write(access, hold);
    }
    ::close(other);
    EXPECT_NE(written, OK);
    EXPECT_TRUE(fake.calls("rawpatch").isEmpty() && fake.calls("rawput").isEmpty()) << lines(calls());
}

// clang-format off
const LockedWriter kLockedWriters[] = {
    // The appliance's pending request taken over.
    {"TheTakeOver", [](InterfaceTestAccess& t, CPagesHold& hold) {
         QJsonObject fw = t.fake.resource(t.kFw).toObject();
         fw.insert("InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
         t.fake.setResource(t.kFw, fw);
         t.cache.unInitialize(OS_SETTINGS_NS);
         return t.cache.syncOStoORVTools(hold);
     }},
    // The request's state mirrored into the appliance's page.
    {"TheMirror", [](InterfaceTestAccess&, CPagesHold& hold) {
         return hold.writeApplianceState("Staging", "Success", "the mirror")
             .visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; });
     }},
    // The service's "ServiceState".
    {"TheServiceState", [](InterfaceTestAccess&, CPagesHold& hold) {
         return CORVTOOLSApplication::setServiceState(hold, QStringLiteral("Running"));
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Locked, EachWriter, ::testing::ValuesIn(kLockedWriters), orvtest::CaseName());

// The lock's file is the agent's own: a link at its name is not followed (what it points at stays
// as it was), and another open of the file waits while it is held.
TEST_F(RequestStateWriter, TheLockIsAFileOfRootsAloneNeverALink)
{
    const QString path = root.file("/var/run/orvzelt-writers.lock");
    const QString target = root.file("/elsewhere");
    root.write("/elsewhere", "keep");
    ASSERT_TRUE(QFile::link(target, path));
    {
        const CWritersLock lock;
        ASSERT_TRUE(lock.held()) << lock.refusal().toStdString();
        struct stat atPath;
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &atPath), 0);
        EXPECT_TRUE(S_ISREG(atPath.st_mode));
        EXPECT_EQ(atPath.st_mode & 07777, 0600u);
        EXPECT_EQ(atPath.st_uid, ::geteuid());
        // Held: another open description of the file cannot lock it.
        const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW);
        ASSERT_NE(other, -1);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        ::close(other);
    }
    EXPECT_EQ(orvtest::readBytes(target), "keep");
    // Let go: the next holder gets it at once.
    const int other = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW);
    ASSERT_NE(other, -1);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// What stands at the lock's place, or the folder it lies in: a folder others may write, or
// another user's, refuses the lock (nothing is read or written, and the refusal says what to
// do); anything at the lock file's own name that is not a regular file of root's, with one name,
// that only root may write is moved aside and removed without following it, and a lock file of
// root's alone (0600) is made in its place.
struct LockPlace {
    const char* name;
    // Lays the row's folder or file at the lock's place `lock`, in the test root `root`.
    void (*lay)(const orvtest::TestRoot& root, const QString& lock);
    bool held;
    QStringList folderAfter;  // the lock folder's entries afterwards, the REST tool's lock aside
};

ORVTEST_PRINT_BY_NAME(LockPlace)

class LockPlaces : public RequestStateWriter, public ::testing::WithParamInterface<LockPlace>
{
};

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

TEST_P(LockPlaces, OnlyAFolderOfRootsAloneHoldsTheLock)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    const QString folder = root.file("/var/run");
    const QString path = folder + "/orvzelt-writers.lock";
    ASSERT_NO_FATAL_FAILURE(GetParam().lay(root, path));
    Answer answer;
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(hold.held(), GetParam().held);
        answer = answerOf(writeRequestState(hold, {Step::Finish, "InstallFailed", "Success", false}));
    }
    // The folder's mode back, for the lock file's look below and the root's removal.
    ::chmod(encoded(folder).constData(), 0755);
    if (!GetParam().held) {
        const QString refusal = "The lock of the agent's pages " + path + " could not be taken (its folder is not "
                                "root's alone): nothing is written. Run the command again once " + path +
                                " is a file of root's alone in a folder only root may write.";
        EXPECT_EQ(answer.kind, "LockNotHad");
        EXPECT_EQ(answer.code, GENERAL_FAILURE);
        EXPECT_EQ(answer.text, refusal);
        EXPECT_EQ(log.levelOf(refusal), "[ERROR]");
        EXPECT_TRUE(fake.calls().isEmpty()) << lines(calls());
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "Installing");
    } else {
        EXPECT_EQ(answer.kind, "Written") << answer.text.toStdString();
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "InstallFailed");
        struct stat atPath;
        ASSERT_EQ(::lstat(encoded(path).constData(), &atPath), 0);
        EXPECT_TRUE(S_ISREG(atPath.st_mode));
        EXPECT_EQ(atPath.st_mode & 07777, 0600u);
        EXPECT_EQ(atPath.st_uid, ::geteuid());
        EXPECT_EQ(atPath.st_nlink, 1u);
    }
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
    entries.removeAll("orvrest.lock");
    EXPECT_EQ(entries, GetParam().folderAfter);
    // Nothing was written through another name, nor made where a link led.
    for (const QString& entry : entries) {
        if (entry != "orvzelt-writers.lock") {
            EXPECT_EQ(orvtest::readBytes(folder + '/' + entry), "an earlier line\n") << entry.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(root.file("/made-through-the-link")));
}

void chmodFolder(const QString& lock, mode_t mode)
{
    ASSERT_EQ(::chmod(encoded(QFileInfo(lock).absolutePath()).constData(), mode), 0);
}
void layFile(const QString& lock, mode_t mode, uid_t owner)
{
    orvtest::writeBytes(lock, "an earlier line\n");
    ASSERT_EQ(::chmod(encoded(lock).constData(), mode), 0);
    ASSERT_EQ(::chown(encoded(lock).constData(), owner, owner), 0);
}

// clang-format off
const LockPlace kLockPlaces[] = {
    {"FolderOthersMayWrite", [](const orvtest::TestRoot&, const QString& lock) { chmodFolder(lock, 0777); },
     false, {}},
    {"FolderItsGroupMayWrite", [](const orvtest::TestRoot&, const QString& lock) { chmodFolder(lock, 0775); },
     false, {}},
    // As "/tmp" is: each may remove only their own, but anyone may make the lock's name first.
    {"FolderSticky", [](const orvtest::TestRoot&, const QString& lock) { chmodFolder(lock, 01777); },
     false, {}},
    {"FolderOfAnotherUser", [](const orvtest::TestRoot&, const QString& lock) {
         ASSERT_EQ(::chown(encoded(QFileInfo(lock).absolutePath()).constData(), 1000, 1000), 0);
     }, false, {}},
    // The folder's name may be a link (the machine's "/var/run" is one); where it leads counts.
    {"FolderALinkToOneOthersMayWrite", [](const orvtest::TestRoot& root, const QString& lock) {
         const QString folder = QFileInfo(lock).absolutePath();
         ASSERT_TRUE(QDir().mkpath(root.file("/shared")));
         ASSERT_EQ(::chmod(encoded(root.file("/shared")).constData(), 01777), 0);
         ASSERT_TRUE(QDir(folder).removeRecursively());
         ASSERT_TRUE(QFile::link(root.file("/shared"), folder));
     }, false, {}},
    {"FileOthersMayWrite", [](const orvtest::TestRoot&, const QString& lock) { layFile(lock, 0666, 0); },
     true, {"orvzelt-writers.lock"}},
    {"FileOfAnotherUser", [](const orvtest::TestRoot&, const QString& lock) { layFile(lock, 0600, 1000); },
     true, {"orvzelt-writers.lock"}},
    // A second name of the file: what is written through one is written through the other.
    {"FileWithASecondName", [](const orvtest::TestRoot&, const QString& lock) {
         layFile(lock, 0600, 0);
         ASSERT_EQ(::link(encoded(lock).constData(), encoded(lock + ".second").constData()), 0);
     }, true, {"orvzelt-writers.lock", "orvzelt-writers.lock.second"}},
    {"FileAFolder", [](const orvtest::TestRoot&, const QString& lock) {
         ASSERT_TRUE(QDir().mkpath(lock + "/inside"));
         orvtest::writeBytes(lock + "/inside/file", "kept nowhere");
     }, true, {"orvzelt-writers.lock"}},
    // A link to where nothing is yet: followed, it would make a file there.
    {"FileALinkToNothing", [](const orvtest::TestRoot& root, const QString& lock) {
         ASSERT_TRUE(QFile::link(root.file("/made-through-the-link"), lock));
     }, true, {"orvzelt-writers.lock"}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Locks, LockPlaces, ::testing::ValuesIn(kLockPlaces), orvtest::CaseName());

}  // namespace
