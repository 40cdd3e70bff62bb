#ifndef ORVZELT_COMMANDEXECUTOR_H
#define ORVZELT_COMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

#include "lifecycle.h"
#include "pageshold.h"
#include "requestread.h"
#include "requeststatewriter.h"
#include "retcode.h"
#include "stepatwork.h"

class CHIntent;
class CKVRInterface;

// The command interface: every command of the agent is carried out by an object derived from it.
// It fixes how a command talks to the user, how its preconditions are asked for, and how a step
// publishes the state of the current request on the controller.
//
// An executor is quiet when it was built silent or nested: it then prints nothing, but every
// message of type info, error or warning still reaches the log. An executor shows text only
// through printUserMessage, never through the console helpers beside it (reading m_silent for a
// console interaction of its own, such as a prompt, is allowed).
class CCommandExecutor
{
public:
    // The kind of a user message: console (unless quiet) and log level.
    //   MSG_INFO          console, INFO
    //   MSG_ERROR         console, ERROR
    //   MSG_WARNING       console, WARN
    //   MSG_CONSOLE_ONLY  console, never logged (so is any other value)
    enum MsgType : int { MSG_INFO = 0, MSG_ERROR = 1, MSG_WARNING = 2, MSG_CONSOLE_ONLY = 3 };

    virtual ~CCommandExecutor();
    CCommandExecutor(const CCommandExecutor&) = delete;
    CCommandExecutor& operator=(const CCommandExecutor&) = delete;

    // Runs the command; its result is the exit code of an on-demand run.
    virtual RetCode execute() = 0;
    // Hands a list of CommandParameter nodes (command.h) to the executor after its construction.
    // The base ignores the list.
    virtual void setParameterList(QList<QSharedPointer<CHIntent> > parameters);
    // Whether the command may run in the current state. The base throws std::runtime_error
    // "isCommandAllowed() is not implemented": every executor that is asked overrides it.
    virtual bool isCommandAllowed();
    // The one way a command shows text: `simplify` collapses white space first (the same text then
    // goes to console and log); printed, with a line break when `newline`, only when neither
    // m_silent nor m_nested is set; logged at the level of `type` whatever the flags.
    virtual void printUserMessage(QString message, bool simplify, bool newline, MsgType type);
    // The common message: `text` simplified, with a line break, as `kind`.
    void tell(const QString& text, MsgType kind);
    // The request could not be read (requestread.h): unreadText is told (ERROR) and the read's
    // code kept for refusedWith. Nothing else is done on that branch.
    void tellUnread(const RequestUnread& unread);
    // A write that did not happen (pageshold.h): its text told as an error (the console unless
    // quiet, and the log), with `wayOut` in place of its kind's own way out, or for another
    // request `anotherRequestWayOut`; its code answered, never 0 and never 32.
    RetCode tellNotWritten(const NotWritten& notWritten, const QString& wayOut = QString(),
                           const QString& anotherRequestWayOut = QString());
    // What a command ends with when its gate refused: the read's code when the request could not
    // be read, else `refused`.
    RetCode refusedWith(RetCode refused) const;
    // Whether a read of the request failed in this executor (tellUnread).
    bool requestUnread() const { return m_unreadCode != OK; }
    // A command's look at the request (requestread.h) into `request`: OK, or, when a page could
    // not be read, the read's code after tellUnread; the command then ends with that code, having
    // changed nothing. A look decides no write: a step decides inside a hold (decide).
    [[nodiscard]] RetCode readState(RequestStateFacts& request, RequestReadFrom from = RequestReadFrom::Cache);
    [[nodiscard]] RetCode readFacts(RequestFacts& request, RequestReadFrom from = RequestReadFrom::Cache);

    // ---- the request a step decided on ------------------------------------------------------
    // A step that runs another (DEPLOY its STAGE and DEPLOYFINISH) hands it the request it decided
    // on: the nested step's own decision must find that very request (decide).
    void expectRequest(const DecidedRequest& decided) { m_expected = decided; }
    // A step that goes on with the very request another step of the same command decided on and
    // wrote (DEPLOY's DEPLOYFINISH) takes that decision as its own: no read of its own, its later
    // writes compare with it.
    void takeDecisionFrom(const CCommandExecutor& parent)
    {
        m_expected = parent.m_decided;
        m_decided = parent.m_decided;
        m_decidedFacts = parent.m_decidedFacts;
        m_claim = parent.m_claim;
    }
    // The request as this executor's step left it: its decision with its own writes in it; none
    // before it decided.
    std::optional<DecidedRequest> requestAsLeft() const { return m_decided; }

