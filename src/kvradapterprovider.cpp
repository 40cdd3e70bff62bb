// CKVRAdapter: finding the agent's provider and the appliance's server settings on the controller,
// registering the agent as a provider, finishing a half-done registration and deregistering.

#include "kvradapter.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

#include "global.h"
#include "orvtoolsconstants.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"

// Finds the agent's provider and the appliance's server-settings resource by walking the
// controller's provider collection, caches their links, and registers the agent as a provider when
// the walk finds none. initializeORVZELTNS drives registration in a fixed order: post the
// provider, walk again for its link, write the agent's two pages, then put the message catalogs
// and the schemas. On any failure it deregisters, and only when that also fails does it record the
// failed step in a recovery file. initMsgCtgAndSchema reads that file on later initializations and
// redoes the catalog and schema puts; page writes made during registration re-enter
// initializeORVZELTNS, which m_creatingPages cuts short.
static const char kOrvLogSource[] = "src/kvradapter";

namespace {
const QString SERVICE_VERSION_VALUE = QStringLiteral("1.6.5.0");
const QString STAGING_DIRECTORY_KEY = QStringLiteral("StagingDirectory");
const QString SERVICE_VERSION_KEY = QStringLiteral("ServiceVersion");
const char INTERACT_FAILED[] = "Failed to interact with ZIRM";

// Set while a registration writes the agent's first pages, whatever way it is left.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    // Copying is deleted so that only one object ever resets the flag, when the scope that set it
    // ends.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};
}

QString CKVRAdapter::pr_appFile(const QString& relativePath) const
{
    // Relative paths resolve against m_appDir; QDir returns an already absolute path unchanged.
    return QDir(m_appDir).absoluteFilePath(relativePath);
}

RetCode CKVRAdapter::pr_sendFile(const QString& command, const QString& relativePath, const QString& destination)
{
    // The file's result is not checked here, so the request goes out with whatever body holds
    // afterwards.
    CHIntent body;
    getHIntentFromJSONFile(pr_appFile(relativePath), body);
    // The request is an envelope: "path" names the controller resource and "body" carries the
    // file's JSON, both sent with the given REST command.
    CHIntent request;
    request.amm(QStringLiteral("path"), destination);
    request.amm(QStringLiteral("body"), &body);
    return runORVRESTWithPayload(command, request.toJsonFromHIntent());
}

// ---- the walk ---------------------------------------------------------------------------------

RetCode CKVRAdapter::getKVRLinksForORVToolsAndOSSettings(QString& providerUrl, QString& agentLink,
                                                         QString& providerType, QString& serverSettingsLink)
{
    QSharedPointer<CHIntent> collection;
    RetCode result = funcKVRGet(PROVIDER_URI, collection);
    if (result != OK)
        return result;

    bool ok = false;
    const QList<QSharedPointer<CHIntent> > members = collectionMembers(*collection, ok);
    // A reply whose member list cannot be read ends the walk with the OK from the collection GET
    // and no output set.
    if (!ok)
        return result;

    bool agentFound = false;
    bool serverSettingsFound = false;
    for (const QSharedPointer<CHIntent>& member : members) {
        if (!member)
            continue;
        const QString memberHref = member->gs(HREF_TAG, ok);
        if (!ok)
            continue;
        QSharedPointer<CHIntent> provider;
        result = funcKVRGet(memberHref, provider);
        // A failed GET of any provider ends the walk with its code; outputs already assigned by
        // earlier providers stay.
        if (result != OK)
            return result;

        // A provider gives at most its first matching resource.
        const QList<QSharedPointer<CHIntent> > resources = provider->ghl(RESOURCES_TAG, ok);
        for (const QSharedPointer<CHIntent>& resource : resources) {
            if (!resource)
                continue;
            const QString href = resource->gs(HREF_TAG, ok);
            if (!ok)
                continue;
            // Outputs are assigned on each match, so a later provider that matches again
            // overwrites an earlier one's values.
            if (href.endsWith(ORVTOOLS_URI_END, Qt::CaseInsensitive)) {
                const QString type = resource->gs(TYPE_TAG, ok);
                if (ok) {
                    providerType = type;
                    agentLink = href;
                    providerUrl = memberHref;
                    agentFound = true;
                }
                // The first agent resource ends this provider's scan even when its type cannot be
                // read, and then the agent is not recorded.
                break;
            }
            if (href.endsWith(OS_SETTINGS_URI_END, Qt::CaseInsensitive)) {
                serverSettingsLink = href;
                serverSettingsFound = true;
                break;
            }
        }
        // The walk stops early only once both links are found; otherwise every member is fetched.
        if (agentFound && serverSettingsFound)
            break;
    }
    // OK with empty outputs means the walk succeeded but found nothing; outputs that were never
    // matched keep the values the caller passed in.
    return result;
}

