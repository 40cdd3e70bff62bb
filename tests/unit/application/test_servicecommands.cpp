// The service commands through the built agent: each reaches its executor tree from the command
// line. What they do against a running service is the service commands' own suite.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

const QString kAgentPage = "/rest/v1/Providers/2/orvzelt";

struct ServiceLineCase {
    const char* name;
    QStringList arguments;
    QString output;
    int exitCode;
    int providerDeletes;
};

ORVTEST_PRINT_BY_NAME(ServiceLineCase)

class ServiceCommandLine : public ::testing::TestWithParam<ServiceLineCase>
{
protected:
    ServiceCommandLine()
    {
        // On demand, the staging folder (a setting, not a fixed path) inside the root, no init script.
        QJsonObject page = fake.resource(kAgentPage).toObject();
        page.insert("StagingDirectory", stagingDir());
        fake.setResource(kAgentPage, page);
    }
    QString stagingDir() const { return root.file("/srv/staging"); }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest("registered");
};

TEST_P(ServiceCommandLine, ReachesItsExecutor)
{
    const ServiceLineCase& row = GetParam();
    ASSERT_TRUE(agent.installed());
    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output(), row.output);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_EQ(fake.calls("rawdelete").size(), row.providerDeletes);
    EXPECT_EQ(QFileInfo(stagingDir()).isDir(), row.arguments.first() == "/register");
    EXPECT_FALSE(QFileInfo::exists(root.file("/etc/init.d/orvzeltd")));
}

const ServiceLineCase kServiceLines[] = {
    {"Register", {"/register"}, "Registration successful\n", 0, 0},
    {"Deregister", {"-deregister"}, "Service deregistration successful\nSuccessfully removed ORVZELT KVR Provider\n", 0,
     1},
    {"Start", {"/start"}, "ORV ZELT is presently in OnDemand mode; ORV ZELT service cannot be started\n", 1, 0},
    {"Stop", {"-STOP"}, "", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Agent, ServiceCommandLine, ::testing::ValuesIn(kServiceLines), orvtest::CaseName());

}  // namespace
