#include "deploygate.h"

#include <iterator>

#include "commandexecutor.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolssettingsmembers.h"

static const char kOrvLogSource[] = "src/deploygate";

namespace {

// A set of request states, one bit per state.
using StateSet = unsigned;

constexpr StateSet bit(DeployStatus status)
{
    return 1u << static_cast<unsigned>(status);
}

constexpr StateSet Idle = bit(DeployStatus::Idle);
constexpr StateSet Pending = bit(DeployStatus::Pending);
constexpr StateSet Staging = bit(DeployStatus::Staging);
constexpr StateSet Staged = bit(DeployStatus::Staged);
constexpr StateSet StageFailed = bit(DeployStatus::StageFailed);
constexpr StateSet Installing = bit(DeployStatus::Installing);
constexpr StateSet InstalledPendingReboot = bit(DeployStatus::InstalledPendingReboot);
constexpr StateSet InstallFailed = bit(DeployStatus::InstallFailed);
constexpr StateSet Activating = bit(DeployStatus::Activating);
constexpr StateSet Activated = bit(DeployStatus::Activated);
constexpr StateSet ActivateFailed = bit(DeployStatus::ActivateFailed);
constexpr StateSet None = 0;

constexpr StateSet anyBut(StateSet refused)
{
    return (bit(DeployStatus::ActivateFailed) * 2 - 1) & ~refused;
}

// What a gate makes of a text that names none of the states (also the "" of an unreadable page).
enum class Unnamed { Refused, Allowed, AllowedUnlessEndingInIng };

struct GateRow {
    StateGate gate;
    StateSet from;              // the states the command may start from
    StateSet duringSelfUpdate;  // more of them while "IsSelfUpdate" is true
    Unnamed unnamed;
    const char* refusal;  // printed when refused, "%1" the state as read; null: nothing
};

// Which command may start from which state, in the order of StateGate.
// clang-format off
constexpr GateRow kGateRows[] = {
    {StateGate::Stage,                Pending | Staged,                            None,       Unnamed::Refused,
     "Current deploy status is %1. Staging not allowed"},
    {StateGate::ClearStaging,         anyBut(Staging | Installing | Staged),       None,       Unnamed::Allowed,
     "Current deploy status is %1. Staging directory cannot be cleared in this state."},
    {StateGate::ClearStagingForStage, anyBut(Staging | Installing),                None,       Unnamed::Allowed,
     "Current deploy status is %1. Staging directory cannot be cleared in this state."},
    {StateGate::Deploy,               Pending | Staged,                            None,       Unnamed::Refused,
     "Current deploy status is %1. Deployment not allowed"},
    {StateGate::DeployReboot,         Pending | Staged | InstalledPendingReboot,   None,       Unnamed::Refused,
     "Current deploy status is %1. Deployment not allowed"},
    {StateGate::DeployFinish,         Installing,                                  None,       Unnamed::Refused,
     "Current deploy status is %1. Deploy finish not allowed"},
    {StateGate::Activate,             InstalledPendingReboot,                      None,       Unnamed::Refused,
     "Current deploy status is %1. Activation cannot be performed."},
    {StateGate::Verify,               Activating | InstalledPendingReboot,         None,       Unnamed::Refused,
     "Current deploy status is %1. Verify command not allowed"},
    {StateGate::Recover,              Staging | Installing,                        None,       Unnamed::Refused,
     nullptr},
    {StateGate::ImportConfig,         anyBut(Pending | Staging | Staged | Activating),
                                                                                   None,       Unnamed::Refused,
     "Current deploy status is %1. ImportConfig command is not allowed"},
    {StateGate::ImportConfigFromBrix, None,                                        Installing, Unnamed::Refused,
     "Current deploy status is %1. ImportConfig command is not allowed"},
    {StateGate::ImportKeys,           anyBut(Installing),                          None,       Unnamed::Allowed,
     "The Import of public keys has failed since the status is Installing."},
    // A request that is not in progress leaves the service alone.
    {StateGate::Start,                anyBut(Staging | Installing),                Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. start command is not allowed"},
    {StateGate::Stop,                 anyBut(Staging | Installing | Activating),   Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. stop command is not allowed"},
    {StateGate::Register,             anyBut(Staging | Installing | Activating),   Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. Register command is not allowed"},
};
// clang-format on

constexpr bool rowsInGateOrder()
{
    for (std::size_t i = 0; i < std::size(kGateRows); ++i) {
        if (static_cast<std::size_t>(kGateRows[i].gate) != i)
            return false;
    }
    return std::size(kGateRows) == static_cast<std::size_t>(StateGate::Register) + 1;
}
static_assert(rowsInGateOrder(), "one row per gate, in the order of StateGate");

const GateRow& rowOf(StateGate gate)
{
    return kGateRows[static_cast<std::size_t>(gate)];
}
}  // namespace

bool stateGateAllows(StateGate gate, const QString& status, bool selfUpdate)
{
    const GateRow& row = rowOf(gate);
    if (const std::optional<DeployStatus> named = deployStatusFromText(status))
        return ((row.from | (selfUpdate ? row.duringSelfUpdate : None)) & bit(*named)) != 0;
    switch (row.unnamed) {
    case Unnamed::Allowed:
        return true;
    case Unnamed::AllowedUnlessEndingInIng:
        return !status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
    case Unnamed::Refused:
        break;
    }
    return false;
}

bool requestStatusAllows(CCommandExecutor& executor, CKVRInterface& settings, StateGate gate)
{
    const QString status = settings.requestStatus();
    const bool selfUpdate = rowOf(gate).duringSelfUpdate != None && settings.isSelfUpdate();
    return requestStatusAllows(executor, gate, status, selfUpdate);
}

bool requestStatusAllows(CCommandExecutor& executor, StateGate gate, const QString& status, bool selfUpdate)
{
    if (stateGateAllows(gate, status, selfUpdate))
        return true;
    if (const char* refusal = rowOf(gate).refusal) {
        const QString text = QString::fromLatin1(refusal);
        executor.printUserMessage(text.contains(QLatin1String("%1")) ? text.arg(status) : text, true, true,
                                  CCommandExecutor::MSG_INFO);
    }
    return false;
}

bool operationModeAllows(CCommandExecutor& executor, CKVRInterface& settings, bool offline, const QString& command,
                         Qt::CaseSensitivity sensitivity)
{
    const bool offlineMode = settings.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_OPERATION_MODE)
                                 .compare(SETTINGS_OPERATION_MODE_OFFLINE, sensitivity)
                             == 0;
    if (offline && offlineMode) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("%1 Command, Mode is recognised as Offline").arg(command));
        return true;
    }
    if (offline) {
        executor.printUserMessage(
            QStringLiteral("%1 Command, Mode is recognised as Online but Environment is Offline. Command will not proceed")
                .arg(command),
            true, true, CCommandExecutor::MSG_ERROR);
        return false;
    }
    if (offlineMode) {
        executor.printUserMessage(QStringLiteral("%1 Command, Mode is recognised as Offline, but the Environment is "
                                                 "Online. Command will not proceed")
                                      .arg(command),
                                  true, true, CCommandExecutor::MSG_ERROR);
        return false;
    }
    return true;
}

bool engineAllows(CCommandExecutor& executor, const QString& refusal)
{
    switch (CGlobal::checkForRunningORVMAVOInstance()) {
    case ProcessCheck::NotRunning:
        return true;
    case ProcessCheck::Running:
        executor.printUserMessage(QStringLiteral("An instance of ORV MAVO is already running. %1").arg(refusal), true,
                                  true, CCommandExecutor::MSG_INFO);
        return false;
    case ProcessCheck::CannotTell:
        break;
    }
    executor.printUserMessage(
        CGlobal::unreadableProcessListText(QStringLiteral("whether an instance of ORV MAVO is running"),
                                           refusal + QLatin1Char('.')),
        true, true, CCommandExecutor::MSG_ERROR);
    return false;
}
