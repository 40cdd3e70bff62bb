/*
 * Reads the engine's installation details XML from the default directory and merges it into result
 * namespaces. updateDeployResults writes node-level results into the system inventory namespace,
 * then fills in each component of the inventory list that getInventoryResults built, matching each
 * one on its file name. updateActivationResults later turns reboot-pending component results into
 * "Success" in that same list. getDeploymentResults is a separate reader: it copies the details
 * file's lower-case component results into a deploy-result namespace. There, each component is
 * named from the mapping file that writeComponentMappingToXML left in the staging folder.
 */
#include "orvmavoadapter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsdeployresultns.h"
#include "orvtoolssysteminventorymembers.h"
#include "orvtoolssysteminventoryns.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
// Deployment result given to every inventory component that has no entry in the details file.
const QString NOT_SELECTED = QStringLiteral("ComponentNotSelectedForDeploy");
// Written both as the node status after activation and in place of each reboot-pending component
// result.
const QString ACTIVATED = QStringLiteral("Success");
// The results that wait for the activating reboot.
const QStringList REBOOT_PENDING_RESULTS{QStringLiteral("SuccessRebootRequired"),
                                         QStringLiteral("Success, reboot required to activate new version")};

// Elements of the installation details file.
const QString IS_INSTALLER_SUCCESS = QStringLiteral("IsInstallerSuccess");
const QString HAS_OMITTED_COMPONENTS = QStringLiteral("HasOmittedComponents");
const QString HAS_FAILED_DEPENDENCIES = QStringLiteral("HasFailedDependencies");
const QString NODE_RETURN_CODE = QStringLiteral("NodeReturnCode");
const QString COMPONENT_COUNT = QStringLiteral("ComponentCount");
const QString COMPONENT_RESULTS = QStringLiteral("ComponentResults");
// Also the element that componentNames lists in the mapping file.
const QString RESULT_COMPONENT = QStringLiteral("Component");
// In the details file this holds the component's file name: it is matched against
// INVENTORY_COMPONENT_FILE_NAME and stored as DEPLOY_RESULTS_COMPONENT_FILE.
const QString RESULT_NAME = QStringLiteral("ComponentName");
const QString PREVIOUS_VERSION = QStringLiteral("PreviousVersion");
const QString INSTALLED_VERSION = QStringLiteral("InstalledVersion");
const QString RETURN_CODE = QStringLiteral("ComponentReturnCode");
const QString NODE_STATUS_ELEMENT = QStringLiteral("NodeStatus");
const QString DRY_RUN = QStringLiteral("DryRun");
// The older "DeployResults" reader names its components in lower case.
const QString LEGACY_COMPONENT = QStringLiteral("component");

// The component mapping file's nodes.
const QString MAP_FILE = QStringLiteral("ComponentFile");
// The same text as RESULT_NAME, read from a different file.
const QString MAP_NAME = QStringLiteral("ComponentName");

QString textOf(const CHIntent& node, const QString& key)
{
    bool ok = false;
    return node.gs(key, ok);
}

QString versionOrNotInstalled(const QString& version)
{
    // An empty version, whether missing or unreadable, is reported as not installed.
    return version.isEmpty() ? INVENTORY_NOT_INSTALLED : version;
}

bool isType(const QString& type, const char* name)
{
    return CGlobal::sameWord(type, QLatin1String(name));
}

bool isRebootPending(const QString& result)
{
    // Compared case-insensitively against the whole text, so "successrebootrequired" matches but
    // "Success" does not.
    return REBOOT_PENDING_RESULTS.contains(result, Qt::CaseInsensitive);
}

// The nodes of a list member, `key` made a list first even when it occurs once.
QList<QSharedPointer<CHIntent> > listOf(CHIntent& node, const QString& key)
{
    // The conversion changes the node in place, so a single element also comes back as a one-entry
    // list.
    node.changeBasicToList(key);
    bool ok = false;
    return node.ghl(key, ok);
}

// Component file -> display name from a mapping file's tree.
QHash<QString, QString> componentNames(CHIntent& mapping)
{
    QHash<QString, QString> names;
    for (const QSharedPointer<CHIntent>& entry : listOf(mapping, RESULT_COMPONENT))
        names.insert(textOf(*entry, MAP_FILE), textOf(*entry, MAP_NAME));
    return names;
}
}  // namespace

// ---- the installation's results ---------------------------------------------------------------------

int CORVMAVOAdapter::updateDeployResults(CORVToolsSystemInventoryNS& ns)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("updateDeployResults"));
    const QString path = getPathToInstallDetailsXML();
    // Checked and read by path, not through a folder descriptor as the mapping file is.
    if (!QFileInfo::exists(path)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The %1 file does not exists.\n").arg(path));
        return ENGINE_NOT_RUN;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const QSharedPointer<CHIntent> details = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!details) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
        return ENGINE_NOT_RUN;
    }
    // Node results go in first, so the namespace has them even when the component merge below
    // returns ENGINE_NOT_RUN.
    const int result = pr_writeNodeResults(*details, ns);
    return pr_mergeComponentResults(*details, ns, result, path);
}

