#ifndef ORVZELT_ORVMAVOADAPTER_H
#define ORVZELT_ORVMAVOADAPTER_H

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include <memory>
#include <optional>

#include "engineworkfolder.h"
#include "global.h"
#include "hintent.h"
#include "retcode.h"
#include "safefiles.h"
#include "verifiedstaging.h"

class CKVRInterface;
class CORVToolsDeployResultNS;
class CORVToolsSystemInventoryNS;
class CStagingFolder;

// The agent's one door to the update engine, the program "x64/orvmavo_bin_x64" that STAGE copies
// from the baseline image into the staging directory. A command makes one adapter on its own
// stack and drops it when it ends; nothing shares it. The adapter checks the image and the staged
// engine, runs the engine (the inventory waited for, the installation detached), reads the
// engine's combined report into the applicable components and the content of the
// "SystemInventory" namespace, merges the installation's and the activation's results into that
// content, gathers the engine's logs and clears its database journals. It never frees the
// interface it is given.
//
// Order of use on one adapter: checkORVMAVOVersion once (it appends to the engine version), then
// the engine runs, whose TPM argument depends on that version; getInventoryResults reads only
// what readComponentsfromXML stored in this adapter, so it must run on the adapter that read the
// report.
//
// The engine that came with the image runs as root, so the adapter runs it only from the agent's
// own folder of a staging directory (CStagingFolder) that it is handed open: the value of a passed
// verification (CVerifiedStaging), or, in the offline environment where nothing is verified, the
// checked folder itself (offlineUnverified); and only once it holds the engine's checked work
// folder (useEngineWorkFolder), whose reports it reads through that open folder. To the engine
// that folder is the staging directory: it is started by its own name
// "<folder>/x64/orvmavo_bin_x64" with its real "x64" folder as working directory, once that path
// is seen to lead, through folders no other user can change and without a link, to the very
// folder held open; the input file is written through the descriptor and named by its path there.
// An adapter made from paths alone, or one for the results (resultsReader), runs nothing staged:
// its version query answers 41 and its runs 1 (logged at ERROR), and its log gathering takes the
// script beside the executable.
class CORVMAVOAdapter
{
public:
    // Stores its arguments; the engine version stays empty, the lists empty, the report flags
    // false. Sends nothing and starts nothing. Runs nothing from the staging directory.
    //   stagingDir  the staging directory as the engine knows it, the agent's own folder of the
    //               one the setting names (CStagingFolder::ownPath()); the engine is
    //               stagingDir + "/x64/orvmavo_bin_x64"
    //   sourcePath  the folder of the components and the bundle description handed to the engine
    //   offline     the offline environment: the combined report may lie in the engine's local
    //               report folder "/tmp/ORVMAVO/localhost/"
    CORVMAVOAdapter(QString stagingDir, QString sourcePath, CKVRInterface& interface, bool offline);
    // As above for the verified staging folder (its path()), whose engine and log script this
    // adapter runs from that very open folder (a descriptor of its own).
    CORVMAVOAdapter(const CVerifiedStaging& staging, QString sourcePath, CKVRInterface& interface, bool offline);
    // The offline environment's engine, which is not verified: the engine of the agent's own
    // folder of the checked staging directory runs from it; its log script does not (the one beside the executable does).
    // Only the commands' offline roads make one. Not open when the folder is not.
    static std::unique_ptr<CORVMAVOAdapter> offlineUnverified(const CStagingFolder& staging, QString sourcePath,
                                                              CKVRInterface& interface, bool offline);
    // The adapter whose gatherLogs serves the staging directory `stagingDir` online: the verified
    // folder's own when `verified` holds the value, else one made from the path alone (its log
    // gathering takes the script beside the executable).
    static std::unique_ptr<CORVMAVOAdapter> logGatherer(const std::optional<CVerifiedStaging>& verified,
                                                        const QString& stagingDir, CKVRInterface& interface);
    // The adapter for the deploy and activation results of the agent's own folder of the checked
    // staging directory (its ownPath() the staging directory and the source path): its files are
    // read and written in that open folder; nothing staged runs.
    static std::unique_ptr<CORVMAVOAdapter> resultsReader(const CStagingFolder& staging, CKVRInterface& interface,
                                                          bool offline);
    // The engine's work folder, checked by the command before the engine's first run: no engine
    // runs without it, and the engine's own reports are read through it.
    void useEngineWorkFolder(CEngineWorkFolder workFolder);
    ~CORVMAVOAdapter();
    CORVMAVOAdapter(const CORVMAVOAdapter&) = delete;
    CORVMAVOAdapter& operator=(const CORVMAVOAdapter&) = delete;

