#ifndef ORVZELT_ORVTOOLSMEMBERS_H
#define ORVZELT_ORVTOOLSMEMBERS_H

#include <QString>

// Members of the agent's own namespace "ORVZELT" (ORVTOOLS_NS), and the values that more than one
// place reads or writes there.

// Members of "ORVZELT"
inline const QString ORVTOOLS_POLLING_INTERVAL_IN_MINUTES = QStringLiteral("PollingIntervalInMinutes");
inline const QString ORVTOOLS_MODE = QStringLiteral("Mode");
inline const QString ORVTOOLS_STAGING_DIRECTORY = QStringLiteral("StagingDirectory");
inline const QString ORVTOOLS_OPERATION_REQUESTOR = QStringLiteral("OperationRequestor");
inline const QString ORVTOOLS_IS_SELF_UPDATE = QStringLiteral("IsSelfUpdate");
inline const QString ORVTOOLS_ORVMAVO_PID = QStringLiteral("ORVMAVOPID");
inline const QString ORVTOOLS_SERVICE_STATE = QStringLiteral("ServiceState");
inline const QString ORVTOOLS_LAST_OPERATION_TIME = QStringLiteral("LastOperationTime");
inline const QString ORVTOOLS_LAST_BOOT_UPTIME = QStringLiteral("LastBootUptime");
inline const QString ORVTOOLS_SERVICE_VERSION = QStringLiteral("ServiceVersion");

// Values of "Mode", as SET stores them (readers ignore case); every automatic mode contains "auto"
inline const QString ORVTOOLS_MODE_ONDEMAND = QStringLiteral("ondemand");
inline const QString ORVTOOLS_MODE_AUTOSTAGE = QStringLiteral("autostage");
inline const QString ORVTOOLS_MODE_AUTODEPLOY = QStringLiteral("autodeploy");
inline const QString ORVTOOLS_MODE_AUTODEPLOYREBOOT = QStringLiteral("autodeployreboot");
inline const QString ORVTOOLS_MODE_AUTOMATIC = QStringLiteral("auto");

// Values of "OperationRequestor": the management appliance or the server's administrator
inline const QString ORVTOOLS_REQUESTOR_APPLIANCE = QStringLiteral("ORVHalvex");
inline const QString ORVTOOLS_REQUESTOR_ADMINISTRATOR = QStringLiteral("OS Administrator");

// Values of "ServiceState"
inline const QString ORVTOOLS_SERVICE_RUNNING = QStringLiteral("Running");
inline const QString ORVTOOLS_SERVICE_STOPPED = QStringLiteral("Stopped");

#endif
