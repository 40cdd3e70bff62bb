#include "deploygate.h"

#include <QDateTime>

#include <cstddef>

#include "agentmode.h"
#include "commandexecutor.h"
#include "global.h"
#include "kvrinterface.h"
#include "lifecycle.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/deploygate";

namespace {

using D = DeployStatus;
constexpr DeployStates None{};

constexpr DeployStates anyBut(DeployStates refused)
{
    return DeployStates::allBut(refused);
}

// Where a step's command starts: its row of the life cycle.
constexpr DeployStates startOf(Step step)
{
    return stepRow(step).from;
}

// What a gate makes of a text that names none of the states (also the "" of an unreadable page).
enum class Unnamed { Refused, Allowed, AllowedUnlessEndingInIng };

// Whether `status` is one of `states`, or, naming none of the states, what `unnamed` makes of it.
bool statusFits(const QString& status, DeployStates states, Unnamed unnamed)
{
    if (const std::optional<DeployStatus> named = deployStatusFromText(status))
        return states.contains(*named);
    switch (unnamed) {
    case Unnamed::Allowed:
        return true;
    case Unnamed::AllowedUnlessEndingInIng:
        return !status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
    case Unnamed::Refused:
        break;
    }
    return false;
}

struct GateRow {
    StateGate gate;
    DeployStates from;              // the states the command may start from
    DeployStates duringSelfUpdate;  // more of them while "IsSelfUpdate" is true
    Unnamed unnamed;
    const char* refusal;  // printed when refused, "%1" the state as read; null: nothing
};

// Which command may start from which state, in the order of StateGate. The deployment commands
// start where their step's row of the life cycle (lifecycle.h) says.
// clang-format off
constexpr GateRow kGateRows[] = {
    {StateGate::Stage,                startOf(Step::Stage),                        None,          Unnamed::Refused,
     "Current deploy status is %1. Staging not allowed"},
    {StateGate::ClearStaging,         anyBut(D::Staging | D::Installing | D::Staged),
                                                                                   None,          Unnamed::Allowed,
     "Current deploy status is %1. Staging directory cannot be cleared in this state."},
    {StateGate::ClearStagingForStage, anyBut(D::Staging | D::Installing),          None,          Unnamed::Allowed,
     "Current deploy status is %1. Staging directory cannot be cleared in this state."},
    {StateGate::Deploy,               startOf(Step::Install),                      None,          Unnamed::Refused,
     "Current deploy status is %1. Deployment not allowed"},
    // DEPLOYREBOOT also takes the reboot of an installed request.
    {StateGate::DeployReboot,         startOf(Step::Install) | startOf(Step::Reboot),
                                                                                   None,          Unnamed::Refused,
     "Current deploy status is %1. Deployment not allowed"},
    {StateGate::DeployFinish,         startOf(Step::Finish),                       None,          Unnamed::Refused,
     "Current deploy status is %1. Deploy finish not allowed"},
    {StateGate::Activate,             startOf(Step::Reboot),                       None,          Unnamed::Refused,
     "Current deploy status is %1. Activation cannot be performed."},
    {StateGate::Verify,               startOf(Step::Verify),                       None,          Unnamed::Refused,
     "Current deploy status is %1. Verify command not allowed"},
    {StateGate::Recover,              startOf(Step::RecoverStaging) | startOf(Step::RecoverInstallation),
                                                                                   None,          Unnamed::Refused,
     nullptr},
    {StateGate::ImportConfig,         anyBut(D::Pending | D::Staging | D::Staged | D::Activating),
                                                                                   None,          Unnamed::Refused,
     "Current deploy status is %1. ImportConfig command is not allowed"},
    {StateGate::ImportConfigFromBrix, None,                                        D::Installing, Unnamed::Refused,
     "Current deploy status is %1. ImportConfig command is not allowed"},
    {StateGate::ImportKeys,           anyBut(D::Installing),                       None,          Unnamed::Allowed,
     "The Import of public keys has failed since the status is Installing."},
    // A request that is not in progress leaves the service alone.
    {StateGate::Start,                anyBut(D::Staging | D::Installing),          D::Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. start command is not allowed"},
    {StateGate::Stop,                 anyBut(D::Staging | D::Installing | D::Activating),
                                                                                   D::Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. stop command is not allowed"},
    {StateGate::Register,             anyBut(D::Staging | D::Installing | D::Activating),
                                                                                   D::Installing, Unnamed::AllowedUnlessEndingInIng,
     "Current deploy status is %1. Register command is not allowed"},
    // The provider's removal would take the installation's request and settings with it.
    {StateGate::Deregister,           anyBut(D::Installing),                       D::Installing, Unnamed::Allowed,
     "Current deploy status is %1. Deregistration is not allowed: run DEPLOYFINISH to record the installation's "
     "results first, then deregister."},
};
// clang-format on

// Whether a table holds one row per gate, in the order of the gates' enumeration up to `last`.
template <class Row, std::size_t N, class Gate>
constexpr bool rowsInGateOrder(const Row (&rows)[N], Gate last)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (static_cast<std::size_t>(rows[i].gate) != i)
            return false;
    }
    return N == static_cast<std::size_t>(last) + 1;
}
static_assert(rowsInGateOrder(kGateRows, StateGate::Deregister), "one row per gate, in the order of StateGate");

const GateRow& rowOf(StateGate gate)
{
    return kGateRows[static_cast<std::size_t>(gate)];
}

// Whether `status` names one of `states` (case ignored); a text that names none does not.
bool statusIn(const QString& status, DeployStates states)
{
    return states.names(status);
}

// What a mode change needs: one row per current mode and new mode; a null mode stands for any other.
struct ModeChangeRow {
    const QString* current;
    const QString* next;
    DeployStates from;              // the states the change may happen in
    DeployStates duringSelfUpdate;  // more of them while "IsSelfUpdate" is true
    Unnamed unnamed;                // Refused or Allowed
};

constexpr DeployStates AnyState = DeployStates::all();
constexpr DeployStates AutoDeployStops =
    D::Idle | D::Pending | D::StageFailed | D::InstallFailed | D::Activated | D::ActivateFailed;

// The first row that fits both modes holds.
// clang-format off
const ModeChangeRow kModeChangeRows[] = {
    {&ORVTOOLS_MODE_ONDEMAND,         nullptr,                 AnyState,                                    None,          Unnamed::Allowed},
    {&ORVTOOLS_MODE_AUTOSTAGE,        &ORVTOOLS_MODE_ONDEMAND, anyBut(D::Staging),                          D::Installing, Unnamed::Allowed},
    {&ORVTOOLS_MODE_AUTOSTAGE,        nullptr,                 AnyState,                                    None,          Unnamed::Allowed},
    {&ORVTOOLS_MODE_AUTODEPLOY,       &ORVTOOLS_MODE_ONDEMAND, AutoDeployStops | D::InstalledPendingReboot, D::Installing, Unnamed::Refused},
    {&ORVTOOLS_MODE_AUTODEPLOY,       nullptr,                 AutoDeployStops | D::InstalledPendingReboot, None,          Unnamed::Refused},
    {&ORVTOOLS_MODE_AUTODEPLOYREBOOT, &ORVTOOLS_MODE_ONDEMAND, AutoDeployStops,                             D::Installing, Unnamed::Refused},
    {&ORVTOOLS_MODE_AUTODEPLOYREBOOT, nullptr,                 AutoDeployStops,                             None,          Unnamed::Refused},
    {nullptr,                         &ORVTOOLS_MODE_ONDEMAND, D::Idle,                                     D::Installing, Unnamed::Refused},
    {nullptr,                         nullptr,                 D::Idle,                                     None,          Unnamed::Refused},
};
// clang-format on

// What else a SET gate needs besides the request's state.
enum class Also { Nothing, SelfUpdateFirst, AdministratorUnlessSelfUpdate, ModeChange };

}  // namespace

