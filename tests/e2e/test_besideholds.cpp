// Commands beside another process's hold: the writers' lock, or the record of a step at work,
// held by this test as a hung or busy agent process would hold them, or only looked at.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "agentservice.h"
#include "e2etest.h"
#include "heldbytest.h"

namespace {

using orvtest::HeldLockFile;

class BesideHolds : public EndToEnd
{
};

using StepRecordLookedAt = BesideHolds;

// Another command looks at the record of the step at work (a shared hold, for as long as its look
// takes) at the moment STAGE claims it: no step is at work, so STAGE waits until the look has
// ended, and stages.
TEST_F(StepRecordLookedAt, StageIsNotRefusedByAnotherCommandsLook)
{
    HeldLockFile look(rig.root.file("/var/run/orvzelt_step.lock"), QByteArray(), LOCK_SH);
    ASSERT_TRUE(look.held());
    const qint64 agent = rig.agent.start({"/stage"}, rig.root.file("/stage.out"));
    ASSERT_GT(agent, 0);
    const QString waiting = "Another ORV ZELT process looks at " + rig.root.file("/var/run/orvzelt_step.lock") +
                            ": waiting until its look has ended";
    const orvtest::LogFile log = rig.agent.log();
    // The look ends once STAGE has met it (or STAGE has ended without waiting for it).
    ASSERT_TRUE(orvtest::waitUntil([&] { return log.contains(waiting) || ::kill(agent, 0) != 0; }));
    look.release();
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));

    EXPECT_TRUE(log.contains(waiting)) << orvtest::readBytes(rig.root.file("/stage.out")).toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged") << orvtest::readBytes(rig.root.file("/stage.out")).toStdString();
}

// A look stopped halfway (a STATUS stopped between its look and its end) keeps the record past the
// looks' ceiling: STAGE is refused, naming the looks and no step that is not there.
TEST_F(StepRecordLookedAt, AStalledLookIsToldAsALookNotAStep)
{
    rig.agent.setEnv("ORVZELT_TEST_LOOKS_CEILING_MS", "200");
    const QString record = rig.root.file("/var/run/orvzelt_step.lock");
    HeldLockFile look(record, QByteArray(), LOCK_SH);
    ASSERT_TRUE(look.held());
    const orvtest::AgentRun run = rig.agent.run({"/stage"});

    EXPECT_EQ(run.exitCode, 14);
    EXPECT_TRUE(run.output().contains("Other ORV ZELT processes kept looking at " + record +
                                    ": STAGE does not start beside them. Run STAGE again."))
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("is at work in another ORV ZELT process")) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using RemovalBesideTheLock = BesideHolds;

// Another process holds the writers' lock (a SET between its read and its write, a hung run):
// DEREGISTER removes nothing from under it, and says who holds the lock.
TEST_F(RemovalBesideTheLock, DeregisterRemovesNothingWhileAnotherProcessWrites)
{
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "3000");
    HeldLockFile held(rig.root.file("/var/run/orvzelt-writers.lock"),
                      QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    rig.fake.clearCalls();
    const orvtest::AgentRun ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(QStringLiteral("(process id %1, since 2024-05-01 10:00:00)").arg(::getpid())))
        << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith("The service is stopped and stays registered.\n")) << ran.output().toStdString();
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays";
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using RegistrationBesideTheLock = BesideHolds;

