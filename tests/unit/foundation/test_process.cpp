#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "casename.h"
#include "global.h"
#include "safefiles.h"
#include "testsupport.h"

namespace {

const QStringList sh(const char* script) { return QStringList() << QStringLiteral("-c") << QString::fromUtf8(script); }

TEST(RunChild, RunsInItsWorkingFolder)
{
    QTemporaryDir dir;
    const ChildResult run = CGlobal::runChild(dir.path(), QStringLiteral("pwd"), QStringList(), orvtest::kCeilingMs);
    ASSERT_TRUE(run.exited());
    EXPECT_EQ(run.out, QFile::encodeName(dir.path()));
}

// The run ends when its child does, with all it wrote, even while a process the child left behind
// keeps its output open (as a service an init script starts does).
TEST(RunChild, EndsWithItsChildWhateverHoldsItsOutput)
{
    QTemporaryDir dir;
    const QString leftRecord = dir.filePath(QStringLiteral("left"));
    const auto leftBehind = [&leftRecord] {
        return static_cast<pid_t>(orvtest::readBytes(leftRecord).trimmed().toLong());
    };
    // The process left behind ends with the test, however the test ends.
    const auto endLeft = qScopeGuard([&leftBehind] {
        if (const pid_t left = leftBehind(); left > 0)
            ::kill(left, SIGKILL);
    });
    const ChildResult run = CGlobal::runChild(dir.path(), QStringLiteral("sh"),
                                              sh("echo started; sleep 600 & echo $! > left; echo done"),
                                              orvtest::kCeilingMs);
    ASSERT_GT(leftBehind(), 0);
    ASSERT_TRUE(run.exited()) << run.describe().toStdString();
    EXPECT_EQ(run.out, QByteArray("started\ndone"));
}

// How a run ended, as runChild answers it and as the log tells it. Only a child that exited has
// an exit code and outputs.
struct EndCase {
    const char* name;
    const char* program;
    const char* script;  // the argument of "sh -c"; none for another program
    int msecs;           // a child that outlasts it would live past the test's ceiling
    qint64 outputCap;
    bool started;
    bool timedOut;
    bool crashed;
    int signalNumber;
    bool pastOutputCap;
    int exitCode;
    const char* out;
    const char* err;
    const char* described;
};

class ChildEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(ChildEnd, TheResultTellsHowTheRunEnded)
{
    const EndCase& c = GetParam();
    const QStringList arguments =
        c.script ? sh(c.script) : QStringList{QString::number(2 * orvtest::kCeilingMs / 1000)};
    QElapsedTimer timer;
    timer.start();
    const ChildResult run = CGlobal::runChild(QString(), QString::fromUtf8(c.program), arguments, c.msecs, c.outputCap);
    // A child that outlives its time-out is given all of it, however busy the machine, and is then
    // ended rather than waited out.
    if (c.timedOut) {
        EXPECT_GE(timer.elapsed(), c.msecs);
        EXPECT_LT(timer.elapsed(), orvtest::kCeilingMs);
    }
    EXPECT_EQ(run.end != ChildResult::End::NotStarted, c.started);
    EXPECT_EQ(run.end == ChildResult::End::TimedOut, c.timedOut);
    EXPECT_EQ(run.end == ChildResult::End::Crashed, c.crashed);
    EXPECT_EQ(run.signalNumber, c.signalNumber);
    EXPECT_EQ(run.end == ChildResult::End::PastOutputCap, c.pastOutputCap);
    EXPECT_EQ(run.exited(), c.started && !c.timedOut && !c.crashed && !c.pastOutputCap);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, QByteArray(c.out));
    EXPECT_EQ(run.err, QByteArray(c.err));
    EXPECT_EQ(run.describe(), QString::fromUtf8(c.described));
}

const qint64 kToolCap = CGlobal::HOST_TOOL_OUTPUT_CAP;
const EndCase kEndCases[] = {
    {"MissingProgram", "/no/such/program", nullptr, orvtest::kCeilingMs, kToolCap, false, false, false, 0, false, -1,
     "", "", "program could not be started"},
    {"NotOnTheSearchPath", "no-such-tool", nullptr, orvtest::kCeilingMs, kToolCap, false, false, false, 0, false, -1,
     "", "", "no-such-tool could not be started"},
    {"TimedOut", "sleep", nullptr, 1000, kToolCap, true, true, false, 0, false, -1, "", "",
     "sleep did not finish in time and was stopped"},
    {"CrashedBySignal", "sh", "echo partial; kill -SEGV $$", orvtest::kCeilingMs, kToolCap, true, false, true, SIGSEGV,
     false, -1, "", "", "sh was ended by signal 11"},
    {"PastItsOutputCap", "sh", "head -c 100 /dev/zero; exit 0", orvtest::kCeilingMs, 10, true, false, false, 0, true,
     -1, "", "", "sh was stopped for writing too much output"},
    {"ExitZero", "sh", "printf '  word \\n'", orvtest::kCeilingMs, kToolCap, true, false, false, 0, false, 0, "word",
     "", "sh exited with 0"},
    // Its error output follows, trimmed and with secrets masked.
    {"ExitThree", "sh", "echo out; echo ' {\"password\":\"hunter2\"} ' >&2; exit 3", orvtest::kCeilingMs, kToolCap,
     true, false, false, 0, false, 3, "out", R"({"password":"hunter2"})", R"(sh exited with 3: {"password":"****"})"},
};
INSTANTIATE_TEST_SUITE_P(RunChild, ChildEnd, ::testing::ValuesIn(kEndCases), orvtest::CaseName());

