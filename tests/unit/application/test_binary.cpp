// The built agent run as a process: which command lines it takes, and its refusal to run beside a
// second process of its own kind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

const QString kInvalidLine =
    "Command or parameter(s) is invalid or out-of-range. Use orvzelt /help to get available commands and syntax.";
const QString kManagers = "/rest/v1/Managers";
// A run that needs no controller (and no REST tool, of which this root has none) and exits with 0.
const QStringList kVersionShort = {"-version", "short"};
const QString kVersion = "1.6.5.0 \"4\"";

// Lines that the parser refuses.
struct LineCase {
    const char* name;
    QStringList arguments;   // "{root}" stands for the test root
    const char* line;        // the line the parser gets, as the log shows it; null: the arguments joined
};

ORVTEST_PRINT_BY_NAME(LineCase)

class CommandLine : public ::testing::TestWithParam<LineCase>
{
protected:
    CommandLine()
    {
        QDir().mkpath(root.file("/Keys Folder"));
    }

    QStringList arguments() const
    {
        QStringList list;
        for (const QString& argument : GetParam().arguments)
            list << QString(argument).replace("{root}", root.path());
        return list;
    }

    // The controller's firmware reads of the run: the check reads the managers collection once.
    int controllerChecks() const
    {
        int count = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            count += call.value("path").toString() == kManagers;
        return count;
    }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest("registered");
};

TEST_P(CommandLine, InvalidLinesGetTheInvalidLineTextWithoutAController)
{
    const LineCase& row = GetParam();
    ASSERT_TRUE(agent.installed());
    const QStringList args = arguments();
    const orvtest::AgentRun run = agent.run(args);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output(), kInvalidLine + "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(controllerChecks(), 0);

    const orvtest::LogFile log = agent.log();
    EXPECT_EQ(log.levelOf(kInvalidLine), "[INFO]");
    EXPECT_EQ(log.levelOf("ORV ZELT: Main:Arguments " + args.value(0) + " "), "[INFO]");
    EXPECT_EQ(log.levelOf("Executing OnDemand mode command"), "[INFO]");
    const QString line = row.line ? QString(row.line).replace("{root}", root.path()) : args.join(' ');
    EXPECT_EQ(log.levelOf("Command without EXE name: " + line), "[INFO]");
    EXPECT_TRUE(agent.hostToolCalls().isEmpty()) << "no host tool runs for a line outside the grammar";
}

