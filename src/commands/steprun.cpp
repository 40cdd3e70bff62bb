/*
 * Drives one run of a deploy step against the request state. claim takes the step's cross-process
 * claim, begin writes the step's first state, and end or fail writes its last state and releases
 * the claim. writeOver writes pages only after the request-state check passes. m_decided and
 * m_facts hold what the run last read of the request and of the appliance's request; followWrite
 * refreshes them after each successful write, so later checks compare against them. Bits in
 * m_begunSteps mark steps whose first state was written.
 */
#include "steprun.h"

#include <stdexcept>

#include "commandexecutor.h"
#include "global.h"

static const char kOrvLogSource[] = "src/steprun";

CStepRun::~CStepRun() = default;

RetCode CStepRun::claim(Step step, const QString& command)
{
    // Claiming again is a no-op, whatever step is asked: the run keeps its first claim.
    if (m_claim)
        return OK;
    auto claim = std::make_unique<CStepAtWork::Claim>(step);
    if (claim->refused()) {
        // What each step's command says and ends with beside another process's step, as its row refuses.
        const bool activation = step == Step::Reboot;
        // An empty command picks the text by step: Reboot gives ACTIVATE, Stage gives STAGE, and
        // any other step gives DEPLOY.
        const QString refused =
            !command.isEmpty() ? command
                               : (activation ? QStringLiteral("ACTIVATE")
                                             : (step == Step::Stage ? QStringLiteral("STAGE") : QStringLiteral("DEPLOY")));
        m_teller->tell(CStepAtWork::besideText(claim->other(), refused), CCommandExecutor::MSG_ERROR);
        // A refused activation answers GENERAL_FAILURE; every other step answers
        // COMMAND_NOT_ALLOWED.
        return activation ? GENERAL_FAILURE : COMMAND_NOT_ALLOWED;
    }
    // The claim is stored only when granted, so a refused claim leaves m_claim empty and a later
    // call tries again.
    m_claim = std::move(claim);
    return OK;
}

RetCode CStepRun::tellNotWritten(const NotWritten& notWritten, const QString& wayOut,
                                 const QString& anotherRequestWayOut)
{
    // The request is another's now: no state of it says this step works.
    if (notWritten.kind == NotWritten::Kind::OtherRequest || notWritten.kind == NotWritten::Kind::ApplianceChanged)
        release();
    // For other kinds the claim is kept; the teller words the failure in every case.
    return m_teller->tellNotWritten(notWritten, wayOut, anotherRequestWayOut);
}

void CStepRun::followWrite(CPagesHold& hold)
{
    // An unread request leaves m_decided and m_facts as they were.
    hold.readRequest().visit(
        [this](const RequestFacts& facts) {
            const DecidedRequest before = m_decided;
            m_decided = DecidedRequest::of(facts);
            // The appliance's identity and what it shows are not taken from the facts. They carry
            // over from before, as set by checkAppliance and writeAs.
            m_decided.identity.appliance = before.identity.appliance;
            m_decided.applianceShows = before.applianceShows;
            m_facts = facts;
            return 0;
        },
        [](const RequestUnread&) { return 0; });
}

RetCode CStepRun::begin(CPagesHold& hold, Step step, const StateCompanions& with)
{
    // The claim right before the first state, in its hold: refused, nothing is written.
    if (const RetCode claimed = claim(step); claimed != OK)
        return claimed;
    // beginUntold leaves a refused write untold; here it is told and turned into a return code.
    return beginUntold(hold, step, with)
        .visit([]() { return RetCode(OK); },
               [this](const NotWritten& notWritten) { return tellNotWritten(notWritten); });
}

CWriteAnswer CStepRun::beginUntold(CPagesHold& hold, Step step, const StateCompanions& with)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("a step without a first state of its own was begun");
    const QString state = deployStatusText(*begins);
    // The first state is always written with Success's message, whatever the step.
    ORVLOG(LOGTYPE_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(Success)));
    // A first state carries no resets: no row begins from "Installing", and the resets belong to
    // the state end publishes.
    const RequestStateAnswer written =
        writeAs(hold, step, state, convertRetCodeToMessageID(Success), {{}, with.recordsFirst, std::nullopt});
    // The step's bit is set only when the state landed; for example, a step with value 2 sets bit
    // 4. A failed write releases the claim, so the step is not left claimed.
    written.state.visit([this, step]() { m_begunSteps |= 1u << static_cast<unsigned>(step); },
                        [this, &state](const NotWritten&) {
                            ORVLOG(LOGTYPE_ERROR,
                                   QStringLiteral("Failed to set the state %1; the step does not begin\n").arg(state));
                            release();
                        });
    // The mirror result is told whether or not the state landed.
    m_teller->tellMirror(written);
    return written.state;
}

