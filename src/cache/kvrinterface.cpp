// CKVRInterface: the per-process cache of the six namespaces, loaded at first use and written
// through at every change.

#include "kvrinterface.h"

#include <stdexcept>

#include "global.h"
#include "kvradapter.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "tasksettingsmembers.h"
#include "requestread.h"

static const char kOrvLogSource[] = "src/kvrinterface";

namespace {

// Whether `ns` is loaded, or loads now. One of the agent's own pages that cannot be loaded is
// its own answer, never a page of defaults: it throws with the typed read's unread text (the
// commands read it through that read, requestread.h, which tells it and changes nothing).
bool loadsForGetter(CKVRInterface& cache, const QString& ns)
{
    const RetCode loaded = cache.initialize(ns);
    if (loaded == OK)
        return true;
    if (ns != ORVTOOLS_NS && ns != ORVTOOLS_SETTINGS_NS)
        return false;
    throw std::runtime_error(CGlobal::toCString(unreadText(unreadPage(cache, ns, loaded))).toStdString());
}

// The value of a typed member of a cached namespace, read with `get` after its type is checked
// (verifyType throws for a missing or mistyped member). Another namespace than the agent's pages
// that cannot be loaded gives the type's empty value; a name that is none of the six has no
// object, so that its members read as absent.
template <class T>
T readTyped(CKVRInterface& cache, const QString& ns, const QString& member, QVariant::Type type,
            T (CHIntent::*get)(QString, bool&) const)
{
    if (!loadsForGetter(cache, ns))
        return T();
    CHIntent none;
    CHIntent* cached = cache.selectNSObject(ns);
    CHIntent& object = cached ? *cached : none;
    cache.verifyType(object, member, type);
    bool ok = false;
    return (object.*get)(member, ok);
}

// For the member setters: whether a cached object holds `value` as its member, read with `get`;
// and the store of the value. Both refer to the setter's arguments.
template <class T>
std::function<bool(const CHIntent&)> holds(const QString& member, const T& value,
                                           T (CHIntent::*get)(QString, bool&) const)
{
    return [&member, &value, get](const CHIntent& object) {
        bool ok = false;
        return (object.*get)(member, ok) == value;
    };
}

template <class T>
std::function<void(CHIntent&)> storing(const QString& member, const T& value)
{
    return [&member, &value](CHIntent& object) { object.amm(member, value); };
}

// Nodes and lists are written whatever the cache holds.
bool neverHeld(const CHIntent&)
{
    return false;
}

// Whether `object` holds `member` with its value and type already (an object is never taken as
// held, as setHIntent never compares).
bool pageHolds(const CHIntent& object, const PageMember& member)
{
    if (member.node)
        return false;
    bool ok = false;
    switch (member.value.type()) {
    case QVariant::Bool:
        return object.type(member.member) == CHIntent::Bool && object.gb(member.member, ok) == member.value.toBool();
    case QVariant::Int:
        return object.type(member.member) == CHIntent::LongLong && object.gi(member.member, ok) == member.value.toInt();
    default:
        return object.type(member.member) == CHIntent::String
               && object.gs(member.member, ok) == member.value.toString();
    }
}

// Stores `member` into `object`, in place of a member of another type.
void store(CHIntent& object, const PageMember& member)
{
    object.removeMember(member.member);
    if (member.node)
        object.amm(member.member, member.node);
    else if (member.value.type() == QVariant::Bool)
        object.amm(member.member, member.value.toBool());
    else if (member.value.type() == QVariant::Int)
        object.amm(member.member, member.value.toInt());
    else
        object.amm(member.member, member.value.toString());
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

// One row of the cache: how a namespace is held, loaded and written. The members of the cache
// are reached through the row's functions, so one table serves every name.
struct CKVRInterface::NamespaceRow {
    QString name;
    bool CKVRInterface::*loaded;
    CHIntent& (*object)(CKVRInterface& cache);
    // Reads the namespace from the controller into its object.
    RetCode (*read)(CKVRInterface& cache);
    // Writes a member just stored in the object, in the form its resource takes: one member
    // patched, or the whole object where the resource is always written whole.
    RetCode (*writeMember)(CKVRInterface& cache, const QString& member, MemberType type);
    bool writesWhole;  // writeMember sends the whole object
    bool keptLoaded;   // unInitialize leaves it loaded
    // Creates the page from its initial values when its read finds none; null: not created.
    RetCode (*create)(CKVRInterface& cache) = nullptr;
    // Puts the object as the whole page; null: the page is not put whole.
    RetCode (*put)(CKVRInterface& cache) = nullptr;
    // The resource's name and sub name (CKVRAdapter::get).
    QString resource = QString();
    QString sub = QString();
};

const CKVRInterface::NamespaceRow* CKVRInterface::pr_row(const QString& ns)
{
    static const NamespaceRow rows[] = {
        {ORVTOOLS_NS, &CKVRInterface::m_orvToolsLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_agentRoot; },
         [](CKVRInterface& cache) {
             return cache.m_adapter.getORVToolsNS(cache.m_agentRoot, &cache.m_agentFault, &cache.m_agentBroken);
         },
         [](CKVRInterface& cache, const QString& member, MemberType type) {
             return cache.m_adapter.patchORVToolsNS(cache.m_agentRoot, member, type);
         },
         false, false,
         // The agent's page does not exist yet: created from its initial values.
         [](CKVRInterface& cache) { return cache.m_adapter.initORVToolsNS(cache.m_agentRoot); }},
        {ORVTOOLS_SETTINGS_NS, &CKVRInterface::m_settingsLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_agentSettings; },
         [](CKVRInterface& cache) {
             return cache.m_adapter.getORVToolsSettingsNS(cache.m_agentSettings, &cache.m_settingsFault,
                                                          &cache.m_settingsBroken);
         },
         [](CKVRInterface& cache, const QString& member, MemberType type) {
             return cache.m_adapter.patchORVToolsSettingsNS(cache.m_agentSettings, member, type);
         },
         false, false,
         [](CKVRInterface& cache) { return cache.m_adapter.initORVToolsSettingsNS(cache.m_agentSettings); }},
        {ORVTOOLS_SYSTEM_INVENTORY_NS, &CKVRInterface::m_systemInventoryLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_systemInventory; },
         [](CKVRInterface& cache) { return cache.m_adapter.getORVToolsSystemInventoryNS(cache.m_systemInventory); },
         [](CKVRInterface& cache, const QString&, MemberType) {
             return cache.m_adapter.putORVToolsSystemInventoryNS(cache.m_systemInventory);
         },
         true, false, nullptr,
         [](CKVRInterface& cache) { return cache.m_adapter.putORVToolsSystemInventoryNS(cache.m_systemInventory); },
         ORVTOOLS_SYSTEM_INVENTORY_NS.toLower()},
        {OS_SETTINGS_NS, &CKVRInterface::m_serverSettingsLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_serverSettings; },
         [](CKVRInterface& cache) { return cache.m_adapter.getOperatingSystemSettingsNS(cache.m_serverSettings); },
         [](CKVRInterface& cache, const QString& member, MemberType type) {
             return cache.m_adapter.patchOperatingSystemSettingsNS(cache.m_serverSettings, member, type);
         },
         false, false, nullptr, nullptr, OS_SETTINGS_NS.toLower(), OS_FWSETTINGS_NS},
        {OS_HXTASKSETTINGS_NS, &CKVRInterface::m_hxTaskSettingsLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_hxTaskSettings; },
         [](CKVRInterface& cache) { return cache.m_adapter.getHXTaskSettingsNS(cache.m_hxTaskSettings); },
         [](CKVRInterface& cache, const QString&, MemberType) {
             return cache.m_adapter.patchHXTaskSettingsNS(cache.m_hxTaskSettings);
         },
         true, true, nullptr, nullptr, OS_SETTINGS_NS.toLower(), OS_HXTASKSETTINGS_NS},
        // The agent's task list as the controller has it: the synchronisation copies the
        // appliance's into it, inside its hold.
        {ORVTOOLS_TASKSETTINGS_NS, &CKVRInterface::m_taskSettingsLoaded,
         [](CKVRInterface& cache) -> CHIntent& { return cache.m_taskSettings; },
         [](CKVRInterface& cache) { return cache.m_adapter.getTaskSettingsNS(cache.m_taskSettings); },
         [](CKVRInterface& cache, const QString& member, MemberType type) {
             return cache.m_adapter.patchTaskSettingsNS(cache.m_taskSettings, member, type);
         },
         false, true, nullptr,
         [](CKVRInterface& cache) { return cache.m_adapter.putTaskSettingsNS(cache.m_taskSettings); },
         ORVTOOLS_TASKSETTINGS_NS},
    };
    for (const NamespaceRow& row : rows) {
        if (row.name == ns)
            return &row;
    }
    return nullptr;
}

