#ifndef ORVZELT_KVRADAPTER_H
#define ORVZELT_KVRADAPTER_H

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <optional>

#include "hintent.h"
#include "pagefault.h"
#include "retcode.h"

class CORVToolsNS;
class CORVToolsSettingsNS;
class CTaskSettingsNS;
class CORVToolsSystemInventoryNS;
class CORVToolsDeployResultNS;
class COperatingSystemSettingsNS;
class CHXTaskSettingsNS;

// The value type with which one member of a namespace is copied into a single-member patch.
enum MemberType : int {
    MEMBER_BOOL = 0,
    MEMBER_INT = 1,          // the 64-bit value cut to 32 bits
    MEMBER_DOUBLE = 2,
    MEMBER_STRING = 3,
    MEMBER_LONGLONG = 4,
    MEMBER_HINTENT = 5,      // one child node
    MEMBER_HINTENT_LIST = 6  // a list of child nodes
};

// Where a registration stopped after its post, as the recovery file records it: what is left to
// do from that step on. The numbers are those of the file.
enum class RegistrationStep : int {
    None = 0,          // nothing failed
    Schemas = 1,       // the schemas
    Registries = 2,    // the message registries, then the schemas
    SettingsPage = 3,  // the Settings page onwards
    AgentPage = 4      // the new links, the agent's page onwards
};

// The agent's one road to the management controller. Every controller operation is one run of the
// controller's REST command-line tool, made here under the inter-process lock "orvrest.lock" with
// login and retries. The adapter also keeps the links it found on the controller in a small cache
// file beside the executable. One instance per process, owned by the application object.
class CKVRAdapter
{
public:
    // Fills the fields and makes the lock file when missing; contacts nothing and starts no process.
    explicit CKVRAdapter(QString appDir);
    ~CKVRAdapter();
    CKVRAdapter(const CKVRAdapter&) = delete;
    CKVRAdapter& operator=(const CKVRAdapter&) = delete;

    // ---- tool runs ------------------------------------------------------------------------
    // The inter-process lock, taken through the agent's lock-file helper (lockHeldLockFile, no
    // holder line): 0 taken / released; 1 when it cannot be taken (logged at ERROR with why) or
    // none is held. lockORVREST blocks while another process holds the lock. Re-entrant within the
    // process: a sequence of tool runs may hold it throughout, and only the unlock that matches
    // the outermost lock releases it. The lock file is "/var/run/orvrest.lock", in a folder that
    // must belong to root (or the agent's user) and be writable by nobody else, or there is no lock
    // (logged at ERROR). It is used only when it is a regular file of the agent's own user that no
    // one else may write; anything else at its name is replaced. Each hold opens it afresh, and a
    // lock file replaced while it was waited for is opened again before it counts as locked.
    int lockORVREST();
    int unlockORVREST();
    // One tool operation: the lock held throughout, a login when the tool asks for one, up to
    // three attempts for the results that may be transient. `output` gets the trimmed standard
    // output of the final tool run (empty when that run did not complete). An argument that does
    // not begin with "/" is refused (1, logged, nothing run), except the blob store's words.
    // What is logged of the tool's streams has its credentials masked and is cut at 64 KiB a run.
    RetCode runORVREST(QString command, QString argument, QByteArray& output);
    // The result of one run, read from its standard output.
    RetCode validateORVRESTReturnCode(QString command, QByteArray& output);
    // Logs in through the tool (called under the lock, from runORVREST); 0 success, 1 failure.
    // The links found stay as they are: a new session changes no href.
    int orvrestLogin();
    // Reads one URI with "rawget" and parses the JSON object of the answer into `out`. An answer
    // the settings tree cannot hold gives 1 (logged), never an exception; `out` is untouched
    // unless the result is 0.
    RetCode funcKVRGet(QString uri, QSharedPointer<CHIntent>& out);
    // The members of a controller collection: its "links" object's "Member" list. `ok` is false
    // when either is missing.
    static QList<QSharedPointer<CHIntent> > collectionMembers(const CHIntent& collection, bool& ok);
    // Reads the resource that `node` (a collection member, a link object) names with its "href".
    // False, with nothing read, when the node is null or holds no href; true otherwise, with
    // `href` set and the read's result in `read` (`resource` is set only when that is 0).
    bool readLinkedResource(const QSharedPointer<CHIntent>& node, QString& href, QSharedPointer<CHIntent>& resource,
                            RetCode& read);
    // A new payload file path in the application directory (nothing is created). The name holds
    // the time, the process id and a count of the process's names, so no two are the same.
    QString formPayloadFileName();
    // Under the lock, once per process: removes the payload files that a run killed during its
    // write left in the application directory.
    void removeOrphanedPayloadFiles();
    // A write command through a payload file, all under the lock: makes a fresh payload file
    // (O_EXCL, never through a link, readable by the owner only) holding every byte of `payload`,
    // runs the tool with `command` and the file's path, and deletes the file whatever the run
    // returned. A payload that cannot be written whole (or holds a NUL) gives 1 and sends nothing.
    RetCode runORVRESTWithPayload(QString command, QString payload);
    // The same, with the standard output of the final tool run in `output`.
    RetCode runORVRESTWithPayload(QString command, QString payload, QByteArray& output);

