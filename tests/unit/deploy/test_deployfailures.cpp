// DEPLOY's refusals and failures through the built agent, each after a real STAGE of the good
// image: exit code, state and message id, and what ran.

#include <QDir>
#include <QFile>

#include <functional>
#include <sys/stat.h>

#include "casename.h"
#include "deployrig.h"
#include "fakeengine.h"
#include "hostdevices.h"

namespace {

using Arrange = std::function<void(DeployRig&, orvtest::StagingRig&)>;

struct FailureCase {
    const char* name;
    Arrange arrange;        // after STAGE, before DEPLOY
    int exitCode;
    const char* state;      // "RequestStatus" afterwards
    const char* messageId;  // "MessageID" afterwards
    const char* printed;    // the last line of the output
    bool engineRuns;        // the installation was started
    // An ERROR log line before the message; "{details}": the details path, "{own}" the agent's own
    // folder of the staging directory, "{root}" the test root.
    const char* error = "";
    bool localUser = false;  // another local user acts (root only)
};

ORVTEST_PRINT_BY_NAME(FailureCase)

class DeployFailure : public DeployRig, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(DeployFailure, EndsWithItsStateAndMessage)
{
    const FailureCase& c = GetParam();
    if (c.localUser)
        ORVTEST_SKIP_UNLESS_ROOT();
    stage();
    c.arrange(*this, rig);
    const orvtest::AgentRun run = this->run({"/deploy"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus().toStdString(), c.state);
    EXPECT_EQ(rig.messageId().toStdString(), c.messageId);
    EXPECT_TRUE(run.output().endsWith(QString(c.printed) + "\n")) << run.output().toStdString();
    EXPECT_EQ(rig.engine.calls("install").size(), c.engineRuns ? 1 : 0);
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
    const QString error = QString(c.error)
                              .replace("{details}", rig.root.file("/var/orv/log/localhost/ORVMAVO_InstallDetails.xml"))
                              .replace("{own}", rig.ownFolder())
                              .replace("{root}", rig.root.path())
                              .replace("{backup}", installingBackup());
    if (!error.isEmpty()) {
        EXPECT_EQ(rig.agent.log().levelOf(error), "[ERROR]");
    }
}

const Arrange removeStagingDirectory = [](DeployRig&, orvtest::StagingRig& rig) {
    ASSERT_TRUE(QDir(rig.stagingDir).removeRecursively());
};
const Arrange removeEngine = [](DeployRig&, orvtest::StagingRig& rig) {
    ASSERT_TRUE(QFile::remove(rig.ownFolder() + "/x64/orvmavo_bin_x64"));
};
const Arrange olderEngine = [](DeployRig&, orvtest::StagingRig& rig) {
    rig.engine.set("version", "output", "ORV Velta Manager 7.3.0.12");
};
const Arrange detailsPathTaken = [](DeployRig&, orvtest::StagingRig& rig) {
    rig.root.write("/var/orv/log/localhost/ORVMAVO_InstallDetails.xml/kept", "x");
};
const Arrange engineFails = [](DeployRig&, orvtest::StagingRig& rig) {
    rig.engine.set("install", "details", QJsonObject{{"NodeReturnCode", "255"}});
};
// Staged files changed between STAGE and DEPLOY (only root can, the files being the agent's), or
// the record of what STAGE staged gone.
Arrange rewrite(const char* staged)
{
    return [staged](DeployRig&, orvtest::StagingRig& rig) {
        QFile file(rig.ownFolder() + "/" + staged);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("# rewritten after staging\n");
    };
}
const char kStagedFilesChanged[] = "The staged files were changed after staging; Deploy Failed";
// The record of what STAGE staged stands in its place but cannot be read as the file STAGE wrote:
// a link (also one to a copy of the record itself) or a folder. That is no missing record, and
// nothing is staged again.
Arrange recordReplacedBy(const char* what)
{
    return [what](DeployRig&, orvtest::StagingRig& rig) {
        const QString own = rig.ownFolder();
        const QString record = own + "/staged_files.sha512";
        const QString copy = own + "/staged_files.copy";
        ASSERT_TRUE(QFile::rename(record, copy));
        if (QString(what) == "folder")
            ASSERT_TRUE(QDir().mkpath(record + "/kept"));
        else
            ASSERT_TRUE(QFile::link(QString(what) == "link" ? copy : own + "/nowhere", record));
    };
}
// The record of what STAGE staged names no file: it proves nothing.
const Arrange recordEmptied = [](DeployRig&, orvtest::StagingRig& rig) {
    orvtest::writeBytes(rig.ownFolder() + "/staged_files.sha512", QByteArray());
};
// A user's link and ".." parts: written clean the value names the staging directory just staged;
// the kernel resolves it into the user's folder (the staged set, in the agent's own folder, is out
// of the user's reach).
const Arrange throughAUsersLink = [](DeployRig&, orvtest::StagingRig& rig) {
    const QString value = orvtest::usersLinkedStagingValue(rig.root);
    ASSERT_FALSE(value.isEmpty());
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", value);
};
// No room for the installation backup beside the executable (the folder it goes to is no folder).
const Arrange backupCannotBeWritten = [](DeployRig&, orvtest::StagingRig& rig) {
    ASSERT_TRUE(QDir(rig.agent.configDir()).removeRecursively());
    orvtest::writeBytes(rig.agent.configDir(), "not a folder");
};

const FailureCase kFailures[] = {
    {"StagingDirectoryGone", removeStagingDirectory, StagingDirectoryValidationFailed, "InstallFailed",
     "StagingDirectoryValidationFailed", "Staging directory does not exists; deploy failed", false},
    {"EngineRemoved", removeEngine, ORVMAVOExecutionError, "InstallFailed", "ORVMAVOExecutionError",
     "Mounted BRIX does not contain ORV MAVO; Deployment Failed", false},
    {"EngineOlderThanSevenFour", olderEngine, ORVMAVOVersionMismatch, "InstallFailed", "ORVMAVOVersionMismatch",
     "Version of ORV MAVO in the baseline ISO is lower than 7.4; Deploy Failed", false},
    {"DetailsPathTakenByAFolder", detailsPathTaken, ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed",
     "Deployment Failed", false, "Failed to remove {details}\n"},
    {"EngineFails", engineFails, ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed",
     "Deployment completed with errors", true},
    {"ComponentChangedAfterStaging", rewrite("orvfw-nic-1.0.0.zvexe"), SecurityVerficationFailed, "InstallFailed",
     "SecurityVerficationFailed", kStagedFilesChanged, false,
     "The staged file orvfw-nic-1.0.0.zvexe of {own} is not the one staged"},
    {"EngineDataChangedAfterStaging", rewrite("db/BaselineDB.pdb"), SecurityVerficationFailed, "InstallFailed",
     "SecurityVerficationFailed", kStagedFilesChanged, false, "The staged file db/BaselineDB.pdb of {own} is not the one staged"},
    {"RecordALinkToItsCopy", recordReplacedBy("link"), SecurityVerficationFailed, "InstallFailed",
     "SecurityVerficationFailed", kStagedFilesChanged, false,
     "The record {own}/staged_files.sha512 of the staged files cannot be read"},
    {"RecordALinkLeadingNowhere", recordReplacedBy("dangling"), SecurityVerficationFailed, "InstallFailed",
     "SecurityVerficationFailed", kStagedFilesChanged, false,
     "The record {own}/staged_files.sha512 of the staged files cannot be read"},
    {"RecordAFolder", recordReplacedBy("folder"), SecurityVerficationFailed, "InstallFailed",
     "SecurityVerficationFailed", kStagedFilesChanged, false,
     "The record {own}/staged_files.sha512 of the staged files cannot be read"},
    {"RecordNamesNoFile", recordEmptied, SecurityVerficationFailed, "InstallFailed", "SecurityVerficationFailed",
     kStagedFilesChanged, false, "The record {own}/staged_files.sha512 of the staged files names no file"},
    // Neither checked nor run where the kernel would lead: the value is refused as it is written.
    // Refused before "Installing": the request stays "Staged" for DEPLOY once the value is mended.
    {"ThroughAUsersLink", throughAUsersLink, StagingDirectoryValidationFailed, "Staged", "Success",
     "Nothing was changed: put the staging directory right as told, then run the command again.", false,
     "The staging directory [{root}/tmp/u/lnk/../../../opt/orv/orvzelt/stagingdirectory] is refused: it is not "
     "written as one absolute path without \".\" or \"..\" parts and without repeated or trailing \"/\"",
     true},
    // Without its backup an installation that wipes the agent's settings would lose them.
    {"InstallationBackupCannotBeWritten", backupCannotBeWritten, ORVMAVODeploymentFailed, "InstallFailed",
     "ORVMAVODeploymentFailed", "Deployment Failed", false, "The installation backup {backup} could not be written\n"},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Deploy, DeployFailure, kFailures, "EngineFails");

// The first state of a step that the controller refuses: the step does not begin, and its
// command does not end as if it had (32).
struct RefusedCase {
    const char* name;
    const char* from;      // "RequestStatus" before the command
    QStringList command;
    const char* refused;   // the state whose write is refused
    // ACTIVATE hands the reboot over before it writes its state, and cancels it when that write is
    // refused: the fake shutdown's calls.
    QStringList shutdowns;
};

ORVTEST_PRINT_BY_NAME(RefusedCase)

class FirstStateRefused : public DeployRig, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(FirstStateRefused, EndsTheCommandWithTheWritesCode)
{
    const RefusedCase& c = GetParam();
    if (QString(c.from) != "Pending")
        stage();
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", c.from);
    // Recorded well after the simulated boot: this boot, however long the runs take.
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp(600));
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kSettingsPage},
                                  {"written", QJsonObject{{"RequestStatus", c.refused}}},
                                  {"status", 500}});
    const orvtest::AgentRun run = this->run(c.command);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, REST_INTERNAL_SERVER_ERROR) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus().toStdString(), c.from);
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
    EXPECT_EQ(shutdownCalls(), c.shutdowns);
}

