// CKVRInterface: keeping the agent's namespaces and the management appliance's server settings
// in step. The appliance asks for a request in its "InstallState", the agent takes it over into
// its own settings and mirrors every state it reaches back there.

#include "kvrinterface.h"

#include <QDateTime>
#include <QStringList>

#include "deploystatus.h"
#include "global.h"
#include "kvradapter.h"
#include "logmask.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "requestread.h"
#include "requeststatewriter.h"
#include "setvaluerules.h"
#include "stepatwork.h"
#include "tasksettingsmembers.h"

static const char kOrvLogSource[] = "src/kvrinterface";

namespace {

const QString PENDING = QStringLiteral("Pending");
const QString UNINITIALIZED = QStringLiteral("Uninitialized");
const QString FIRMWARE_ONLY = QStringLiteral("FirmwareOnly");
const QString FIRMWARE_ONLY_OFFLINE = QStringLiteral("FirmwareOnlyOffline");
const QString FIRMWARE_AND_DRIVERS = QStringLiteral("FirmwareAndOSDrivers");

// The state of the appliance's request in a server-settings namespace: the "State" of its
// "InstallState" object.
struct RequestState {
    bool present = false;   // there is an InstallState object
    bool readable = false;  // it holds a State that reads as text
    QString text;           // what the State reads as; empty when there is none
};

RequestState requestState(const CHIntent& server)
{
    RequestState state;
    bool ok = false;
    const QSharedPointer<CHIntent> installState = server.gh(SERVER_INSTALL_STATE, ok);
    if (!ok || !installState)
        return state;
    state.present = true;
    state.text = installState->gs(SERVER_STATE, state.readable);
    return state;
}

}  // namespace

QString CKVRInterface::timeStamp()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// ---- synchronisation ----------------------------------------------------------------------------

RetCode CKVRInterface::syncFromKVR(CPagesHold& hold, bool agent, bool server)
{
    // Every write below (the task list's copy, the take-over, the requestor, the time stamp) is
    // made from the reads below, inside the caller's hold.
    if (!hold.held())
        return GENERAL_FAILURE;
    // The links are settled again; this run's own walk and firmware read stand.
    m_adapter.clearKVRFileCacheKeepingFinds();
    RetCode result = OK;

    // The agent's pages as the hold reads them, afresh; the task list as the synchronisation
    // reads the others, each read the namespace's load.
    if (agent) {
        result = hold.readRequest().visit([](const RequestFacts&) { return RetCode(OK); },
                                          [](const RequestUnread& unread) { return unread.code; });
        if (result != OK)
            return result;
        result = pr_reload(ORVTOOLS_TASKSETTINGS_NS, [this] { return m_adapter.getTaskSettingsNS(m_taskSettings); });
        if (result != OK && result != REST_NO_CONTENT)
            return result;
    }

    if (server) {
        m_adapter.updateOSSettingsLinks();
        // Read afresh inside the hold: the take-over and the mirror owed below decide on it.
        (void)hold.readAppliance();
        if (syncOStoORVTools(hold) != OK)
            mirrorOwedState(hold);
        result = pr_reload(OS_HXTASKSETTINGS_NS, [this] { return m_adapter.getHXTaskSettingsNS(m_hxTaskSettings); });
        (void)syncTaskSettingsFromHX(hold);
    }

    if (setOperationRequestor(hold) != OK)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to set the operation requestor"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully set the Operation Requestor to %1")
                                 .arg(shownValue(m_agentRoot.gs(ORVTOOLS_OPERATION_REQUESTOR, m_orvToolsLoaded))));
    setLastOperationTime(hold);
    return result;
}

namespace {

// The appliance's baseline as the agent's request may hold it. A value the request's own rule
// refuses would make the agent's whole settings page unreadable, and every command with it:
// "None" stands in, so that staging fails the request with "InvalidBaselineUri" and the appliance
// is told.
QString applianceBaseline(const COperatingSystemSettingsNS& server)
{
    const ApplianceFacts asked = ApplianceFacts::of(server);
    const QString baseline = asked.takenOverBaseline();
    const QString& given = asked.request.baselineUri;
    if (baseline == given)
        return baseline;
    ORVLOG(LOGTYPE_ERROR,
           QStringLiteral("The management appliance's baseline URI \"%1\" is no http or https address of an "
                          ".iso image: the request is taken over with the baseline URI \"None\"")
               .arg(shownValue(CGlobal::redactSecrets(maskAddressValue(given)))));
    return QStringLiteral("None");
}

// The service's and the mirror's writes are told in the log: resets not written beside a state
// that was written, with their code.
void logResetsNotWritten(const RequestStateAnswer& answer)
{
    answer.resets.visit([]() { return 0; },
                        [](const NotWritten& notWritten) {
                            ORVLOG(LOGTYPE_ERROR, notWritten.text(resetsWayOut()));
                            return 0;
                        });
}

}  // namespace

