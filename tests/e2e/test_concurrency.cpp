// An administrator's commands while the service deploys: the two processes take turns at the
// REST tool and neither loses what the other wrote, and no second step starts beside the one at
// work.

#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "agentservice.h"
#include "casename.h"
#include "e2etest.h"

namespace {

class BesideTheService : public EndToEnd
{
};

using BesideTheServiceVariants = BesideTheService;  // the same road with other values

TEST_F(BesideTheServiceVariants, CommandsAndTheServiceTakeTurnsAndKeepEachOthersWrites)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    // The host's process list shows the service to the commands: a command that took the
    // service's request in "Installing" for an abandoned one would fail it.
    orvtest::simulateProcess(rig.root, rig.agent.binaryPath() + " /svc", "orvzelt");
    // The engine's installation holds until the gate opens, after the commands below.
    const QString gate = rig.root.file("/engine-gate");
    rig.engine.holdUntil("install", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());

    // From the service's staging on, the administrator changes the reboot delay and the log
    // setting and asks for the status, three times over: all beside the service, which cannot
    // finish before the gate opens after them.
    int delay = 100;
    bool saveLogs = true;
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "Staging"; }));
    for (int round = 0; round < 3; ++round) {
        ++delay;
        saveLogs = !saveLogs;
        const orvtest::AgentRun set =
            run({"/set", QStringLiteral("REBOOTDELAY=%1").arg(delay), saveLogs ? "SAVELOGS=true" : "SAVELOGS=false"});
        ASSERT_TRUE(set.finished);
        EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
    }
    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString();
    EXPECT_EQ(service.stop(), 0);

    EXPECT_EQ(toolRunFault(), "");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.settings()["RebootOptions"].toObject()["DelaySeconds"].toInt(), delay);
    EXPECT_EQ(rig.settings()["SaveLogs"].toBool(), saveLogs);
    EXPECT_TRUE(orvtest::inOrder(stateWrites(), {"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged",
                                                 "RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}))
        << show(stateWrites());
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
}

// The service stages; meanwhile the appliance asks for a new request and the administrator runs
// STAGE: the appliance's request waits in its page, the administrator's STAGE is refused naming the
// service's step and process, nothing is emptied, and the service's staging ends as it would alone.
TEST_F(BesideTheService, TheStepAtWorkKeepsTheRequestAndNoSecondStepStarts)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    // The service's STAGE holds in its analysis of the image until the gate opens.
    const QString gate = rig.root.file("/inventory-gate");
    rig.engine.holdUntil("inventory", gate);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("inventory").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Staging");
    const QString baseline = rig.settings()["UriBaseline"].toString();
    const QStringList staged = rig.stagedEntries();
    ASSERT_FALSE(staged.isEmpty());

    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", "http://halvex.example.net/baselines/newer.iso");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    const auto applianceState = [this] {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    };

    const orvtest::AgentRun stage = run({"/stage"});
    EXPECT_EQ(stage.exitCode, COMMAND_NOT_ALLOWED) << stage.output().toStdString();
    const QString output = stage.output();
    EXPECT_TRUE(output.startsWith(QStringLiteral("Staging is at work in another ORV ZELT process (process id %1, since ")
                                      .arg(service.pid())))
        << output.toStdString();
    EXPECT_TRUE(output.endsWith("): STAGE does not start beside it. Wait until it has ended (STATUS shows the "
                                "request), then run STAGE again.\n"))
        << output.toStdString();
    const orvtest::AgentRun status = run({"/status"});
    EXPECT_TRUE(status.output().endsWith(
        QStringLiteral("The management appliance's new request waits until Staging (process id %1), at work in "
                       "another ORV ZELT process, has ended; the first command after that takes it over.\n")
            .arg(service.pid())))
        << status.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staging");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), baseline);
    EXPECT_EQ(applianceState(), "Pending") << "the appliance's request waits in its page";
    EXPECT_EQ(rig.stagedEntries(), staged) << "nothing emptied";
    EXPECT_EQ(rig.engine.calls("inventory").size(), 1) << "no second analysis";

    // DEREGISTER would take the request with the provider, and the service would register a
    // provider afresh behind it: it removes nothing.
    const orvtest::AgentRun deregister = run({"/deregister"});
    EXPECT_EQ(deregister.exitCode, COMMAND_NOT_ALLOWED) << deregister.output().toStdString();
    EXPECT_TRUE(deregister.output().startsWith(
        QStringLiteral("Staging is at work in another ORV ZELT process (process id %1, since ").arg(service.pid())))
        << deregister.output().toStdString();
    EXPECT_TRUE(deregister.output().endsWith("): DEREGISTER does not start beside it. Wait until it has ended (STATUS "
                                             "shows the request), then run DEREGISTER again.\n"))
        << deregister.output().toStdString();
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays";

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return stateWrites().contains("RequestStatus=Staged"); }))
        << show(stateWrites());
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(stateWrites().mid(0, 3), QStringList({"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged"}))
        << show(stateWrites());
    EXPECT_EQ(toolRunFault(), "");
}