StepAnswer CStepRun::end(CPagesHold& hold, Step step, DeployStatus reached, RetCode code,
                         const QString& text, const StateCompanions& with, const QString& wayOut)
{
    const StepRow& row = stepRow(step);
    // A reached state is either the row's failed twin or one of its success states; any other
    // state is a programming error and throws.
    const bool failed = row.failed == reached;
    if (!failed && !row.succeeds.contains(reached))
        throw std::logic_error("a step published a state its row does not end in: "
                               + deployStatusText(reached).toStdString());
    ORVLOG(LOGTYPE_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(code)));
    const QString messageId = convertRetCodeToMessageID(code);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("messageID=%1").arg(messageId));
    // The step's last state, written or not: no process works on the step from here (a state not
    // written is the recovery's, by its finished-work record or its failed twin).
    if (messageId.isEmpty()) {
        release();
        return {code};
    }
    const RequestStateAnswer answer = writeAs(hold, step, deployStatusText(reached), messageId, with);
    // Released before the answer is looked at, so every path below, told or not, ends with no
    // claim held.
    release();
    std::optional<NotWritten::Kind> kind;
    const RetCode written = answer.state.visit([]() { return RetCode(OK); },
                                               [&](const NotWritten& notWritten) {
                                                   kind = notWritten.kind;
                                                   const RetCode told = tellNotWritten(notWritten, wayOut);
                                                   // Only a Refused write goes on to the log line; any
                                                   // other kind returns what tellNotWritten gave.
                                                   if (notWritten.kind != NotWritten::Kind::Refused)
                                                       return told;
                                                   ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to set state & message\n"));
                                                   // The step's failure keeps its own code; a success
                                                   // whose state did not land is never one.
                                                   return failed ? code : told;
                                               });
    // A failed write returns its kind with its code, and the step's text is not told.
    if (written != OK)
        return {written, kind};
    // A success always tells at Info; a failed twin tells as its row says, at Error, at Info, or
    // only in the log.
    switch (failed ? row.telling : Telling::Info) {
    case Telling::Info:
        m_teller->tell(text, CCommandExecutor::MSG_INFO);
        break;
    case Telling::Error:
        m_teller->tell(text, CCommandExecutor::MSG_ERROR);
        break;
    case Telling::LogOnly:
        ORVLOG(LOGTYPE_INFO, text);
        break;
    }
    m_teller->tellMirror(answer);
    // The state is written; resets not written beside it are told after what the state tells. A
    // success ends with their code, a failed twin keeps its own.
    return {answer.resets.visit([]() { return RetCode(OK); },
                                [&](const NotWritten& notWritten) {
                                    const RetCode told = m_teller->tellNotWritten(notWritten, resetsWayOut());
                                    // Unwritten resets are told in both cases, but only a success
                                    // takes their code; a failed twin answers OK here.
                                    return failed ? RetCode(OK) : told;
                                })};
}

StepAnswer CStepRun::fail(CPagesHold& hold, Step step, RetCode code, const QString& text,
                          const StateCompanions& with)
{
    const std::optional<DeployStatus> failed = stepRow(step).failed;
    if (!failed)
        throw std::logic_error("a step without a failed twin failed");
    // When the failed twin is written and told without trouble, end answers OK, and fail turns
    // that into the step's own code. Any other answer passes through unchanged.
    const StepAnswer written = end(hold, step, *failed, code, text, with);
    return written.code == OK ? StepAnswer{code} : written;
}

CWriteAnswer CStepRun::writeOver(CPagesHold& hold, Step step, const QString& page, const QList<PageMember>& members,
                                 const QString& what)
{
    // The request state is checked first; a refused check is returned as is and no page is
    // written.
    const CWriteAnswer checked = checkRequestState(hold, step, hasBegun(step), m_decided, what);
    return checked.visit(
        [&]() {
            const CWriteAnswer answer = hold.write(page, members, what);
            // The run's view of the request is refreshed only after a page write that landed.
            answer.visit([this, &hold]() { followWrite(hold); }, [](const NotWritten&) {});
            return answer;
        },
        [&checked](const NotWritten&) { return checked; });
}

RetCode CStepRun::checkAppliance(CPagesHold& hold, Step step)
{
    const std::optional<DeployStatus> begins = stepRow(step).begins;
    if (!begins)
        throw std::logic_error("the appliance's page is asked for a step that decided on no first state");
    std::optional<ApplianceSeen> seen;
    std::optional<NotWritten> unreadMirror;
    // The check works on a copy, so the run's record changes only through the seen appliance
    // request below.
    std::optional<DecidedRequest> decided = m_decided;
    return checkApplianceRequest(hold, m_facts, deployStatusText(*begins), true, decided, seen, unreadMirror)
        .visit(
            [&]() {
                if (seen) {
                    m_decided.identity.appliance = seen->request;
                    m_decided.applianceShows = seen->state;
                }
                return RetCode(OK);
            },
            [&](const NotWritten& notWritten) { return tellNotWritten(notWritten); });
}

RequestStateAnswer CStepRun::writeAs(CPagesHold& hold, Step writer, const QString& state, const QString& messageId,
                                     const StateCompanions& with)
{
    const RequestStateWrite write{writer, state,        messageId, hasBegun(writer), {}, with.recordsFirst,
                                  with.resets, true,   with.inventory};
    // followWrite runs first, and the appliance values from the answer then overwrite the ones it
    // carried over.
    const RequestStateAnswer answer = writeRequestState(hold, write, std::optional<DecidedRequest>(m_decided));
    answer.state.visit(
        [&]() {
            followWrite(hold);
            // The appliance's request the state went beside: every later mirror of this run
            // compares with it.
            if (answer.appliance) {
                m_decided.identity.appliance = answer.appliance;
                m_decided.applianceShows = answer.applianceShows;
            }
        },
        [](const NotWritten&) {});
    return answer;
}
