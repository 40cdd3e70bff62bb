// CKVRInterface: the per-process cache of the six namespaces, loaded at first use and written
// through at every change.

#include "kvrinterface.h"

#include <stdexcept>

#include "global.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/kvrinterface";

namespace {

const QString TASK_SETTINGS_KEY = QStringLiteral("TaskSettings");

// Writes the member just stored in the cached namespace `ns` (the object selectNSObject gives for
// it) in the form its resource takes: one member patched, or the whole object where the resource
// is always written whole. 0 for a name that is none of the six.
RetCode writeMember(CKVRAdapter& adapter, const QString& ns, CHIntent& object, const QString& member, MemberType type)
{
    if (ns == ORVTOOLS_NS)
        return adapter.patchORVToolsNS(static_cast<CORVToolsNS&>(object), member, type);
    if (ns == ORVTOOLS_SETTINGS_NS)
        return adapter.patchORVToolsSettingsNS(static_cast<CORVToolsSettingsNS&>(object), member, type);
    if (ns == ORVTOOLS_TASKSETTINGS_NS)
        return adapter.patchTaskSettingsNS(static_cast<CTaskSettingsNS&>(object), member, type);
    if (ns == OS_SETTINGS_NS)
        return adapter.patchOperatingSystemSettingsNS(static_cast<COperatingSystemSettingsNS&>(object), member, type);
    if (ns == ORVTOOLS_SYSTEM_INVENTORY_NS)
        return adapter.putORVToolsSystemInventoryNS(static_cast<CORVToolsSystemInventoryNS&>(object));
    if (ns == OS_HXTASKSETTINGS_NS)
        return adapter.patchHXTaskSettingsNS(static_cast<CHXTaskSettingsNS&>(object));
    return OK;
}

// The common steps of the member setters: load the namespace, leave an unchanged value alone,
// store the new one in the cache and write it. `unchanged` tells whether the cached member
// already holds the new value; it is asked only for a member that exists, and not at all while
// the namespace has a refused write outstanding (the controller may then lack the cached value).
template <class Unchanged, class Store>
RetCode setMember(CKVRInterface& cache, CKVRAdapter& adapter, QSet<QString>& refusedWrites, const QString& ns,
                  const QString& member, MemberType type, Unchanged unchanged, Store store)
{
    const RetCode loaded = cache.initialize(ns);
    if (loaded != OK)
        return loaded;
    CHIntent* object = cache.selectNSObject(ns);
    if (!object)
        return OK;
    if (!refusedWrites.contains(ns) && object->hasMember(member) && unchanged(*object))
        return OK;

    store(*object);
    const RetCode result = writeMember(adapter, ns, *object, member, type);
    if (result == REST_NOT_FOUND)
        adapter.clearKVRFileCache();
    // The new value stays in the cache either way; a refusal is remembered until the namespace
    // is read again or written whole.
    if (result != OK)
        refusedWrites.insert(ns);
    else if (ns == ORVTOOLS_SYSTEM_INVENTORY_NS || ns == OS_HXTASKSETTINGS_NS)
        refusedWrites.remove(ns);
    return result;
}

// The cached object of a namespace, or `none` (empty) for a name that is none of the six.
CHIntent& cachedOrNone(CHIntent* cached, CHIntent& none)
{
    return cached ? *cached : none;
}

// Records the outcome of a whole-object write of `ns`.
RetCode noteWholeWrite(QSet<QString>& refusedWrites, const QString& ns, RetCode result)
{
    if (result == OK)
        refusedWrites.remove(ns);
    else
        refusedWrites.insert(ns);
    return result;
}

}  // namespace

CKVRInterface::CKVRInterface(CKVRAdapter& adapter) : m_adapter(adapter) {}

CKVRInterface::~CKVRInterface() = default;

// ---- loading ------------------------------------------------------------------------------------

