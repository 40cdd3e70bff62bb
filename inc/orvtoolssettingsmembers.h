#ifndef ORVZELT_ORVTOOLSSETTINGSMEMBERS_H
#define ORVZELT_ORVTOOLSSETTINGSMEMBERS_H

#include <QString>

// Members of the request's namespace "Settings" (ORVTOOLS_SETTINGS_NS) and of its objects, and the
// values that more than one place reads or writes there. The request states themselves are
// spelled in deploystatus.h.

// Members of "Settings"
inline const QString SETTINGS_REQUEST_STATUS = QStringLiteral("RequestStatus");
inline const QString SETTINGS_MESSAGE_ID = QStringLiteral("MessageID");
inline const QString SETTINGS_URI_BASELINE = QStringLiteral("UriBaseline");
inline const QString SETTINGS_ADDITIONAL_BASELINE = QStringLiteral("AdditionalBaseline");
inline const QString SETTINGS_URI_BASELINE_VERSION = QStringLiteral("UriBaselineVersion");
inline const QString SETTINGS_OPERATION_MODE = QStringLiteral("OperationMode");
inline const QString SETTINGS_INSTALLATION_OPTIONS = QStringLiteral("InstallationOptions");
inline const QString SETTINGS_OPTIONAL_COMPONENTS = QStringLiteral("OptionalComponents");
inline const QString SETTINGS_REBOOT_OPTIONS = QStringLiteral("RebootOptions");
inline const QString SETTINGS_IGNORE_WARNINGS = QStringLiteral("IgnoreWarnings");
inline const QString SETTINGS_SAVE_LOGS = QStringLiteral("SaveLogs");
inline const QString SETTINGS_STAGE_RETRY_COUNT = QStringLiteral("StageRetryCount");
inline const QString SETTINGS_STAGE_RETRY_DELAY = QStringLiteral("StageRetryDelay");
inline const QString SETTINGS_TPM_BYPASS_FLAG = QStringLiteral("TpmByPassFlag");
inline const QString SETTINGS_SCHEDULE = QStringLiteral("Schedule");

// Values of "OperationMode"
inline const QString SETTINGS_OPERATION_MODE_OFFLINE = QStringLiteral("Offline");
inline const QString SETTINGS_OPERATION_MODE_ONLINE = QStringLiteral("Online");

// Members of "InstallationOptions"
inline const QString INSTALL_OPTION_REWRITE = QStringLiteral("Rewrite");
inline const QString INSTALL_OPTION_DOWNGRADE = QStringLiteral("Downgrade");
inline const QString INSTALL_OPTION_FIRMWARE_ONLY = QStringLiteral("FirmwareOnly");
inline const QString INSTALL_OPTION_SOFTWARE_ONLY = QStringLiteral("SoftwareOnly");

// Members of "OptionalComponents"
inline const QString OPTIONAL_COMPONENT_NMX = QStringLiteral("NMX");
inline const QString OPTIONAL_COMPONENT_SNMP = QStringLiteral("SNMP");
inline const QString OPTIONAL_COMPONENT_WBEM = QStringLiteral("WBEM");

// Members of "RebootOptions"
inline const QString REBOOT_OPTION_ACTION = QStringLiteral("Action");
inline const QString REBOOT_OPTION_MESSAGE = QStringLiteral("RebootMessage");
inline const QString REBOOT_OPTION_DELAY_SECONDS = QStringLiteral("DelaySeconds");

// Members of "Schedule"
inline const QString SCHEDULE_DATE_TIME = QStringLiteral("DateTime");

#endif
