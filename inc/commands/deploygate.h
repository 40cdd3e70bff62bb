#ifndef ORVZELT_DEPLOYGATE_H
#define ORVZELT_DEPLOYGATE_H

#include <initializer_list>

#include <QString>

#include "deploystatus.h"

class CCommandExecutor;
class CKVRInterface;

// The gates that the deployment commands share. Each reads through the process's cache (a
// namespace that cannot be loaded reads as ""; a member that is absent or of another type
// throws), tells the user through `executor` when it refuses, and changes nothing.

// True when "RequestStatus" of "Settings" names one of `allowed` (case ignored). Otherwise
// `executor` prints (INFO) "Current deploy status is <status as read>. <refusal>" and false.
bool requestStatusAllows(CCommandExecutor& executor, CKVRInterface& settings,
                         std::initializer_list<DeployStatus> allowed, const QString& refusal);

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

#endif
