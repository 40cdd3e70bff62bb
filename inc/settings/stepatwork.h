#ifndef ORVZELT_STEPATWORK_H
#define ORVZELT_STEPATWORK_H

#include <QString>

#include "lifecycle.h"

// The works in the staging folder that hold the steps off while they run, though no row of the
// life cycle is theirs: recorded by their command.
enum class StagingWork {
    MoveOfStagedSet,  // "SET STAGINGDIRECTORY": SET's move of the staged set, and the recovery's
                      // settling of one a killed SET left
    ClearStaging,     // "CLEARSTAGING"
};

// Which agent process works on a step of the request (a step of the life cycle that begins a
// state, recorded by that state: "Staging", "Installing", "Activating"), or on a StagingWork.
// A request's state says where the request is, not whether a process works on it: a process that
// died leaves its state behind, and a new request taken over meanwhile would hide a step still at
// work. So a process at work on a step holds an exclusive flock on STEP_AT_WORK_RECORD
// ("/var/run/orvzelt_step.lock", through CGlobal::systemPath), a lock file of the agent's own
// (safefiles.h, mode 0600, never through a link) in a folder only root may write, and keeps in it
// one line: the step, its process id and when it began. The kernel drops the lock when the
// process ends, however it ends, so a record whose lock is free tells nothing: no process is asked
// whether it lives, and no number is trusted alone.
//
// Within one process the claims nest (DEPLOY's STAGE, DEPLOYREBOOT's ACTIVATE): the record names the
// innermost step at work and names the outer one again when the inner ends; the lock goes with the
// outermost claim.
class CStepAtWork
{
public:
    struct Holder {
        QString step;     // as recorded; "a step" when the record holds none yet
        qint64 pid = 0;   // 0 when not recorded
        QString started;  // local time "yyyy-MM-dd hh:mm:ss", empty when not recorded
        bool onlyLooks = false;  // no step: other processes' looks kept the record past their ceiling
    };

    // Another process's claim, looked at without waiting and without making anything: true and
    // `holder` filled while one holds the record; false when none does, when this process holds
    // it, or when it cannot be told (no record file, or one that is not the agent's own).
    static bool heldElsewhere(Holder& holder);

    // Claims the record for `step` for the life of the object. Refused when another process holds
    // it (`other` says who); made without the record (an ERROR log line, the step goes on) when the
    // record cannot be made or locked at all.
    class Claim
    {
    public:
        // `step` is one that begins a state (Stage, Install, Reboot); any other throws
        // std::logic_error.
        explicit Claim(Step step);
        explicit Claim(StagingWork work);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        bool refused() const { return m_refused; }
        const Holder& other() const { return m_other; }

    private:
        void take(const QString& step);

        bool m_held = false;
        bool m_refused = false;
        Holder m_other;
        QString m_outerStep;  // the step this process's record named before this claim
    };

    // What a command says when another process's step is at work: "<step> is at work in another
    // ORV ZELT process (process id <pid>, since <started>): <command> does not start beside it.
    // Wait until it has ended (STATUS shows the request), then run <command> again."; for looks
    // that kept the record past their ceiling: "Other ORV ZELT processes kept looking at <record>:
    // <command> does not start beside them. Run <command> again."
    static QString besideText(const Holder& holder, const QString& command);
};

#endif