bool CKVRAdapter::doesORVZELTNameSpaceExists()
{
    QString providerUrl;
    // A cache hit answers without contacting the controller, and an empty cached URL reads as no
    // namespace.
    if (readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, providerUrl))
        return !providerUrl.isEmpty();

    QString agentLink;
    QString providerType;
    QString serverSettingsLink;
    try {
        if (getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, serverSettingsLink) != OK)
            return false;
    } catch (const std::exception& e) {
        // A controller answer the JSON reader refuses counts as a failed walk.
        ORVLOG(LOGTYPE_INFO, QString::fromUtf8(e.what()));
        return false;
    }
    // The URL is cached even when empty, so a later call also reports no namespace without
    // walking.
    writeToKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, providerUrl, false);
    return !providerUrl.isEmpty();
}

RetCode CKVRAdapter::readProviderDataFromKVR()
{
    QString providerUrl;
    const RetCode result =
        getKVRLinksForORVToolsAndOSSettings(providerUrl, m_orvzeltNSLink, m_providerType, m_osSettingsLink);
    if (result == OK) {
        // Only non-empty values are cached, so a link that was not found is looked up again on the
        // next call.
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
    // Refreshes m_osSettingsLink from the controller alone; the cache is neither read nor written.
    return getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, m_osSettingsLink);
}

// ---- settling the links -----------------------------------------------------------------------

void CKVRAdapter::initializeORVServerSettingNS()
{
    // The flag is set only after a successful lookup, so a call that threw is retried in full next
    // time.
    if (m_osSettingsReady)
        return;
    if (!readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, m_osSettingsLink)) {
        // A cache miss walks the controller, which also refreshes the agent link and provider
        // type.
        if (readProviderDataFromKVR() != OK)
            throw std::runtime_error(INTERACT_FAILED);
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Server Settings Namespace path=%1\n").arg(m_osSettingsLink));
    // The flag is set even when the link is empty; checkOSSettingsExists then keeps returning
    // false without looking again.
    m_osSettingsReady = true;
}

bool CKVRAdapter::checkOSSettingsExists()
{
    // Throws when the controller cannot be reached on a cache miss.
    initializeORVServerSettingNS();
    return !m_osSettingsLink.isEmpty();
}

