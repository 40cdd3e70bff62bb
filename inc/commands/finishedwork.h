#ifndef ORVZELT_FINISHEDWORK_H
#define ORVZELT_FINISHEDWORK_H

#include <QJsonObject>
#include <QString>

#include <optional>

#include "deploystatus.h"
#include "orvtoolssysteminventoryns.h"
#include "requestread.h"
#include "retcode.h"

// The agent's own record of a step whose work is done (STAGE's staged set, or nothing to stage)
// while its last state is not yet on the controller: kept in the work directory before that write
// (a file of root's alone, "finished_step.json"), removed once the state is written or the request
// is found to be another. When the write cannot be made now (refused, the request unread, the
// writers' lock not had), the next command's start-up recovery writes the state for the request
// the work was made for, as long as the request is still that very one ("Staging", its baseline,
// version, staging folder and engine number) and what the work made is still as recorded (the
// staged files match their record, staged for that very request), publishing the inventory kept
// with it before the state: no finished staging is failed because one write could not be made.
// The record holds no credential: the request is kept as its identity record (identityRecord,
// requestidentity.h).
class CFinishedWork
{
public:
    struct Outcome {
        DeployStatus reached = DeployStatus::Staged;  // "Staged" or "Activated"
        bool selfUpdate = false;  // "IsSelfUpdate" recorded before the state
        bool stagedFiles = false; // the work made the staged files of CStagedFileRecord
        // The request the work was made for, as the record keeps it (filled by kept()).
        QJsonObject madeFor = {};
        // The inventory published with the state (STAGE's analysis); none on a record an earlier
        // version kept, whose inventory went to the controller before its state.
        std::optional<CORVToolsSystemInventoryNS> inventory = std::nullopt;
    };

    // Keeps `outcome`, made for `madeFor` (the request as the step's last write left it): true
    // when it is on the record (a failure is logged at ERROR).
    static bool keep(const Outcome& outcome, const DecidedRequest& madeFor);
    // The outcome on the record; none without one. A record that cannot be read, or is not as
    // STAGE keeps it (a state a kept staging does not end in, "Staged" without staged files or
    // "Activated" with them), is none too: logged at ERROR and removed.
    static std::optional<Outcome> kept();
    // Whether the outcome on the record was made for `request`: its state, staging folder and
    // engine number, and the request it names (recordNames).
    static bool madeFor(const Outcome& outcome, const DecidedRequest& request);
    static void forget();
    static QString path();
};

#endif
