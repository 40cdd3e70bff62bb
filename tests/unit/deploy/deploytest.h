#ifndef ORVZELT_DEPLOYTEST_H
#define ORVZELT_DEPLOYTEST_H

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "../factory/factorytest.h"
#include "fakeengine.h"
#include "global.h"
#include "hosttools.h"
#include "simulatedboot.h"
#include "qtprinting.h"

// The deployment commands as the factory builds them, over the fake controller ("registered"), in
// a test root with the fake shutdown at "<root>/sbin/shutdown", a simulated boot an hour ago, the
// fake host tools first on PATH and the staging directory a folder inside the root. Fixed waits run
// at a hundredth.
class DeployTest : public FactoryTest
{
protected:
    DeployTest()
    {
        QDir().mkpath(stagingDir());
        setMember(A, "StagingDirectory", stagingDir());
        orvtest::SimulatedBoot::installShutdown(root);
    }

    void SetUp() override
    {
        for (const char* fixed : {"/sbin/shutdown", "/proc/uptime", "/var/orv/log/localhost"})
            ASSERT_TRUE(CGlobal::systemPath(QLatin1String(fixed)).startsWith(root.path() + QLatin1Char('/')));
    }

    // ---- the controller ---------------------------------------------------------------------------
    QString stagingDir() const { return root.file(QStringLiteral("/srv/stage")); }
    void setStatus(const QString& status) { setMember(kSettings, "RequestStatus", status); }
    QString status() const { return page(kSettings)["RequestStatus"].toString(); }
    QString messageId() const { return page(kSettings)["MessageID"].toString(); }
    QJsonValue agent(const QString& member) const { return page(A)[member]; }
    void setRebootDelay(int seconds)
    {
        setMember(kSettings, "RebootOptions",
                  QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "Firmware update"}, {"DelaySeconds", seconds}});
    }
    void removeMember(const QString& path, const QString& member)
    {
        QJsonObject object = page(path);
        object.remove(member);
        fake.setResource(path, object);
    }
    // The "SystemInventory" namespace after staging the fake engine's two default components.
    void stageInventory(const QString& firmwareResult = QString())
    {
        QJsonObject firmware{{"ComponentFileName", "orvfw-nic-1.0.0.zvexe"}, {"ComponentName", "NIC Firmware"},
                             {"ComponentType", "Firmware"}, {"VersionInBaseline", "1.0.0"},
                             {"InstalledVersion", "0.9.1"}, {"RebootRequired", true}};
        if (!firmwareResult.isEmpty())
            firmware.insert("DeploymentResult", firmwareResult);
        const QJsonObject driver{{"ComponentFileName", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"},
                                 {"ComponentName", "Network Driver"}, {"ComponentType", "Driver"},
                                 {"VersionInBaseline", "1.2.3"}, {"InstalledVersion", "NotInstalled"},
                                 {"RebootRequired", false}};
        fake.setResource(kInventory, QJsonObject{{"ComponentCount", 2},
                                                 {"FirmwareComponentCount", 1},
                                                 {"SoftwareAndDriverComponentCount", 1},
                                                 {"NodeStatus", "ReadyToDeploy"},
                                                 {"ComponentInventory", QJsonArray{firmware, driver}}});
    }
    QJsonObject component(int index) const
    {
        return page(kInventory)["ComponentInventory"].toArray().at(index).toObject();
    }
    // The paths of the writes so far, with their members: "<path> <member>,<member>".
    QStringList writtenMembers() const
    {
        QStringList list;
        for (const QJsonObject& call : fake.calls()) {
            const QString cmd = call["cmd"].toString();
            if (cmd != "rawpatch" && cmd != "rawput")
                continue;
            const QJsonObject body = json(call["payload_text"].toString().toUtf8())["body"].toObject();
            list << call["path"].toString().mid(A.size()) + QLatin1Char(' ') + body.keys().join(QLatin1Char(','));
        }
        return list;
    }

    // ---- running a command ------------------------------------------------------------------------
    struct Run {
        RetCode result = GENERAL_FAILURE;
        QString printed;
    };
    Run run(int index, const QList<QSharedPointer<CHIntent> >& parameters = {}, bool silent = false)
    {
        QSharedPointer<CCommandExecutor> executor;
        EXPECT_TRUE(create(index, parameters, executor, silent));
        return runExecutor(*executor);
    }
    Run runExecutor(CCommandExecutor& executor)
    {
        Run run;
        run.printed = QString::fromUtf8(orvtest::captureStdout([&] { run.result = executor.execute(); }));
        return run;
    }

    // ---- the host ---------------------------------------------------------------------------------
    QStringList hostCalls(const QString& tool) const
    {
        QStringList calls;
        for (const QString& line : QString::fromUtf8(orvtest::readBytes(root.file("/hosttools.log"))).split('\n')) {
            if (line.startsWith(tool + QLatin1Char(' ')) || line == tool)
                calls << line;
        }
        return calls;
    }
    // The host's process list in the root, every process of the agent's own user: `agents` named
    // as the agent's executable, `others` as the kernel names their programs.
    void simulateProcesses(const QStringList& agents, const QStringList& others = {}) const
    {
        orvtest::clearSimulatedProcesses(root);
        for (const QString& command : agents)
            orvtest::simulateProcess(root, command, QStringLiteral("orvzelt"));
        for (const QString& command : others)
            orvtest::simulateProcess(root, command);
    }

    // Starts the fake engine's installation detached, as DEPLOY does; its process id.
    qint64 startInstallation(orvtest::FakeEngine& engine)
    {
        const QString input = stagingDir() + QStringLiteral("/inputfile.txt");
        orvtest::writeBytes(input, "SILENT=YES\nDRYRUN=NO\nSOURCEPATH=" + QFile::encodeName(stagingDir()));
        qint64 pid = 0;
        EXPECT_TRUE(CGlobal::runProcessDetached(engine.engineFolder(), engine.programPath(),
                                                {"-overridedb", "-hideconsole", "-inputfile", input, "-s"}, pid));
        return pid;
    }

    orvtest::ScopedToolPath path{orvtest::hostToolsPath()};
    orvtest::ScopedEnv callLog{"FAKE_HOSTTOOLS_LOG", QFile::encodeName(root.file("/hosttools.log"))};
    orvtest::ScopedEnv timeScale{"ORVZELT_TEST_TIME_SCALE", "0.01"};
    orvtest::SimulatedBoot boot{root};
};

#endif