const RefusedCase kRefused[] = {
    {"Staging", "Pending", {"/stage"}, "Staging", {}},
    {"Installing", "Staged", {"/deploy"}, "Installing", {}},
    // No reboot stays asked for by a request that is not "Activating".
    {"Activating", "InstalledPendingReboot", {"/activate", "force"}, "Activating",
     {"shutdown [-r] [+2] [Firmware update]", "shutdown [-c]"}},
};
INSTANTIATE_TEST_SUITE_P(Deploy, FirstStateRefused, ::testing::ValuesIn(kRefused), orvtest::CaseName());

class DeployChecks : public DeployRig
{
};

TEST_F(DeployChecks, AnEngineChangedAfterStagingNeverRuns)
{
    stage();
    orvtest::FakeEngine::placeGatherLogs(rig.agent.binDir());
    QFile changed(rig.ownFolder() + "/x64/orvoncfg");
    ASSERT_TRUE(changed.open(QIODevice::Append));
    changed.write("# changed after staging\n");
    changed.close();

    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, SecurityVerficationFailed) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    EXPECT_EQ(rig.messageId(), "SecurityVerficationFailed");
    EXPECT_TRUE(run.output().endsWith("Signature verification of ORVMAVO files failed; Deploy Failed\n"))
        << run.output().toStdString();
    // Not the engine, nor its script: the program folder's log script gathers the logs.
    EXPECT_TRUE(rig.engine.calls("version").isEmpty() && rig.engine.calls("install").isEmpty());
    const QList<QJsonObject> gathered = rig.engine.calls("gatherlogs");
    ASSERT_EQ(gathered.size(), 1);
    EXPECT_EQ(gathered.first()["cwd"].toString(), rig.agent.binDir());
    EXPECT_TRUE(QFile::exists(rig.ownFolder() + "/x64/orvmavo_bin_x64")) << "the staging directory is kept";
}