// The service's DEPLOY has written "Installing" and holds in the engine's version query, before the
// engine starts: DEPLOYFINISH finds no engine yet, and would fail an installation about to begin.
// It is refused naming the service's step, and the service's installation is recorded as alone.
TEST_F(BesideTheService, DeployFinishIsRefusedWhileItsDeployStartsTheEngine)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    stage();
    const QString gate = rig.root.file("/version-gate");
    rig.engine.holdUntil("version", gate);
    rig.engine.holdInstallationUntilWaitedFor(rig.agent.serviceLog().path());
    // The service's fixed waits at a fifth of their length: its version query's limit (five
    // minutes) then far outlasts the command run beside it, however slow the machine.
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.2");
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.01");
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("version").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Installing");

    const orvtest::AgentRun finish = run({"/deployfinish"});
    EXPECT_EQ(finish.exitCode, GENERAL_FAILURE) << finish.output().toStdString();
    EXPECT_TRUE(finish.output().startsWith(
        QStringLiteral("Installing is at work in another ORV ZELT process (process id %1, since ").arg(service.pid())))
        << finish.output().toStdString();
    EXPECT_TRUE(finish.output().endsWith("): DEPLOYFINISH does not start beside it. Wait until it has ended (STATUS "
                                         "shows the request), then run DEPLOYFINISH again.\n"))
        << finish.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Installing");

    orvtest::writeBytes(gate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() != "Installing"; }));
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(stateWrites(), QStringList({"RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}))
        << show(stateWrites());
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_EQ(toolRunFault(), "");
}

}  // namespace

namespace {

using DeregisterBesideAStep = EndToEnd;

struct NoStepCase {
    const char* name;
    const char* state;  // left by a run that ended
    const char* wayOut;
};

class DeregisterInAStepState : public EndToEnd, public ::testing::WithParamInterface<NoStepCase>
{
};

// No process is at work, but the request is in a step's state: the stop is refused and nothing is
// removed; the way out is told.
TEST_P(DeregisterInAStepState, RemovesNothingAndSaysTheWayOut)
{
    const NoStepCase& c = GetParam();
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", c.state);
    const orvtest::AgentRun ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(), QStringLiteral("Current deploy status is %1. stop command is not allowed\n"
                                                         "Service deregistration failed: the service cannot be stopped "
                                                         "in this state, so nothing is removed. %2\n")
                                              .arg(c.state, c.wayOut)
                                              .toStdString());
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays";
    EXPECT_EQ(rig.requestStatus(), c.state);
}

// clang-format off
const NoStepCase kNoStepCases[] = {
    {"InterruptedStaging", "Staging",
     "A staging that no process works on was left by an interrupted run: run STATUS, whose recovery settles it, then "
     "DEREGISTER again."},
    {"Activating", "Activating",
     "The request waits for its reboot: reboot the server, run VERIFY, then DEREGISTER again."},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, DeregisterInAStepState, ::testing::ValuesIn(kNoStepCases), orvtest::CaseName());

// The way out of an interrupted staging, followed: STATUS's recovery settles it, and DEREGISTER then
// removes the provider.
TEST_F(DeregisterBesideAStep, AnInterruptedStagingSettledByStatusLetsItGo)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging");
    ASSERT_EQ(run({"/deregister"}).exitCode, COMMAND_NOT_ALLOWED);
    const orvtest::AgentRun status = run({"/status"});
    EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    const orvtest::AgentRun ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 1);
}

