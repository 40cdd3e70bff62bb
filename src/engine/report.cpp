// CORVToolsReport: the status report of STATUS and the deploy report of DEPLOYFINISH.

#include "report.h"

#include <QDir>
#include <QStringList>

#include <stdexcept>

#include <sys/stat.h>

#include "agentmode.h"
#include "bootuptime.h"
#include "deploystatus.h"
#include "global.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "orvtoolssysteminventorymembers.h"
#include "outsidevalues.h"
#include "requestread.h"
#include "stagingfolder.h"
#include "stepatwork.h"
#include "tasksettingsmembers.h"

static const char kOrvLogSource[] = "src/report";

namespace {

const int FIELD_WIDTH = 40;
const QChar LABEL_FILL = QLatin1Char('.');
const QChar VALUE_FILL = QLatin1Char(' ');

const QString LOGS_FOLDER = QStringLiteral("logs");
// The deploy report shows the request's settings: for root's eyes only.
const mode_t REPORT_FILE_MODE = 0600;
const QString APPLIANCE_MANAGER = QStringLiteral("ORVANE Halvex");
const QString ADMINISTRATOR_MANAGER = QStringLiteral("OS Administrator");
const QString YES = QStringLiteral("Yes");
// A value of a page that could not be read.
const QString UNREAD = QStringLiteral("could not be read");
const QString NO = QStringLiteral("No");

// Labels of the status section, in the order they print.
const QString L_MANAGER = QStringLiteral("System Update Manager");
const QString L_MANAGER_URL = QStringLiteral("Update Manager URL");
const QString L_DEPLOY_TYPE = QStringLiteral("Deploy Type");
const QString L_TASK_STATUS = QStringLiteral("Task Status");
const QString L_STAGING_DIRECTORY = QStringLiteral("Staging Directory");
const QString L_BASELINE_URI = QStringLiteral("Baseline URI");
const QString L_BASELINE_VERSION = QStringLiteral("Baseline Version");
const QString L_MODE = QStringLiteral("Mode of Operation");
const QString L_POLLING_INTERVAL = QStringLiteral("Polling Interval In Minutes");
const QString L_FORCE_DEPLOY = QStringLiteral("Force Deploy");
const QString L_OPTIONAL_COMPONENTS = QStringLiteral("Optional Components");
const QString L_SCHEDULE = QStringLiteral("Schedule");
const QString L_USER_ACTION = QStringLiteral("User Action Needed");

// Titles of the second section.
const QString T_INVENTORY = QStringLiteral("Inventory Report");
const QString T_SOFTWARE_AND_DRIVERS = QStringLiteral("Software and Driver Components");
const QString T_FIRMWARE = QStringLiteral("Firmware Components");
const QString T_FAILED_DEPENDENCIES = QStringLiteral("FailedDependencyComponents");
const QString T_DEPLOY_RESULTS = QStringLiteral("Deploy Results Report");
// The second section's other labels are the names of the members it shows.

const QString REASON_SENTENCE = QStringLiteral("Following components or libraries are not installed on the system");
// The label of each missing component or library under the sentence.
const int REASON_INDENT = 30;

// The seven members a component copy holds, in the order they are copied.
const QStringList COPIED_MEMBERS{INVENTORY_COMPONENT_FILE_NAME,        INVENTORY_COMPONENT_NAME,
                                 INVENTORY_DEPLOYMENT_RESULT,          INVENTORY_INSTALLED_VERSION,
                                 INVENTORY_PREVIOUS_INSTALLED_VERSION, INVENTORY_REBOOT_REQUIRED,
                                 INVENTORY_VERSION_IN_BASELINE};

// Whether a row holds before or after the server has booted since the installation
// (rebootedSinceInstallation); asked for an installed request only.
enum class SinceInstallation { Any, Rebooted };
// Whether a row holds only while no agent process claims the request's step (CStepAtWork): the
// state then tells where an interrupted run left the request, not that it is in progress.
enum class StepClaim { Any, NoneAtWork };

// One row of the next-action table. An empty mode list matches any mode (isMode); `applianceOnly`
// asks for the appliance as requestor. The table takes the state's exact spelling only ("staged"
// has no row), where the choice of the components section ignores case. Every command a text names
// accepts the request in that state (ACTIVATE only before the reboot).
struct UserActionRow {
    DeployStates states;
    QStringList modes;
    bool applianceOnly;
    const char* text;
    SinceInstallation since = SinceInstallation::Any;
    StepClaim claim = StepClaim::Any;
};

// clang-format off
const QList<UserActionRow> USER_ACTIONS{
    {DeployStatus::Idle, {}, true, "Wait for the service to start the operation or execute any command to update the Status"},
    {DeployStatus::Idle, {}, false,
     "To perform the firmware updates import the server to Halvex. Create a server profile with a firmware baseline "
     "and apply the profile to the server"},
    {DeployStatus::Pending, {ORVTOOLS_MODE_ONDEMAND}, false,
     "Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components"},
    {DeployStatus::Staging, {}, false,
     "No ORV ZELT process works on the staging: the next command's recovery settles it", SinceInstallation::Any,
     StepClaim::NoneAtWork},
    {DeployStatus::Staging, {}, false, "Staging is in progress and will take several minutes to complete"},
    {DeployStatus::Staged, {ORVTOOLS_MODE_ONDEMAND, ORVTOOLS_MODE_AUTOSTAGE}, false,
     "Execute \"deploy\" or \"deployreboot\" command to deploy the components"},
    {DeployStatus::Installing, {}, false, "Deploy is in progress, user needs to wait for the operation to complete"},
    // Rebooted since the installation: ACTIVATE refuses, and in an automatic mode the service verifies.
    {DeployStatus::InstalledPendingReboot, {ORVTOOLS_MODE_ONDEMAND}, false,
     "Execute verify command: the system has rebooted since the installation", SinceInstallation::Rebooted},
    {DeployStatus::InstalledPendingReboot, {}, false, "None", SinceInstallation::Rebooted},
    {DeployStatus::InstalledPendingReboot, {ORVTOOLS_MODE_ONDEMAND, ORVTOOLS_MODE_AUTOSTAGE, ORVTOOLS_MODE_AUTODEPLOY},
     false, "Execute \"activate\" or \"deployreboot\" command to reboot the system to activate the components"},
    {DeployStatus::Activating, {ORVTOOLS_MODE_ONDEMAND}, false,
     "Execute verify command after the system gets rebooted"},
    // In the other modes the service takes these on by itself.
    {DeployStatus::Pending | DeployStatus::Staged | DeployStatus::InstalledPendingReboot | DeployStatus::Activating,
     {}, false, "None"},
    {DeployStatus::Activated, {}, false, "None. Activation is complete and node is updated with the current baseline"},
};
// clang-format on

// Whether `value` spells one of `states` exactly.
bool isExactlyOneOf(const QString& value, DeployStates states)
{
    const std::optional<DeployStatus> named = deployStatusFromText(value);
    return named && states.contains(*named) && value == deployStatusText(*named);
}

bool modeIsOneOf(const QString& mode, const QStringList& modes)
{
    for (const QString& listed : modes) {
        if (isMode(mode, listed))
            return true;
    }
    return modes.isEmpty();
}

QString yesNo(bool value)
{
    return value ? YES : NO;
}

QString textOf(const CHIntent& node, const QString& member)
{
    bool ok = false;
    return node.gs(member, ok);
}

int integerOf(const CHIntent& node, const QString& member)
{
    bool ok = false;
    return node.hasMember(member) ? node.gi(member, ok) : 0;
}

QSharedPointer<CHIntent> childOf(const QSharedPointer<CHIntent>& node, const QString& member)
{
    bool ok = false;
    return node ? node->gh(member, ok) : QSharedPointer<CHIntent>();
}

bool flagOf(const CHIntent& node, const QString& member)
{
    bool ok = false;
    return node.gb(member, ok);
}

}  // namespace