RetCode CKVRInterface::syncOStoORVTools(CPagesHold& hold)
{
    m_applianceRequestWaits = false;
    m_applianceRequestWaitsFor.clear();
    m_takeOverNotWritten = OK;
    m_takeOverRefusal.clear();
    if (initialize(OS_SETTINGS_NS) != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to initialized orvserversettings/firmwaredriversettings namespace"));
        return GENERAL_FAILURE;
    }
    const RequestState requested = requestState(m_serverSettings);
    if (!requested.readable || !CGlobal::sameWord(requested.text, PENDING))
        return GENERAL_FAILURE;
    const QString state = requested.text;

    // Another process's step at work keeps the request until it ends: a request taken over under
    // it would be staged, installed or rebooted for by two processes at once.
    CStepAtWork::Holder atWork;
    if (CStepAtWork::heldElsewhere(atWork)) {
        m_applianceRequestWaits = true;
        m_applianceRequestWaitsFor = atWork.pid > 0 ? QStringLiteral("%1 (process id %2)").arg(atWork.step).arg(atWork.pid)
                                                    : atWork.step;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The management appliance's new request waits: %1 is at work in another "
                                            "ORV ZELT process, and the first synchronisation after it has ended takes "
                                            "the appliance's request over")
                                 .arg(m_applianceRequestWaitsFor));
        return GENERAL_FAILURE;
    }

    // A pending appliance request replaces the agent's current one, from any state but
    // "Installing" (an installation whose results are not recorded keeps the request: its results
    // would be told as the new request's). Its state, baseline, version, message id, options and
    // operation mode go in one patch, decided on the hold's read: a refused or killed write leaves
    // nothing of it, and the agent's request as it was.
    QSharedPointer<CHIntent> options(new CHIntent());
    setInstallForceType(m_serverSettings, options);
    const QString mode = ApplianceFacts::of(m_serverSettings).takenOverMode();
    const RequestStateWrite takeOver{Step::TakeOver,
                                     state,
                                     QString(),
                                     false,
                                     {{SETTINGS_IGNORE_WARNINGS, true},
                                      {SETTINGS_URI_BASELINE, applianceBaseline(m_serverSettings)},
                                      {SETTINGS_URI_BASELINE_VERSION, QString()},
                                      {SETTINGS_MESSAGE_ID, QString()},
                                      {SETTINGS_INSTALLATION_OPTIONS, QVariant(), options},
                                      {SETTINGS_OPERATION_MODE, mode}}};
    const RequestStateAnswer answer = writeRequestState(hold, takeOver);
    logResetsNotWritten(answer);
    return answer.state
        .visit(
            [&mode]() {
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Zirm Interface : Set the Operation mode to %1").arg(mode));
                return RetCode(OK);
            },
            [this](const NotWritten& notWritten) {
                m_applianceRequestWaits = true;
                if (notWritten.kind == NotWritten::Kind::OtherRequest) {
                    ORVLOG(LOGTYPE_INFO, QStringLiteral("The management appliance's new request waits: the request is %1 "
                                                        "until its installation's results are recorded (DEPLOYFINISH), "
                                                        "and the first synchronisation after that takes the "
                                                        "appliance's request over")
                                             .arg(notWritten.found));
                    return GENERAL_FAILURE;
                }
                // Nothing of the appliance's request is the agent's: it stays in its page for the next
                // synchronisation, and no step takes the agent's old request on in its place.
                m_takeOverNotWritten = notWritten.code;
                m_takeOverRefusal = notWritten.text();
                ORVLOG(LOGTYPE_ERROR, QStringLiteral("The management appliance's new request is not taken over: %1")
                                          .arg(m_takeOverRefusal));
                return notWritten.code;
            });
}

