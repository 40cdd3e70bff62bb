#ifndef ORVZELT_KVRINTERFACE_H
#define ORVZELT_KVRINTERFACE_H

#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>

#include "hxtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "orvtoolssysteminventoryns.h"
#include "retcode.h"
#include "tasksettingsns.h"

class CHIntent;
class CKVRAdapter;
enum MemberType : int;

// The agent's one access point to its settings: an in-memory copy of six controller namespaces,
// each loaded at its first use and written through at every change; the synchronisation with the
// management appliance; the upload of gathered offline logs. Copyable: a copy holds deep copies of
// the cached namespaces and shares the adapter.
class CKVRInterface
{
public:
    explicit CKVRInterface(CKVRAdapter& adapter);
    ~CKVRInterface();

    // The controller adapter the cache works through, for requests that are no namespace (the
    // TPM check, say).
    CKVRAdapter& getKVRAdapter() { return m_adapter; }

    // ---- loading --------------------------------------------------------------------------
    RetCode initialize(QString ns);
    void unInitialize(QString ns);
    // After a wait of any length (the service between two runs, an operator's answer): nothing
    // found or read before counts as current any more. The adapter forgets its finds, the next
    // synchronisation reads every namespace, and a whole write is sent whatever was read before.
    void beginFreshRun();
    // A wait came (an engine, the operator's answer, copies, the image): the request may have
    // changed on the controller since "Settings" was last read there, so the next write of its state
    // reads it afresh (requeststatewriter.h). Marks the beginning of a wait as well as its end, as
    // long as nothing reads "Settings" from the controller during the wait.
    void noteWait();
    // Whether "Settings" was read from the controller since the last wait (and since the process
    // began): a read the request's writer may use as it is.
    bool requestReadSinceWait() const;
    // Whether "Settings" was read from the controller under the writers' lock this process holds
    // now (CWritersLock): no other process can have written it since.
    bool requestReadUnderHold() const;
    // The same for "ORVZELT", the agent's own page.
    bool agentPageReadUnderHold() const;
    CHIntent* selectNSObject(QString ns);
    RetCode syncTaskSettingsFromHX();

    // ---- whole namespaces -----------------------------------------------------------------
    CORVToolsNS getORVToolsNS();
    CORVToolsSettingsNS getORVToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    CHXTaskSettingsNS getHXTaskSettingsNS();
    int getORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& out);
    RetCode setORVToolsNS(CORVToolsNS ns);
    RetCode setORVToolsSettingsNS(CORVToolsSettingsNS ns);
    RetCode setTaskSettingsNS(CTaskSettingsNS ns);
    RetCode setHXTaskSettingsNS(CHXTaskSettingsNS ns);
    RetCode setORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS ns);
    RetCode clearORVToolsSystemInventoryNS();
    // Writes `members` of the agent's "ORVZELT" or "Settings" page as `changed` holds them, in one
    // patch that carries those members alone: the controller keeps every other member as it is,
    // whoever wrote it. `changed` is the page as read under the writers' lock with this process's
    // changes put in; one that fails the page's validity rules is not sent (1). Nothing to send
    // gives 0. The cached object becomes `changed`.
    RetCode patchORVToolsMembers(const CORVToolsNS& changed, const QStringList& members);
    RetCode patchORVToolsSettingsMembers(const CORVToolsSettingsNS& changed, const QStringList& members);

    // ---- members --------------------------------------------------------------------------
    bool getBool(QString ns, QString member);
    int getInteger(QString ns, QString member);
    double getNumber(QString ns, QString member);
    QString getString(QString ns, QString member);
    bool hasMember(QString ns, QString member);
    QSharedPointer<CHIntent> getHIntent(QString ns, QString member);
    QList<QSharedPointer<CHIntent> > getHIntentList(QString ns, QString member);
    RetCode setBool(QString ns, QString member, bool value);
    RetCode setInteger(QString ns, QString member, int value);
    RetCode setNumber(QString ns, QString member, double value);
    RetCode setString(QString ns, QString member, QString value);
    RetCode setHIntent(QString ns, QString member, QSharedPointer<CHIntent> value);
    RetCode setHIntentList(QString ns, QString member, QList<QSharedPointer<CHIntent> > value);
    void verifyType(CHIntent& object, QString member, QVariant::Type type);
    // The members read most, each read with the getter of its type above (a missing or mistyped
    // member throws): "RequestStatus" of "Settings"; "StagingDirectory", "IsSelfUpdate" and
    // "ORVMAVOPID" (the installing engine's process id) of "ORVZELT".
    QString requestStatus();
    QString stagingDirectory();
    bool isSelfUpdate();
    int enginePid();

    // ---- synchronisation with the management appliance --------------------------------------
    RetCode syncFromKVR(bool agent, bool server);
    // Takes the appliance's pending request over into the agent's settings ("Pending", through the
    // request's one writer, row TakeOver), from every state but "Installing": an installation whose
    // results are not recorded keeps the request, and the appliance's request waits in its own page,
    // untouched (applianceRequestWaits), for the first synchronisation after the recording. It
    // waits likewise while another agent process's step is at work (CStepAtWork), whatever the
    // state reads, for the first synchronisation after that step has ended. 0 taken
    // over (each write tried, a failed one logged); GENERAL_FAILURE nothing pending or the request
    // waits; the read's code when the agent's request could not be read afresh (nothing written).
    RetCode syncOStoORVTools();
    // Whether the last synchronisation left the appliance's pending request waiting: while it does,
    // the requestor stays as it was and nothing is mirrored over the appliance's page.
    bool applianceRequestWaits() const { return m_applianceRequestWaits; }
    // What it waits for when that is another process's step at work ("Staging (process id 4321)"),
    // not an installation whose results are not recorded; else empty.
    QString applianceRequestWaitsFor() const { return m_applianceRequestWaitsFor; }
    int setInstallForceType(COperatingSystemSettingsNS& server, QSharedPointer<CHIntent>& options);
    RetCode setOperationRequestor();
    void setLastOperationTime();
    RetCode syncORVToolstoOS();
    // Whether the management appliance has asked for something else since the agent last saw its
    // request: the agent works on the appliance's request ("OperationRequestor"), and the
    // appliance's page, read afresh, holds another "InstallState" "State" than the one last seen
    // (the comparison syncORVToolstoOS makes after a state write). Reads only; false when the page
    // cannot be read.
    bool applianceChangedRequest();
    RetCode setHXState(COperatingSystemSettingsNS& fresh);
    static int compareOSSettingsNSState(COperatingSystemSettingsNS& a, COperatingSystemSettingsNS& b);
    static bool isOverWriteOSSettingsNSState(COperatingSystemSettingsNS& fresh, COperatingSystemSettingsNS& cached);
    RetCode validateHXNameSpace();
    RetCode syncTaskSettingsToHX(int index);

    // ---- offline log upload ---------------------------------------------------------------
    RetCode gatherOfflineLogs(QString stagingDir);
    RetCode writeGatherlogsToBlob(int chunkCount, QString stagingDir);
    void revertBlobWrite();

