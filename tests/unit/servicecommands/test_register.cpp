// REGISTER and DEREGISTER as the factory builds them (and DEREGISTER as SET builds it), over the
// stand-in service and the shipped init script.

#include <QRegularExpression>
#include <csignal>
#include <sys/stat.h>

#include <functional>

#include "casename.h"
#include "configfile.h"
#include "deregistercommandexecutor.h"
#include "qtprinting.h"
#include "setkeys.h"
#include "servicecommandtest.h"
#include "stopcommandexecutor.h"

namespace {

const QString kRegistered = "Registration successful";
const QString kRegistrationFailed = "Registration failed";
const QString kAlreadyRegistered = "Service already registered";
const QString kDeregistered = "Service deregistration successful";
const QString kNotStopped = "Service deregistration failed: the service was not stopped, so nothing is removed. Run "
                            "DEREGISTER again once the service has stopped.";
const QString kProviderRemoved = "Successfully removed ORVZELT KVR Provider";

enum class RegisterHost { NotInstalled, InstalledStopped, NoShippedScript };

struct RegisterCase {
    const char* name;
    RegisterHost host;
    const char* mode;
    const char* status;
    bool controllerDown;
    QStringList printed;
    RetCode result;
    bool installed;        // script and links in place afterwards
    bool started;          // the stand-in runs afterwards
    bool stagingCreated;
    QStringList logged;    // INFO lines of the log
};

ORVTEST_PRINT_BY_NAME(RegisterCase)

class Register : public ServiceCommandTest, public ::testing::WithParamInterface<RegisterCase>
{
};

TEST_P(Register, InstallsAndStartsInAnAutomaticMode)
{
    const RegisterCase& c = GetParam();
    if (c.host == RegisterHost::InstalledStopped)
        installService();
    if (c.host == RegisterHost::NoShippedScript)
        QFile::remove(shippedScript());
    setMode(c.mode);
    setStatus(c.status);
    if (c.controllerDown)
        lockController();
    // START's wait, after the installation's own where there is one, ends once the stand-in it
    // started has written its PID file.
    const int startWait = c.host == RegisterHost::NotInstalled ? 2 : 1;
    orvtest::WaitsEndOn waits([&](int wait) { return !c.started || wait != startWait || pidFileExists(); });

    const Run run = this->run(CMD_REGISTER);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, c.printed);
    expectLogged(run.printed, {kRegistrationFailed});
    for (const QString& line : c.logged)
        EXPECT_EQ(log.levelOf(line), "[INFO]") << line.toStdString();

    EXPECT_EQ(QFileInfo::exists(initScript()), c.installed);
    EXPECT_EQ(runLevelLinks().size(), c.installed ? 3 : 0);
    EXPECT_EQ(service.events(), c.started ? QStringList{"args [/svc]"} : QStringList());
    EXPECT_EQ(pidFileExists(), c.started);
    EXPECT_EQ(QFileInfo(stagingDir()).isDir(), c.stagingCreated);
}

const QString kGateRefusal = "Current deploy status is %1. Register command is not allowed";

const RegisterCase kRegisterCases[] = {
    {"OnDemandOnlyMakesTheStagingFolder", RegisterHost::NotInstalled, "ondemand", "Idle", false, {kRegistered}, OK, false,
     false, true, {"Zirm Accessibility = 1"}},
    {"AutomaticInstallsAndStarts", RegisterHost::NotInstalled, "autostage", "Idle", false, {kStarted, kRegistered}, OK, true,
     true, true, {"Zirm Accessibility = 1", "installService status is = 0", "start command retCode is = 0"}},
    {"InstalledAndStoppedIsStarted", RegisterHost::InstalledStopped, "AUTODEPLOY", "Activated", false,
     {kAlreadyRegistered, kStarted, kRegistered}, OK, true, true, true, {"start command retCode is = 0"}},
    {"InstallFailsAndStartIsNotRun", RegisterHost::NoShippedScript, "autostage", "Pending", false, {kRegistrationFailed},
     GENERAL_FAILURE, false, false, true, {"installService status is = 1"}},
    {"RefusedWhileStaging", RegisterHost::NotInstalled, "autostage", "Staging", false, {kGateRefusal.arg("Staging")},
     COMMAND_NOT_ALLOWED, false, false, false, {}},
    {"RefusedWhileActivating", RegisterHost::NotInstalled, "autostage", "Activating", false,
     {kGateRefusal.arg("Activating")}, COMMAND_NOT_ALLOWED, false, false, false, {}},
    {"RefusedWhileInstallingWithoutSelfUpdate", RegisterHost::NotInstalled, "autostage", "Installing", false,
     {kGateRefusal.arg("Installing")}, COMMAND_NOT_ALLOWED, false, false, false, {}},
    {"ControllerDownInstallsAndStartsWhateverTheMode", RegisterHost::NotInstalled, "ondemand", "Staging", true,
     {kStarted, kRegistered}, OK, true, true, false, {"Zirm Accessibility = 0", "installService status is = 0"}},
};
INSTANTIATE_TEST_SUITE_P(Table, Register, ::testing::ValuesIn(kRegisterCases), orvtest::CaseName());

