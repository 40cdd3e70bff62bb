#ifndef ORVZELT_REPORT_H
#define ORVZELT_REPORT_H

#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

#include "hintent.h"
#include "requestread.h"
#include "retcode.h"
#include "safefiles.h"

class CKVRInterface;

// The form of the section that follows the status: the staged inventory, or the inventory with
// the results of an installation.
enum FormatType { FORMAT_INVENTORY = 0, FORMAT_DEPLOY_RESULTS = 1 };

// The deploy report's file name, in the "logs" folder of the work directory.
inline const QString DEPLOY_REPORT_FILE = QStringLiteral("orvzelt_deploy_results.txt");

// The text report an administrator reads: who manages the server, the task and request states,
// the staging directory, the baseline, the mode, the polling interval, the options and the next
// action to take, followed by the staged inventory or the installation's results. Every value is
// read through the process's namespace cache, which is never written and never freed here.
//
// One object serves one report: construct, printResults once, destroy.
//   STATUS:       CORVToolsReport(&interface, "", false).printResults(offline)
//   DEPLOYFINISH: CORVToolsReport(&interface, CORVToolsReport::deployReportPath(), true)
//                 .printResults(false), then look whether the file exists.
//
// printResults throws std::runtime_error as the interface's typed getters do (a status member
// absent or of another type in a loaded namespace, a summary member of another type); the caller
// catches it. All status values are read before the first line, so a status fault prints nothing
// and leaves a report file empty; a summary fault comes after the status section is out.
//
// Every line has one form: the label filled with '.' to 40 characters, ": ", the value filled with
// blanks to 40 characters; nothing is cut and the filling blanks stay at the line's end. The value
// (the controller's, the engine's) is shown with its unprintable characters escaped (shownValue),
// so that no value adds a line of its own or sends a terminal a sequence, and an address in it
// with its credentials masked (maskUrlPasswords), in the file as on the console.
class CORVToolsReport
{
public:
    // toFile: the lines go to a new file beside `filePath` (the folder is not made), which the
    // destructor puts in place whole, mode 0600 (CFileReplacement): a reader, a crash or a full
    // disk finds the earlier report or the new one, never a torn one. A file that cannot be made
    // is logged at ERROR "Failed to open %1 for writing" and every line is then dropped; one that
    // cannot be put in place "Failed to write %1". Otherwise the lines go to standard output.
    CORVToolsReport(CKVRInterface* interface, QString filePath, bool toFile);
    // Puts the report file in place.
    ~CORVToolsReport();
    CORVToolsReport(const CORVToolsReport&) = delete;
    CORVToolsReport& operator=(const CORVToolsReport&) = delete;

    // After printResults: the read's code when the request's state could not be read (the report
    // then shows "Deploy:could not be read" and no inventory), else OK.
    RetCode stateUnread() const { return m_stateUnread; }
    // After printResults: why the agent's own page ("ORVZELT") could not be read (the report then
    // shows its values as "could not be read"); none when it was read.
    const std::optional<RequestUnread>& agentPageUnread() const { return m_agentPageUnread; }

    // "<work directory>/logs/orvzelt_deploy_results.txt", the file DEPLOYFINISH writes.
    static QString deployReportPath();

    // The whole report: the status section, then by the request state (case ignored): "Staged",
    // "Installing" the inventory form; "Idle", "Pending", "Staging", "StageFailed" nothing; any
    // other state, an empty one included, the deploy-results form. withTaskStates adds the BIOS
    // and storage task states to "Task Status" (reading the task list, which the first time in a
    // process copies the appliance's list to the agent's).
    void printResults(bool withTaskStates);

