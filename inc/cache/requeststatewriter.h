#ifndef ORVZELT_REQUESTSTATEWRITER_H
#define ORVZELT_REQUESTSTATEWRITER_H

#include <QList>
#include <QString>

#include <optional>

#include "lifecycle.h"
#include "orvtoolssysteminventoryns.h"
#include "pageshold.h"
#include "requestread.h"

// The one writer of the request's state: every write of "RequestStatus" of "Settings" (a step's
// beginning, success and failed twin, SET's "Pending", an import's REQUESTSTATUS, the appliance's
// take-over and the failed request after it) goes through writeRequestState, as its writer's row
// of the life cycle (lifecycle.h) allows, inside a hold of the writers' lock (pageshold.h).
//
// A request is a fact on the controller, not in this process: while a step works (an engine, the
// operator's answer, copies, the image, a reboot) another process may take a new request over,
// settle this one or name another staging folder. So the state is written only while the hold's
// fresh read still shows the very request its writer decided on (DecidedRequest: its state as the
// writer's own writes left it, its baseline address and version, the staging folder, the engine's
// number), or, for a writer without a decision of its own, a request still where the writer's row
// begins (statesWrittenOver). Otherwise nothing is written: what the writer did beside the state
// stays as it is (results stay recorded in their namespaces and files), and its caller says what
// was found.

struct RequestStateWrite {
    Step writer;
    // The text written: one of the states the writer's row writes (statesWrittenBy), as
    // deployStatusText spells it, or in the appliance's own spelling for a take-over.
    QString state;
    // Written with the state, in its patch, when not empty; empty leaves "MessageID" as it is.
    QString messageId;
    // The writer's step has written its row's first state: the request must still be in it.
    bool begun = false;
    // More members of "Settings" that belong to this state, written in the state's one patch (a new
    // request's baseline and version): a write that is refused or killed leaves neither half.
    QList<PageMember> settings = {};
    // Records of "ORVZELT" the state is read by ("LastBootUptime" of an installation that waits
    // for its reboot, "IsSelfUpdate" of a staged set): written after the check and before the
    // state, only when the request is still the one decided on.
    QList<PageMember> recordsFirst = {};
    // Resets of "ORVZELT" that belong to this state ("IsSelfUpdate" false, "LastBootUptime"
    // "None"): written after the state, only when the state is written. A write that moves the
    // request out of "Installing" resets "ORVMAVOPID" to 0 first (every road out of an
    // installation ends its engine's hand-over).
    QList<PageMember> companions = {};
    // A step's state, mirrored into the management appliance's page when the request is the
    // appliance's (applianceDifference below decides whether that page still holds it).
    bool mirrored = false;
    // The inventory the state is read by (a staging's "Staged" or "Activated"): "SystemInventory"
    // put whole after the check, before the records and the state. Not written, nothing of the
    // state is: the request never reads that state without it.
    std::optional<CORVToolsSystemInventoryNS> inventory = std::nullopt;
};

// The states of a set, quoted, joined with "or": "\"Pending\" or \"Staged\"".
QString statesText(DeployStates states);
// How a request whose state reads `found` differs from one of `expected`: "\"RequestStatus\" reads
// \"<found>\" where <expected> was expected"; empty when `expected` names it (case ignored).
QString stateDifference(const QString& found, DeployStates expected);

// The user's name of the state a write writes: "the request's state \"Staged\"".
QString stateWhat(const QString& state);

// Whether the request, as `hold` reads it (afresh at the hold's first read), is still the one its
// writer may write over: the very request `decided` when given, and in any case a request where
// `writer`'s row begins (statesWrittenOver). Written when it is; else OtherRequest (the
// difference), Unread or LockNotHad, naming `what` as not written. Nothing is written.
CWriteAnswer checkRequestState(CPagesHold& hold, Step writer, bool begun, const std::optional<DecidedRequest>& decided,
                               const QString& what);