struct SetGateRow {
    SetGate gate;
    DeployStates refusedIn;                // read "RequestStatus" first when any
    DeployStates refusedUnlessSelfUpdate;  // refused too unless ISSELFUPDATE=true came first
    const char* refusal;                   // "%1" the state as read; null: refused without a word
    // Refused next while the request is "Installing", an installation whose results are not
    // recorded (whatever its engine does), unless ISSELFUPDATE=true came first; "%1" the state as
    // read; null: not refused for it.
    const char* installingRefusal;
    Also also;
    const char* alsoRefusal;
};

namespace {

// SET's gates, in the order of SetGate: what each refuses, in the order it is read, and how it
// says so. Every refusal prints as an error ("Failed to set <what>: ...", the state as read), but
// where the row has no text; a state that names none of the states is refused by none of them.
//   Open                nothing read, always allowed
//   SelfUpdateOnly      nothing read; allowed once ISSELFUPDATE=true came first
//   NotStaging          not "Staging"
//   StagingDirectory    not "Staging"; not "Installing" unless ISSELFUPDATE=true came first
//   ForceOptions, OptionalComponents   not "Staging"
//   BaselineUri         not "Staging"; not "Installing" unless ISSELFUPDATE=true came first (the
//                       installation's results would be lost to the new request: DEPLOYFINISH
//                       records them first); then, unless ISSELFUPDATE=true came first,
//                       "OperationRequestor" of "ORVZELT" is "OS Administrator" (case ignored)
//   Mode                modeChangeAllows
// clang-format off
constexpr SetGateRow kSetGateRows[] = {
    {SetGate::Open,               None,       None,          nullptr, nullptr, Also::Nothing,         nullptr},
    {SetGate::SelfUpdateOnly,     None,       None,          nullptr, nullptr, Also::SelfUpdateFirst, nullptr},
    {SetGate::NotStaging,         D::Staging, None,
     "Failed to set StageRetryCount: StageRetryCount cannot be set in the %1 state", nullptr, Also::Nothing, nullptr},
    {SetGate::StagingDirectory,   D::Staging, D::Installing,
     "Failed to set StagingDirectory: Current deploy status is %1. Staging directory cannot be changed in this state.",
     nullptr, Also::Nothing, nullptr},
    {SetGate::ForceOptions,       D::Staging, None,
     "Failed to set ForceOptions: ForceOptions cannot be set in the %1 state.", nullptr, Also::Nothing, nullptr},
    {SetGate::OptionalComponents, D::Staging, None,
     "Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state", nullptr, Also::Nothing,
     nullptr},
    {SetGate::BaselineUri,        D::Staging, None,
     "Failed to set Baseline URI: Baseline URI cannot be set in the %1 state",
     "Failed to set Baseline URI: the request is %1 and its installation's results are not recorded; run "
     "DEPLOYFINISH to record the installation's results first, then set the baseline URI.",
     Also::AdministratorUnlessSelfUpdate,
     "Failed to set Baseline URI: Server is under Halvex control, Baseline URI cannot be changed. Contact your Halvex "
     "administrator to change baseline."},
    {SetGate::Mode,               None,       None,          nullptr, nullptr, Also::ModeChange,      nullptr},
};
// clang-format on

static_assert(rowsInGateOrder(kSetGateRows, SetGate::Mode), "one row per SET gate, in the order of SetGate");

bool refuse(CCommandExecutor& executor, const char* refusal, const QString& status)
{
    if (refusal)
        executor.tell(QString::fromLatin1(refusal).arg(status), CCommandExecutor::MSG_ERROR);
    return false;
}

// The part of a SET gate beyond the request's state.
bool alsoAllows(CCommandExecutor& executor, CKVRInterface& settings, const SetGateRow& row, const QString& value,
                bool selfUpdateFirst)
{
    switch (row.also) {
    case Also::Nothing:
        return true;
    case Also::SelfUpdateFirst:
        return selfUpdateFirst;
    case Also::AdministratorUnlessSelfUpdate: {
        if (selfUpdateFirst)
            return true;
        const std::optional<bool> administrator = readRequest(settings).visit(
            [](const RequestFacts& request) {
                return std::optional<bool>(CGlobal::sameWord(request.requestor, ORVTOOLS_REQUESTOR_ADMINISTRATOR));
            },
            [&executor](const RequestUnread& unread) {
                executor.tellUnread(unread);
                return std::optional<bool>();
            });
        if (!administrator)
            return false;
        if (*administrator)
            return true;
        executor.tell(QString::fromLatin1(row.alsoRefusal), CCommandExecutor::MSG_ERROR);
        return false;
    }
    case Also::ModeChange:
        return modeChangeAllows(executor, settings, value);
    }
    return false;
}
}  // namespace

