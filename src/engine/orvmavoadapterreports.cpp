/*
 * Finds and reads the combined XML report that the engine writes after an inventory run. It looks
 * first in the staging folder and, when offline, in the engine's report folder reached through the
 * checked work folder. readComponentsfromXML keeps the report's needs-install components in
 * m_needsInstall, its two flags in m_hasFailedDependencies and m_hasOmittedComponents, and its
 * failed dependencies in m_failedDependencies. getInventoryResults then turns m_needsInstall into
 * inventory nodes in the namespace, so it only has data after a successful read.
 * writeComponentMappingToXML stores file-name to name pairs in the staging folder, where
 * getDeploymentResults reads them back.
 */
#include "orvmavoadapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "kvrinterface.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "orvtoolssysteminventorymembers.h"
#include "orvtoolssysteminventoryns.h"
#include "safefiles.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
// Matched case-insensitively as a substring of each needs-install component's name, so a name such
// as "orv velta tools 2" also counts as a self-update.
const QString SELF_UPDATE_NAME = QStringLiteral("ORV Velta Tools");
// Node status written by getInventoryResults whenever every component converts.
const QString READY_TO_DEPLOY = QStringLiteral("ReadyToDeploy");

// Element paths of the combined report, from its root element down.
const QStringList SYSTEM_PATH{QStringLiteral("updatetobeappliedreport"), QStringLiteral("system")};
// Resolves to updatetobeappliedreport/system/needs_install below the report's root.
const QStringList NEEDS_INSTALL_PATH = SYSTEM_PATH + QStringList{QStringLiteral("needs_install")};
const QStringList INVENTORY_PATH{QStringLiteral("inventoryreport")};
const QStringList FAILED_DEPENDENCY_PATH{QStringLiteral("faileddependencyreport"), QStringLiteral("system")};

// Elements of the report's components.
const QString COMPONENT = QStringLiteral("component");
const QString FILENAME = QStringLiteral("filename");
const QString NAME = QStringLiteral("name");
// Replaced on needs-install components by the inventory's type for the same file name before
// anything counts types.
const QString TYPE = QStringLiteral("typeofcomponent");
const QString VERSION = QStringLiteral("version");
// Empty or unreadable becomes INVENTORY_NOT_INSTALLED in the inventory node.
const QString INSTALLED_VERSION = QStringLiteral("installedversion");
// Only text that CGlobal::sameWord matches to "Yes" makes the node require a reboot.
const QString REBOOT_REQUIRED = QStringLiteral("reboot_required");
const QString FAILED_DEPENDENCY_LIST = QStringLiteral("failed_dependencies_list");
const QString FAILED_DEPENDENCY = QStringLiteral("failed_dependency");
const QString HAS_FAILED_DEPENDENCIES = QStringLiteral("has_failed_dependencies");
const QString HAS_OMITTED_COMPONENTS = QStringLiteral("has_omitted_components");

// The component mapping file's nodes.
const QString MAP_ROOT = QStringLiteral("ComponentMap");
// Each file-and-name pair is one such node under MAP_ROOT; the results reader lists the same
// "Component" element.
const QString MAP_COMPONENT = QStringLiteral("Component");
const QString MAP_FILE = QStringLiteral("ComponentFile");
const QString MAP_NAME = QStringLiteral("ComponentName");

// A member as text; empty when it cannot be read as text.
QString textOf(const CHIntent& node, const QString& key)
{
    bool ok = false;
    // The ok flag is dropped, so callers cannot tell a missing member from one that failed to
    // read.
    return node.gs(key, ok);
}

// The components of a report node, "component" made a list first even when it occurs once.
QList<QSharedPointer<CHIntent> > componentsOf(CHIntent& node)
{
    // Without this a single component element would not come back from ghl as a one-entry list;
    // the conversion changes the node in place.
    node.changeBasicToList(COMPONENT);
    bool ok = false;
    return node.ghl(COMPONENT, ok);
}

// File name -> type from the report's inventory: only components whose file name and type both
// read as text; a later component of the same file name wins.
QHash<QString, QString> inventoryTypes(const CHIntent& report)
{
    QHash<QString, QString> types;
    // A null pointer here means the report has no inventoryreport node at all, and an empty map is
    // returned.
    const QSharedPointer<CHIntent> inventory = report.getTreePathHIntent(INVENTORY_PATH);
    if (!inventory) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("There are no components in inventory report"));
        return types;
    }
    // componentsOf converts the inventory node inside the report tree itself, even though the
    // report is passed as const.
    for (const QSharedPointer<CHIntent>& component : componentsOf(*inventory)) {
        bool fileOk = false;
        bool typeOk = false;
        const QString file = component->gs(FILENAME, fileOk);
        const QString type = component->gs(TYPE, typeOk);
        // For example, if "a.bin" appears twice, typed "Software" and then "Firmware", the map
        // ends up holding "Firmware".
        if (fileOk && typeOk)
            types.insert(file, type);
    }
    return types;
}

}  // namespace