private:
    // What the appliance's page, read afresh into `fresh`, says of the request the agent works on.
    enum class ApplianceRequest { NotTheAppliances, Unreadable, Unchanged, Changed };
    ApplianceRequest pr_readApplianceRequest(COperatingSystemSettingsNS& fresh);
    // One row per cached namespace: name, object, loaded flag, reader and member writer.
    struct NamespaceRow;
    // The row of a namespace name; null for a name that is none of the six.
    static const NamespaceRow* pr_row(const QString& ns);
    // What every member setter does (see the definition); `unchanged` and `store` hold the typed part.
    RetCode pr_setMember(const QString& ns, const QString& member, MemberType type,
                         const std::function<bool(const CHIntent&)>& unchanged,
                         const std::function<void(CHIntent&)>& store);
    // A whole write of the cached object of `ns` with `write` (see the definition); `replaces`:
    // the write replaces the resource, so what it sent is the controller's copy afterwards.
    RetCode pr_writeWhole(const QString& ns, bool replaces, const std::function<RetCode()>& write);
    // A synchronisation's read of `ns` with `read` (see the definition).
    RetCode pr_reload(const QString& ns, const std::function<RetCode()>& read);
    // Records a successful read of `ns` into its cached object: loaded, current in this run, the
    // controller's copy known.
    void pr_noteRead(const QString& ns);
    // Records that `ns` was written: no longer current in this run, its controller copy unknown.
    void pr_noteWritten(const QString& ns);
    // The one patch of patchORVToolsMembers and patchORVToolsSettingsMembers: `members` of the
    // cached object of `ns` (already replaced) sent to the resource `name`.
    RetCode pr_patchMembers(const QString& ns, const QString& name, const QStringList& members);
    // Forgets what was read when the adapter's links changed since it was read.
    void pr_followLinksGeneration();

    COperatingSystemSettingsNS m_serverSettings;
    CORVToolsSettingsNS m_agentSettings;
    CORVToolsSystemInventoryNS m_systemInventory;
    CORVToolsNS m_agentRoot;
    CHXTaskSettingsNS m_hxTaskSettings;
    CTaskSettingsNS m_taskSettings;
    CKVRAdapter& m_adapter;
    // Loaded flags, in the order "ORVZELT", "Settings", "SystemInventory", "OrvServerSettings",
    // "hxtasksettings", "tasksettings".
    bool m_orvToolsLoaded = false;
    bool m_settingsLoaded = false;
    bool m_systemInventoryLoaded = false;
    bool m_serverSettingsLoaded = false;
    bool m_hxTaskSettingsLoaded = false;
    bool m_taskSettingsLoaded = false;
    // Namespaces with a write that the controller refused since they were last read: their cached
    // copy may hold values the controller lacks, so a setter writes even an unchanged value.
    QSet<QString> m_refusedWrites;
    // Namespaces read in this run and not written since: the synchronisation takes them as read.
    QSet<QString> m_readThisRun;
    // The JSON of each namespace as this process last read it from the controller or wrote it
    // whole there: a whole write of the same content is not sent again.
    QHash<QString, QString> m_controllerCopies;
    // "Settings" was read from the controller since the last noteWait or beginFreshRun.
    bool m_requestReadSinceWait = false;
    // The writers' lock hold "Settings" was last read from the controller under; 0 none.
    quint64 m_requestReadHold = 0;
    // The same for "ORVZELT".
    quint64 m_agentReadHold = 0;
    // The appliance's pending request was not taken over at the last synchronisation.
    bool m_applianceRequestWaits = false;
    QString m_applianceRequestWaitsFor;
    // The adapter's links generation that the two above belong to.
    quint64 m_linksGeneration = 0;
};

#endif
