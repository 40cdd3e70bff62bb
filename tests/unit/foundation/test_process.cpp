#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "global.h"
#include "testsupport.h"

namespace {

const QStringList sh(const char* script) { return QStringList() << QStringLiteral("-c") << QString::fromUtf8(script); }

TEST(RunProcess, OutputsAreTrimmedAndKeptApart)
{
    QByteArray out, err;
    int exitCode = -1;
    ASSERT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("sh"), sh("printf '  word \\n'; printf ' oops\\n' >&2; exit 3"),
                                    out, err, exitCode, 10000));
    EXPECT_EQ(out, QByteArray("word"));
    EXPECT_EQ(err, QByteArray("oops"));
    EXPECT_EQ(exitCode, 3);

    QTemporaryDir dir;
    QByteArray where;
    ASSERT_TRUE(CGlobal::runProcess(dir.path(), QStringLiteral("pwd"), QStringList(), where, 10000));
    EXPECT_EQ(where, QFile::encodeName(dir.path()));
    EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("true"), QStringList(), 10000));
}

TEST(RunProcess, TimeOutMissingProgramAndCrashLeaveOutputsUntouched)
{
    QByteArray out("untouched"), err("untouched");
    int exitCode = 99;
    // A child that outlasts its time-out (by ten minutes: a run that waited it out would run into
    // the test's time limit) is not finished.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(
        CGlobal::runProcess(QString(), QStringLiteral("sleep"), QStringList() << "600", out, err, exitCode, 1000));
    EXPECT_GE(timer.elapsed(), 900);

    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("/no/such/program"), QStringList(), out, err, exitCode,
                                     orvtest::kCeilingMs));

    // A child killed by a signal did not finish its work.
    EXPECT_FALSE(CGlobal::runProcess(QString(), QStringLiteral("sh"), sh("echo partial; kill -SEGV $$"), out, err, exitCode, 10000));
    EXPECT_EQ(out, QByteArray("untouched"));
    EXPECT_EQ(err, QByteArray("untouched"));
    EXPECT_EQ(exitCode, 99);
}

TEST(RunProcess, DetachedChildOutlivesTheCall)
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

TEST(RunProcess, EveryChildReadsTheNullDevice)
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
        {"runProcess with exit code",
         [&](QByteArray& out) {
             QByteArray err;
             int exitCode = -1;
             return CGlobal::runProcess(QString(), QStringLiteral("sh"), sh(script), out, err, exitCode, 10000);
         }},
        {"runProcess with both streams",
         [&](QByteArray& out) {
             QByteArray err;
             return CGlobal::runProcess(QString(), QStringLiteral("sh"), sh(script), out, err, 10000);
         }},
        {"runProcess", [&](QByteArray& out) { return CGlobal::runProcess(QString(), QStringLiteral("sh"), sh(script), out, 10000); }},
        {"execCmdWithOutput", [&](QByteArray& out) { return CGlobal::execCmdWithOutput(QString::fromUtf8(script), out); }},
        {"execute",
         [&](QByteArray& out) {
             const bool done = CGlobal::execute(QString::fromUtf8(script), out, dir.filePath(QStringLiteral("out")),
                                                QStringList(), true);
             out = out.trimmed();
             return done;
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

TEST(ShellCommand, ExecCmdWithOutput)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    QByteArray out("old");
    ASSERT_TRUE(CGlobal::execCmdWithOutput(QStringLiteral("echo ' hi '; exit 4"), out));
    EXPECT_EQ(out, QByteArray("hi"));
    EXPECT_FALSE(log.contains(QStringLiteral("exec command: echo ' hi '; exit 4")));   // debug entries are dropped
}

TEST(ShellCommand, ExecuteReadsAndRemovesTheOutputFile)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    QTemporaryDir dir;
    const QString outFile = dir.filePath(QStringLiteral("it's out"));   // a blank and a quote in the path

    // An old file goes first; a command that prints nothing leaves `out` empty; the file goes again.
    orvtest::writeBytes(outFile, "stale");
    QByteArray out("old");
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("true"), out, outFile, QStringList(), true));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(QFile::exists(outFile));

    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo hello"), out, outFile, QStringList(), false));
    EXPECT_EQ(out, QByteArray("hello\n"));
    EXPECT_TRUE(QFile::exists(outFile));

    // The null device is never removed; a command that fails is reported as failed.
    EXPECT_TRUE(CGlobal::execute(QStringLiteral("echo gone"), out, QStringLiteral("/dev/null"), QStringList(), true));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(CGlobal::execute(QStringLiteral("exit 2"), out, QStringLiteral("/dev/null"), QStringList(), true));
    EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/null")));

    const QString missing = dir.filePath(QStringLiteral("no/such/dir/out"));
    EXPECT_FALSE(CGlobal::execute(QStringLiteral("true"), out, missing, QStringList(), true));
    EXPECT_EQ(log.levelOf(QStringLiteral("Could not open the file : ") + missing), QStringLiteral("[ERROR]"));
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