    // ---- status section ------------------------------------------------------------------
    // A new status tree holding the defaults: empty texts, "Force Deploy" "No"; no member for
    // "Deploy Type", "Staging Directory", "Polling Interval In Minutes", "User Action Needed".
    void initializeReportContent();
    // Reads every status value into the status tree and sets the request state and requestor.
    void readStatusFields(bool withTaskStates);
    // Prints the status section: no title; the two appliance lines only under "ORVANE Halvex",
    // "Schedule" only when not empty, "User Action Needed" last.
    void displayStatusFields();
    // The next action for the request state (compared exactly), the agent's "Mode" and the
    // requestor (both case ignored); the first matching row wins. FALSE WHEN A TEXT WAS CHOSEN AND
    // WHEN NO ROW MATCHED (then `text` is left alone); TRUE WHEN A FAILED STATE FOUND NO TEXT IN
    // THE MESSAGE REGISTRY (missing or unreadable file, or no entry for the message id). Throws
    // for a missing "Mode" or, in a failed state, "MessageID".
    bool getUserActionNeededFromModeAndState(QString& text);
    // In a state whose next step stages (Idle, Pending, a failed one): the staging directory the
    // setting names, when the agent refuses it, as CStagingFolder::refusedAdvice tells it; the
    // next action follows it ("<refusal> Then: <next action>"). Empty otherwise.
    QString refusedStagingFolder() const;
    // The status lines of "ORVZELT" and of "Settings", from the page as read or, for a page that
    // answered with a member breaking its rules, as it answered (the broken member's line shows
    // its value as answered and the rule it breaks); each "could not be read" when its page did
    // not answer.
    void readAgentFields();
    void readRequestFields();
    // Notes a page that answered with a member breaking its rules, and takes its answered copy.
    void noteBroken(const RequestUnread& unread);
    // The broken member's line, when `labels` maps it (member -> label), as answered.
    void markBroken(const QString& page, const QList<QPair<QString, QString> >& labels);
    // What mends the broken page ("Settings" first): the SET that writes its member, or its
    // correction on the controller; empty when no page broke its rules.
    QString brokenPageAction() const;
    // The one output path: to the file as UTF-8 and "\n" (nothing when it is not open), or to
    // the console with a line break.
    void printReportMessage(QString line);
    void displayOneLine(QString label, QString value);
    // One line for the status tree's member `label`, read as text (empty when absent).
    void displayOneLineComponentReport(QString label);

    // ---- inventory and deploy-results section -------------------------------------------
    // A new report tree from "SystemInventory", holding only what the namespace has (flags as
    // "Yes"/"No"); every absent member is logged. True when any summary member looked for exists.
    bool readInventoryReport(FormatType format);
    // Prints the section from the report tree; only after readInventoryReport answered true.
    void displayInventoryReport(FormatType format);
    // Appends to the two lists copies of the software/driver and firmware components (type case
    // ignored), each with exactly the seven shown text members (empty where the component lacks
    // one); any other type is logged and left out. The lists are not emptied first.
    void createTypeList(QList<QSharedPointer<CHIntent> > components, QList<QSharedPointer<CHIntent> >& softwareAndDrivers,
                        QList<QSharedPointer<CHIntent> >& firmware);
    // Prints the report tree in the form of the "DeployResults" namespace under the title "Deploy
    // Results Report". printResults never calls it.
    void displayDeployResults();

private:
    friend class CORVToolsReportTestPeer;

    void pr_printTitle(const QString& title);
    // Whether "SystemInventory" has `member`; an absent one is logged.
    bool pr_inventoryHas(const QString& member);
    // Reads the boolean `member` of "SystemInventory" into the report tree as "Yes"/"No"; false
    // when the member is absent. `value` receives the boolean.
    bool pr_readFlag(const QString& member, bool& value);
    void pr_displayComponents(const QList<QSharedPointer<CHIntent> >& components, FormatType format);
    void pr_displayFailedDependencies(const QList<QSharedPointer<CHIntent> >& components);
    // The task states of the BIOS and storage tasks of the agent's task list.
    void pr_readTaskStates(QString& bios, QString& storage);
    // The "Resolution" of the request's message id in the message registry; true, logged, when
    // the registry gives nothing.
    bool pr_resolutionOfMessage(QString& text);

    CKVRInterface* m_interface;
    QSharedPointer<CHIntent> m_statusContent;
    QSharedPointer<CHIntent> m_reportContent;
    QString m_requestStatus;
    // The read's code when the request's state could not be read; OK otherwise.
    RetCode m_stateUnread = OK;
    QString m_requestor;
    // The two pages as the report read them; none when a page could not be read.
    std::optional<RequestStateFacts> m_request;
    std::optional<CORVToolsNS> m_agentPage;
    std::optional<RequestUnread> m_agentPageUnread;
    // A page that answered with a member breaking its rules: that member, and the page as it
    // answered.
    struct BrokenPage {
        QString page;
        PageFault fault;
        QSharedPointer<CHIntent> answered;
    };
    std::optional<BrokenPage> m_brokenSettings;
    std::optional<BrokenPage> m_brokenAgent;
    QString m_filePath;
    bool m_toFile;
    std::unique_ptr<CFileReplacement> m_file;
};

#endif
