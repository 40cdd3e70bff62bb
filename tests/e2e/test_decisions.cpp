// A step writes only over the very request it decided on, and every write that did not happen is
// told with its code and its way out: an administrator's SET beside the service's DEPLOY, a new
// request's patch refused or cut short, a staging folder named while STAGE begins, finished work
// whose last write (or its inventory) could not be made, a write whose every answer was lost, and
// a page that could not be read.

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "agentservice.h"
#include "casename.h"
#include "e2etest.h"

namespace {

class Decisions : public EndToEnd
{
protected:
    // A second image, of another version than the seeded one ("2024.09.0 A").
    QString anotherImage() const
    {
        return rig.addImage("another", orvtest::StagingRig::goodImageOptions() << "--bundle" << "2025.01.0:B");
    }
    QString lockPath() const { return rig.root.file("/var/run/orvzelt-writers.lock"); }

    // What a command printed and its exit code, run while the engine's `form` holds it.
    struct HeldRun {
        int exitCode = -1;
        QString printed;
    };
    // Runs `command` with the engine's `form` held (a gate of the fake engine), does `meanwhile`
    // once the held run has begun, then opens the gate and waits for the command's end. The lock
    // of the agent's pages is waited for at most 500 ms.
    HeldRun runHeldAt(const QString& form, const QStringList& command, const std::function<void()>& meanwhile)
    {
        const QString gate = rig.root.file("/" + form + "-gate");
        rig.engine.holdUntil(form, gate);
        rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "500");
        const QString output = rig.root.file("/held.out");
        QProcess agent;
        rig.agent.prepareBackground(agent, command, output);
        agent.start();
        HeldRun ran;
        if (!agent.waitForStarted(orvtest::kCeilingMs)
            || !orvtest::waitUntil([this, &form] { return !rig.engine.calls(form).isEmpty(); })) {
            ADD_FAILURE() << "the held run did not begin";
            return ran;
        }
        meanwhile();
        orvtest::writeBytes(gate, QByteArray());
        EXPECT_TRUE(agent.waitForFinished(orvtest::kCeilingMs));
        ran.exitCode = agent.exitCode();
        ran.printed = QString::fromUtf8(orvtest::readBytes(output));
        return ran;
    }
};

// Takes the lock of the agent's pages at `path` as another process would: its descriptor, held
// until closed.
int takeWritersLock(const QString& path)
{
    const int held = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    EXPECT_NE(held, -1);
    EXPECT_EQ(::flock(held, LOCK_EX), 0);
    return held;
}

// The service deploys a pending request; while its staging gathers the engine's logs (the request
// "Staged", the installation not yet begun), the administrator asks for another baseline. The
// service's DEPLOY finds another request than its STAGE left "Staged" and installs nothing for it;
// its next turn stages the new image and installs that one. Both are real agent processes: the
// controller only answers.
TEST_F(Decisions, TheServicesDeployInstallsNothingUnderABaselineSetWhileItStaged)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autodeploy");
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 5);
    const QString gate = rig.root.file("/gatherlogs-gate");
    rig.engine.holdUntil("gatherlogs", gate);
    // The service waits for its installation in its own log: the installation holds on nothing.
    rig.engine.set("install", "hold_until", QJsonValue());
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("gatherlogs").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Staged");

    const QString another = anotherImage();
    const orvtest::AgentRun set = run({"/set", "BASELINEURI=" + another});
    EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    orvtest::writeBytes(gate, QByteArray());

    const QString refused =
        "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where \"Staged\" was expected, "
        "\"UriBaseline\" reads \"http://****@10.0.0.5/baselines/another.iso\" where "
        "\"http://****@10.0.0.5/baselines/good.iso\" was expected, \"UriBaselineVersion\" reads \"\" where "
        "\"2024.09.0 A\" was expected, so the request's state \"Installing\" is not written. What was done is kept "
        "(results stay recorded); check the request with STATUS.";
    ASSERT_TRUE(orvtest::waitUntil([&] { return rig.agent.serviceLog().contains(refused); }))
        << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(rig.agent.serviceLog().levelOf(refused), "[ERROR]");
    // The next turn takes the new request: staged, then installed.
    ASSERT_TRUE(orvtest::waitUntil([this] { return rig.requestStatus() == "InstalledPendingReboot"; }))
        << rig.requestStatus().toStdString();
    EXPECT_EQ(service.stop(), 0);
    const QStringList forms = engineForms();
    EXPECT_EQ(forms.count("install"), 1) << show(forms);
    EXPECT_EQ(forms.count("inventory"), 2) << show(forms);
    EXPECT_GT(forms.indexOf("install"), forms.lastIndexOf("inventory")) << "installed before the new image was staged";
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), another);
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2025.01.0 B");
    EXPECT_EQ(toolRunFault(), "");
}