int CKVRInterface::setInstallForceType(COperatingSystemSettingsNS& server, QSharedPointer<CHIntent>& options)
{
    bool ok = false;
    const QString type = server.gs(SERVER_INSTALL_TYPE, ok);
    const bool force = server.gb(SERVER_FORCE_INSTALL, ok);
    const bool firmwareOnly = CGlobal::sameWord(type, FIRMWARE_ONLY) || CGlobal::sameWord(type, FIRMWARE_ONLY_OFFLINE);
    const bool everything = CGlobal::sameWord(type, FIRMWARE_AND_DRIVERS);

    if (!options)
        options = QSharedPointer<CHIntent>::create();
    options->amm(INSTALL_OPTION_REWRITE, force && (firmwareOnly || everything));
    options->amm(INSTALL_OPTION_DOWNGRADE, force && (firmwareOnly || everything));
    options->amm(INSTALL_OPTION_FIRMWARE_ONLY, firmwareOnly || (force && everything));
    options->amm(INSTALL_OPTION_SOFTWARE_ONLY, force && everything);
    return 0;
}

RetCode CKVRInterface::setOperationRequestor(CPagesHold& hold)
{
    // The requestor names who asked for the agent's request, which a waiting request is not yet.
    if (m_applianceRequestWaits)
        return OK;
    QString requestor = ORVTOOLS_REQUESTOR_ADMINISTRATOR;
    if (m_adapter.checkOSSettingsExists()) {
        if (initialize(OS_SETTINGS_NS) != OK)
            return GENERAL_FAILURE;
        const RequestState requested = requestState(m_serverSettings);
        if (!requested.present)
            return GENERAL_FAILURE;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("state is  %1").arg(shownValue(requested.text)));
        if (CGlobal::sameWord(requested.text, PENDING))
            requestor = ORVTOOLS_REQUESTOR_APPLIANCE;
        else if (!CGlobal::sameWord(requested.text, UNINITIALIZED))
            return OK;
    }
    return hold.write(ORVTOOLS_NS, {{ORVTOOLS_OPERATION_REQUESTOR, requestor}}, QStringLiteral("the requestor"))
        .visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; });
}

void CKVRInterface::setLastOperationTime(CPagesHold& hold)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Setting Last Operation Time"));
    const QString now = timeStamp();
    hold.write(ORVTOOLS_NS, {{ORVTOOLS_LAST_OPERATION_TIME, now}}, QStringLiteral("the last operation time"))
        .visit([&now]() { ORVLOG(LOGTYPE_INFO, QStringLiteral("Last Operation Time is set to %1").arg(now)); },
               [](const NotWritten&) { ORVLOG(LOGTYPE_WARN, QStringLiteral("Setting Last Operation Time is failed")); });
}

// ---- the mirror a step could not make ----------------------------------------------------------

void CKVRInterface::mirrorOwedState(CPagesHold& hold)
{
    // A waiting request is the appliance's new one: nothing of the agent's goes over it.
    if (m_applianceRequestWaits)
        return;
    hold.readRequest().visit(
        [&](const RequestFacts& request) {
            const std::optional<DeployStatus> state = deployStatusFromText(request.state);
            // A step's states only: "Pending" is the take-over's own, "Idle" no request's.
            if (!request.fromAppliance() || !state || *state == DeployStatus::Idle || *state == DeployStatus::Pending)
                return 0;
            return hold.readAppliance().visit(
                [&](const ApplianceFacts& page) {
                    if (!applianceDifference(page, request, std::nullopt).isEmpty())
                        return 0;
                    bool ok = false;
                    const QSharedPointer<CHIntent> shown = page.page.gh(SERVER_INSTALL_STATE, ok);
                    const QString shownId = shown ? shown->gs(SERVER_MESSAGE_ID, ok) : QString();
                    if (CGlobal::sameWord(page.state, request.state) && shownId == request.messageId())
                        return 0;
                    const QString what =
                        QStringLiteral("the mirror of the request's state \"%1\" in the management appliance's page")
                            .arg(shownValue(request.state));
                    hold.writeApplianceState(request.state, request.messageId(), what)
                        .visit([&what]() { ORVLOG(LOGTYPE_INFO, QStringLiteral("Wrote %1 owed since a step").arg(what)); },
                               [](const NotWritten& notWritten) {
                                   ORVLOG(LOGTYPE_ERROR, notWritten.text(mirrorOwedWayOut()));
                               });
                    return 0;
                },
                [](const RequestUnread&) { return 0; });
        },
        [](const RequestUnread&) { return 0; });
}

// ---- checks and task results --------------------------------------------------------------------

