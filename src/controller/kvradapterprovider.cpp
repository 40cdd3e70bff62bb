// CKVRAdapter: finding the agent's provider and the appliance's server settings on the controller,
// registering the agent as a provider, finishing a half-done registration and deregistering.

#include "kvradapter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>

#include "global.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "writerslock.h"

static const char kOrvLogSource[] = "src/kvradapter";

namespace {
const QString SERVICE_VERSION_VALUE = QStringLiteral("1.6.5.0");
const char INTERACT_FAILED[] = "Failed to interact with ZIRM";

// Set while a registration writes the agent's first pages, whatever way it is left.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

// Holds the tool lock for a sequence of tool runs, whatever way the sequence is left. When the
// lock cannot be taken, each run of the sequence fails on its own.
class ToolLockScope
{
public:
    explicit ToolLockScope(CKVRAdapter& adapter) : m_adapter(adapter), m_held(adapter.lockORVREST() == 0) {}
    ~ToolLockScope()
    {
        if (m_held)
            m_adapter.unlockORVREST();
    }
    ToolLockScope(const ToolLockScope&) = delete;
    ToolLockScope& operator=(const ToolLockScope&) = delete;

private:
    CKVRAdapter& m_adapter;
    bool m_held;
};

// The walk fills a CKVRAdapter::ProviderFinds and hands its finds to the caller at its end, so
// that nothing a tool run does during the walk (a login, a dropped cache) can change or lose what
// the caller passed in.
using ProviderFinds = CKVRAdapter::ProviderFinds;

// Looks at the resources of one provider: its first resource that is the agent's (taken only with
// a "Type") or the appliance's server settings.
void takeProviderResources(const CHIntent& provider, const QString& memberHref, ProviderFinds& finds)
{
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > resources = provider.ghl(RESOURCES_TAG, ok);
    for (const QSharedPointer<CHIntent>& resource : resources) {
        if (!resource)
            continue;
        const QString href = resource->gs(HREF_TAG, ok);
        if (!ok)
            continue;
        if (href.endsWith(ORVTOOLS_URI_END, Qt::CaseInsensitive)) {
            const QString type = resource->gs(TYPE_TAG, ok);
            if (ok) {
                finds.providerType = type;
                finds.agentLink = href;
                finds.providerUrl = memberHref;
                finds.agentFound = true;
            }
            return;
        }
        if (href.endsWith(OS_SETTINGS_URI_END, Qt::CaseInsensitive)) {
            finds.serverSettingsLink = href;
            finds.serverSettingsFound = true;
            return;
        }
    }
}

// The walk itself; the result of its last read.
RetCode walkProviders(CKVRAdapter& adapter, ProviderFinds& finds)
{
    QSharedPointer<CHIntent> collection;
    RetCode result = adapter.funcKVRGet(PROVIDER_URI, collection);
    if (result != OK)
        return result;
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > members = CKVRAdapter::collectionMembers(*collection, ok);
    for (const QSharedPointer<CHIntent>& member : members) {
        QString memberHref;
        QSharedPointer<CHIntent> provider;
        if (!adapter.readLinkedResource(member, memberHref, provider, result))
            continue;
        if (result != OK)
            return result;
        takeProviderResources(*provider, memberHref, finds);
        if (finds.agentFound && finds.serverSettingsFound)
            break;
    }
    return result;
}

// What a command is told when the agent could not register for want of the writers' lock:
// `refusal`, the lock's own words (who holds it, what to do), or none when a hold of this process
// was refused it already.
QString notRegisteredText(const QString& refusal)
{
    return QStringLiteral("ORV ZELT is not registered on the controller: it registers only under the lock of the "
                          "agent's pages. %1")
        .arg(refusal.isEmpty() ? QStringLiteral("Run the command again.") : refusal);
}

// The error logged when a walk finds no provider of the agent where there must be one.
QString providersNotFound()
{
    return QStringLiteral("Unable to traverse through external providers to find %1 and %2 providers")
        .arg(ORVTOOLS_NS, OS_SETTINGS_NS);
}

// A registration step that failed, logged.
RegistrationStep failedAt(RegistrationStep step, const QString& message)
{
    ORVLOG(LOGTYPE_ERROR, message);
    return step;
}

// The href of the provider entry that a post created, as the controller's answer names it in
// its "Location:" line; empty when the answer names none below the providers collection.
QString createdEntry(const QByteArray& postOutput)
{
    static const QRegularExpression location(QStringLiteral("Location:[ \\t]*(?:[a-z]+://[^/\\s]*)?(/\\S+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString href = location.match(CGlobal::fromCString(postOutput)).captured(1);
    return href.startsWith(PROVIDER_URI + QLatin1Char('/')) ? href : QString();
}
}

QString CKVRAdapter::pr_appFile(const QString& relativePath) const
{
    return QDir(m_appDir).absoluteFilePath(relativePath);
}

RetCode CKVRAdapter::pr_sendFile(const QString& command, const QString& relativePath, const QString& destination,
                                 QByteArray& output)
{
    // An installed file that is missing or broken is a failed step, never an empty body that the
    // controller would take and the registration count as done.
    CHIntent body;
    const bool unreadable = getHIntentFromJSONFile(pr_appFile(relativePath), body);
    if (unreadable) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read %1: missing or not JSON").arg(pr_appFile(relativePath)));
        return GENERAL_FAILURE;
    }
    CHIntent request;
    request.amm(QStringLiteral("path"), destination);
    request.amm(QStringLiteral("body"), &body);
    return runORVRESTWithPayload(command, request.toJsonFromHIntent(), output);
}

RetCode CKVRAdapter::pr_sendFile(const QString& command, const QString& relativePath, const QString& destination)
{
    QByteArray output;
    return pr_sendFile(command, relativePath, destination, output);
}

// ---- the walk ---------------------------------------------------------------------------------

RetCode CKVRAdapter::getKVRLinksForORVToolsAndOSSettings(QString& providerUrl, QString& agentLink,
                                                         QString& providerType, QString& serverSettingsLink)
{
    ProviderFinds finds;
    const RetCode result = pr_walkOnce(finds);
    if (finds.agentFound) {
        providerUrl = finds.providerUrl;
        agentLink = finds.agentLink;
        providerType = finds.providerType;
    }
    if (finds.serverSettingsFound)
        serverSettingsLink = finds.serverSettingsLink;
    return result;
}

RetCode CKVRAdapter::pr_walkOnce(ProviderFinds& finds)
{
    // The providers do not change while the agent works on a command: the controller is asked
    // once, and again only after something has made the finds doubtful.
    if (m_walked) {
        finds = m_lastWalk;
        return OK;
    }
    const RetCode result = walkProviders(*this, finds);
    if (result == OK) {
        m_lastWalk = finds;
        m_walked = true;
    }
    return result;
}

bool CKVRAdapter::doesORVZELTNameSpaceExists()
{
    QString providerUrl;
    if (readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, providerUrl))
        return !providerUrl.isEmpty();