// The status labels are preset before anything else, so every line the status section prints has a
// value. Only a file report opens its replacement file here; a failed open is just logged, and
// printReportMessage then drops every line instead of writing it.
CORVToolsReport::CORVToolsReport(CKVRInterface* interface, QString filePath, bool toFile)
    : m_interface(interface), m_filePath(filePath), m_toFile(toFile)
{
    initializeReportContent();
    if (!m_toFile)
        return;
    m_file.reset(new CFileReplacement(m_filePath));
    if (!m_file->isOpen())
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to open %1 for writing").arg(m_filePath));
}

// The file report reaches disk only here, when the replacement is committed with mode 0600. A
// report whose file never opened commits nothing, and a failed commit is only logged.
CORVToolsReport::~CORVToolsReport()
{
    if (m_file && m_file->isOpen() && !m_file->commit(REPORT_FILE_MODE))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to write %1").arg(m_filePath));
}

// Built as <engine tmp dir>/logs/<DEPLOY_REPORT_FILE>, using absolute paths at both levels.
QString CORVToolsReport::deployReportPath()
{
    return QDir(CGlobal::g_engineTmpDir.absoluteFilePath(LOGS_FOLDER)).absoluteFilePath(DEPLOY_REPORT_FILE);
}

// The status section always prints. The second section depends on the request state. Staged or
// Installing gets the inventory format. Idle, Pending, Staging and StageFailed get nothing more.
// Any other state, such as InstalledPendingReboot or Activated, gets the deploy-results format.
void CORVToolsReport::printResults(bool withTaskStates)
{
    readStatusFields(withTaskStates);
    displayStatusFields();
    // What follows depends on the state: nothing is shown on a guess.
    if (m_stateUnread != OK)
        return;

    FormatType format = FORMAT_DEPLOY_RESULTS;
    if (isDeployStatusOneOf(m_requestStatus, {DeployStatus::Staged, DeployStatus::Installing}))
        format = FORMAT_INVENTORY;
    else if (isDeployStatusOneOf(m_requestStatus, {DeployStatus::Idle, DeployStatus::Pending, DeployStatus::Staging,
                                                   DeployStatus::StageFailed}))
        return;
    // If the inventory page holds none of the members the format reads, even the section title is
    // left out.
    if (readInventoryReport(format))
        displayInventoryReport(format);
}

// ---- status section -------------------------------------------------------------------------

void CORVToolsReport::initializeReportContent()
{
    // A fresh tree each call. Force Deploy starts at "No" and only readRequestFields turns it to
    // "Yes". Labels not preset here (Deploy Type, Staging Directory, Polling Interval, User
    // Action) are set only on the paths that write them.
    m_statusContent = QSharedPointer<CHIntent>(new CHIntent());
    for (const QString& label : {L_MANAGER, L_MANAGER_URL, L_TASK_STATUS, L_BASELINE_URI, L_BASELINE_VERSION, L_MODE,
                                 L_OPTIONAL_COMPONENTS, L_SCHEDULE})
        m_statusContent->amm(label, QString());
    m_statusContent->amm(L_FORCE_DEPLOY, NO);
}

