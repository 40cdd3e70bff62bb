#ifndef ORVZELT_DEPLOYGATE_H
#define ORVZELT_DEPLOYGATE_H

#include <QString>

#include <optional>

#include "deploystatus.h"
#include "engineworkfolder.h"
#include "lifecycle.h"
#include "requestread.h"
#include "retcode.h"
#include "steprun.h"

class CCommandExecutor;
class CKVRInterface;

// The gates that the commands share. Each looks at the request through the typed read
// (requestread.h: a page that cannot be read is told as such and refuses; a member that is absent
// or of another type throws), tells the user through `executor` when it refuses, and changes
// nothing.

// The commands that start only from certain request states, one row each in src/deploygate.cpp.
// DEPLOY followed by a reboot and the CLEARSTAGING instance that STAGE owns have rows of their own.
enum class StateGate {
    Stage,
    ClearStaging,
    ClearStagingForStage,
    Deploy,
    DeployReboot,
    DeployFinish,
    Activate,
    Verify,
    Recover,
    ImportConfig,
    ImportConfigFromBrix,
    ImportKeys,
    Start,
    Stop,
    Register,
    Deregister,
};

// Whether the command of `gate` may start while "RequestStatus" reads `status` (case ignored,
// the whole text). `selfUpdate` ("IsSelfUpdate") counts only for the rows that allow more states
// while the agent updates itself. A text that names none of the states is refused, allowed, or
// allowed unless it ends in "ing" (case ignored), as the row says. Pure.
bool stateGateAllows(StateGate gate, const QString& status, bool selfUpdate);

// The gate of an executor: "RequestStatus" of "Settings", then, only for the rows that allow more
// states during a self-update, "IsSelfUpdate" of "ORVZELT", read in this order. Allowed: true.
// Refused: `executor` prints (INFO) the row's refusal (most read "Current deploy status is <status
// as read>. <what is not allowed>"; RECOVER's row prints nothing) and false.
bool requestStatusAllows(CCommandExecutor& executor, CKVRInterface& settings, StateGate gate);
// The same for a state (and self-update flag) that the caller has read already.
bool requestStatusAllows(CCommandExecutor& executor, StateGate gate, const QString& status, bool selfUpdate = false);

// SET's gates; each SET key's row (setkeys.h) names one. What each refuses, in which order it reads
// and what it prints is told once, at their table (kSetGateRows, src/commands/deploygate.cpp).
enum class SetGate {
    Open,
    SelfUpdateOnly,
    NotStaging,
    StagingDirectory,
    ForceOptions,
    OptionalComponents,
    BaselineUri,
    Mode,
};
struct SetGateRow;
// The row of a gate; never null.
const SetGateRow* setGateRow(SetGate gate);
// Whether the state part of SET's gate `gate` lets a value through while "RequestStatus" reads
// `status` (its refused states only: an installation in progress, the requestor and a mode change
// are not asked). Pure.
bool setGateAllowsState(SetGate gate, const QString& status, bool selfUpdateFirst = false);
// Whether a value the gate `gate` let through on an earlier read still passes now that "RequestStatus"
// reads `status` (a step another process began meanwhile): its refused states and an installation
// in progress are asked again; a mode change, whose rule weighs the state, never passes here. Pure.
bool setGateStillAllows(const SetGateRow& gate, const QString& status, bool selfUpdateFirst);
// The gate of one SET parameter of `value`, read through the cache in its row's order
// ("RequestStatus" first); `selfUpdateFirst`: ISSELFUPDATE=true came before it in the same SET.
// Prints the row's refusal.
bool setGateAllows(CCommandExecutor& executor, CKVRInterface& settings, const SetGateRow& gate, const QString& value,
                   bool selfUpdateFirst);

// Whether the agent's mode may change from `current` to `newMode` (both case ignored, different)
// while "RequestStatus" reads `status`, one row per (current mode, new mode) in src/deploygate.cpp:
//   from ondemand                        any state
//   from autostage                       any state, except "Staging" when going to ondemand
//   from autodeploy                      Idle, Pending, StageFailed, InstallFailed,
//                                        InstalledPendingReboot, Activated, ActivateFailed
//   from autodeployreboot                the same but InstalledPendingReboot
//   from any other mode                  Idle
// and, back to ondemand while `selfUpdate` ("IsSelfUpdate"), also "Installing". A state that names
// none of the states is allowed only from ondemand and autostage. Pure.
bool modeChangeFits(const QString& current, const QString& newMode, const QString& status, bool selfUpdate);
// The mode-change gate: the request's pages ("RequestStatus", "Mode", "IsSelfUpdate"), one look. A refusal prints "Mode cannot be set from
// <current> to <new> in the <state> state" as an error, as every SET refusal. A "Mode" read with its
// fault taken (the SET that mends it, CKVRInterface::takeFault) names no mode whose service works:
// its change is one from ondemand.
bool modeChangeAllows(CCommandExecutor& executor, CKVRInterface& settings, const QString& newMode);

