// CKVRAdapter: reading, writing and patching the namespaces on the controller, the agent's own
// below its namespace link and the appliance's below the server-settings link.

#include "kvradapter.h"

#include <QJsonDocument>

#include "global.h"
#include "hxtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "orvtoolsconstants.h"
#include "orvtoolsdeployresultns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "orvtoolssysteminventoryns.h"
#include "tasksettingsns.h"

static const char kOrvLogSource[] = "src/kvradapter";

namespace {
// The names and subs by which the operations address their resources.
const QString SERVER_SETTINGS_NAME = OS_SETTINGS_NS.toLower();
// Each name is the lowercased namespace constant. pr_resourcePath compares a name with
// SERVER_SETTINGS_NAME by plain ==, so callers must pass these lowercased forms and not the raw
// constants.
const QString SETTINGS_NAME = ORVTOOLS_SETTINGS_NS.toLower();
const QString TASKSETTINGS_NAME = ORVTOOLS_TASKSETTINGS_NS.toLower();
const QString SYSTEM_INVENTORY_NAME = ORVTOOLS_SYSTEM_INVENTORY_NS.toLower();
const QString DEPLOY_RESULTS_NAME = ORVTOOLS_DEPLOY_RESULTS_NS.toLower();
// Subs address pages below the server-settings link: pr_resourcePath sends HX_TASKSETTINGS_SUB
// under the task-settings name and appends any other sub as given.
const QString FW_SETTINGS_SUB = OS_FWSETTINGS_NS.toLower();
const QString HX_TASKSETTINGS_SUB = OS_HXTASKSETTINGS_NS.toLower();

// Whether a failure of the agent's own namespaces drops the link cache, so that the next use
// finds the links afresh.
enum CacheOnFailure { KEEP_CACHE, DROP_CACHE };

// A reader that replaces `ns` only by an answer that passes its validity rules; otherwise
// `failure` is logged and the result is 19 for an absent resource, else 1.
template <class View>
RetCode readValidated(CKVRAdapter& adapter, const QString& name, View& ns, const QString& failure, CacheOnFailure cache)
{
    // The answer is read into a fresh view, so the caller's `ns` keeps its old content whenever
    // the read fails or the answer breaks the rules.
    View fresh;
    const RetCode result = adapter.get(name, fresh, QString());
    if (result == OK && fresh.isValid()) {
        ns = fresh;
        return OK;
    }
    ORVLOG(LOGTYPE_INFO, failure);
    if (cache == DROP_CACHE)
        adapter.clearKVRFileCache();
    // A 401, any other failure code from get, and an OK answer that fails isValid all come back as
    // GENERAL_FAILURE.
    return result == REST_NO_CONTENT ? REST_NO_CONTENT : GENERAL_FAILURE;
}

// A whole write ("rawput"); with DROP_CACHE a 404 drops the link cache.
RetCode writeWhole(CKVRAdapter& adapter, const QString& name, CHIntent& ns, CacheOnFailure cache)
{
    // Only a 404 drops the cache; any other failure leaves the cached links in place.
    const RetCode result = adapter.putPatch(&ns, name, REST_PUT, QString());
    if (cache == DROP_CACHE && result == REST_NOT_FOUND)
        adapter.clearKVRFileCache();
    return result;
}

// A whole write of a namespace that must pass its validity rules first: one that fails them is
// never sent (`failure` logged, 1).
template <class View>
RetCode writeValidated(CKVRAdapter& adapter, const QString& name, View& ns, const QString& failure,
                       CacheOnFailure cache)
{
    // The check comes before any request is built, so an invalid view never reaches the
    // controller.
    if (!ns.isValid()) {
        ORVLOG(LOGTYPE_INFO, failure);
        if (cache == DROP_CACHE)
            adapter.clearKVRFileCache();
        return GENERAL_FAILURE;
    }
    return writeWhole(adapter, name, ns, cache);
}

// The body holds the one member alone, so that the controller leaves every other member as it is.
RetCode patchMember(CKVRAdapter& adapter, const QString& name, const QString& sub, CHIntent& ns, const QString& member,
                    MemberType type)
{
    CHIntent body;
    // Fails when the member is missing from `ns` or the type is not handled, and then no request
    // goes out.
    if (!adapter.copySingleMemberFromHIntent(ns, body, member, type))
        return GENERAL_FAILURE;
    return adapter.putPatch(&body, name, REST_PATCH, sub);
}
}

// ---- paths, requests and member copies --------------------------------------------------------

