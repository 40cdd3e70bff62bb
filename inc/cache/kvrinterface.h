#ifndef ORVZELT_KVRINTERFACE_H
#define ORVZELT_KVRINTERFACE_H

#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "hxtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "orvtoolssysteminventoryns.h"
#include "pagefault.h"
#include "pageshold.h"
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
    // The first member that broke its page's rules at the last read of the agent's page `ns`
    // ("ORVZELT" or "Settings") that failed; none after a read that answered a valid page, or one
    // that failed for another reason.
    std::optional<PageFault> pageFault(const QString& ns) const;
    // That page as the controller answered it, its faulty member in it: a copy to show, never to
    // decide or write by; null when pageFault gives none.
    QSharedPointer<CHIntent> brokenPage(const QString& ns) const;
    // The first fault of that page past `member`: what a write of `member` alone leaves broken;
    // none when no other member breaks the page's rules.
    std::optional<PageFault> faultBeside(const QString& ns, const QString& member) const;
    // While a SET that writes `member` runs: the agent's page `ns` that answers breaking its rules
    // by that member (its first fault) is read as the controller gave it, the fault beside it
    // (takenFault), by every read of it, a hold's included. Any other fault stays unread. Taken
    // back by endTakenFault, which leaves such a page to be read again at its next use.
    void takeFault(const QString& ns, const QString& member);
    void endTakenFault();
    // The fault `ns` was read with, taken as answered (takeFault); none otherwise.
    std::optional<PageFault> takenFault(const QString& ns) const;
    CHIntent* selectNSObject(QString ns);
    // Copies the appliance's task list into the agent's ("tasksettings", put whole) inside `hold`:
    // the synchronisation's copy. 0 written (or nothing to change); 1 an appliance list that is
    // not usable (logged); else the code of the write that was not made (logged with why).
    RetCode syncTaskSettingsFromHX(CPagesHold& hold);

    // ---- whole namespaces -----------------------------------------------------------------
    CORVToolsNS getORVToolsNS();
    CORVToolsSettingsNS getORVToolsSettingsNS();
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    CHXTaskSettingsNS getHXTaskSettingsNS();
    int getORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& out);
    // Whole writes of "SystemInventory" and of the task lists are made through a hold
    // (CPagesHold::writeInventory, writeTaskSettings, writeTaskList), which answers each.
    // ---- members --------------------------------------------------------------------------
    // The agent's two pages ("ORVZELT", "Settings") are read through the typed read
    // (requestread.h) and written only through a hold (CPagesHold): for them the getters answer no
    // default when the page cannot be read (std::runtime_error, the read's unread text). The other
    // namespaces keep their defaults. The setters write only the appliance's server settings: every
    // other page is written through a hold, and a setter of one is refused (std::logic_error).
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

    // The present time as the pages keep it ("LastOperationTime", "InstalledStateTimestamp"): UTC,
    // "yyyy-MM-ddThh:mm:ssZ".
    static QString timeStamp();

    // ---- synchronisation with the management appliance --------------------------------------
    // Reads the agent's pages and, with `server`, the appliance's again, and writes from those reads
    // inside `hold`: the appliance's pending request taken over (syncOStoORVTools), the requestor,
    // the time stamp. Nothing is written when the hold's lock was not had (GENERAL_FAILURE).
    RetCode syncFromKVR(CPagesHold& hold, bool agent, bool server);
    // Takes the appliance's pending request over into the agent's "Settings" through the request's
    // one writer (row TakeOver), its state, baseline, version, message id, options and operation
    // mode in one patch, from every state but "Installing": an installation whose results are not
    // recorded keeps the request, and the appliance's request waits in its own page, untouched
    // (applianceRequestWaits), for the first synchronisation after the recording. It waits likewise
    // while another agent process's step is at work (CStepAtWork), whatever the state reads, for
    // the first synchronisation after that step has ended; and when the patch was not written (the
    // controller refused it, the request could not be read, the lock was not had): nothing of the
    // appliance's request is in the agent's then, its request stays as it was in its page for the
    // next synchronisation, and applianceRequestWaitsFor says why. 0 taken over; GENERAL_FAILURE
    // nothing pending or the request waits; the failed read's or write's code.
    RetCode syncOStoORVTools(CPagesHold& hold);
    // Whether the last synchronisation left the appliance's pending request waiting: while it does,
    // the requestor stays as it was and nothing is mirrored over the appliance's page.
    bool applianceRequestWaits() const { return m_applianceRequestWaits; }
    // What it waits for when that is another process's step at work ("Staging (process id
    // 4321)"), not an installation whose results are not recorded; else empty.
    QString applianceRequestWaitsFor() const { return m_applianceRequestWaitsFor; }
    // The code of the take-over that was not written at the last synchronisation (the controller
    // refused its patch, the request could not be read afresh, the lock was not had): the
    // appliance's request waits in its page for the next one, and no step may take the agent's old
    // request on in its place. OK otherwise.
    RetCode applianceTakeOverNotWritten() const { return m_takeOverNotWritten; }
    // Why it was not written, with what to do (NotWritten::text); empty when it was.
    QString applianceTakeOverRefusal() const { return m_takeOverRefusal; }
    int setInstallForceType(COperatingSystemSettingsNS& server, QSharedPointer<CHIntent>& options);
    RetCode setOperationRequestor(CPagesHold& hold);
    void setLastOperationTime(CPagesHold& hold);
    // The mirror of the agent's state that a step could not make (the appliance's page unread or
    // refusing it beside a written state): written by the synchronisation, inside `hold`, while the
    // request is the appliance's, in a state a step wrote, and the appliance's page, read in the hold,
    // still holds it (applianceDifference) with another state or message id; logged. Nothing goes
    // over an appliance's request that waits to be taken over.
    void mirrorOwedState(CPagesHold& hold);
    RetCode validateHXNameSpace();
    // This task's results from the agent's task list into the appliance's, inside `hold`: a list as
    // long as the appliance's, null at every other task. Not written: "Nothing to sync" (an index
    // outside the list, 1) or the write's answer.
    CWriteAnswer syncTaskSettingsToHX(CPagesHold& hold, int index);

    // ---- offline log upload ---------------------------------------------------------------
    RetCode gatherOfflineLogs(QString stagingDir);
    RetCode writeGatherlogsToBlob(int chunkCount, QString stagingDir);
    void revertBlobWrite();