// The order matters. Task states, then both pages, then the manager and task-status lines, then
// the remaining fields, and last the user action. That last step needs the pages read and the
// broken-page records noted by noteBroken.
void CORVToolsReport::readStatusFields(bool withTaskStates)
{
    QString biosState;
    QString storageState;
    // Without task states, both stay empty and print as "N/A" in the Task Status line.
    if (withTaskStates)
        pr_readTaskStates(biosState, storageState);

    // Each page is read for itself: what one says is shown when the other could not be read, and
    // each value of a page that could not be read is shown as such, never as a default.
    m_stateUnread = readRequestState(*m_interface)
                         .visit(
                             [this](const RequestStateFacts& request) {
                                 // m_request and m_requestStatus are set only for a page that was
                                 // read whole. Readers test m_request, not the status text, to
                                 // tell a valid page.
                                 m_request = request;
                                 m_requestStatus = request.state;
                                 return RetCode(OK);
                             },
                             [this](const RequestUnread& unread) {
                                 // A page that broke a member's rule is kept as answered, so its
                                 // values can still be shown with the faulty member named.
                                 noteBroken(unread);
                                 return unread.code;
                             });
    // The agent page is read even when the request page failed, because each page is shown for
    // itself. The visitor's return value is not used.
    readAgentPage(*m_interface)
        .visit(
            [this](const CORVToolsNS& page) {
                m_agentPage = page;
                return 0;
            },
            [this](const RequestUnread& unread) {
                m_agentPageUnread = unread;
                noteBroken(unread);
                return 0;
            });
    bool ok = false;
    // A page that breaks one member's rule is shown as it answered, that member named.
    const CHIntent* agentPage = m_agentPage ? &*m_agentPage : m_brokenAgent ? m_brokenAgent->answered.data() : nullptr;
    if (agentPage)
        m_requestor = agentPage->gs(ORVTOOLS_OPERATION_REQUESTOR, ok);
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("State = %1 Update Manager = %2").arg(shownValue(m_requestStatus), shownValue(m_requestor)));

    if (!agentPage) {
        m_statusContent->amm(L_MANAGER, UNREAD);
    } else if (CGlobal::sameWord(m_requestor, ORVTOOLS_REQUESTOR_APPLIANCE)) {
        m_statusContent->amm(L_MANAGER, APPLIANCE_MANAGER);
        // The appliance's page as it is: a member it lacks (an older appliance's) shows empty.
        const COperatingSystemSettingsNS request = m_interface->getOperatingSystemSettingsNS();
        const QString applianceUri = request.gs(SERVER_APPLIANCE_URI, ok);
        if (!applianceUri.isEmpty())
            m_statusContent->amm(L_MANAGER_URL, maskAddressValue(applianceUri));
        m_statusContent->amm(L_DEPLOY_TYPE, request.gs(SERVER_INSTALL_TYPE, ok));
    } else {
        m_statusContent->amm(L_MANAGER, ADMINISTRATOR_MANAGER);
    }

    // If the requestor is the member that broke the page's rule, the manager line is replaced by
    // the fault text.
    markBroken(ORVTOOLS_NS, {{ORVTOOLS_OPERATION_REQUESTOR, L_MANAGER}});
    const QString na = QStringLiteral("N/A");
    // The deploy part comes from the valid state, else the broken page's answer, else "could not
    // be read". It is written to the label first so that markBroken can replace it before the
    // combined line is built.
    QString deployState = UNREAD;
    if (m_request)
        deployState = m_requestStatus;
    else if (m_brokenSettings)
        deployState = textOf(*m_brokenSettings->answered, SETTINGS_REQUEST_STATUS);
    m_statusContent->amm(L_TASK_STATUS, deployState);
    markBroken(ORVTOOLS_SETTINGS_NS, {{SETTINGS_REQUEST_STATUS, L_TASK_STATUS}});
    // Example: a BIOS task in state S, no storage task, and deploy state Staged give "Bios:S;
    // LocalStorage:N/A; Deploy:Staged". The deploy part is read back from the label just written.
    m_statusContent->amm(L_TASK_STATUS, QStringLiteral("Bios:") + (biosState.isEmpty() ? na : biosState) +
                                            QStringLiteral("; LocalStorage:") +
                                            (storageState.isEmpty() ? na : storageState) + QStringLiteral("; Deploy:") +
                                            textOf(*m_statusContent, L_TASK_STATUS));
    readAgentFields();
    readRequestFields();

    QString action;
    // A page that breaks a member's rule is mended first.
    if (const QString mend = brokenPageAction(); !mend.isEmpty()) {
        m_statusContent->amm(L_USER_ACTION, mend);
        return;
    }
    // Both pages are needed past this point. getUserActionNeededFromModeAndState and
    // refusedStagingFolder dereference m_agentPage and m_request without checking them.
    if (!m_request || !m_agentPage) {
        // The next action follows from the request and the mode: neither is guessed.
        m_statusContent->amm(L_USER_ACTION, UNREAD);
        return;
    }
    // true only when a failed state's message could not be resolved from the registry. A table
    // row, or a state with no row, returns false.
    const bool registryGaveNothing = getUserActionNeededFromModeAndState(action);
    const QString refused = refusedStagingFolder();
    // Combined as follows. A refused folder alone replaces an empty or unresolved action;
    // otherwise it comes first, joined by " Then: ". With no refusal and an unresolved registry,
    // the label keeps what it had.
    if (!refused.isEmpty())
        action = registryGaveNothing || action.isEmpty() ? refused : refused + QStringLiteral(" Then: ") + action;
    if (!registryGaveNothing || !refused.isEmpty())
        m_statusContent->amm(L_USER_ACTION, action);
}