// ---- reading the combined report ----------------------------------------------------------------

CSafeFolder CORVMAVOAdapter::pr_openStagingFolder() const
{
    // When m_folder is open, a duplicate of it is used; otherwise a folder is opened on the
    // absolute staging path. Either way the caller owns the returned folder.
    return m_folder.isOpen() ? m_folder.duplicate() : CSafeFolder(QDir(m_stagingDir).absolutePath());
}

QSharedPointer<CHIntent> CORVMAVOAdapter::pr_readXml(const CSafeFolder& folder, const QString& name)
{
    // A negative descriptor means the name could not be opened in that folder; the result is then
    // a null pointer.
    const int fd = folder.openFile(name);
    QFile file;
    // QFile takes over the descriptor only when open succeeds (AutoCloseHandle), so on failure it
    // is still this code's to close.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QSharedPointer<CHIntent>();
    }
    QXmlStreamReader reader(&file);
    return CHIntent::readXML(reader, true);
}

CSafeFolder CORVMAVOAdapter::pr_engineReportFolder(CSafeFolder::Walk& walk) const
{
    // The work folder decides the walk's outcome and fills in its reason.
    if (m_workFolder)
        return m_workFolder->reportFolder(walk);
    // No work folder was checked for this adapter: it holds no report the engine left there.
    walk = CSafeFolder::Walk();
    walk.outcome = CSafeFolder::Walk::MISSING;
    return CSafeFolder(QString(), false);
}

bool CORVMAVOAdapter::pr_findCombinedReport(CSafeFolder& folder, QString& name) const
{
    // Online, the staging folder is the only place searched.
    folder = pr_openStagingFolder();
    QStringList reports = folder.entries(CStagingLayout::COMBINED_REPORTS);
    // The fallback is taken only offline, and when the staging folder lists no report or its first
    // entry reads as MISSING.
    if (m_offline && (reports.isEmpty() || folder.kind(reports.first()) == CSafeFolder::MISSING)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The combined report xml file was not found in default path checking in "
                                            "/tmp/ORVMAVO/localhost path as well"));
        // The engine's report folder has a fixed name below "/tmp": it is read only through the
        // work folder checked before the engine ran, as a folder of root's that nobody else may
        // write, and what is missing there is missing (a name looked up again could be a user's).
        CSafeFolder::Walk walk;
        folder = pr_engineReportFolder(walk);
        // Only REFUSED stops the search here. A MISSING outcome goes on to list an empty-path
        // folder, which then ends in one of the not-found returns below.
        if (walk.outcome == CSafeFolder::Walk::REFUSED) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The combined report in %1 is not read: %2\n").arg(folder.path(), walk.reason));
            return false;
        }
        reports = folder.entries(CStagingLayout::COMBINED_REPORTS);
    }
    // Two or more reports count as failure; none of them is picked.
    if (reports.size() > 1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("There are multiple reports found, Staging will fail."));
        return false;
    }
    if (reports.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The combined report xml file does not exists in %1\n").arg(m_stagingDir));
        return false;
    }
    // A listed name whose kind reads MISSING is treated like no report.
    if (folder.kind(reports.first()) == CSafeFolder::MISSING) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The combined report xml file does not exist"));
        return false;
    }
    name = reports.first();
    return true;
}

void CORVMAVOAdapter::pr_readNeedsInstall(CHIntent& needsInstall, const CHIntent& report,
                                          QList<QSharedPointer<CHIntent> >& list, bool& selfUpdate)
{
    // This replaces whatever an earlier read left in m_needsInstall.
    m_needsInstall = componentsOf(needsInstall);
    if (m_needsInstall.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("There are no needs install components in the combined report"));
        return;
    }
    // The list and the adapter hold the same nodes: the inventory's type is what STAGE sees too.
    list = m_needsInstall;
    const QHash<QString, QString> types = inventoryTypes(report);
    for (const QSharedPointer<CHIntent>& component : m_needsInstall) {
        bool ok = false;
        const QString file = component->gs(FILENAME, ok);
        // For example, a component "x.bin" typed "Application" in needs_install but "Firmware" in
        // the inventory becomes "Firmware", and is then counted as firmware in
        // modifyListToInventoryKVRFormat.
        if (ok && types.contains(file)) {
            // Removed before it is added so the component is left holding the inventory's type.
            component->removeMember(TYPE);
            component->amm(TYPE, types.value(file));
        }
        // selfUpdate is only ever set here, never cleared, so a true value from the caller stays
        // true.
        if (!selfUpdate && textOf(*component, NAME).contains(SELF_UPDATE_NAME, Qt::CaseInsensitive))
            selfUpdate = true;
    }
}