using ReadingBesideTheLock = EndToEnd;

// Another process holds the writers' lock (a hung one, say): STATUS does not wait for it. It shows
// what it reads, names the holder, and leaves the recovery of an interrupted staging to the next
// command: nothing is written.
TEST_F(ReadingBesideTheLock, StatusShowsWhatItReadsAndNamesTheHolder)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging");
    // Generous for a command that waits, which this one must not.
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "3000");
    const QString lockPath = rig.root.file("/var/run/orvzelt-writers.lock");
    const int held = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QByteArray line = QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n";
    ASSERT_EQ(::write(held, line.constData(), static_cast<size_t>(line.size())), line.size());
    rig.fake.clearCalls();

    const orvtest::AgentRun status = run({"/status"});
    ::close(held);
    EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
    EXPECT_TRUE(status.output().contains(
        QStringLiteral("The agent's pages are being written by another ORV ZELT process (process id %1, since "
                       "2024-05-01 10:00:00), which holds the lock %2: what follows is read without waiting for it, "
                       "and the restore, the synchronisation and the recovery are left to the next command.\n")
            .arg(::getpid())
            .arg(lockPath)))
        << status.output().toStdString();
    EXPECT_TRUE(status.output().contains("Staging")) << status.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staging");
    for (const QJsonObject& call : rig.fake.calls())
        EXPECT_TRUE(call["cmd"].toString() == "rawget" || call["cmd"].toString() == "login")
            << call["cmd"].toString().toStdString() << " " << call["path"].toString().toStdString();
}

}  // namespace

namespace {

using BesideAPrompt = EndToEnd;

// ACTIVATE waits for its operator's answer holding no step: a second ACTIVATE beside it is asked
// too, not told of a step at work, and reboots. The first, answered after that, reads the request
// afresh, finds it "Activating" and hands over no second reboot.
TEST_F(BesideAPrompt, AnActivateWaitingForItsAnswerHoldsNoStepOff)
{
    const orvtest::AgentRun deployed = run({"/deploy"});
    ASSERT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    const QString outFile = rig.root.file("/asking.out");
    QProcess asking;
    rig.agent.prepareBackground(asking, {"/activate"}, outFile);
    asking.setStandardInputFile(QString());  // a pipe: answered below
    asking.start();
    ASSERT_TRUE(asking.waitForStarted(orvtest::kCeilingMs));
    const orvtest::LogFile log = rig.agent.log();
    ASSERT_TRUE(orvtest::waitUntil([&] { return log.text().contains("proceed with reboot?[yes/no]:"); }));

    const orvtest::AgentRun beside = run({"/activate"}, "yes\n");
    EXPECT_EQ(beside.exitCode, Success) << beside.output().toStdString();
    EXPECT_FALSE(beside.output().contains("at work")) << beside.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(shutdownCalls().size(), 1) << show(shutdownCalls());

    asking.write("yes\n");
    asking.closeWriteChannel();
    ASSERT_TRUE(asking.waitForFinished(orvtest::kCeilingMs));
    const QString asked = QString::fromUtf8(orvtest::readBytes(outFile));
    EXPECT_EQ(asking.exitCode(), GENERAL_FAILURE) << asked.toStdString();
    EXPECT_FALSE(asked.contains("at work")) << asked.toStdString();
    EXPECT_EQ(shutdownCalls().size(), 1) << "no second reboot: " << show(shutdownCalls());
    EXPECT_EQ(rig.requestStatus(), "Activating");
    EXPECT_EQ(toolRunFault(), "");
}

}  // namespace
