#ifndef ORVZELT_SERVICECOMMANDGATE_H
#define ORVZELT_SERVICECOMMANDGATE_H

#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CKVRInterface;
class CORVToolsServiceManager;

// What START, STOP and REGISTER share: the request-state gate, the mode test and the check of
// the service manager they are built with.

// The request-state gate of a service command, from "RequestStatus" of "Settings" and
// "IsSelfUpdate" of "ORVZELT", read in this order through the cache (a namespace that cannot be
// loaded reads as "" and false; a member that is absent or of another type throws). Every
// comparison ignores case:
//   "Installing" with "IsSelfUpdate" true                 allowed (the agent updates itself)
//   "Pending"                                              allowed
//   "Activating"                                           allowed only with `activatingAllowed`
//   any other text not ending in "ing" (also the empty)    allowed
//   "Staging", "Installing" without a self-update, ...     refused: `executor` prints (INFO)
//                                                          "Current deploy status is <status as
//                                                          read>. <command> command is not allowed"
bool serviceCommandGateAllows(CCommandExecutor& executor, CKVRInterface& settings, bool activatingAllowed,
                              const QString& command);

// Whether the agent's "Mode" of "ORVZELT" names an automatic mode: it holds "auto", case
// ignored. The empty text of a namespace that cannot be loaded is no automatic mode; a member
// that is absent or not text throws.
bool isAutomaticMode(CKVRInterface& settings);

// Throws std::runtime_error "Uninitialized pointer of type CORVToolsServiceManagerSharedPtr" for
// a null manager: a service command cannot do anything without one.
void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager);

// START prints it, STOP only logs it: the init script is not installed.
inline const QString SERVICE_NOT_REGISTERED_TEXT =
    QStringLiteral("Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service");

#endif