    // ---- link cache file --------------------------------------------------------------------
    // Sets key := value in the link cache; unless `defer`, writes the whole cache to the file.
    bool writeToKVRFileCache(QString key, QString& value, bool defer);
    // Loads the file into the link cache unless loaded; true, with `value` set, when key is there.
    bool readFromKVRFileCache(QString key, QString& value);
    // Forgets the link cache and the discovered links in memory.
    void unInitialize();
    // unInitialize, then deletes the cache file; the result of the delete. What this process
    // found by its own providers walk and firmware read is forgotten too (forgetFinds), and the
    // links' generation moves on.
    bool clearKVRFileCache();
    // The synchronisation's drop: the file and the links in memory go as with clearKVRFileCache,
    // but this process's own finds stay, so that the links are settled again without asking the
    // controller. Nothing a process finds changes while it runs a command; the walk that settled
    // them is the run's one discovery.
    bool clearKVRFileCacheKeepingFinds();
    // Forgets what this process found by its last successful providers walk and the firmware
    // version it read: the next walk and the next check ask the controller again. For a process
    // that goes on after a wait of any length (the service between its runs, an operator's answer).
    void forgetFinds();
    // Moves on whenever the links may have changed under this process (a drop other than the
    // synchronisation's, a registration): what was read before may no longer be on the controller.
    quint64 linksGeneration() const { return m_linksGeneration; }
    // Reads a JSON file into `out`. Returns false on success and true on failure (out untouched).
    bool getHIntentFromJSONFile(QString path, CHIntent& out);

