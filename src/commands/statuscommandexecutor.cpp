/*
 * Prints the agent's status in one of two forms. With the server-settings-only flag, execute
 * prints a padded summary of the appliance's request: its URL, deploy type, per-task states,
 * baseline URI and force flag. Without the flag, it prints the full report, then tells which step
 * another process holds, if any, and what happened to the appliance's new request. The return code
 * is set in order: first an unreadable request state, then an unread agent page, then a take-over
 * not written. Failing those, it depends on whether neither tools namespace can be initialized.
 */
#include "statuscommandexecutor.h"

#include <optional>
#include <stdexcept>

#include "global.h"
#include "heldlockfile.h"
#include "kvradapter.h"
#include "logmask.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "report.h"
#include "stepatwork.h"
#include "tasksettingsmembers.h"

static const char kOrvLogSource[] = "src/statuscommandexecutor";

namespace {

// Label and value are each padded to 40 characters. For example, "Deploy Type" (11 characters)
// gets 29 dots, then ": ", then the value padded with spaces.
const int SUMMARY_COLUMN_WIDTH = 40;

// The task-status text: each piece joined as it stands, so no appliance text is read as a
// placeholder.
QString taskStatusText(const QString& bios, const QString& storage, const QString& deployState)
{
    // An empty BIOS or storage state shows as N/A, but an empty deploy state stays empty. For
    // example, empty, "Done", "Installed" gives "Bios:N/A; LocalStorage:Done; Deploy:Installed".
    const QString notAvailable = QStringLiteral("N/A");
    return QStringLiteral("Bios:") + (bios.isEmpty() ? notAvailable : bios) + QStringLiteral("; ") +
           QStringLiteral("LocalStorage:") + (storage.isEmpty() ? notAvailable : storage) + QStringLiteral("; ") +
           QStringLiteral("Deploy:") + deployState;
}

}  // namespace

CStatusCommandExecutor::CStatusCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool offline,
                                               bool serverSettingsOnly)
    : CCommandExecutor(silent, nested, interface), m_offline(offline), m_serverSettingsOnly(serverSettingsOnly)
{
}

CStatusCommandExecutor::~CStatusCommandExecutor() = default;

bool CStatusCommandExecutor::isCommandAllowed()
{
    // STATUS only reads, so it is never refused.
    return true;
}

RetCode CStatusCommandExecutor::execute()
{
    if (m_serverSettingsOnly) {
        // The summary is printed before the namespace is initialized, so it appears even when
        // STATUS then answers GENERAL_FAILURE. Its return value is not used.
        displayServerSettingsOnlyStatus();
        if (m_interface.initialize(OS_SETTINGS_NS) == OK)
            return OK;
        // A server that no appliance manages has no request of the appliance to show: no failure.
        try {
            // The namespace did not initialize: failure only if the OS settings exist, and also
            // failure if asking throws.
            return m_interface.getKVRAdapter().checkOSSettingsExists() ? GENERAL_FAILURE : OK;
        } catch (const std::runtime_error&) {
            return GENERAL_FAILURE;
        }
    }
    RetCode unread = OK;
    std::optional<RequestUnread> agentPageUnread;
    {
        // The report lives only in this block; its two unread results are copied out before it is
        // destroyed.
        CORVToolsReport report(&m_interface, QString(), false);
        report.printResults(m_offline);
        unread = report.stateUnread();
        agentPageUnread = report.agentPageUnread();
    }
    // The request's state says where the request is; whether a process works on it now, the claim
    // of the step at work says.
    CStepAtWork::Holder atWork;
    // heldElsewhere fills atWork only to describe the holder; this note never changes the return
    // code.
    if (CStepAtWork::heldElsewhere(atWork))
        tell(QStringLiteral("%1 is at work in another ORV ZELT process (%2).")
                 .arg(atWork.step, LockFileHolder{QString(), atWork.pid, atWork.started}.describe()),
             MSG_INFO);
    // What could be shown is shown; the request's state could not be read.
    if (unread != OK)
        return unread;
    // The request was read, the agent's page was not: its values were shown as not read, and why
    // is told with the read's code.
    if (agentPageUnread) {
        // The agent page's failure is explained here, and its read code becomes STATUS's own
        // return code.
        tellUnread(*agentPageUnread);
        return agentPageUnread->code;
    }
    // Its take-over was not written: told as the write that did not happen, and its code.
    if (const RetCode notTakenOver = m_interface.applianceTakeOverNotWritten(); notTakenOver != OK) {
        // The refusal text says why the take-over was not written; the code from
        // applianceTakeOverNotWritten is returned as is.
        tell(QStringLiteral("The management appliance's new request is not taken over: %1")
                 .arg(m_interface.applianceTakeOverRefusal()),
             MSG_ERROR);
        return notTakenOver;
    }
    // A named holder means another process's step blocks the take-over. With no name, the request
    // waits for DEPLOYFINISH instead.
    if (m_interface.applianceRequestWaits() && !m_interface.applianceRequestWaitsFor().isEmpty())
        tell(QStringLiteral("The management appliance's new request waits until %1, at work in another ORV ZELT "
                            "process, has ended; the first command after that takes it over.")
                 .arg(m_interface.applianceRequestWaitsFor()),
             MSG_INFO);
    else if (m_interface.applianceRequestWaits())
        tell(QStringLiteral("The management appliance's new request waits until the installation's results are "
                            "recorded (DEPLOYFINISH); the first command after that takes it over."),
             MSG_INFO);
    // The second namespace is tried only when the first fails to initialize, so STATUS fails only
    // when both fail.
    const bool unreadable =
        m_interface.initialize(ORVTOOLS_NS) != OK && m_interface.initialize(ORVTOOLS_SETTINGS_NS) != OK;
    return unreadable ? GENERAL_FAILURE : OK;
}

