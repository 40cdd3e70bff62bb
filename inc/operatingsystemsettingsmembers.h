#ifndef ORVZELT_OPERATINGSYSTEMSETTINGSMEMBERS_H
#define ORVZELT_OPERATINGSYSTEMSETTINGSMEMBERS_H

#include <QString>

// Members of the management appliance's server settings "OrvServerSettings" (OS_SETTINGS_NS):
// its request to the agent, and the state the agent mirrors back into "InstallState".

// Members of "OrvServerSettings"
inline const QString SERVER_INSTALL_STATE = QStringLiteral("InstallState");
inline const QString SERVER_INSTALL_TYPE = QStringLiteral("InstallType");
inline const QString SERVER_FORCE_INSTALL = QStringLiteral("ForceInstall");
inline const QString SERVER_BASELINE_URI = QStringLiteral("BaselineUri");
inline const QString SERVER_APPLIANCE_URI = QStringLiteral("ApplianceUri");
inline const QString SERVER_BASELINE_URI_TIMESTAMP = QStringLiteral("BaselineUriTimestamp");
inline const QString SERVER_INSTALL_SCHEDULE = QStringLiteral("InstallSchedule");
inline const QString SERVER_MODIFIED = QStringLiteral("Modified");
inline const QString SERVER_NAME = QStringLiteral("Name");
inline const QString SERVER_TYPE = QStringLiteral("Type");

// Members of "InstallState"
inline const QString SERVER_STATE = QStringLiteral("State");
inline const QString SERVER_MESSAGE_ID = QStringLiteral("MessageID");
inline const QString SERVER_INSTALLED_STATE_TIMESTAMP = QStringLiteral("InstalledStateTimestamp");

#endif