CKVRInterface::CKVRInterface(CKVRAdapter& adapter) : m_adapter(adapter) {}

CKVRInterface::~CKVRInterface() = default;

// ---- loading ------------------------------------------------------------------------------------

RetCode CKVRInterface::initialize(QString ns)
{
    const NamespaceRow* row = pr_row(ns);
    if (!row || this->*row->loaded)
        return OK;
    RetCode result = row->read(*this);
    if (result == REST_NO_CONTENT && row->create)
        result = row->create(*this);
    if (result == OK) {
        pr_noteRead(ns);
    } else if (takenFault(ns)) {
        pr_takeBroken(ns);
        result = OK;
    } else if (result == REST_NOT_FOUND) {
        m_adapter.clearKVRFileCache();
    }
    return result;
}

void CKVRInterface::unInitialize(QString ns)
{
    const NamespaceRow* row = pr_row(ns);
    if (row && !row->keptLoaded) {
        this->*row->loaded = false;
        m_readThisRun.remove(ns);
        m_controllerCopies.remove(ns);
    }
}

void CKVRInterface::beginFreshRun()
{
    m_adapter.forgetFinds();
    m_readThisRun.clear();
    m_controllerCopies.clear();
}

std::optional<PageFault> CKVRInterface::pageFault(const QString& ns) const
{
    if (ns == ORVTOOLS_NS)
        return m_agentFault;
    if (ns == ORVTOOLS_SETTINGS_NS)
        return m_settingsFault;
    return std::nullopt;
}

