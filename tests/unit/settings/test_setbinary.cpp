// SET through the built agent against the fake controller: a new baseline starts a request, the
// settings backup beside the executable is rewritten byte for byte, and a key refused beside
// applied ones fails SET and the import that hands it on.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "agentrunner.h"
#include "agentservice.h"
#include "testsupport.h"

namespace {

const QString kAgent = "/rest/v1/Providers/2/orvzelt";
const QString kSettings = kAgent + "/settings";
const QString kGoodUri = "http://fake-appliance.example/baselines/good.iso";

class SetThroughTheAgent : public ::testing::Test
{
protected:
    void setMember(const QString& path, const QString& member, const QJsonValue& value)
    {
        QJsonObject object = fake.resource(path).toObject();
        object.insert(member, value);
        fake.setResource(path, object);
    }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_F(SetThroughTheAgent, NewBaselineMakesTheRequestPendingAndRewritesTheBackup)
{
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMember(kAgent, "StagingDirectory", stage);
    setMember(kSettings, "RequestStatus", "Activated");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaselineVersion", "2024.03.0 A");

    const orvtest::AgentRun run = agent.run({"/set", "BASELINEURI=" + kGoodUri});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 0) << run.output().toStdString();
    EXPECT_EQ(run.output().toStdString(),
              ("Set Baseline URI: " + kGoodUri +
               "\nIssue stage/deploy/deployreboot command for the new baseline setting to take effect\n\n")
                  .toStdString());

    const QJsonObject settings = fake.resource(kSettings).toObject();
    EXPECT_EQ(settings["UriBaseline"].toString(), kGoodUri);
    EXPECT_EQ(settings["UriBaselineVersion"].toString(), "");
    EXPECT_EQ(settings["RequestStatus"].toString(), "Pending");
    EXPECT_EQ(settings["MessageID"].toString(), "Success");

