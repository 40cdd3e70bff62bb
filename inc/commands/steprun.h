#ifndef ORVZELT_STEPRUN_H
#define ORVZELT_STEPRUN_H

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "lifecycle.h"
#include "pageshold.h"
#include "requestread.h"
#include "requeststatewriter.h"
#include "retcode.h"
#include "stepatwork.h"

class CCommandExecutor;

// What goes with the state a step writes, under that state's check and hold, and only when it is
// written: records of "ORVZELT" the state is read by (before it), the inventory it is read by (put
// whole before it; not written, nothing of the state is), and the resets that belong to it (after it).
struct StateCompanions {
    QList<PageMember> resets = {};
    QList<PageMember> recordsFirst = {};
    std::optional<CORVToolsSystemInventoryNS> inventory = std::nullopt;
};

// A step's write as told to the user: OK, or the code the command ends with (what it converts to)
// and, for a write that did not happen, its kind.
struct [[nodiscard]] StepAnswer {
    RetCode code = OK;
    std::optional<NotWritten::Kind> notWritten = std::nullopt;

    operator RetCode() const { return code; }
};

// One run of a step on one request, as a value (as the hold is): made only by deciding inside a
// hold (CCommandExecutor::decide), it carries the request decided on with what that read found,
// the step's claim (CStepAtWork) and the steps whose first state it wrote. Every write of the
// request's state goes through a run and the caller's hold, and compares the hold's fresh read with
// the run's request: a request found another's gets no state, the user is told what was found
// (ERROR) and the step ends with GENERAL_FAILURE (1), what it did kept. A step run by another (DEPLOY's
// STAGE, DEPLOYFINISH) is handed its parent's run.
//
// The claim lasts exactly while the request's state says the step works: taken inside the hold
// that writes the first state (ACTIVATE's inside the hold of its decision, claim), let go when the
// last state is written or not, when the first one is not, when a write finds the request
// another's, and with the run.
class CStepRun
{
public:
    CStepRun(CStepRun&&) = default;
    CStepRun& operator=(CStepRun&&) = default;
    ~CStepRun();

    // The request as the run's own writes left it, and what the read it was decided on found (the
    // staging folder, the baseline, the settings the step works with).
    const DecidedRequest& request() const { return m_decided; }
    const RequestFacts& facts() const { return m_facts; }

    // The claim of `step`: OK, held; or refused, the step at work told (naming
    // `command`, by default the step's own) and the command's code for a refusal beside a step
    // answered. A run that holds a claim already keeps it.
    RetCode claim(Step step, const QString& command = QString());

    // The beginning of `step`: the claim (refused: nothing written), then its row's first state
    // with "MessageID" "Success" and `with`'s records, mirrored to the appliance for the appliance's
    // request. OK; GENERAL_FAILURE another request; 16 the appliance's page holds another request
    // (the request ended as the row ApplianceChanged says); the failed read's or refused write's
    // code (never 32), each told. A mirror refused beside the written state is told.
    [[nodiscard]] RetCode begin(CPagesHold& hold, Step step, const StateCompanions& with = {});
    // The first state alone, for a run that holds its claim, with what was not written answered
    // rather than told (a mirror not made is told).
    CWriteAnswer beginUntold(CPagesHold& hold, Step step, const StateCompanions& with = {});
    // The one place a step's end is published: `reached`, one of the row's success states or its
    // failed twin (anything else throws std::logic_error), with `code`'s message id and `with`,
    // mirrored for the appliance's request; only once published `text` is told: a success as
    // information, the failed twin as the row tells it. A code without a message id writes
    // nothing and answers `code`. The claim goes with it, written or not.
    //   published                                  0
    //   another request, unread, lock not had      GENERAL_FAILURE or the read's code, told
    //   a failed twin's write refused              `code`, the refusal told
    //   a success's write refused                  the write's code (never 32), told
    //   the appliance's page holds another request 16, the request ended as the row
    //                                              ApplianceChanged says, told
    //   published, its mirror not made             0, told after `text` (mirrorOwedWayOut())
    //   published, its resets refused              told after `text` (resetsWayOut()): a success
    //                                              the resets' code, a failed twin 0
    // `wayOut` replaces the way out each kind of a write that did not happen names.
    StepAnswer end(CPagesHold& hold, Step step, DeployStatus reached, RetCode code,
                   const QString& text, const StateCompanions& with = {}, const QString& wayOut = QString());
    // The failed twin of `step` with `code` (end): `code` when published, else end's answer.
    StepAnswer fail(CPagesHold& hold, Step step, RetCode code, const QString& text,
                    const StateCompanions& with = {});
    // `members` of the agent's page `page` written only while the hold's fresh read still shows
    // the run's request (the engine's number, the baseline's version). `what` names it.
    CWriteAnswer writeOver(CPagesHold& hold, Step step, const QString& page, const QList<PageMember>& members,
                           const QString& what);
    // Whether the appliance's page holds the run's request, asked as `step`'s first state asks it,
    // before what cannot be taken back (a reboot's hand-over): OK (its request noted for the run's
    // later writes); 16 the request ended as the row ApplianceChanged says, told; the page's unread
    // code, told.
    RetCode checkAppliance(CPagesHold& hold, Step step);

    // Whether the run wrote `step`'s first state.
    bool hasBegun(Step step) const { return (m_begunSteps & (1u << static_cast<unsigned>(step))) != 0; }
    // A write of the run not made, told (CCommandExecutor::tellNotWritten); a
    // request found another's lets the claim go.
    RetCode tellNotWritten(const NotWritten& notWritten, const QString& wayOut = QString(),
                           const QString& anotherRequestWayOut = QString());
    // The claim let go (the step's state no longer says it works); without one it does nothing.
    void release() { m_claim.reset(); }

private:
    friend class CCommandExecutor;
    CStepRun(CCommandExecutor& teller, const RequestFacts& facts, const DecidedRequest& decided)
        : m_teller(&teller), m_decided(decided), m_facts(facts)
    {
    }

    // The run's request after a write in `hold`: the hold's copy, with the write in it.
    void followWrite(CPagesHold& hold);
    RequestStateAnswer writeAs(CPagesHold& hold, Step writer, const QString& state, const QString& messageId,
                               const StateCompanions& with);

    // The command that decided: it tells what the run's writes did (a nested step's flags are its
    // parent's).
    CCommandExecutor* m_teller;
    DecidedRequest m_decided;
    RequestFacts m_facts;
    unsigned m_begunSteps = 0;
    std::unique_ptr<CStepAtWork::Claim> m_claim;
};

#endif
