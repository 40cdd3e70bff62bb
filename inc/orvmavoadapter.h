#ifndef ORVZELT_ORVMAVOADAPTER_H
#define ORVZELT_ORVMAVOADAPTER_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTime>

#include "hintent.h"
#include "retcode.h"

class CKVRInterface;
class CORVToolsSystemInventoryNS;

// The agent's one door to the update engine, the program "x64/orvmavo_bin_x64" that STAGE copies
// from the baseline image into the staging directory. A command makes one adapter on its own
// stack and drops it when it ends; nothing shares it. The adapter checks the image and the staged
// engine, and reads the engine's combined report into the applicable components and the content
// of the "SystemInventory" namespace. It never frees the interface it is given.
//
// Order of use on one adapter: checkORVMAVOVersion once (it appends to the engine version), then
// the engine runs; getInventoryResults reads only what readComponentsfromXML stored in this
// adapter, so it must run on the adapter that read the report.
class CORVMAVOAdapter
{
public:
    // Stores its arguments; the engine version stays empty, the lists empty, the report flags
    // false. Sends nothing and starts nothing.
    //   stagingDir  the staging directory; the engine is stagingDir + "/x64/orvmavo_bin_x64"
    //   sourcePath  the folder of the components and the bundle description handed to the engine
    //   offline     the offline environment: the combined report may lie in the engine's local
    //               report folder "/tmp/ORVMAVO/localhost/"
    CORVMAVOAdapter(QString stagingDir, QString sourcePath, CKVRInterface& interface, bool offline);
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
    // at. 0 for version 7.4 or later (a bare major above 7 included); 44 ORVMAVOVersionMismatch
    // when older or not made out; 41 ORVMAVOExecutionError when the engine did not start or did
    // not finish (a crash included). With two version parts or more, major + "." + minor is
    // appended to the engine version: call it once per adapter.
    RetCode checkORVMAVOVersion();
    // `dir` := the engine's work directory "/tmp/ORVMAVO/"; always true, the flag is not read.
    bool getOrvmavoDirPath(bool flag, QString& dir);
    // The folder in which the engine writes its installation details, "/var/orv/log/localhost".
    static QString getDefaultDirectoryFilePath();
    // Logs its entry line and answers false. The commands test for a running engine with
    // CGlobal::checkForRunningORVMAVOInstance.
    bool isORVMAVORunning();

    // ---- the combined report and the staging inventory ----------------------------------------
    // Reads the one combined report "ORVMAVO_Combined_Report*.xml" of the staging directory
    // (offline, when there is none, of "/tmp/ORVMAVO/localhost/"). FALSE ON SUCCESS, TRUE ON
    // FAILURE: no report, several reports, or a report that is not XML.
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
    // Writes "componentMapping.xml" into the "StagingDirectory" setting's folder: a "ComponentMap"
    // with one "Component" (file name and display name) per component. False when the file cannot
    // be opened (a link in its place included) or the list is empty, which leaves the file empty.
    // Throws as CKVRInterface::getString does.
    bool writeComponentMappingToXML(QList<QSharedPointer<CHIntent> > components);

private:
    friend class CORVMAVOAdapterTestPeer;

    // The entry line of an operation: "In CORVMAVOAdapter::<operation>():" and a line break.
    QString pr_entryLine(const char* operation) const;
    // The engine's folder and program, as absolute paths.
    QString pr_engineFolder() const;
    QString pr_engineProgram() const;
    // Reading steps of the combined report.
    bool pr_findCombinedReport(QString& path) const;
    void pr_readNeedsInstall(CHIntent& needsInstall, const CHIntent& report, QList<QSharedPointer<CHIntent> >& list,
                             bool& selfUpdate);
    void pr_readReportFlags(const CHIntent& report);
    void pr_readFailedDependencies(const CHIntent& report, const QString& path);

    QString m_sourcePath;
    QString m_stagingDir;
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