    QString agentLink;
    QString providerType;
    QString serverSettingsLink;
    if (getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, serverSettingsLink) != OK)
        return false;
    writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, providerUrl, false);
    return !providerUrl.isEmpty();
}

RetCode CKVRAdapter::readProviderDataFromKVR()
{
    QString providerUrl;
    const RetCode result =
        getKVRLinksForORVToolsAndOSSettings(providerUrl, m_orvzeltNSLink, m_providerType, m_osSettingsLink);
    if (result == OK) {
        if (!m_orvzeltNSLink.isEmpty())
            writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, m_orvzeltNSLink, true);
        if (!m_osSettingsLink.isEmpty())
            writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, m_osSettingsLink, true);
        if (!m_providerType.isEmpty())
            writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_TYPE, m_providerType, true);
    }
    return result;
}

RetCode CKVRAdapter::updateOSSettingsLinks()
{
    QString providerUrl;
    QString agentLink;
    QString providerType;
    return getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, m_osSettingsLink);
}

// ---- settling the links -----------------------------------------------------------------------

void CKVRAdapter::initializeORVServerSettingNS()
{
    if (m_osSettingsReady)
        return;
    if (!readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, m_osSettingsLink)) {
        if (readProviderDataFromKVR() != OK)
            throw std::runtime_error(INTERACT_FAILED);
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Server Settings Namespace path=%1\n").arg(m_osSettingsLink));
    m_osSettingsReady = true;
}

