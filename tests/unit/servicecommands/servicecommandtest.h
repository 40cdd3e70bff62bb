#ifndef ORVZELT_SERVICECOMMANDTEST_H
#define ORVZELT_SERVICECOMMANDTEST_H

#include <QDir>
#include <QFileInfo>

#include <memory>

#include "../factory/factorytest.h"
#include "fakeservice.h"
#include "global.h"
#include "orvtoolslinuxservicemanager.h"

// What the service commands print, as the tests expect it.
inline const QString kStarted = "ORV ZELT Service started successfully";
inline const QString kStopping = "ORV ZELT Service is running; stopping it";
inline const QString kStopped = "ORV ZELT Service stopped successfully";
inline const QString kNotRunning = "ORV ZELT is not running as a service";
inline const QString kWaiting = "Waiting for ORV ZELT Service to stop";
inline const QString kStopAccepted = "ORV ZELT Service accepted the stop request successfully";
inline const QString kBusy =
    "ORV ZELT Service is performing an operation, Check the service status after the operation is completed";

// The service commands as the factory builds them, over the fake controller ("registered"), in a
// test root holding the shipped init script, the run-level folders, the stand-in service and a
// staging folder of the agent's settings inside the root. Fixed waits run at a hundredth; a case
// whose outcome hangs on what the stand-in has done by the end of a wait ends the waits on that
// (orvtest::WaitsEndOn).
class ServiceCommandTest : public FactoryTest
{
protected:
    ServiceCommandTest()
    {
        shipInitScript();
        for (const char* folder : {"/etc/init.d", "/etc/rc3.d", "/etc/rc5.d", "/etc/rc6.d"})
            QDir().mkpath(root.file(QLatin1String(folder)));
        service.install();
        seedAgent();
    }

    void SetUp() override
    {
        for (const char* fixed : {"/etc/init.d/orvzeltd", "/var/run/orvzeltd.pid", "/opt/orv/orvzelt/bin/orvzelt"})
            ASSERT_TRUE(CGlobal::systemPath(QLatin1String(fixed)).startsWith(root.path() + QLatin1Char('/')));
    }

    // ---- the controller ---------------------------------------------------------------------------
    // "StagingDirectory" is a setting, not a fixed path: it is kept inside the root.
    void seedAgent()
    {
        setMember(A, "StagingDirectory", stagingDir());
        setMode("autostage");
    }
    void setMode(const QString& mode) { setMember(A, "Mode", mode); }
    void setStatus(const QString& status) { setMember(kSettings, "RequestStatus", status); }
    void setSelfUpdate(bool selfUpdate) { setMember(A, "IsSelfUpdate", selfUpdate); }
    // Every later controller check fails (the link cache holds no firmware version yet).
    void lockController() { fake.setSwitch("qvl_lock", true); }
    // A controller without the agent's provider, and a link cache that does not name it either.
    void startWithoutAgent()
    {
        start("empty");
        cache.reset();
        adapter.reset();
        QFile::remove(cacheFile());
        adapter.reset(new CKVRAdapter(appDir()));
        cache.reset(new CKVRInterface(*adapter));
    }
    // The reads of the agent's pages so far.
    int agentReads() const
    {
        int reads = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            reads += call.value("path").toString().startsWith(A);
        return reads;
    }

    // ---- the host ---------------------------------------------------------------------------------
    QString stagingDir() const { return root.file("/srv/orv staging/deep"); }
    QString shippedScript() const { return root.file("/opt/orv/orvzelt/scripts/orvzeltd"); }
    QString initScript() const { return root.file("/etc/init.d/orvzeltd"); }
    void shipInitScript() const
    {
        QDir().mkpath(QFileInfo(shippedScript()).absolutePath());
        QFile::copy(QStringLiteral(ORVZELT_SOURCE_DIR "/scripts/orvzeltd"), shippedScript());
    }
    // Installed as REGISTER would: script and run-level links.
    void installService() { ASSERT_FALSE(CORVToolsLinuxServiceManager(*cache).installService(QString())); }
    QStringList runLevelLinks() const
    {
        QStringList links;
        for (const char* link : {"/etc/rc3.d/S99orvzeltd", "/etc/rc5.d/S99orvzeltd", "/etc/rc6.d/K15orvzeltd"}) {
            if (QFileInfo(root.file(QLatin1String(link))).symLinkTarget() == initScript())
                links << QLatin1String(link);
        }
        return links;
    }
    bool pidFileExists() const { return QFileInfo::exists(service.pidFile()); }

    // ---- running a command ------------------------------------------------------------------------
    struct Run {
        RetCode result = GENERAL_FAILURE;
        QStringList printed;   // the console lines
    };
    Run run(int index)
    {
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(create(index, {}, executor));
        return runExecutor(*executor);
    }
    static Run runExecutor(CCommandExecutor& executor)
    {
        Run run;
        const QByteArray out = orvtest::captureStdout([&] { run.result = executor.execute(); });
        run.printed = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        return run;
    }
    // Every printed line reached the log at INFO, the ones in `errors` at ERROR.
    void expectLogged(const QStringList& printed, const QStringList& errors = {}) const
    {
        for (const QString& line : printed)
            EXPECT_EQ(log.levelOf(line), errors.contains(line) ? "[ERROR]" : "[INFO]") << line.toStdString();
    }

    orvtest::FakeService service{root.path()};
    orvtest::ScopedEnv timeScale{"ORVZELT_TEST_TIME_SCALE", "0.01"};
};

#endif
