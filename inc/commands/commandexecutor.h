#ifndef ORVZELT_COMMANDEXECUTOR_H
#define ORVZELT_COMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "lifecycle.h"
#include "requestread.h"
#include "requeststatewriter.h"
#include "retcode.h"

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
    // What a command ends with when its gate refused: the read's code when the request could not
    // be read, else `refused`.
    RetCode refusedWith(RetCode refused) const;
    // A command's read of the request (requestread.h) into `request`: OK, or, when a page could
    // not be read, the read's code after tellUnread; the command then ends with that code, having
    // changed nothing.
    [[nodiscard]] RetCode readState(RequestStateFacts& request, RequestReadFrom from = RequestReadFrom::Cache);
    [[nodiscard]] RetCode readFacts(RequestFacts& request, RequestReadFrom from = RequestReadFrom::Cache);

    // ---- a step's states, each as its row of the life cycle says (lifecycle.h) ----------------
    // Every state is written by the one writer (writeRequestState, requeststatewriter.h): only
    // while the request is still where the step began (its row's first state once this executor
    // wrote it, else a state the row starts from), read from the controller after the step's
    // waits. A request found elsewhere gets no state: the user is told what was found (ERROR) and
    // the step ends with GENERAL_FAILURE (1), what it did kept.
    //
    // The beginning of `step`: its row's first state with "MessageID" "Success". 0 when written and
    // mirrored to the appliance; GENERAL_FAILURE the request changed; the failed read's or refused
    // write's code (never 32: a command whose first state could not be written must not read as
    // done); or the mirror's result. From here the step works (copies, the image, the engine): its
    // later writes read the request afresh.
    RetCode beginStep(Step step);
    // The one place a step's end is published: `reached`, one of the row's success states or its
    // failed twin (anything else throws std::logic_error), with `code`'s message id first (a code
    // without one writes nothing and gives `code`), then the mirror to the appliance; only once
    // published `text` is told (simplified, with a line break): a success as information, the
    // failed twin as the row tells it (Telling::LogOnly: the log alone, at INFO).
    //   published                                  0
    //   the request changed (told)                 GENERAL_FAILURE (1), nothing written
    //   the request could not be read afresh       the read's code, nothing written
    //   a failed twin's write refused              `code` ("MessageID" may be new, the state old)
    //   a success's write refused                  the write's code (never 32: GENERAL_FAILURE for
    //                                              a code of 32), after "Failed to write the
    //                                              request's state "<state>" (code <n>):
    //                                              "RequestStatus" still reads "<found>". Run the
    //                                              command again." (ERROR)
    //   the mirror fails                           its result (16: the appliance changed its
    //                                              request, the request failed, the user told)
    RetCode endStep(Step step, DeployStatus reached, RetCode code, const QString& text);
    // The failed twin of `step` with `code` (endStep): `code` when published, else endStep's
    // result.
    RetCode failStep(Step step, RetCode code, const QString& text);

protected:
    // Every executor passes its two quiet flags and the process's cache first.
    CCommandExecutor(bool silent, bool nested, CKVRInterface& interface);

    // Before a step's first change (a clearing, an emptied folder, a reset, its first state): the
    // request read afresh from the controller, whatever this command read before, and still in a
    // state the step starts from (its row). 0; GENERAL_FAILURE the request changed meanwhile (told,
    // as the one writer tells it); or the failed read's code. The step's first state then reuses
    // this read.
    RetCode checkStepStart(Step step);
    // beginStep in its two halves, for a step that must act between them. The state write: 0,
    // GENERAL_FAILURE the request changed (told), or the failed read's or refused write's code
    // (never 32); nothing mirrored.
    RetCode writeStepBegun(Step step);
    // A writer's state without a message id (SET's "Pending", an import's REQUESTSTATUS) through
    // the one writer; a request found changed is told (ERROR).
    RequestStateOutcome writeState(Step writer, const QString& state);
    // The writer's check alone (checkRequestState): true when the request, read afresh after a
    // wait, is still where `writer` began; otherwise what was found is told (ERROR; `notWritten`
    // names what is not written when it is not `state`, changedRequestText) and false.
    bool requestStillFits(Step writer, const QString& state, const QString& notWritten = QString());
    // The mirror to the appliance that ends every publication: 0 mirrored (or not the appliance's
    // request); 16 the appliance changed its request meanwhile (the request then marked failed, the
    // user told); else the mirror's failure code, logged.
    RetCode syncStatusToAppliance();

    bool m_silent;
    bool m_nested;
    CKVRInterface& m_interface;

private:
    friend class CCommandExecutorTestPeer;   // tests read the flags of built trees

    // The one writer's write of `state` with `messageId` for `writer`, as far as this executor
    // began its step; a request found changed is told.
    RequestStateOutcome writeAs(Step writer, const QString& state, const QString& messageId);
    bool hasBegun(Step step) const;

    // The steps whose first state this executor wrote, one bit per Step.
    unsigned m_begunSteps = 0;
    // The code of a request read that failed, OK while every read answered.
    RetCode m_unreadCode = OK;
};

#endif
