#ifndef ORVZELT_SERVICETEST_H
#define ORVZELT_SERVICETEST_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <memory>

#include "fakeservice.h"
#include "global.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvtoolslinuxservicemanager.h"
#include "retcode.h"
#include "testsupport.h"

// A test root with the agent's log, a namespace cache that nothing may read, and the stand-in
// for the service. Nothing happens before the fixed paths are known to lie inside the root.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CGlobal::systemPath(QStringLiteral("/etc/init.d/")).startsWith(root.path() + QLatin1Char('/')));
        ASSERT_TRUE(CGlobal::systemPath(QStringLiteral("/var/run/orvzeltd.pid")).startsWith(root.path() + QLatin1Char('/')));
        QDir().mkpath(root.file(QStringLiteral("/etc/init.d")));
    }

    // ---- the shipped init script ----------------------------------------------------------------
    // A copy at script(), its three path lines pointed into the root; the original never runs.
    QString script() const { return root.file(QStringLiteral("/initscript")); }
    void copyInitScript() const
    {
        QString text = QString::fromUtf8(orvtest::readBytes(QStringLiteral(ORVZELT_SOURCE_DIR "/scripts/orvzeltd")));
        rewrite(text, QStringLiteral("ORVZELT_BIN"), service.executable());
        rewrite(text, QStringLiteral("PIDFILE"), service.pidFile());
        rewrite(text, QStringLiteral("RECORD"), service.recordFile());
        orvtest::writeBytes(script(), text.toUtf8());
    }
    static void rewrite(QString& text, const QString& variable, const QString& value)
    {
        const QRegularExpression line(QStringLiteral("^%1=.*$").arg(variable), QRegularExpression::MultilineOption);
        ASSERT_EQ(text.count(line), 1) << variable.toStdString();
        text.replace(line, QStringLiteral("%1='%2'").arg(variable, value));
    }
    void rewriteInCopy(const QString& variable, const QString& value) const
    {
        QString text = QString::fromUtf8(orvtest::readBytes(script()));
        rewrite(text, variable, value);
        orvtest::writeBytes(script(), text.toUtf8());
    }
    // The service's fixed environment in the copy, with what the stand-in needs of this test: the
    // test root and its knobs as they are set now.
    void passTestEnvironmentToScript() const
    {
        QStringList words{QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin")};
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const QString& name : own.keys()) {
            if (name.startsWith(QLatin1String("ORVZELT_TEST_")) || name.startsWith(QLatin1String("FAKE_SERVICE_")))
                words << name + QLatin1Char('=') + own.value(name);
        }
        rewriteInCopy(QStringLiteral("SERVICE_ENV"), words.join(QLatin1Char(' ')));
    }

    // ---- who the PID file names ------------------------------------------------------------------
    // Another user's process named as the agent and run with "/svc"; its pid, 0 when it did not
    // start.
    qint64 startUsersNamesake(QProcess& process) const
    {
        return orvtest::startNamesake(process, orvtest::nobodysFolder(root, QStringLiteral("/home/nobody/bin")),
                                      QStringLiteral("/svc"), true);
    }
    // The PID file names `pid`; beside it the record of `pid` with its start time moved by `shift`
    // clock ticks, or no record at all (a file of an earlier version).
    void writePidFile(qint64 pid) const { orvtest::writeBytes(service.pidFile(), QByteArray::number(pid)); }
    void writeRecord(qint64 pid, qint64 shift) const
    {
        quint64 started = 0;
        ASSERT_TRUE(CGlobal::processStartTime(pid, started));
        orvtest::writeBytes(service.recordFile(),
                            QByteArray::number(pid) + ' ' + QByteArray::number(started + shift) + '\n');
    }
    // The PID file as written `seconds` ago.
    void agePidFile(int seconds) const { ASSERT_TRUE(orvtest::ageFile(service.pidFile(), seconds)); }

    std::unique_ptr<CORVToolsLinuxServiceManager> newManager()
    {
        return std::unique_ptr<CORVToolsLinuxServiceManager>(new CORVToolsLinuxServiceManager(interface));
    }
    QString initScript() const { return root.file(QStringLiteral("/etc/init.d/orvzeltd")); }
    void installInitScript() const { root.write(QStringLiteral("/etc/init.d/orvzeltd"), "#!/bin/sh\n"); }
    int count(const QString& message) const { return log.messages().count(orvtest::GlobalLog::asWritten(message)); }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    CKVRAdapter adapter{root.file(QStringLiteral("/opt/orv/orvzelt/bin"))};
    CKVRInterface interface{adapter};
    orvtest::FakeService service{root.path()};
};

#endif
