// The shipped init script, run by dash with the stand-in as the service. A copy runs, its two path
// lines pointed into the test root and the service's environment given the test root and the
// stand-in's knobs; the original is never run.

#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <functional>

#include "servicetest.h"

namespace {

class InitScript : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        service.install();
        copyInitScript();
    }

    struct Run {
        int code;
        QString out;
        QString err;
    };
    Run run(const QString& verb) const
    {
        passTestEnvironmentToScript();
        const ChildResult ran = CGlobal::runChild(QString(), QStringLiteral("dash"), {script(), verb}, 120000);
        EXPECT_TRUE(ran.exited()) << ran.describe().toStdString();
        return Run{ran.exitCode, QString::fromUtf8(ran.out), QString::fromUtf8(ran.err)};
    }
    qint64 pidInFile() const { return orvtest::readBytes(service.pidFile()).trimmed().toLongLong(); }
};

TEST_F(InitScript, StartsStopsRestartsAndReports)
{
    EXPECT_EQ(run("status").code, 3);
    EXPECT_EQ(run("start").code, 0);
    const qint64 first = pidInFile();
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(first));
    EXPECT_EQ(run("start").code, 0);
    EXPECT_EQ(service.startedPids(), QList<qint64>() << first);
    EXPECT_EQ(run("status").code, 0);

    EXPECT_EQ(run("restart").code, 0);
    const qint64 second = pidInFile();
    EXPECT_NE(second, first);
    EXPECT_TRUE(service.waitForEnd(first));
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(second));

    EXPECT_EQ(run("stop").code, 0);
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_TRUE(service.waitForEnd(second));
    EXPECT_EQ(service.events(), QStringList() << "args [/svc]" << "stopped" << "args [/svc]" << "stopped");
    EXPECT_EQ(run("status").code, 3);
    EXPECT_EQ(run("stop").code, 0);
}

// A PID file left behind names a process that is not the service: it is never signalled.
TEST_F(InitScript, StalePidFileIsRemovedAndItsProcessLeftAlone)
{
    const orvtest::SignalWitness sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    root.write(QStringLiteral("/var/run/orvzeltd.pid"), QByteArray::number(sleeper.pid()) + "\n");

    EXPECT_EQ(run("status").code, 1);
    EXPECT_EQ(run("stop").code, 0);
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_FALSE(sleeper.signalled());

    root.write(QStringLiteral("/var/run/orvzeltd.pid"), QByteArray::number(sleeper.pid()));
    EXPECT_EQ(run("start").code, 0);
    EXPECT_NE(pidInFile(), sleeper.pid());
    EXPECT_FALSE(sleeper.signalled());
}

// The script's own test of whom the PID file names, as the agent's: the user's and start time that
// the service recorded beside it. A process of another user, or one that took the number later,
// is neither "running" nor signalled, and a start goes on.
TEST_F(InitScript, APidFileOfAnotherProcessIsStaleWhateverItsName)
{
    struct Row {
        const char* name;
        bool usersProcess;                 // else a stand-in of root's
        std::function<void(qint64)> mark;  // the PID file and record the row's process is found by
        bool service;
    };
    const Row rows[] = {
        {"another user's namesake, its start time recorded", true,
         [&](qint64 pid) {
             writePidFile(pid);
             writeRecord(pid, 0);
         },
         false},
        {"a namesake of root's started after the recorded service", false,
         [&](qint64 pid) {
             writePidFile(pid);
             writeRecord(pid, -1);
         },
         false},
        {"an earlier version's service, without a record", false,
         [&](qint64 pid) {
             writePidFile(pid);
             QFile::remove(service.recordFile());
         },
         true},
        {"an earlier version's file, older than its process", false,
         [&](qint64 pid) {
             writePidFile(pid);
             QFile::remove(service.recordFile());
             agePidFile(3600);
         },
         false},
    };
    const bool otherUser = orvtest::whyNoOtherUser().isEmpty();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.usersProcess && !otherUser)
            continue;
        QProcess user;
        const qint64 pid = row.usersProcess ? startUsersNamesake(user) : service.launch();
        ASSERT_GT(pid, 0);
        row.mark(pid);
        EXPECT_EQ(run("status").code, row.service ? 0 : 1);
        const Run stop = run("stop");
        EXPECT_EQ(stop.code, 0) << stop.out.toStdString();
        EXPECT_EQ(stop.out.contains(QStringLiteral("removing the stale PID file")), !row.service)
            << stop.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
        EXPECT_FALSE(QFileInfo::exists(service.recordFile()));
        if (row.service) {
            EXPECT_TRUE(service.waitForEnd(pid));
            continue;
        }
        QString comm;
        QStringList words;
        EXPECT_TRUE(CGlobal::readProcessIdentity(pid, comm, words) && !words.isEmpty()) << "no signal reached it";
        // A start goes on beside it: the PID file named no service.
        row.mark(pid);
        const Run start = run("start");
        EXPECT_EQ(start.code, 0);
        EXPECT_TRUE(start.out.contains(QStringLiteral("removing the stale PID file"))) << start.out.toStdString();
        const qint64 started = pidInFile();
        EXPECT_NE(started, pid);
        EXPECT_EQ(run("stop").code, 0);
        EXPECT_TRUE(service.waitForEnd(started));
        EXPECT_TRUE(CGlobal::readProcessIdentity(pid, comm, words) && !words.isEmpty()) << "no signal reached it";
        if (row.usersProcess) {
            user.closeWriteChannel();
            user.waitForFinished(orvtest::kCeilingMs);
        } else {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
}

TEST_F(InitScript, ReportsWhatItCouldNotDo)
{
    // A service that takes longer than the wait to end: the stop was asked for, not finished.
    service.holdStop();
    rewriteInCopy(QStringLiteral("STOP_WAIT"), QStringLiteral("1"));
    ASSERT_EQ(run("start").code, 0);
    const qint64 pid = pidInFile();
    const Run stop = run("stop");
    EXPECT_EQ(stop.code, 1);
    EXPECT_TRUE(stop.out.contains(QStringLiteral("stops once its current operation has finished"))) << stop.out.toStdString();
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(pid));
    service.releaseStop();
    EXPECT_TRUE(service.waitForEnd(pid));

    // A program that ends without writing its PID file did not start.
    orvtest::writeBytes(service.executable(), "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(run("start").code, 1);
    QFile::remove(service.executable());
    EXPECT_EQ(run("start").code, 5);

    const Run usage = run("reload");
    EXPECT_EQ(usage.code, 2);
    EXPECT_TRUE(usage.err.startsWith(QStringLiteral("Usage: "))) << usage.err.toStdString();
    EXPECT_TRUE(usage.out.isEmpty());
}

}  // namespace