bool stateGateAllows(StateGate gate, const QString& status, bool selfUpdate)
{
    const GateRow& row = rowOf(gate);
    return statusFits(status, row.from | (selfUpdate ? row.duringSelfUpdate : None), row.unnamed);
}

bool requestStatusAllows(CCommandExecutor& executor, CKVRInterface& settings, StateGate gate)
{
    const auto refuseUnread = [&executor](const RequestUnread& unread) {
        executor.tellUnread(unread);
        return false;
    };
    return readRequestState(settings).visit(
        [&](const RequestStateFacts& request) {
            // The agent's page is read only for a state that a self-update alone lets through.
            if (stateGateAllows(gate, request.state, false) || !stateGateAllows(gate, request.state, true))
                return requestStatusAllows(executor, gate, request.state, false);
            return readRequest(settings).visit(
                [&](const RequestFacts& facts) {
                    return requestStatusAllows(executor, gate, facts.state, facts.selfUpdate);
                },
                refuseUnread);
        },
        refuseUnread);
}

bool requestStatusAllows(CCommandExecutor& executor, StateGate gate, const QString& status, bool selfUpdate)
{
    if (stateGateAllows(gate, status, selfUpdate))
        return true;
    if (const char* refusal = rowOf(gate).refusal) {
        const QString text = QString::fromLatin1(refusal);
        executor.tell(text.contains(QLatin1String("%1")) ? text.arg(status) : text, CCommandExecutor::MSG_INFO);
    }
    return false;
}