    // ---- provider discovery and registration --------------------------------------------------
    // What a walk of the providers collection found; each link only with its found flag.
    struct ProviderFinds {
        QString providerUrl;
        QString agentLink;
        QString providerType;
        QString serverSettingsLink;
        bool agentFound = false;
        bool serverSettingsFound = false;
    };
    // Walks the providers collection: the agent's resource (href ending in "/orvzelt", taken only
    // with its "Type") and the appliance's server settings (href ending in "/orvserversettings"),
    // each from the first matching resource of a provider, later providers winning. Only what is
    // found is assigned. The result of the last read: 0 when every read succeeded, found or not.
    // Once a walk has succeeded, its finds answer every later walk of the process, until they are
    // forgotten (forgetFinds, clearKVRFileCache, a registration).
    RetCode getKVRLinksForORVToolsAndOSSettings(QString& providerUrl, QString& agentLink, QString& providerType,
                                                QString& serverSettingsLink);
    // Whether the agent's provider is registered: from the link cache, else by a walk whose provider
    // URL (empty too) is then cached at once. False when the walk fails. Never throws.
    bool doesORVZELTNameSpaceExists();
    // The walk into the adapter's links and provider type; on success the non-empty ones go into
    // the link cache (deferred). The walk's result.
    RetCode readProviderDataFromKVR();
    // The walk, keeping only the server-settings link; nothing cached, the ready flag untouched.
    RetCode updateOSSettingsLinks();
    // Settles the server-settings link once per process (from the cache, else by a walk).
    // Throws std::runtime_error "Failed to interact with ZIRM" when the walk fails; an empty link
    // is only logged.
    void initializeORVServerSettingNS();
    // initializeORVServerSettingNS, then whether the server-settings link is known. May throw.
    bool checkOSSettingsExists();
    // Settles the agent's namespace link once per process, registering the agent as a provider
    // when the controller does not list it, and finishes a registration recorded in the recovery
    // file. The registration runs only while this process holds the writers' lock (writerslock.h):
    // under its own hold, or a guard taken for it as the run's wait allows. Throws
    // std::runtime_error when the links cannot be found or the agent cannot register, another
    // process holding the writers' lock among them (the text names it and what to do).
    void initializeORVZELTNS();
    // initializeORVZELTNS, then the "Type" of the agent's resource. May throw.
    QString getORVZELTProviderType();
    // Posts the provider entry "../schemas/ORVZELTProvider.json"; the tool's result, or 1 without
    // a request when the file is missing or not JSON.
    RetCode registerORVToolsNS();
    // Create the agent's page and its Settings page from their installed initial values; 1 when
    // the file cannot be read, else the result of the whole write.
    RetCode initORVToolsNS(CORVToolsNS& ns);
    RetCode initORVToolsSettingsNS(CORVToolsSettingsNS& ns);
    // Puts the English, then (after a 0) the Japanese message registry; the last upload's result.
    // A file that is missing or not JSON fails its upload with 1, without a request.
    RetCode registerMessageCatalog();
    // Puts the schemas of the agent's page, Settings and SystemInventory, each after a 0 of the one
    // before; 0 or the failed upload's result (1 for a file that is missing or not JSON).
    RetCode registerSchemas();
    // Finishes a registration recorded in the recovery file: the registries (unless only the
    // schemas were missing), then the schemas; the file goes when both are done.
    void initMsgCtgAndSchema();
    // Deletes the agent's provider found by a walk, and drops the link cache whatever happens.
    // The tool's result; 1 without any request when no provider of the agent was found.
    RetCode deregisterORVToolsNS();

    // ---- namespace resources --------------------------------------------------------------------
    // The resource of (name, sub): name "orvserversettings" starts from the server-settings link,
    // with sub appended ("hxtasksettings" in any case becomes "tasksettings"); any other name
    // starts from the agent's link, with name appended when not empty (sub unused). Resolving the
    // links may throw std::runtime_error, before any request.
    //
    // Sends {"path": resource, "body": *body} with `command` ("rawput" or "rawpatch"); the
    // tool's result.
    RetCode putPatch(CHIntent* body, QString name, QString command, QString sub);
    // Reads the resource into `out` (replacing its members) when the read gives 0; `out` stays as
    // it was otherwise. 1 without a request when the link is not known.
    RetCode get(QString name, CHIntent& out, QString sub);
    // Reads the resource as the controller answers it: its JSON object as text in `json`, an empty
    // object too (which no settings tree holds). 1 without a request when the link is not known,
    // and for an answer that holds no JSON object.
    RetCode getJson(QString name, QString sub, QString& json);
    // Copies `member` from `from` into `to` with the getter and setter of `type`; whether the
    // getter could read it (a type outside the enumeration copies nothing and gives false).
    bool copySingleMemberFromHIntent(CHIntent& from, CHIntent& to, QString member, MemberType type);