    // ---- image and engine checks -------------------------------------------------------------
    // The bundle description of `dir`: the first entry matching "bp*.xml" (case ignored, hidden
    // entries left out, folders counted, sorted by name ignoring case). True and its absolute
    // path; false with `path` unchanged when there is none (a missing folder holds none).
    bool getBPXMLFile(QString dir, QString& path);
    // TRUE WHEN `dir` IS NOT A BUNDLE (no bundle description; logged at ERROR), false when it is.
    bool isBRIXValid(QString dir);
    // The bundle's version text from the bundle description in the source path: the root's
    // single child "version", its attribute "value", then a blank and its attribute "revision"
    // when that is not empty. 0 and `version` set; 1 with `version` unchanged when there is no
    // description, it is not XML, or it has no single "version" element.
    int readBRIXVersion(QString& version);
    // Runs the staged engine with "-v" (working directory its folder, 5 minutes at most) and
    // reads "ORV Velta Manager <major>.<minor>..." from its answer; the exit code is not looked
    // at. OK (0) for version 7.4 or later (a bare major above 7 included); ORVMAVOVersionMismatch
    // (44) when older or not made out; ORVMAVOExecutionError (41) when the engine did not start or
    // did not finish (a crash included), or the adapter runs nothing staged. With two version
    // parts or more, major + "." + minor is appended to the engine version: call it once per
    // adapter.
    RetCode checkORVMAVOVersion();
    // `dir` := the engine's work directory "/tmp/ORVMAVO/"; always true, the flag is not read.
    bool getOrvmavoDirPath(bool flag, QString& dir);
    // The folder in which the engine writes its installation details, "/var/orv/log/localhost".
    static QString getDefaultDirectoryFilePath();
    // Logs its entry line and answers false. The commands test for a running engine with
    // CGlobal::checkForRunningORVMAVOInstance.
    bool isORVMAVORunning();

    // ---- the combined report and the staging inventory ----------------------------------------
    // Reads the one combined report "ORVMAVO_Combined_Report*.xml" of the staging directory, in
    // the folder the adapter holds open (else opened once by its path); offline, when there is
    // none, of "localhost" in the engine's work folder this adapter holds (useEngineWorkFolder),
    // opened through it and read only when it is a folder of root's that nobody else may write,
    // reached without a link (otherwise ERROR "The combined report in <folder> is not read:
    // <reason>"); without a work folder, or with no "localhost" in it, there is no report there.
    // A report is read as a regular file, never through a link. FALSE ON SUCCESS, TRUE ON FAILURE:
    // no report, several reports, a refused folder, or a report that is not XML.
    //   list        cleared first; then the applicable components, the very nodes this adapter
    //               keeps, each with the type the report's inventory gives its file name
    //   selfUpdate  set to true when an applicable component is the agent itself; never set
    //               to false
    // Also keeps the report's two flags and, when it says so, its failed-dependency components.
    bool readComponentsfromXML(QList<QSharedPointer<CHIntent> >& list, bool& selfUpdate);
    // Appends to `out` one inventory node per component ("ComponentFileName", "ComponentName",
    // "ComponentType", "VersionInBaseline", "InstalledVersion" - "NotInstalled" when empty -,
    // "RebootRequired"). Both counts are zeroed first; `rebootRequired` is only ever set to true,
    // by a "reboot_required" of "Yes" in any case. False when a component's "filename" or "name"
    // cannot be read as text; the other members read as empty text when missing.
    bool modifyListToInventoryKVRFormat(QList<QSharedPointer<CHIntent> > components,
                                        QList<QSharedPointer<CHIntent> >& out, int& softwareAndDriverCount,
                                        int& firmwareCount, bool& rebootRequired);
    // Writes the staging content of "SystemInventory" into `ns` from what readComponentsfromXML
    // stored in THIS adapter: counts as integers, flags as booleans, "NodeStatus" "ReadyToDeploy",
    // "ComponentInventory" and, when the report flagged them, "FailedDependencyComponents". With
    // nothing applicable "ComponentCount" 0 is the only member; a conversion that fails writes
    // nothing. Always 0.
    int getInventoryResults(CORVToolsSystemInventoryNS& ns);
    // Writes "componentMapping.xml" into the staging directory (the adapter's, never the setting
    // read again): a "ComponentMap" with one "Component" (file name and display name) per
    // component. False when the file cannot be opened (a link in its place included) or the list
    // is empty, which leaves the file empty.
    bool writeComponentMappingToXML(QList<QSharedPointer<CHIntent> > components);