// The answer of a state's write: two facts, each told by its caller. `state` the state's own (with
// `recordsFirst`); `resets` that of the resets written after it, once the state is written
// (written when the state was not, or there was nothing to reset). A state written stands whatever
// its resets' answer: it is told as written, and resets not written are told beside it with
// resetsWayOut().
struct [[nodiscard]] RequestStateAnswer {
    CWriteAnswer state;
    CWriteAnswer resets = CWriteAnswer::written();
    // A mirrored state's mirror in the appliance's page, once the state is written: not written
    // when that page could not be read (the state is not a step's first) or refused the mirror.
    // The state stands; the next synchronisation mirrors it (mirrorOwedWayOut()).
    CWriteAnswer mirror = CWriteAnswer::written();
    // The appliance's request the state was written beside (the one its page held), and its
    // "InstallState" "State" as the write left it: the state mirrored, or as read when the mirror
    // was refused.
    std::optional<ApplianceRequest> appliance = std::nullopt;
    std::optional<QString> applianceShows = std::nullopt;
};

// Whether the appliance's page, as `page` shows it, still holds the request the agent works on
// (`request`, the appliance's, in the state before the write): the very appliance's request
// `decided` read before (its identity's appliance part) when a step of this request read it; else
// the request the take-over makes of that page, its baseline address (as the take-over keeps it)
// and operation mode, is the agent's. A page without a request in it ("InstallState" without a
// "State", "Uninitialized", "NotFound") holds none; one that reads "Pending" holds the request
// taken over only while the agent's request is still "Pending" too, or the step found it "Pending"
// at its last look (its first state's mirror not made): else the appliance asks anew. Empty when
// it holds it; else how the page differs.
QString applianceDifference(const ApplianceFacts& page, const RequestStateFacts& request,
                            const std::optional<DecidedRequest>& decided);
// The way out of a mirror not made beside a written state.
QString mirrorOwedWayOut();

// Writes `write` as described above, inside `hold`, from the check's read: `inventory`, then
// `recordsFirst`, then
// the state's one patch of "Settings" ("MessageID", the state and `settings`), then the resets.
// A mirrored state of the appliance's request is decided on the appliance's page too, read inside
// `hold` before anything is written (compared with `decided`'s appliance request when known):
//   another request there        nothing of the write; the request ends as the life cycle's row
//                                ApplianceChanged says (the failed twin of `state`, over a state
//                                that row starts from) and the answer is ApplianceChanged (16),
//                                or the failed twin's refusal; the appliance's page is not written
//   the page unread, first state nothing is written (Unread, the appliance's page named)
//   the page unread, later state the state is written; `mirror` answers the page unread
// and, once the state is written, the mirror goes into that page in the same hold (`mirror`),
// after one more read of it (the appliance writes its page without the writers' lock): another
// request there by then, and the written state fails as that row says (ApplianceChanged); the
// page unread then, and `mirror` answers it so.
// Only what changes is sent. A state its writer's row does not write throws std::logic_error; the
// cache's exceptions (a member absent or of another type) pass. A refused write answers Refused
// with the state as the page stands after it: read again after an answer lost, else (a clear
// refusal changes nothing) as the check found it ("MessageID" and the state are one patch: neither
// is new).
// Resets not written name what they are beside ("\"ORVMAVOPID\" beside the written state
// \"InstallFailed\"") and no state found: the state is the one written.
RequestStateAnswer writeRequestState(CPagesHold& hold, const RequestStateWrite& write,
                                     const std::optional<DecidedRequest>& decided = std::nullopt);

// The way out of resets not written beside a written state. They keep the values of the request
// before: no step goes by them (the number of an engine that has ended, "IsSelfUpdate" and
// "LastBootUptime" of an installation that is over), and the steps that use them write their own
// first (STAGE "IsSelfUpdate" before "Staged", DEPLOY "ORVMAVOPID" before "Installing", its
// DEPLOYFINISH "LastBootUptime" before its outcome). So the request goes on from its state.
QString resetsWayOut();

// The appliance's page in `hold`, for a step of the request `request` (as the hold read it) about
// to write `state` (its first state when `firstState`), with `decided` what the step knows of it:
// Written when the page holds the request (`seen` set to what it shows) or the request is not the
// appliance's; Unread for an unread page of a first state (a later state goes on, `unreadMirror`
// set); ApplianceChanged after the request ended as that row says, or the failed twin's refusal.
struct ApplianceSeen {
    ApplianceRequest request;
    QString state;
};
CWriteAnswer checkApplianceRequest(CPagesHold& hold, const RequestFacts& request, const QString& state, bool firstState,
                                   const std::optional<DecidedRequest>& decided, std::optional<ApplianceSeen>& seen,
                                   std::optional<NotWritten>& unreadMirror);

#endif
