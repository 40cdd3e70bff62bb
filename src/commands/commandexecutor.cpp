#include "commandexecutor.h"

#include <stdexcept>
#include <string>

#include "global.h"
#include "kvrinterface.h"
#include "outsidevalues.h"
#include "writerslock.h"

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

RetCode CCommandExecutor::beginStep(Step step)
{
    // The state and its mirror to the appliance in one hold of the writers' lock: the mirror
    // tells the state just written, not one another process wrote after it.
    const CWritersLock lock;
    if (!lock.held()) {
        tell(lock.refusal(), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    if (const RetCode refused = writeStepBegun(step); refused != OK)
        return refused;
    return syncStatusToAppliance();
}

RetCode CCommandExecutor::writeStepBegun(Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("a step without a first state of its own was begun");
    const QString state = deployStatusText(*begins);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(Success)));
    const RequestStateOutcome outcome = writeAs(step, state, convertRetCodeToMessageID(Success));
    switch (outcome.kind) {
    case RequestStateOutcome::Written:
        m_begunSteps |= 1u << static_cast<unsigned>(step);
        // The step works from here (the image, copies, the engine): whatever it writes later reads
        // the request afresh.
        m_interface.noteWait();
        return OK;
    case RequestStateOutcome::Changed:
        return GENERAL_FAILURE;
    case RequestStateOutcome::Unread:
    case RequestStateOutcome::Refused:
        break;
    }
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to set the state %1; the step does not begin\n").arg(state));
    // A refusal that carries no code of its own still is no success.
    return outcome.code == Success ? GENERAL_FAILURE : outcome.code;
}

RetCode CCommandExecutor::endStep(Step step, DeployStatus reached, RetCode code, const QString& text)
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
    // The state and its mirror in one hold, as for a step's beginning.
    const CWritersLock lock;
    if (!lock.held()) {
        tell(lock.refusal(), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    const RequestStateOutcome outcome = writeAs(step, deployStatusText(reached), messageId);
    switch (outcome.kind) {
    case RequestStateOutcome::Written:
        break;
    case RequestStateOutcome::Changed:
    case RequestStateOutcome::Unread:
        return outcome.code;
    case RequestStateOutcome::Refused:
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to set state & message\n"));
        if (failed)
            return code;
        // The step's work is done, but the request does not say so: never a success.
        tell(QStringLiteral("Failed to write the request's state \"%1\" (code %2): \"RequestStatus\" still reads "
                            "\"%3\". Run the command again.")
                 .arg(deployStatusText(reached))
                 .arg(static_cast<int>(outcome.code))
                 .arg(shownValue(outcome.found)),
             MSG_ERROR);
        return outcome.code == Success ? GENERAL_FAILURE : outcome.code;
    }
    if (const RetCode mirrored = syncStatusToAppliance(); mirrored != OK)
        return mirrored;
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
    return OK;
}

RetCode CCommandExecutor::failStep(Step step, RetCode code, const QString& text)
{
    const std::optional<DeployStatus> failed = stepRow(step).failed;
    if (!failed)
        throw std::logic_error("a step without a failed twin failed");
    const RetCode written = endStep(step, *failed, code, text);
    return written == OK ? code : written;
}

RetCode CCommandExecutor::checkStepStart(Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("a step without a first state of its own was checked before it began");
    // Another process's step may have moved the request on since this command read it.
    m_interface.noteWait();
    const RequestStateWrite write{step, deployStatusText(*begins), QString(), false};
    const RequestStateOutcome outcome = checkRequestState(m_interface, step, false);
    if (outcome.kind == RequestStateOutcome::Changed)
        tell(changedRequestText(write, outcome), MSG_ERROR);
    return outcome.code;
}

RequestStateOutcome CCommandExecutor::writeState(Step writer, const QString& state)
{
    return writeAs(writer, state, QString());
}

bool CCommandExecutor::requestStillFits(Step writer, const QString& state, const QString& notWritten)
{
    const RequestStateWrite write{writer, state, QString(), hasBegun(writer)};
    const RequestStateOutcome outcome = checkRequestState(m_interface, writer, write.begun);
    if (outcome.kind == RequestStateOutcome::Changed)
        tell(changedRequestText(write, outcome, notWritten), MSG_ERROR);
    return outcome.kind == RequestStateOutcome::Written;
}

RequestStateOutcome CCommandExecutor::writeAs(Step writer, const QString& state, const QString& messageId)
{
    const RequestStateWrite write{writer, state, messageId, hasBegun(writer), m_stateCompanions, m_stateRecordsFirst};
    const RequestStateOutcome outcome = writeRequestState(m_interface, write);
    if (outcome.kind == RequestStateOutcome::Changed)
        tell(changedRequestText(write, outcome), MSG_ERROR);
    else if (outcome.kind == RequestStateOutcome::Unread && !CWritersLock::lastRefusal().isEmpty())
        tell(CWritersLock::lastRefusal(), MSG_ERROR);
    return outcome;
}

bool CCommandExecutor::hasBegun(Step step) const
{
    return (m_begunSteps & (1u << static_cast<unsigned>(step))) != 0;
}

RetCode CCommandExecutor::syncStatusToAppliance()
{
    const RetCode synced = m_interface.syncORVToolstoOS();
    if (synced == OK)
        return OK;
    if (synced == StateChangedInServerSettings) {
        tell(QStringLiteral("Operation request was changed unexpectedly while processing previous request"), MSG_ERROR);
        return StateChangedInServerSettings;
    }
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to sync data from ORV ZELT namespace to HX namespace\n"));
    return synced;
}