// No provider of the agent's on the controller, or one of an earlier version that the agent
// replaces. While another process holds the writers' lock, neither a command that only reads nor
// one that writes registers or removes one beside it (a second provider, or pages put from under
// that process's read and write): nothing is posted, put or deleted, and the command ends with 1,
// a registration refused naming the holder. With the lock free, both register as before.
TEST_F(RegistrationBesideTheLock, RegistersOnlyUnderTheLock)
{
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "500");
    const QString notRegistered =
        QStringLiteral("Application error: ORV ZELT is not registered on the controller: it registers only under the "
                       "lock of the agent's pages. The lock of the agent's pages %1 is held by another ORV ZELT "
                       "process (process id %2, since 2024-05-01 10:00:00): nothing is written. Wait until that "
                       "process has ended, or, when it hangs, end it (kill %2); then run the command again.\n")
            .arg(rig.root.file("/var/run/orvzelt-writers.lock"))
            .arg(::getpid());
    const struct {
        const char* name;
        const char* scenario;
        QStringList arguments;
        bool lockHeld;
        int exitCode;
        int posts;
        bool toldNotRegistered;
        int polling;  // "PollingIntervalInMinutes" of the registered page; 0: not looked at
    } rows[] = {
        {"STATUS beside the lock", "empty", {"/status"}, true, GENERAL_FAILURE, 0, true, 0},
        {"SET beside the lock", "empty", {"/set", "POLLINGINTERVALINMINUTES=30"}, true, GENERAL_FAILURE, 0, true, 0},
        {"SET beside the lock, a provider of an earlier version", "old_provider",
         {"/set", "POLLINGINTERVALINMINUTES=30"}, true, GENERAL_FAILURE, 0, false, 0},
        {"STATUS, the lock free", "empty", {"/status"}, false, OK, 1, false, 0},
        {"SET, the lock free", "empty", {"/set", "POLLINGINTERVALINMINUTES=30"}, false, OK, 1, false, 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(rig.fake.seed(row.scenario));
        QFile::remove(rig.agent.linkCacheFile());
        rig.fake.clearCalls();
        std::optional<HeldLockFile> held;
        if (row.lockHeld) {
            held.emplace(rig.root.file("/var/run/orvzelt-writers.lock"),
                         QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
            ASSERT_TRUE(held->held());
        }
        const orvtest::AgentRun ran = run(row.arguments);
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        EXPECT_EQ(rig.fake.calls("rawpost").size(), row.posts);
        EXPECT_EQ(ran.output().endsWith(notRegistered), row.toldNotRegistered) << ran.output().toStdString();
        if (row.lockHeld) {
            EXPECT_EQ(rig.fake.calls("rawput").size() + rig.fake.calls("rawpatch").size(), 0);
            EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0);
        } else {
            EXPECT_TRUE(rig.fake.hasResource(orvtest::kAgentPage));
        }
        if (row.polling) {
            EXPECT_EQ(agentPage()["PollingIntervalInMinutes"].toInt(), row.polling);
        }
    }
}

using RemovalAfterTheLook = BesideHolds;

// DEREGISTER looks at the record of the step at work before its STOP, and its STOP and the writers'
// lock may then keep it for minutes. A step claimed meanwhile that has not written its first state
// yet (a STAGE emptying the staging directory before "Staging") is at work when the provider would
// go: nothing is removed, and the refusal names the step.
TEST_F(RemovalAfterTheLook, NothingIsRemovedBesideAStepClaimedMeanwhile)
{
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "600000");
    auto writers = std::make_unique<HeldLockFile>(rig.root.file("/var/run/orvzelt-writers.lock"),
                                                  QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(writers->held());
    rig.fake.clearCalls();
    const QString outFile = rig.root.file("/deregister.out");
    const qint64 agent = rig.agent.start({"/deregister"}, outFile);
    ASSERT_GT(agent, 0);
    const orvtest::LogFile log = rig.agent.log();
    // The stop has ended: DEREGISTER's look at the step record lies behind it, its hold ahead.
    ASSERT_TRUE(orvtest::waitUntil([&] {
        return log.text().contains("Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service") ||
               orvtest::readBytes(outFile).contains("ORV ZELT is not running as a service") || ::kill(agent, 0) != 0;
    }));
    HeldLockFile step(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Staging " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(step.held());
    writers->release();
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));
    const std::string output = orvtest::readBytes(outFile).toStdString();

    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 0) << "the provider stays\n" << output;
    EXPECT_NE(output.find("Staging is at work in another ORV ZELT process"), std::string::npos) << output;
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

using ModeBesideAStep = BesideHolds;

// SET MODE=ondemand beside another process's step: refused, nothing written, and the advice is to
// run the SET again, never DEREGISTER, which would remove the provider, the request and the mode.
TEST_F(ModeBesideAStep, RefusalAdvisesTheSetNotDeregister)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Installing " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    const orvtest::AgentRun ran = run({"/set", "MODE=ondemand"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().startsWith(
        QStringLiteral("Installing is at work in another ORV ZELT process (process id %1, since 2024-05-01 10:00:00): "
                       "SET MODE=ondemand does not start beside it. Wait until it has ended (STATUS shows the "
                       "request), then run SET MODE=ondemand again.\n")
            .arg(::getpid())))
        << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("DEREGISTER")) << ran.output().toStdString();
    EXPECT_EQ(agentPage()["Mode"].toString(), "autostage");
}

