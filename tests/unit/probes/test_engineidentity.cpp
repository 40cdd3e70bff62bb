// Which process counts as the update engine: the one the agent started and recorded, by its start
// time, program and user; without a record, a process of the agent's user named as the engine.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

#include "agentservice.h"
#include "casename.h"
#include "global.h"
#include "processidentity.h"
#include "testsupport.h"

namespace {

const QString kRecord = QStringLiteral("/opt/orv/orvzelt/orvmavo.process");

// The agent's engine as an executable, or as a script that the agent started by its name in its
// folder (the interpreter's words then name it relative to its working directory).
enum class Process { AgentsEngine, AgentsScript, UsersProcessNamingTheEngine };
enum class Record { Kept, None, OtherProgram, OtherStartTime, OthersMayWrite };

struct IdentityCase {
    const char* name;
    Process process;
    Record record;
    bool engine;
};

ORVTEST_PRINT_BY_NAME(IdentityCase)

class EngineIdentity : public ::testing::TestWithParam<IdentityCase>
{
protected:
    // Another user's process whose arguments name the engine; its pid once it runs its program.
    qint64 startUsersProcess()
    {
        const QString notes =
            orvtest::nobodysFolder(root, QStringLiteral("/users/nobody")) + "/notes-orvmavo_bin_x64.txt";
        m_users.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), QStringLiteral("tail"), QStringLiteral("-F"), notes});
        if (!m_users.waitForStarted(orvtest::kCeilingMs))
            return 0;
        const qint64 pid = m_users.processId();
        const bool runsTail = orvtest::waitUntil(
            [&] { return orvtest::readBytes(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "tail"; });
        return runsTail ? pid : 0;
    }
    // The record as the agent writes it, for `pid` running `program`, changed as the case says.
    void writeRecord(Record record, qint64 pid, const QString& program)
    {
        if (record == Record::None)
            return;
        CGlobal::recordEngineProcess(pid, program);
        if (record == Record::Kept)
            return;
        EngineProcessRecord kept;
        ASSERT_TRUE(parseEngineRecord(orvtest::readBytes(root.file(kRecord)), kept));
        if (record == Record::OtherProgram)
            kept.program = root.file(QStringLiteral("/elsewhere/orvmavo_bin_x64"));
        else
            kept.startTime += 1;
        orvtest::writeBytes(root.file(kRecord), formatEngineRecord(kept));
        if (record == Record::OthersMayWrite) {
            ASSERT_EQ(::chmod(QFile::encodeName(root.file(kRecord)).constData(), 0666), 0);
        }
    }

    orvtest::TestRoot root;
    QProcess m_users;
};

TEST_P(EngineIdentity, OnlyTheAgentsOwnEngineCounts)
{
    const IdentityCase& c = GetParam();
    if (const QString why = orvtest::whyNoOtherUser();
        c.process == Process::UsersProcessNamingTheEngine && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(root.file(QStringLiteral("/opt/orv/orvzelt")));
    const QString folder = root.file(QStringLiteral("/stagingdirectory/x64"));
    std::unique_ptr<orvtest::EngineStandIn> standIn;
    qint64 pid = 0;
    if (c.process != Process::UsersProcessNamingTheEngine) {
        standIn.reset(new orvtest::EngineStandIn(folder, c.process == Process::AgentsScript
                                                             ? orvtest::EngineStandIn::Form::ScriptInItsFolder
                                                             : orvtest::EngineStandIn::Form::Executable));
        pid = standIn->pid();
    } else {
        pid = startUsersProcess();
    }
    ASSERT_GT(pid, 0);
    ASSERT_NO_FATAL_FAILURE(writeRecord(c.record, pid, folder + QStringLiteral("/orvmavo_bin_x64")));

    EXPECT_EQ(CGlobal::isUpdateEngineProcess(pid), c.engine);
    if (standIn)
        standIn->end();
    EXPECT_FALSE(CGlobal::isUpdateEngineProcess(pid)) << "an engine that ended";
    m_users.kill();
    m_users.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(
    Probes, EngineIdentity,
    ::testing::Values(
        IdentityCase{"TheEngineTheAgentStarted", Process::AgentsEngine, Record::Kept, true},
        IdentityCase{"ItsNumberRunningAnotherProgram", Process::AgentsEngine, Record::OtherProgram, false},
        IdentityCase{"TheScriptTheAgentStartedInItsFolder", Process::AgentsScript, Record::Kept, true},
        IdentityCase{"ItsNumberRunningAnotherScript", Process::AgentsScript, Record::OtherProgram, false},
        IdentityCase{"ItsNumberStartedAtAnotherTime", Process::AgentsEngine, Record::OtherStartTime, false},
        // An engine an earlier agent started: known by its name and user alone.
        IdentityCase{"WithoutARecordByItsName", Process::AgentsEngine, Record::None, true},
        IdentityCase{"ARecordOthersMayWriteIsNoRecord", Process::AgentsEngine, Record::OthersMayWrite, true},
        IdentityCase{"AnotherUsersProcessNamingTheEngine", Process::UsersProcessNamingTheEngine, Record::None, false},
        IdentityCase{"AnotherUsersProcessAtTheRecordedNumber", Process::UsersProcessNamingTheEngine, Record::Kept,
                     false}),
    orvtest::CaseName());

// The kernel's stat line: the name in parentheses may hold blanks and ")".
TEST(ProcessStartTime, IsField22CountedAfterTheName)
{
    struct Row {
        const char* stat;
        bool read;
        quint64 startTime;
    };
    const QByteArray tail = " S 1 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 491447 4825088 482\n";
    const Row rows[] = {
        {"4242 (sleep)", true, 491447},
        {"4242 (a b) c) d)", true, 491447},
        {"4242 sleep", false, 0},
        {"4242 (sleep) S 1 1", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stat);
        quint64 startTime = 7;
        const QByteArray stat = QByteArray(row.stat) + (QByteArray(row.stat).contains(" S ") ? QByteArray("\n") : tail);
        EXPECT_EQ(parseProcessStartTime(stat, startTime), row.read);
        EXPECT_EQ(startTime, row.read ? row.startTime : 7u);
    }
}

}  // namespace