QSharedPointer<CHIntent> CKVRInterface::brokenPage(const QString& ns) const
{
    if (!pageFault(ns))
        return QSharedPointer<CHIntent>();
    const CHIntent& page = ns == ORVTOOLS_NS ? static_cast<const CHIntent&>(m_agentBroken) : m_settingsBroken;
    return QSharedPointer<CHIntent>(page.clone());
}

std::optional<PageFault> CKVRInterface::faultBeside(const QString& ns, const QString& member) const
{
    if (!pageFault(ns))
        return std::nullopt;
    return ns == ORVTOOLS_NS ? m_agentBroken.fault(member) : m_settingsBroken.fault(member);
}

void CKVRInterface::takeFault(const QString& ns, const QString& member)
{
    m_takenFaultPage = ns;
    m_takenFaultMember = member;
    // The page as the last read answered it is that read: no second read of it.
    if (takenFault(ns))
        pr_takeBroken(ns);
}

void CKVRInterface::endTakenFault()
{
    // The copy that broke its rules is never read past the SET that took it.
    if (pageFault(m_takenFaultPage))
        unInitialize(m_takenFaultPage);
    m_takenFaultPage.clear();
    m_takenFaultMember.clear();
}

std::optional<PageFault> CKVRInterface::takenFault(const QString& ns) const
{
    const std::optional<PageFault> fault = pageFault(ns);
    if (ns.isEmpty() || ns != m_takenFaultPage || !fault || fault->member != m_takenFaultMember)
        return std::nullopt;
    return fault;
}

void CKVRInterface::pr_takeBroken(const QString& ns)
{
    if (ns == ORVTOOLS_NS)
        m_agentRoot = m_agentBroken;
    else
        m_agentSettings = m_settingsBroken;
    pr_noteRead(ns);
}

bool CKVRInterface::pr_keepsRules(const QString& ns, const QList<PageMember>& members) const
{
    const auto keeps = [&members](auto page) {
        for (const PageMember& member : members)
            store(page, member);
        return !page.fault().has_value();
    };
    return ns == ORVTOOLS_NS ? keeps(m_agentRoot) : keeps(m_agentSettings);
}

bool CKVRInterface::isAgentPage(const QString& ns)
{
    return ns == ORVTOOLS_NS || ns == ORVTOOLS_SETTINGS_NS;
}

RetCode CKVRInterface::pr_readAfresh(const QString& ns)
{
    unInitialize(ns);
    return initialize(ns);
}

void CKVRInterface::pr_followLinksGeneration()
{
    // A page read before the links were dropped or the agent registered anew may be gone.
    if (m_adapter.linksGeneration() == m_linksGeneration)
        return;
    m_linksGeneration = m_adapter.linksGeneration();
    m_readThisRun.clear();
    m_controllerCopies.clear();
}