void CORVMAVOAdapter::pr_readReportFlags(const CHIntent& report)
{
    // Without the system node both flags keep the values they already had.
    const QSharedPointer<CHIntent> system = report.getTreePathHIntent(SYSTEM_PATH);
    if (!system) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The content inside %1 tag is empty").arg(SYSTEM_PATH.last()));
        return;
    }
    bool ok = false;
    // ok is not checked, so a missing flag reads as whatever gb returns on failure.
    m_hasFailedDependencies = system->gb(HAS_FAILED_DEPENDENCIES, ok);
    m_hasOmittedComponents = system->gb(HAS_OMITTED_COMPONENTS, ok);
}

void CORVMAVOAdapter::pr_readFailedDependencies(const CHIntent& report, const QString& path)
{
    // Reached only when the report's flag says failed dependencies exist.
    const QSharedPointer<CHIntent> failed = report.getTreePathHIntent(FAILED_DEPENDENCY_PATH);
    if (!failed) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Failed to read failed dependency components from report xml file %1").arg(path));
        return;
    }
    const QList<QSharedPointer<CHIntent> > components = componentsOf(*failed);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading %1 number of failed dependency components").arg(components.size()));
    for (const QSharedPointer<CHIntent>& component : components) {
        // A new node in the inventory's member names, so the namespace never holds the report's
        // own nodes.
        QSharedPointer<CHIntent> node(new CHIntent());
        node->amm(INVENTORY_COMPONENT_FILE_NAME, textOf(*component, FILENAME));
        node->amm(INVENTORY_COMPONENT_NAME, textOf(*component, NAME));
        node->amm(INVENTORY_VERSION_IN_BASELINE, textOf(*component, VERSION));
        bool ok = false;
        // Without the reason's element the reason is empty text.
        const QSharedPointer<CHIntent> reasons = component->gh(FAILED_DEPENDENCY_LIST, ok);
        // New nodes are appended; nothing in this function clears m_failedDependencies beforehand.
        node->amm(INVENTORY_REASON_FOR_FAILED_DEPENDENCY, reasons ? textOf(*reasons, FAILED_DEPENDENCY) : QString());
        m_failedDependencies.append(node);
    }
}

// The return value is true only when the report cannot be found, is ambiguous or does not parse,
// and pr_runInventory turns that into ENGINE_GENERAL_FAILURE. Every other path returns false,
// including a report without needs_install.
bool CORVMAVOAdapter::readComponentsfromXML(QList<QSharedPointer<CHIntent> >& list, bool& selfUpdate)
{
    // Cleared first so a caller never sees entries from an earlier call.
    list.clear();
    CSafeFolder folder(QString(), false);
    QString name;
    // The placeholder folder and name are replaced only when a single report is found.
    if (!pr_findCombinedReport(folder, name))
        return true;
    const QString path = folder.path() + QLatin1Char('/') + name;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading the report xml file %1").arg(path));
    const QSharedPointer<CHIntent> report = pr_readXml(folder, name);
    if (!report) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Error in reading the mapping file %1").arg(path));
        return true;
    }
    // An element holding only text or nothing reads as a text member, not as a node.
    const QSharedPointer<CHIntent> needsInstall = report->getTreePathHIntent(NEEDS_INSTALL_PATH);
    if (!needsInstall) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("needs to install components is empty in the combined report"));
        // This returns before any flag or failed-dependency read, so the adapter state from
        // earlier calls stays as it was.
        return false;
    }
    pr_readNeedsInstall(*needsInstall, *report, list, selfUpdate);
    // The flags are read after the components, and only the failed-dependency flag decides whether
    // the next step runs.
    pr_readReportFlags(*report);
    if (m_hasFailedDependencies)
        pr_readFailedDependencies(*report, path);
    return false;
}

// ---- the staging inventory ------------------------------------------------------------------------