// REGISTER makes a missing staging directory only where the agent may have one: never below a
// system folder, in the agent's own folders or on a way a local user can change; where it may,
// the folder is made mode 0755. A path the agent would never stage into, whatever it does, is
// refused with 15 before anything is registered (one written with "..", through a user's link); a
// folder that holds another program's files is taken as it is, the files left alone.
enum class Place { AsItIs, UsersLink, AnotherProgramsFiles };

struct StagingPlace {
    const char* name;
    const char* folder;   // below the root
    const char* refusal;  // the reason logged at ERROR ("%1" the root); "" when the folder is made
    Place place = Place::AsItIs;
    RetCode result = OK;
    const char* advice = "";  // printed before "Registration failed" ("%1" the folder)
};

ORVTEST_PRINT_BY_NAME(StagingPlace)

class RegisterStaging : public ServiceCommandTest, public ::testing::WithParamInterface<StagingPlace>
{
};

TEST_P(RegisterStaging, MakesTheFolderOnlyWhereTheAgentMayHaveIt)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const StagingPlace& c = GetParam();
    orvtest::openToLocalUsers(root);
    ASSERT_EQ(orvtest::runAsLocalUser("mkdir", {root.file("/tmp/user")}), 0);
    const QString folder = root.file(c.folder);
    if (c.place == Place::UsersLink) {
        ASSERT_EQ(orvtest::usersLinkedStagingValue(root), folder);
    }
    if (c.place == Place::AnotherProgramsFiles) {
        QDir().mkpath(folder);
        orvtest::writeBytes(folder + "/data", "precious");
    }
    setMember(A, "StagingDirectory", folder);
    setMode("ondemand");
    setStatus("Idle");

    const Run run = this->run(CMD_REGISTER);
    EXPECT_EQ(run.result, c.result);
    if (c.result != OK) {
        EXPECT_EQ(run.printed, (QStringList{QString(c.advice).replace("%1", folder), kRegistrationFailed}));
        EXPECT_EQ(log.levelOf(run.printed.first()), "[ERROR]");
        EXPECT_FALSE(QFileInfo::exists(root.file("/opt/orv/orvzelt/stagingdirectory"))) << "nothing made";
    } else {
        EXPECT_EQ(run.printed.last(), kRegistered);
    }
    if (c.place == Place::AnotherProgramsFiles) {
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"data"});
        EXPECT_EQ(orvtest::readBytes(folder + "/data"), "precious");
        return;
    }
    const bool made = !*c.refusal;
    EXPECT_EQ(QFileInfo(folder).isDir(), made || c.place == Place::UsersLink);
    if (made) {
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    } else {
        const QString refusal =
            "The staging directory [" + folder + "] is refused: " + QString(c.refusal).replace("%1", root.path());
        EXPECT_EQ(log.levelOf(refusal), "[ERROR]") << refusal.toStdString();
    }
}

const StagingPlace kStagingPlaces[] = {
    {"BelowASystemFolder", "/etc/orvstage/deep", "it is a system folder or no absolute path"},
    {"InTheAgentsOwnFolder", "/opt/orv/orvzelt/config/stage", "it lies in the agent's own folder %1/opt/orv/orvzelt"},
    {"InALocalUsersFolder", "/tmp/user/stage/deep", "the folder %1/tmp/user on its way belongs to user 65534"},
    {"AFolderOfItsOwn", "/srv/orv staging/deep", ""},
    {"ThroughAUsersLink", "/tmp/u/lnk/../../../opt/orv/orvzelt/stagingdirectory",
     "it is not written as one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"",
     Place::UsersLink, INVALID_PARAMETER_VALUE,
     "Staging directory %1 must be named as one absolute path without \".\" or \"..\" parts and without repeated or "
     "trailing \"/\""},
    {"WithATrailingSlash", "/srv/orv staging/deep/",
     "it is not written as one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"",
     Place::AsItIs, INVALID_PARAMETER_VALUE,
     "Staging directory %1 must be named as one absolute path without \".\" or \"..\" parts and without repeated or "
     "trailing \"/\""},
    {"AFolderOfAnotherProgramsFiles", "/srv/legacy", "", Place::AnotherProgramsFiles},
};
INSTANTIATE_TEST_SUITE_P(Table, RegisterStaging, ::testing::ValuesIn(kStagingPlaces), orvtest::CaseName());