bool CKVRAdapter::checkOSSettingsExists()
{
    initializeORVServerSettingNS();
    return !m_osSettingsLink.isEmpty();
}

void CKVRAdapter::initializeORVZELTNS()
{
    // The registration's own page writes come back here. They write below the link that the
    // registration has just found; only when it has been dropped meanwhile (a page refused) is
    // it looked up again, and never is a second provider registered from here.
    if (m_creatingPages && !m_orvzeltNSLink.isEmpty())
        return;
    if (m_orvzeltNSReady) {
        initMsgCtgAndSchema();
        return;
    }
    {
        ToolLockScope lock(*this);
        pr_findAgentLink();
    }
    if (m_orvzeltNSLink.isEmpty()) {
        if (m_creatingPages) {
            // The page write goes out without the link, is refused, and the registration is undone.
            ORVLOG(LOGTYPE_ERROR, providersNotFound());
            return;
        }
        pr_registerUnderWritersLock();
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path=%1\n").arg(m_orvzeltNSLink));
    m_orvzeltNSReady = true;
    initMsgCtgAndSchema();
}

void CKVRAdapter::pr_registerUnderWritersLock()
{
    // The provider comes with the agent's first pages: it is registered only while this process
    // holds the writers' lock, never from under another process's read and write of them. The
    // lock is taken here for the registration alone when no hold of this process has it (taken
    // before the tool lock, as every hold is).
    std::optional<CWritersLock> own;
    if (!CWritersLock::heldHere()) {
        if (!CWritersLock::guardedHere())
            own.emplace(CWritersLock::Wait::UpToCeiling);
        if (!own || !own->held())
            throw std::runtime_error(
                CGlobal::toCString(notRegisteredText(own ? own->refusal() : QString())).toStdString());
    }
    // Looked for again under the lock: a process that waited for it finds the provider its holder
    // registered, and a walk made before the lock (a look whether the namespace is there) is out
    // of date. Finding and registering are then one sequence under the tool lock too.
    forgetFinds();
    ToolLockScope lock(*this);
    pr_findAgentLink();
    if (m_orvzeltNSLink.isEmpty())
        pr_register();
}

void CKVRAdapter::pr_findAgentLink()
{
    RetCode found = OK;
    const bool linkCached = readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, m_orvzeltNSLink);
    const bool typeCached =
        linkCached && readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_TYPE, m_providerType);
    if (!linkCached || !typeCached)
        found = readProviderDataFromKVR();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path orvzelt=%1\n").arg(m_orvzeltNSLink));
    if (found != OK)
        throw std::runtime_error(INTERACT_FAILED);
}

void CKVRAdapter::pr_register()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT is not registered in ZIRM. Registering as a provider\n"));
    // The post changes the providers: the walk after it asks the controller.
    forgetFinds();
    ++m_linksGeneration;
    QString created;
    if (pr_postProviderEntry(created) != OK)
        throw std::runtime_error("Failed to register ORV ZELT as external provider");
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ZIRM registration successful\n"));
    const RegistrationStep failed = pr_completeRegistration();
    if (failed != RegistrationStep::None)
        pr_abandonRegistration(failed, created);
}