// STAGE has written "Staged" and gathers the engine's logs from its folder: no step is at work, and
// DEPLOY, which STATUS names next, is not refused beside a step. It waits for the folder as long as a
// gathering may last, told who works in it, and once the gathering has ended installs the staged
// request. The gathering ends once DEPLOY has said that it waits (its wait is the gathering's
// ceiling and a minute: stepatwork.h).
TEST_F(Decisions, DeployWaitsForTheFolderOfAStagingThatGathersItsLogs)
{
    rig.engine.set("install", "hold_until", QJsonValue());
    const QString deployOut = rig.root.file("/deploy.out");
    QProcess deploy;
    const HeldRun stage = runHeldAt("gatherlogs", {"/stage"}, [&] {
        ASSERT_EQ(rig.requestStatus(), "Staged");
        rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.1");
        rig.agent.prepareBackground(deploy, {"/deploy"}, deployOut);
        deploy.start();
        ASSERT_TRUE(deploy.waitForStarted(orvtest::kCeilingMs));
        const orvtest::LogFile log = rig.agent.log();
        ASSERT_TRUE(orvtest::waitUntil([&] { return log.text().contains("DEPLOY waits until it has ended."); }))
            << log.text().toStdString();
    });
    EXPECT_EQ(stage.exitCode, Success) << stage.printed.toStdString();
    ASSERT_TRUE(deploy.waitForFinished(orvtest::kCeilingMs));
    const QString printed = QString::fromUtf8(orvtest::readBytes(deployOut));
    EXPECT_EQ(deploy.exitCode(), Success) << printed.toStdString();
    EXPECT_TRUE(printed.startsWith("STAGE works in the staging directory in another ORV ZELT process (process id "))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("): DEPLOY waits until it has ended.\n")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("at work")) << printed.toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_EQ(toolRunFault(), "");
}

// Another process holds the lock of the agent's pages when DEPLOY is about to start its engine
// (taken while the engine's version query holds; the ceiling shortened here): DEPLOY starts no
// engine and writes no number, and says so with what to do. Followed, the next command settles the
// installation as failed, and the request asked for again installs.
TEST_F(Decisions, WithoutTheLockDeployStartsNoEngine)
{
    stage();
    int lock = -1;
    const HeldRun deploy = runHeldAt("version", {"/deploy"}, [&] { lock = takeWritersLock(lockPath()); });
    ::close(lock);
    const QString& printed = deploy.printed;
    EXPECT_EQ(deploy.exitCode, GENERAL_FAILURE) << printed.toStdString();
    EXPECT_TRUE(printed.endsWith("The lock of the agent's pages " + lockPath() +
                                 " is held by another process that does not name itself in it: nothing is written. "
                                 "Wait until that process has ended, or, when it hangs, find it (ps shows the ORV "
                                 "ZELT processes) and end it; then run the command again. The next command (STATUS will do) marks the installation failed; "
                                 "STATUS then says what to do.\n"))
        << printed.toStdString();
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), 0);
    EXPECT_EQ(rig.requestStatus(), "Installing");

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    ran = run({"/set", "BASELINEURI=" + rig.settings()["UriBaseline"].toString()});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
}

