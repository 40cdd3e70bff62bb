#include "rebootcommandexecutor.h"

#include <cstdio>
#include <string>

#include "bootuptime.h"
#include "command.h"
#include "deploygate.h"
#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "requeststatewriter.h"
#include "stepatwork.h"
#include "setvaluerules.h"
#include "writerslock.h"

static const char kOrvLogSource[] = "src/rebootcommandexecutor";

namespace {
const char SHUTDOWN_PROGRAM[] = "/sbin/shutdown";
// shutdown only schedules the reboot and returns.
const int SHUTDOWN_TIMEOUT_MS = 300000;

// Runs the system's shutdown program with `arguments`: true when it exited with 0.
bool runShutdown(const QStringList& arguments)
{
    const QString program = CGlobal::systemPath(QString::fromLatin1(SHUTDOWN_PROGRAM));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Running %1 %2\n").arg(program, arguments.join(QLatin1Char(' '))));
    const ChildResult run = CGlobal::runChild(QString(), program, arguments, SHUTDOWN_TIMEOUT_MS);
    if (!run.exitedWith(0)) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return false;
    }
    return true;
}

// One line of standard input, without its line end; false at the end of input.
bool readConsoleLine(QString& line)
{
    std::fflush(stdout);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        text += buffer;
        if (!text.empty() && text.back() == '\n')
            break;
    }
    if (text.empty())
        return false;
    line = CGlobal::fromCString(QByteArray::fromStdString(text)).trimmed();
    return true;
}
}

CRebootCommandExecutor::CRebootCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool prompt)
    : CCommandExecutor(silent, nested, interface), m_kvrInterface(interface), m_prompt(prompt)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

bool CRebootCommandExecutor::isCommandAllowed()
{
    if (!requestStatusAllows(*this, m_kvrInterface, StateGate::Activate))
        return false;
    // The boot record beside the request: an unread page proves no reboot and refuses nothing on a
    // guess. Read with its typed getter, which refuses a record of another type.
    RequestFacts request;
    if (readFacts(request) != OK)
        return false;
    if (rebootedSinceInstallation(m_kvrInterface.getString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME))) {
        tell(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), MSG_INFO);
        return false;
    }
    return true;
}

RetCode CRebootCommandExecutor::execute()
{
    // Held from the gate through the reboot's hand-over: no second step starts beside this one.
    const CStepAtWork::Claim atWork(QStringLiteral("Activating"));
    if (atWork.refused()) {
        tell(CStepAtWork::besideText(atWork.other(), QStringLiteral("ACTIVATE")), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    const RequestIdentity askedAbout = requestIdentity();
    if (m_prompt && !m_silent) {
        if (!confirmed()) {
            tell(QStringLiteral("Activate aborted"), MSG_ERROR);
            return GENERAL_FAILURE;
        }
        // The answer may have taken any time: what was found and read before it is asked again.
        m_kvrInterface.beginFreshRun();
    }
    // Every check that can refuse comes before the reboot is handed over: once it is, the request
    // either becomes "Activating" or the reboot is cancelled.
    readSettingsAfresh();
    if (!isStillTheRequestAskedAbout(askedAbout))
        return refusedWith(GENERAL_FAILURE);
    RebootOrder order;
    if (!readRebootOrder(order))
        return failActivation();
    if (m_kvrInterface.applianceChangedRequest())
        return refuseChangedRequest();
    if (!rebootServer(order.message, order.seconds))
        return failActivation();
    // The hand-over is a wait: shutdown may have taken any time, and another process may have
    // written the request meanwhile.
    m_kvrInterface.noteWait();
    // The check after the hand-over and the "Activating" write are one read under the writers' lock:
    // no other process writes between them.
    const CWritersLock lock;
    // Without it neither the check nor the write is made: a second try would wait as long again
    // while the reboot counts down.
    if (!lock.held()) {
        tell(lock.refusal(), MSG_ERROR);
        return withRebootCancelled(GENERAL_FAILURE, QStringLiteral("the request could not be set to Activating. Run "
                                                                   "ACTIVATE again."));
    }
    if (const RetCode changed = checkAfterHandOver(askedAbout); changed != OK)
        return withRebootCancelled(changed, QStringLiteral("the request is not the one it was asked for."));
    return recordActivating(order);
}

RetCode CRebootCommandExecutor::checkAfterHandOver(const RequestIdentity& askedAbout)
{
    const RequestStateWrite write{Step::Reboot, deployStatusText(DeployStatus::Activating), QString(), false};
    const RequestStateOutcome outcome = checkRequestState(m_kvrInterface, Step::Reboot, false);
    switch (outcome.kind) {
    case RequestStateOutcome::Written:
        break;
    case RequestStateOutcome::Changed:
        tell(changedRequestText(write, outcome), MSG_ERROR);
        return GENERAL_FAILURE;
    case RequestStateOutcome::Unread:
    case RequestStateOutcome::Refused:
        tell(QStringLiteral("The request could not be read after the reboot was handed over (%1), so \"Activating\" "
                            "is not written.")
                 .arg(static_cast<int>(outcome.code)),
             MSG_ERROR);
        return outcome.code == OK ? GENERAL_FAILURE : outcome.code;
    }
    if (m_kvrInterface.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE) == askedAbout.baseline)
        return OK;
    tell(QStringLiteral("The request changed meanwhile: it names another baseline than the one being activated, so "
                        "\"Activating\" is not written. What was done is kept (results stay recorded); check the "
                        "request with STATUS."),
         MSG_ERROR);
    return GENERAL_FAILURE;
}

bool CRebootCommandExecutor::confirmed()
{
    printUserMessage(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), true,
                     false, MSG_INFO);
    QString answer;
    return readConsoleLine(answer) && answer.contains(QLatin1String("yes"), Qt::CaseInsensitive);
}