// A refused engine work folder fails only the request DEPLOY looked at: a new one that came in
// meanwhile ("Staged" too, for another baseline version) is told and gets nothing.
TEST_F(DeployChecks, AnEngineWorkFolderRefusalFailsOnlyTheRequestLookedAt)
{
    stage();
    const QByteArray tmp = QFile::encodeName(rig.root.file("/tmp"));
    ASSERT_EQ(::chmod(tmp.constData(), 0777), 0);
    // The read under the hold: the first of "Settings" after the command's synchronisation.
    rig.fake.addTrigger(QJsonObject{
        {"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"skip", 1}, {"times", 1}, {"before", true},
        {"patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"UriBaselineVersion", "9.9.9"}}}}}});

    const orvtest::AgentRun run = this->run({"/deploy"});
    ASSERT_EQ(::chmod(tmp.constData(), 01777), 0);
    EXPECT_EQ(run.exitCode, GENERAL_FAILURE) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "9.9.9");
    EXPECT_TRUE(rig.engine.calls("install").isEmpty());
}

TEST_F(DeployChecks, RefusalsChangeNothingAndGatherNothing)
{
    stage();
    const struct {
        const char* name;
        const char* operationMode;
        const char* offlineEnvironment;
        QStringList engines;   // processes in the process list
        const char* printed;
        bool unreadableList = false;  // beside them a process whose status cannot be read
    } rows[] = {
        {"engine service runs", "Online", "0", {"/opt/orv/orvmavo/orvmavo_service_x64 -d"},
         "An instance of ORV MAVO is already running. Deployment not allowed\n"},
        {"the process list cannot be read whole", "Online", "0", {},
         "The process list could not be read whole, so whether an instance of ORV MAVO is running cannot be told. "
         "Deployment not allowed. Make sure /proc is mounted and readable, then run the command again.\n",
         true},
        {"offline in small letters, offline environment", "offline", "1", {},
         "Deploy Command, Mode is recognised as Online but Environment is Offline. Command will not proceed\n"},
        {"offline request, online environment", "Offline", "0", {},
         "Deploy Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n"},
    };
    for (const auto& row : rows) {
        rig.setMember(orvtest::kSettingsPage, "OperationMode", row.operationMode);
        rig.agent.setEnv("CINDRA", row.offlineEnvironment);
        orvtest::clearSimulatedProcesses(rig.root);
        for (const QString& engine : row.engines)
            orvtest::simulateProcess(rig.root, engine);
        if (row.unreadableList)
            orvtest::simulateUnreadableProcess(rig.root, "cron");
        rig.fake.clearCalls();

        const orvtest::AgentRun run = this->run({"/deploy"});
        EXPECT_EQ(run.exitCode, COMMAND_NOT_ALLOWED) << row.name;
        EXPECT_EQ(run.output().toStdString(), row.printed) << row.name;
        EXPECT_TRUE(rig.events().isEmpty()) << row.name << "\n" << show(rig.events());
        EXPECT_EQ(rig.requestStatus(), "Staged");
    }
    EXPECT_TRUE(rig.engine.calls().isEmpty());
    EXPECT_TRUE(deployArchives().isEmpty());
    EXPECT_TRUE(rig.fake.blobKeys("tmp").isEmpty());
}

TEST_F(DeployChecks, OfflineSmallLettersPassOnline)
{
    stage();
    rig.setMember(orvtest::kSettingsPage, "OperationMode", "offline");
    const orvtest::AgentRun run = this->run({"/deploy"});
    EXPECT_EQ(run.exitCode, Success) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
}

TEST_F(DeployChecks, OfflineTheLogsAreUploadedAfterEveryRoadPastTheGate)
{
    stage();
    rig.setMember(orvtest::kSettingsPage, "SaveLogs", false);
    rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline");
    rig.agent.setEnv("CINDRA", "1");
    const struct {
        const char* name;
        bool engineRemoved;
        int exitCode;
        const char* state;
    } rows[] = {{"installed", false, Success, "Activated"}, {"engine removed", true, ORVMAVOExecutionError, "InstallFailed"}};
    for (const auto& row : rows) {
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Staged");
        if (row.engineRemoved)
            QFile::remove(rig.ownFolder() + "/x64/orvmavo_bin_x64");
        rig.fake.clearCalls();
        const orvtest::AgentRun run = this->run({"/deploy"});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << run.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), row.state) << row.name;
        EXPECT_TRUE(run.output().endsWith("Successful Collection of Gatherlogs during Offline Mode\n"))
            << row.name << run.output().toStdString();
        EXPECT_FALSE(rig.fake.calls("orvgooey").isEmpty()) << row.name;
    }
    EXPECT_TRUE(deployArchives().isEmpty()) << "offline nothing is gathered into the work directory";
}

}  // namespace
