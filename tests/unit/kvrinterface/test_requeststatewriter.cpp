// The one writer of the request's state against the fake controller: it reads "RequestStatus"
// afresh once a wait came since the cache read it, and writes only while the request is still
// where its writer began; otherwise nothing is written and the outcome says what was found.

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "interfacetest.h"
#include "orvtoolsconstants.h"
#include "requeststatewriter.h"
#include "testsupport.h"
#include "writerslock.h"

namespace {

struct WriterCase {
    const char* name;
    Step writer;
    bool begun;
    const char* cached;     // "RequestStatus" when the cache read it
    const char* meanwhile;  // what another process wrote after that read; null: nothing
    bool waited;            // a wait came after the cache's read
    const char* state;      // the state written
    RequestStateOutcome::Kind kind;
    RetCode code;
    const char* stored;  // "RequestStatus" on the controller afterwards
    const char* found;
    int reads;  // reads of the request's page by the write
    int engine;  // "ORVMAVOPID" afterwards, kEngine before: a write that ends an installation resets it
};

const int kEngine = 4321;

// clang-format off
const WriterCase kCases[] = {
    // Another process may have written since any read made outside the writers' lock.
    {"WithoutAWaitStillReadsInsideTheLock", Step::Finish, false, "Installing", nullptr, false, "InstalledPendingReboot",
     RequestStateOutcome::Written, OK,              "InstalledPendingReboot", "Installing", 1, 0},
    {"AfterAWaitReadsAfresh",           Step::Finish, false, "Installing", nullptr,   true,  "InstalledPendingReboot",
     RequestStateOutcome::Written, OK,              "InstalledPendingReboot", "Installing", 1, 0},
    {"FindsANewRequestAndWritesNothing", Step::Finish, false, "Installing", "Pending", true,  "InstalledPendingReboot",
     RequestStateOutcome::Changed, GENERAL_FAILURE, "Pending",                "Pending",    1, kEngine},
    {"ComparesWithoutRegardToCase",     Step::Finish, false, "Installing", "installing", true, "InstallFailed",
     RequestStateOutcome::Written, OK,              "InstallFailed",          "installing", 1, 0},
    {"ABegunStepOnlyOverItsFirstState", Step::Stage,  true,  "Staging",    "Staged",  true,  "StageFailed",
     RequestStateOutcome::Changed, GENERAL_FAILURE, "Staged",                 "Staged",     1, kEngine},
    {"AStepNotBegunOverItsStartStates", Step::Stage,  false, "Staged",     nullptr,   true,  "StageFailed",
     RequestStateOutcome::Written, OK,              "StageFailed",            "Staged",     1, kEngine},
    {"ANewRequestNotOverAnInstallation", Step::NewRequest, false, "Activated", "Installing", true, "Pending",
     RequestStateOutcome::Changed, GENERAL_FAILURE, "Installing",             "Installing", 1, kEngine},
    // The appliance's new request waits while an installation's results are not recorded.
    {"ATakeOverNotOverAnInstallation",  Step::TakeOver, false, "Installing", nullptr, true, "Pending",
     RequestStateOutcome::Changed, GENERAL_FAILURE, "Installing",             "Installing", 1, kEngine},
    {"ATakeOverOfAFailedRequest",      Step::TakeOver, false, "InstallFailed", nullptr, true, "Pending",
     RequestStateOutcome::Written, OK,              "Pending",                "InstallFailed", 1, kEngine},
};
// clang-format on

class RequestStateWriter : public InterfaceTest
{
protected:
    RequestStateWriter() : InterfaceTest(QStringLiteral("registered")) {}

