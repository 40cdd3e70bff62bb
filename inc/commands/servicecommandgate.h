#ifndef ORVZELT_SERVICECOMMANDGATE_H
#define ORVZELT_SERVICECOMMANDGATE_H

#include <QSharedPointer>
#include <QString>

#include <optional>

class CCommandExecutor;
class CKVRInterface;
class CORVToolsServiceManager;

// What START, STOP and REGISTER share beside their request-state gate (deploygate.h): the mode
// test and the check of the service manager they are built with.

// Whether the agent's "Mode" of "ORVZELT" names an automatic mode: it holds "auto", case
// ignored. None when the agent's pages could not be read (told through `teller`, its code kept
// for refusedWith); a member that is absent or not text throws.
std::optional<bool> automaticMode(CCommandExecutor& teller, CKVRInterface& settings);

// Throws std::runtime_error "Uninitialized pointer of type CORVToolsServiceManagerSharedPtr" for
// a null manager: a service command cannot do anything without one.
void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager);

// START prints it, STOP only logs it: the init script is not installed.
inline const QString SERVICE_NOT_REGISTERED_TEXT =
    QStringLiteral("Failed to get details of ORV ZELT Service; ORV ZELT may not be registered as a service");

#endif