QString CKVRAdapter::pr_resourcePath(const QString& name, const QString& sub, bool& known)
{
    if (name == SERVER_SETTINGS_NAME) {
        // This may throw std::runtime_error when the server-settings link can be read neither from
        // the cache nor from the controller.
        initializeORVServerSettingNS();
        // `known` depends on the link alone: a sub is appended to whatever link there is.
        known = !m_osSettingsLink.isEmpty();
        QString path = m_osSettingsLink;
        if (!sub.isEmpty()) {
            if (CGlobal::sameWord(sub, OS_HXTASKSETTINGS_NS))
                path += QLatin1Char('/') + ORVTOOLS_TASKSETTINGS_NS;
            else
                path += QLatin1Char('/') + sub;
        }
        return path;
    }
    // This may register the agent as a provider first, and may throw. Here `known` follows the
    // joined path, so a non-empty name gives "/name" and known true even when the link is empty.
    initializeORVZELTNS();
    QString path = m_orvzeltNSLink;
    if (!name.isEmpty())
        path += QLatin1Char('/') + name;
    known = !path.isEmpty();
    return path;
}

RetCode CKVRAdapter::putPatch(CHIntent* body, QString name, QString command, QString sub)
{
    // Unlike get and getJson, `known` is ignored here: the request goes out even with an unknown
    // path, and the controller's answer decides the result.
    bool known = false;
    const QString path = pr_resourcePath(name, sub, known);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Performing %1 onto %2").arg(command, path));
    CHIntent request;
    request.amm(QStringLiteral("path"), path);
    request.amm(QStringLiteral("body"), static_cast<const CHIntent*>(body));
    return runORVRESTWithPayload(command, request.toJsonFromHIntent());
}

RetCode CKVRAdapter::get(QString name, CHIntent& out, QString sub)
{
    bool known = false;
    const QString path = pr_resourcePath(name, sub, known);
    // An unknown path fails at once, without a request to the controller.
    if (!known)
        return GENERAL_FAILURE;
    QSharedPointer<CHIntent> tree;
    const RetCode result = funcKVRGet(path, tree);
    // `out` changes only on success; any other code from funcKVRGet, REST_NO_CONTENT included, is
    // passed through unchanged.
    if (result == OK)
        out = *tree;
    return result;
}

RetCode CKVRAdapter::getJson(QString name, QString sub, QString& json)
{
    bool known = false;
    const QString path = pr_resourcePath(name, sub, known);
    if (!known)
        return GENERAL_FAILURE;
    QByteArray buffer;
    const RetCode result = runORVREST(REST_GET, path, buffer);
    if (result != OK)
        return result;
    // Anything before the first '{' in the tool's output is skipped. An output with no brace, or
    // whose remainder is not a single JSON object (an array, trailing text), gives
    // GENERAL_FAILURE.
    const int brace = buffer.indexOf('{');
    const QJsonDocument answer = brace < 0 ? QJsonDocument() : QJsonDocument::fromJson(buffer.mid(brace));
    if (!answer.isObject())
        return GENERAL_FAILURE;
    // The object is written out again in compact form, so `json` does not keep the controller's
    // spacing.
    json = QString::fromUtf8(answer.toJson(QJsonDocument::Compact));
    return OK;
}

bool CKVRAdapter::copySingleMemberFromHIntent(CHIntent& from, CHIntent& to, QString member, MemberType type)
{
    // Each getter sets `ok`. A missing member is still added to `to` with whatever the getter
    // returns, but the false result keeps patchMember from sending it.
    bool ok = false;
    switch (type) {
    case MEMBER_BOOL:
        to.amm(member, from.gb(member, ok));
        break;
    case MEMBER_INT:
        to.amm(member, from.gi(member, ok));
        break;
    case MEMBER_DOUBLE:
        to.amm(member, from.gd(member, ok));
        break;
    case MEMBER_STRING:
        to.amm(member, from.gs(member, ok));
        break;
    case MEMBER_LONGLONG:
        // The cast selects the long long overload of amm.
        to.amm(member, static_cast<long long>(from.gll(member, ok)));
        break;
    case MEMBER_HINTENT:
        to.amm(member, from.gh(member, ok));
        break;
    case MEMBER_HINTENT_LIST:
        to.amm(member, from.ghl(member, ok));
        break;
    // An unhandled type returns false and leaves `to` untouched.
    default:
        return false;
    }
    return ok;
}

// ---- readers ----------------------------------------------------------------------------------

namespace {
// A page of the agent's read with its validity rules: an answer that breaks them leaves its first
// fault in `fault` and the page as answered in `brokenCopy`, when asked.
template <class View>
RetCode readPage(CKVRAdapter& adapter, const QString& name, View& ns, const QString& failure,
                 std::optional<PageFault>* fault, View* brokenCopy)
{
    View fresh;
    const RetCode result = adapter.get(name, fresh, QString());
    // The fault is cleared first, so a failed read never leaves a fault from an earlier call
    // behind.
    if (fault)
        fault->reset();
    if (result == OK) {
        // A page is accepted only when fault() finds nothing. A broken page fills `fault` and
        // `brokenCopy` only when the caller passed them, and `ns` keeps its old content.
        if (const std::optional<PageFault> broken = fresh.fault()) {
            if (fault)
                *fault = broken;
            if (brokenCopy)
                *brokenCopy = fresh;
        } else {
            ns = fresh;
            return OK;
        }
    }
    ORVLOG(LOGTYPE_INFO, failure);
    // Unlike readValidated, every failure here drops the link cache, a broken page included.
    adapter.clearKVRFileCache();
    return result == REST_NO_CONTENT ? REST_NO_CONTENT : GENERAL_FAILURE;
}
}  // namespace

