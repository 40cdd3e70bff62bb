#ifndef ORVZELT_SERVICETEST_H
#define ORVZELT_SERVICETEST_H

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
