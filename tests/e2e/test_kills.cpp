// The agent killed (SIGKILL) at every point where it hands work over to another process or writes
// state: right after a controller write (the fake REST tool kills its parent), after the engine,
// the mount or the shutdown started (each double kills its parent). The kill leaves the request in
// the state its row names; the next command settles it and changes nothing else (a row that
// legitimately changes more names those members with their new values and says why): no state
// stuck, no image held, no tool lock held and no payload file left; and the road run again from
// there ends "Activated" with the results of the engine run that finished.
// A new write or hand-over of a command adds a row. "/svc" is one turn of the service in the
// automatic mode "autodeployreboot", which takes the pending request.

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "agentservice.h"
#include "casename.h"
#include "e2etest.h"

namespace {

// Where the agent dies, as "<kind>:<what>":
//   state:<RequestStatus>   right after the request's state write
//   agent:<member>          right after a write of the agent's page holding that member
//   hung:<member>           while a write of the agent's page holding that member hangs: the write
//                           never reaches the controller (it answers a failure the agent does not
//                           live to read)
//   inventory:              right after a write of the system inventory
//   image:                  right after the image was put into the virtual drive
//   engine:<form>           right after the engine's run of that form started (the agent waits)
//   tool:<mount|shutdown>   right after the host tool did its work
struct Kill {
    const char* command;
    const char* at;
};

struct KillCase {
    const char* name;
    QStringList before;   // commands run to their end first
    QList<Kill> killed;   // commands killed, in order
    const char* killedIn;  // "RequestStatus" right after the last kill
    const char* settled;  // "RequestStatus" after the next command (STATUS)
    const char* messageId;
    QStringList rest;     // the road on to "Activated"
    const char* vmediaMode = nullptr;  // how the host shows the image, when not the rig's way
    // The members of the agent's page that the next command changes beside the request's state and
    // message id, with their new values (a row that names any says why); none: it changes nothing
    // else. kSameBoot stands for a boot time recorded again for the boot already recorded.
    QJsonObject besideChanges = {};
};

// A boot time is the clock's time less the uptime, both read to the second at slightly different
// instants: recorded twice in one boot, it may differ by a second.
const QString kSameBoot = "the same boot, recorded again";
const int kBootRecordJitterSeconds = 2;

// `changes` applied to `before`, a kSameBoot member taking the value of `after` when that is within
// the jitter of the value before.
QJsonObject expectedBeside(const QJsonObject& before, const QJsonObject& changes, const QJsonObject& after)
{
    QJsonObject expected = before;
    for (auto member = changes.begin(); member != changes.end(); ++member) {
        if (member.value() != kSameBoot) {
            expected.insert(member.key(), member.value());
            continue;
        }
        const QString format = "yyyyMMddhhmmss";
        const QDateTime was = QDateTime::fromString(before[member.key()].toString(), format);
        const QDateTime now = QDateTime::fromString(after[member.key()].toString(), format);
        if (was.isValid() && now.isValid() && qAbs(was.secsTo(now)) <= kBootRecordJitterSeconds)
            expected.insert(member.key(), after[member.key()]);
    }
    return expected;
}

ORVTEST_PRINT_BY_NAME(KillCase)

const QStringList kWholeRoad{"/set", "/deploy", "/activate", "/verify"};
const QStringList kAfterTheInstallation{"/activate", "/verify"};

class KilledAt : public EndToEnd, public ::testing::WithParamInterface<KillCase>
{
protected:
    // Whether some process holds the agent's tool lock.
    bool toolLockHeld() const
    {
        const int fd =
            ::open(QFile::encodeName(rig.root.file("/var/run/orvrest.lock")).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    QString attachRecord() const { return workDir() + "/attached_image.json"; }

    // A command of the road as an administrator runs it: "/set" makes the request pending again
    // with its own image, ACTIVATE is answered "yes", a reboot comes before VERIFY. "/svc" runs
    // the service until it ends.
    orvtest::AgentRun runOnRoad(const QString& command)
    {
        if (command == "/svc")
            return serviceTurn();
        if (command == "/set")
            return run({command, "BASELINEURI=" + rig.settings()["UriBaseline"].toString()});
        if (command == "/verify")
            boot.reboot();
        return run({command}, command == "/activate" ? "yes\n" : QByteArray());
    }

    orvtest::AgentRun serviceTurn()
    {
        rig.setMember(orvtest::kAgentPage, "Mode", "autodeployreboot");
        orvtest::AgentRun ran;
        ran.finished = service.start() && service.waitForEnd() != -1;
        ran.crashed = service.crashed();
        rig.setMember(orvtest::kAgentPage, "Mode", "ondemand");
        return ran;
    }

    void arm(const QString& at)
    {
        const QString kind = at.section(':', 0, 0);
        const QString what = at.section(':', 1);
        if (kind == "tool") {
            rig.agent.setEnv("FAKE_KILL_PARENT_AFTER", what);
        } else if (kind == "engine") {
            rig.engine.set(what, "kill_parent", true);
        } else {
            QJsonObject trigger{{"cmd", "rawpatch"}, {"times", 1}, {"signal_parent", "KILL"}};
            if (kind == "state") {
                trigger.insert("path", orvtest::kSettingsPage);
                trigger.insert("written", QJsonObject{{"RequestStatus", what}});
            } else if (kind == "agent") {
                trigger.insert("path", orvtest::kAgentPage);
                trigger.insert("writes", QJsonArray{what});
            } else if (kind == "hung") {
                trigger.insert("path", orvtest::kAgentPage);
                trigger.insert("writes", QJsonArray{what});
                // Answered as a failure, so the controller never holds what it was to write.
                QJsonObject lost = trigger;
                lost.remove("signal_parent");
                lost.insert("status", 500);
                rig.fake.addFault(lost);
            } else if (kind == "inventory") {
                trigger.insert("cmd", "rawput");
                trigger.insert("path", orvtest::kInventoryPage);
            } else {
                ASSERT_EQ(kind, "image");
                trigger.insert("writes", QJsonArray{"Image"});
            }
            rig.fake.addTrigger(trigger);
        }
    }
    void disarm(const QString& at)
    {
        rig.agent.unsetEnv("FAKE_KILL_PARENT_AFTER");
        if (at.startsWith("engine:"))
            rig.engine.set(at.section(':', 1), "kill_parent", false);
    }

    orvtest::AgentService service{rig.agent};
};

TEST_P(KilledAt, TheNextCommandSettlesItAndTheRoadGoesOnToActivated)
{
    const KillCase& c = GetParam();
    if (c.vmediaMode)
        rig.agent.setEnv("FAKE_VMEDIA_MODE", c.vmediaMode);
    for (const QString& command : c.before) {
        const orvtest::AgentRun ran = runOnRoad(command);
        ASSERT_EQ(ran.exitCode, Success) << command.toStdString() << "\n" << ran.output().toStdString();
    }
    for (const Kill& kill : c.killed) {
        arm(kill.at);
        const orvtest::AgentRun killed = runOnRoad(kill.command);
        disarm(kill.at);
        ASSERT_TRUE(killed.crashed) << kill.command << " at " << kill.at << " was not killed\n"
                                    << killed.output().toStdString();
    }
    ASSERT_EQ(rig.requestStatus(), c.killedIn);
    const QJsonObject beside = settingsBesideTheRequest();

    // The next command removes the dead agent's payload file with its first write, its stamp.
    startInASecondAfterTheStamp();
    const orvtest::AgentRun next = run({"/status"});
    ASSERT_TRUE(next.finished) << "the next command must not wait on the dead agent's lock";
    EXPECT_EQ(next.exitCode, OK) << next.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.settled);
    EXPECT_EQ(rig.messageId(), c.messageId);
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_FALSE(QFile::exists(attachRecord()));
    EXPECT_TRUE(payloadFilesLeft().isEmpty()) << show(payloadFilesLeft());
    EXPECT_FALSE(toolLockHeld());
    EXPECT_EQ(toolRunFault(), "");
    const QJsonObject after = settingsBesideTheRequest();
    EXPECT_EQ(after, expectedBeside(beside, c.besideChanges, after))
        << "the next command settles the request, nothing else";
    if (QString(c.settled) == "Activating") {
        EXPECT_EQ(shutdownCalls().size(), 1) << "\"Activating\" always has its reboot coming";
    }

    for (const QString& command : c.rest) {
        const orvtest::AgentRun ran = runOnRoad(command);
        EXPECT_EQ(ran.exitCode, command == "/set" ? OK : Success) << command.toStdString() << "\n"
                                                                  << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
    EXPECT_EQ(firmware()["InstalledVersion"].toString(), "1.0.0");
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

// clang-format off
const KillCase kKills[] = {
    // STAGE
    {"StagingWritten", {}, {{"/stage", "state:Staging"}}, "Staging", "StageFailed", "RecoveryStageFailed", kWholeRoad},
    {"ImageInserted", {}, {{"/stage", "image:"}}, "Staging", "StageFailed", "RecoveryStageFailed", kWholeRoad},
    {"ImageMountedByTheAgent", {}, {{"/stage", "tool:mount"}}, "Staging", "StageFailed", "RecoveryStageFailed",
     kWholeRoad, "device"},
    {"AnalysisStarted", {}, {{"/stage", "engine:inventory"}}, "Staging", "StageFailed", "RecoveryStageFailed",
     kWholeRoad},
    {"StagedWritten", {}, {{"/stage", "state:Staged"}}, "Staged", "Staged", "Success",
     {"/deploy", "/activate", "/verify"}},
    // DEPLOY
    {"InstallingWritten", {"/stage"}, {{"/deploy", "state:Installing"}}, "Installing", "InstallFailed",
     "RecoveryDeployFailed", kWholeRoad},
    {"VersionQueryStarted", {"/stage"}, {{"/deploy", "engine:version"}}, "Installing", "InstallFailed",
     "RecoveryDeployFailed", kWholeRoad},
    // The engine goes on installing (it waits for an agent's look): the next command leaves the
    // request to it, and DEPLOYFINISH waits for it.
    {"InstallationStarted", {"/stage"}, {{"/deploy", "agent:ORVMAVOPID"}}, "Installing", "Installing", "Success",
     {"/deployfinish", "/activate", "/verify"}},
    // The engine has ended: the recovery's DEPLOYFINISH records its results (the boot of the
    // installation again) and ends the hand-over.
    {"BootOfTheInstallationWritten", {"/stage"}, {{"/deploy", "agent:LastBootUptime"}}, "Installing",
     "InstalledPendingReboot", "Success", kAfterTheInstallation, nullptr,
     QJsonObject{{"ORVMAVOPID", 0}, {"LastBootUptime", kSameBoot}}},
    // The engine's number never reached the controller: the agent's own record of the engine tells
    // the next command that it installs (the request is left to it), and DEPLOYFINISH waits for it.
    {"EngineNumberLost", {"/stage"}, {{"/deploy", "hung:ORVMAVOPID"}}, "Installing", "Installing", "Success",
     {"/deployfinish", "/activate", "/verify"}},
    {"InstalledPendingRebootWritten", {"/stage"}, {{"/deploy", "state:InstalledPendingReboot"}},
     "InstalledPendingReboot", "InstalledPendingReboot", "Success", kAfterTheInstallation},
    {"EngineLogsStarted", {"/stage"}, {{"/deploy", "engine:gatherlogs"}}, "InstalledPendingReboot",
     "InstalledPendingReboot", "Success", kAfterTheInstallation},
    // DEPLOYFINISH, over the installation of a killed DEPLOY
    {"DeployFinishResultsWritten", {"/stage"},
     {{"/deploy", "agent:ORVMAVOPID"}, {"/deployfinish", "state:InstalledPendingReboot"}}, "InstalledPendingReboot",
     "InstalledPendingReboot", "Success", kAfterTheInstallation},
    // ACTIVATE
    {"RebootHandedOver", {"/stage", "/deploy"}, {{"/activate", "tool:shutdown"}}, "InstalledPendingReboot",
     "InstalledPendingReboot", "Success", {"/verify"}},
    {"ActivatingWritten", {"/stage", "/deploy"}, {{"/activate", "state:Activating"}}, "Activating", "Activating",
     "Success", {"/verify"}},
    // VERIFY, after the reboot
    {"ActivationResultsWritten", {"/stage", "/deploy", "/activate"}, {{"/verify", "inventory:"}}, "Activating",
     "Activating", "Success", {"/verify"}},
    {"ActivatedWritten", {"/stage", "/deploy", "/activate"}, {{"/verify", "state:Activated"}}, "Activated",
     "Activated", "Success", {}},
    // One turn of the service
    {"ServiceTurnInstallingWritten", {}, {{"/svc", "state:Installing"}}, "Installing", "InstallFailed",
     "RecoveryDeployFailed", kWholeRoad},
};
// clang-format on
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, KilledAt, kKills, "StagingWritten", "InstallingWritten",
                                  "DeployFinishResultsWritten", "ActivatingWritten", "ActivatedWritten",
                                  "ServiceTurnInstallingWritten");

}  // namespace