    // ---- a step's states, each as its row of the life cycle says (lifecycle.h) ----------------
    // Every state is written by the one writer (writeRequestState, requeststatewriter.h), inside a
    // hold of the writers' lock (pageshold.h): only while the hold's fresh read still shows the
    // request the step decided on (decide; its state as the step's own writes left it), or, for a
    // step that decided nothing, a request where its row begins. A request found another gets no
    // state: the user is told what was found (ERROR) and the step ends with GENERAL_FAILURE (1),
    // what it did kept. Each form without a hold takes one of its own for its read, write and
    // mirror; the form with a hold works inside the caller's.
    //
    // The beginning of `step`: its row's first state with "MessageID" "Success", mirrored to the
    // appliance for the appliance's request (writeRequestState decides on the appliance's page
    // first). 0 when written; GENERAL_FAILURE another request; 16 the appliance's page holds
    // another request (the request ended as the life cycle's row ApplianceChanged says); the failed
    // read's (the appliance's page's too) or refused write's code, told (never 32: a command whose
    // first state could not be written must not read as done). A mirror refused beside the written
    // state is told and the step goes on. From here the step works (copies, the image, the
    // engine): its later writes take a new hold and compare.
    RetCode beginStep(Step step);
    RetCode beginStep(CPagesHold& hold, Step step);
    // The one place a step's end is published: `reached`, one of the row's success states or its
    // failed twin (anything else throws std::logic_error), with `code`'s message id in the state's
    // patch (a code without one writes nothing and gives `code`), decided on and mirrored into the
    // appliance's page for the appliance's request (writeRequestState); only once published
    // `text` is told (simplified, with a line break): a success as information, the failed twin as
    // the row tells it (Telling::LogOnly: the log alone, at INFO).
    //   published                                  0
    //   another request (told)                     GENERAL_FAILURE (1), nothing written
    //   the request could not be read afresh       the read's code, told, nothing written
    //   the writers' lock not had                  GENERAL_FAILURE, its refusal told
    //   a failed twin's write refused              `code`, the refusal told
    //   a success's write refused                  the write's code (never 32: GENERAL_FAILURE for
    //                                              a code of 32), told: "Failed to write "<state>"
    //                                              (code <n>): "RequestStatus" still reads
    //                                              "<found>". <way out>"
    //   the appliance's page holds another request 16, the request ended as the row
    //                                              ApplianceChanged says, the user told; or that
    //                                              failed twin's refusal
    //   the state published, its mirror not made   told after `text` (the page unread or the mirror
    //                                              refused, with its code and mirrorOwedWayOut()):
    //                                              the state stands, published
    //   the state published, its resets refused    told after `text` with resetsWayOut(): a
    //                                              success the resets' code, a failed twin 0
    // `wayOut` replaces the way out each kind of a write that did not happen names.
    RetCode endStep(Step step, DeployStatus reached, RetCode code, const QString& text, const QString& wayOut = QString());
    RetCode endStep(CPagesHold& hold, Step step, DeployStatus reached, RetCode code, const QString& text,
                    const QString& wayOut = QString());
    // The failed twin of `step` with `code` (endStep): `code` when published, else endStep's
    // result.
    RetCode failStep(Step step, RetCode code, const QString& text);
    RetCode failStep(CPagesHold& hold, Step step, RetCode code, const QString& text);

protected:
    // Every executor passes its two quiet flags and the process's cache first.
    CCommandExecutor(bool silent, bool nested, CKVRInterface& interface);