private:
    friend class CPagesHold;
    // A hold's read of `ns` (one of the agent's pages) from the controller.
    RetCode pr_readAfresh(const QString& ns);
    // A hold's patch of `members` of the agent's page `ns`: stored in the cached object (those that
    // already hold their value left out, unless a refused write is outstanding) and sent in one
    // patch, whose body goes into `sent`. 0 when nothing was to send.
    RetCode pr_writeMembers(const QString& ns, const QList<PageMember>& members, SentWrite& sent);
    // A hold's patch of `members` of a page changed by hand, which becomes the cached object.
    RetCode pr_writeChangedPage(const QString& ns, const CHIntent& changed, const QStringList& members,
                                SentWrite& sent);
    // A hold's put of `content` as the whole page `ns` ("SystemInventory", "tasksettings"), which
    // becomes the cached object.
    RetCode pr_writeWholePage(const QString& ns, const CHIntent& content, SentWrite& sent);
    // A hold's write of `list` as "TaskSettings" of the task list `ns` (loaded), in its page's form.
    RetCode pr_writeTaskList(const QString& ns, const QList<QSharedPointer<CHIntent> >& list, SentWrite& sent);
    // A hold's read of `ns` again after a write whose answer was lost: the page as the controller
    // answers it, as JSON text in `page`. One of the agent's pages becomes the cached object, read
    // as every read takes it, or, answering a member that breaks its rules, is that answer
    // (pageFault tells) and read again at its next use; any other page, which may answer an empty
    // object no settings tree holds, is read into the cache at its next use.
    RetCode pr_readBack(const QString& ns, QString& page);
    // `ns` is read from the controller at its next use, whatever its row keeps.
    void pr_forget(const QString& ns);
    // A member setter of a page written only through a hold: std::logic_error.
    static void pr_refuseSetterOfAHeldPage(const QString& ns);
    // The agent's page `ns` whose last read broke its rules, as the controller answered it (its
    // faulty member in it), made the cached object, loaded.
    void pr_takeBroken(const QString& ns);
    // Whether the cached `ns` with `members` stored in it keeps the page's rules.
    bool pr_keepsRules(const QString& ns, const QList<PageMember>& members) const;
    // Whether `ns` is one of the agent's two pages.
    static bool isAgentPage(const QString& ns);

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
    // The one patch of the agent's pages: `members` of the cached object of `ns` (already
    // replaced) sent to the resource `name`, the body sent in `sent`.
    RetCode pr_patchMembers(const QString& ns, const QString& name, const QStringList& members, SentWrite& sent);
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
    // The first fault of the last read of each of the agent's pages that broke its rules.
    std::optional<PageFault> m_agentFault;
    std::optional<PageFault> m_settingsFault;
    // Each page as that read answered it: only a SET that mends the faulty member works from it.
    CORVToolsNS m_agentBroken;
    CORVToolsSettingsNS m_settingsBroken;
    // The page and member of takeFault; empty when none is taken.
    QString m_takenFaultPage;
    QString m_takenFaultMember;
    // The appliance's pending request was not taken over at the last synchronisation.
    bool m_applianceRequestWaits = false;
    QString m_applianceRequestWaitsFor;
    RetCode m_takeOverNotWritten = OK;
    QString m_takeOverRefusal;
    // The adapter's links generation that the two above belong to.
    quint64 m_linksGeneration = 0;
};

#endif