// Asked only for Idle, Pending and the failed states, in their exact spelling. The folder is taken
// from the valid agent page, so the caller must have read that page.
QString CORVToolsReport::refusedStagingFolder() const
{
    // Where the next step stages into the folder the setting names (a new request, one to stage,
    // or a failed one to request again), a folder the agent refuses would stop it: what is wrong
    // with it and what to do comes first. A staged set lies in the folder already: DEPLOY tells.
    const DeployStates staging = DeployStatus::Idle | DeployStatus::Pending | failedDeployStates();
    if (!isExactlyOneOf(m_requestStatus, staging))
        return QString();
    bool ok = false;
    return CStagingFolder(m_agentPage->gs(ORVTOOLS_STAGING_DIRECTORY, ok)).refusedAdvice();
}

void CORVToolsReport::readAgentFields()
{
    // The same fallback as for the requestor. With no page at all, each of its three lines shows
    // as unread, not as a default.
    const CHIntent* page = m_agentPage ? &*m_agentPage : m_brokenAgent ? m_brokenAgent->answered.data() : nullptr;
    if (!page) {
        for (const QString& label : {L_STAGING_DIRECTORY, L_MODE, L_POLLING_INTERVAL})
            m_statusContent->amm(label, UNREAD);
        return;
    }
    bool ok = false;
    m_statusContent->amm(L_STAGING_DIRECTORY, page->gs(ORVTOOLS_STAGING_DIRECTORY, ok));
    m_statusContent->amm(L_MODE, page->gs(ORVTOOLS_MODE, ok));
    // As text: a broken member's line is text too.
    m_statusContent->amm(L_POLLING_INTERVAL, QString::number(page->gi(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, ok)));
    markBroken(ORVTOOLS_NS, {{ORVTOOLS_STAGING_DIRECTORY, L_STAGING_DIRECTORY},
                             {ORVTOOLS_MODE, L_MODE},
                             {ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, L_POLLING_INTERVAL}});
}

void CORVToolsReport::readRequestFields()
{
    // A valid request's settings page, else the broken settings page as answered, else all four
    // lines show as unread.
    const CHIntent* page =
        m_request ? &m_request->settingsPage : m_brokenSettings ? m_brokenSettings->answered.data() : nullptr;
    if (!page) {
        for (const QString& label : {L_BASELINE_URI, L_BASELINE_VERSION, L_FORCE_DEPLOY, L_OPTIONAL_COMPONENTS})
            m_statusContent->amm(label, UNREAD);
        return;
    }
    m_statusContent->amm(L_BASELINE_URI, maskAddressValue(textOf(*page, SETTINGS_URI_BASELINE)));
    // A valid page is read as every reader takes it (a member of another type throws); a broken
    // one as it answered.
    const QString version = m_request ? m_request->baselineVersion() : textOf(*page, SETTINGS_URI_BASELINE_VERSION);
    // An empty version, as before staging fills it, prints as "Waiting for staging".
    m_statusContent->amm(L_BASELINE_VERSION, version.isEmpty() ? QStringLiteral("Waiting for staging") : version);

    bool ok = false;
    const QSharedPointer<CHIntent> options = page->gh(SETTINGS_INSTALLATION_OPTIONS, ok);
    // Either the rewrite or the downgrade option counts as a forced deploy. A missing options node
    // leaves the preset "No".
    if (options && (flagOf(*options, INSTALL_OPTION_REWRITE) || flagOf(*options, INSTALL_OPTION_DOWNGRADE)))
        m_statusContent->amm(L_FORCE_DEPLOY, YES);

    const QSharedPointer<CHIntent> optional = page->gh(SETTINGS_OPTIONAL_COMPONENTS, ok);
    if (optional) {
        QStringList on;
        // Only the flags that are set are listed, in this order and joined by commas without
        // blanks; none set gives "None". A missing node keeps the preset empty value.
        for (const QString& name : {OPTIONAL_COMPONENT_NMX, OPTIONAL_COMPONENT_SNMP, OPTIONAL_COMPONENT_WBEM})
            if (flagOf(*optional, name))
                on << name;
        m_statusContent->amm(L_OPTIONAL_COMPONENTS, on.isEmpty() ? QStringLiteral("None") : on.join(QLatin1Char(',')));
    }

    const QSharedPointer<CHIntent> schedule = page->gh(SETTINGS_SCHEDULE, ok);
    // Without a schedule node the label stays empty, and displayStatusFields then leaves the
    // Schedule line out.
    if (schedule)
        m_statusContent->amm(L_SCHEDULE, textOf(*schedule, SCHEDULE_DATE_TIME));
    // Only these two settings members have lines of their own that a fault can take over; the
    // request-status fault is handled in readStatusFields.
    markBroken(ORVTOOLS_SETTINGS_NS, {{SETTINGS_URI_BASELINE, L_BASELINE_URI},
                                      {SETTINGS_URI_BASELINE_VERSION, L_BASELINE_VERSION}});
}

