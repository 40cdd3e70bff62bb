#ifndef ORVZELT_KVRADAPTER_H
#define ORVZELT_KVRADAPTER_H

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include "hintent.h"
#include "retcode.h"

// The agent's one road to the management controller. Every controller operation is one run of the
// controller's REST command-line tool, made here under the inter-process lock "orvrest.lock" with
// login and retries. The adapter also keeps the links it found on the controller in a small cache
// file beside the executable. One instance per process, owned by the application object.
class CKVRAdapter
{
public:
    // Fills the fields and opens the lock file; contacts nothing and starts no process.
    explicit CKVRAdapter(QString appDir);
    ~CKVRAdapter();
    CKVRAdapter(const CKVRAdapter&) = delete;
    CKVRAdapter& operator=(const CKVRAdapter&) = delete;

    // ---- tool runs ------------------------------------------------------------------------
    // The inter-process lock: 0 taken / released, 1 when there is no lock file or flock fails.
    // lockORVREST blocks while another process holds the lock.
    int lockORVREST();
    int unlockORVREST();
    // One tool operation: the lock held throughout, a login when the tool asks for one, up to
    // three attempts for the results that may be transient. `output` gets the trimmed standard
    // output of the final tool run (empty when that run did not complete).
    RetCode runORVREST(QString command, QString argument, QByteArray& output);
    // The result of one run, read from its standard output.
    RetCode validateORVRESTReturnCode(QString command, QByteArray& output);
    // Logs in through the tool (called under the lock, from runORVREST); 0 success, 1 failure.
    // Every login drops the link cache, in memory and on disk.
    int orvrestLogin();
    // Reads one URI with "rawget" and parses the JSON object of the answer into `out`.
    RetCode funcKVRGet(QString uri, QSharedPointer<CHIntent>& out);
    // A new payload file path in the application directory (nothing is created).
    QString formPayloadFileName();
    // A write command through a payload file: names a fresh payload file, writes `payload` to it
    // (readable by the owner only), runs the tool with `command` and the file's path, and deletes
    // the file whatever the run returned. The file is written and deleted outside the lock.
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
    // unInitialize, then deletes the cache file; the result of the delete.
    bool clearKVRFileCache();
    // Reads a JSON file into `out`. Returns false on success and true on failure (out untouched).
    bool getHIntentFromJSONFile(QString path, CHIntent& out);

    // ---- provider discovery and registration --------------------------------------------------

    // ---- namespace resources --------------------------------------------------------------------

    // ---- controller checks and virtual media ----------------------------------------------------
    // The controller's firmware version, such as 2.30 for "Zirm 4 v2.30 ...": from the link cache
    // when it holds one (no request), else from the first manager, and then kept in the cache file
    // at once. 0 with `version` set; 25 when the managers collection answers 401 (the data-center
    // lock); 1 on any other failure, `version` untouched.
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
    // One run of the tool with `arguments`; false when it did not start or finish.
    bool pr_runTool(const QStringList& arguments, QByteArray& out, QByteArray& err);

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
    int m_lockFd;                      // the open lock file, -1 when none
};

#endif