enum class Service { NeverInstalled, Running, InstalledStopped, KilledLeavingItsPidFile };

struct DeregisterCase {
    const char* name;
    Service service;
    const char* status;
    bool agentNamespace;   // the controller lists the agent's provider
    bool removeProvider;   // false: as SET builds it
    QStringList printed;
    RetCode result;
    bool uninstalled;
    bool providerKept = false;  // refused before anything is stopped or removed
};

ORVTEST_PRINT_BY_NAME(DeregisterCase)

class Deregister : public ServiceCommandTest, public ::testing::WithParamInterface<DeregisterCase>
{
protected:
    // The command's tree from the factory, or the one SET owns: the same parts, no provider step.
    Run deregister(bool removeProvider)
    {
        if (removeProvider)
            return run(CMD_DEREGISTER);
        const QSharedPointer<CORVToolsServiceManager> manager(new CORVToolsLinuxServiceManager(*cache));
        const QSharedPointer<CCommandExecutor> stop(new CStopCommandExecutor(false, false, manager, *adapter, *cache));
        CDeregisterCommandExecutor executor(false, false, manager, stop, *adapter, *cache, false);
        return runExecutor(executor);
    }
};

TEST_P(Deregister, StopsRemovesAndDropsTheProvider)
{
    const DeregisterCase& c = GetParam();
    if (!c.agentNamespace)
        startWithoutAgent();
    else
        setStatus(c.status);
    if (c.service != Service::NeverInstalled)
        installService();
    if (c.service == Service::Running || c.service == Service::KilledLeavingItsPidFile) {
        ASSERT_GT(service.launch(), 0);
    }
    if (c.service == Service::KilledLeavingItsPidFile) {
        ::kill(static_cast<pid_t>(service.startedPids().first()), SIGKILL);
        ASSERT_TRUE(orvtest::FakeService::waitForEnd(service.startedPids().first()));
        ASSERT_TRUE(pidFileExists());
    }
    // STOP's wait ends once the stand-in has gone.
    orvtest::WaitsEndOn waits([&](int) { return c.service != Service::Running || !pidFileExists(); });

    const Run run = deregister(c.removeProvider);
    const bool providerRemoved = c.removeProvider && c.agentNamespace && !c.providerKept;
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed, providerRemoved ? c.printed + QStringList{kProviderRemoved} : c.printed);
    expectLogged(run.printed, run.printed.filter(QRegularExpression("^Service deregistration failed")));

    EXPECT_EQ(QFileInfo::exists(initScript()), c.service != Service::NeverInstalled && !c.uninstalled);
    EXPECT_EQ(runLevelLinks().isEmpty(), c.service == Service::NeverInstalled || c.uninstalled);
    EXPECT_EQ(pidFileExists(), c.result != OK) << "only a refused stop leaves the service running";
    EXPECT_EQ(fake.calls("rawdelete").size(), providerRemoved ? 1 : 0);
    EXPECT_EQ(fake.hasResource("/rest/v1/Providers/2"), c.agentNamespace && !providerRemoved);
    if (providerRemoved) {
        // The cached pages went with the provider: the next read asks the controller.
        fake.clearCalls();
        cache->getString(ORVTOOLS_NS, "Mode");
        EXPECT_FALSE(fake.calls("rawget").isEmpty());
    }
}