bool CORVMAVOAdapter::modifyListToInventoryKVRFormat(QList<QSharedPointer<CHIntent> > components,
                                                     QList<QSharedPointer<CHIntent> >& out, int& softwareAndDriverCount,
                                                     int& firmwareCount, bool& rebootRequired)
{
    // Both counts start at zero, but rebootRequired is only ever set to true, so the caller has to
    // pass false.
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    // Only the members that name a component decide: STAGE copies by file name and the deploy
    // results are matched on it. Any other member missing reads as empty text.
    bool converted = true;
    // components is a copied list whose pointers share their nodes, so the CHIntent nodes are
    // never copied.
    for (const QSharedPointer<CHIntent>& component : components) {
        bool fileOk = false;
        bool nameOk = false;
        QSharedPointer<CHIntent> node(new CHIntent());
        node->amm(INVENTORY_COMPONENT_FILE_NAME, component->gs(FILENAME, fileOk));
        node->amm(INVENTORY_COMPONENT_NAME, component->gs(NAME, nameOk));
        // One component without file or name text makes the result false, yet the loop still
        // converts and appends every component.
        converted = converted && fileOk && nameOk;

        const QString type = textOf(*component, TYPE);
        // For example, types "Software", "Driver", "Firmware" and "BIOS" give
        // softwareAndDriverCount 2 and firmwareCount 1; "BIOS" is counted in neither, but its node
        // is still written.
        if (CGlobal::sameWord(type, QLatin1String("Software")) || CGlobal::sameWord(type, QLatin1String("Driver")))
            ++softwareAndDriverCount;
        else if (CGlobal::sameWord(type, QLatin1String("Firmware")))
            ++firmwareCount;
        node->amm(INVENTORY_COMPONENT_TYPE, type);

        node->amm(INVENTORY_VERSION_IN_BASELINE, textOf(*component, VERSION));
        const QString installed = textOf(*component, INSTALLED_VERSION);
        node->amm(INVENTORY_INSTALLED_VERSION, installed.isEmpty() ? INVENTORY_NOT_INSTALLED : installed);

        const QString reboot = textOf(*component, REBOOT_REQUIRED);
        // Any one component reading "Yes" is enough to mark the whole run as needing a reboot.
        if (!rebootRequired && CGlobal::sameWord(reboot, QLatin1String("Yes")))
            rebootRequired = true;
        node->amm(INVENTORY_REBOOT_REQUIRED, reboot);
        out.append(node);
    }
    return converted;
}

int CORVMAVOAdapter::getInventoryResults(CORVToolsSystemInventoryNS& ns)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("getInventoryResults"));
    // With nothing to install, only a zero count is written; no status, flags or list.
    if (m_needsInstall.isEmpty()) {
        ns.amm(INVENTORY_COMPONENT_COUNT, 0);
        return 0;
    }
    QList<QSharedPointer<CHIntent> > inventory;
    int softwareAndDriverCount = 0;
    int firmwareCount = 0;
    bool rebootRequired = false;
    // When conversion fails, nothing at all is written to the namespace, yet 0 is still returned.
    if (!modifyListToInventoryKVRFormat(m_needsInstall, inventory, softwareAndDriverCount, firmwareCount,
                                        rebootRequired))
        return 0;
    ns.amm(INVENTORY_HAS_FAILED_DEPENDENCIES, m_hasFailedDependencies);
    ns.amm(INVENTORY_HAS_OMITTED_COMPONENTS, m_hasOmittedComponents);
    ns.amm(INVENTORY_NODE_STATUS, READY_TO_DEPLOY);
    ns.amm(INVENTORY_REBOOT_REQUIRED_AFTER_DEPLOY, rebootRequired);
    ns.amm(INVENTORY_COMPONENT_COUNT, inventory.size());
    ns.amm(INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT, softwareAndDriverCount);
    ns.amm(INVENTORY_FIRMWARE_COMPONENT_COUNT, firmwareCount);
    // updateDeployResults later reads this list back with ghl and changes its nodes in place.
    ns.amm(INVENTORY_COMPONENT_INVENTORY, inventory);
    if (m_hasFailedDependencies)
        ns.amm(INVENTORY_FAILED_DEPENDENCY_COMPONENTS, m_failedDependencies);
    return 0;
}

bool CORVMAVOAdapter::writeComponentMappingToXML(QList<QSharedPointer<CHIntent> > components)
{
    // Opened in the staging folder as it was checked, replacing its content; a link in its place
    // makes the write fail.
    const CSafeFolder staging = pr_openStagingFolder();
    // An unopened staging folder gives -1, which takes the failure path below.
    const int fd = staging.isOpen()
                       ? ::openat(staging.descriptor(), QFile::encodeName(COMPONENT_MAPPING_FILE).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                       : -1;
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QList<QSharedPointer<CHIntent> > entries;
    for (const QSharedPointer<CHIntent>& component : components) {
        QSharedPointer<CHIntent> entry(new CHIntent());
        entry->amm(MAP_FILE, textOf(*component, FILENAME));
        entry->amm(MAP_NAME, textOf(*component, NAME));
        entries.append(entry);
    }
    // An empty list returns false; the file, opened with O_TRUNC above, is left empty.
    if (entries.isEmpty())
        return false;
    CHIntent map(MAP_ROOT);
    map.amm(MAP_COMPONENT, entries);
    const QByteArray text = map.toXml(true).toUtf8();
    // A short write returns false.
    const bool written = file.write(text) == text.size();
    file.close();
    return written;
}