void CKVRAdapter::initializeORVZELTNS()
{
    // The registration's own page writes come back here. They write below the link that the
    // registration has just found; only when a login has dropped it meanwhile is it looked up
    // again, and never is a second provider registered from here.
    if (m_creatingPages && !m_orvzeltNSLink.isEmpty())
        return;
    if (m_orvzeltNSReady) {
        // Once ready, each call only retries a pending recovery.
        initMsgCtgAndSchema();
        return;
    }

    RetCode found = OK;
    const bool linkCached = readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, m_orvzeltNSLink);
    // The type is read from the cache only when the link was found there; both are needed to skip
    // the walk.
    const bool typeCached =
        linkCached && readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_TYPE, m_providerType);
    if (!linkCached || !typeCached)
        found = readProviderDataFromKVR();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path orvzelt=%1\n").arg(m_orvzeltNSLink));
    if (found != OK)
        throw std::runtime_error(INTERACT_FAILED);

    if (m_orvzeltNSLink.isEmpty() && m_creatingPages) {
        // The page write goes out without the link, is refused, and the registration is undone.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to traverse through external providers to find %1 and %2 providers")
                                  .arg(ORVTOOLS_NS, OS_SETTINGS_NS));
        return;
    }
    // A successful walk that left the link empty means no provider exists yet, so one is
    // registered.
    if (m_orvzeltNSLink.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT is not registered in ZIRM. Registering as a provider\n"));
        if (registerORVToolsNS() != OK)
            throw std::runtime_error("Failed to register ORV ZELT as external provider");
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ZIRM registration successful\n"));

        // The step at which the registration failed, as the recovery file records it.
        int failedStep = 0;
        if (readProviderDataFromKVR() != OK || m_orvzeltNSLink.isEmpty()) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to traverse through external providers to find %1 and %2 providers")
                                      .arg(ORVTOOLS_NS, OS_SETTINGS_NS));
            failedStep = 4;
        }
        if (failedStep == 0) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path orvzelt=%1\n").arg(m_orvzeltNSLink));
            // The flag holds only while the two pages are written, and its scope ends before the
            // catalogs and schemas are put.
            FlagScope creatingPages(m_creatingPages);
            CORVToolsNS agentPage;
            if (initORVToolsNS(agentPage) != OK) {
                ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to PUT values to %1 page").arg(ORVZELT_JSON));
                failedStep = 4;
            } else {
                CORVToolsSettingsNS settingsPage;
                if (initORVToolsSettingsNS(settingsPage) != OK) {
                    ORVLOG(LOGTYPE_ERROR,
                           QStringLiteral("Failed to PUT values to %1/%2 page").arg(ORVZELT_JSON, ORVTOOLS_SETTINGS_NS));
                    failedStep = 3;
                }
            }
        }
        if (failedStep == 0 && registerMessageCatalog() != OK) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to PUT values to %1 registries").arg(ORVTOOLS_REGISTRY_PATH_EN));
            failedStep = 2;
        }
        if (failedStep == 0 && registerSchemas() != OK) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to PUT values to %1 schemas").arg(ORVTOOLS_SCHEMA_ORVTOOLS_NS));
            failedStep = 1;
        }

        if (failedStep != 0) {
            // Undo the provider entry; only when that fails, leave the step for a later recovery.
            ORVLOG(LOGTYPE_INFO,
                   QStringLiteral("Failed to create one of the ORVZELT pages, trying to deregister ORVZELT provider"));
            if (deregisterORVToolsNS() == OK) {
                ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV ZELT provider deregistered successfully"));
                // The cache was cleared by the deregistration, so the next call walks, finds no
                // provider and registers afresh.
                throw std::runtime_error("Internal error occurred while ORV ZELT provider registration, ORV ZELT "
                                         "provider deregistered successfully");
            }
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to deregister the external provider ORVZELT"));
            // The next call walks again, finds the still-registered provider with a link, skips
            // registration, and initMsgCtgAndSchema then acts on this file.
            pr_writeRecoveryFile(failedStep);
            throw std::runtime_error("Internal error occurred while ORVZELT provider registration, but not able to "
                                     "deregister ORV ZELT provider");
        }
    }

    ORVLOG(LOGTYPE_INFO, QStringLiteral("Namespace path=%1\n").arg(m_orvzeltNSLink));
    m_orvzeltNSReady = true;
    initMsgCtgAndSchema();
}

QString CKVRAdapter::getORVZELTProviderType()
{
    // May throw, as described for initializeORVZELTNS.
    initializeORVZELTNS();
    return m_providerType;
}

// ---- registration -----------------------------------------------------------------------------

RetCode CKVRAdapter::registerORVToolsNS()
{
    return pr_sendFile(REST_POST, REGISTRATION_PAYLOAD_FILENAME, PROVIDER_URI);
}

RetCode CKVRAdapter::initORVToolsNS(CORVToolsNS& ns)
{
    const QString path = pr_appFile(ORVZELT_JSON);
    // A true result from the reader is a failure, and then nothing is written to the controller.
    if (getHIntentFromJSONFile(path, ns)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return GENERAL_FAILURE;
    }
    // These two values are added after the file is read, so they replace any the file gives for
    // the same keys.
    ns.amm(STAGING_DIRECTORY_KEY, CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME));
    ns.amm(SERVICE_VERSION_KEY, SERVICE_VERSION_VALUE);
    return putORVToolsNS(ns);
}

RetCode CKVRAdapter::initORVToolsSettingsNS(CORVToolsSettingsNS& ns)
{
    const QString path = pr_appFile(ORVZELT_SETTINGS_JSON);
    if (getHIntentFromJSONFile(path, ns)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
        return GENERAL_FAILURE;
    }
    return putORVToolsSettingsNS(ns);
}