    // ---- the engine's input file and runs ---------------------------------------------------------
    // The input-file text after "SOURCEPATH=": the source path, then for the inventory the lines
    // "ONFAILEDDEPENDENCY=OMITCOMPONENT", "COMBINED_REPORT=YES" and, offline, "REPORTDIR=" + the
    // staging directory, then the lines of the "Settings" object "InstallationOptions"
    // ("FORCEALL=YES" for software and firmware only, else "ROMONLY=YES" for firmware only,
    // "REWRITE=YES", "DOWNGRADE=YES"; none without the object). Each added line begins with a line
    // feed: the text never ends with one. The file is not written at all, and the engine not run
    // (ERROR "The engine input file is not written: the path <shown> holds a line break ..."), when
    // the source path or the staging directory holds a line break, a carriage return or a NUL
    // (lineValueFault): such a value would add lines of its own.
    QString prepareInputFileContents(bool forInventory);
    // The dry-run inventory, waited for up to two hours: asks the controller's TPM check, writes
    // the input file, runs "[TPM argument] -overridedb -inputfile <abs>", and after an engine result
    // of 2, 3 or 4 reads the combined report into `components` and `selfUpdate`
    // (readComponentsfromXML), a report that cannot be read making the result 5. The engine result:
    // 2 success, 3 success with a reboot required, 4 up to date, 5 to 7 the engine's failures, 1 not
    // run (input file not written, engine missing, crashed, out of time, or an exit code outside
    // the table; or the adapter runs nothing staged, and then nothing is asked or written). For
    // any result but 2 to 4 `components` and `selfUpdate` stay as they came. The input file is
    // deleted on every way out.
    RetCode stage(QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate);
    // Starts the installation detached: deletes the old input file, writes the new one (dry run:
    // "SILENT=YES\nDRYRUN=YES" alone), and runs "[TPM argument] [-ignore_warnings] -overridedb
    // -hideconsole -inputfile <abs> -s". 0 with the engine's process id in `pid`; 1, `pid`
    // untouched, when the adapter runs nothing staged (nothing read, asked or written), the input
    // file cannot be written or the engine does not start. The input file stays for the running
    // engine. The TPM rule applies only when "TpmByPassFlag" is set or the request came from the
    // management appliance ("OperationRequestor"), and only then is the controller asked. Throws std::runtime_error, starting nothing, when "OperationRequestor",
    // "TpmByPassFlag" or "IgnoreWarnings" is missing or of another type.
    int install(bool& dryRun, qint64& pid);
    // Runs the engine with `arguments` in its folder and waits up to `milliseconds` for it:
    // validateCommandResponse of its exit code; 1 when it did not start (the adapter runs nothing
    // staged included), did not finish in time (it is then killed) or crashed.
    RetCode runORVMAVO(QStringList& arguments, int milliseconds);
    // APPENDS "-s" TO `arguments`, then starts the engine detached in its folder: 0 with its process
    // id in `pid` (recorded as the engine, CGlobal::recordEngineProcess, under its absolute path);
    // 1, `pid` untouched, when it did not start.
    int runORVMAVODetached(QStringList& arguments, qint64& pid);
    // The engine's exit code as an engine result: 0 -> 2, 1 -> 3, 3 -> 4, 255 or -1 -> 5, 254 or
    // -2 -> 6, 253 or -3 -> 7, anything else (252, -4 and 2 included) -> 1.
    RetCode validateCommandResponse(int exitCode);
    // The exit code as the "NodeStatus" text: "Success", "SuccessRebootRequired", "UptoDate",
    // "GeneralFailure", "BadParameter", "FailedToRunComponent", "CommandFailed" (252, -4), else
    // "Unknown".
    QString convertToKVRNodeStatus(int exitCode);
    // The installation details file the engine writes: "/var/orv/log/localhost/ORVMAVO_InstallDetails.xml".
    static QString getPathToInstallDetailsXML();
    // TRUE ON FAILURE: something is at the details path and cannot be deleted (a folder, say).
    // False when the file was deleted or was not there.
    static bool removeInstallDetailsXML();