int CORVMAVOAdapter::pr_writeNodeResults(const CHIntent& details, CORVToolsSystemInventoryNS& ns)
{
    bool ok = false;
    ns.amm(INVENTORY_IS_INSTALLER_SUCCESS, details.gb(IS_INSTALLER_SUCCESS, ok));
    ns.amm(INVENTORY_HAS_OMITTED_COMPONENTS, details.gb(HAS_OMITTED_COMPONENTS, ok));
    // An absent code reads as the getter's failure value, which is no exit code: result 1, "Unknown".
    const int code = details.gi(NODE_RETURN_CODE, ok);
    const int result = validateCommandResponse(code);
    // Only exit code 1 maps to ENGINE_SUCCESS_REBOOT_REQUIRED; for example, code 1 gives status
    // "SuccessRebootRequired" and true, while code 3 gives "UptoDate" and false.
    ns.amm(INVENTORY_REBOOT_REQUIRED_AFTER_DEPLOY, result == ENGINE_SUCCESS_REBOOT_REQUIRED);
    ns.amm(INVENTORY_NODE_STATUS, convertToKVRNodeStatus(code));
    // The count written is the details file's own ComponentCount, not the number of inventory
    // nodes.
    ns.amm(INVENTORY_COMPONENT_COUNT, details.gi(COMPONENT_COUNT, ok));
    return result;
}

int CORVMAVOAdapter::pr_mergeComponentResults(CHIntent& details, CORVToolsSystemInventoryNS& ns, int result,
                                              const QString& path)
{
    bool ok = false;
    const QSharedPointer<CHIntent> section = details.gh(COMPONENT_RESULTS, ok);
    // Without a results section the inventory nodes stay untouched and the node result is
    // returned.
    if (!section) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    const QList<QSharedPointer<CHIntent> > results = listOf(*section, RESULT_COMPONENT);
    if (results.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No components found in %1\n").arg(path));
        return result;
    }
    // By component name; a later result of the same name replaces the earlier one.
    QHash<QString, QSharedPointer<CHIntent> > byName;
    for (const QSharedPointer<CHIntent>& entry : results)
        byName.insert(textOf(*entry, RESULT_NAME), entry);

    // This is the list getInventoryResults stored; if it is missing or empty, the node result is
    // overridden with ENGINE_NOT_RUN.
    const QList<QSharedPointer<CHIntent> > inventory = ns.ghl(INVENTORY_COMPONENT_INVENTORY, ok);
    if (inventory.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return ENGINE_NOT_RUN;
    }
    int firmwareCount = 0;
    int softwareAndDriverCount = 0;
    for (const QSharedPointer<CHIntent>& component : inventory) {
        // For example, with inventory files "a.bin" and "b.bin" and a details entry only for
        // "a.bin", "a.bin" gets its versions and code while "b.bin" gets
        // ComponentNotSelectedForDeploy.
        const QSharedPointer<CHIntent> entry = byName.value(textOf(*component, INVENTORY_COMPONENT_FILE_NAME));
        if (!entry) {
            component->amm(INVENTORY_DEPLOYMENT_RESULT, NOT_SELECTED);
            continue;
        }
        component->amm(INVENTORY_PREVIOUS_INSTALLED_VERSION, versionOrNotInstalled(textOf(*entry, PREVIOUS_VERSION)));
        // The running number of the installed components of each kind goes on the component; the
        // node-level counts of staging stay as they are.
        const QString type = textOf(*component, INVENTORY_COMPONENT_TYPE);
        // Firmware, software, firmware in that order gives the firmware nodes 1 and 2 and the
        // software node 1; unselected components take no number.
        if (isType(type, "Firmware"))
            component->amm(INVENTORY_FIRMWARE_COMPONENT_COUNT, ++firmwareCount);
        else if (isType(type, "Software") || isType(type, "Driver"))
            component->amm(INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT, ++softwareAndDriverCount);
        component->amm(INVENTORY_INSTALLED_VERSION, versionOrNotInstalled(textOf(*entry, INSTALLED_VERSION)));
        // The raw return-code text is stored, and updateActivationResults later tests exactly this
        // member.
        component->amm(INVENTORY_DEPLOYMENT_RESULT, textOf(*entry, RETURN_CODE));
    }
    // The list holds the namespace's own nodes: they are changed in place, order kept.
    return result;
}

// ---- the activation's results -----------------------------------------------------------------------