bool operationModeAllows(CCommandExecutor& executor, const RequestStateFacts& request, bool offline,
                         const QString& command, Qt::CaseSensitivity sensitivity)
{
    const bool offlineMode = request.operationMode.compare(SETTINGS_OPERATION_MODE_OFFLINE, sensitivity) == 0;
    if (offline && offlineMode) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("%1 Command, Mode is recognised as Offline").arg(command));
        return true;
    }
    if (offline) {
        executor.tell(
            QStringLiteral(
                "%1 Command, Mode is recognised as Online but Environment is Offline. Command will not proceed")
                .arg(command),
            CCommandExecutor::MSG_ERROR);
        return false;
    }
    if (offlineMode) {
        executor.tell(QStringLiteral("%1 Command, Mode is recognised as Offline, but the Environment is "
                                     "Online. Command will not proceed")
                          .arg(command),
                      CCommandExecutor::MSG_ERROR);
        return false;
    }
    return true;
}

bool engineAllows(CCommandExecutor& executor, const RequestFacts& request, const QString& refusal)
{
    qint64 engine = 0;
    switch (CGlobal::checkForRunningORVMAVOInstance()) {
    case ProcessCheck::NotRunning:
        engine = runningInstallationEngine(request);
        if (engine == 0)
            return true;
        break;
    case ProcessCheck::Running:
        break;
    case ProcessCheck::CannotTell:
        executor.tell(CGlobal::unreadableProcessListText(QStringLiteral("whether an instance of ORV MAVO is running"),
                                                         refusal + QLatin1Char('.')),
                      CCommandExecutor::MSG_ERROR);
        return false;
    }
    executor.tell(QStringLiteral("An instance of ORV MAVO is already running. %1").arg(refusal)
                      + (engine > 0 ? QLatin1Char('.') + runningEngineAdvice(engine) : QString()),
                  CCommandExecutor::MSG_INFO);
    return false;
}