RetCode CKVRInterface::validateHXNameSpace()
{
    static const QStringList states{QStringLiteral("Uninitialized"), QStringLiteral("NotFound"),
                                    QStringLiteral("Pending"),       QStringLiteral("Staging"),
                                    QStringLiteral("Staged"),        QStringLiteral("StageFailed"),
                                    QStringLiteral("Installing"),    QStringLiteral("InstalledPendingReboot"),
                                    QStringLiteral("InstallFailed"), QStringLiteral("Activating"),
                                    QStringLiteral("Activated"),     QStringLiteral("ActivationFailed")};
    static const QStringList installTypes{FIRMWARE_ONLY, FIRMWARE_AND_DRIVERS, FIRMWARE_ONLY_OFFLINE};
    static const QStringList accepted{SERVER_BASELINE_URI,
                                      SERVER_APPLIANCE_URI,
                                      SERVER_BASELINE_URI_TIMESTAMP,
                                      SERVER_INSTALL_SCHEDULE,
                                      SERVER_MODIFIED,
                                      SERVER_NAME,
                                      SERVER_TYPE};

    // Names match in any case, but the agent reads the values under their exact names, so a
    // value that it would not find there is refused.
    const auto installStateUnderstood = [this]() {
        bool ok = false;
        const QSharedPointer<CHIntent> requested = m_serverSettings.gh(SERVER_INSTALL_STATE, ok);
        if (!ok || !requested)
            return false;
        for (const QString& inner : requested->getMemberList()) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("installStateMember=%1\n").arg(inner));
            bool understood = false;
            if (CGlobal::sameWord(inner, SERVER_STATE)) {
                const QString state = requested->gs(SERVER_STATE, ok);
                ORVLOG(LOGTYPE_INFO,
                       QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(shownValue(state)).arg(ok ? 1 : 0));
                understood = ok && states.contains(state, Qt::CaseInsensitive);
            } else {
                understood = CGlobal::sameWord(inner, SERVER_MESSAGE_ID)
                             || CGlobal::sameWord(inner, SERVER_INSTALLED_STATE_TIMESTAMP);
            }
            if (!understood) {
                ORVLOG(LOGTYPE_ERROR,
                       QStringLiteral("ORV ZELT cannot understand member %1 in InstallState on orvserversettings\n")
                           .arg(inner));
                return false;
            }
        }
        return true;
    };

    for (const QString& member : m_serverSettings.getMemberList()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("member=%1\n").arg(member));
        bool understood = false;
        if (CGlobal::sameWord(member, SERVER_FORCE_INSTALL)) {
            understood = m_serverSettings.type(SERVER_FORCE_INSTALL) == CHIntent::Bool;
        } else if (CGlobal::sameWord(member, SERVER_INSTALL_STATE)) {
            understood = installStateUnderstood();
        } else if (CGlobal::sameWord(member, SERVER_INSTALL_TYPE)) {
            bool ok = false;
            const QString type = m_serverSettings.gs(SERVER_INSTALL_TYPE, ok);
            ORVLOG(LOGTYPE_INFO, QStringLiteral("installType=%1, ok=%2\n").arg(type).arg(ok ? 1 : 0));
            understood = ok && installTypes.contains(type, Qt::CaseInsensitive);
        } else {
            understood = accepted.contains(member, Qt::CaseInsensitive);
        }
        if (!understood) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("ORV ZELT cannot understand member %1 on orvserversettings\n").arg(member));
            return GENERAL_FAILURE;
        }
    }
    return OK;
}

CWriteAnswer CKVRInterface::syncTaskSettingsToHX(CPagesHold& hold, int index)
{
    const QString what = QStringLiteral("the task's results into the appliance's task list");
    const CTaskSettingsNS agent = getTaskSettingsNS();
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > tasks = agent.ghl(TASK_SETTINGS, ok);
    if (!ok || index < 0 || index >= tasks.size()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Nothing to sync"));
        return CWriteAnswer::notWritten(NotWritten::refused(what));
    }

    // The appliance receives a list as long as its own: this task's results at its position and
    // null, which leaves its item as it is, everywhere else.
    QList<QSharedPointer<CHIntent> > results;
    for (int i = 0; i < tasks.size(); ++i) {
        QSharedPointer<CHIntent> item(new CHIntent());
        if (i != index) {
            item->amm(TASK_PROPERTIES, QStringLiteral("null"));
        } else {
            CHIntent properties(TASK_PROPERTIES);
            const QSharedPointer<CHIntent> taskProperties =
                tasks.at(i) ? tasks.at(i)->gh(TASK_PROPERTIES, ok) : QSharedPointer<CHIntent>();
            const QSharedPointer<CHIntent> taskResults =
                taskProperties ? taskProperties->gh(TASK_RESULTS, ok) : QSharedPointer<CHIntent>();
            if (taskResults)
                properties.amm(TASK_RESULTS, taskResults);
            item->amm(TASK_PROPERTIES, &properties);
        }
        results.append(item);
    }
    return hold.writeTaskList(OS_HXTASKSETTINGS_NS, results, what);
}