TEST(ChildProcess, DetachedChildOutlivesTheCall)
{
    QTemporaryDir dir;
    qint64 pid = 0;
    ASSERT_TRUE(
        CGlobal::runProcessDetached(dir.path(), QStringLiteral("sh"), sh("echo $$ > started; exec sleep 600"), pid));
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(CGlobal::isProcessRunning(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    qint64 unchanged = 5;
    EXPECT_FALSE(CGlobal::runProcessDetached(dir.path(), QStringLiteral("/no/such/program"), QStringList(), unchanged));
    EXPECT_EQ(unchanged, 5);
}

// Qt's detached start goes on in the caller's folder when it cannot enter the one asked for: a
// program named relative to that folder would be the caller's. None is started, wherever it lies.
TEST(ChildProcess, ADetachedProgramNamedRelativeToItsFolderIsNeverStarted)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    QTemporaryDir callers;
    orvtest::writeBytes(callers.filePath(QStringLiteral("prog")), "#!/bin/sh\ntouch ran\n");
    ASSERT_TRUE(QFile::setPermissions(callers.filePath(QStringLiteral("prog")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const CWorkingDirectoryGuard back;
    ASSERT_TRUE(QDir::setCurrent(callers.path()));
    for (const QString& folder : {root.file(QStringLiteral("/gone")), callers.path()}) {
        qint64 pid = 5;
        EXPECT_FALSE(CGlobal::runProcessDetached(folder, QStringLiteral("./prog"), QStringList(), pid));
        EXPECT_EQ(pid, 5);
    }
    EXPECT_EQ(log.levelOf(QStringLiteral("./prog is not started detached: it is not named by an absolute path")),
              QStringLiteral("[ERROR]"));
    EXPECT_FALSE(QFile::exists(callers.filePath(QStringLiteral("ran"))));
}

TEST(ChildProcess, EveryChildReadsTheNullDevice)
{
    // A child that asks for input gets its end at once instead of waiting out its time-out.
    const char* const script = "read line; echo \"$? $(readlink /proc/self/fd/0)\"";
    const QByteArray expected = "1 /dev/null";
    QTemporaryDir dir;
    const QString detachedOut = dir.filePath(QStringLiteral("detached"));
    struct Row {
        const char* runner;
        std::function<bool(QByteArray&)> run;
    };
    const QList<Row> rows = {
        {"runChild",
         [&](QByteArray& out) {
             const ChildResult run = CGlobal::runChild(QString(), QStringLiteral("sh"), sh(script), orvtest::kCeilingMs);
             out = run.out;
             return run.exited();
         }},
        {"runProcessDetached",
         [&](QByteArray& out) {
             qint64 pid = 0;
             const QString command = QString::fromUtf8(script) + QStringLiteral(" > detached.tmp; mv detached.tmp detached");
             if (!CGlobal::runProcessDetached(dir.path(), QStringLiteral("sh"), sh(command.toUtf8().constData()), pid))
                 return false;
             orvtest::waitUntil([&] { return QFile::exists(detachedOut); });
             out = orvtest::readBytes(detachedOut).trimmed();
             return true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runner);
        QByteArray out;
        EXPECT_TRUE(row.run(out));
        EXPECT_EQ(out, expected);
    }
}

// The agent's environment reaches a child as its bytes stand, a value that is no text in the
// locale included; only PATH is the fixed search path.
TEST(ChildProcess, TheEnvironmentReachesTheChildByteForByte)
{
    const QByteArray value("caf\xe9 \xff\xfe\x80", 8);
    qputenv("ORVZELT_TEST_RAW_VALUE", value);
    const ChildResult run = CGlobal::runChild(QString(), QStringLiteral("sh"),
                                              sh("printf '%s' \"$ORVZELT_TEST_RAW_VALUE\""), orvtest::kCeilingMs);
    qunsetenv("ORVZELT_TEST_RAW_VALUE");
    ASSERT_TRUE(run.exited());
    EXPECT_EQ(run.out.toHex(' ').toStdString(), value.toHex(' ').toStdString());
}

// Output is read as it comes: past its cap the child is stopped and the run fails, never taken cut.
TEST(ChildProcess, OutputPastItsCapFailsTheRun)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const qint64 tool = CGlobal::HOST_TOOL_OUTPUT_CAP;
    const qint64 answer = CGlobal::ANSWER_OUTPUT_CAP;
    struct Row {
        const char* name;
        qint64 toStandardOutput;
        qint64 toStandardError;
        qint64 cap;  // 0: the host tools' runner
        bool finished;
    };
    const Row rows[] = {
        {"a host tool at its cap", tool, 0, 0, true},
        {"a host tool past its cap", tool + 1, 0, 0, false},
        {"both streams together past the cap", tool / 2, tool / 2 + 1, 0, false},
        {"an answer past the host tools' cap", tool + 1, 0, answer, true},
        {"an answer at its cap", answer, 0, answer, true},
        {"an answer past its cap", answer + 1, 0, answer, false},
    };
    const QString stopped =
        QStringLiteral("sh wrote more than %1 bytes of output; it was stopped and its run counts as failed");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString script = QStringLiteral("head -c %1 /dev/zero; head -c %2 /dev/zero >&2")
                                   .arg(row.toStandardOutput)
                                   .arg(row.toStandardError);
        const QString line = orvtest::GlobalLog::asWritten(stopped.arg(row.cap == 0 ? tool : row.cap));
        const int before = log.messages().count(line);
        const QStringList arguments{QStringLiteral("-c"), script};
        const ChildResult run =
            row.cap == 0 ? CGlobal::runChild(QString(), QStringLiteral("sh"), arguments, orvtest::kCeilingMs)
                         : CGlobal::runChild(QString(), QStringLiteral("sh"), arguments, orvtest::kCeilingMs, row.cap);
        EXPECT_EQ(run.exited(), row.finished);
        EXPECT_EQ(log.messages().count(line) - before, row.finished ? 0 : 1);
        EXPECT_EQ(run.out.size(), row.finished ? row.toStandardOutput : 0);
    }
    EXPECT_EQ(log.levelOf(stopped.arg(tool)), QStringLiteral("[ERROR]"));
}

// Every child is found, and runs, with the fixed search path, never with the caller's PATH; a
// build with test hooks takes ORVZELT_TEST_PATH instead when it is set.
TEST(ChildProcess, ChildrenAreFoundOnTheFixedSearchPathOnly)
{
    orvtest::TestRoot root;
    const QString fixedPath = QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin");
    // A folder of the caller's, first on its PATH, with a `printenv` that leaves a mark.
    root.write(QStringLiteral("/callers/printenv"), "#!/bin/sh\ntouch \"$0.ran\"\necho callers\n");
    QFile::setPermissions(root.file(QStringLiteral("/callers/printenv")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    orvtest::ScopedEnv callersPath("PATH",
                                   QFile::encodeName(root.file(QStringLiteral("/callers"))) + ':' + qgetenv("PATH"));
    struct Row {
        const char* name;
        QByteArray testPath;  // ORVZELT_TEST_PATH
        QByteArray seen;      // the child's PATH
    };
    const Row rows[] = {
        {"the fixed search path", "", fixedPath.toUtf8()},
        {"the tests' search path", "/usr/bin:/bin", "/usr/bin:/bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvtest::ScopedEnv testPath("ORVZELT_TEST_PATH", row.testPath);
        const ChildResult run =
            CGlobal::runChild(QString(), QStringLiteral("printenv"), {QStringLiteral("PATH")}, orvtest::kCeilingMs);
        ASSERT_TRUE(run.exited());
        EXPECT_EQ(run.out, row.seen);
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("/callers/printenv.ran"))));
        const QString detached = root.file(QStringLiteral("/detached"));
        QFile::remove(detached);
        qint64 pid = 0;
        ASSERT_TRUE(CGlobal::runProcessDetached(
            QString(), QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("printenv PATH > \"$0.tmp\" && mv \"$0.tmp\" \"$0\""), detached},
            pid));
        ASSERT_TRUE(orvtest::waitUntil([&] { return QFileInfo::exists(detached); }));
        EXPECT_EQ(orvtest::readBytes(detached).trimmed(), row.seen);
        EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("/callers/printenv.ran"))));
    }
}

TEST(ProcessTools, IsProcessRunning)
{
    EXPECT_TRUE(CGlobal::isProcessRunning(::getpid()));
    EXPECT_FALSE(CGlobal::isProcessRunning(0));
    EXPECT_FALSE(CGlobal::isProcessRunning(-1));
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(CGlobal::isProcessRunning(child));
}

// How long the sleeps take at most is left to the test's time limit, as for timeToWait.
TEST(ProcessTools, SleepWaitsAndIsScaledInTests)
{
    QElapsedTimer timer;
    timer.start();
    CGlobal::sleep(1500);
    EXPECT_GE(timer.elapsed(), 1499);
    CGlobal::sleep(0);
    CGlobal::sleep(-20);
    orvtest::ScopedEnv scale("ORVZELT_TEST_TIME_SCALE", "0.0001");
    CGlobal::sleep(3600000);
}

}  // namespace