    // The decision of `step`, inside `hold`, before its first change (a clearing, an emptied
    // folder, a reset, its first state): the request as the hold reads it (afresh, whatever this
    // command looked at before), in a state the step's row starts from, and the very request a
    // parent step handed over (expectRequest); another request is told with `wayOut` as its way
    // out when given. OK: the decision is kept (requestAsLeft,
    // decidedFacts) and every later write of the step compares with it. GENERAL_FAILURE: another
    // request, told; or the failed read's code, told. Nothing is written.
    RetCode decide(CPagesHold& hold, Step step, const QString& wayOut = QString());
    // The kind of the last write of this executor that did not happen (tellNotWritten).
    std::optional<NotWritten::Kind> lastNotWritten() const { return m_lastNotWritten; }
    // What the decision read (the staging folder, the baseline, the settings the step works
    // with); the decision must have been made.
    const RequestFacts& decidedFacts() const { return *m_decidedFacts; }
    // For a step about to begin `step` on the request it decided on, inside `hold`: whether the
    // appliance's page holds that request, asked as the step's first state asks it (writeRequestState),
    // before the step does what cannot be taken back (a reboot's hand-over). OK (the appliance's
    // request noted for the step's later writes, or not the appliance's request); 16 the request
    // ended as the row ApplianceChanged says, told; the page's unread code, told.
    RetCode checkAppliance(CPagesHold& hold, Step step);
    // The claim of `step` (CStepAtWork), taken inside the hold that writes its first state, or for
    // ACTIVATE the hold of its decision: OK (held until the step's last state is written, its
    // first is not, or the process ends); refused, the step at work told and the command's code
    // for a refusal beside a step answered. beginStep takes it when the step holds none yet.
    // `command` names the refused command in the beside-step text (by default the step's own).
    RetCode claimStep(Step step, const QString& command = QString());
    // The claim let go: the step's state no longer says it works (its last state written, or the
    // request found another's). Without a claim it does nothing.
    void releaseClaim();
    // beginStep with what was not written answered rather than told (a mirror not made is told).
    CWriteAnswer stepBegunAnswer(CPagesHold& hold, Step step);
    // A writer's state (SET's "Pending" with the new request's baseline, an import's
    // REQUESTSTATUS) through the one writer, inside `hold`; what was not written is answered, not
    // told.
    RequestStateAnswer writeState(CPagesHold& hold, const RequestStateWrite& write);
    // `members` of the agent's page `page` written inside `hold` only while its fresh read still
    // shows the request this step decided on (the engine's number, the baseline's version): the
    // check and the patch; the decision follows the write. `what` names it for the user.
    CWriteAnswer writeOverDecided(CPagesHold& hold, Step step, const QString& page, const QList<PageMember>& members,
                                  const QString& what);
    // The resets that belong to the state this executor publishes next (endStep, failStep), and
    // the records that state is read by: written with that state (the records before it, the
    // resets after it), under its check and hold, and only when it is written.
    void setStateCompanions(const QList<PageMember>& resets, const QList<PageMember>& recordsFirst = {})
    {
        m_stateCompanions = resets;
        m_stateRecordsFirst = recordsFirst;
    }
    // The inventory the state this executor publishes next (endStep) is read by: put whole under
    // that state's check and hold, before it; not written, nothing of the state is.
    void setStateInventory(const CORVToolsSystemInventoryNS& inventory) { m_stateInventory = inventory; }

    bool m_silent;
    bool m_nested;
    CKVRInterface& m_interface;

private:
    friend class CCommandExecutorTestPeer;   // tests read the flags of built trees

    // The one writer's write of `state` with `messageId` for `writer`, inside `hold`, as far as
    // this executor began its step and over the request it decided on; the decision follows a
    // written state. `withResets`: the companions set for the state published next go with it.
    RequestStateAnswer writeAs(CPagesHold& hold, Step writer, const QString& state, const QString& messageId,
                               bool withResets);
    // The decision after a write in `hold`: the hold's copy, with the write in it.
    void followWrite(CPagesHold& hold);
    // A mirror not made beside a written state, told with its code and mirrorOwedWayOut().
    void tellMirror(const RequestStateAnswer& answer);
    bool hasBegun(Step step) const;

    // The steps whose first state this executor wrote, one bit per Step.
    unsigned m_begunSteps = 0;
    QList<PageMember> m_stateCompanions;
    QList<PageMember> m_stateRecordsFirst;
    std::optional<CORVToolsSystemInventoryNS> m_stateInventory;
    // The code of a request read that failed, OK while every read answered.
    RetCode m_unreadCode = OK;
    // The request this step decided on, as its own writes left it, and what that read found.
    std::optional<DecidedRequest> m_decided;
    std::optional<RequestFacts> m_decidedFacts;
    // The request a parent step decided on, handed over (expectRequest).
    std::optional<DecidedRequest> m_expected;
    std::optional<NotWritten::Kind> m_lastNotWritten;
    // The claim of the step at work, shared with the step that goes on with this one's decision
    // (takeDecisionFrom): its last state lets it go.
    std::shared_ptr<CStepAtWork::Claim> m_claim;
};

#endif