RegistrationStep CKVRAdapter::pr_completeRegistration()
{
    if (readProviderDataFromKVR() != OK || m_orvzeltNSLink.isEmpty())
        return failedAt(RegistrationStep::AgentPage, providersNotFound());
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path orvzelt=%1\n").arg(m_orvzeltNSLink));
    if (const RegistrationStep pages = pr_writeFirstPages(); pages != RegistrationStep::None)
        return pages;
    if (registerMessageCatalog() != OK)
        return failedAt(RegistrationStep::Registries,
                        QStringLiteral("Failed to PUT values to %1 registries").arg(ORVTOOLS_REGISTRY_PATH_EN));
    if (registerSchemas() != OK)
        return failedAt(RegistrationStep::Schemas,
                        QStringLiteral("Failed to PUT values to %1 schemas").arg(ORVTOOLS_SCHEMA_ORVTOOLS_NS));
    return RegistrationStep::None;
}

RegistrationStep CKVRAdapter::pr_writeFirstPages()
{
    FlagScope creatingPages(m_creatingPages);
    CORVToolsNS agentPage;
    if (initORVToolsNS(agentPage) != OK)
        return failedAt(RegistrationStep::AgentPage,
                        QStringLiteral("Failed to PUT values to %1 page").arg(ORVZELT_JSON));
    CORVToolsSettingsNS settingsPage;
    if (initORVToolsSettingsNS(settingsPage) != OK)
        return failedAt(RegistrationStep::SettingsPage,
                        QStringLiteral("Failed to PUT values to %1/%2 page").arg(ORVZELT_JSON, ORVTOOLS_SETTINGS_NS));
    return RegistrationStep::None;
}

void CKVRAdapter::pr_abandonRegistration(RegistrationStep failedStep, const QString& created)
{
    // Undo the provider entry; only when that fails, leave the step for a later recovery.
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("Failed to create one of the ORVZELT pages, trying to deregister ORVZELT provider"));
    if (pr_undoRegistration(created) == OK) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT provider deregistered successfully"));
        throw std::runtime_error("Internal error occurred while ORV ZELT provider registration, ORV ZELT "
                                 "provider deregistered successfully");
    }
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to deregister the external provider ORVZELT"));
    pr_writeRecoveryFile(failedStep);
    throw std::runtime_error("Internal error occurred while ORVZELT provider registration, but not able to "
                             "deregister ORV ZELT provider");
}

QString CKVRAdapter::getORVZELTProviderType()
{
    initializeORVZELTNS();
    return m_providerType;
}

// ---- registration -----------------------------------------------------------------------------

RetCode CKVRAdapter::registerORVToolsNS()
{
    QString created;
    return pr_postProviderEntry(created);
}

RetCode CKVRAdapter::pr_postProviderEntry(QString& created)
{
    QByteArray output;
    const RetCode result = pr_sendFile(REST_POST, REGISTRATION_PAYLOAD_FILENAME, PROVIDER_URI, output);
    if (result == OK)
        created = createdEntry(output);
    return result;
}

RetCode CKVRAdapter::initORVToolsNS(CORVToolsNS& ns)
{
    const QString path = pr_appFile(ORVZELT_JSON);
    const bool unreadable = getHIntentFromJSONFile(path, ns);
    if (unreadable) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return GENERAL_FAILURE;
    }
    ns.amm(ORVTOOLS_STAGING_DIRECTORY, CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME));
    ns.amm(ORVTOOLS_SERVICE_VERSION, SERVICE_VERSION_VALUE);
    return putORVToolsNS(ns);
}

RetCode CKVRAdapter::initORVToolsSettingsNS(CORVToolsSettingsNS& ns)
{
    const QString path = pr_appFile(ORVZELT_SETTINGS_JSON);
    const bool unreadable = getHIntentFromJSONFile(path, ns);
    if (unreadable) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return GENERAL_FAILURE;
    }
    return putORVToolsSettingsNS(ns);
}