const LineCase kLines[] = {
    {"NoArgument", {}, nullptr},
    {"HelpSilentTwice", {"/help", "--silent", "--silent"}, "/help --silent"},
    {"HelpSilentInCapitals", {"/help", "--SILENT"}, nullptr},
    {"TwoDashes", {"--status"}, nullptr},
    {"NoPrefix", {"status"}, nullptr},
    {"Recover", {"/recover"}, nullptr},
    {"StageSimulateExtra", {"/stage", "simulate", "extra"}, nullptr},
    {"SetValueWithABlank", {"/set", "REBOOTMESSAGE=a b"}, nullptr},
    // A reboot message reaches every terminal: printable characters only.
    {"SetRebootMessageWithALineBreak", {"/set", "REBOOTMESSAGE=first\nsecond"}, nullptr},
    // The log shows the escape as one, never as a sequence a terminal would act on.
    {"SetRebootMessageWithATerminalEscape",
     {"/set", "REBOOTMESSAGE=\x1b[2Jreboot"},
     "/set REBOOTMESSAGE=\\x1b[2Jreboot"},
    {"ImportKeysFolderWithABlank", {"/importkeys", "dir={root}/Keys Folder"}, nullptr},
    {"ServiceAsSecondArgument", {"/status", "/svc"}, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Agent, CommandLine, ::testing::ValuesIn(kLines), orvtest::CaseName());

// The agent processes in the host's process list (the test root's simulated processes, named as
// the executable), and what a start makes of them. "orvzelt /svc" is the service; every other
// agent process whose first argument does not name the service runs on demand, slash forms
// included. Another user's processes never count; a list that cannot be read whole stops a start.
struct InstanceCase {
    const char* name;
    QStringList arguments;
    QStringList processes;   // command lines of the agent's own user
    QString answer;          // printed, and logged at `level`; a service that starts prints nothing
    const char* logFile;
    const char* level;
    bool refused;            // stopped before the application object
    QStringList foreign = {};     // command lines of another user
    bool unreadableList = false;  // beside them an agent process whose status cannot be read
};

// What a service that got past the check logs last here: a folder stands where its PID file goes.
const QString kNoPidFile = "writeLinuxServicePidToFile:not able to create a pid file\n";

ORVTEST_PRINT_BY_NAME(InstanceCase)

class SecondInstance : public ::testing::TestWithParam<InstanceCase>
{
protected:
    SecondInstance()
    {
        // A service that starts ends at once: it cannot write its PID file, whose place a folder
        // takes (the tool lock beside it stays usable).
        QDir().mkpath(root.file("/var/run/orvzeltd.pid"));
    }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest("registered");
};

TEST_P(SecondInstance, OnlyAnotherProcessOfTheSameKindStopsAStart)
{
    const InstanceCase& row = GetParam();
    for (const QString& process : row.processes)
        orvtest::simulateProcess(root, process, "orvzelt");
    for (const QString& process : row.foreign)
        orvtest::simulateProcess(root, process, "orvzelt", orvtest::kNobody);
    if (row.unreadableList)
        orvtest::simulateUnreadableProcess(root, "orvzelt");

    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    const bool serviceStarted = row.answer == kNoPidFile;
    EXPECT_EQ(run.output(), serviceStarted ? QString() : row.answer + "\n");
    EXPECT_EQ(run.exitCode, row.answer == kVersion || serviceStarted ? 0 : 1);
    const orvtest::LogFile log(agent.workDir() + "/" + row.logFile);
    EXPECT_EQ(log.levelOf(row.answer), row.level);
    EXPECT_EQ(log.levelOf("ORV ZELT: Main:Arguments " + row.arguments.value(0) + " ").isEmpty(), row.refused);
    EXPECT_TRUE(agent.hostToolCalls().isEmpty()) << "the list is read, no tool is run";
}

const QString kOnDemandRuns = "Another Instance of ORV ZELT ondemand instance is running already";
const QString kServiceRuns = "Another Instance of ORV ZELT service is running already";
const QString kOnDemand1 = "/opt/orv/orvzelt/bin/orvzelt -status";
const QString kOnDemand2 = "orvzelt -set MODE=autostage";
const QString kService = "/opt/orv/orvzelt/bin/orvzelt /svc";
const QString kUnreadableList = "The process list could not be read whole, so whether another instance of ORV ZELT "
                                "is running cannot be told. Nothing was run. Make sure /proc is mounted and readable, "
                                "then run the command again.";

const InstanceCase kInstances[] = {
    {"TwoOnDemandRunsRefuseTheNext",
     {"-status"},
     {kOnDemand1, kOnDemand2},
     kOnDemandRuns,
     "orvzelt.log",
     "[INFO]",
     true},
    {"OneOnDemandRunIsTheProcessItself", kVersionShort, {kOnDemand1}, kVersion, "orvzelt.log", "[INFO]", false},
    {"SlashFormsCountToo",
     {"/status"},
     {"orvzelt /status", "/opt/orv/orvzelt/bin/orvzelt /stage"},
     kOnDemandRuns,
     "orvzelt.log",
     "[INFO]",
     true},
    {"ServiceInCapitalsIsNoOnDemandRun",
     kVersionShort,
     {"orvzelt /SVC", kOnDemand1},
     kVersion,
     "orvzelt.log",
     "[INFO]",
     false},
    {"ServicesDoNotStopAnOnDemandRun",
     kVersionShort,
     {kService, kService, kOnDemand1},
     kVersion,
     "orvzelt.log",
     "[INFO]",
     false},
    {"TwoServicesRefuseTheNext", {"/svc"}, {kService, kService}, kServiceRuns, "orvzelt_service.log", "[INFO]", true},
    {"OnDemandRunsDoNotStopTheService",
     {"/svc"},
     {kService, kOnDemand1, kOnDemand2},
     kNoPidFile,
     "orvzelt_service.log",
     "[ERROR]",
     false},
    {"ServiceInCapitals", {"/SVC"}, {}, kNoPidFile, "orvzelt_service.log", "[ERROR]", false},
    // The check comes first, before the line is read.
    {"AnInvalidLineIsASecondRunToo", {"status"}, {kOnDemand1, kOnDemand2}, kOnDemandRuns, "orvzelt.log", "[INFO]",
     true},
    {"AnotherUsersRunsDoNotCount", kVersionShort, {kOnDemand1}, kVersion, "orvzelt.log", "[INFO]", false,
     {kOnDemand2, kService, kService}},
    {"AnUnreadableListStopsAnOnDemandRun", kVersionShort, {kOnDemand1}, kUnreadableList, "orvzelt.log", "[ERROR]",
     true, {}, true},
    {"AnUnreadableListStopsTheService", {"/svc"}, {kService}, kUnreadableList, "orvzelt_service.log", "[ERROR]", true,
     {}, true},
    {"ServiceInALongerWord", {"/svcx", "/status"}, {}, kNoPidFile, "orvzelt_service.log", "[ERROR]", false},
};
INSTANTIATE_TEST_SUITE_P(Agent, SecondInstance, ::testing::ValuesIn(kInstances), orvtest::CaseName());

// A log that an earlier version left readable by every user is narrowed to 0640 by the next run,
// which appends to it as before.
TEST(LogFiles, AnEarlierLogReadableByEveryoneIsNarrowed)
{
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    const QString log = agent.workDir() + "/orvzelt.log";
    orvtest::writeBytes(log, "[INFO] :: an earlier run\n\n");
    ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0644), 0);

    const orvtest::AgentRun run = agent.run(kVersionShort);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 0);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(orvtest::readBytes(log).startsWith("[INFO] :: an earlier run\n\n*****"));
    EXPECT_EQ(agent.log().levelOf("ORV ZELT: Main:Arguments -version "), "[INFO]");
}

}  // namespace