    // Readers of the agent's ORVZELT, Settings and tasksettings namespaces: the object is replaced
    // only by an answer that passes its validity rules; otherwise 19 for an absent resource, else
    // 1. A failed read of ORVZELT or Settings also drops the link cache; an answer of either that
    // breaks its rules leaves its first fault in `fault` when given (reset otherwise).
    RetCode getORVToolsNS(CORVToolsNS& ns, std::optional<PageFault>* fault = nullptr,
                          CORVToolsNS* brokenCopy = nullptr);
    RetCode getORVToolsSettingsNS(CORVToolsSettingsNS& ns, std::optional<PageFault>* fault = nullptr,
                                  CORVToolsSettingsNS* brokenCopy = nullptr);
    RetCode getTaskSettingsNS(CTaskSettingsNS& ns);
    // Plain readers: the read's result, the object unchanged on failure.
    RetCode getORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& ns);
    RetCode getORVToolsDeployResultNS(CORVToolsDeployResultNS& ns);
    RetCode getOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns);
    RetCode getHXTaskSettingsNS(CHXTaskSettingsNS& ns);
    // Whole writes ("rawput"). The validated ones send nothing for an object that fails its rules
    // (1; for ORVZELT and Settings the link cache is dropped too). A 404 (55) drops the link cache,
    // except for tasksettings.
    RetCode putORVToolsNS(CORVToolsNS& ns);
    RetCode putORVToolsSettingsNS(CORVToolsSettingsNS& ns);
    RetCode putTaskSettingsNS(CTaskSettingsNS& ns);
    RetCode putORVToolsSystemInventoryNS(CORVToolsSystemInventoryNS& ns);
    RetCode putORVToolsDeployResultNS(CORVToolsDeployResultNS& ns);
    // Single-member patches: the body holds only `member`, read from the object with `type`; 1
    // without a request when it cannot be read.
    RetCode patchORVToolsNS(CORVToolsNS& ns, QString member, MemberType type);
    RetCode patchORVToolsSettingsNS(CORVToolsSettingsNS& ns, QString member, MemberType type);
    RetCode patchTaskSettingsNS(CTaskSettingsNS& ns, QString member, MemberType type);
    RetCode patchOperatingSystemSettingsNS(COperatingSystemSettingsNS& ns, QString member, MemberType type);
    // The appliance's whole task list, patched onto its tasksettings resource.
    RetCode patchHXTaskSettingsNS(CHXTaskSettingsNS& ns);

    // ---- controller checks and virtual media ----------------------------------------------------
    // The controller's firmware version, such as 2.30 for "Zirm 4 v2.30 ...": from the link cache
    // when it holds one (no request), else from the first manager, and then kept in the cache file
    // at once. A version this process has read already (from either) stands in for the manager
    // until it is forgotten (forgetFinds). 0 with `version` set; 25 when the managers collection
    // answers 401 (the data-center lock); 1 on any other failure, `version` untouched.
    RetCode getZirmFirmwareVersion(float& version);
    // Whether the controller may be used: 0; the error of getZirmFirmwareVersion; 24 when the
    // firmware is older than 2.30.
    RetCode ZirmversionAndQVLcheck();
    // 0 when the first computer system has a trusted module whose status is "PresentEnabled";
    // 26 when the systems collection answers 401; 1 otherwise.
    RetCode tpmCheck();
    // The path of the controller's virtual DVD resource: searched for once per adapter, then
    // remembered. 0 with `path` set; otherwise `path` is left as it was and the result is the
    // code of the failed read that ended the search, or 1 when no DVD resource was found.
    RetCode getVirtualMediaPath(QString& path);
    // Inserts the image at `imageUrl` into the virtual DVD drive: 0; 1 when the drive cannot be
    // found; 28 when the controller refuses another connection; else the tool's result.
    RetCode mountISOViaZIRM(QString imageUrl);
    // Ejects the image from the virtual DVD drive: 1 when the drive cannot be found, else the
    // tool's result.
    RetCode disMountISO();
    // The image now in the virtual DVD drive ("" when none): 0 with `image` set; 1 when the drive
    // cannot be found, else the read's code, `image` untouched.
    RetCode insertedImage(QString& image);
    // The href of the first computer system: 0; the read's code when the systems collection cannot
    // be read; 1 when it lists no member with an href.
    RetCode getSystemsLinks(QString& link);

#ifdef ORVZELT_TEST_HOOKS
    // Test builds only: the cache file path of adapters constructed from now on (empty: the
    // default beside the executable). Tests of one executable run beside each other and must
    // not share the file in the test binary's folder.
    static void setCacheFilePathForTests(const QString& path);
#endif

