#ifndef ORVZELT_DEPLOYGATE_H
#define ORVZELT_DEPLOYGATE_H

#include <QString>

#include "deploystatus.h"

class CCommandExecutor;
class CKVRInterface;

// The gates that the commands share. Each reads through the process's cache (a namespace that
// cannot be loaded reads as ""; a member that is absent or of another type throws), tells the
// user through `executor` when it refuses, and changes nothing.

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

// The request's "OperationMode" of "Settings" against the environment, "Offline" compared with
// `sensitivity` (DEPLOY and DEPLOYFINISH compare exactly, STAGE ignores case; `command` names the
// command: "Stage", "Deploy", "Deploy Finish"):
//   offline environment, "Offline"     INFO log "<command> Command, Mode is recognised as Offline"   true
//   offline environment, anything else ERROR "<command> Command, Mode is recognised as Online but
//                                      Environment is Offline. Command will not proceed"         false
//   online environment, "Offline"      ERROR "<command> Command, Mode is recognised as Offline, but
//                                      the Environment is Online. Command will not proceed"      false
//   online environment, anything else  nothing                                                     true
bool operationModeAllows(CCommandExecutor& executor, CKVRInterface& settings, bool offline, const QString& command,
                         Qt::CaseSensitivity sensitivity = Qt::CaseSensitive);

// Whether no update-engine service process runs (CGlobal::checkForRunningORVMAVOInstance), so that
// STAGE and DEPLOY may start one: `refusal` names what is not allowed ("Staging not allowed").
//   no engine runs                        nothing                                               true
//   an engine runs                        INFO "An instance of ORV MAVO is already running.
//                                         <refusal>"                                            false
//   the process list not read whole       ERROR CGlobal::unreadableProcessListText              false
bool engineAllows(CCommandExecutor& executor, const QString& refusal);

#endif
