// Every piece of advice names a command that accepts the request where the advice is given: the
// registry's "Resolution" of each failed state's message ids, the status report's next action of
// each state that waits for the user, and VERIFY's word when it finds no reboot. Each row types the
// text out and the road it names; the road is walked against the gates.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "casename.h"
#include "deploygate.h"
#include "reporttest.h"
#include "simulatedboot.h"
#include "verifycommandexecutor.h"

namespace {

// One command an advice names. A SET of the baseline (or of the staging directory) is taken from
// the state it is advised in and makes the request "Pending"; every other command is checked
// against the state the SETs before it left, each on its own (the advice names alternatives).
enum class Act { SetBaseline, SetStagingDirectory, ImportKeys, Stage, Deploy, DeployReboot, Activate, Verify };

const char* nameOf(Act act)
{
    switch (act) {
    case Act::SetBaseline:
        return "SET BASELINEURI";
    case Act::SetStagingDirectory:
        return "SET STAGINGDIRECTORY";
    case Act::ImportKeys:
        return "IMPORTKEYS";
    case Act::Stage:
        return "STAGE";
    case Act::Deploy:
        return "DEPLOY";
    case Act::DeployReboot:
        return "DEPLOYREBOOT";
    case Act::Activate:
        return "ACTIVATE";
    case Act::Verify:
        return "VERIFY";
    }
    return "?";
}

// Walks `road` from `state`: whether each command's gate accepts it. `rebooted`: the server has
// booted since the installation (ACTIVATE refuses then, VERIFY activates).
void expectRoadAccepted(QString state, const QList<Act>& road, bool rebooted)
{
    for (const Act act : road) {
        SCOPED_TRACE(std::string(nameOf(act)) + " in " + state.toStdString());
        switch (act) {
        case Act::SetBaseline:
            EXPECT_TRUE(setGateAllowsState(SetGate::BaselineUri, state));
            state = QStringLiteral("Pending");
            break;
        case Act::SetStagingDirectory:
            EXPECT_TRUE(setGateAllowsState(SetGate::StagingDirectory, state));
            break;
        case Act::ImportKeys:
            EXPECT_TRUE(stateGateAllows(StateGate::ImportKeys, state, false));
            break;
        case Act::Stage:
            EXPECT_TRUE(stateGateAllows(StateGate::Stage, state, false));
            break;
        case Act::Deploy:
            EXPECT_TRUE(stateGateAllows(StateGate::Deploy, state, false));
            break;
        case Act::DeployReboot:
            EXPECT_TRUE(stateGateAllows(StateGate::DeployReboot, state, false));
            break;
        case Act::Activate:
            EXPECT_TRUE(stateGateAllows(StateGate::Activate, state, false));
            EXPECT_FALSE(rebooted) << "ACTIVATE refuses a request whose server has rebooted since";
            break;
        case Act::Verify:
            EXPECT_TRUE(stateGateAllows(StateGate::Verify, state, false));
            break;
        }
    }
}

// ---- the registry's resolutions --------------------------------------------------------------

struct ResolutionCase {
    const char* name;
    const char* state;  // the failed state the message id comes with
    const char* messageId;
    const char* resolution;
    QList<Act> road;  // empty: the advice names no command of the agent's
};

ORVTEST_PRINT_BY_NAME(ResolutionCase)

const char kApplianceAsksAgain[] = "for a request of the management appliance, apply its server profile again";

#define AGAIN                                                                                                          \
    "request the baseline again (set baselineuri=<uri>; for a request of the management appliance, "                   \
    "apply its server profile again)"

using A = Act;
const QList<Act> kRestage{A::SetBaseline, A::Stage};
const QList<Act> kRedeploy{A::SetBaseline, A::Stage, A::Deploy};

// clang-format off
const ResolutionCase kResolutions[] = {
    {"ClearStagingFailed", "StageFailed", "ClearStagingFailed",
     "Make sure that no process holds files in the staging directory and that the agent can write to it, then "
     AGAIN " and issue the stage command.", kRestage},
    {"InvalidBaselineUri", "StageFailed", "InvalidBaselineUri",
     "Set a baseline URI that begins with http:// or https:// and ends with .iso (set baselineuri=<uri>; for a request "
     "of the management appliance, apply its server profile again), then issue the stage command again.", kRestage},
    {"InsufficientDiskSpace", "StageFailed", "InsufficientDiskSpace",
     "Free disk space on the file system that holds the staging directory, or choose another staging directory (set "
     "stagingdirectory=<path>), then " AGAIN " and issue the stage command.",
     {A::SetStagingDirectory, A::SetBaseline, A::Stage}},
    {"VirtualMediaMountingFailed", "StageFailed", "VirtualMediaMountingFailed",
     "Check that the management controller can reach the baseline URI and that its virtual media is enabled, then "
     AGAIN " and issue the stage command.", kRestage},
    {"VirtualMediaBusy", "StageFailed", "VirtualMediaBusy",
     "Eject the image that occupies the virtual media of the management controller, or wait until it is released, "
     "then " AGAIN " and issue the stage command.", kRestage},
    {"BaselineUriIsNotAnBRIX", "StageFailed", "BaselineUriIsNotAnBRIX",
     "Set a baseline URI that names a firmware and driver bundle image (set baselineuri=<uri>; for a request of the "
     "management appliance, apply its server profile again), then issue the stage command.", kRestage},
    {"FileCopyError", "StageFailed", "FileCopyError",
     "Check the free space and the permissions of the staging directory, then " AGAIN " and issue the stage command.",
     kRestage},
    {"EngineNotRunWhileStaging", "StageFailed", "ORVMAVOExecutionError",
     "Check the agent's log files and make sure that the baseline image carries the update engine; when they name "
     "the work folder /tmp/ORVMAVO, stop what its owner runs there and remove it. Then " AGAIN
     " and issue the stage or deploy command.", kRedeploy},
    {"EngineNotRunWhileInstalling", "InstallFailed", "ORVMAVOExecutionError",
     "Check the agent's log files and make sure that the baseline image carries the update engine; when they name "
     "the work folder /tmp/ORVMAVO, stop what its owner runs there and remove it. Then " AGAIN
     " and issue the stage or deploy command.", kRedeploy},
    {"ORVMAVOInventoryFailed", "StageFailed", "ORVMAVOInventoryFailed",
     "Review the update engine logs (set savelogs=true keeps them in the logs folder of the agent's work directory), "
     "then " AGAIN " and issue the stage command.", kRestage},
    {"ORVMAVODeploymentFailed", "InstallFailed", "ORVMAVODeploymentFailed",
     "Review the deploy results (status) and the update engine logs, then " AGAIN " and issue the stage or deploy "
     "command.", kRedeploy},
    {"EngineTooOldWhileStaging", "StageFailed", "ORVMAVOVersionMismatch",
     "Set the baseline URI of an image that carries update engine version 7.4 or later (set baselineuri=<uri>; for a "
     "request of the management appliance, apply its server profile again), then issue the stage or deploy command.",
     kRedeploy},
    {"EngineTooOldWhileInstalling", "InstallFailed", "ORVMAVOVersionMismatch",
     "Set the baseline URI of an image that carries update engine version 7.4 or later (set baselineuri=<uri>; for a "
     "request of the management appliance, apply its server profile again), then issue the stage or deploy command.",
     kRedeploy},
    {"StagingDirectoryValidationFailed", "InstallFailed", "StagingDirectoryValidationFailed",
     "Check that the staging directory exists and that the agent can write to it, then " AGAIN " and issue the stage "
     "or deploy command.", kRedeploy},
    {"StagingDirectoryCreationFailed", "StageFailed", "StagingDirectoryCreationFailed",
     "Choose a staging directory on a writable local file system (set stagingdirectory=<path>), then " AGAIN " and "
     "issue the stage command.", {A::SetStagingDirectory, A::SetBaseline, A::Stage}},
    // The server's own reboot, then VERIFY, which takes the request once it has booted since.
    {"RebootError", "ActivateFailed", "RebootError", "Reboot the server, then run the verify command.", {A::Verify}},
    {"RecoveryStageFailed", "StageFailed", "RecoveryStageFailed",
     "Request the baseline again (set baselineuri=<uri>; for a request of the management appliance, apply its server "
     "profile again), then issue the stage command.", kRestage},
    {"RecoveryDeployFailed", "InstallFailed", "RecoveryDeployFailed",
     "Review the deploy results (status), then " AGAIN " and issue the stage or deploy command.", kRedeploy},
    {"VerificationFailedWhileStaging", "StageFailed", "SecurityVerficationFailed",
     "Use a baseline image from a trusted source and import the package signing keys with the importkeys command when "
     "they are missing, then " AGAIN " and issue the stage or deploy command.",
     {A::ImportKeys, A::SetBaseline, A::Stage, A::Deploy}},
    {"VerificationFailedWhileInstalling", "InstallFailed", "SecurityVerficationFailed",
     "Use a baseline image from a trusted source and import the package signing keys with the importkeys command when "
     "they are missing, then " AGAIN " and issue the stage or deploy command.",
     {A::ImportKeys, A::SetBaseline, A::Stage, A::Deploy}},
    // The appliance's own request: it asks again, and the agent takes that over.
    {"UnknownDataInORVServerSettings", "StageFailed", "UnknownDataInORVServerSettings",
     "Make sure that the versions of the management appliance and the agent work together, then apply the server "
     "profile again.", {}},
    // A new request of the appliance is taken over by any command; without one, as ever.
    {"StateChangedInServerSettings", "InstallFailed", "StateChangedInServerSettings",
     "The agent has marked the previous request as failed; a new request of the management appliance is taken over "
     "at the next command. Otherwise " AGAIN " and issue the stage or deploy command.", kRedeploy},
};
// clang-format on

#undef AGAIN

class Resolution : public ReportTest, public ::testing::WithParamInterface<ResolutionCase>
{
};

TEST_P(Resolution, NamesOnlyCommandsThatAcceptTheFailedRequest)
{
    const ResolutionCase& c = GetParam();
    setSettings("MessageID", c.messageId);
    CORVToolsReport report(cache.get(), QString(), false);
    CORVToolsReportTestPeer::setRequest(report, c.state, "OS Administrator");
    QString text;
    ASSERT_FALSE(report.getUserActionNeededFromModeAndState(text));
    EXPECT_EQ(text.toStdString(), c.resolution);
    expectRoadAccepted(c.state, c.road, true);
    // SET refuses a new baseline while the request is the management appliance's: the appliance
    // asks again instead, which the text must say wherever it names the SET.
    if (c.road.contains(Act::SetBaseline)) {
        EXPECT_NE(std::string(c.resolution).find(kApplianceAsksAgain), std::string::npos);
    }
}

// The same holds in every language the registry speaks, for every message.
TEST(Resolutions, EveryOneThatNamesANewBaselineSaysHowTheApplianceAsksAgain)
{
    const struct {
        const char* file;
        QString asksAgain;
    } registries[] = {
        {"ORVZELTRegistryEN.json", QString::fromLatin1(kApplianceAsksAgain)},
        {"ORVZELTRegistryJP.json",
         QString::fromUtf8("管理アプライアンスからの要求の場合はサーバープロファイルを再度適用")},
    };
    for (const auto& registry : registries) {
        QFile file(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas/") + QLatin1String(registry.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << registry.file;
        const QJsonObject messages = QJsonDocument::fromJson(file.readAll()).object().value("Messages").toObject();
        ASSERT_FALSE(messages.isEmpty()) << registry.file;
        for (auto message = messages.begin(); message != messages.end(); ++message) {
            const QString resolution = message.value().toObject().value("Resolution").toString();
            if (resolution.contains(QLatin1String("set baselineuri=<uri>"))) {
                EXPECT_TRUE(resolution.contains(registry.asksAgain))
                    << registry.file << " / " << message.key().toStdString();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, Resolution, ::testing::ValuesIn(kResolutions), orvtest::CaseName());

// Each message id a failed state can carry has a row above: the codes of the failed twins.
TEST(Resolutions, EveryMessageIdOfAFailedStateHasARow)
{
    const struct {
        const char* state;
        QStringList messageIds;
    } twins[] = {
        {"StageFailed",
         {"ClearStagingFailed", "InvalidBaselineUri", "InsufficientDiskSpace", "VirtualMediaMountingFailed",
          "VirtualMediaBusy", "BaselineUriIsNotAnBRIX", "FileCopyError", "ORVMAVOExecutionError",
          "ORVMAVOInventoryFailed", "ORVMAVOVersionMismatch", "StagingDirectoryCreationFailed",
          "SecurityVerficationFailed", "RecoveryStageFailed", "UnknownDataInORVServerSettings",
          "StateChangedInServerSettings"}},
        {"InstallFailed",
         {"ORVMAVOExecutionError", "ORVMAVODeploymentFailed", "ORVMAVOVersionMismatch",
          "StagingDirectoryValidationFailed", "SecurityVerficationFailed", "RecoveryDeployFailed",
          "StateChangedInServerSettings"}},
        {"ActivateFailed", {"RebootError", "StateChangedInServerSettings"}},
    };
    for (const auto& twin : twins) {
        for (const QString& messageId : twin.messageIds) {
            // One resolution per message id serves every state it comes with.
            bool found = false;
            for (const ResolutionCase& row : kResolutions)
                found = found || messageId == row.messageId;
            EXPECT_TRUE(found) << twin.state << " / " << messageId.toStdString();
        }
    }
}

// ---- the report's next actions and VERIFY's word ----------------------------------------------

struct NextActionCase {
    const char* name;
    const char* state;
    const char* mode;
    bool rebooted;  // the server has booted since the installation
    const char* text;
    QList<Act> road;
};

ORVTEST_PRINT_BY_NAME(NextActionCase)

// clang-format off
const NextActionCase kNextActions[] = {
    {"Pending", "Pending", "ondemand", false,
     "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components",
     {A::Stage, A::Deploy, A::DeployReboot}},
    {"Staged", "Staged", "ondemand", false, "Execute \"deploy\" or \"deployreboot\" command to deploy the components",
     {A::Deploy, A::DeployReboot}},
    {"StagedInAutostage", "Staged", "autostage", false,
     "Execute \"deploy\" or \"deployreboot\" command to deploy the components", {A::Deploy, A::DeployReboot}},
    {"InstalledBeforeTheReboot", "InstalledPendingReboot", "ondemand", false,
     "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components",
     {A::Activate, A::DeployReboot}},
    {"InstalledBeforeTheRebootInAutodeploy", "InstalledPendingReboot", "autodeploy", false,
     "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components",
     {A::Activate, A::DeployReboot}},
    // ACTIVATE refuses once the server has rebooted; VERIFY takes it.
    {"InstalledAfterAReboot", "InstalledPendingReboot", "ondemand", true,
     "Execute verify command: the system has rebooted since the installation", {A::Verify}},
    {"InstalledAfterARebootInAutodeploy", "InstalledPendingReboot", "autodeploy", true, "None", {}},
    {"Activating", "Activating", "ondemand", false, "Execute verify command after the system gets rebooted",
     {A::Verify}},
};
// clang-format on

class NextAction : public ReportTest, public ::testing::WithParamInterface<NextActionCase>
{
protected:
    // The boot time is read through the fake host tools' `cat`.
    orvtest::ScopedToolPath path{orvtest::hostToolsPath()};
    orvtest::SimulatedBoot boot{root};
};

TEST_P(NextAction, NamesOnlyCommandsThatAcceptTheRequest)
{
    const NextActionCase& c = GetParam();
    setAgent("Mode", c.mode);
    setAgent("LastBootUptime", c.rebooted ? boot.stamp(-60) : boot.stamp());
    CORVToolsReport report(cache.get(), QString(), false);
    CORVToolsReportTestPeer::setRequest(report, c.state, "OS Administrator");
    QString text;
    ASSERT_FALSE(report.getUserActionNeededFromModeAndState(text));
    EXPECT_EQ(text.toStdString(), c.text);
    expectRoadAccepted(c.state, c.road, c.rebooted);
}

INSTANTIATE_TEST_SUITE_P(Report, NextAction, ::testing::ValuesIn(kNextActions), orvtest::CaseName());

TEST(VerifyAdvice, BeforeTheRebootNamesWhatAcceptsTheRequest)
{
    const struct {
        const char* state;
        const char* text;
        QList<Act> road;  // the reboot of the server itself comes first where the text says so
    } rows[] = {
        {"InstalledPendingReboot",
         "Requires reboot to activate some of the components. Use -activate command to reboot",
         {A::Activate}},
        {"Activating",
         "Requires reboot to activate some of the components. Reboot the server, then run the verify "
         "command",
         {A::Verify}},
        {"ActivateFailed",
         "Requires reboot to activate some of the components. Reboot the server, then run the verify "
         "command",
         {A::Verify}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(CVerifyCommandExecutor::rebootAdvice(row.state).toStdString(), row.text);
        // VERIFY found no reboot: ACTIVATE may still take an installed request.
        expectRoadAccepted(row.state, row.road, false);
    }
}

}  // namespace