std::optional<CEngineWorkFolder> engineWorkFolderAllows(CCommandExecutor& executor)
{
    QString refusal;
    std::optional<CEngineWorkFolder> workFolder = CEngineWorkFolder::take(refusal);
    if (!workFolder)
        executor.tell(refusal, CCommandExecutor::MSG_ERROR);
    return workFolder;
}

RetCode failForEngineWorkFolder(CCommandExecutor& executor, CKVRInterface& cache, Step step, const QString& failed,
                                std::optional<CStepRun>& run, const std::optional<DecidedRequest>& expected)
{
    // The failed request takes no STAGE or DEPLOY: it is asked for again first.
    CPagesHold hold(cache);
    if (const RetCode decided = executor.decide(hold, step, run, QString(), expected); decided != OK)
        return decided;
    return run->fail(hold, step, ORVMAVOExecutionError, requestAgainText(failed));
}

QString requestAgainText(const QString& failed)
{
    return failed + QStringLiteral(": request the baseline again (set baselineuri=<uri>; for a request of the "
                                   "management appliance, apply its server profile again) before the command runs "
                                   "again.");
}

RetCode stagingFolderAllows(CCommandExecutor& executor, const RequestFacts& request, RetCode refused)
{
    if (request.fromAppliance())
        return OK;
    const QString advice = CStagingFolder(request.stagingDirectory).refusedAdvice();
    if (advice.isEmpty())
        return OK;
    executor.tell(advice, CCommandExecutor::MSG_ERROR);
    executor.tell(QStringLiteral("Nothing was changed: put the staging directory right as told, then run the "
                                 "command again."),
                  CCommandExecutor::MSG_ERROR);
    return refused;
}

qint64 installationEngine(const RequestFacts& request)
{
    const qint64 handedOver = request.enginePid;
    if (handedOver >= 1 && CGlobal::isUpdateEngineProcess(handedOver))
        return handedOver;
    // The number names no engine that runs: it may never have reached the controller, or be an
    // earlier installation's that nothing reset. The engine the agent started last, while it runs.
    const qint64 recorded = CGlobal::recordedEngineProcess();
    if (recorded >= 1 && recorded != handedOver && CGlobal::isUpdateEngineProcess(recorded))
        return recorded;
    return handedOver >= 1 ? handedOver : 0;
}

qint64 runningInstallationEngine(const RequestFacts& request)
{
    const qint64 engine = installationEngine(request);
    return engine >= 1 && CGlobal::isUpdateEngineProcess(engine) ? engine : 0;
}

QString overdueEngineText(qint64 pid)
{
    // DEPLOYFINISH's own limit for an engine to end.
    const int limitMs = 21600000;
    qint64 started = 0;
    if (!CGlobal::processStartSeconds(pid, started))
        return QString();
    const qint64 runningFor = qMax<qint64>(0, QDateTime::currentSecsSinceEpoch() - started);
    if (runningFor * 1000 < CGlobal::scaledWait(limitMs))
        return QString();
    return QStringLiteral("The ORV MAVO process %1 (started %2) has been running for %3 h %4 min, past the 6-hour "
                          "limit of an installation. The agent does not end it: end it (kill %1), and DEPLOYFINISH "
                          "then records the installation as InstallFailed.")
        .arg(pid)
        .arg(QDateTime::fromSecsSinceEpoch(started).toString(Qt::ISODate))
        .arg(runningFor / 3600)
        .arg(runningFor % 3600 / 60);
}

qint64 installationInProgress(const RequestFacts& request)
{
    if (!isDeployStatus(request.state, DeployStatus::Installing))
        return 0;
    return runningInstallationEngine(request);
}

QString runningEngineAdvice(qint64 pid)
{
    // The engine of an installation the agent started: named with its start, and how it ends.
    qint64 started = 0;
    const QString since = CGlobal::processStartSeconds(pid, started)
                              ? QStringLiteral(", started %1").arg(QDateTime::fromSecsSinceEpoch(started).toString(Qt::ISODate))
                              : QString();
    return QStringLiteral(" It is the ORV MAVO process %1%2, the engine of an installation the agent started: wait until "
                          "it has ended, or end it (kill %1), then run the command again.")
        .arg(pid)
        .arg(since);
}

