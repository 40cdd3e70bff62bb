// The service's automatic run: the controller check, the provider migration, "Running", the
// settings synchronisation and the start-up recovery, then the one deployment step that the mode
// and the request's state call for.

#include "orvtoolsapplication.h"

#include <optional>

#include "agentmode.h"
#include "bootuptime.h"
#include "commandtable.h"
#include "deploystatus.h"
#include "global.h"
#include "lifecycle.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "outsidevalues.h"
#include "requestread.h"
#include "writerslock.h"

static const char kOrvLogSource[] = "src/orvtoolsapplicationauto";

bool CORVTOOLSApplication::isAutomaticMode(const QString& mode)
{
    return ::isAutomaticMode(mode);
}

std::optional<CORVTOOLSApplication::AutoModeCommand> CORVTOOLSApplication::autoModeCommand(
    const QString& mode, const QString& requestStatus, bool rebootedSinceInstallation)
{
    // No step starts from any other state.
    if (!stepRow(Step::AutomaticRun).from.names(requestStatus))
        return std::nullopt;
    // After a reboot only VERIFY takes an installed request on: ACTIVATE would refuse it.
    const bool verifyOnly =
        rebootedSinceInstallation && isDeployStatus(requestStatus, DeployStatus::InstalledPendingReboot);
    for (const CommandRow& row : commandRows()) {
        const AutoModeUse& use = row.autoMode;
        if (verifyOnly && row.index != CMD_VERIFY)
            continue;
        if (use.logText && isMode(mode, use.mode) && use.states.names(requestStatus))
            return AutoModeCommand{row.index, QString::fromLatin1(use.logText)};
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
    {
        // The synchronisation's reads and writes, and the service's state from its read of the
        // agent's page, in one hold of the writers' lock.
        const CWritersLock lock;
        if (!lock.held())
            return;
        m_interface.syncFromKVR(true, true);
        setServiceState(ORVTOOLS_SERVICE_RUNNING);
    }
    if (!recoveryLetsRunGoOn(recover(true))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT Recovery failed"));
        return;
    }

    const QString mode = m_interface.getString(ORVTOOLS_NS, ORVTOOLS_MODE);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("mode=%1\n").arg(shownValue(mode)));
    if (!isAutomaticMode(mode)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mode is set to ondemand; nothing to do"));
        return;
    }
    const std::optional<QString> read = readRequestState(m_interface).visit(
        [](const RequestStateFacts& request) { return std::optional<QString>(request.state); },
        // Logged where it failed; the next turn reads again.
        [](const RequestUnread&) { return std::optional<QString>(); });
    if (!read)
        return;
    const QString& requestStatus = *read;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("requestStatus=%1\n").arg(shownValue(requestStatus)));
    const bool rebooted = isDeployStatus(requestStatus, DeployStatus::InstalledPendingReboot)
                          && rebootedSinceInstallation(m_interface.getString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME));
    const std::optional<AutoModeCommand> command = autoModeCommand(mode, requestStatus, rebooted);
    if (!command)
        return;

    // The executor records its outcome in the request's state itself.
    runTree(m_adapter, m_interface, TreeRun::automatic(command->index, offlineEnvironment, command->logText));
}
