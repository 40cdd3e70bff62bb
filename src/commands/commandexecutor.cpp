#include "commandexecutor.h"

#include <stdexcept>
#include <string>

#include "global.h"
#include "kvrinterface.h"
#include "outsidevalues.h"
#include <QStringList>

// The user messages' log entries name the interface, not the executor that sent them.
static const char kOrvLogSource[] = "inc/commandexecutor";

namespace {
// The log level of a message type; false for the types that are never logged.
bool logLevelOf(CCommandExecutor::MsgType type, CLogger::LogType& level)
{
    switch (type) {
    case CCommandExecutor::MSG_INFO:
        level = CLogger::LOGTYPE_INFO;
        return true;
    case CCommandExecutor::MSG_ERROR:
        level = CLogger::LOGTYPE_ERROR;
        return true;
    case CCommandExecutor::MSG_WARNING:
        level = CLogger::LOGTYPE_WARN;
        return true;
    default:
        return false;
    }
}
}

CCommandExecutor::CCommandExecutor(bool silent, bool nested, CKVRInterface& interface)
    : m_silent(silent), m_nested(nested), m_interface(interface)
{
}

CCommandExecutor::~CCommandExecutor() = default;

void CCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    Q_UNUSED(parameters);
}

bool CCommandExecutor::isCommandAllowed()
{
    throw std::runtime_error("isCommandAllowed() is not implemented");
}

void CCommandExecutor::printUserMessage(QString message, bool simplify, bool newline, MsgType type)
{
    if (simplify)
        message = message.simplified();
    if (!m_silent && !m_nested)
        CGlobal::printOnConsole(message, newline);
    CLogger::LogType level = CLogger::LOGTYPE_INFO;
    if (logLevelOf(type, level))
        CGlobal::log(kOrvLogSource, __LINE__, level, message);
}

void CCommandExecutor::tell(const QString& text, MsgType kind)
{
    printUserMessage(text, true, true, kind);
}

void CCommandExecutor::tellUnread(const RequestUnread& unread)
{
    m_unreadCode = unread.code;
    tell(unreadText(unread), MSG_ERROR);
}

RetCode CCommandExecutor::refusedWith(RetCode refused) const
{
    return m_unreadCode != OK ? m_unreadCode : refused;
}

namespace {
template <class Facts>
RetCode readInto(CCommandExecutor& executor, const CPageRead<Facts>& read, Facts& into)
{
    return read.visit(
        [&into](const Facts& facts) {
            into = facts;
            return OK;
        },
        [&executor](const RequestUnread& unread) {
            executor.tellUnread(unread);
            return unread.code;
        });
}
}  // namespace

RetCode CCommandExecutor::readState(RequestStateFacts& request, RequestReadFrom from)
{
    return readInto(*this, readRequestState(m_interface, from), request);
}

RetCode CCommandExecutor::readFacts(RequestFacts& request, RequestReadFrom from)
{
    return readInto(*this, readRequest(m_interface, from), request);
}

RetCode CCommandExecutor::tellNotWritten(const NotWritten& notWritten, const QString& wayOut,
                                         const QString& anotherRequestWayOut)
{
    m_lastNotWritten = notWritten.kind;
    // The request is another's now: no state of it says this step works.
    if (notWritten.kind == NotWritten::Kind::OtherRequest || notWritten.kind == NotWritten::Kind::ApplianceChanged)
        releaseClaim();
    tell(notWritten.text(notWritten.kind == NotWritten::Kind::OtherRequest ? anotherRequestWayOut : wayOut), MSG_ERROR);
    return notWritten.code == OK || notWritten.code == Success ? GENERAL_FAILURE : notWritten.code;
}

namespace {
// What a step's decision names as not written when it finds another request: its first state, or,
// for a step without one, the states it ends in (its success states, else its failed twin).
QString decisionWhat(Step step)
{
    const StepRow& row = stepRow(step);
    if (row.begins)
        return stateWhat(deployStatusText(*row.begins));
    const DeployStates ends = row.succeeds.isEmpty() && row.failed ? DeployStates(*row.failed) : row.succeeds;
    return QStringLiteral("the request's state %1").arg(statesText(ends));
}
}  // namespace

RetCode CCommandExecutor::decide(CPagesHold& hold, Step step, const QString& wayOut)
{
    return hold.readRequest().visit(
        [&](const RequestFacts& facts) {
            const DecidedRequest found = DecidedRequest::of(facts);
            QString difference;
            if (m_expected)
                difference = requestDifference(*m_expected, found);
            if (difference.isEmpty())
                difference = stateDifference(facts.state, stepRow(step).from);
            if (!difference.isEmpty()) {
                return tellNotWritten({NotWritten::Kind::OtherRequest, GENERAL_FAILURE, decisionWhat(step), difference,
                                       {}, {}, shownValue(facts.state)},
                                      QString(), wayOut);
            }
            m_decided = found;
            // What a parent step read of the appliance's request goes on with the decision.
            if (m_expected) {
                m_decided->identity.appliance = m_expected->identity.appliance;
                m_decided->applianceShows = m_expected->applianceShows;
            }
            m_decidedFacts = facts;
            return OK;
        },
        [this](const RequestUnread& unread) {
            tellUnread(unread);
            return unread.code;
        });
}