void CORVToolsReport::noteBroken(const RequestUnread& unread)
{
    // Pages that could not be read at all keep no record, so their values show as "could not be
    // read". Only a broken rule keeps the answered tree.
    if (unread.why != RequestUnread::Why::BrokenRule)
        return;
    // If the interface gives no answered tree for the page, nothing is recorded and the page
    // counts as unread.
    const QSharedPointer<CHIntent> answered = m_interface->brokenPage(unread.page);
    if (!answered)
        return;
    (unread.page == ORVTOOLS_NS ? m_brokenAgent : m_brokenSettings) = BrokenPage{unread.page, unread.fault, answered};
}

// Only the label whose member is the faulty one is overwritten, and only for a page noted as
// broken. Example: value "x" breaking rule "r" prints "x, which r"; a member that was not present
// prints "none of its type".
void CORVToolsReport::markBroken(const QString& page, const QList<QPair<QString, QString> >& labels)
{
    const std::optional<BrokenPage>& broken = page == ORVTOOLS_NS ? m_brokenAgent : m_brokenSettings;
    if (!broken)
        return;
    const PageFault& fault = broken->fault;
    for (const QPair<QString, QString>& label : labels) {
        // The value as the controller answered it (masked, escaped), never as it would read.
        if (label.first == fault.member)
            m_statusContent->amm(label.second, fault.present ? QStringLiteral("%1, which %2").arg(fault.value, fault.rule)
                                                             : QStringLiteral("none of its type"));
    }
}

QString CORVToolsReport::brokenPageAction() const
{
    // A broken settings page is named before a broken agent page; only one remedy is shown.
    const std::optional<BrokenPage>& broken = m_brokenSettings ? m_brokenSettings : m_brokenAgent;
    if (!broken)
        return QString();
    // With no command that can set the member, the member has to be corrected on the controller
    // itself. Otherwise the command that sets it is named.
    const QString mend = mendingCommand(broken->fault.member);
    if (mend.isEmpty())
        return QStringLiteral("Correct %1 of the controller's page \"%2\" on the controller")
            .arg(broken->fault.member, broken->page);
    return QStringLiteral("Set %1 with %2").arg(broken->fault.member, mend);
}

void CORVToolsReport::pr_readTaskStates(QString& bios, QString& storage)
{
    // Every task goes through the loop. A later task of the same type overwrites an earlier one's
    // state, so the last one listed wins.
    const QList<QSharedPointer<CHIntent> > tasks = m_interface->getHIntentList(ORVTOOLS_TASKSETTINGS_NS, TASK_SETTINGS);
    for (const QSharedPointer<CHIntent>& task : tasks) {
        const QSharedPointer<CHIntent> properties = childOf(task, TASK_PROPERTIES);
        const QSharedPointer<CHIntent> baseline = childOf(properties, TASK_BASELINE_SETTINGS);
        bool typeRead = false;
        const QString type = baseline ? baseline->gs(TASK_TYPE, typeRead) : QString();
        // Tasks whose baseline type could not be read, including those missing a properties or
        // baseline node, are skipped.
        if (!typeRead)
            continue;
        const QSharedPointer<CHIntent> results = childOf(properties, TASK_RESULTS);
        // A task without results gives an empty state, shown later as "N/A".
        const QString state = results ? textOf(*results, TASK_STATE) : QString();
        if (CGlobal::sameWord(type, TASK_TYPE_BIOS))
            bios = state;
        else if (CGlobal::sameWord(type, TASK_TYPE_STORAGE))
            storage = state;
    }
}

// Walks USER_ACTIONS in order and takes the first row whose state, requestor, reboot, mode and
// step-claim tests all pass. The text is written only on a match or on a resolved registry
// message; otherwise it is left unchanged.
bool CORVToolsReport::getUserActionNeededFromModeAndState(QString& text)
{
    bool ok = false;
    const QString mode = m_agentPage->gs(ORVTOOLS_MODE, ok);
    const bool fromAppliance = CGlobal::sameWord(m_requestor, ORVTOOLS_REQUESTOR_APPLIANCE);
    // Computed lazily, at most once per call, and only when a row's reboot test is reached.
    std::optional<bool> rebooted;
    for (const UserActionRow& row : USER_ACTIONS) {
        if (!isExactlyOneOf(m_requestStatus, row.states))
            continue;
        if (row.applianceOnly && !fromAppliance)
            continue;
        if (row.since != SinceInstallation::Any) {
            if (!rebooted)
                rebooted = rebootedSinceInstallation(m_agentPage->gs(ORVTOOLS_LAST_BOOT_UPTIME, ok));
            // Rebooted rows match only after a reboot. There is no row that requires the opposite,
            // so every other row passes this test.
            if (*rebooted != (row.since == SinceInstallation::Rebooted))
                continue;
        }
        if (!modeIsOneOf(mode, row.modes))
            continue;
        // Checked last because it probes other processes. If another process holds the step, this
        // row is skipped and the next row for the same state applies.
        if (row.claim == StepClaim::NoneAtWork) {
            CStepAtWork::Holder atWork;
            if (CStepAtWork::heldElsewhere(atWork))
                continue;
        }
        text = QString::fromUtf8(row.text);
        return false;
    }
    // The failed states end with a message id of the registry.
    if (isExactlyOneOf(m_requestStatus, failedDeployStates()))
        return pr_resolutionOfMessage(text);
    return false;
}

