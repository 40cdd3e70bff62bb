#ifndef ORVZELT_DEPLOYRIG_H
#define ORVZELT_DEPLOYRIG_H

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

#include "retcode.h"
#include "simulatedboot.h"
#include "stagingrig.h"

// A request on its whole road through the built agent: the staging rig (fake controller with the
// request seeded, the good image in the fake virtual DVD drive, the fake engine), the fake shutdown
// at "<root>/sbin/shutdown" and a simulated boot an hour ago. The request asks for the engine's
// logs ("SaveLogs") and a reboot in 120 s; the engine's installation needs a reboot ("NodeReturnCode"
// 1) and holds until the agent's log shows it waiting for it (so DEPLOYFINISH always finds the
// engine running, and it ends on the agent's next look).
class DeployRig : public ::testing::Test
{
protected:
    DeployRig()
    {
        orvtest::SimulatedBoot::installShutdown(rig.root);
        orvtest::SeededRequest request;
        request.uriBaseline = rig.addImage("good");
        request.saveLogs = true;
        rig.seed(request);
        rig.setMember(orvtest::kSettingsPage, "RebootOptions",
                      QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "Firmware update"}, {"DelaySeconds", 120}});
        rig.engine.holdInstallationUntilWaitedFor(rig.agent.log().path());
    }
    ~DeployRig() override
    {
        // An engine a test left installing goes with the test.
        for (const QJsonObject& call : rig.engine.calls("install"))
            ::kill(static_cast<pid_t>(call["pid"].toInt()), SIGKILL);
    }

    orvtest::AgentRun run(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return rig.agent.run(arguments, input);
    }
    // Stages the seeded request: "Staged", the fake's calls and the events so far forgotten.
    void stage()
    {
        const orvtest::AgentRun staged = run({"/stage"});
        ASSERT_EQ(staged.exitCode, Success) << staged.output().toStdString();
        ASSERT_EQ(rig.requestStatus(), "Staged");
        rig.fake.clearCalls();
        rig.engine.clearCalls();
    }
    // Waits until the installation the agent started has ended (its details written).
    void waitForInstallation()
    {
        const QList<QJsonObject> installs = rig.engine.calls("install");
        ASSERT_FALSE(installs.isEmpty());
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(installs.last()["pid"].toInt()));
    }

    QJsonObject agentPage() const { return rig.page(orvtest::kAgentPage); }
    QJsonObject firmware() const
    {
        return rig.page(orvtest::kInventoryPage)["ComponentInventory"].toArray().at(0).toObject();
    }
    QString workDir() const { return rig.agent.workDir(); }
    QString reportPath() const { return workDir() + "/logs/orvzelt_deploy_results.txt"; }
    QString installingBackup() const { return rig.agent.configDir() + "/backup_cfg_installing.dat"; }
    QStringList deployArchives() const
    {
        return QDir(workDir() + "/logs").entryList({"Deploy_ORVMAVO_Logs_*.tar.gz"}, QDir::Files);
    }
    QStringList shutdownCalls() const
    {
        QStringList calls;
        for (const QString& call : rig.agent.hostToolCalls()) {
            if (call.startsWith("shutdown "))
                calls << call;
        }
        return calls;
    }
    static std::string show(const QStringList& list) { return list.join('\n').toStdString(); }

    orvtest::StagingRig rig;
    orvtest::SimulatedBoot boot{rig.root};
};

#endif