RetCode CKVRAdapter::getORVToolsNS(CORVToolsNS& ns, std::optional<PageFault>* fault, CORVToolsNS* brokenCopy)
{
    // The empty name addresses the agent's namespace link itself, with no suffix.
    return readPage(*this, QString(), ns, QStringLiteral("Failed to get data from orvzelt name space"), fault,
                    brokenCopy);
}

RetCode CKVRAdapter::getORVToolsSettingsNS(CORVToolsSettingsNS& ns, std::optional<PageFault>* fault,
                                           CORVToolsSettingsNS* brokenCopy)
{
    return readPage(*this, SETTINGS_NAME, ns, QStringLiteral("Failed to get data from orvzelt settings name space"),
                    fault, brokenCopy);
}

RetCode CKVRAdapter::getTaskSettingsNS(CTaskSettingsNS& ns)
{
    // A failed task-settings read keeps the link cache.
    return readValidated(*this, TASKSETTINGS_NAME, ns,
                         QStringLiteral("Failed to get data from orvzelt tasksettings name space"), KEEP_CACHE);
}

RetCode CKVRAdapter::getORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& ns)
{
    // This read has no validity check: `ns` is replaced by any OK answer and stays untouched on
    // failure.
    return get(SYSTEM_INVENTORY_NAME, ns, QString());
}

RetCode CKVRAdapter::getORVToolsDeployResultNS(CORVToolsDeployResultNS& ns)
{
    return get(DEPLOY_RESULTS_NAME, ns, QString());
}

RetCode CKVRAdapter::getOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns)
{
    // Both server-settings reads go through the server-settings branch of pr_resourcePath.
    return get(SERVER_SETTINGS_NAME, ns, FW_SETTINGS_SUB);
}

RetCode CKVRAdapter::getHXTaskSettingsNS(CHXTaskSettingsNS& ns)
{
    return get(SERVER_SETTINGS_NAME, ns, HX_TASKSETTINGS_SUB);
}

// ---- whole writers ----------------------------------------------------------------------------

RetCode CKVRAdapter::putORVToolsNS(CORVToolsNS& ns)
{
    // initORVToolsNS calls this during registration while m_creatingPages is set; a refused write
    // then drops the cache.
    return writeValidated(*this, QString(), ns, QStringLiteral("Failed to put into orvzelt name space"), DROP_CACHE);
}

RetCode CKVRAdapter::putORVToolsSettingsNS(CORVToolsSettingsNS& ns)
{
    return writeValidated(*this, SETTINGS_NAME, ns, QStringLiteral("Failed to put into orvzelt settings name space"),
                          DROP_CACHE);
}

RetCode CKVRAdapter::putTaskSettingsNS(CTaskSettingsNS& ns)
{
    // An invalid task-settings page is not sent, and the cache is kept.
    return writeValidated(*this, TASKSETTINGS_NAME, ns,
                          QStringLiteral("Failed to put into orvzelt tasksettings name space"), KEEP_CACHE);
}

RetCode CKVRAdapter::putORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& ns)
{
    // Inventory and deploy results go out with no validity check; only a 404 drops the cache.
    return writeWhole(*this, SYSTEM_INVENTORY_NAME, ns, DROP_CACHE);
}

RetCode CKVRAdapter::putORVToolsDeployResultNS(CORVToolsDeployResultNS& ns)
{
    return writeWhole(*this, DEPLOY_RESULTS_NAME, ns, DROP_CACHE);
}

// ---- patches ----------------------------------------------------------------------------------

RetCode CKVRAdapter::patchORVToolsNS(CORVToolsNS& ns, QString member, MemberType type)
{
    // The empty name and sub patch the member directly below the agent's namespace link.
    return patchMember(*this, QString(), QString(), ns, member, type);
}

RetCode CKVRAdapter::patchORVToolsSettingsNS(CORVToolsSettingsNS& ns, QString member, MemberType type)
{
    return patchMember(*this, SETTINGS_NAME, QString(), ns, member, type);
}

RetCode CKVRAdapter::patchTaskSettingsNS(CTaskSettingsNS& ns, QString member, MemberType type)
{
    return patchMember(*this, TASKSETTINGS_NAME, QString(), ns, member, type);
}

RetCode CKVRAdapter::patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns, QString member, MemberType type)
{
    return patchMember(*this, SERVER_SETTINGS_NAME, FW_SETTINGS_SUB, ns, member, type);
}

RetCode CKVRAdapter::patchHXTaskSettingsNS(CHXTaskSettingsNS& ns)
{
    // Unlike the other patches, this sends the whole view as the patch body, not a single member.
    return putPatch(&ns, SERVER_SETTINGS_NAME, REST_PATCH, HX_TASKSETTINGS_SUB);
}
