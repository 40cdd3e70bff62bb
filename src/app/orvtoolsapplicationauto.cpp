// The service's automatic run: the controller check, the provider migration, "Running", the
// settings synchronisation and the start-up recovery, then the one deployment step that the mode
// and the request's state call for.

#include "orvtoolsapplication.h"
#include "writerslock.h"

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
#include "pageshold.h"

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
    CWritersLock::beginRun(CWritersLock::Wait::UpToCeiling);
    if (checkController(true) != OK)
        return;
    // The synchronisation's reads and writes, and the service's state from its read of the
    // agent's page, in one hold of the writers' lock; without it the run ends.
    if (!migrateAndSync(true, true))
        return;
    // The appliance's new request waits in its page for the next turn: no step takes the agent's
    // old request on in its place.
    if (m_interface.applianceTakeOverNotWritten() != OK) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No step runs this turn: the management appliance's new request is not "
                                            "taken over yet"));
        return;
    }
    if (!recoveryLetsRunGoOn(recover(true))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT Recovery failed"));
        return;
    }

    const std::optional<RequestFacts> read = readRequest(m_interface).visit(
        [](const RequestFacts& request) { return std::optional<RequestFacts>(request); },
        // Logged where it failed; the next turn reads again.
        [](const RequestUnread&) { return std::optional<RequestFacts>(); });
    if (!read)
        return;
    const QString& mode = read->mode;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("mode=%1\n").arg(shownValue(mode)));
    if (!isAutomaticMode(mode)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mode is set to ondemand; nothing to do"));
        return;
    }
    const QString& requestStatus = read->state;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("requestStatus=%1\n").arg(shownValue(requestStatus)));
    const bool rebooted = isDeployStatus(requestStatus, DeployStatus::InstalledPendingReboot)
                          && rebootedSinceInstallation(read->bootRecord());
    const std::optional<AutoModeCommand> command = autoModeCommand(mode, requestStatus, rebooted);
    if (!command)
        return;

    // The executor records its outcome in the request's state itself.
    runTree(m_adapter, m_interface, TreeRun::automatic(command->index, offlineEnvironment, command->logText));
}
