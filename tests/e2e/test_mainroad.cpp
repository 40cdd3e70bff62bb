// A request set by the administrator goes through every state on the installed agent: after
// each command its exit code, the request's state and message id at the controller, the state
// writes in the order sent, the engine's calls, the reboot asked of the host and the files left.

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <functional>

#include "e2etest.h"

namespace {

struct Step {
    const char* name;
    QStringList arguments;
    QByteArray input;
    bool rebootFirst;
    int exitCode;
    const char* state;
    const char* messageId;
    QStringList writes;       // stateWrites of this command
    QStringList engineCalls;  // the engine's forms run by this command
    QStringList reboots;      // the fake shutdown's calls so far
    std::function<void()> check = nullptr;
};

class MainRoad : public EndToEnd
{
protected:
    void go(const Step& step)
    {
        SCOPED_TRACE(step.name);
        rig.fake.clearCalls();
        rig.engine.clearCalls();
        if (step.rebootFirst)
            boot.reboot();
        const orvtest::AgentRun ran = run(step.arguments, step.input);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, step.exitCode) << ran.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), step.state);
        EXPECT_EQ(rig.messageId(), step.messageId);
        EXPECT_EQ(stateWrites(), step.writes) << requestPayloads();
        EXPECT_EQ(engineForms(), step.engineCalls);
        EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
        EXPECT_EQ(shutdownCalls(), step.reboots);
        EXPECT_EQ(toolRunFault(), "");
        EXPECT_TRUE(payloadFilesLeft().isEmpty()) << show(payloadFilesLeft());
        EXPECT_FALSE(rig.imageInserted()) << "every command ejects the image it inserted";
        output = ran.output();
        if (step.check)
            step.check();
    }

    // The request of the road seeded, and the road from SET BASELINEURI to STATUS.
    void seedTheRoad();
    void throughEveryCommand();
    // Offline, the request seeded with its image already mounted, and the road from STAGE to
    // STATUS; `namedBySet`: in a staging directory SET names below "/var/tmp".
    void offlineRoad(bool namedBySet);

    // The lines of a printed report with the fill taken out: "Label: value", titles and the
    // components' numbers as they are; blank lines left out.
    static QStringList reportLines(const QString& printed)
    {
        static const QRegularExpression filled(QStringLiteral("^([^.:]+)\\.*: (.*?) *$"));
        QStringList lines;
        for (const QString& line : printed.split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch field = filled.match(line);
            lines << (field.hasMatch() ? field.captured(1) + ": " + field.captured(2) : line);
        }
        return lines;
    }

    QString output;
};

TEST_F(MainRoad, FromPendingToActivatedThroughEveryCommand)
{
    seedTheRoad();
    throughEveryCommand();
}

// The same road in a staging directory the administrator names by SET below "/var/tmp".
using MainRoadVariants = MainRoad;  // the same road with other values

TEST_F(MainRoadVariants, FromPendingToActivatedInAStagingDirectoryNamedBySet)
{
    seedTheRoad();
    const QString folder = stagingFolderBelowVarTmp();
    const Step named{"SET STAGINGDIRECTORY",
                     {"/set", "STAGINGDIRECTORY=" + folder},
                     {},
                     false,
                     OK,
                     "Pending",
                     "",
                     {},
                     {},
                     {},
                     [this, folder] {
                         EXPECT_EQ(agentPage()["StagingDirectory"].toString(), folder);
                         EXPECT_TRUE(QFileInfo(folder).isDir());
                     }};
    ASSERT_NO_FATAL_FAILURE(go(named));
    rig.stagingDir = folder;
    throughEveryCommand();
}

void MainRoad::seedTheRoad()
{
    orvtest::SeededRequest request;
    request.uriBaseline = "None";
    request.saveLogs = true;
    rig.seed(request);
}

void MainRoad::throughEveryCommand()
{
    const QString url = rig.addImage("road");
    const QStringList reboot = {"shutdown [-r] [+2] [Firmware update]"};

    const Step steps[] = {
        // The request is pending already: SET writes its baseline alone.
        {"SET BASELINEURI", {"/set", "BASELINEURI=" + url}, {}, false, OK, "Pending", "",
         {},
         {}, {},
         [this, url] { EXPECT_EQ(rig.settings()["UriBaseline"].toString(), url); }},
        {"STAGE", {"/stage"}, {}, false, Success, "Staged", "Success",
         {"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged"}, {"version", "inventory", "gatherlogs"},
         {},
         [this] {
             EXPECT_TRUE(rig.stagedEntries().contains("x64/orvmavo_bin_x64")) << show(rig.stagedEntries());
         }},
        {"DEPLOY", {"/deploy"}, {}, false, Success, "InstalledPendingReboot", "Success",
         {"RequestStatus=Installing", "RequestStatus=InstalledPendingReboot"}, {"version", "install", "gatherlogs"},
         {},
         [this] {
             EXPECT_TRUE(QFile::exists(reportPath()));
             EXPECT_EQ(deployArchives().size(), 1);
             EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
         }},
        {"ACTIVATE answered no", {"/activate"}, "no\n", false, GENERAL_FAILURE, "InstalledPendingReboot", "Success",
         {}, {}, {}},
        {"ACTIVATE answered yes", {"/activate"}, "yes\n", false, Success, "Activating", "Success",
         {"RequestStatus=Activating"}, {}, reboot},
        {"VERIFY before the reboot", {"/verify"}, {}, false, GENERAL_FAILURE, "Activating", "Success", {}, {}, reboot},
        {"VERIFY after the reboot", {"/verify"}, {}, true, Success, "Activated", "Success", {"RequestStatus=Activated"},
         {}, reboot,
         [this] {
             EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
             EXPECT_EQ(agentPage()["LastBootUptime"].toString(), "None");
         }},
        {"STATUS", {"/status"}, {}, false, OK, "Activated", "Success", {}, {}, reboot},
    };
    for (const Step& step : steps)
        ASSERT_NO_FATAL_FAILURE(go(step));
    // The report shows the results VERIFY left: the whole installation's, then each component's
    // (the firmware's was "SuccessRebootRequired" until the reboot).
    const QStringList report = reportLines(output);
    EXPECT_TRUE(orvtest::inOrder(report, {"Task Status: Bios:N/A; LocalStorage:N/A; Deploy:Activated",
                                          "Inventory Report", "ComponentCount: 2", "IsInstallerSuccess: Yes",
                                          "NodeStatus: Success",
                                          "Software and Driver Components", "1)",
                                          "ComponentFileName: orvdrv-net-1.2.3-1.el8.x86_64.rpm",
                                          "DeploymentResult: Success", "InstalledVersion: 1.2.3",
                                          "PreviousInstalledVersion: NotInstalled",
                                          "Firmware Components", "1)", "ComponentFileName: orvfw-nic-1.0.0.zvexe",
                                          "DeploymentResult: Success", "InstalledVersion: 1.0.0",
                                          "PreviousInstalledVersion: 0.9.1"}))
        << output.toStdString();
}