// The same DEPLOY, held again in the log gathering it does after giving up: no process works on
// the installation any more, so the command its advice names (STATUS) settles it at once instead
// of being told that "Installing" is at work.
TEST_F(Decisions, ADeployThatStartsNoEngineLeavesTheInstallationToTheNextCommandAtOnce)
{
    stage();
    const QString versionGate = rig.root.file("/version-gate");
    const QString logsGate = rig.root.file("/gatherlogs-gate");
    rig.engine.holdUntil("version", versionGate);
    rig.engine.holdUntil("gatherlogs", logsGate);
    rig.agent.setEnv("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", "500");
    const QString output = rig.root.file("/deploy.out");
    QProcess deploy;
    rig.agent.prepareBackground(deploy, {"/deploy"}, output);
    deploy.start();
    ASSERT_TRUE(deploy.waitForStarted(orvtest::kCeilingMs));
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("version").isEmpty(); }));
    const int lock = takeWritersLock(lockPath());
    orvtest::writeBytes(versionGate, QByteArray());
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("gatherlogs").isEmpty(); }));
    ::close(lock);

    const orvtest::AgentRun status = run({"/status"});
    EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
    EXPECT_FALSE(status.output().contains("is at work in another")) << status.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    orvtest::writeBytes(logsGate, QByteArray());
    ASSERT_TRUE(deploy.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(deploy.exitCode(), GENERAL_FAILURE) << orvtest::readBytes(output).toStdString();
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
}

// A DEPLOY whose engine runs on though its number was refused, held in the log gathering after it:
// the installation is left to that engine, so DEPLOYFINISH, the way on it names, is not refused
// beside the log gathering and records the engine's results.
TEST_F(Decisions, ADeployWhoseEngineNumberIsRefusedLeavesTheInstallationToDeployfinish)
{
    stage();
    const QString logsGate = rig.root.file("/gatherlogs-gate");
    rig.engine.holdUntil("gatherlogs", logsGate);
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kAgentPage},
                                  {"writes", QJsonArray{"ORVMAVOPID"}},
                                  {"status", 500}});
    const QString output = rig.root.file("/deploy.out");
    QProcess deploy;
    rig.agent.prepareBackground(deploy, {"/deploy"}, output);
    deploy.start();
    ASSERT_TRUE(deploy.waitForStarted(orvtest::kCeilingMs));
    // The held DEPLOY ends with the test, however the test ends.
    const auto letTheDeployEnd = qScopeGuard([&] {
        orvtest::writeBytes(logsGate, QByteArray());
        deploy.waitForFinished(orvtest::kCeilingMs);
    });
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("gatherlogs").isEmpty(); }));
    ASSERT_EQ(rig.requestStatus(), "Installing");
    rig.fake.setSwitch("faults", QJsonArray());

    const orvtest::AgentRun finish = run({"/deployfinish"});
    EXPECT_FALSE(finish.output().contains("is at work in another")) << finish.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot") << finish.output().toStdString();
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    orvtest::writeBytes(logsGate, QByteArray());
    ASSERT_TRUE(deploy.waitForFinished(orvtest::kCeilingMs));
    EXPECT_TRUE(orvtest::readBytes(output).contains("The engine goes on; DEPLOYFINISH records its results."))
        << orvtest::readBytes(output).toStdString();
}

// ---- a new request is one patch -------------------------------------------------------------------

struct NewRequest {
    const char* name;
    bool import;  // IMPORTCONFIG of a file whose BASELINEURI differs, else SET BASELINEURI
};

ORVTEST_PRINT_BY_NAME(NewRequest)

class NewRequestPatch : public Decisions, public ::testing::WithParamInterface<NewRequest>
{
protected:
    // SET BASELINEURI=`uri`, or IMPORTCONFIG of an export with that BASELINEURI.
    orvtest::AgentRun ask(const QString& uri)
    {
        if (!GetParam().import)
            return run({"/set", "BASELINEURI=" + uri});
        const QString file = rig.root.file("/another.dat");
        if (!QFile::exists(file)) {
            const orvtest::AgentRun exported = run({"/exportconfig", file});
            EXPECT_EQ(exported.exitCode, OK) << exported.output().toStdString();
            QByteArray text = orvtest::readBytes(file);
            const QByteArray seeded = rig.settings()["UriBaseline"].toString().toUtf8();
            EXPECT_TRUE(text.contains(seeded));
            orvtest::writeBytes(file, text.replace(seeded, uri.toUtf8()));
        }
        return run({"/importconfig", file});
    }
};