void CCommandExecutor::followWrite(CPagesHold& hold)
{
    hold.readRequest().visit(
        [this](const RequestFacts& facts) {
            if (m_decided) {
                const DecidedRequest before = *m_decided;
                m_decided = DecidedRequest::of(facts);
                m_decided->identity.appliance = before.identity.appliance;
                m_decided->applianceShows = before.applianceShows;
                m_decidedFacts = facts;
            }
            return 0;
        },
        [](const RequestUnread&) { return 0; });
}

RetCode CCommandExecutor::beginStep(Step step)
{
    // The state and its mirror to the appliance in one hold of the writers' lock: the mirror
    // tells the state just written, not one another process wrote after it.
    CPagesHold hold(m_interface);
    return beginStep(hold, step);
}

RetCode CCommandExecutor::claimStep(Step step, const QString& command)
{
    if (m_claim)
        return OK;
    auto claim = std::make_shared<CStepAtWork::Claim>(step);
    if (claim->refused()) {
        // What each step's command says beside another process's step, as its row refuses.
        const bool activation = step == Step::Reboot;
        const QString refused =
            !command.isEmpty() ? command
                               : (activation ? QStringLiteral("ACTIVATE")
                                             : (step == Step::Stage ? QStringLiteral("STAGE") : QStringLiteral("DEPLOY")));
        tell(CStepAtWork::besideText(claim->other(), refused), MSG_ERROR);
        return activation ? GENERAL_FAILURE : COMMAND_NOT_ALLOWED;
    }
    m_claim = std::move(claim);
    return OK;
}

void CCommandExecutor::releaseClaim()
{
    if (!m_claim)
        return;
    m_claim->release();
    m_claim.reset();
}

RetCode CCommandExecutor::beginStep(CPagesHold& hold, Step step)
{
    // The claim right before the first state, in its hold: refused, nothing is written.
    if (const RetCode claimed = claimStep(step); claimed != OK)
        return claimed;
    return stepBegunAnswer(hold, step).visit([]() { return RetCode(OK); },
                                             [this](const NotWritten& notWritten) { return tellNotWritten(notWritten); });
}

RetCode CCommandExecutor::checkAppliance(CPagesHold& hold, Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins || !m_decided || !m_decidedFacts)
        throw std::logic_error("the appliance's page is asked for a step that decided on no first state");
    std::optional<ApplianceSeen> seen;
    std::optional<NotWritten> unreadMirror;
    return checkApplianceRequest(hold, *m_decidedFacts, deployStatusText(*begins), true, m_decided, seen, unreadMirror)
        .visit(
            [&]() {
                if (seen) {
                    m_decided->identity.appliance = seen->request;
                    m_decided->applianceShows = seen->state;
                }
                return RetCode(OK);
            },
            [this](const NotWritten& notWritten) { return tellNotWritten(notWritten); });
}

CWriteAnswer CCommandExecutor::stepBegunAnswer(CPagesHold& hold, Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("a step without a first state of its own was begun");
    const QString state = deployStatusText(*begins);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(Success)));
    // A first state carries no resets: no row begins from "Installing", and the resets belong to
    // the state endStep publishes.
    const RequestStateAnswer written = writeAs(hold, step, state, convertRetCodeToMessageID(Success), false);
    written.state.visit([this, step]() { m_begunSteps |= 1u << static_cast<unsigned>(step); },
                        [this, &state](const NotWritten&) {
                            ORVLOG(LOGTYPE_ERROR,
                                   QStringLiteral("Failed to set the state %1; the step does not begin\n").arg(state));
                            releaseClaim();
                        });
    tellMirror(written);
    return written.state;
}

RetCode CCommandExecutor::endStep(Step step, DeployStatus reached, RetCode code, const QString& text,
                                  const QString& wayOut)
{
    // The state and its mirror in one hold, as for a step's beginning.
    CPagesHold hold(m_interface);
    return endStep(hold, step, reached, code, text, wayOut);
}

