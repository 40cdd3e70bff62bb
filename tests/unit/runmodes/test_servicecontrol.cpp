// The service commands against the real service: SET of an automatic mode registers and starts
// the built agent as the service in the test root, STOP and START control it, and SET back to
// on-demand stops and removes it. A SET of an automatic mode that REGISTER would refuse changes
// nothing.

#include <QDir>

#include "runmodetest.h"

namespace {

class ServiceControl : public RunModeTest
{
protected:
    ServiceControl()
    {
        for (const char* folder : {"/etc/init.d", "/etc/rc3.d", "/etc/rc5.d", "/etc/rc6.d"})
            QDir().mkpath(root.file(QLatin1String(folder)));
        // START looks at the service after 20 s, and the service needs about a second to come up:
        // a tenth of the waits leaves it room.
        agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.1");
    }

    QStringList installed() const
    {
        QStringList files;
        for (const char* file :
             {"/etc/init.d/orvzeltd", "/etc/rc3.d/S99orvzeltd", "/etc/rc5.d/S99orvzeltd", "/etc/rc6.d/K15orvzeltd"}) {
            if (QFileInfo(root.file(QLatin1String(file))).exists())
                files << QLatin1String(file);
        }
        return files;
    }
    // The PID in the PID file, once the service that START or SET started has written it.
    qint64 runningService() const
    {
        if (!service.waitForPidFile())
            return 0;
        const qint64 pid = orvtest::readBytes(service.pidFile()).toLongLong();
        return CGlobal::isAgentServiceProcess(pid) ? pid : 0;
    }
    orvtest::AgentRun runAndShow(const QStringList& arguments)
    {
        const orvtest::AgentRun run = this->run(arguments);
        EXPECT_TRUE(run.finished) << run.err.constData();
        return run;
    }
};

TEST_F(ServiceControl, SetStopStartAndSetBack)
{
    orvtest::AgentRun run = runAndShow({"-set", "MODE=autostage"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_EQ(installed().size(), 4);
    const qint64 first = runningService();
    ASSERT_GT(first, 0) << agent.log().text().toStdString();
    ASSERT_TRUE(orvtest::waitUntil([this] { return agentMember("ServiceState") == "Running"; }));

    // The service ends an automatic run it is in before it stops: the stops' waits unscaled give
    // it five minutes (a ceiling); STOP ends as soon as the service has.
    agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    run = runAndShow({"-stop"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.output().contains("ORV ZELT Service stopped successfully\n")) << run.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(service.pidFile()));
    EXPECT_EQ(agentMember("ServiceState"), "Stopped");
    EXPECT_TRUE(orvtest::waitUntil([this] { return service.agentProcesses().isEmpty(); }));

    agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.1");
    run = runAndShow({"-start"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    const qint64 second = runningService();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    run = runAndShow({"-set", "MODE=ondemand"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_TRUE(installed().isEmpty());
    EXPECT_TRUE(orvtest::waitUntil([this] { return !QFileInfo::exists(service.pidFile()); }));
    EXPECT_EQ(agentMember("ServiceState"), "Stopped");
    EXPECT_EQ(agentMember("Mode"), "ondemand");
}

// The stored staging folder holds files the agent never took on: REGISTER would refuse it, so the
// SET refuses the mode before anything is written. Once the folder is emptied as told, the same SET
// registers and starts the service.
TEST_F(ServiceControl, AnAutomaticModeThatRegisterWouldRefuseStaysUnwritten)
{
    // A staging directory written another way than its one form: REGISTER would refuse it.
    setMember(kAgent, "StagingDirectory", stagingDir() + "/");
    const QString advice = "Staging directory " + stagingDir()
                           + "/ must be named as one absolute path without \".\" or \"..\" parts and without "
                             "repeated or trailing \"/\"\n";

    orvtest::AgentRun run = runAndShow({"-set", "MODE=autodeploy"});
    EXPECT_EQ(run.exitCode, 15) << run.output().toStdString();
    EXPECT_EQ(run.output().toStdString(),
              (advice + "Registration failed\nFailed to set Mode: the service it needs cannot be registered; Mode "
                        "stays ondemand.\n")
                  .toStdString());
    EXPECT_EQ(agentMember("Mode"), "ondemand");
    EXPECT_TRUE(installed().isEmpty());

    setMember(kAgent, "StagingDirectory", stagingDir());
    run = runAndShow({"-set", "MODE=autodeploy"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("Registration successful\n")) << run.output().toStdString();
    EXPECT_EQ(agentMember("Mode"), "autodeploy");
    EXPECT_EQ(installed().size(), 4);
    EXPECT_GT(runningService(), 0) << agent.log().text().toStdString();
}

// An automatic mode written without its service (a registration that failed after the mode was
// written): SET of that mode registers and starts the service; once it runs, the same SET changes
// nothing.
TEST_F(ServiceControl, AnAutomaticModeWithoutItsServiceIsRegisteredBySetOfIt)
{
    QJsonObject agentPage = page(kAgent);
    agentPage.insert("Mode", "autostage");
    fake.setResource(kAgent, agentPage);
    ASSERT_TRUE(installed().isEmpty());

    orvtest::AgentRun run = runAndShow({"-set", "MODE=autostage"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("Registration successful\n")) << run.output().toStdString();
    EXPECT_EQ(installed().size(), 4);
    EXPECT_GT(runningService(), 0) << agent.log().text().toStdString();
    EXPECT_EQ(agentMember("Mode"), "autostage");

    run = runAndShow({"-set", "MODE=autostage"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_EQ(run.output().toStdString(), "Mode already set to autostage\n");

    agent.setEnv("ORVZELT_TEST_TIME_SCALE", "1");
    run = runAndShow({"-set", "MODE=ondemand"});
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_TRUE(installed().isEmpty());
}

}  // namespace
