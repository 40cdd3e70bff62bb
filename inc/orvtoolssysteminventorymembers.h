#ifndef ORVZELT_ORVTOOLSSYSTEMINVENTORYMEMBERS_H
#define ORVZELT_ORVTOOLSSYSTEMINVENTORYMEMBERS_H

#include <QString>

// Members of the staging and installation results: the namespace "SystemInventory"
// (ORVTOOLS_SYSTEM_INVENTORY_NS) with its component nodes, and "DeployResults"
// (ORVTOOLS_DEPLOY_RESULTS_NS). The elements of the engine's report and details files, some of
// them spelled alike, are the engine's names and stay beside the code that reads those files.

// Members of "SystemInventory"
inline const QString INVENTORY_COMPONENT_COUNT = QStringLiteral("ComponentCount");
inline const QString INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT = QStringLiteral("SoftwareAndDriverComponentCount");
inline const QString INVENTORY_FIRMWARE_COMPONENT_COUNT = QStringLiteral("FirmwareComponentCount");
inline const QString INVENTORY_HAS_FAILED_DEPENDENCIES = QStringLiteral("HasFailedDependencies");
inline const QString INVENTORY_HAS_OMITTED_COMPONENTS = QStringLiteral("HasOmittedComponents");
inline const QString INVENTORY_NODE_STATUS = QStringLiteral("NodeStatus");
inline const QString INVENTORY_REBOOT_REQUIRED_AFTER_DEPLOY = QStringLiteral("RebootRequiredAfterDeploy");
inline const QString INVENTORY_IS_INSTALLER_SUCCESS = QStringLiteral("IsInstallerSuccess");
inline const QString INVENTORY_COMPONENT_INVENTORY = QStringLiteral("ComponentInventory");
inline const QString INVENTORY_FAILED_DEPENDENCY_COMPONENTS = QStringLiteral("FailedDependencyComponents");

// Members of a component node of "ComponentInventory" or "FailedDependencyComponents" (an
// installed component also carries its running number under the two counts above)
inline const QString INVENTORY_COMPONENT_FILE_NAME = QStringLiteral("ComponentFileName");
inline const QString INVENTORY_COMPONENT_NAME = QStringLiteral("ComponentName");
inline const QString INVENTORY_COMPONENT_TYPE = QStringLiteral("ComponentType");
inline const QString INVENTORY_VERSION_IN_BASELINE = QStringLiteral("VersionInBaseline");
inline const QString INVENTORY_INSTALLED_VERSION = QStringLiteral("InstalledVersion");
inline const QString INVENTORY_REBOOT_REQUIRED = QStringLiteral("RebootRequired");
inline const QString INVENTORY_PREVIOUS_INSTALLED_VERSION = QStringLiteral("PreviousInstalledVersion");
inline const QString INVENTORY_DEPLOYMENT_RESULT = QStringLiteral("DeploymentResult");
inline const QString INVENTORY_REASON_FOR_FAILED_DEPENDENCY = QStringLiteral("ReasonForFailedDependency");

// The version a component node shows when none is installed
inline const QString INVENTORY_NOT_INSTALLED = QStringLiteral("NotInstalled");

// Members of "DeployResults"
inline const QString DEPLOY_RESULTS_IS_INSTALLER_SUCCESS = QStringLiteral("IsInstallerSuccess");
inline const QString DEPLOY_RESULTS_HAS_FAILED_DEPENDENCIES = QStringLiteral("HasFailedDependencies");
inline const QString DEPLOY_RESULTS_HAS_OMITTED_COMPONENTS = QStringLiteral("HasOmittedComponents");
inline const QString DEPLOY_RESULTS_NODE_STATUS = QStringLiteral("NodeStatus");
inline const QString DEPLOY_RESULTS_DRY_RUN = QStringLiteral("DryRun");
inline const QString DEPLOY_RESULTS_COMPONENT_COUNT = QStringLiteral("ComponentCount");
inline const QString DEPLOY_RESULTS_COMPONENT_RESULTS = QStringLiteral("ComponentResults");

// Members of an item of "ComponentResults"
inline const QString DEPLOY_RESULTS_COMPONENT_FILE = QStringLiteral("ComponentFile");
inline const QString DEPLOY_RESULTS_COMPONENT_NAME = QStringLiteral("ComponentName");

#endif