const SetGateRow* setGateRow(SetGate gate)
{
    return &kSetGateRows[static_cast<std::size_t>(gate)];
}

namespace {
DeployStates refusedStates(const SetGateRow& gate, bool selfUpdateFirst)
{
    return gate.refusedIn | (selfUpdateFirst ? None : gate.refusedUnlessSelfUpdate);
}
}  // namespace

bool setGateAllowsState(SetGate gate, const QString& status, bool selfUpdateFirst)
{
    return !statusIn(status, refusedStates(*setGateRow(gate), selfUpdateFirst));
}

bool setGateStillAllows(const SetGateRow& gate, const QString& status, bool selfUpdateFirst)
{
    if (gate.also == Also::ModeChange)
        return false;
    if (gate.installingRefusal && !selfUpdateFirst && isDeployStatus(status, DeployStatus::Installing))
        return false;
    return !statusIn(status, refusedStates(gate, selfUpdateFirst));
}

namespace {
// The state part of a SET gate, on a state read already: prints the row's refusal.
bool stateAllows(CCommandExecutor& executor, const SetGateRow& gate, const QString& status, bool selfUpdateFirst)
{
    if (!gate.refusedIn.isEmpty() && statusIn(status, refusedStates(gate, selfUpdateFirst)))
        return refuse(executor, gate.refusal, status);
    // Read from the request, never from the engine: an engine that has ended leaves results
    // that only DEPLOYFINISH records.
    if (gate.installingRefusal && !selfUpdateFirst && isDeployStatus(status, DeployStatus::Installing))
        return refuse(executor, gate.installingRefusal, status);
    return true;
}
}  // namespace

bool setGateAllows(CCommandExecutor& executor, CKVRInterface& settings, const SetGateRow& gate, const QString& value,
                   bool selfUpdateFirst)
{
    const bool installingRefused = gate.installingRefusal && !selfUpdateFirst;
    if (!gate.refusedIn.isEmpty() || installingRefused) {
        const std::optional<QString> status =
            readRequestState(settings).visit([](const RequestStateFacts& request) { return std::optional<QString>(request.state); },
                                             [&executor](const RequestUnread& unread) {
                                                 executor.tellUnread(unread);
                                                 return std::optional<QString>();
                                             });
        if (!status || !stateAllows(executor, gate, *status, selfUpdateFirst))
            return false;
    }
    return alsoAllows(executor, settings, gate, value, selfUpdateFirst);
}

bool modeChangeFits(const QString& current, const QString& newMode, const QString& status, bool selfUpdate)
{
    for (const ModeChangeRow& row : kModeChangeRows) {
        if (!isMode(current, row.current) || !isMode(newMode, row.next))
            continue;
        return statusFits(status, row.from | (selfUpdate ? row.duringSelfUpdate : None), row.unnamed);
    }
    return false;
}

bool modeChangeAllows(CCommandExecutor& executor, CKVRInterface& settings, const QString& newMode)
{
    RequestFacts request;
    const bool read = readRequest(settings).visit(
        [&request](const RequestFacts& facts) {
            request = facts;
            return true;
        },
        [&executor](const RequestUnread& unread) {
            executor.tellUnread(unread);
            return false;
        });
    if (!read)
        return false;
    const std::optional<PageFault> mended = settings.takenFault(ORVTOOLS_NS);
    const QString current = mended && mended->member == ORVTOOLS_MODE ? QString(ORVTOOLS_MODE_ONDEMAND) : request.mode;
    if (isMode(current, newMode))
        return true;
    const QString& status = request.state;
    if (modeChangeFits(current, newMode, status, request.selfUpdate))
        return true;
    executor.tell(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, status),
                  CCommandExecutor::MSG_ERROR);
    return false;
}