// clang-format off
const DeregisterCase kDeregisterCases[] = {
    {"RunningIsStoppedAndRemoved", Service::Running, "Idle", true, true, {kStopping, kStopped, kDeregistered}, OK,
     true},
    // A stop refused removes nothing: the service would register a provider afresh behind it.
    {"StagingRemovesNothing", Service::Running, "Staging", true, true,
     {"Current deploy status is Staging. stop command is not allowed",
      "Service deregistration failed: the service cannot be stopped in this state, so nothing is removed. A staging "
      "that no process works on was left by an interrupted run: run STATUS, whose recovery settles it, then "
      "DEREGISTER again."},
     COMMAND_NOT_ALLOWED, false, true},
    {"ActivatingRemovesNothing", Service::Running, "Activating", true, true,
     {"Current deploy status is Activating. stop command is not allowed",
      "Service deregistration failed: the service cannot be stopped in this state, so nothing is removed. The "
      "request waits for its reboot: reboot the server, run VERIFY, then DEREGISTER again."},
     COMMAND_NOT_ALLOWED, false, true},
    {"AsSetBuildsItStagingRemovesNothing", Service::Running, "Staging", true, false,
     {"Current deploy status is Staging. stop command is not allowed",
      "Service deregistration failed: the service cannot be stopped in this state, so nothing is removed. A staging "
      "that no process works on was left by an interrupted run: run STATUS, whose recovery settles it, then "
      "DEREGISTER again."},
     COMMAND_NOT_ALLOWED, false, true},
    // The provider's removal would take the installation's request and settings with it.
    {"InstallingRemovesNothing", Service::Running, "Installing", true, true,
     {"Current deploy status is Installing. Deregistration is not allowed: run DEPLOYFINISH to record the "
      "installation's results first, then deregister."},
     COMMAND_NOT_ALLOWED, false, true},
    {"NeverInstalled", Service::NeverInstalled, "Idle", true, true, {kDeregistered}, OK, true},
    {"AgentNamespaceAbsent", Service::InstalledStopped, "", false, true, {kNotRunning, kDeregistered}, OK, true},
    {"AsSetBuildsItTheProviderStays", Service::InstalledStopped, "Idle", true, false, {kNotRunning, kDeregistered},
     OK, true},
    {"KilledServicesPidFileIsStale", Service::KilledLeavingItsPidFile, "Idle", true, true,
     {kNotRunning, kDeregistered}, OK, true},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, Deregister, ::testing::ValuesIn(kDeregisterCases), orvtest::CaseName());

}  // namespace

namespace {

// STOP waits for the service's run to end (minutes at worst); that run may take the request into an
// installation meanwhile, or the controller may stop answering. The stand-in STOP does that and
// answers as STOP does: 0 when the service has accepted the stop, 1 when it still runs.
class StopWhileTheServiceWorks : public CCommandExecutor
{
public:
    StopWhileTheServiceWorks(CKVRInterface& cache, std::function<void()> meanwhile, RetCode answer)
        : CCommandExecutor(false, true, cache), m_meanwhile(std::move(meanwhile)), m_answer(answer)
    {
    }
    bool isCommandAllowed() override { return true; }
    RetCode execute() override
    {
        m_meanwhile();
        return m_answer;
    }

private:
    std::function<void()> m_meanwhile;
    RetCode m_answer;
};

enum class Meanwhile { BackupOnly, InstallationBegun, RequestUnreadable };

struct DuringTheStopCase {
    const char* name;
    Meanwhile meanwhile;
    RetCode stopAnswers;
    RetCode result;
    bool providerKept;
    bool serviceKept;
    QString told;        // the last line printed
    const char* logged;  // WARN line, %1 the backup's path; empty for none
};

ORVTEST_PRINT_BY_NAME(DuringTheStopCase)

class DeregisterDuringTheStop : public ServiceCommandTest, public ::testing::WithParamInterface<DuringTheStopCase>
{
};

// The gate read "Pending" before STOP; what the request reads after it decides what goes. An
// installation's backup never goes unless the request is read and is not "Installing".
TEST_P(DeregisterDuringTheStop, DecidesOnTheRequestAsItReadsAfterTheStop)
{
    const DuringTheStopCase& c = GetParam();
    setStatus("Pending");
    installService();
    const QString backup = installingBackupPath();
    const QSharedPointer<CORVToolsServiceManager> manager(new CORVToolsLinuxServiceManager(*cache));
    const QSharedPointer<CCommandExecutor> stop(new StopWhileTheServiceWorks(
        *cache,
        [&] {
            QDir().mkpath(QFileInfo(backup).absolutePath());
            orvtest::writeBytes(backup, "[<REQUESTSTATUS>]\nInstalling\n");
            if (c.meanwhile == Meanwhile::InstallationBegun)
                setStatus("Installing");
            else if (c.meanwhile == Meanwhile::RequestUnreadable)
                fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", kSettings}, {"status", 500}});
        },
        c.stopAnswers));
    CDeregisterCommandExecutor executor(false, false, manager, stop, *adapter, *cache, true);

    const Run run = runExecutor(executor);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed.value(run.printed.size() - 1), c.told) << run.printed.join("\n").toStdString();
    EXPECT_TRUE(QFileInfo::exists(backup)) << "an installation's backup was removed unread";
    EXPECT_EQ(fake.hasResource("/rest/v1/Providers/2"), c.providerKept);
    EXPECT_EQ(QFileInfo::exists(initScript()), c.serviceKept);
    if (*c.logged) {
        EXPECT_EQ(log.levelOf(QString(c.logged).arg(QDir::cleanPath(backup))), "[WARN]");
    }
}

