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

static const char kOrvLogSource[] = "src/rebootcommandexecutor";

namespace {
// The way out of a request found changed before the reboot is handed over.
const QString NOT_REBOOTED = QStringLiteral("Nothing is rebooted: check the request with STATUS, then run ACTIVATE "
                                            "again if it still needs the reboot.");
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
    : CCommandExecutor(silent, nested, interface), m_prompt(prompt)
{
}

CRebootCommandExecutor::~CRebootCommandExecutor() = default;

bool CRebootCommandExecutor::isCommandAllowed()
{
    RequestFacts request;
    if (readFacts(request) != OK)
        return false;
    return allowsReboot(request);
}

bool CRebootCommandExecutor::allowsReboot(const RequestFacts& request)
{
    if (!requestStatusAllows(*this, StateGate::Activate, request.state))
        return false;
    // The boot record beside the request: read with the request, so that an unread page proves no
    // reboot and refuses nothing on a guess.
    if (rebootedSinceInstallation(request.lastBootUptime)) {
        tell(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), MSG_INFO);
        return false;
    }
    return true;
}

RetCode CRebootCommandExecutor::execute()
{
    RequestFacts looked;
    if (readFacts(looked) != OK || !allowsReboot(looked))
        return refusedWith(GENERAL_FAILURE);
    if (m_prompt && !m_silent) {
        if (!confirmed()) {
            tell(QStringLiteral("Activate aborted"), MSG_ERROR);
            return GENERAL_FAILURE;
        }
        // The answer may have taken any time: what was found and read before it is asked again.
        m_interface.beginFreshRun();
    }
    // Every check that can refuse comes before the reboot is handed over, on the decision's fresh
    // read: once it is handed over, the request either becomes "Activating" or the reboot is
    // cancelled.
    RebootOrder order;
    std::optional<CStepRun> run;
    // Refused before the hand-over: the request does not say "Activating", and the run's claim goes
    // with it.
    if (const RetCode decided = decideReboot(looked, order, run); decided != OK)
        return decided;
    if (!rebootServer(order.message, order.seconds)) {
        CPagesHold hold(m_interface);
        return run->fail(hold, Step::Reboot, RebootError, QStringLiteral("Reboot Failed"));
    }
    // The hand-over is a wait: shutdown may have taken any time, and another process may have
    // written the request meanwhile. "Activating" goes only over the very request decided on, read
    // afresh inside a hold; without the hold neither the check nor the write is made, and the
    // reboot is cancelled at once rather than counting down while a second try waits as long.
    return recordActivating(order, *run);
}

RetCode CRebootCommandExecutor::decideReboot(const RequestFacts& askedAbout, RebootOrder& order,
                                             std::optional<CStepRun>& run)
{
    CPagesHold hold(m_interface);
    // The request the operator was asked about (its baseline and its installation's record), on a
    // fresh read: the gate again, then the same request.
    if (const RetCode decided = decide(hold, Step::Reboot, run, NOT_REBOOTED, DecidedRequest::of(askedAbout));
        decided != OK)
        return decided;
    // Claimed once the operator has answered, inside the decision's hold, and held through the
    // reboot's hand-over to "Activating": a prompt waiting for a person holds no step off.
    if (const RetCode claimed = run->claim(Step::Reboot); claimed != OK)
        return claimed;
    if (!allowsReboot(run->facts()))
        return GENERAL_FAILURE;
    if (run->facts().lastBootUptime != askedAbout.lastBootUptime) {
        tell(QStringLiteral("The request changed while ACTIVATE waited for the answer: nothing is rebooted. Check it "
                            "with STATUS, then run ACTIVATE again if it still needs the reboot."),
             MSG_ERROR);
        return GENERAL_FAILURE;
    }
    if (!readRebootOrder(run->facts(), order))
        return run->fail(hold, Step::Reboot, RebootError, QStringLiteral("Reboot Failed"));
    // No reboot is asked for yet: the appliance's page is asked as "Activating" will ask it.
    return run->checkAppliance(hold, Step::Reboot);
}

bool CRebootCommandExecutor::confirmed()
{
    printUserMessage(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), true,
                     false, MSG_INFO);
    QString answer;
    return readConsoleLine(answer) && answer.contains(QLatin1String("yes"), Qt::CaseInsensitive);
}

bool CRebootCommandExecutor::readRebootOrder(const RequestFacts& request, RebootOrder& order)
{
    const QSharedPointer<CHIntent> options = request.rebootOptions();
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

RetCode CRebootCommandExecutor::recordActivating(const RebootOrder& order, CStepRun& run)
{
    // Past the hand-over the reboot counts down: a lock held elsewhere is waited for only briefly.
    CPagesHold hold(m_interface, CWritersLock::Wait::Briefly);
    const RetCode refused = run.beginUntold(hold, Step::Reboot)
                                .visit([]() { return RetCode(OK); },
                                       [&](const NotWritten& notWritten) {
                                           // A write the controller refused may have reached it with only
                                           // its answer lost: then the reboot stays.
                                           if (notWritten.kind == NotWritten::Kind::Refused
                                               && activatingHeldAfterAll(hold))
                                               return RetCode(OK);
                                           const RetCode code = run.tellNotWritten(notWritten);
                                           return withRebootCancelled(code, cancelledBecause(notWritten.kind));
                                       });
    if (refused != OK)
        return refused;
    tell(QStringLiteral("System is going to be rebooted in %1 seconds").arg(order.seconds), MSG_INFO);
    return Success;
}

QString CRebootCommandExecutor::cancelledBecause(NotWritten::Kind kind)
{
    switch (kind) {
    case NotWritten::Kind::OtherRequest:
        return QStringLiteral("the request is not the one it was asked for.");
    case NotWritten::Kind::ApplianceChanged:
        return QStringLiteral("the appliance has changed its request.");
    default:
        return QStringLiteral("the request could not be set to Activating. Run ACTIVATE again.");
    }
}

bool CRebootCommandExecutor::activatingHeldAfterAll(CPagesHold& hold)
{
    // Only a write the controller refused may have reached it with only its answer lost:
    // cancelling the reboot then would leave "Activating" with none coming. The hold reads the
    // page afresh after a refused write.
    const std::optional<bool> held = hold.readState().visit(
        [](const RequestStateFacts& request) {
            return std::optional<bool>(isDeployStatus(request.state, DeployStatus::Activating));
        },
        [](const RequestUnread&) { return std::optional<bool>(); });
    if (!held) {
        tell(QStringLiteral("The request could not be read back after its \"Activating\" write answered a failure; "
                            "the reboot stays scheduled, and VERIFY settles the request after it."),
             MSG_WARNING);
        return true;
    }
    if (!*held)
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

unsigned int CRebootCommandExecutor::delayMinutes(unsigned int seconds)
{
    return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

bool CRebootCommandExecutor::rebootServer(QString message, unsigned int seconds)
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