RetCode CCommandExecutor::endStep(CPagesHold& hold, Step step, DeployStatus reached, RetCode code, const QString& text,
                                  const QString& wayOut)
{
    const StepRow& row = stepRow(step);
    const bool failed = row.failed == reached;
    if (!failed && !row.succeeds.contains(reached))
        throw std::logic_error("a step published a state its row does not end in: "
                               + deployStatusText(reached).toStdString());
    ORVLOG(LOGTYPE_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(code)));
    const QString messageId = convertRetCodeToMessageID(code);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("messageID=%1").arg(messageId));
    if (messageId.isEmpty())
        return code;
    m_lastNotWritten.reset();
    const RequestStateAnswer answer = writeAs(hold, step, deployStatusText(reached), messageId, true);
    // The step's last state, written or not: no process works on the step from here (a state not
    // written is the recovery's, by its finished-work record or its failed twin).
    releaseClaim();
    const RetCode written = answer.state
                                .visit([]() { return RetCode(OK); },
                                       [&](const NotWritten& notWritten) {
                                           const RetCode told = tellNotWritten(notWritten, wayOut);
                                           if (notWritten.kind != NotWritten::Kind::Refused)
                                               return told;
                                           ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to set state & message\n"));
                                           // The step's failure keeps its own code; a success
                                           // whose state did not land is never one.
                                           return failed ? code : told;
                                       });
    if (written != OK)
        return written;
    // The state is written; resets not written beside it are told after what the state tells. A
    // success ends with their code, a failed twin keeps its own.
    const auto tellResets = [&]() {
        return answer.resets.visit([]() { return RetCode(OK); },
                                   [&](const NotWritten& notWritten) {
                                       const RetCode told = tellNotWritten(notWritten, resetsWayOut());
                                       return failed ? RetCode(OK) : told;
                                   });
    };
    switch (failed ? row.telling : Telling::Info) {
    case Telling::Info:
        tell(text, MSG_INFO);
        break;
    case Telling::Error:
        tell(text, MSG_ERROR);
        break;
    case Telling::LogOnly:
        ORVLOG(LOGTYPE_INFO, text);
        break;
    }
    tellMirror(answer);
    return tellResets();
}

RetCode CCommandExecutor::failStep(Step step, RetCode code, const QString& text)
{
    CPagesHold hold(m_interface);
    return failStep(hold, step, code, text);
}

RetCode CCommandExecutor::failStep(CPagesHold& hold, Step step, RetCode code, const QString& text)
{
    const std::optional<DeployStatus> failed = stepRow(step).failed;
    if (!failed)
        throw std::logic_error("a step without a failed twin failed");
    const RetCode written = endStep(hold, step, *failed, code, text);
    return written == OK ? code : written;
}

RequestStateAnswer CCommandExecutor::writeState(CPagesHold& hold, const RequestStateWrite& write)
{
    const RequestStateAnswer answer = writeRequestState(hold, write);
    answer.state.visit([this, &hold]() { followWrite(hold); }, [](const NotWritten&) {});
    return answer;
}

CWriteAnswer CCommandExecutor::writeOverDecided(CPagesHold& hold, Step step, const QString& page,
                                                const QList<PageMember>& members, const QString& what)
{
    const CWriteAnswer checked = checkRequestState(hold, step, hasBegun(step), m_decided, what);
    return checked.visit(
        [&]() {
            const CWriteAnswer answer = hold.write(page, members, what);
            answer.visit([this, &hold]() { followWrite(hold); }, [](const NotWritten&) {});
            return answer;
        },
        [&checked](const NotWritten&) { return checked; });
}

RequestStateAnswer CCommandExecutor::writeAs(CPagesHold& hold, Step writer, const QString& state,
                                             const QString& messageId, bool withResets)
{
    const RequestStateWrite write{writer,
                                  state,
                                  messageId,
                                  hasBegun(writer),
                                  {},
                                  m_stateRecordsFirst,
                                  withResets ? m_stateCompanions : QList<PageMember>(),
                                  true,
                                  withResets ? m_stateInventory : std::nullopt};
    const RequestStateAnswer answer = writeRequestState(hold, write, m_decided);
    answer.state.visit(
        [&]() {
            followWrite(hold);
            // The appliance's request the state went beside: every later mirror of this step
            // compares with it.
            if (m_decided && answer.appliance) {
                m_decided->identity.appliance = answer.appliance;
                m_decided->applianceShows = answer.applianceShows;
            }
        },
        [](const NotWritten&) {});
    return answer;
}

bool CCommandExecutor::hasBegun(Step step) const
{
    return (m_begunSteps & (1u << static_cast<unsigned>(step))) != 0;
}

void CCommandExecutor::tellMirror(const RequestStateAnswer& answer)
{
    // Told, not the step's end: the agent's page is the source, and the next synchronisation
    // mirrors it.
    answer.mirror.visit([]() {},
                        [this](const NotWritten& notWritten) { tell(notWritten.text(mirrorOwedWayOut()), MSG_ERROR); });
}