void CRebootCommandExecutor::readSettingsAfresh()
{
    // The request and its reboot options as the controller holds them now: the synchronisation
    // before the command may have been this run's only read of them.
    m_kvrInterface.unInitialize(ORVTOOLS_SETTINGS_NS);
    m_kvrInterface.syncFromKVR(true, false);
}

CRebootCommandExecutor::RequestIdentity CRebootCommandExecutor::requestIdentity()
{
    return {m_kvrInterface.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE),
            m_kvrInterface.getString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME)};
}

bool CRebootCommandExecutor::isStillTheRequestAskedAbout(const RequestIdentity& askedAbout)
{
    // The gate again, on the fresh read: it tells why when the state no longer allows ACTIVATE.
    if (!isCommandAllowed())
        return false;
    const RequestIdentity now = requestIdentity();
    if (now.baseline == askedAbout.baseline && now.lastBootUptime == askedAbout.lastBootUptime)
        return true;
    tell(QStringLiteral("The request changed while ACTIVATE waited for the answer: nothing is rebooted. Check it "
                        "with STATUS, then run ACTIVATE again if it still needs the reboot."),
         MSG_ERROR);
    return false;
}

bool CRebootCommandExecutor::readRebootOrder(RebootOrder& order)
{
    const QSharedPointer<CHIntent> options = m_kvrInterface.getHIntent(ORVTOOLS_SETTINGS_NS, SETTINGS_REBOOT_OPTIONS);
    bool ok = false;
    const int delay = options ? options->gi(REBOOT_OPTION_DELAY_SECONDS, ok) : 0;
    if (!ok || delay < SHORTEST_REBOOT_DELAY_SECONDS || delay > LONGEST_REBOOT_DELAY_SECONDS) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("RebootOptions hold no DelaySeconds from %1 to %2; the reboot is not "
                                             "scheduled\n")
                                  .arg(SHORTEST_REBOOT_DELAY_SECONDS)
                                  .arg(LONGEST_REBOOT_DELAY_SECONDS));
        return false;
    }
    QString stored = options->gs(REBOOT_OPTION_MESSAGE, ok);
    if (!ok)
        stored.clear();
    // The message goes to every terminal: what SET would refuse in it (a line break, a tab, a
    // terminal's escape that an earlier writer stored) goes as a blank.
    order.message = withUnprintableBlanked(stored);
    if (order.message != stored)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("RebootOptions hold a RebootMessage with control characters; each is "
                                            "handed to shutdown as a blank\n"));
    if (!CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, order.message)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("RebootOptions hold a RebootMessage of more than %1 characters; the "
                                             "reboot is not scheduled\n")
                                  .arg(LONGEST_REBOOT_MESSAGE));
        return false;
    }
    order.seconds = static_cast<unsigned int>(delay);
    return true;
}