bool CORVToolsReport::pr_resolutionOfMessage(QString& text)
{
    // The caller has checked m_request, so this never runs without a valid request page.
    const QString messageId = m_request->messageId();
    // Not cleaned: the log names the file as it was reached, ".../bin/../schemas/...".
    const QString path = CGlobal::g_zeltBinDir.absoluteFilePath(REGISTRY_EN);
    QString content;
    // An unreadable registry file returns true: the caller then leaves the action out, unless a
    // refused staging folder stands in for it.
    if (!CGlobal::readFromFile(content, path)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return true;
    }
    // A file that is no JSON object, or one the tree cannot hold, has no entry for any id.
    QSharedPointer<CHIntent> registry;
    // A parse exception is treated like a missing entry rather than propagated.
    try {
        registry = CHIntent::toHIntentFromJson(content);
    } catch (const std::runtime_error&) {
        registry.clear();
    }
    // childOf passes a null node through, so a missing registry, a missing "Messages" node or a
    // missing id all end as a null entry.
    const QSharedPointer<CHIntent> entry = childOf(childOf(registry, QStringLiteral("Messages")), messageId);
    if (!entry) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("File %1 does not contain %2 code").arg(path, shownValue(messageId)));
        return true;
    }
    // The id's "Resolution" member becomes the action; an entry without one gives whatever gs
    // returns for it.
    text = textOf(*entry, QStringLiteral("Resolution"));
    return false;
}

// The print order is fixed here and not taken from the tree. The URL and deploy-type lines appear
// only when the manager line reads as the appliance, and Schedule only when non-empty; the user
// action always comes last.
void CORVToolsReport::displayStatusFields()
{
    displayOneLineComponentReport(L_MANAGER);
    if (CGlobal::sameWord(textOf(*m_statusContent, L_MANAGER), APPLIANCE_MANAGER)) {
        displayOneLineComponentReport(L_MANAGER_URL);
        displayOneLineComponentReport(L_DEPLOY_TYPE);
    }
    for (const QString& label : {L_TASK_STATUS, L_STAGING_DIRECTORY, L_BASELINE_URI, L_BASELINE_VERSION, L_MODE,
                                 L_POLLING_INTERVAL, L_FORCE_DEPLOY, L_OPTIONAL_COMPONENTS})
        displayOneLineComponentReport(label);
    if (!textOf(*m_statusContent, L_SCHEDULE).isEmpty())
        displayOneLineComponentReport(L_SCHEDULE);
    displayOneLineComponentReport(L_USER_ACTION);
}

void CORVToolsReport::printReportMessage(QString line)
{
    // The console gets the line through printOnConsole. The file gets it as UTF-8 with a newline,
    // and nothing is written when the file did not open.
    if (!m_toFile) {
        CGlobal::printOnConsole(line, true);
        return;
    }
    if (m_file && m_file->isOpen()) {
        const QByteArray bytes = line.toUtf8() + '\n';
        m_file->write(bytes.constData(), bytes.size());
    }
}

void CORVToolsReport::displayOneLine(QString label, QString value)
{
    // Filled, never cut. The value comes from the controller or the engine's reports: shown on its
    // one line, escaped, so that it can neither add a line of its own nor act on a terminal, and
    // then masked, as the console masks, so that the report file holds no address's password.
    printReportMessage(label.leftJustified(FIELD_WIDTH, LABEL_FILL) + QStringLiteral(": ")
                       + maskUrlPasswords(shownValue(value)).leftJustified(FIELD_WIDTH, VALUE_FILL));
}

void CORVToolsReport::displayOneLineComponentReport(QString label)
{
    displayOneLine(label, textOf(*m_statusContent, label));
}

// ---- inventory and deploy-results section ---------------------------------------------------

bool CORVToolsReport::pr_inventoryHas(const QString& member)
{
    // A member that is absent is logged, so an incomplete inventory shows in the log even though
    // the report just leaves its line out.
    if (m_interface->hasMember(ORVTOOLS_SYSTEM_INVENTORY_NS, member))
        return true;
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("Field %1 does not exist in %2 namespace").arg(member, ORVTOOLS_SYSTEM_INVENTORY_NS));
    return false;
}

bool CORVToolsReport::pr_readFlag(const QString& member, bool& value)
{
    // Cleared first, so an absent member leaves the caller's flag false; hasFailedDependencies
    // relies on this.
    value = false;
    if (!pr_inventoryHas(member))
        return false;
    value = m_interface->getBool(ORVTOOLS_SYSTEM_INVENTORY_NS, member);
    // Stored as "Yes" or "No" under the member's own name, which later serves as the printed
    // label.
    m_reportContent->amm(member, yesNo(value));
    return true;
}