// Offline ("CINDRA" 1) the image lies mounted at "/mnt/boot" already: STAGE takes the
// components straight from it, and DEPLOY activates on the spot, with no reboot and so no VERIFY.
TEST_F(MainRoadVariants, OfflineFromPendingToActivatedFromTheMountedImage)
{
    offlineRoad(false);
}

// The same offline road in a staging directory the administrator names by SET below "/var/tmp".
TEST_F(MainRoadVariants, OfflineFromPendingToActivatedInAStagingDirectoryNamedBySet)
{
    offlineRoad(true);
}

void MainRoad::offlineRoad(bool namedBySet)
{
    rig.agent.setEnv("CINDRA", "1");
    orvtest::SeededRequest request;
    request.uriBaseline = rig.addOfflineImage();
    request.saveLogs = true;
    rig.seed(request);
    rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline");
    if (namedBySet) {
        ASSERT_NO_FATAL_FAILURE(nameStagingFolderBelowVarTmp());
    }
    const auto nothingAttached = [this] {
        EXPECT_FALSE(rig.events().contains("insert")) << show(rig.events());
    };

    const Step steps[] = {
        {"STAGE", {"/stage"}, {}, false, Success, "Staged", "Success",
         {"MessageID=Success", "RequestStatus=Staging", "RequestStatus=Staged"}, {"version", "inventory"},
         {},
         [&] {
             nothingAttached();
             EXPECT_TRUE(rig.stagedEntries().contains("orvfw-nic-1.0.0.zvexe")) << show(rig.stagedEntries());
         }},
        {"DEPLOY", {"/deploy"}, {}, false, Success, "Activated", "Success",
         {"RequestStatus=Installing", "RequestStatus=Activated"}, {"version", "install"},
         {},
         [&] {
             nothingAttached();
             EXPECT_EQ(firmware()["DeploymentResult"].toString(), "Success");
             EXPECT_TRUE(output.contains("Successful Collection of Gatherlogs during Offline Mode\n"));
             EXPECT_FALSE(rig.fake.blobKeys("tmp").isEmpty()) << "offline the logs go to the controller";
             EXPECT_TRUE(deployArchives().isEmpty());
         }},
        {"STATUS", {"/status"}, {}, false, OK, "Activated", "Success", {}, {}, {}},
    };
    for (const Step& step : steps)
        ASSERT_NO_FATAL_FAILURE(go(step));
    EXPECT_TRUE(orvtest::inOrder(reportLines(output), {"Inventory Report", "IsInstallerSuccess: Yes",
                                                       "Firmware Components", "DeploymentResult: Success",
                                                       "PreviousInstalledVersion: 0.9.1"}))
        << output.toStdString();
}

}  // namespace

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Sets the test process's umask, which a started agent inherits, for one scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_before(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_before); }

private:
    mode_t m_before;
};

using AgentModes = EndToEnd;

// Whoever starts the agent with whatever umask: what it makes has the modes of its own, and the
// engine it starts runs under its umask too. Without the engine's logs to move, the deploy report
// makes the "logs" folder itself.
TEST_F(AgentModes, TheCallersUmaskDecidesNoMode)
{
    rig.setMember(orvtest::kSettingsPage, "SaveLogs", false);
    for (const mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(mask);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
        ASSERT_TRUE(QDir(workDir() + "/logs").removeRecursively());
        QFile::remove(workDir() + "/orvzelt.log");
        orvtest::AgentRun deployed;
        {
            const ScopedUmask umask(mask);
            deployed = run({"/deploy"});
        }
        ASSERT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
        waitForInstallation();
        const struct {
            QString path;
            mode_t mode;
        } rows[] = {
            {workDir() + "/orvzelt.log", S_IFREG | 0640},
            {workDir() + "/logs", S_IFDIR | 0755},
            {reportPath(), S_IFREG | 0600},
            {rig.stagingDir, S_IFDIR | 0755},
            {rig.ownFolder(), S_IFDIR | 0700},
            {rig.ownFolder() + "/x64", S_IFDIR | 0755},
        };
        for (const auto& row : rows)
            EXPECT_EQ(modeOf(row.path), row.mode) << row.path.toStdString();
        const QList<QJsonObject> installs = rig.engine.calls("install");
        ASSERT_EQ(installs.size(), 1);
        EXPECT_EQ(installs.first()["umask"].toString(), "0022");
        rig.engine.clearCalls();
    }
}

}  // namespace