// clang-format off
const DuringTheStopCase kDuringTheStop[] = {
    {"AnInstallationBegunIsRefusedAndKeepsEverything", Meanwhile::InstallationBegun, OK, COMMAND_NOT_ALLOWED, true,
     true, "The service is stopped and stays registered.", ""},
    // The stop's own failure is told, with its code: nothing is removed.
    {"AFailedStopRemovesNothing", Meanwhile::InstallationBegun, GENERAL_FAILURE, GENERAL_FAILURE, true, true,
     kNotStopped, ""},
    // Unread, the request may be an installation's: nothing goes, and the read's code is the end.
    {"AnUnreadRequestIsRefusedAndKeepsEverything", Meanwhile::RequestUnreadable, OK, GENERAL_FAILURE, true, true,
     "The service is stopped and stays registered.", ""},
    // A service that could not be stopped may yet begin an installation, or register a provider
    // afresh, after any read: the provider, the service and the backup stay.
    {"AStopThatFailedKeepsEverything", Meanwhile::BackupOnly, GENERAL_FAILURE, GENERAL_FAILURE, true, true,
     kNotStopped, ""},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, DeregisterDuringTheStop, ::testing::ValuesIn(kDuringTheStop), orvtest::CaseName());

}  // namespace

namespace {


struct StillStoppingCase {
    const char* name;
    int command;
    QStringList told;   // after STOP's own lines
};

ORVTEST_PRINT_BY_NAME(StillStoppingCase)

class StillStopping : public ServiceCommandTest, public ::testing::WithParamInterface<StillStoppingCase>
{
};

// The service took the stop signal but is held at work through every look of STOP, which then says
// so and ends 0: the service may yet begin a step after any read. DEREGISTER removes nothing, and
// SET MODE=ondemand writes nothing (a mode written beside a service left registered would make the
// same SET again change nothing); each says to wait and run it again.
TEST_P(StillStopping, RemovesAndWritesNothing)
{
    const StillStoppingCase& c = GetParam();
    setStatus("Pending");
    installService();
    service.holdStop();
    ASSERT_GT(service.launch(), 0);
    QList<QSharedPointer<CHIntent> > parameters;
    if (c.command == CMD_SET) {
        const QSharedPointer<CHIntent> mode = QSharedPointer<CHIntent>::create();
        mode->amm(PARAMETER_NAME_TAG, QStringLiteral("MODE"));
        mode->amm(PARAMETER_VALUE_TAG, QStringLiteral("ondemand"));
        mode->amm(PARAMETER_INDEX_TAG, static_cast<int>(KEY_MODE));
        parameters << mode;
    }
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(create(c.command, parameters, executor));

    const Run run = runExecutor(*executor);
    service.releaseStop();
    EXPECT_EQ(run.result, GENERAL_FAILURE);
    EXPECT_EQ(run.printed, QStringList({kStopping, kWaiting, kStopAccepted, kBusy}) + c.told);
    EXPECT_TRUE(QFileInfo::exists(initScript())) << "the service stays registered";
    EXPECT_EQ(fake.calls("rawdelete").size(), 0) << "the provider stays";
    EXPECT_EQ(page(A)["Mode"].toString(), "autostage");
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), "Pending");
}

// clang-format off
const StillStoppingCase kStillStopping[] = {
    {"Deregister", CMD_DEREGISTER,
     {"Service deregistration failed: the service has not stopped yet, so nothing is removed. It stops once its "
      "current operation has ended: wait until then (STATUS shows the request's state), then run DEREGISTER again."}},
    {"SetModeOnDemand", CMD_SET,
     {"Service deregistration failed: the service has not stopped yet, so nothing is removed. It stops once its "
      "current operation has ended: wait until then (STATUS shows the request's state), then run SET MODE=ondemand "
      "again.",
      "Failed to set Mode: the service did not stop, so nothing of this SET is written; Mode stays autostage."}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Table, StillStopping, ::testing::ValuesIn(kStillStopping), orvtest::CaseName());

}  // namespace