RetCode CKVRAdapter::registerMessageCatalog()
{
    RetCode result = pr_sendFile(REST_PUT, REGISTRY_PAYLOAD_EN, ORVTOOLS_REGISTRY_PATH_EN);
    if (result == OK)
        result = pr_sendFile(REST_PUT, REGISTRY_PAYLOAD_JP, ORVTOOLS_REGISTRY_PATH_JP);
    return result;
}

RetCode CKVRAdapter::registerSchemas()
{
    RetCode result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_NS, ORVTOOLS_SCHEMA_ORVTOOLS_NS);
    if (result == OK)
        result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_SETTINGS_NS, ORVTOOLS_SCHEMA_ORVTOOLS_SETTINGS_NS);
    if (result == OK)
        result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_SYSTEMINVENTORYRESULTS_NS,
                             ORVTOOLS_SCHEMA_ORVTOOLS_INVENTORYRESULTS_NS);
    return result;
}

// ---- recovery ---------------------------------------------------------------------------------

void CKVRAdapter::pr_writeRecoveryFile(RegistrationStep step)
{
    const QString path = pr_appFile(REGISTRY_SEQUENCE);
    CHIntent sequence;
    sequence.amm(REGSEQ_TAG, static_cast<long long>(step));
    if (CGlobal::replaceFile(path, sequence.toJsonFromHIntent().toUtf8(), 0600))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Recovery file %1 is created").arg(path));
    else
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Recovery file %1 creation failed").arg(path));
}

void CKVRAdapter::initMsgCtgAndSchema()
{
    const QString path = pr_appFile(REGISTRY_SEQUENCE);
    if (!QFileInfo::exists(path))
        return;
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("ORVZELT recovery file %1 exists attempting to recover message catalogue and schema files")
               .arg(path));
    ToolLockScope lock(*this);
    CHIntent sequence;
    const bool unreadable = getHIntentFromJSONFile(path, sequence);
    if (unreadable) {
        // Unreadable or not JSON: nothing is known to be pending; the file is left for a look.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read from file %1").arg(REGISTRY_SEQUENCE));
        return;
    }
    bool ok = false;
    const bool onlySchemasLeft = sequence.gi(REGSEQ_TAG, ok) == static_cast<int>(RegistrationStep::Schemas);
    if (!onlySchemasLeft && registerMessageCatalog() != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("ORVZELT Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("ORVZELT schema registration failed during recovery attempt"));
        sequence.amm(REGSEQ_TAG, static_cast<long long>(RegistrationStep::Schemas));
        CGlobal::replaceFile(path, sequence.toJsonFromHIntent().toUtf8(), 0600);
        return;
    }
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("ORVZELT Message Catalog or schema registration is success during recovery attempt"));
    if (!CGlobal::deleteFile(path))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to delete file %1").arg(path));
}

// ---- deregistration ---------------------------------------------------------------------------

RetCode CKVRAdapter::pr_undoRegistration(const QString& created)
{
    // Only the entry this registration's post made goes: a provider that was there before (one
    // the walk missed for a moment) keeps its pages.
    RetCode result = GENERAL_FAILURE;
    if (created.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The controller did not name the provider entry it created"));
    } else {
        QByteArray output;
        result = runORVREST(REST_DELETE, created, output);
    }
    clearKVRFileCache();
    return result;
}

RetCode CKVRAdapter::deregisterORVToolsNS()
{
    QString providerUrl;
    QString agentLink;
    QString providerType;
    QString serverSettingsLink;
    getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, serverSettingsLink);
    RetCode result = GENERAL_FAILURE;
    if (providerUrl.isEmpty()) {
        // A delete without a target is never sent.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No ORV ZELT provider found to deregister"));
    } else {
        QByteArray output;
        result = runORVREST(REST_DELETE, providerUrl, output);
    }
    clearKVRFileCache();
    return result;
}
