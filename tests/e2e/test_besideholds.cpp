// Commands beside another process's hold: the writers' lock, or the record of a step at work,
// held by this test as a hung or busy agent process would hold them, or only looked at; and the
// service behind another holder of its work lock.

#include <QRegularExpression>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include "agentservice.h"
#include "e2etest.h"

namespace {

// A lock file of the agent's held by this process, with the holder's line it would write.
class HeldLockFile
{
public:
    HeldLockFile(const QString& path, const QByteArray& line, int operation = LOCK_EX)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_fd == -1 || ::flock(m_fd, operation | LOCK_NB) != 0)
            return;
        m_held = ::ftruncate(m_fd, 0) == 0 &&
                 ::write(m_fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
    }
    ~HeldLockFile() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_fd != -1)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    bool m_held = false;
};

class BesideHolds : public EndToEnd
{
};

using StepRecordLookedAt = BesideHolds;

// Another command looks at the record of the step at work (a shared hold, for as long as its look
// takes) at the moment STAGE claims it: no step is at work, so STAGE waits until the look has
// ended, and stages.
TEST_F(StepRecordLookedAt, StageIsNotRefusedByAnotherCommandsLook)
{
    HeldLockFile look(rig.root.file("/var/run/orvzelt_step.lock"), QByteArray(), LOCK_SH);
    ASSERT_TRUE(look.held());
    const qint64 agent = rig.agent.start({"/stage"}, rig.root.file("/stage.out"));
    ASSERT_GT(agent, 0);
    const QString waiting = "Another ORV ZELT process looks at " + rig.root.file("/var/run/orvzelt_step.lock") +
                            ": waiting until its look has ended";
    const orvtest::LogFile log = rig.agent.log();
    // The look ends once STAGE has met it (or STAGE has ended without waiting for it).
    ASSERT_TRUE(orvtest::waitUntil([&] { return log.contains(waiting) || ::kill(agent, 0) != 0; }));
    look.release();
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));

    EXPECT_TRUE(log.contains(waiting)) << orvtest::readBytes(rig.root.file("/stage.out")).toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged") << orvtest::readBytes(rig.root.file("/stage.out")).toStdString();
}

// A look stopped halfway (a STATUS stopped between its look and its end) keeps the record past the
// looks' ceiling: STAGE is refused, naming the looks and no step that is not there.
TEST_F(StepRecordLookedAt, AStalledLookIsToldAsALookNotAStep)
{
    rig.agent.setEnv("ORVZELT_TEST_LOOKS_CEILING_MS", "200");
    const QString record = rig.root.file("/var/run/orvzelt_step.lock");
    HeldLockFile look(record, QByteArray(), LOCK_SH);
    ASSERT_TRUE(look.held());
    const orvtest::AgentRun run = rig.agent.run({"/stage"});

    EXPECT_EQ(run.exitCode, 14);
    EXPECT_TRUE(run.output().contains("Other ORV ZELT processes kept looking at " + record +
                                    ": STAGE does not start beside them. Run STAGE again."))
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("is at work in another ORV ZELT process")) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using RemovalBesideTheLock = BesideHolds;

// Another process holds the writers' lock (a SET between its read and its write, a hung run):
// DEREGISTER removes nothing from under it, and says who holds the lock.
TEST_F(RemovalBesideTheLock, DeregisterRemovesNothingWhileAnotherProcessWrites)
{
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "3000");
    HeldLockFile held(rig.root.file("/var/run/orvzelt-writers.lock"),
                      QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    rig.fake.clearCalls();
    const orvtest::AgentRun ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(QStringLiteral("(process id %1, since 2024-05-01 10:00:00)").arg(::getpid())))
        << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith("The service is stopped and stays registered.\n")) << ran.output().toStdString();
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays";
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using RemovalAfterTheLook = BesideHolds;

// DEREGISTER looks at the record of the step at work before its STOP, and its STOP and the writers'
// lock may then keep it for minutes. A step claimed meanwhile that has not written its first state
// yet (a STAGE emptying the staging directory before "Staging") is at work when the provider would
// go: nothing is removed, and the refusal names the step.
TEST_F(RemovalAfterTheLook, NothingIsRemovedBesideAStepClaimedMeanwhile)
{
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "600000");
    auto writers = std::make_unique<HeldLockFile>(rig.root.file("/var/run/orvzelt-writers.lock"),
                                                  QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(writers->held());
    rig.fake.clearCalls();
    const QString outFile = rig.root.file("/deregister.out");
    const qint64 agent = rig.agent.start({"/deregister"}, outFile);
    ASSERT_GT(agent, 0);
    const orvtest::LogFile log = rig.agent.log();
    // The stop has ended: DEREGISTER's look at the step record lies behind it, its hold ahead.
    ASSERT_TRUE(orvtest::waitUntil([&] {
        return log.text().contains("Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service") ||
               orvtest::readBytes(outFile).contains("ORV ZELT is not running as a service") || ::kill(agent, 0) != 0;
    }));
    HeldLockFile step(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Staging " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(step.held());
    writers->release();
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));
    const std::string output = orvtest::readBytes(outFile).toStdString();

    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays\n" << output;
    EXPECT_NE(output.find("Staging is at work in another ORV ZELT process"), std::string::npos) << output;
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using ModeBesideAStep = BesideHolds;