// The controller refuses the patch of the new request: nothing of it stands (no new address under
// the old state), the command says so with the write's code and what to do, and that advice,
// followed once the controller takes writes, gives the new request.
TEST_P(NewRequestPatch, ARefusedPatchLeavesNothingAndItsAdviceLeadsOn)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const QString seeded = rig.settings()["UriBaseline"].toString();
    const QString another = anotherImage();
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kSettingsPage},
                                  {"written", QJsonObject{{"RequestStatus", "Pending"}}},
                                  {"status", 500}});
    orvtest::AgentRun ran = ask(another);
    EXPECT_NE(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("\"RequestStatus\" still reads \"Activated\". Nothing of this SET is written; "
                                      "run it again once the controller takes writes.\n"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), seeded);

    rig.fake.setSwitch("faults", QJsonArray());
    ran = ask(another);
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), another);
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2025.01.0 B");
}

// The command killed right after the patch that carries the new address: the address never stands
// without "Pending" beside it.
TEST_P(NewRequestPatch, AKillAfterTheAddressLeavesItPending)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const QString another = anotherImage();
    rig.fake.addTrigger(QJsonObject{{"cmd", "rawpatch"},
                                    {"path", orvtest::kSettingsPage},
                                    {"writes", QJsonArray{"UriBaseline"}},
                                    {"times", 1},
                                    {"signal_parent", "KILL"}});
    const orvtest::AgentRun ran = ask(another);
    ASSERT_TRUE(ran.crashed) << ran.output().toStdString();
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), another);
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

const NewRequest kNewRequests[] = {{"Set", false}, {"ImportConfig", true}};
// SET's row takes the road; the import's takes it again with another writer of the request.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, NewRequestPatch, kNewRequests, "Set");

// ---- the appliance's take-over --------------------------------------------------------------------

// The appliance asks for another baseline while the agent's request is staged, and the controller
// refuses the take-over's patch: nothing of the appliance's request becomes the agent's, DEPLOY
// installs nothing of the old request in its place, STATUS and the log say why, and the appliance's
// request waits in its page. Once the controller takes writes the command run again takes it over
// and deploys the new image.
TEST_F(Decisions, ARefusedTakeOverStagesAndInstallsNothing)
{
    stage();
    const QString seeded = rig.settings()["UriBaseline"].toString();
    const QString another = anotherImage();
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", another);
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kSettingsPage},
                                  {"written", QJsonObject{{"RequestStatus", "Pending"}}},
                                  {"status", 500}});
    // The controller's 500 is the write's code, 17.
    const QString why = "Failed to write the request's state \"Pending\" (code 17): \"RequestStatus\" still reads "
                        "\"Staged\". Run the command again once the controller takes writes.";

    orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(), ("The management appliance's new request is not taken over, and no step runs "
                                           "on the request it replaces: " + why + "\n")
                                              .toStdString());
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), seeded);
    EXPECT_EQ(rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString(), "Pending");
    EXPECT_EQ(rig.agent.log().levelOf("The management appliance's new request is not taken over: " + why), "[ERROR]");
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith("The management appliance's new request is not taken over: " + why + "\n"))
        << ran.output().toStdString();

    rig.fake.setSwitch("faults", QJsonArray());
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.settings()["UriBaseline"].toString(), another);
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2025.01.0 B");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
}

// ---- the staging folder as the setting names it ---------------------------------------------------

// Another SET names a new staging folder after STAGE's synchronisation read the old one and before
// STAGE decided (laid right before its decision's read of the request): STAGE stages into the
// folder the setting names, and DEPLOY installs from it.
TEST_F(Decisions, StageStagesIntoTheFolderTheSettingNamesAtItsDecision)
{
    const QString named = stagingFolderBelowVarTmp();
    rig.fake.addTrigger(QJsonObject{{"cmd", "rawget"},
                                    {"path", orvtest::kSettingsPage},
                                    {"before", true},
                                    {"skip", 1},
                                    {"times", 1},
                                    {"patch", QJsonObject{{orvtest::kAgentPage,
                                                           QJsonObject{{"StagingDirectory", named}}}}}});
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_TRUE(rig.stagedEntries().isEmpty()) << "staged past the folder named";
    rig.stagingDir = named;
    const QString own = rig.ownFolder();
    ASSERT_TRUE(own.startsWith(named + "/orvzelt-staging.")) << own.toStdString();
    EXPECT_TRUE(ran.output().contains("Staged 2 components to [" + own + "]\n")) << ran.output().toStdString();
    EXPECT_TRUE(QDir(own).exists("x64/orvmavo_bin_x64"));
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
}

}  // namespace