int CORVMAVOAdapter::updateActivationResults(CORVToolsSystemInventoryNS& ns)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("updateActivationResults"));
    // The node status is set to "Success" before the list is checked, even when the method then
    // returns 1.
    ns.amm(INVENTORY_NODE_STATUS, ACTIVATED);
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > inventory = ns.ghl(INVENTORY_COMPONENT_INVENTORY, ok);
    if (inventory.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Component Inventory is getting updated after activation\n"));
    // The method returns 0 only when at least one component was waiting for the activating reboot.
    int result = 1;
    for (const QSharedPointer<CHIntent>& component : inventory) {
        if (isRebootPending(textOf(*component, INVENTORY_DEPLOYMENT_RESULT))) {
            component->amm(INVENTORY_DEPLOYMENT_RESULT, ACTIVATED);
            result = 0;
        }
    }
    return result;
}

// ---- the "DeployResults" reader ---------------------------------------------------------------------

int CORVMAVOAdapter::getDeploymentResults(CORVToolsDeployResultNS& ns)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("getDeploymentResults"));
    const QString path = getPathToInstallDetailsXML();
    if (!QFileInfo::exists(path)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The report xml file does not exists.\n"));
        return ENGINE_NOT_RUN;
    }
    // The staging folder's mapping file, read in the folder as it was checked: names of nothing
    // when it is missing, unreadable or holds no entry.
    const CSafeFolder staging = pr_openStagingFolder();
    QHash<QString, QString> names;
    bool mapped = false;
    // A missing file, or one that does not parse, leaves names empty and mapped false, and the
    // results are still read.
    if (staging.kind(COMPONENT_MAPPING_FILE) == CSafeFolder::MISSING) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mapping file %1 does not exist").arg(QDir(m_stagingDir).absolutePath()));
    } else if (const QSharedPointer<CHIntent> mapping = pr_readXml(staging, COMPONENT_MAPPING_FILE)) {
        mapped = true;
        names = componentNames(*mapping);
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const QSharedPointer<CHIntent> details = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!details) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
        return ENGINE_NOT_RUN;
    }
    return pr_readDeploymentResults(*details, names, mapped, path, ns);
}

int CORVMAVOAdapter::pr_readDeploymentResults(CHIntent& details, const QHash<QString, QString>& names, bool mapped,
                                              const QString& path, CORVToolsDeployResultNS& ns)
{
    bool ok = false;
    const int code = details.gi(NODE_RETURN_CODE, ok);
    // An unreadable NodeReturnCode gives 0 here, whereas pr_writeNodeResults passes the getter's
    // failure value through validateCommandResponse.
    const int result = ok ? static_cast<int>(validateCommandResponse(code)) : 0;
    ns.amm(DEPLOY_RESULTS_IS_INSTALLER_SUCCESS, details.gb(IS_INSTALLER_SUCCESS, ok));
    ns.amm(DEPLOY_RESULTS_HAS_FAILED_DEPENDENCIES, details.gb(HAS_FAILED_DEPENDENCIES, ok));
    ns.amm(DEPLOY_RESULTS_HAS_OMITTED_COMPONENTS, details.gb(HAS_OMITTED_COMPONENTS, ok));
    ns.amm(DEPLOY_RESULTS_NODE_STATUS, textOf(details, NODE_STATUS_ELEMENT));
    ns.amm(DEPLOY_RESULTS_DRY_RUN, details.gb(DRY_RUN, ok));
    ns.amm(DEPLOY_RESULTS_COMPONENT_COUNT, details.gi(COMPONENT_COUNT, ok));

    const QSharedPointer<CHIntent> section = details.gh(COMPONENT_RESULTS, ok);
    if (!section) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ComponentResults is empty in file %1").arg(path));
        return result;
    }
    // This reader lists lower-case "component" elements, unlike the merge above.
    const QList<QSharedPointer<CHIntent> > results = listOf(*section, LEGACY_COMPONENT);
    if (results.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No components found in %1\n").arg(path));
        return result;
    }
    // This is logged only when a mapping file was parsed but gave no pairs.
    if (mapped && names.isEmpty())
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Component map file content is empty"));
    for (const QSharedPointer<CHIntent>& entry : results) {
        // Entries without name text stay in the list but get neither a name nor a file member.
        const QString file = entry->gs(RESULT_NAME, ok);
        if (!ok)
            continue;
        // A file that is not in the map gets an empty component name.
        entry->amm(DEPLOY_RESULTS_COMPONENT_NAME, names.value(file));
        entry->amm(DEPLOY_RESULTS_COMPONENT_FILE, file);
    }
    // The whole list goes in, skipped entries included, as the details tree's own nodes.
    ns.amm(DEPLOY_RESULTS_COMPONENT_RESULTS, results);
    return result;
}