bool CORVToolsReport::readInventoryReport(FormatType format)
{
    // A fresh tree on each call. found becomes true when any one member exists and decides whether
    // the section prints at all.
    m_reportContent = QSharedPointer<CHIntent>(new CHIntent());
    bool found = false;
    bool flag = false;

    if (format == FORMAT_DEPLOY_RESULTS) {
        // The installer result and node status belong to the deploy-results format only; flag is
        // just a scratch value here.
        found |= pr_readFlag(INVENTORY_IS_INSTALLER_SUCCESS, flag);
        if (pr_inventoryHas(INVENTORY_NODE_STATUS)) {
            m_reportContent->amm(INVENTORY_NODE_STATUS,
                                 m_interface->getString(ORVTOOLS_SYSTEM_INVENTORY_NS, INVENTORY_NODE_STATUS));
            found = true;
        }
    }

    bool hasFailedDependencies = false;
    found |= pr_readFlag(INVENTORY_HAS_FAILED_DEPENDENCIES, hasFailedDependencies);
    found |= pr_readFlag(INVENTORY_HAS_OMITTED_COMPONENTS, flag);
    found |= pr_readFlag(INVENTORY_REBOOT_REQUIRED_AFTER_DEPLOY, flag);

    if (pr_inventoryHas(INVENTORY_COMPONENT_COUNT)) {
        found = true;
        const int count = m_interface->getInteger(ORVTOOLS_SYSTEM_INVENTORY_NS, INVENTORY_COMPONENT_COUNT);
        m_reportContent->amm(INVENTORY_COMPONENT_COUNT, count);
        // The per-type counts and the component list are read only when the total count is
        // positive, matching displayInventoryReport stopping at a count of 0 or below.
        if (count > 0) {
            for (const QString& member :
                 {INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT, INVENTORY_FIRMWARE_COMPONENT_COUNT})
                if (pr_inventoryHas(member))
                    m_reportContent->amm(member, m_interface->getInteger(ORVTOOLS_SYSTEM_INVENTORY_NS, member));
            if (pr_inventoryHas(INVENTORY_COMPONENT_INVENTORY))
                m_reportContent->amm(
                    INVENTORY_COMPONENT_INVENTORY,
                    m_interface->getHIntentList(ORVTOOLS_SYSTEM_INVENTORY_NS, INVENTORY_COMPONENT_INVENTORY));
        }
    }

    // The failed-dependency list is read only when its flag is present and true, whatever the
    // component count.
    if (hasFailedDependencies && pr_inventoryHas(INVENTORY_FAILED_DEPENDENCY_COMPONENTS))
        m_reportContent->amm(
            INVENTORY_FAILED_DEPENDENCY_COMPONENTS,
            m_interface->getHIntentList(ORVTOOLS_SYSTEM_INVENTORY_NS, INVENTORY_FAILED_DEPENDENCY_COMPONENTS));
    return found;
}

void CORVToolsReport::pr_printTitle(const QString& title)
{
    // Blank lines around the title. In a file, printReportMessage adds one more newline after it.
    printReportMessage(QStringLiteral("\n%1\n").arg(title));
}

void CORVToolsReport::displayInventoryReport(FormatType format)
{
    const CHIntent& content = *m_reportContent;
    const auto showIfPresent = [&](const QString& member) {
        if (content.hasMember(member))
            displayOneLine(member, textOf(content, member));
    };

    pr_printTitle(T_INVENTORY);
    // integerOf gives 0 for a missing count, so an inventory without one shows no component
    // sections.
    const int count = integerOf(content, INVENTORY_COMPONENT_COUNT);
    showIfPresent(INVENTORY_COMPONENT_COUNT);
    showIfPresent(INVENTORY_HAS_FAILED_DEPENDENCIES);
    showIfPresent(INVENTORY_HAS_OMITTED_COMPONENTS);
    if (format == FORMAT_DEPLOY_RESULTS) {
        showIfPresent(INVENTORY_IS_INSTALLER_SUCCESS);
        showIfPresent(INVENTORY_NODE_STATUS);
    }
    showIfPresent(INVENTORY_REBOOT_REQUIRED_AFTER_DEPLOY);
    // The per-type sections are skipped, but a failed-dependency list is not shown either, since
    // it is printed below this return.
    if (count <= 0)
        return;

    const int softwareAndDriverCount = integerOf(content, INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT);
    const int firmwareCount = integerOf(content, INVENTORY_FIRMWARE_COMPONENT_COUNT);
    showIfPresent(INVENTORY_SOFTWARE_AND_DRIVER_COMPONENT_COUNT);
    showIfPresent(INVENTORY_FIRMWARE_COMPONENT_COUNT);

    bool ok = false;
    if (content.hasMember(INVENTORY_COMPONENT_INVENTORY)) {
        QList<QSharedPointer<CHIntent> > softwareAndDrivers;
        QList<QSharedPointer<CHIntent> > firmware;
        // The titles depend on the inventory's own per-type counts, not on the list sizes. A
        // positive count prints its title even when createTypeList put nothing under it.
        createTypeList(content.ghl(INVENTORY_COMPONENT_INVENTORY, ok), softwareAndDrivers, firmware);
        if (softwareAndDriverCount > 0) {
            pr_printTitle(T_SOFTWARE_AND_DRIVERS);
            pr_displayComponents(softwareAndDrivers, format);
        }
        if (firmwareCount > 0) {
            pr_printTitle(T_FIRMWARE);
            pr_displayComponents(firmware, format);
        }
    }

    // A missing member gives an empty list here, and then no failed-dependency section is printed.
    const QList<QSharedPointer<CHIntent> > failed = content.ghl(INVENTORY_FAILED_DEPENDENCY_COMPONENTS, ok);
    if (!failed.isEmpty())
        pr_displayFailedDependencies(failed);
}