void CKVRInterface::pr_noteRead(const QString& ns)
{
    const NamespaceRow* row = pr_row(ns);
    if (!row)
        return;
    pr_followLinksGeneration();
    this->*row->loaded = true;
    m_refusedWrites.remove(ns);
    m_readThisRun.insert(ns);
    m_controllerCopies.insert(ns, row->object(*this).toJsonFromHIntent());
}

void CKVRInterface::pr_noteWritten(const QString& ns)
{
    m_readThisRun.remove(ns);
    m_controllerCopies.remove(ns);
}

// Reads `ns` for the synchronisation, unless this run has read it already and written nothing to
// it since: what it read then is what the controller holds. A read that succeeds is the
// namespace's load, as a first use would make it.
RetCode CKVRInterface::pr_reload(const QString& ns, const std::function<RetCode()>& read)
{
    pr_followLinksGeneration();
    if (m_readThisRun.contains(ns))
        return OK;
    const RetCode result = read();
    if (result == OK)
        pr_noteRead(ns);
    return result;
}

// Writes the cached object of `ns`, just replaced, unless it holds what this process last read
// from the controller or wrote there: that write would change nothing. A namespace with a refused
// write outstanding is always written, since the controller may lack the cached copy.
RetCode CKVRInterface::pr_writeWhole(const QString& ns, bool replaces, const std::function<RetCode()>& write)
{
    pr_followLinksGeneration();
    const QString content = selectNSObject(ns)->toJsonFromHIntent();
    const auto known = m_controllerCopies.constFind(ns);
    if (!m_refusedWrites.contains(ns) && known != m_controllerCopies.constEnd()
        && CHIntent::sameJsonContent(*known, content))
        return OK;
    pr_noteWritten(ns);
    const RetCode result = noteWholeWrite(m_refusedWrites, ns, write());
    pr_followLinksGeneration();
    if (result == OK && replaces)
        m_controllerCopies.insert(ns, content);
    return result;
}

CHIntent* CKVRInterface::selectNSObject(QString ns)
{
    const NamespaceRow* row = pr_row(ns);
    return row ? &row->object(*this) : nullptr;
}

RetCode CKVRInterface::syncTaskSettingsFromHX(CPagesHold& hold)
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
    agent.amm(TASK_SETTINGS, tasks);
    return hold.writeTaskSettings(agent, QStringLiteral("the appliance's task list into the agent's"))
        .visit([]() { return RetCode(OK); },
               [](const NotWritten& notWritten) {
                   ORVLOG(LOGTYPE_ERROR, notWritten.text(QStringLiteral("The next synchronisation copies it again.")));
                   return notWritten.code;
               });
}

// ---- whole namespaces ---------------------------------------------------------------------------

CORVToolsNS CKVRInterface::getORVToolsNS()
{
    // Never a page of defaults: unread, it throws (the typed read loads it first).
    loadsForGetter(*this, ORVTOOLS_NS);
    return m_agentRoot;
}