RetCode CKVRInterface::initialize(QString ns)
{
    RetCode result = OK;
    bool* loaded = nullptr;
    if (ns == ORVTOOLS_NS && !m_orvToolsLoaded) {
        loaded = &m_orvToolsLoaded;
        result = m_adapter.getORVToolsNS(m_agentRoot);
        // The agent's page does not exist yet: create it from its initial values.
        if (result == REST_NO_CONTENT)
            result = m_adapter.initORVToolsNS(m_agentRoot);
    } else if (ns == ORVTOOLS_SETTINGS_NS && !m_settingsLoaded) {
        loaded = &m_settingsLoaded;
        result = m_adapter.getORVToolsSettingsNS(m_agentSettings);
        if (result == REST_NO_CONTENT)
            result = m_adapter.initORVToolsSettingsNS(m_agentSettings);
    } else if (ns == ORVTOOLS_TASKSETTINGS_NS && !m_taskSettingsLoaded) {
        loaded = &m_taskSettingsLoaded;
        // The agent's task list starts as a copy of the appliance's; a failed copy leaves it as
        // the controller has it.
        syncTaskSettingsFromHX();
        result = m_adapter.getTaskSettingsNS(m_taskSettings);
    } else if (ns == ORVTOOLS_SYSTEM_INVENTORY_NS && !m_systemInventoryLoaded) {
        loaded = &m_systemInventoryLoaded;
        result = m_adapter.getORVToolsSystemInventoryNS(m_systemInventory);
    } else if (ns == OS_SETTINGS_NS && !m_serverSettingsLoaded) {
        loaded = &m_serverSettingsLoaded;
        result = m_adapter.getOperatingSystemSettingsNS(m_serverSettings);
    } else if (ns == OS_HXTASKSETTINGS_NS && !m_hxTaskSettingsLoaded) {
        loaded = &m_hxTaskSettingsLoaded;
        result = m_adapter.getHXTaskSettingsNS(m_hxTaskSettings);
    } else {
        return OK;
    }

    if (result == OK) {
        *loaded = true;
        m_refusedWrites.remove(ns);
    } else if (result == REST_NOT_FOUND) {
        m_adapter.clearKVRFileCache();
    }
    return result;
}

void CKVRInterface::unInitialize(QString ns)
{
    if (ns == ORVTOOLS_NS)
        m_orvToolsLoaded = false;
    else if (ns == ORVTOOLS_SETTINGS_NS)
        m_settingsLoaded = false;
    else if (ns == ORVTOOLS_SYSTEM_INVENTORY_NS)
        m_systemInventoryLoaded = false;
    else if (ns == OS_SETTINGS_NS)
        m_serverSettingsLoaded = false;
}

CHIntent* CKVRInterface::selectNSObject(QString ns)
{
    if (ns == ORVTOOLS_NS)
        return &m_agentRoot;
    if (ns == ORVTOOLS_SETTINGS_NS)
        return &m_agentSettings;
    if (ns == ORVTOOLS_SYSTEM_INVENTORY_NS)
        return &m_systemInventory;
    if (ns == OS_SETTINGS_NS)
        return &m_serverSettings;
    if (ns == OS_HXTASKSETTINGS_NS)
        return &m_hxTaskSettings;
    if (ns == ORVTOOLS_TASKSETTINGS_NS)
        return &m_taskSettings;
    return nullptr;
}

RetCode CKVRInterface::syncTaskSettingsFromHX()
{
    const CHXTaskSettingsNS appliance = getHXTaskSettingsNS();
    if (!appliance.isValid()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Invalid data found in orvserversetting/tasksettings"));
        return GENERAL_FAILURE;
    }
    QList<QSharedPointer<CHIntent> > tasks;
    if (!appliance.taskList(tasks)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read TaskSettings from orvserversetting/tasksettings"));
        return GENERAL_FAILURE;
    }
    CTaskSettingsNS agent;
    agent.amm(TASK_SETTINGS_KEY, tasks);
    return setTaskSettingsNS(agent);
}

// ---- whole namespaces ---------------------------------------------------------------------------

CORVToolsNS CKVRInterface::getORVToolsNS()
{
    initialize(ORVTOOLS_NS);
    return m_agentRoot;
}

CORVToolsSettingsNS CKVRInterface::getORVToolsSettingsNS()
{
    initialize(ORVTOOLS_SETTINGS_NS);
    return m_agentSettings;
}

COperatingSystemSettingsNS CKVRInterface::getOperatingSystemSettingsNS()
{
    initialize(OS_SETTINGS_NS);
    return m_serverSettings;
}

CTaskSettingsNS CKVRInterface::getTaskSettingsNS()
{
    initialize(ORVTOOLS_TASKSETTINGS_NS);
    return m_taskSettings;
}

CHXTaskSettingsNS CKVRInterface::getHXTaskSettingsNS()
{
    initialize(OS_HXTASKSETTINGS_NS);
    return m_hxTaskSettings;
}

int CKVRInterface::getORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& out)
{
    initialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
    if (!m_systemInventoryLoaded)
        return 1;
    out = m_systemInventory;
    return 0;
}

RetCode CKVRInterface::setORVToolsNS(CORVToolsNS ns)
{
    m_agentRoot = ns;
    return noteWholeWrite(m_refusedWrites, ORVTOOLS_NS, m_adapter.putORVToolsNS(m_agentRoot));
}

RetCode CKVRInterface::setORVToolsSettingsNS(CORVToolsSettingsNS ns)
{
    m_agentSettings = ns;
    return noteWholeWrite(m_refusedWrites, ORVTOOLS_SETTINGS_NS, m_adapter.putORVToolsSettingsNS(m_agentSettings));
}

