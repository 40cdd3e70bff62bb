#ifndef ORVZELT_LIFECYCLE_H
#define ORVZELT_LIFECYCLE_H

#include <cstddef>
#include <iterator>
#include <optional>

#include "deploystatus.h"

// The request's life cycle, one row per writer of "RequestStatus": the states it starts from, the
// state it writes as it begins, the states it ends in when it succeeds, its failed twin and how its
// failure is told. This table is the one place that says who writes which state: the gates of the
// deployment commands start from its rows (deploygate.cpp), and every state anyone writes goes
// through the one writer (writeRequestState, requeststatewriter.h), which holds the write to its
// row: the request must still be in the state its writer began from (the row's first state once
// the writer wrote it, else one of the states the row starts from), read from the controller after
// the writer's last wait. The steps' writes carry "MessageID" first: the beginning and a success
// with 32 ("Success"), the failed twin with the failure's own code (CStepRun::begin,
// end, fail); the failed request after the appliance changed its own carries
// "StateChangedInServerSettings"; the other writers leave it as it is.
enum class Step {
    Stage,                // STAGE
    Install,              // DEPLOY, DEPLOYREBOOT: its successes are DEPLOYFINISH's
    Finish,               // DEPLOYFINISH, also inside DEPLOY and the recovery
    Reboot,               // ACTIVATE: "Activating" once the reboot is handed over; VERIFY ends it
    Verify,               // VERIFY, after the reboot
    RecoverStaging,       // the start-up recovery of an interrupted staging
    RecoverInstallation,  // the start-up recovery of an interrupted installation
    FinishedStaging,      // the start-up recovery writes the state of a staging whose work was done
                          // but whose last state could not be written (finishedwork.h)
    NewRequest,           // a new baseline: SET BASELINEURI from the command line ("Pending"), an import's
    ImportedState,        // an import's REQUESTSTATUS record (a self-update's import, a restore)
    TakeOver,             // the synchronisation takes the appliance's pending request over
    ApplianceChanged,     // a publication finds the appliance's request changed: the request fails
    AutomaticRun,         // the service's automatic run: the step its mode calls for (commandtable.h),
                          // quiet, after the recovery; it writes nothing itself
};

// How a step's failure is told once its failed twin is published: the console (unless quiet) and
// the log at INFO or ERROR, or the log alone at INFO. A success is always told as information.
enum class Telling { Info, Error, LogOnly };

struct StepRow {
    Step step;
    DeployStates from;                   // the states it starts from
    std::optional<DeployStatus> begins;  // written as it begins
    DeployStates succeeds;               // the states it ends in when it succeeds
    std::optional<DeployStatus> failed;  // its failed twin
    Telling telling;
};

// The rows, in the order of Step.
struct LifeCycle {
    using S = DeployStatus;
    // clang-format off
    static constexpr StepRow rows[] = {
        // step                     starts from                begins         succeeds                   failed twin        telling
        {Step::Stage,               S::Pending | S::Staged,    S::Staging,    S::Staged | S::Activated,  S::StageFailed,    Telling::Info},
        {Step::Install,             S::Pending | S::Staged,    S::Installing, {},                        S::InstallFailed,  Telling::Error},
        {Step::Finish,              S::Installing,             std::nullopt,  S::Activated
                                                                              | S::InstalledPendingReboot, S::InstallFailed, Telling::Error},
        {Step::Reboot,              S::InstalledPendingReboot, S::Activating, {},                        S::ActivateFailed, Telling::Error},
        {Step::Verify,              S::Activating
                                    | S::InstalledPendingReboot
                                    | S::ActivateFailed,       std::nullopt,  S::Activated,              std::nullopt,      Telling::Info},
        {Step::RecoverStaging,      S::Staging,                std::nullopt,  {},                        S::StageFailed,    Telling::LogOnly},
        {Step::RecoverInstallation, S::Installing,             std::nullopt,  {},                        S::InstallFailed,  Telling::LogOnly},
        {Step::FinishedStaging,     S::Staging,                std::nullopt,  S::Staged | S::Activated,  std::nullopt,      Telling::LogOnly},
        // SET's gates refuse a new baseline while staging and while an installation's results are
        // not recorded; a request already pending takes it and stays pending. An import's new
        // baseline is a new request as SET's is.
        {Step::NewRequest,          DeployStates::allBut(S::Staging | S::Installing),
                                                               std::nullopt,  S::Pending,                std::nullopt,      Telling::LogOnly},
        {Step::ImportedState,       DeployStates::all(),       std::nullopt,  DeployStates::all(),       std::nullopt,      Telling::LogOnly},
        // An installation whose results are not recorded keeps the request: the appliance's waits.
        {Step::TakeOver,            DeployStates::allBut(S::Installing),
                                                               std::nullopt,  S::Pending,                std::nullopt,      Telling::LogOnly},
        // The failed twin of the state just published (failedStateOf).
        {Step::ApplianceChanged,    S::Staging | S::Staged | S::Installing
                                    | S::InstalledPendingReboot
                                    | S::Activating | S::Activated, std::nullopt,
                                                                              S::StageFailed | S::InstallFailed
                                                                              | S::ActivateFailed,       std::nullopt,      Telling::LogOnly},
        {Step::AutomaticRun,        S::Pending | S::Staged
                                    | S::InstalledPendingReboot
                                    | S::Activating,           std::nullopt,  {},                        std::nullopt,      Telling::LogOnly},
    };
    // clang-format on
};
inline constexpr const auto& kStepRows = LifeCycle::rows;

constexpr bool stepRowsInOrder()
{
    for (std::size_t i = 0; i < std::size(kStepRows); ++i) {
        if (static_cast<std::size_t>(kStepRows[i].step) != i)
            return false;
    }
    return std::size(kStepRows) == static_cast<std::size_t>(Step::AutomaticRun) + 1;
}
static_assert(stepRowsInOrder(), "one row per step, in the order of Step");

constexpr const StepRow& stepRow(Step step)
{
    return kStepRows[static_cast<std::size_t>(step)];
}

// The failed twin of a step that has one.
constexpr DeployStatus failedTwinOf(Step step)
{
    return *stepRow(step).failed;
}

// Every state a row writes: its first state, its successes and its failed twin.
constexpr DeployStates statesWrittenBy(Step step)
{
    const StepRow& row = stepRow(step);
    DeployStates written = row.succeeds;
    if (row.begins)
        written = written | *row.begins;
    if (row.failed)
        written = written | *row.failed;
    return written;
}

// Where a writer's request must still be when it writes: the row's first state once the writer
// has written it (`begun`), else the states the row starts from.
constexpr DeployStates statesWrittenOver(Step step, bool begun)
{
    const StepRow& row = stepRow(step);
    return begun && row.begins ? DeployStates(*row.begins) : row.from;
}

#endif