    // ---- deploy and activation results ----------------------------------------------------------
    // Merges the installation details file into `ns` (nothing is written to the controller):
    // "IsInstallerSuccess", "HasOmittedComponents", "RebootRequiredAfterDeploy" (engine result 3),
    // "NodeStatus" and "ComponentCount" (-3276890 when the file has none) first; then, per staged
    // component of "ComponentInventory" matched by file name against the results (a later result of
    // one name wins), "PreviousInstalledVersion", "InstalledVersion" ("NotInstalled" when empty),
    // its running "FirmwareComponentCount" or "SoftwareAndDriverComponentCount", and
    // "DeploymentResult" as the engine wrote it; an unmatched component gets only "DeploymentResult"
    // "ComponentNotSelectedForDeploy". The engine result of "NodeReturnCode" (1 when it is absent);
    // 1 with `ns` unchanged when the file is missing or not XML; 1, node members written, when `ns`
    // has no staged components.
    int updateDeployResults(CORVToolsSystemInventoryNS& ns);
    // Sets "NodeStatus" "Success" and turns every reboot-pending "DeploymentResult"
    // ("SuccessRebootRequired", "Success, reboot required to activate new version", any case) into
    // "Success". 0 when at least one changed, else 1 (also without staged components).
    int updateActivationResults(CORVToolsSystemInventoryNS& ns);
    // Fills a "DeployResults" node from the installation details file, naming the components by
    // the (adapter's) staging directory's component mapping file. 1 when the details file is
    // missing or not XML; else the engine result of "NodeReturnCode", 0 when it has none.
    int getDeploymentResults(CORVToolsDeployResultNS& ns);

    // ---- the engine's logs and journals ---------------------------------------------------------
    // Runs "gatherlogs.sh -silent" (5 minutes at most; its outcome is not looked at) from the
    // verified staging folder this adapter holds open when it holds one and the script is there,
    // else from the executable's folder, else not at all (WARN); then renames the first
    // "ORVMAVO_Logs_*.tar.gz" of the script's folder to prefix + "_" + its name and moves every
    // archive carrying that prefix into the work directory's "logs" folder, all in the folder as
    // it was opened. No script runs when the engine's work folder is not root's alone (WARN "The
    // engine's logs are not gathered. <refusal>"). Every outcome is only logged.
    void gatherLogs(QString prefix);
    // Deletes the engine's database journals ("*.pdb-wal", "*.pdb-shm") in `dir` and its subfolders.
    // The engine's work folder that this adapter holds is walked as it was checked and opened; any
    // other `dir` is entered only when it is a folder of the agent's user (root) that nobody else may write,
    // every folder on its way reached without a link (CSafeFolder::privateFolder); otherwise nothing
    // is touched, a WARN line says why, and the answer is false. A sub-folder is entered on the same
    // terms, never through a link. Only regular files of the agent's user go; links, other users'
    // files and every mode stay as they are. The outcome of the last step: the last journal removal
    // in `dir` when it enters no subfolder, else the call on the last one it entered; false when there was
    // nothing to remove.
    bool removeDbCacheFiles(QString dir);

private:
    friend class CORVMAVOAdapterTestPeer;

