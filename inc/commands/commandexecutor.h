#ifndef ORVZELT_COMMANDEXECUTOR_H
#define ORVZELT_COMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <optional>

#include "lifecycle.h"
#include "pageshold.h"
#include "requestread.h"
#include "requeststatewriter.h"
#include "retcode.h"
#include "steprun.h"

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

    // A mirror not made beside a written state, told with its code and mirrorOwedWayOut().
    void tellMirror(const RequestStateAnswer& answer);

    // The decision of `step`, inside `hold`, before its first change (a clearing, an emptied
    // folder, a reset, its first state): the request as the hold reads it (afresh, whatever this
    // command looked at before), in a state the step's row starts from, and the very request
    // `expected` names, or, for a run handed in (a parent's), the run's; another request is told
    // with `wayOut` as its way out when given. OK: `run` made, or the handed run decided again
    // (its claim and begun steps kept), and every later write of it compares with it.
    // GENERAL_FAILURE: another request, told; or the failed read's code, told. Nothing is written.
    RetCode decide(CPagesHold& hold, Step step, std::optional<CStepRun>& run, const QString& wayOut = QString(),
                   const std::optional<DecidedRequest>& expected = std::nullopt);
    // The command as a step of another command's run (DEPLOY's STAGE and DEPLOYFINISH): its
    // states written through `run`, handed in (decide); execute's results.
    RetCode executeWithin(std::optional<CStepRun>& run);

protected:
    // Every executor passes its two quiet flags and the process's cache first.
    CCommandExecutor(bool silent, bool nested, CKVRInterface& interface);

    bool m_silent;
    bool m_nested;
    CKVRInterface& m_interface;
    // The run the command's step writes through: its own, or the one handed to executeWithin.
    std::optional<CStepRun> m_ownRun;
    std::optional<CStepRun>* m_run = &m_ownRun;
    // What the run's decision read; the decision must have been made.
    const RequestFacts& decidedFacts() const { return (*m_run)->facts(); }

private:
    friend class CCommandExecutorTestPeer;   // tests read the flags of built trees

    // The code of a request read that failed, OK while every read answered.
    RetCode m_unreadCode = OK;
};

#endif