RetCode CKVRInterface::setTaskSettingsNS(CTaskSettingsNS ns)
{
    m_taskSettings = ns;
    return noteWholeWrite(m_refusedWrites, ORVTOOLS_TASKSETTINGS_NS, m_adapter.putTaskSettingsNS(m_taskSettings));
}

RetCode CKVRInterface::setHXTaskSettingsNS(CHXTaskSettingsNS ns)
{
    m_hxTaskSettings = ns;
    return noteWholeWrite(m_refusedWrites, OS_HXTASKSETTINGS_NS, m_adapter.patchHXTaskSettingsNS(m_hxTaskSettings));
}

RetCode CKVRInterface::setORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS ns)
{
    m_systemInventory = ns;
    return noteWholeWrite(m_refusedWrites, ORVTOOLS_SYSTEM_INVENTORY_NS,
                          m_adapter.putORVToolsSystemInventoryNS(m_systemInventory));
}

RetCode CKVRInterface::clearORVToolsSystemInventoryNS()
{
    return setORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS());
}

// ---- members ------------------------------------------------------------------------------------
// A name that is none of the six has no object: its members read as absent, so that the value
// getters throw for it as for a missing member.

bool CKVRInterface::getBool(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return false;
    CHIntent none;
    CHIntent& object = cachedOrNone(selectNSObject(ns), none);
    verifyType(object, member, QVariant::Bool);
    bool ok = false;
    return object.gb(member, ok);
}

int CKVRInterface::getInteger(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return 0;
    CHIntent none;
    CHIntent& object = cachedOrNone(selectNSObject(ns), none);
    verifyType(object, member, QVariant::LongLong);
    bool ok = false;
    return object.gi(member, ok);
}

double CKVRInterface::getNumber(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return 0.0;
    CHIntent none;
    CHIntent& object = cachedOrNone(selectNSObject(ns), none);
    verifyType(object, member, QVariant::Double);
    bool ok = false;
    return object.gd(member, ok);
}

QString CKVRInterface::getString(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return QString();
    CHIntent none;
    CHIntent& object = cachedOrNone(selectNSObject(ns), none);
    verifyType(object, member, QVariant::String);
    bool ok = false;
    return object.gs(member, ok);
}

bool CKVRInterface::hasMember(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return false;
    const CHIntent* object = selectNSObject(ns);
    return object && object->hasMember(member);
}

QSharedPointer<CHIntent> CKVRInterface::getHIntent(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return QSharedPointer<CHIntent>();
    const CHIntent* object = selectNSObject(ns);
    bool ok = false;
    return object ? object->gh(member, ok) : QSharedPointer<CHIntent>();
}

QList<QSharedPointer<CHIntent> > CKVRInterface::getHIntentList(QString ns, QString member)
{
    if (initialize(ns) != OK)
        return QList<QSharedPointer<CHIntent> >();
    const CHIntent* object = selectNSObject(ns);
    bool ok = false;
    return object ? object->ghl(member, ok) : QList<QSharedPointer<CHIntent> >();
}

RetCode CKVRInterface::setBool(QString ns, QString member, bool value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_BOOL,
        [&](const CHIntent& object) {
            bool ok = false;
            return object.gb(member, ok) == value;
        },
        [&](CHIntent& object) { object.amm(member, value); });
}

RetCode CKVRInterface::setInteger(QString ns, QString member, int value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_INT,
        [&](const CHIntent& object) {
            bool ok = false;
            return object.gi(member, ok) == value;
        },
        [&](CHIntent& object) { object.amm(member, value); });
}

RetCode CKVRInterface::setNumber(QString ns, QString member, double value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_DOUBLE,
        [&](const CHIntent& object) {
            bool ok = false;
            return object.gd(member, ok) == value;   // two NaN are never equal
        },
        [&](CHIntent& object) { object.amm(member, value); });
}

RetCode CKVRInterface::setString(QString ns, QString member, QString value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_STRING,
        [&](const CHIntent& object) {
            bool ok = false;
            return object.gs(member, ok) == value;
        },
        [&](CHIntent& object) { object.amm(member, value); });
}

RetCode CKVRInterface::setHIntent(QString ns, QString member, QSharedPointer<CHIntent> value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_HINTENT, [](const CHIntent&) { return false; },
        [&](CHIntent& object) { object.amm(member, value); });
}

RetCode CKVRInterface::setHIntentList(QString ns, QString member, QList<QSharedPointer<CHIntent> > value)
{
    return setMember(
        *this, m_adapter, m_refusedWrites, ns, member, MEMBER_HINTENT_LIST, [](const CHIntent&) { return false; },
        [&](CHIntent& object) { object.amm(member, value); });
}

void CKVRInterface::verifyType(CHIntent& object, QString member, QVariant::Type type)
{
    if (object.type(member) != static_cast<int>(type))
        throw std::runtime_error(
            CGlobal::toCString(QStringLiteral("Type mismatch when reading field %1 from Zirm").arg(member)).toStdString());
}