RetCode CKVRAdapter::registerMessageCatalog()
{
    // The second catalog is put only after the first succeeds, and the first failing code is
    // returned.
    RetCode result = pr_sendFile(REST_PUT, REGISTRY_PAYLOAD_EN, ORVTOOLS_REGISTRY_PATH_EN);
    if (result == OK)
        result = pr_sendFile(REST_PUT, REGISTRY_PAYLOAD_JP, ORVTOOLS_REGISTRY_PATH_JP);
    return result;
}

RetCode CKVRAdapter::registerSchemas()
{
    // The three schemas go in order; the first failure stops the rest and is returned.
    RetCode result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_NS, ORVTOOLS_SCHEMA_ORVTOOLS_NS);
    if (result == OK)
        result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_SETTINGS_NS, ORVTOOLS_SCHEMA_ORVTOOLS_SETTINGS_NS);
    if (result == OK)
        result = pr_sendFile(REST_PUT, SCHEMA_FILE_ORVTOOLS_SYSTEMINVENTORYRESULTS_NS,
                             ORVTOOLS_SCHEMA_ORVTOOLS_INVENTORYRESULTS_NS);
    return result;
}

// ---- recovery ---------------------------------------------------------------------------------

void CKVRAdapter::pr_writeRecoveryFile(int step)
{
    // The file lives beside the application, so it survives until a later recovery succeeds.
    const QString path = pr_appFile(REGISTRY_SEQUENCE);
    CHIntent sequence;
    sequence.amm(REGSEQ_TAG, static_cast<long long>(step));
    if (CGlobal::replaceFile(path, sequence.toJsonFromHIntent().toUtf8(), 0600))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Recovery file %1 is created").arg(path));
    else
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Recovery file %1 creation failed").arg(path));
}

// Called on every initialization once the namespace is ready, so recovery is retried on each call
// while the file exists.
void CKVRAdapter::initMsgCtgAndSchema()
{
    const QString path = pr_appFile(REGISTRY_SEQUENCE);
    if (!QFileInfo::exists(path))
        return;
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("ORVZELT recovery file %1 exists attempting to recover message catalogue and schema files")
               .arg(path));
    CHIntent sequence;
    if (getHIntentFromJSONFile(path, sequence)) {
        // Unreadable or not JSON: nothing is known to be pending; the file is left for a look.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to read from file %1").arg(REGISTRY_SEQUENCE));
        return;
    }
    bool ok = false;
    const int step = sequence.gi(REGSEQ_TAG, ok);
    // Step 1 means the catalogs are already in place, so they are skipped. Any other value, even
    // one that could not be read, redoes them. On failure the file is left as it is for the next
    // try.
    if (step != 1 && registerMessageCatalog() != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("ORVZELT Message Catalog registration failed"));
        return;
    }
    if (registerSchemas() != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("ORVZELT schema registration failed during recovery attempt"));
        // The catalogs are now in place, so the step is lowered to 1, and later tries redo only
        // the schemas.
        sequence.amm(REGSEQ_TAG, 1LL);
        CGlobal::replaceFile(path, sequence.toJsonFromHIntent().toUtf8(), 0600);
        return;
    }
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("ORVZELT Message Catalog or schema registration is success during recovery attempt"));
    // The file is removed only after both parts have succeeded.
    if (!CGlobal::deleteFile(path))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to delete file %1").arg(path));
}

// ---- deregistration ---------------------------------------------------------------------------

RetCode CKVRAdapter::deregisterORVToolsNS()
{
    QString providerUrl;
    QString agentLink;
    QString providerType;
    QString serverSettingsLink;
    // Only whether a provider URL came back matters, so the walk's code is not checked.
    getKVRLinksForORVToolsAndOSSettings(providerUrl, agentLink, providerType, serverSettingsLink);
    RetCode result = GENERAL_FAILURE;
    if (providerUrl.isEmpty()) {
        // A delete without a target is never sent.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No ORV ZELT provider found to deregister"));
    } else {
        QByteArray output;
        result = runORVREST(REST_DELETE, providerUrl, output);
    }
    // The cache is cleared whether or not the delete succeeded, so the next lookups go to the
    // controller.
    clearKVRFileCache();
    return result;
}