int CStatusCommandExecutor::displayServerSettingsOnlyStatus()
{
    // Only a missing install state stops the summary; the ok flags of the later reads are filled
    // but never checked.
    const COperatingSystemSettingsNS request = m_interface.getOperatingSystemSettingsNS();
    bool ok = false;
    const QSharedPointer<CHIntent> installState = request.gh(SERVER_INSTALL_STATE, ok);
    if (!installState) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to read InstallState from orvserversettings namespace"));
        // Both exits answer 1, and execute does not look at the answer.
        return 1;
    }
    const QString deployState = installState->gs(SERVER_STATE, ok);
    const QString baselineUri = request.gs(SERVER_BASELINE_URI, ok);
    const bool force = request.gb(SERVER_FORCE_INSTALL, ok);
    const QString applianceUri = request.gs(SERVER_APPLIANCE_URI, ok);
    const QString installType = request.gs(SERVER_INSTALL_TYPE, ok);

    CGlobal::printOnConsole(summaryLine(QStringLiteral("Update Manager URL"), maskAddressValue(applianceUri)), true);
    CGlobal::printOnConsole(summaryLine(QStringLiteral("Deploy Type"), installType), true);
    QString bios;
    QString storage;
    // Both strings start empty, so a task type absent from the list shows as N/A.
    readApplianceTaskStates(bios, storage);
    CGlobal::printOnConsole(summaryLine(QStringLiteral("Task Status"), taskStatusText(bios, storage, deployState)), true);
    CGlobal::printOnConsole(summaryLine(QStringLiteral("Baseline URI"), maskAddressValue(baselineUri)), true);
    CGlobal::printOnConsole(summaryLine(QStringLiteral("Force Deploy"), force ? QStringLiteral("Yes") : QStringLiteral("No")),
                            true);
    return 1;
}

void CStatusCommandExecutor::readApplianceTaskStates(QString& bios, QString& storage)
{
    bios.clear();
    storage.clear();
    // Each task is walked as task, then properties, then baseline settings. A task missing any of
    // these, or without a readable type, is skipped. When two tasks share a type, the later one's
    // state wins.
    for (const QSharedPointer<CHIntent>& task : m_interface.getHIntentList(OS_HXTASKSETTINGS_NS, TASK_SETTINGS)) {
        bool ok = false;
        const QSharedPointer<CHIntent> properties = task ? task->gh(TASK_PROPERTIES, ok) : QSharedPointer<CHIntent>();
        const QSharedPointer<CHIntent> baseline =
            properties ? properties->gh(TASK_BASELINE_SETTINGS, ok) : QSharedPointer<CHIntent>();
        if (!baseline)
            continue;
        bool typed = false;
        const QString type = baseline->gs(TASK_TYPE, typed);
        if (!typed)
            continue;
        const QSharedPointer<CHIntent> results = properties->gh(TASK_RESULTS, ok);
        // A task without results records an empty state, which prints as N/A.
        const QString state = results ? results->gs(TASK_STATE, ok) : QString();
        if (CGlobal::sameWord(type, TASK_TYPE_BIOS))
            bios = state;
        else if (CGlobal::sameWord(type, TASK_TYPE_STORAGE))
            storage = state;
    }
}

// leftJustified does not truncate by default, so a label or value longer than 40 characters pushes
// the rest of the line out instead of being cut.
QString CStatusCommandExecutor::summaryLine(const QString& label, const QString& value)
{
    // The appliance's value, shown on its one line, escaped.
    return label.leftJustified(SUMMARY_COLUMN_WIDTH, QLatin1Char('.')) + QStringLiteral(": ")
           + shownValue(value).leftJustified(SUMMARY_COLUMN_WIDTH);
}