CORVToolsSettingsNS CKVRInterface::getORVToolsSettingsNS()
{
    loadsForGetter(*this, ORVTOOLS_SETTINGS_NS);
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

RetCode CKVRInterface::pr_writeChangedPage(const QString& ns, const CHIntent& changed, const QStringList& members,
                                           SentWrite& sent)
{
    if (members.isEmpty())
        return OK;
    CHIntent& object = *selectNSObject(ns);
    object = changed;
    return pr_patchMembers(ns, ns == ORVTOOLS_SETTINGS_NS ? ORVTOOLS_SETTINGS_NS.toLower() : QString(), members, sent);
}

RetCode CKVRInterface::pr_writeMembers(const QString& ns, const QList<PageMember>& members, SentWrite& sent)
{
    const RetCode loaded = initialize(ns);
    if (loaded != OK)
        return loaded;
    CHIntent& object = *selectNSObject(ns);
    QStringList names;
    for (const PageMember& member : members) {
        // What the page holds already is not sent again, unless the controller may lack it.
        if (!m_refusedWrites.contains(ns) && pageHolds(object, member))
            continue;
        store(object, member);
        names << member.member;
    }
    if (names.isEmpty())
        return OK;
    return pr_patchMembers(ns, ns == ORVTOOLS_SETTINGS_NS ? ORVTOOLS_SETTINGS_NS.toLower() : QString(), names, sent);
}

RetCode CKVRInterface::pr_patchMembers(const QString& ns, const QString& name, const QStringList& members,
                                       SentWrite& sent)
{
    pr_followLinksGeneration();
    const CHIntent& object = *selectNSObject(ns);
    QStringList others = object.getMemberList();
    for (const QString& member : members)
        others.removeAll(member);
    const QSharedPointer<CHIntent> source(object.clone());
    const QSharedPointer<CHIntent> body(new CHIntent());
    CHIntent::membersCopy(source, body, others);
    sent = {body->toJsonFromHIntent(), false};
    pr_noteWritten(ns);
    const RetCode result = m_adapter.putPatch(body.data(), name, REST_PATCH, QString());
    pr_followLinksGeneration();
    if (result != OK)
        m_refusedWrites.insert(ns);
    return result;
}

RetCode CKVRInterface::pr_writeWholePage(const QString& ns, const CHIntent& content, SentWrite& sent)
{
    const NamespaceRow* row = pr_row(ns);
    if (!row || !row->put)
        throw std::logic_error("the page " + ns.toStdString() + " is not written whole");
    CHIntent& object = row->object(*this);
    object = content;
    sent = {object.toJsonFromHIntent(), true};
    return pr_writeWhole(ns, true, [this, row] { return row->put(*this); });
}

RetCode CKVRInterface::pr_writeTaskList(const QString& ns, const QList<QSharedPointer<CHIntent> >& list,
                                        SentWrite& sent)
{
    if (ns != ORVTOOLS_TASKSETTINGS_NS && ns != OS_HXTASKSETTINGS_NS)
        throw std::logic_error("the page " + ns.toStdString() + " holds no task list");
    const RetCode written =
        pr_setMember(ns, TASK_SETTINGS, MEMBER_HINTENT_LIST, neverHeld, storing(TASK_SETTINGS, list));
    // The form the row writes: the appliance's whole page, merged; the agent's one member.
    const CHIntent& object = *selectNSObject(ns);
    if (ns == OS_HXTASKSETTINGS_NS) {
        sent = {object.toJsonFromHIntent(), false};
    } else {
        CHIntent body;
        bool ok = false;
        body.amm(TASK_SETTINGS, object.ghl(TASK_SETTINGS, ok));
        sent = {body.toJsonFromHIntent(), false};
    }
    return written;
}

RetCode CKVRInterface::pr_readBack(const QString& ns, QString& page)
{
    const NamespaceRow* row = pr_row(ns);
    if (!row)
        return GENERAL_FAILURE;
    if (isAgentPage(ns)) {
        // Read as every read takes it, never created: the hold's copy from now on. A page that
        // answers breaking its rules is that answer, as the controller gave it (pageFault tells).
        const RetCode read = row->read(*this);
        if (read == OK) {
            pr_noteRead(ns);
            page = row->object(*this).toJsonFromHIntent();
            return OK;
        }
        if (takenFault(ns))
            pr_takeBroken(ns);
        else
            pr_forget(ns);
        if (!pageFault(ns))
            return read;
        page = (ns == ORVTOOLS_NS ? static_cast<const CHIntent&>(m_agentBroken) : m_settingsBroken).toJsonFromHIntent();
        return OK;
    }
    pr_forget(ns);
    return m_adapter.getJson(row->resource, row->sub, page);
}

void CKVRInterface::pr_forget(const QString& ns)
{
    const NamespaceRow* row = pr_row(ns);
    if (!row)
        return;
    this->*row->loaded = false;
    m_readThisRun.remove(ns);
    m_controllerCopies.remove(ns);
}

// ---- members ------------------------------------------------------------------------------------
// A name that is none of the six has no object: its members read as absent, so that the value
// getters throw for it as for a missing member.

bool CKVRInterface::getBool(QString ns, QString member)
{
    return readTyped(*this, ns, member, QVariant::Bool, &CHIntent::gb);
}

int CKVRInterface::getInteger(QString ns, QString member)
{
    return readTyped(*this, ns, member, QVariant::LongLong, &CHIntent::gi);
}

double CKVRInterface::getNumber(QString ns, QString member)
{
    return readTyped(*this, ns, member, QVariant::Double, &CHIntent::gd);
}

QString CKVRInterface::getString(QString ns, QString member)
{
    return readTyped(*this, ns, member, QVariant::String, &CHIntent::gs);
}

bool CKVRInterface::hasMember(QString ns, QString member)
{
    if (!loadsForGetter(*this, ns))
        return false;
    const CHIntent* object = selectNSObject(ns);
    return object && object->hasMember(member);
}

QSharedPointer<CHIntent> CKVRInterface::getHIntent(QString ns, QString member)
{
    if (!loadsForGetter(*this, ns))
        return QSharedPointer<CHIntent>();
    const CHIntent* object = selectNSObject(ns);
    bool ok = false;
    return object ? object->gh(member, ok) : QSharedPointer<CHIntent>();
}

QList<QSharedPointer<CHIntent> > CKVRInterface::getHIntentList(QString ns, QString member)
{
    if (!loadsForGetter(*this, ns))
        return QList<QSharedPointer<CHIntent> >();
    const CHIntent* object = selectNSObject(ns);
    bool ok = false;
    return object ? object->ghl(member, ok) : QList<QSharedPointer<CHIntent> >();
}

// The common steps of the member setters: load the namespace, leave an unchanged value alone,
// store the new one in the cache and write it. `unchanged` tells whether the cached member already
// holds the new value; it is asked only for a member that exists, and not at all while the
// namespace has a refused write outstanding (the controller may then lack the cached value).
RetCode CKVRInterface::pr_setMember(const QString& ns, const QString& member, MemberType type,
                                    const std::function<bool(const CHIntent&)>& unchanged,
                                    const std::function<void(CHIntent&)>& store)
{
    const RetCode loaded = initialize(ns);
    if (loaded != OK)
        return loaded;
    const NamespaceRow* row = pr_row(ns);
    if (!row)
        return OK;
    CHIntent& object = row->object(*this);
    if (!m_refusedWrites.contains(ns) && object.hasMember(member) && unchanged(object))
        return OK;

    store(object);
    pr_noteWritten(ns);
    const RetCode result = row->writeMember(*this, member, type);
    if (result == REST_NOT_FOUND)
        m_adapter.clearKVRFileCache();
    // The new value stays in the cache either way; a refusal is remembered until the namespace
    // is read again or written whole.
    if (result != OK)
        m_refusedWrites.insert(ns);
    else if (row->writesWhole)
        m_refusedWrites.remove(ns);
    return result;
}

void CKVRInterface::pr_refuseSetterOfAHeldPage(const QString& ns)
{
    if (ns == OS_SETTINGS_NS || !pr_row(ns))
        return;
    throw std::logic_error("the page " + ns.toStdString()
                           + " is written only through a hold of the writers' lock (CPagesHold)");
}

RetCode CKVRInterface::setBool(QString ns, QString member, bool value)
{
    pr_refuseSetterOfAHeldPage(ns);
    return pr_setMember(ns, member, MEMBER_BOOL, holds(member, value, &CHIntent::gb), storing(member, value));
}

RetCode CKVRInterface::setInteger(QString ns, QString member, int value)
{
    pr_refuseSetterOfAHeldPage(ns);
    return pr_setMember(ns, member, MEMBER_INT, holds(member, value, &CHIntent::gi), storing(member, value));
}

RetCode CKVRInterface::setNumber(QString ns, QString member, double value)
{
    pr_refuseSetterOfAHeldPage(ns);
    // Two NaN are never equal: a NaN is always written.
    return pr_setMember(ns, member, MEMBER_DOUBLE, holds(member, value, &CHIntent::gd), storing(member, value));
}

RetCode CKVRInterface::setString(QString ns, QString member, QString value)
{
    pr_refuseSetterOfAHeldPage(ns);
    return pr_setMember(ns, member, MEMBER_STRING, holds(member, value, &CHIntent::gs), storing(member, value));
}

RetCode CKVRInterface::setHIntent(QString ns, QString member, QSharedPointer<CHIntent> value)
{
    pr_refuseSetterOfAHeldPage(ns);
    return pr_setMember(ns, member, MEMBER_HINTENT, neverHeld, storing(member, value));
}

RetCode CKVRInterface::setHIntentList(QString ns, QString member, QList<QSharedPointer<CHIntent> > value)
{
    pr_refuseSetterOfAHeldPage(ns);
    return pr_setMember(ns, member, MEMBER_HINTENT_LIST, neverHeld, storing(member, value));
}

void CKVRInterface::verifyType(CHIntent& object, QString member, QVariant::Type type)
{
    if (object.type(member) != static_cast<int>(type))
        throw std::runtime_error(
            CGlobal::toCString(QStringLiteral("Type mismatch when reading field %1 from Zirm").arg(member)).toStdString());
}