namespace {

// ---- finished work is never lost ------------------------------------------------------------------

struct LastWrite {
    const char* name;
    // What stands between STAGE's finished work and its last state write, laid while the engine's
    // analysis holds; `undo` takes it away again.
    void (*arrange)(orvtest::StagingRig& rig, const QString& lockPath, int& lock);
    int exitCode;
    const char* told;  // what STAGE says, up to its way out ({lock}: the lock's path)
};

ORVTEST_PRINT_BY_NAME(LastWrite)

// The record's way out, as STAGE tells it after each kind.
const char kKept[] = "The staging is done and kept on this server's record: the next command (STATUS will do) writes "
                     "\"Staged\" for it.\n";

class FinishedStaging : public Decisions, public ::testing::WithParamInterface<LastWrite>
{
};

// STAGE's work is done, but its inventory and "Staged" cannot be written now: STAGE says why, with
// its code and the way out, the request stays "Staging" (never "Staged" without its inventory),
// and the next command (STATUS, as told) writes the inventory and "Staged" for the very request the
// work was made for; DEPLOY then installs it once and records its results.
TEST_P(FinishedStaging, TheNextCommandWritesItsState)
{
    const LastWrite& row = GetParam();
    int lock = -1;
    const HeldRun stage = runHeldAt("inventory", {"/stage"}, [&] { row.arrange(rig, lockPath(), lock); });
    if (lock != -1)
        ::close(lock);
    rig.fake.setSwitch("faults", QJsonArray());
    const QString& printed = stage.printed;
    EXPECT_EQ(stage.exitCode, row.exitCode) << printed.toStdString();
    const QString told = QString::fromUtf8(row.told).replace("{lock}", lockPath()) + ' ' + kKept;
    EXPECT_TRUE(printed.endsWith(told)) << printed.toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staging");

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.agent.log().levelOf("The staging finished by an earlier run is recorded: the request is "
                                      "\"Staged\"."),
              "[INFO]");
    EXPECT_EQ(rig.page(orvtest::kInventoryPage)["NodeStatus"].toString(), "ReadyToDeploy");
    EXPECT_EQ(rig.page(orvtest::kInventoryPage)["ComponentCount"].toInt(), 2);
    rig.engine.clearCalls();
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
}

const LastWrite kLastWrites[] = {
    // The fresh read behind the write fails every try.
    {"Unread",
     [](orvtest::StagingRig& rig, const QString&, int&) {
         rig.fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"status", 500}});
     },
     1,
     "The request could not be read afresh, so the request's state \"Staged\" is not written: the controller's page "
     "\"Settings\" did not answer a valid copy (code 1)."},
    // One answer that breaks the page's rules.
    {"BrokenAnswer",
     [](orvtest::StagingRig& rig, const QString&, int&) {
         QJsonObject broken = rig.settings();
         broken.insert("RequestStatus", "Sleeping");
         rig.fake.addFault(QJsonObject{
             {"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"status", 200}, {"body", broken}, {"times", 1}});
     },
     1,
     "The request could not be read afresh, so the request's state \"Staged\" is not written: the controller's page "
     "\"Settings\" holds RequestStatus \"Sleeping\", which names none of the request's states."},
    // Another process holds the lock of the pages past the ceiling (shortened here).
    {"LockNotHad", [](orvtest::StagingRig&, const QString& path, int& lock) { lock = takeWritersLock(path); }, 1,
     "The lock of the agent's pages {lock} is held by another process that does not name itself in it: nothing is "
     "written. Wait until that process has ended, or, when it hangs, find it (ps shows the ORV ZELT processes) and "
     "end it; then run the command again."},
    // The controller refuses the inventory published with the state (500 to every try).
    {"InventoryRefused",
     [](orvtest::StagingRig& rig, const QString&, int&) {
         rig.fake.addFault(QJsonObject{{"cmd", "rawput"},
                                       {"path", orvtest::kInventoryPage},
                                       {"writes", QJsonArray{"NodeStatus"}},
                                       {"status", 500}});
     },
     REST_INTERNAL_SERVER_ERROR,
     "Failed to write the inventory \"SystemInventory\" before the request's state \"Staged\" (code 17): "
     "\"RequestStatus\" still reads \"Staging\"."},
    // The controller refuses the write.
    {"Refused",
     [](orvtest::StagingRig& rig, const QString&, int&) {
         rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                            {"path", orvtest::kSettingsPage},
                                            {"written", QJsonObject{{"RequestStatus", "Staged"}}},
                                            {"status", 500}});
     },
     REST_INTERNAL_SERVER_ERROR,
     "Failed to write the request's state \"Staged\" (code 17): \"RequestStatus\" still reads \"Staging\"."},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, FinishedStaging, kLastWrites, "Unread", "InventoryRefused");