void CORVToolsReport::pr_displayComponents(const QList<QSharedPointer<CHIntent> >& components, FormatType format)
{
    // Deploy results show seven members, including the deployment result and the previous version.
    // The inventory format shows five. Missing members still print a line.
    const QStringList labels =
        format == FORMAT_DEPLOY_RESULTS
            ? QStringList{INVENTORY_COMPONENT_FILE_NAME,
                          INVENTORY_COMPONENT_NAME,
                          INVENTORY_DEPLOYMENT_RESULT,
                          INVENTORY_INSTALLED_VERSION,
                          INVENTORY_PREVIOUS_INSTALLED_VERSION,
                          INVENTORY_VERSION_IN_BASELINE,
                          INVENTORY_REBOOT_REQUIRED}
            : QStringList{INVENTORY_COMPONENT_FILE_NAME, INVENTORY_COMPONENT_NAME, INVENTORY_INSTALLED_VERSION,
                          INVENTORY_VERSION_IN_BASELINE, INVENTORY_REBOOT_REQUIRED};
    int number = 0;
    for (const QSharedPointer<CHIntent>& component : components) {
        // Numbering starts at 1 in each list, on a line of its own above the component's members.
        printReportMessage(QStringLiteral("%1)").arg(++number));
        for (const QString& label : labels)
            displayOneLine(label, textOf(*component, label));
    }
}

void CORVToolsReport::pr_displayFailedDependencies(const QList<QSharedPointer<CHIntent> >& components)
{
    pr_printTitle(T_FAILED_DEPENDENCIES);
    int number = 0;
    for (const QSharedPointer<CHIntent>& component : components) {
        printReportMessage(QStringLiteral("%1)").arg(++number));
        // Unlike the component lists, members that are absent print no line here.
        for (const QString& label :
             {INVENTORY_COMPONENT_FILE_NAME, INVENTORY_COMPONENT_NAME, INVENTORY_VERSION_IN_BASELINE})
            if (component->hasMember(label))
                displayOneLine(label, textOf(*component, label));
        if (!component->hasMember(INVENTORY_REASON_FOR_FAILED_DEPENDENCY))
            continue;
        displayOneLine(INVENTORY_REASON_FOR_FAILED_DEPENDENCY, REASON_SENTENCE);
        // Each missing piece as it was written: empty pieces kept, blanks not trimmed.
        for (const QString& piece : textOf(*component, INVENTORY_REASON_FOR_FAILED_DEPENDENCY).split(QLatin1Char(',')))
            displayOneLine(QString(REASON_INDENT, QLatin1Char(' ')), piece);
    }
}

void CORVToolsReport::createTypeList(QList<QSharedPointer<CHIntent> > components,
                                     QList<QSharedPointer<CHIntent> >& softwareAndDrivers,
                                     QList<QSharedPointer<CHIntent> >& firmware)
{
    // Each component is filed by its type, compared as a word. Software and driver share one list,
    // and any other type is logged and dropped.
    for (const QSharedPointer<CHIntent>& component : components) {
        const QString type = textOf(*component, INVENTORY_COMPONENT_TYPE);
        QList<QSharedPointer<CHIntent> >* target = nullptr;
        if (CGlobal::sameWord(type, QStringLiteral("software")) || CGlobal::sameWord(type, QStringLiteral("driver")))
            target = &softwareAndDrivers;
        else if (CGlobal::sameWord(type, QStringLiteral("firmware")))
            target = &firmware;
        if (!target) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Component %1 is not Software or Driver or Firmware")
                                     .arg(textOf(*component, INVENTORY_COMPONENT_FILE_NAME)));
            continue;
        }
        // The copy holds the seven members as text, missing ones included; the type itself is not
        // copied, since the list a copy sits in already tells it.
        QSharedPointer<CHIntent> copy(new CHIntent());
        for (const QString& member : COPIED_MEMBERS)
            copy->amm(member, textOf(*component, member));
        target->append(copy);
    }
}

void CORVToolsReport::displayDeployResults()
{
    // The title prints even when no content was read, and then stands alone.
    pr_printTitle(T_DEPLOY_RESULTS);
    if (!m_reportContent)
        return;
    const CHIntent& content = *m_reportContent;
    for (const QString& member : {DEPLOY_RESULTS_IS_INSTALLER_SUCCESS, DEPLOY_RESULTS_HAS_FAILED_DEPENDENCIES,
                                  DEPLOY_RESULTS_HAS_OMITTED_COMPONENTS, DEPLOY_RESULTS_DRY_RUN,
                                  DEPLOY_RESULTS_NODE_STATUS, DEPLOY_RESULTS_COMPONENT_COUNT})
        if (content.hasMember(member))
            displayOneLine(member, textOf(content, member));
    bool ok = false;
    int number = 0;
    // A missing results member gives an empty list, so only the summary lines print. Each result
    // is numbered from 1 and shows its file and name.
    for (const QSharedPointer<CHIntent>& result : content.ghl(DEPLOY_RESULTS_COMPONENT_RESULTS, ok)) {
        printReportMessage(QStringLiteral("%1)").arg(++number));
        for (const QString& member : {DEPLOY_RESULTS_COMPONENT_FILE, DEPLOY_RESULTS_COMPONENT_NAME})
            displayOneLine(member, textOf(*result, member));
    }
}