    // No baseline and no internal records in the settings backup.
    EXPECT_EQ(orvtest::readBytes(agent.configDir() + "/backup_cfg.dat"),
              "[<FORCE>]\n\n"
              "[<REBOOTALLOWED>]\nIf-Needed\n"
              "[<REBOOTMESSAGE>]\n\n"
              "[<REBOOTDELAY>]\n60\n"
              "[<STAGINGDIRECTORY>]\n" + QFile::encodeName(stage) + "\n"
              "[<SAVELOGS>]\nfalse\n"
              "[<TPMBYPASSFLAG>]\nfalse\n"
              "[<POLLINGINTERVALINMINUTES>]\n30\n"
              "[<IGNOREWARNINGS>]\nfalse\n"
              "[<OPTIONALCOMPONENTS>]\n\n"
              "[<MODE>]\nondemand\n"
              "[<STAGERETRYCOUNT>]\n3\n");
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// A baseline address with a password: the controller keeps it whole and so does the export, which
// an import must give back; every console line and log line (the runner looks at both), backup and
// report shows the credentials as "****", and the files are root's alone.
TEST_F(SetThroughTheAgent, ABaselinePasswordStaysWithTheController)
{
    const QString uri = "http://admin:" + orvtest::kSeededPasswordInUrl + "@fake-appliance.example/baselines/good.iso";
    const QString shown = "http://****@fake-appliance.example/baselines/good.iso";
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMember(kAgent, "StagingDirectory", stage);
    const QString exported = root.file("/exported.dat");

    const orvtest::AgentRun set = agent.run({"/set", "BASELINEURI=" + uri});
    ASSERT_EQ(set.exitCode, 0) << set.output().toStdString();
    EXPECT_TRUE(set.output().contains("Set Baseline URI: " + shown)) << set.output().toStdString();
    EXPECT_EQ(fake.resource(kSettings).toObject()["UriBaseline"].toString(), uri);
    const orvtest::AgentRun exportRun = agent.run({"/exportconfig", exported});
    ASSERT_EQ(exportRun.exitCode, 0) << exportRun.output().toStdString();
    EXPECT_TRUE(orvtest::readBytes(exported).contains("[<BASELINEURI>]\n" + uri.toUtf8() + "\n"));
    EXPECT_TRUE(exportRun.output().contains(shown)) << exportRun.output().toStdString();
    const orvtest::AgentRun status = agent.run({"/status"});
    EXPECT_TRUE(status.output().contains(shown)) << status.output().toStdString();

    EXPECT_FALSE(
        orvtest::readBytes(agent.configDir() + "/backup_cfg.dat").contains(orvtest::kSeededPasswordInUrl.toUtf8()));
    for (const QString& file : {exported, agent.configDir() + "/backup_cfg.dat"}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(QFile::permissions(file),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }
}

// The runner's look through the log: the logger cuts a message at 100 characters, and a
// password standing across a cut is found too.
TEST(AgentRunnerLook, FindsAPasswordAcrossACutOfTheLog)
{
    orvtest::TestRoot root;
    const QString password = orvtest::kSeededPassword;
    EXPECT_NONFATAL_FAILURE(
        {
            orvtest::AgentRunner agent(root);
            QDir().mkpath(agent.workDir());
            orvtest::writeBytes(agent.workDir() + "/orvzelt.log", "[INFO] :: " + QString(96, 'x').toUtf8()
                                                                      + password.left(4).toUtf8() + "\n  "
                                                                      + password.mid(4).toUtf8() + "@host/x.iso\n\n");
        },
        "its lines joined");
}

// A password pasted without percent-encoding, holding "#", "?", "/" and both quotes: no URL takes
// it, so the command line and the import refuse the address, and the controller may still hold
// it. The logged command line, the import's refused record and the controller's value, as the log
// quotes them, show it as "****" (the runner fails the test wherever it shows, also across a cut
// of the log's lines).
TEST_F(SetThroughTheAgent, APastedPasswordShowsNowhere)
{
    const QString password = orvtest::kSeededPassword + "'s\"q";
    agent.seedSecret(password);
    const QString pasted = "http://ops:" + password + "@10.0.0.5/baselines/img.iso";
    const QString shown = "http://****@10.0.0.5/baselines/img.iso";
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMember(kAgent, "StagingDirectory", stage);
    setMember(kSettings, "RequestStatus", "Activated");

    const orvtest::AgentRun set = agent.run({"/set", "BASELINEURI=" + pasted});
    ASSERT_TRUE(set.finished) << set.err.constData();
    EXPECT_EQ(set.exitCode, 1) << set.output().toStdString();
    EXPECT_TRUE(agent.log().text().contains(shown)) << agent.log().text().toStdString();

    const QString file = root.file("/pasted.dat");
    orvtest::writeBytes(file, "[<BASELINEURI>]\n" + pasted.toUtf8() + "\n");
    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    EXPECT_NE(imported.exitCode, 0) << imported.output().toStdString();
    EXPECT_TRUE(agent.log().contains("Parameter value " + shown + " for parameter BASELINEURI is invalid"))
        << agent.log().text().toStdString();

    // A controller holding it: the namespace is refused for it, and the log says so, masked.
    setMember(kSettings, "UriBaseline", pasted);
    const orvtest::AgentRun status = agent.run({"/status"});
    EXPECT_TRUE(status.finished) << status.err.constData();
    EXPECT_TRUE(agent.log().contains("Baseline uri value " + shown + " is invalid"))
        << agent.log().text().toStdString();
}

// While an engine installs, a new staging directory is refused: a SET or an import of the agent's
// own export that applies other keys beside it still ends with the refusal's code, and the import
// names the record it left out instead of reporting success.
TEST_F(SetThroughTheAgent, ARefusedKeyFailsSetAndImportBesideTheKeysApplied)
{
    const QString stage = root.file("/stage");
    const QString other = root.file("/other");
    QDir().mkpath(stage);
    QDir().mkpath(other);
    orvtest::EngineStandIn engine(root.file("/engine"));
    ASSERT_GT(engine.pid(), 0);
    setMember(kAgent, "StagingDirectory", stage);
    setMember(kAgent, "ORVMAVOPID", engine.pid());
    setMember(kSettings, "RequestStatus", "Installing");
    setMember(kSettings, "UriBaseline", kGoodUri);
    const QString refusal = "Failed to set StagingDirectory: Current deploy status is Installing. Staging directory "
                            "cannot be changed in this state.\n";

    const orvtest::AgentRun set = agent.run({"/set", "STAGINGDIRECTORY=" + other, "POLLINGINTERVALINMINUTES=45"});
    ASSERT_TRUE(set.finished) << set.err.constData();
    EXPECT_EQ(set.exitCode, 14) << set.output().toStdString();
    EXPECT_TRUE(set.output().endsWith(refusal + "Set PollingIntervalInMinutes: 45\n\n")) << set.output().toStdString();
    EXPECT_EQ(fake.resource(kAgent).toObject()["PollingIntervalInMinutes"].toInt(), 45);
    EXPECT_EQ(fake.resource(kAgent).toObject()["StagingDirectory"].toString(), stage);
    EXPECT_TRUE(orvtest::readBytes(agent.configDir() + "/backup_cfg.dat").contains("[<POLLINGINTERVALINMINUTES>]\n45\n"))
        << "what was applied is backed up";

    // A file of other values: the stored ones would change nothing and pass every gate.
    const QString file = root.file("/cfg.dat");
    ASSERT_EQ(agent.run({"/exportconfig", file}).exitCode, 0);
    setMember(kAgent, "PollingIntervalInMinutes", 60);
    setMember(kAgent, "StagingDirectory", other);
    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    EXPECT_EQ(imported.exitCode, 14) << imported.output().toStdString();
    const QString output = imported.output();
    EXPECT_TRUE(output.contains(refusal)) << output.toStdString();
    EXPECT_FALSE(output.contains("imported successfully")) << output.toStdString();
    const QString last = output.section('\n', -2, -2);
    EXPECT_TRUE(last.startsWith("Failed to import configuration settings: ") && last.contains("STAGINGDIRECTORY")
                && last.endsWith(" not applied; the file's other settings are in place. Import it again once the "
                                 "request's state allows them, or correct their values in the file."))
        << output.toStdString();
    EXPECT_EQ(fake.resource(kAgent).toObject()["PollingIntervalInMinutes"].toInt(), 45) << "the rest applied";
    EXPECT_EQ(fake.resource(kAgent).toObject()["StagingDirectory"].toString(), other);
    EXPECT_EQ(fake.resource(kSettings).toObject()["RequestStatus"].toString(), "Installing");
    EXPECT_EQ(::kill(static_cast<pid_t>(engine.pid()), 0), 0) << "the engine goes on";
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// Each refused key is told once, at ERROR, as it is refused: a setter's refusal too, before the
// texts of what was taken.
TEST_F(SetThroughTheAgent, EachRefusalIsToldOnceAsAnErrorWhenItIsRefused)
{
    const QString busy = root.file("/none/busy");
    const QString refusal = "Failed to set StagingDirectory: Target directory could not be created";

    const orvtest::AgentRun set = agent.run({"/set", "POLLINGINTERVALINMINUTES=45", "STAGINGDIRECTORY=" + busy});
    ASSERT_TRUE(set.finished) << set.err.constData();
    EXPECT_EQ(set.exitCode, 15) << set.output().toStdString();
    EXPECT_EQ(set.output().toStdString(), (refusal + "\nSet PollingIntervalInMinutes: 45\n\n").toStdString());
    EXPECT_EQ(agent.log().levelOf(refusal), "[ERROR]");
    EXPECT_EQ(agent.log().timesOf(refusal).size(), 1);
}

// Another agent process's write that lands between SET's read of a page and SET's write of it
// (the fake lays it into that gap, right before SET's write reaches the controller) stays: SET
// writes only the members it changed. The service's finish of an installation, and its end of a
// staging.
TEST_F(SetThroughTheAgent, AWriteLaidBetweenItsReadAndItsWriteStays)
{
    struct Row {
        const char* name;
        const char* seededState;
        QJsonObject settingsLaid;  // laid before SET's write of the request's page
        QJsonObject agentLaid;     // laid before SET's write of the agent's page
        const char* state;
        const char* lastBoot;
        int enginePid;  // -1: the stand-in's
    };
    const Row rows[] = {
        {"the finish of an installation", "Installing",
         QJsonObject{{"RequestStatus", "InstalledPendingReboot"}, {"MessageID", "Success"}},
         QJsonObject{{"ORVMAVOPID", 0}, {"LastBootUptime", "20261215014500"}}, "InstalledPendingReboot",
         "20261215014500", 0},
        {"the end of a staging", "Pending", QJsonObject{{"RequestStatus", "Staged"}, {"MessageID", "Success"}},
         QJsonObject{}, "Staged", "None", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvtest::EngineStandIn engine(root.file(QStringLiteral("/engine-%1").arg(row.seededState)));
        ASSERT_GT(engine.pid(), 0);
        fake.seed("registered");
        setMember(kAgent, "ORVMAVOPID", engine.pid());
        setMember(kSettings, "RequestStatus", row.seededState);
        setMember(kSettings, "UriBaseline", kGoodUri);
        fake.addTrigger(QJsonObject{{"path", "*/orvzelt/settings"},
                                    {"writes", QJsonArray{"IgnoreWarnings"}},
                                    {"before", true},
                                    {"times", 1},
                                    {"patch", QJsonObject{{kSettings, row.settingsLaid}}}});
        fake.addTrigger(QJsonObject{{"path", "*/orvzelt"},
                                    {"writes", QJsonArray{"PollingIntervalInMinutes"}},
                                    {"before", true},
                                    {"times", 1},
                                    {"patch", QJsonObject{{kAgent, row.agentLaid}}}});

        const orvtest::AgentRun set = agent.run({"/set", "IGNOREWARNINGS=true", "POLLINGINTERVALINMINUTES=45"});
        ASSERT_TRUE(set.finished) << set.err.constData();
        EXPECT_EQ(set.exitCode, 0) << set.output().toStdString();
        const QJsonObject settings = fake.resource(kSettings).toObject();
        const QJsonObject agentPage = fake.resource(kAgent).toObject();
        EXPECT_EQ(settings["RequestStatus"].toString(), row.state);
        EXPECT_EQ(settings["MessageID"].toString(), "Success");
        EXPECT_TRUE(settings["IgnoreWarnings"].toBool());
        EXPECT_EQ(agentPage["PollingIntervalInMinutes"].toInt(), 45);
        EXPECT_EQ(agentPage["LastBootUptime"].toString(), row.lastBoot);
        EXPECT_EQ(agentPage["ORVMAVOPID"].toInt(), row.enginePid < 0 ? engine.pid() : row.enginePid);
        for (const QJsonObject& put : fake.calls("rawput"))
            EXPECT_FALSE(put["path"].toString().endsWith("/orvzelt") || put["path"].toString().endsWith("/settings"))
                << "no page of the agent is written whole";
        EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
        fake.setConfig(QJsonObject{});
    }
}

// A step that another agent process begins between SET's read of the request and SET's writes
// (the fake lays "Staging" in right after that read) keeps what its state refuses: SET looks at
// the request again under the lock of the pages, writes nothing it was given and says to run it
// again: a key of the agent's page, and one of the request's. A new staging directory looks again
// as soon as it has claimed the step, before anything moves: its gate refuses it then.
TEST_F(SetThroughTheAgent, AStepBegunAfterItsReadKeepsWhatItsStateRefuses)
{
    const QString stage = root.file("/stage");
    const struct {
        QStringList key;
        QString refusal;
    } rows[] = {
        {{"STAGINGDIRECTORY=" + root.file("/other")},
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be changed in "
         "this state."},
        {{"FORCE=DOWNGRADE"},
         "The request became Staging while SET ran: nothing is written. Run SET again once the request's state "
         "allows it (STATUS shows it)."},
    };
    for (const auto& row : rows) {
        const QStringList& key = row.key;
        SCOPED_TRACE(key.join(' ').toStdString());
        fake.clearCalls();
        fake.seed("registered");
        QDir().mkpath(stage);
        setMember(kAgent, "StagingDirectory", stage);
        setMember(kSettings, "RequestStatus", "Pending");
        setMember(kSettings, "UriBaseline", kGoodUri);
        fake.addTrigger(QJsonObject{{"cmd", "rawget"},
                                    {"path", "*/orvzelt/settings"},
                                    {"times", 1},
                                    {"patch", QJsonObject{{kSettings, QJsonObject{{"RequestStatus", "Staging"}}}}}});
        QJsonObject settingsThen = fake.resource(kSettings).toObject();
        settingsThen["RequestStatus"] = "Staging";

        const orvtest::AgentRun set = agent.run(QStringList{"/set"} + key);
        ASSERT_TRUE(set.finished) << set.err.constData();
        EXPECT_EQ(set.exitCode, 14) << set.output().toStdString();
        EXPECT_TRUE(set.output().contains(row.refusal)) << set.output().toStdString();
        EXPECT_EQ(fake.resource(kSettings).toObject(), settingsThen) << "nothing of the request written";
        EXPECT_EQ(fake.resource(kAgent).toObject()["StagingDirectory"].toString(), stage);
        EXPECT_TRUE(QFileInfo(stage).isDir()) << "the directory the step works in stays";
        EXPECT_EQ(fake.resource(kSettings).toObject()["RequestStatus"].toString(), "Staging");
        fake.setConfig(QJsonObject{});
    }
}

// The same look lets through what every state lets through: a SET of keys whose gates are open in
// the step's state too is written beside it, the step's state untouched; one key that the state
// refuses keeps the whole SET back.
TEST_F(SetThroughTheAgent, AStepBegunAfterItsReadLetsThroughWhatEveryStateTakes)
{
    const struct {
        const char* name;
        QStringList keys;
        int exitCode;
        int pollingInterval;  // as the SET leaves it
    } rows[] = {
        {"OpenInEveryState", {"POLLINGINTERVALINMINUTES=45"}, 0, 45},
        {"BesideOneTheStateRefuses", {"POLLINGINTERVALINMINUTES=45", "FORCE=DOWNGRADE"}, 14, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.clearCalls();
        fake.seed("registered");
        setMember(kAgent, "PollingIntervalInMinutes", 30);
        setMember(kSettings, "RequestStatus", "Pending");
        setMember(kSettings, "UriBaseline", kGoodUri);
        fake.addTrigger(QJsonObject{{"cmd", "rawget"},
                                    {"path", "*/orvzelt/settings"},
                                    {"times", 1},
                                    {"patch", QJsonObject{{kSettings, QJsonObject{{"RequestStatus", "Staging"}}}}}});
        const orvtest::AgentRun set = agent.run(QStringList{"/set"} + row.keys);
        ASSERT_TRUE(set.finished) << set.err.constData();
        EXPECT_EQ(set.exitCode, row.exitCode) << set.output().toStdString();
        EXPECT_EQ(fake.resource(kAgent).toObject()["PollingIntervalInMinutes"].toInt(), row.pollingInterval);
        EXPECT_EQ(fake.resource(kSettings).toObject()["RequestStatus"].toString(), "Staging");
        fake.setConfig(QJsonObject{});
    }
}

// A new staging directory is not taken while another agent process's step is at work: SET would
// empty the folder that step works in.
TEST_F(SetThroughTheAgent, ANewStagingDirectoryWaitsForAStepAtWork)
{
    const QString stage = root.file("/stage");
    const QString other = root.file("/other");
    QDir().mkpath(stage);
    setMember(kAgent, "StagingDirectory", stage);
    setMember(kSettings, "RequestStatus", "Pending");
    QDir().mkpath(root.file("/var/run"));
    const int held = ::open(QFile::encodeName(root.file("/var/run/orvzelt_step.lock")).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QByteArray line = "Staging 4321 2026-12-15T04:00:00\n";
    ASSERT_EQ(::write(held, line.constData(), static_cast<size_t>(line.size())), line.size());

    const orvtest::AgentRun set = agent.run({"/set", "STAGINGDIRECTORY=" + other});
    ::close(held);
    ASSERT_TRUE(set.finished) << set.err.constData();
    EXPECT_EQ(set.exitCode, 14) << set.output().toStdString();
    EXPECT_TRUE(set.output().contains("Staging is at work in another ORV ZELT process (process id 4321, since "
                                      "2026-12-15 04:00:00): SET does not start beside it. Wait until it has ended "
                                      "(STATUS shows the request), then run SET again."))
        << set.output().toStdString();
    EXPECT_EQ(fake.resource(kAgent).toObject()["StagingDirectory"].toString(), stage);
    EXPECT_TRUE(QFileInfo(stage).isDir());
}

// While another agent process holds the lock of the agent's pages, SET waits for it (its ceiling
// shortened here by the test hook) and then writes nothing, saying what to do.
TEST_F(SetThroughTheAgent, WritesNothingWhileAnotherProcessHoldsTheLockOfThePages)
{
    const QString lockPath = root.file("/var/run/orvzelt-writers.lock");
    QDir().mkpath(root.file("/var/run"));
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "200");
    setMember(kSettings, "RequestStatus", "Activated");

    const orvtest::AgentRun set = agent.run({"/set", "BASELINEURI=" + kGoodUri});
    ::close(held);
    ASSERT_TRUE(set.finished) << set.err.constData();
    EXPECT_EQ(set.exitCode, 1) << set.output().toStdString();
    // A holder that keeps no line in the lock file, as one of an earlier version.
    EXPECT_TRUE(set.output().contains("The lock of the agent's pages " + lockPath
                                      + " is held by another process that does not name itself in it: nothing is "
                                        "written. Wait until that process has ended, or, when it hangs, find it (ps "
                                        "shows the ORV ZELT processes) and end it; then run the command again."))
        << set.output().toStdString();
    EXPECT_EQ(fake.resource(kSettings).toObject()["RequestStatus"].toString(), "Activated");
    EXPECT_NE(fake.resource(kSettings).toObject()["UriBaseline"].toString(), kGoodUri);
}

}  // namespace