RetCode CRebootCommandExecutor::refuseChangedRequest()
{
    // No reboot is asked for yet: the request ends as a state write's mirror would end it.
    return failStep(Step::Reboot, StateChangedInServerSettings,
                    QStringLiteral("Operation request was changed unexpectedly while processing previous request"));
}

RetCode CRebootCommandExecutor::recordActivating(const RebootOrder& order)
{
    if (const RetCode refused = writeStepBegun(Step::Reboot); refused != OK && !activatingHeldAfterAll())
        return withRebootCancelled(refused, QStringLiteral("the request could not be set to Activating. Run ACTIVATE "
                                                           "again."));
    const RetCode mirrored = syncStatusToAppliance();
    // The mirror has marked the request failed: it must not reboot.
    if (mirrored == StateChangedInServerSettings)
        return withRebootCancelled(mirrored, QStringLiteral("the appliance has changed its request."));
    // Any other outcome leaves "Activating" with its reboot coming, which a script must learn.
    if (mirrored != OK)
        tell(QStringLiteral("The appliance could not be told that the request is Activating (%1); the reboot stays "
                            "scheduled.")
                 .arg(static_cast<int>(mirrored)),
             MSG_WARNING);
    tell(QStringLiteral("System is going to be rebooted in %1 seconds").arg(order.seconds), MSG_INFO);
    return Success;
}

bool CRebootCommandExecutor::activatingHeldAfterAll()
{
    // The write may have reached the controller with only its answer lost: cancelling the reboot
    // then would leave "Activating" with none coming.
    m_kvrInterface.unInitialize(ORVTOOLS_SETTINGS_NS);
    if (m_kvrInterface.initialize(ORVTOOLS_SETTINGS_NS) != OK) {
        tell(QStringLiteral("The request could not be read back after its \"Activating\" write answered a failure; "
                            "the reboot stays scheduled, and VERIFY settles the request after it."),
             MSG_WARNING);
        return true;
    }
    const bool held = readRequestState(m_kvrInterface)
                          .visit([](const RequestStateFacts& request) {
                              return isDeployStatus(request.state, DeployStatus::Activating);
                          },
                                 // Read just above: kept scheduled as for a read that failed there.
                                 [](const RequestUnread&) { return true; });
    if (!held)
        return false;
    tell(QStringLiteral("The \"Activating\" write answered a failure, but the controller holds it; the reboot stays "
                        "scheduled."),
         MSG_WARNING);
    return true;
}

RetCode CRebootCommandExecutor::withRebootCancelled(RetCode code, const QString& why)
{
    if (cancelScheduledReboot()) {
        tell(QStringLiteral("The scheduled reboot was cancelled: ") + why, MSG_ERROR);
        return code;
    }
    // The reboot is still coming, which the exit code must not hide from a script.
    tell(QStringLiteral("The scheduled reboot could not be cancelled: run \"shutdown -c\" to cancel it."), MSG_ERROR);
    return Success;
}

RetCode CRebootCommandExecutor::failActivation()
{
    return failStep(Step::Reboot, RebootError, QStringLiteral("Reboot Failed"));
}

unsigned int CRebootCommandExecutor::delayMinutes(unsigned int seconds)
{
    return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

bool CRebootCommandExecutor::rebootServer(QString message, unsigned int seconds)
{
    return rebootLinuxServer(message, seconds);
}

bool CRebootCommandExecutor::rebootLinuxServer(QString message, unsigned int seconds)
{
    // No shell: the operator's message reaches shutdown as its one warning text, whatever it holds.
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("+%1").arg(delayMinutes(seconds))};
    // A message that begins with "-" would be read as an option (another action than the reboot):
    // the options end before it.
    if (message.startsWith(QLatin1Char('-')))
        arguments << QStringLiteral("--");
    arguments << message;
    return runShutdown(arguments);
}

bool CRebootCommandExecutor::cancelScheduledReboot()
{
    return runShutdown({QStringLiteral("-c")});
}