// The request's "OperationMode" of "Settings" against the environment, "Offline" compared with
// `sensitivity` (DEPLOY and DEPLOYFINISH compare exactly, STAGE ignores case; `command` names the
// command: "Stage", "Deploy", "Deploy Finish"):
//   offline environment, "Offline"     INFO log "<command> Command, Mode is recognised as Offline"   true
//   offline environment, anything else ERROR "<command> Command, Mode is recognised as Online but
//                                      Environment is Offline. Command will not proceed"         false
//   online environment, "Offline"      ERROR "<command> Command, Mode is recognised as Offline, but
//                                      the Environment is Online. Command will not proceed"      false
//   online environment, anything else  nothing                                                     true
bool operationModeAllows(CCommandExecutor& executor, const RequestStateFacts& request, bool offline,
                         const QString& command, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive);

// Whether no update engine runs, so that STAGE and DEPLOY may start one: neither an engine service
// process (CGlobal::checkForRunningORVMAVOInstance) nor the engine of an installation
// (runningInstallationEngine, whatever the request's state: the appliance may have taken a new
// request over meanwhile). `refusal` names what is not allowed ("Staging not allowed").
//   no engine runs                        nothing                                               true
//   an engine runs                        INFO "An instance of ORV MAVO is already running.
//                                         <refusal>", and for the installation's engine its
//                                         runningEngineAdvice                                   false
//   the process list not read whole       ERROR CGlobal::unreadableProcessListText              false
bool engineAllows(CCommandExecutor& executor, const RequestFacts& request, const QString& refusal);

// The engine's work folder, checked before a command that runs the engine changes anything (its
// request state, the staging directory, the image, the engine's records), so that a refusal
// leaves all of it as it was and the refusal's advice can be followed at once; the command holds
// the folder that passed until its engine runs. Refused: ERROR "<CEngineWorkFolder's refusal>"
// and no value; the command then fails its step as any failure of it does (failForEngineWorkFolder).
std::optional<CEngineWorkFolder> engineWorkFolderAllows(CCommandExecutor& executor);
// A step refused for the engine's work folder: its failed twin ("StageFailed", "InstallFailed")
// with ORVMAVOExecutionError's message id, mirrored to the appliance, then "<failed>: request
// the baseline again (set baselineuri=<uri>; for a request of the management appliance, apply its
// server profile again) before the command runs again." told (`failed` "Staging Failed", "Deploy
// Failed"); nothing else of the request or the staging directory changed. Written through `run`,
// decided again inside the hold: the command's own (then the very request `expected` names, when
// given) or the one a parent handed in, so that a request found another's gets nothing (told,
// GENERAL_FAILURE). 41 when published, else the write's result (CStepRun::fail).
RetCode failForEngineWorkFolder(CCommandExecutor& executor, CKVRInterface& cache, Step step, const QString& failed,
                                std::optional<CStepRun>& run,
                                const std::optional<DecidedRequest>& expected = std::nullopt);
// "<failed>: request the baseline again (...) before the command runs again.": what a request
// failed for a folder (the engine's work folder, the staging directory) needs before any STAGE
// or DEPLOY takes it.
QString requestAgainText(const QString& failed);

// The staging directory the step's decision read (`request`'s), checked before the step changes
// anything (its inventory, its first state): a folder the agent refuses stops the step with the
// request as it was, so that once the folder is put right the same command takes it. Refused:
// ERROR CStagingFolder::refusedAdvice, then ERROR "Nothing was changed: put the staging directory
// right as told, then run the command again.", and `refused`; else OK. A missing folder passes,
// and so does the appliance's request: no person reads that advice, so its step goes on to fail
// on the folder and its page tells the appliance, which may ask again.
RetCode stagingFolderAllows(CCommandExecutor& executor, const RequestFacts& request, RetCode refused);

// ---- the installation in progress -------------------------------------------------------------
// The one reading of it that the gates, the recovery, DEPLOYFINISH and the service share. Only
// the request as a read found it and the local process table are read.
//
// The engine of the request's installation as the agent knows it, never by the number alone:
//   "ORVMAVOPID" of "ORVZELT" (absent reads as 0) names a running engine     that number
//   else the agent's own record (CGlobal::recordedEngineProcess) names       that process
//   one that runs (CGlobal::isUpdateEngineProcess: its start time and
//   program), whatever the number: a DEPLOY that died before it wrote its
//   number left 0, or an earlier installation's dead number
//   else                                                                    the number, 0 when below 1
// 0: none known.
qint64 installationEngine(const RequestFacts& request);
// installationEngine while it is the engine that runs; else 0.
qint64 runningInstallationEngine(const RequestFacts& request);
// What a refusal beside the running engine `pid` of an installation the agent started adds: the
// process, when it started, and the way out (wait until it has ended, or end it: "kill <pid>").
QString runningEngineAdvice(qint64 pid);
// What STATUS and the service's log say of an installation's engine `pid` that has run for an
// installation's limit (six hours; scaled by the test time scale in a test build) or longer: its
// process id, when it started, how long it has run, and what to do (end it; DEPLOYFINISH then
// records "InstallFailed"). Empty while it is within the limit, or when its start cannot be read.
// The agent never ends an engine itself.
QString overdueEngineText(qint64 pid);
// An installation in progress: `request` "Installing" (case ignored) and its engine running
// (runningInstallationEngine; "ORVMAVOPID" is read only in that state). Its process id, else 0.
qint64 installationInProgress(const RequestFacts& request);

#endif
