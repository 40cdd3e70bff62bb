/*
 * Runs the installed agent in a test root against a fake REST controller seeded as "registered".
 * Members are built in declaration order, so the root exists before the runner, the fake REST it
 * installs and the simulated boot; the constructor then installs the fake shutdown, creates the
 * staging folder, records it on the agent's resource and clears the call log so tests see only
 * their own calls. Helpers read and patch controller pages and filter the host tool calls the
 * agent made.
 */
#ifndef ORVZELT_DEPLOY_AGENTTEST_H
#define ORVZELT_DEPLOY_AGENTTEST_H

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "agentrunner.h"
#include "retcode.h"
#include "simulatedboot.h"
#include "testsupport.h"

// The built agent in a test root against the fake controller ("registered"), with the fake
// shutdown at "<root>/sbin/shutdown", a simulated boot an hour ago and the staging directory a
// folder inside the root.
class AgentTest : public ::testing::Test
{
protected:
    AgentTest()
    {
        orvtest::SimulatedBoot::installShutdown(root);
        QDir().mkpath(stagingDir());
        setMember(kAgent, "StagingDirectory", stagingDir());
        fake.clearCalls();
    }

    // An agent that is not installed fails the test before its body runs.
    void SetUp() override { ASSERT_TRUE(agent.installed()); }

    QString stagingDir() const { return root.file("/srv/stage"); }

    // ---- the controller ---------------------------------------------------------------------------
    QJsonObject page(const QString& path) const { return fake.resource(path).toObject(); }
    // Read-modify-write of the whole page: other members are kept, and a missing page yields an
    // empty object that gains just this member.
    void setMember(const QString& path, const QString& member, const QJsonValue& value)
    {
        QJsonObject object = page(path);
        object.insert(member, value);
        fake.setResource(path, object);
    }
    void setStatus(const QString& status) { setMember(kSettings, "RequestStatus", status); }
    QString status() const { return page(kSettings)["RequestStatus"].toString(); }
    QString messageId() const { return page(kSettings)["MessageID"].toString(); }
    // InstallState is replaced as a whole with only State changed, so its other members survive.
    void setApplianceState(const QString& state)
    {
        QJsonObject installState = page(kFw)["InstallState"].toObject();
        installState.insert("State", state);
        setMember(kFw, "InstallState", installState);
    }

    orvtest::AgentRun run(const QStringList& arguments, const QByteArray& input = QByteArray())
    {
        return agent.run(arguments, input);
    }
    // The tool name must be followed by a space, so "python" does not match "python3 …" calls.
    QStringList hostCalls(const QString& tool) const
    {
        QStringList calls;
        for (const QString& call : agent.hostToolCalls()) {
            if (call.startsWith(tool + " "))
                calls << call;
        }
        return calls;
    }

    static constexpr const char* kAgent = "/rest/v1/Providers/2/orvzelt";
    static constexpr const char* kSettings = "/rest/v1/Providers/2/orvzelt/settings";
    static constexpr const char* kFw = "/rest/v1/Providers/1/orvserversettings/firmwaredriverbaselinesettings";

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest("registered");
    orvtest::SimulatedBoot boot{root};
};

#endif