    // The entry line of an operation: "In CORVMAVOAdapter::<operation>():" and a line break.
    QString pr_entryLine(const char* operation) const;
    // The staging directory as an absolute path, as the engine is told it.
    QString pr_stagingFolder() const;
    // The engine's folder and program as absolute paths, for the log and the engine's identity.
    QString pr_engineFolder() const;
    QString pr_engineProgram() const;
    // Whether the staged engine may run (the adapter holds its folder open); logged at ERROR when not.
    bool pr_engineMayRun() const;
    // Whether `path` leads, through folders no other user can change and without a link, to the
    // very folder `held`; logged at ERROR when not.
    static bool pr_isHeldFolder(const QString& path, const CSafeFolder& held);
    // Runs the staged engine with `arguments` in its folder and waits up to `milliseconds`.
    ChildResult pr_runEngine(const QStringList& arguments, int milliseconds, qint64 outputCap) const;
    // Starts the staged engine detached in its folder; false when it did not start.
    bool pr_startEngine(const QStringList& arguments, qint64& pid) const;
    // The staging folder as the adapter holds it open, else opened by its path.
    CSafeFolder pr_openStagingFolder() const;
    // The plain XML tree of the regular file `name` of the open `folder` (never through a link);
    // null when it cannot be read.
    static QSharedPointer<CHIntent> pr_readXml(const CSafeFolder& folder, const QString& name);
    // Reading steps of the combined report: the folder that holds it, open, and its name.
    bool pr_findCombinedReport(CSafeFolder& folder, QString& name) const;
    // The engine's own report folder in the work folder (MISSING without a work folder).
    CSafeFolder pr_engineReportFolder(CSafeFolder::Walk& walk) const;
    void pr_readNeedsInstall(CHIntent& needsInstall, const CHIntent& report, QList<QSharedPointer<CHIntent> >& list,
                             bool& selfUpdate);
    void pr_readReportFlags(const CHIntent& report);
    void pr_readFailedDependencies(const CHIntent& report, const QString& path);
    // Steps of the engine runs.
    QString pr_inputFilePath() const;
    bool pr_writeInputFile(const QString& content) const;
    void pr_applyTpmRule(QStringList& arguments, QString& content) const;
    RetCode pr_runInventory(QStringList& arguments, QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate);
    // Steps of the deploy results.
    int pr_writeNodeResults(const CHIntent& details, CORVToolsSystemInventoryNS& ns);
    int pr_mergeComponentResults(CHIntent& details, CORVToolsSystemInventoryNS& ns, int result, const QString& path);
    // getDeploymentResults once the details file is read: `names` maps component files to the
    // names of the mapping file, which `mapped` says could be read.
    int pr_readDeploymentResults(CHIntent& details, const QHash<QString, QString>& names, bool mapped,
                                 const QString& path, CORVToolsDeployResultNS& ns);
    // Steps of the log gathering: the folder whose script runs (empty: none).
    QString pr_logScriptFolder() const;

    QString m_sourcePath;
    QString m_stagingDir;
    // The staging folder, open; not open for an adapter made from paths.
    CSafeFolder m_folder;
    // The engine may run from m_folder: it passed verification, or it is the offline environment's.
    bool m_mayRun = false;
    // m_folder passed verification: its log script may run too.
    bool m_verified = false;
    // The engine's work folder as the command checked it; no engine runs without it.
    std::optional<CEngineWorkFolder> m_workFolder;
    QString m_engineVersion;
    CKVRInterface& m_interface;
    QTime m_time;
    QList<QSharedPointer<CHIntent> > m_needsInstall;
    QList<QSharedPointer<CHIntent> > m_failedDependencies;
    bool m_hasFailedDependencies = false;
    bool m_hasOmittedComponents = false;
    bool m_offline = false;
};

#endif
