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

RetCode CCommandExecutor::decide(CPagesHold& hold, Step step, std::optional<CStepRun>& run, const QString& wayOut,
                                 const std::optional<DecidedRequest>& expected)
{
    const std::optional<DecidedRequest> handed = run ? std::optional<DecidedRequest>(run->request()) : expected;
    return hold.readRequest().visit(
        [&](const RequestFacts& facts) {
            DecidedRequest found = DecidedRequest::of(facts);
            QString difference;
            if (handed)
                difference = requestDifference(*handed, found);
            if (difference.isEmpty())
                difference = stateDifference(facts.state, stepRow(step).from);
            if (!difference.isEmpty()) {
                // The request is another's now: no state of it says the handed run works.
                if (run)
                    run->release();
                return tellNotWritten(
                    NotWritten::otherRequest(decisionWhat(step), difference, shownValue(facts.state)), QString(),
                    wayOut);
            }
            // What the run read of the appliance's request goes on with the decision.
            if (handed) {
                found.identity.appliance = handed->identity.appliance;
                found.applianceShows = handed->applianceShows;
            }
            if (run) {
                run->m_decided = found;
                run->m_facts = facts;
            } else {
                run.emplace(CStepRun(*this, facts, found));
            }
            return OK;
        },
        [this](const RequestUnread& unread) {
            tellUnread(unread);
            return unread.code;
        });
}

RetCode CCommandExecutor::executeWithin(std::optional<CStepRun>& run)
{
    m_run = &run;
    const RetCode result = execute();
    m_run = &m_ownRun;
    return result;
}

void CCommandExecutor::tellMirror(const RequestStateAnswer& answer)
{
    // Told, not the step's end: the agent's page is the source, and the next synchronisation
    // mirrors it.
    answer.mirror.visit([]() {},
                        [this](const NotWritten& notWritten) { tell(notWritten.text(mirrorOwedWayOut()), MSG_ERROR); });
}
