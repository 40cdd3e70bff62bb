// The shipped init script, run by dash with the stand-in as the service. A copy runs, its two path
// lines pointed into the test root and the service's environment given the test root and the
// stand-in's knobs; the original is never run.

#include <QProcess>
#include <QRegularExpression>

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
        QByteArray out, err;
        int code = -1;
        EXPECT_TRUE(CGlobal::runProcess(QString(), QStringLiteral("dash"), QStringList() << script() << verb, out, err,
                                        code, 120000));
        return Run{code, QString::fromUtf8(out), QString::fromUtf8(err)};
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