// ---- a write whose answer was lost --------------------------------------------------------------

struct LostAnswer {
    const char* name;
    // The request before the command: "Staged" (staged by a STAGE before it), or a state laid.
    const char* before;
    // The write whose every answer is lost: the controller takes it each try and answers 500.
    const char* path;
    QJsonObject match;  // "written" or "writes" of the fault
    QStringList command;
    int exitCode;
    const char* state;  // the request after the command
    QStringList then;   // the next command, which goes on from that state ("" none)
    const char* after;  // the request after it
};

ORVTEST_PRINT_BY_NAME(LostAnswer)

class LostAnswers : public Decisions, public ::testing::WithParamInterface<LostAnswer>
{
};

// The controller takes a write and every answer to it is lost: the step reads the page again, finds
// its write there and goes on as for a written write; nothing says the request changed meanwhile or
// that the write was not made, and the request reaches its good state.
TEST_P(LostAnswers, TheStepGoesOnAsForAWrittenWrite)
{
    const LostAnswer& row = GetParam();
    const QString seeded = rig.settings()["UriBaseline"].toString();
    if (QString(row.before) == "Staged")
        stage();
    else
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.before);
    // The image's version is written afresh by STAGE (a new request's is empty).
    rig.setMember(orvtest::kSettingsPage, "UriBaselineVersion", "");
    QJsonObject fault = row.match;
    fault.insert("cmd", "rawpatch");
    fault.insert("path", row.path);
    fault.insert("status", 500);
    fault.insert("applied", true);
    rig.fake.addFault(fault);
    QStringList command;
    for (const QString& word : row.command)
        command << QString(word).replace("{seeded}", seeded);
    orvtest::AgentRun ran = run(command);
    EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), row.state);
    int lost = 0;
    for (const QJsonObject& call : rig.fake.calls())
        lost += call["fault"].isNull() ? 0 : 1;
    EXPECT_EQ(lost, 3) << "the write's three tries, each taken and its answer lost";
    for (const char* never : {"changed meanwhile", "Nothing of this SET is written", "Failed to write",
                              "run the command again", "DEPLOYFINISH"})
        EXPECT_FALSE(ran.output().contains(never)) << never << "\n" << ran.output().toStdString();
    rig.fake.setSwitch("faults", QJsonArray());
    if (!row.then.isEmpty()) {
        ran = run(row.then);
        EXPECT_TRUE(ran.exitCode == OK || ran.exitCode == Success) << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), row.after);
    EXPECT_EQ(rig.messageId(), "Success");
}

// clang-format off
const LostAnswer kLostAnswers[] = {
    {"TheBaselinesVersion", "Pending", "*/orvzelt/settings", QJsonObject{{"writes", QJsonArray{"UriBaselineVersion"}}},
     {"/stage"}, Success, "Staged", {"/deploy"}, "InstalledPendingReboot"},
    {"Staged", "Pending", "*/orvzelt/settings", QJsonObject{{"written", QJsonObject{{"RequestStatus", "Staged"}}}},
     {"/stage"}, Success, "Staged", {"/deploy"}, "InstalledPendingReboot"},
    {"TheEnginesNumber", "Staged", "*/orvzelt", QJsonObject{{"writes", QJsonArray{"ORVMAVOPID"}}, {"times", 3}},
     {"/deploy"}, Success, "InstalledPendingReboot", {"/status"}, "InstalledPendingReboot"},
    {"Installing", "Staged", "*/orvzelt/settings", QJsonObject{{"written", QJsonObject{{"RequestStatus", "Installing"}}}},
     {"/deploy"}, Success, "InstalledPendingReboot", {"/status"}, "InstalledPendingReboot"},
    {"DeployFinishsOutcome", "Staged", "*/orvzelt/settings",
     QJsonObject{{"written", QJsonObject{{"RequestStatus", "InstalledPendingReboot"}}}}, {"/deploy"}, Success,
     "InstalledPendingReboot", {"/status"}, "InstalledPendingReboot"},
    {"Pending", "Activated", "*/orvzelt/settings", QJsonObject{{"written", QJsonObject{{"RequestStatus", "Pending"}}}},
     {"/set", "BASELINEURI={seeded}"}, OK, "Pending", {"/stage"}, "Staged"},
};
// clang-format on
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, LostAnswers, kLostAnswers, "Installing");