    // The request in `state` on the controller, read by the cache.
    void cacheRead(const QString& state)
    {
        setMember(kSettings, "RequestStatus", state);
        setMember(kSettings, "MessageID", "Before");
        ASSERT_EQ(cache->initialize(ORVTOOLS_SETTINGS_NS), OK);
        fake.clearCalls();
    }
    int requestReads() const
    {
        int reads = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            reads += call["path"].toString() == kSettings ? 1 : 0;
        return reads;
    }
};

TEST_F(RequestStateWriter, WritesOnlyOverTheStateItsWriterBeganFrom)
{
    for (const WriterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        start(QStringLiteral("registered"));
        setMember(A, "ORVMAVOPID", kEngine);
        ASSERT_NO_FATAL_FAILURE(cacheRead(c.cached));
        if (c.meanwhile)
            setMember(kSettings, "RequestStatus", c.meanwhile);
        if (c.waited)
            cache->noteWait();
        const RequestStateOutcome outcome = writeRequestState(*cache, {c.writer, c.state, "Success", c.begun});
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.found, c.found);
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), c.stored);
        EXPECT_EQ(page(kSettings)["MessageID"].toString(),
                  c.kind == RequestStateOutcome::Written ? "Success" : "Before");
        EXPECT_EQ(requestReads(), c.reads) << lines(calls());
        EXPECT_EQ(page(A)["ORVMAVOPID"].toInt(), c.engine);
        // A read made after the wait serves the next write as it is.
        fake.clearCalls();
        EXPECT_TRUE(cache->requestReadSinceWait());
    }
}

TEST_F(RequestStateWriter, SaysWhatItFoundAndWhereItsWriterBegan)
{
    const RequestStateWrite write{Step::Stage, "Staged", "Success", false};
    const RequestStateOutcome found{RequestStateOutcome::Changed, GENERAL_FAILURE, "Installing\n"};
    EXPECT_EQ(changedRequestText(write, found),
              "The request changed meanwhile: \"RequestStatus\" reads \"Installing\\n\" where \"Pending\" or "
              "\"Staged\" was expected, so \"Staged\" is not written. What was done is kept (results stay "
              "recorded); check the request with STATUS.");
}

TEST_F(RequestStateWriter, ARequestThatCannotBeReadAfreshGetsNoState)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    cache->noteWait();
    refuse("rawget", kSettings);
    const RequestStateOutcome outcome =
        writeRequestState(*cache, {Step::Finish, "InstallFailed", "ORVMAVODeploymentFailed", false});
    EXPECT_EQ(outcome.kind, RequestStateOutcome::Unread);
    EXPECT_NE(outcome.code, OK);
    EXPECT_TRUE(writes().isEmpty()) << lines(calls());
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "Installing");
}

TEST_F(RequestStateWriter, AStateOutsideItsWritersRowIsAFault)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    EXPECT_THROW(writeRequestState(*cache, {Step::Finish, "Pending", QString(), false}), std::logic_error);
    EXPECT_THROW(writeRequestState(*cache, {Step::ImportedState, "Bogus", QString(), false}), std::logic_error);
    EXPECT_TRUE(fake.calls().isEmpty());
}

// A reset goes with the state it belongs to, in the same check: written with it, or, when the
// request is found changed, not at all.
TEST_F(RequestStateWriter, AStatesResetsAreWrittenOnlyWithIt)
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
        ASSERT_EQ(cache->initialize(ORVTOOLS_NS), OK);
        if (row.meanwhile)
            setMember(kSettings, "RequestStatus", row.meanwhile);
        const RequestStateWrite write{Step::Verify, "Activated", "Success", false,
                                      {{"IsSelfUpdate", false}, {"LastBootUptime", "None"}}};
        writeRequestState(*cache, write);
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), row.stored);
        EXPECT_EQ(page(A)["IsSelfUpdate"].toBool(), row.selfUpdate);
        EXPECT_EQ(page(A)["LastBootUptime"].toString(), row.lastBoot);
    }
}

// Inside one hold of the writers' lock the request's page is read once: the read that a writer
// made under the lock serves the state's write.
TEST_F(RequestStateWriter, AReadUnderTheHoldServesTheWrite)
{
    ASSERT_NO_FATAL_FAILURE(cacheRead("Installing"));
    {
        const CWritersLock lock;
        ASSERT_TRUE(lock.held());
        cache->unInitialize(ORVTOOLS_SETTINGS_NS);
        ASSERT_EQ(cache->initialize(ORVTOOLS_SETTINGS_NS), OK);
        const RequestStateOutcome outcome = writeRequestState(*cache, {Step::Finish, "InstallFailed", "Success", false});
        EXPECT_EQ(outcome.kind, RequestStateOutcome::Written);
    }
    EXPECT_EQ(requestReads(), 1) << lines(calls());
    EXPECT_EQ(CWritersLock::currentHold(), 0u);
}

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

}  // namespace