private:
    friend class CKVRAdapterTestPeer;

    void initORVRESTLock();
    void uninitORVRESTLock();
    // Makes the lock file at m_lockPath when missing (see lockORVREST); logged when it cannot.
    void pr_makeLockFile();
    // One run of the tool with `arguments`; false, with the reason logged, when it did not start or
    // finish.
    bool pr_runTool(const QStringList& arguments, QByteArray& out, QByteArray& err);
    // One attempt of runORVREST: a run, and a login with a second run when the tool asks for one.
    // The result of the attempt's last completed run, `previous` when none completed; a result
    // other than 0 has the run's streams logged.
    RetCode pr_attemptORVREST(const QString& command, const QStringList& arguments, QByteArray& output,
                              RetCode previous);
    // Logs in and runs again; 23 when the login fails, `previous` when the run does not complete.
    RetCode pr_loginAndRerun(const QString& command, const QStringList& arguments, QByteArray& output, QByteArray& err,
                             RetCode previous);
    // The tool used a host login of its own: the agent logs in explicitly (the result only logged).
    void pr_followAutoLogin();
    // An installed data file ("../schemas/...") as an absolute path under the application directory.
    QString pr_appFile(const QString& relativePath) const;
    // Sends {"path": destination, "body": the tree of an installed JSON file} with `command`, the
    // tool's output in `output`; a file that is missing or not JSON gives 1 without a request.
    RetCode pr_sendFile(const QString& command, const QString& relativePath, const QString& destination,
                        QByteArray& output);
    RetCode pr_sendFile(const QString& command, const QString& relativePath, const QString& destination);
    // Posts the provider entry; `created` gets the href of the entry the controller made, as its
    // answer names it ("Location:"), or stays empty.
    RetCode pr_postProviderEntry(QString& created);
    // Undoes a registration that failed after its post: deletes the entry the post made (and no
    // other), then drops the link cache. 1 without a request when the entry is not known.
    RetCode pr_undoRegistration(const QString& created);
    // Registers the agent once the writers' lock is held (this process's hold, or one taken for the
    // registration), when a look under it still finds no provider. Throws, registering nothing,
    // when the lock cannot be had: another process holds it.
    void pr_registerUnderWritersLock();
    // The agent's link and provider type from the link cache, else by a walk. Throws when the
    // walk fails.
    void pr_findAgentLink();
    // Posts the provider entry and completes the registration; throws when the post fails, or,
    // after undoing it, when the registration cannot be completed.
    void pr_register();
    // After the post: finds the new links, writes the two pages, uploads registries and schemas.
    // The step that failed, or None.
    RegistrationStep pr_completeRegistration();
    // The agent's page and its Settings page from their initial values, while m_creatingPages.
    RegistrationStep pr_writeFirstPages();
    // Undoes the post (or records the step for recovery) and throws the registration's error.
    [[noreturn]] void pr_abandonRegistration(RegistrationStep failedStep, const QString& created);
    // Writes the recovery file with the step at which a registration failed.
    void pr_writeRecoveryFile(RegistrationStep step);
    // The walk, or the finds of the process's last successful walk while they are kept.
    RetCode pr_walkOnce(ProviderFinds& finds);
    // Resolves the links (may throw) and builds the resource path of (name, sub); `known` tells
    // whether the link it starts from is known.
    QString pr_resourcePath(const QString& name, const QString& sub, bool& known);

    QString m_appDir;                  // the executable's directory: payload files, "../schemas/"
    QString m_orvrestPath;             // the REST tool
    QString m_orvrestWorkDir;          // its working directory
    QString m_orvzeltNSLink;           // href of the agent's namespace resource (".../orvzelt")
    QString m_osSettingsLink;          // href of the appliance's server settings (".../orvserversettings")
    QString m_providerType;            // "Type" of the agent's namespace resource
    QString m_virtualMediaPath;        // the controller's DVD virtual-media resource
    bool m_virtualMediaPathKnown;      // m_virtualMediaPath has been found
    QString m_cacheFilePath;           // the link cache file
    CHIntent m_kvrFileCache;           // the link cache in memory
    bool m_kvrFileCacheLoaded;         // the cache file has been read into m_kvrFileCache
    bool m_osSettingsReady;            // the server-settings link is settled in this process
    bool m_orvzeltNSReady;             // the agent's registration is settled in this process
    bool m_creatingPages = false;      // a registration is writing the agent's first pages
    // What this process found itself; kept across the synchronisation's drop of the link cache.
    ProviderFinds m_lastWalk;          // the last successful providers walk
    bool m_walked = false;             // m_lastWalk holds one
    QString m_firmwareVersion;         // the firmware version text read, "" when none yet
    quint64 m_linksGeneration = 0;     // see linksGeneration
    QString m_lockPath;                // "/var/run/orvrest.lock"
    int m_lockFd;                      // the held lock file, -1 when none
    int m_lockDepth = 0;               // how many times this process holds the lock
};

#endif