// ---- a page that could not be read is no page of defaults -----------------------------------------

// The agent's page answers 500 to every try: STAGE and DEPLOY say which page could not be read and
// end with the read's code, nothing cleared, staged or failed (the request stays "Pending", the
// staging directory as it was); run again once the page answers, STAGE stages.
TEST_F(Decisions, AnUnreadAgentPageIsNoEmptyStagingFolder)
{
    rig.root.write(rig.makeOwnFolder().mid(rig.root.path().size()) + "/earlier.zvexe", "earlier");
    rig.fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kAgentPage}, {"status", 500}});
    const QString unread = "The request could not be read: the controller's page \"ORVZELT\" did not answer a valid "
                           "copy (code 1). Nothing was changed; run the command again once the controller answers.\n";
    for (const char* command : {"/stage", "/deploy"}) {
        SCOPED_TRACE(command);
        const orvtest::AgentRun ran = run({command});
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().endsWith(unread)) << ran.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), "Pending");
        EXPECT_EQ(rig.messageId(), "");
        EXPECT_EQ(rig.stagedEntries(), QStringList{"earlier.zvexe"});
    }
    rig.fake.setSwitch("faults", QJsonArray());
    const orvtest::AgentRun ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
}

// The looks that decide no write, with "ORVZELT" answering 500: STATUS shows each of its values as
// not read (the request's own page read), ISSELFUPDATE says why it cannot answer "yes" or "no".
TEST_F(Decisions, AnUnreadAgentPageIsNoPageOfDefaultsToLooks)
{
    rig.fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", orvtest::kAgentPage}, {"status", 500}});
    const QString unread = "The request could not be read: the controller's page \"ORVZELT\" did not answer a valid "
                           "copy (code 1). Nothing was changed; run the command again once the controller answers.\n";
    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    for (const char* line : {"Staging Directory.......................: could not be read",
                             "Mode of Operation.......................: could not be read",
                             "Polling Interval In Minutes.............: could not be read",
                             "Baseline URI............................: http://****@10.0.0.5/baselines/good.iso"}) {
        EXPECT_TRUE(ran.output().contains(QString("\n") + line)) << line << "\n" << ran.output().toStdString();
    }
    EXPECT_TRUE(ran.output().contains(unread)) << ran.output().toStdString();

    ran = run({"/isselfupdate"});
    EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().startsWith(unread)) << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("yes\n") || ran.output().contains("no\n")) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
}

}  // namespace