// SET MODE=ondemand beside another process's step: refused, nothing written, and the advice is to
// run the SET again, never DEREGISTER, which would remove the provider, the request and the mode.
TEST_F(ModeBesideAStep, RefusalAdvisesTheSetNotDeregister)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Installing " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    const orvtest::AgentRun ran = run({"/set", "MODE=ondemand"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().startsWith(
        QStringLiteral("Installing is at work in another ORV ZELT process (process id %1, since 2024-05-01 10:00:00): "
                       "SET MODE=ondemand does not start beside it. Wait until it has ended (STATUS shows the "
                       "request), then run SET MODE=ondemand again.\n")
            .arg(::getpid())))
        << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("DEREGISTER")) << ran.output().toStdString();
    EXPECT_EQ(agentPage()["Mode"].toString(), "autostage");
}

using RefusedBesideAStep = BesideHolds;

// A command refused beside another process's step is refused before anything is written: not
// even the synchronisation's stamp of the agent's page.
TEST_F(RefusedBesideAStep, WritesNothing)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging");
    HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Staging " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    startInASecondAfterTheStamp();
    rig.fake.clearCalls();
    const orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(),
              QStringLiteral("Staging is at work in another ORV ZELT process (process id %1, since 2024-05-01 "
                             "10:00:00): DEPLOY does not start beside it. Wait until it has ended (STATUS shows the "
                             "request), then run DEPLOY again.\n")
                  .arg(::getpid())
                  .toStdString());
    EXPECT_EQ(rig.fake.calls("rawpatch").size() + rig.fake.calls("rawput").size(), 0);
}

using ClearingBesideAStep = BesideHolds;

// CLEARSTAGING beside another process's step at work (a STAGE copying into the agent's own folder,
// a DEPLOY's engine about to install from it): refused with 1, naming the step and its process,
// and nothing in the staging directory is emptied.
TEST_F(ClearingBesideAStep, EmptiesNothing)
{
    const QString own = rig.makeOwnFolder();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_TRUE(QDir().mkpath(own + "/x64"));
    orvtest::writeBytes(own + "/x64/package.zvexe", "staged");
    const struct {
        const char* state;
    } rows[] = {{"Staging"}, {"Installing"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.state);
        HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                          QByteArray(row.state) + " " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
        ASSERT_TRUE(held.held());
        const orvtest::AgentRun ran = run({"/clearstaging"});
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_EQ(ran.output().toStdString(),
                  QStringLiteral("%1 is at work in another ORV ZELT process (process id %2, since 2024-05-01 "
                                 "10:00:00): CLEARSTAGING does not start beside it. Wait until it has ended (STATUS "
                                 "shows the request), then run CLEARSTAGING again.\n")
                      .arg(QString::fromLatin1(row.state))
                      .arg(::getpid())
                      .toStdString());
        EXPECT_EQ(rig.stagedEntries(), QStringList({"x64/", "x64/package.zvexe"}));
        EXPECT_EQ(rig.requestStatus(), QString::fromLatin1(row.state));
    }
}

using ServiceBehindItsWorkLock = BesideHolds;

namespace {
// The automatic runs the service began, by the line each logs after its reads.
int automaticRuns(const orvtest::LogFile& log)
{
    return log.messages().filter(QRegularExpression("^mode=")).size();
}
const QString kWaiting = "The service's work lock %1 is held by another process (process id 4242, since 2024-05-01 "
                         "10:00:00): waiting for it";
}  // namespace

// A second service process holds the work lock past the wait: that turn runs nothing (an automatic
// run beside another would take on-demand runs for idle), says whose lock it is, and the next turn
// runs once the lock is free.
TEST_F(ServiceBehindItsWorkLock, SkipsTheTurnNamingTheHolderAndRunsTheNext)
{
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.001");
    const QString path = rig.root.file("/var/run/orvzeltd.lock");
    auto other = std::make_unique<HeldLockFile>(path, "4242 2024-05-01T10:00:00\n");
    ASSERT_TRUE(other->held());
    orvtest::AgentService service{rig.agent};
    ASSERT_TRUE(service.start());
    const orvtest::LogFile log = rig.agent.serviceLog();
    ASSERT_TRUE(service.waitForLog(QStringLiteral("The service's work lock %1 is held by another process (process id "
                                                  "4242, since 2024-05-01 10:00:00) past the wait: no automatic run "
                                                  "this turn; the next turn tries again")
                                       .arg(path)))
        << log.text().toStdString();
    EXPECT_EQ(log.levelOf(QStringLiteral("The service's work lock %1 is held by another process (process id 4242, "
                                         "since 2024-05-01 10:00:00) past the wait: no automatic run this turn; the "
                                         "next turn tries again")
                              .arg(path)),
              "[WARN]");
    EXPECT_EQ(automaticRuns(log), 0);
    other->release();
    ASSERT_TRUE(orvtest::waitUntil([&] { return automaticRuns(log) > 0; })) << log.text().toStdString();
    EXPECT_EQ(service.stop(), 0);
}

// The stop signal comes while the service waits for its work lock: the wait ends, and no run
// begins after it.
TEST_F(ServiceBehindItsWorkLock, EndsItsWaitAtTheStopSignal)
{
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    const QString path = rig.root.file("/var/run/orvzeltd.lock");
    HeldLockFile other(path, "4242 2024-05-01T10:00:00\n");
    ASSERT_TRUE(other.held());
    orvtest::AgentService service{rig.agent};
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog(kWaiting.arg(path))) << rig.agent.serviceLog().text().toStdString();
    // Ends inside the ceiling only when the signal ends the wait (an hour at this scale).
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(automaticRuns(rig.agent.serviceLog()), 0);
}

}  // namespace
