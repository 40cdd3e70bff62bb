// The service's automatic run: the controller check, the provider migration, "Running", the
// settings synchronisation and the start-up recovery, then the one deployment step that the mode
// and the request's state call for.

#include "orvtoolsapplication.h"

#include <initializer_list>

#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "deploystatus.h"
#include "global.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/orvtoolsapplicationauto";

namespace {
// One row of the automatic mode: the states and the mode (null: any automatic mode) it takes,
// the command it runs and what it logs first. The first matching row wins.
struct AutoModeRow {
    std::initializer_list<DeployStatus> states;
    const char* mode;
    int index;
    const char* logText;
};

const AutoModeRow AUTO_MODE_ROWS[] = {
    {{DeployStatus::Pending}, "autostage", CMD_STAGE, "Performing staging\n"},
    {{DeployStatus::Pending, DeployStatus::Staged}, "autodeploy", CMD_DEPLOY, "Performing deployment\n"},
    {{DeployStatus::Pending, DeployStatus::Staged, DeployStatus::InstalledPendingReboot},
     "autodeployreboot",
     CMD_DEPLOYREBOOT,
     "Performing deployment followed by reboot if needed\n"},
    {{DeployStatus::Activating, DeployStatus::InstalledPendingReboot},
     nullptr,
     CMD_VERIFY,
     "Performing activation verification\n"},
};
}  // namespace

bool CORVTOOLSApplication::isAutomaticMode(const QString& mode)
{
    return mode.contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

std::optional<CORVTOOLSApplication::AutoModeCommand> CORVTOOLSApplication::autoModeCommand(const QString& mode,
                                                                                           const QString& requestStatus)
{
    for (const AutoModeRow& row : AUTO_MODE_ROWS) {
        const bool modeMatches = !row.mode || mode.compare(QLatin1String(row.mode), Qt::CaseInsensitive) == 0;
        if (modeMatches && isDeployStatusOneOf(requestStatus, row.states))
            return AutoModeCommand{row.index, QString::fromLatin1(row.logText)};
    }
    return std::nullopt;
}

void CORVTOOLSApplication::executeAutoMode()
{
    runAutoMode();
    // An exception skips this, as it does after an on-demand command.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToQLB();
}

void CORVTOOLSApplication::runAutoMode()
{
    // Minutes or hours have passed since the last run: the controller is asked afresh.
    m_interface.beginFreshRun();
    if (checkController(true) != OK)
        return;
    // Their results are not looked at: each logs its own failures.
    migrateProvider(true);
    setServiceState(QStringLiteral("Running"));
    m_interface.syncFromKVR(true, true);
    if (!recoveryLetsRunGoOn(recover(true))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT Recovery failed"));
        return;
    }

    const QString mode = m_interface.getString(ORVTOOLS_NS, QStringLiteral("Mode"));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("mode=%1\n").arg(mode));
    if (!isAutomaticMode(mode)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mode is set to ondemand; nothing to do"));
        return;
    }
    const QString requestStatus = m_interface.getString(ORVTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("requestStatus=%1\n").arg(requestStatus));
    const std::optional<AutoModeCommand> command = autoModeCommand(mode, requestStatus);
    if (!command)
        return;

    QSharedPointer<CCommandExecutor> executor;
    CCommandExecutorFactory factory(m_adapter, m_interface);
    if (!factory.create(command->index, {}, executor, true, offlineEnvironment, false))
        return;
    ORVLOG(LOGTYPE_INFO, command->logText);
    // The executor records its outcome in the request's state itself.
    executor->execute();
}