namespace {

// ---- the record of finished work is believed only as STAGE writes it -----------------------------

struct RecordEdit {
    const char* name;
    const char* member;  // the member of the record changed; null: none
    QJsonValue value;    // its new value
    bool changeAFile;    // a staged file is changed after the record was kept
    bool emptyFileRecord;  // the record of the staged files is emptied
    bool anotherBaseline = false;  // the controller's request names another baseline since
    bool setOfAnother = false;     // the staged set names another request (another version)
};

ORVTEST_PRINT_BY_NAME(RecordEdit)

class FinishedRecord : public Decisions, public ::testing::WithParamInterface<RecordEdit>
{
};

// STAGE's "Staged" is refused and its finished work kept; the record is then changed as no STAGE
// writes it, or the request or its staged set is another's. The next command neither ends in an
// application error nor records a state no staging reaches, nor calls "Staged" a set of files that
// is not the one recorded for this very request: the record is let go and the staging is failed.
TEST_P(FinishedRecord, AChangedRecordIsNoStagingDone)
{
    const RecordEdit& row = GetParam();
    const HeldRun stage = runHeldAt("inventory", {"/stage"}, [this] {
        rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                      {"path", orvtest::kSettingsPage},
                                      {"written", QJsonObject{{"RequestStatus", "Staged"}}},
                                      {"status", 500}});
    });
    rig.fake.setSwitch("faults", QJsonArray());
    ASSERT_EQ(stage.exitCode, REST_INTERNAL_SERVER_ERROR) << stage.printed.toStdString();
    ASSERT_EQ(rig.requestStatus(), "Staging");

    const QString path = rig.agent.workDir() + "/finished_step.json";
    if (row.member) {
        QJsonObject record = QJsonDocument::fromJson(orvtest::readBytes(path)).object();
        ASSERT_TRUE(record.contains(row.member)) << orvtest::readBytes(path).toStdString();
        record.insert(row.member, row.value);
        orvtest::writeBytes(path, QJsonDocument(record).toJson(QJsonDocument::Compact));
    }
    if (row.emptyFileRecord)
        orvtest::writeBytes(rig.agent.workDir() + "/staged_files.sha512", QByteArray());
    if (row.changeAFile) {
        const QString file = rig.ownFolder() + "/x64/orvmavo_bin_x64";
        ASSERT_TRUE(QFile::exists(file));
        orvtest::writeBytes(file, orvtest::readBytes(file) + "changed");
    }
    if (row.anotherBaseline)
        rig.setMember(orvtest::kSettingsPage, "UriBaseline", anotherImage());
    if (row.setOfAnother) {
        const QString identity = rig.ownFolder() + "/staged_request.json";
        QJsonObject madeFor = QJsonDocument::fromJson(orvtest::readBytes(identity)).object();
        ASSERT_EQ(madeFor["baselineVersion"].toString(), "2024.09.0 A") << orvtest::readBytes(identity).toStdString();
        madeFor.insert("baselineVersion", "2025.01.0 B");
        orvtest::writeBytes(identity, QJsonDocument(madeFor).toJson(QJsonDocument::Compact));
    }

    const orvtest::AgentRun ran = run({"/status"});
    EXPECT_FALSE(ran.output().contains("Application error")) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "StageFailed") << ran.output().toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

const RecordEdit kRecordEdits[] = {
    // A state no staging ends in.
    {"StateNoStagingReaches", "reached", QJsonValue("InstalledPendingReboot"), false, false},
    // Files said to be none, while a staged one was changed.
    {"NoStagedFilesClaimed", "stagedFiles", QJsonValue(false), true, false},
    // The record of the staged files names none, while a staged one was changed.
    {"NoStagedFileNamed", nullptr, QJsonValue(), true, true},
    // The request names another baseline than the one the staging was made for.
    {"MadeForAnotherBaseline", nullptr, QJsonValue(), false, false, true},
    // The staged set names another request than the record and the request do.
    {"AStagedSetOfAnotherRequest", nullptr, QJsonValue(), false, false, false, true},
};
INSTANTIATE_TEST_SUITE_P(E2E, FinishedRecord, ::testing::ValuesIn(kRecordEdits), ::orvtest::CaseName());

}  // namespace

namespace {

// The installation's outcome is written, and the patch after it that resets the ended engine's
// number is refused: DEPLOY tells the outcome as written and the reset as not, with its code, and
// names no command that its state refuses. Followed, the request goes on from its state: the next
// request stages and installs, and its own writes leave no number of an ended engine.
TEST_F(Decisions, ARefusedNumberClearAfterTheOutcomeLeadsOn)
{
    stage();
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kAgentPage},
                                  {"written", QJsonObject{{"ORVMAVOPID", 0}}},
                                  {"status", 500}});
    orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("Deployment successful\n")) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().endsWith(
        "Failed to write \"ORVMAVOPID\", \"IsSelfUpdate\" beside the written state \"InstalledPendingReboot\" "
        "(code 17). The request's state stands: go on from it as STATUS says. These keep the request's earlier "
        "values, which no step goes by: the next STAGE and DEPLOY write their own.\n"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_NE(agentPage()["ORVMAVOPID"].toInt(), 0);

    rig.fake.setSwitch("faults", QJsonArray());
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/set", "BASELINEURI=" + anotherImage()});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(), 0);
    EXPECT_EQ(rig.engine.calls("install").size(), 2);
}

}  // namespace