using RefusedBesideAStep = BesideHolds;

// A command refused beside another process's step is refused before anything is written: not
// even the synchronisation's stamp of the agent's page.
TEST_F(RefusedBesideAStep, WritesNothing)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staging");
    HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                      "Staging " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    startInASecondAfterTheStamp();
    rig.fake.clearCalls();
    const orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(),
              QStringLiteral("Staging is at work in another ORV ZELT process (process id %1, since 2024-05-01 "
                             "10:00:00): DEPLOY does not start beside it. Wait until it has ended (STATUS shows the "
                             "request), then run DEPLOY again.\n")
                  .arg(::getpid())
                  .toStdString());
    EXPECT_EQ(rig.fake.calls("rawpatch").size() + rig.fake.calls("rawput").size(), 0);
}

using ClearingBesideAStep = BesideHolds;

// CLEARSTAGING beside another process's step at work (a STAGE copying into the agent's own folder,
// a DEPLOY's engine about to install from it): refused with 1, naming the step and its process,
// and nothing in the staging directory is emptied.
TEST_F(ClearingBesideAStep, EmptiesNothing)
{
    const QString own = rig.makeOwnFolder();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_TRUE(QDir().mkpath(own + "/x64"));
    orvtest::writeBytes(own + "/x64/package.zvexe", "staged");
    const struct {
        const char* state;
    } rows[] = {{"Staging"}, {"Installing"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.state);
        HeldLockFile held(rig.root.file("/var/run/orvzelt_step.lock"),
                          QByteArray(row.state) + " " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
        ASSERT_TRUE(held.held());
        const orvtest::AgentRun ran = run({"/clearstaging"});
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_EQ(ran.output().toStdString(),
                  QStringLiteral("%1 is at work in another ORV ZELT process (process id %2, since 2024-05-01 "
                                 "10:00:00): CLEARSTAGING does not start beside it. Wait until it has ended (STATUS "
                                 "shows the request), then run CLEARSTAGING again.\n")
                      .arg(QString::fromLatin1(row.state))
                      .arg(::getpid())
                      .toStdString());
        EXPECT_EQ(rig.stagedEntries(), QStringList({"x64/", "x64/package.zvexe"}));
        EXPECT_EQ(rig.requestStatus(), QString::fromLatin1(row.state));
    }
}

using FolderBesideItsWork = BesideHolds;

// Another process works in the agent's own staging folder after its step has ended (a STAGE
// gathering its logs): each user of the folder that its gate lets through waits for it (a hundredth
// of its wait here), then is refused naming that work, with nothing emptied or moved; a user its
// gate refuses is refused at once, without waiting. ACTIVATE, STOP and the other commands do not
// look at the folder.
TEST_F(FolderBesideItsWork, EachUserWaitsThenIsRefusedNamingTheWork)
{
    const QString own = rig.makeOwnFolder();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_TRUE(QDir().mkpath(own + "/x64"));
    orvtest::writeBytes(own + "/x64/package.zvexe", "staged");
    HeldLockFile held(rig.root.file("/var/run/orvzelt_staging.lock"),
                      "STAGE " + QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n");
    ASSERT_TRUE(held.held());
    const QString other = rig.root.file("/elsewhere");
    const QString staging = agentPage()["StagingDirectory"].toString();
    const struct {
        const char* name;
        const char* state;
        QStringList arguments;
        const char* command;
        int code;
        const char* gateSays;  // the gate's refusal, said at once; null: the command waits for the folder
    } rows[] = {
        {"Stage", "Staged", {"/stage"}, "STAGE", COMMAND_NOT_ALLOWED, nullptr},
        {"Deploy", "Staged", {"/deploy"}, "DEPLOY", COMMAND_NOT_ALLOWED, nullptr},
        {"DeployReboot", "Staged", {"/deployreboot"}, "DEPLOYREBOOT", COMMAND_NOT_ALLOWED, nullptr},
        {"SetStagingDirectory", "Staged", {"/set", "STAGINGDIRECTORY=" + other}, "SET STAGINGDIRECTORY",
         COMMAND_NOT_ALLOWED, nullptr},
        {"ClearStagingOfAStagedRequest", "Staged", {"/clearstaging"}, "CLEARSTAGING", GENERAL_FAILURE,
         "Current deploy status is Staged. Staging directory cannot be cleared in this state.\n"},
        {"StageOfAnInstalledRequest", "InstalledPendingReboot", {"/stage"}, "STAGE", COMMAND_NOT_ALLOWED,
         "Current deploy status is InstalledPendingReboot. Staging not allowed\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.state);
        rig.fake.clearCalls();
        const orvtest::AgentRun ran = run(row.arguments);
        EXPECT_EQ(ran.exitCode, row.code) << ran.output().toStdString();
        const QString holder =
            QStringLiteral("STAGE works in the staging directory in another ORV ZELT process (process id %1, since "
                           "2024-05-01 10:00:00): %2 ")
                .arg(::getpid())
                .arg(QLatin1String(row.command));
        if (row.gateSays) {
            EXPECT_EQ(ran.output().toStdString(), row.gateSays);
        } else {
            EXPECT_TRUE(ran.output().contains(holder + "waits until it has ended.\n" + holder +
                                              "waited for it and does not start beside it. Run " + row.command +
                                              " again once it has ended.\n"))
                << ran.output().toStdString();
        }
        EXPECT_EQ(rig.stagedEntries(), QStringList({"x64/", "x64/package.zvexe"}));
        EXPECT_EQ(rig.requestStatus(), row.state);
        EXPECT_EQ(agentPage()["StagingDirectory"].toString(), staging);
    }
}

using TakeOverBesideTheLock = BesideHolds;

// The appliance asks for another baseline while another process holds the writers' lock (a hung
// run): STAGE takes nothing over, names the holder, and the appliance's request waits in its page.
// Once the lock is free the next command takes it over; STAGE beside a second hold then begins
// nothing, so nothing is mirrored to the appliance; once free again, STAGE stages the appliance's
// image and mirrors "Staged" into its page.
TEST_F(TakeOverBesideTheLock, NothingIsTakenOverOrMirroredUntilTheLockIsFree)
{
    const QString seeded = rig.settings()["UriBaseline"].toString();
    const QString another = rig.addImage("another", orvtest::StagingRig::goodImageOptions() << "--bundle"
                                                                                            << "2025.01.0:B");
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", another);
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    const auto applianceState = [this] {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    };
    const auto writes = [this] {
        QStringList writes;
        for (const QJsonObject& call : rig.fake.calls()) {
            if (call["cmd"].toString() != "rawget" && call["cmd"].toString() != "login")
                writes << call["cmd"].toString() + ' ' + call["path"].toString();
        }
        return writes;
    };
    // The hold is the test's for the whole of each run, so how long a run waits for it changes
    // nothing of what it finds.
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "0");
    const QString lock = rig.root.file("/var/run/orvzelt-writers.lock");
    const QString refusal = QStringLiteral("The lock of the agent's pages %1 is held by another ORV ZELT process "
                                           "(process id %2, since 2024-05-01 10:00:00): nothing is written. Wait until "
                                           "that process has ended, or, when it hangs, end it (kill %2); then run the "
                                           "command again.\n")
                                .arg(lock)
                                .arg(::getpid());
    const QByteArray line = QByteArray::number(::getpid()) + " 2024-05-01T10:00:00\n";

    {
        HeldLockFile held(lock, line);
        ASSERT_TRUE(held.held());
        rig.fake.clearCalls();
        const orvtest::AgentRun ran = run({"/stage"});
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_EQ(ran.output().toStdString(), refusal.toStdString());
        EXPECT_EQ(writes(), QStringList()) << ran.output().toStdString();
    }
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), seeded);
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "OS Administrator");
    EXPECT_EQ(applianceState(), "Pending") << "the appliance's request waits in its page";
    EXPECT_TRUE(rig.engine.calls().isEmpty());

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), another) << "taken over once the lock is free";
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");

    {
        HeldLockFile held(lock, line);
        ASSERT_TRUE(held.held());
        rig.fake.clearCalls();
        ran = run({"/stage"});
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_EQ(ran.output().toStdString(), refusal.toStdString());
        EXPECT_EQ(writes(), QStringList()) << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(applianceState(), "Pending") << "nothing mirrored";
    EXPECT_TRUE(rig.engine.calls().isEmpty());

    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2025.01.0 B");
    EXPECT_EQ(applianceState(), "Staged");
}

}  // namespace
