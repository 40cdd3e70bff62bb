#ifndef ORVZELT_STEPATWORK_H
#define ORVZELT_STEPATWORK_H

#include <QString>

#include <functional>

#include "lifecycle.h"
#include "orvtoolsconstants.h"

// The works in the staging folder that hold the steps off while they run, though no row of the
// life cycle is theirs: recorded by their command.
enum class StagingWork {
    MoveOfStagedSet,  // "SET STAGINGDIRECTORY": SET's move of the staged set, and the recovery's
                      // settling of one a killed SET left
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
// A step's claim lasts exactly while the request's state says the step works: taken inside the hold
// that writes the step's first state (ACTIVATE's inside the hold of its decision, after its prompt;
// DEPLOYFINISH's inside the hold that found "Installing"), let go inside the hold that writes its
// last state, when its first state was not written, or once its run ends or gives the request up
// (DEPLOYFINISH after its finish, DEPLOY before its log gathering, ACTIVATE refused after its
// decision), outside any hold. SET's claim of a staged set's move is taken before SET reads the
// request, outside any hold, and let go once the old folder is removed, before SET starts the
// service. The work a step does after its last state (log
// gathering, the image's detach, reports) holds only the agent's own folder of the staging
// directory (CStagingAtWork).
//
// Within one process the claims nest (a StagingWork's claim beside a step it runs): the record names
// the innermost step at work and names the outer one again when the inner ends; the lock goes with
// the outermost claim.
//
// Nesting order of the agent's locks in one process: the staging folder's hold (CStagingAtWork)
// first where the work uses the folder (ACTIVATE and DEPLOYFINISH take none), the writers' lock
// (CWritersLock) inside it, the REST tool's lock innermost; the claim beside them as said above.
// The claim is never waited for, so it cannot deadlock with the writers' lock; the staging
// folder's hold is waited for only while this process holds none of the others.
class CStepAtWork
{
public:
    struct Holder {
        QString step;     // as recorded; "a step" when the record holds none yet
        qint64 pid = 0;   // 0 when not recorded
        QString started;  // local time "yyyy-MM-dd hh:mm:ss", empty when not recorded
        bool onlyLooks = false;  // no step: other processes' looks kept the record past their ceiling
        QString unheld;  // no step: the record could not be taken at all, and why ("<path> could not be
                         // taken (<why>)")
    };

    // Another process's claim, looked at without waiting and without making anything: true and
    // `holder` filled while one holds the record; false when none does, when this process holds
    // it, or when it cannot be told (no record file, or one that is not the agent's own).
    static bool heldElsewhere(Holder& holder);

    // Claims the record for `step` for the life of the object. Refused when another process holds
    // it (`other` says who), and when the record cannot be made or locked at all (`other().unheld`
    // says why, logged at ERROR): a step no other process could see at work does not start.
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

        // Lets the claim go now (the step's last state is written); again, or refused, it does
        // nothing.
        void release();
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
    // <command> does not start beside them. Run <command> again."; for a record that could not be
    // taken: "The record <record> could not be taken (<why>): <command> does not start without it,
    // and nothing is written. Run <command> again once <record> is a file of root's alone in a
    // folder only root may write."
    static QString besideText(const Holder& holder, const QString& command);
};

// The agent's own folder of the staging directory, held by the one process that works in it: STAGE
// from its clearing to its log gathering and the image's detach, DEPLOY (DEPLOYREBOOT) from its
// decision to its log gathering, CLEARSTAGING, and SET's move of a staged set. The step's claim
// (CStepAtWork) says which step works on the request; this hold says who works in the folder once
// the step's state has ended, so that a command STATUS names next (ACTIVATE, STOP) is never held off
// by a log gathering. An exclusive flock on STAGING_AT_WORK_RECORD ("/var/run/orvzelt_staging.lock",
// through CGlobal::systemPath), through the one lock-file helper, its line naming the command; held
// for the life of the object, nested within one process (DEPLOY's STAGE).
class CStagingAtWork
{
public:
    // How long a user waits for another process's hold before it is refused (shortened with the
    // other fixed waits by ORVZELT_TEST_TIME_SCALE): as long as the longest work after a step's last
    // state may hold the folder (the engine's log gathering at its ceiling), and a minute more for
    // what follows it, so that a command STATUS names next is never refused beside that work.
    static constexpr int WAIT_MS = LOG_GATHERING_TIMEOUT_MS + 60 * 1000;

    // `command` names the work in the record ("STAGE", "DEPLOY", "CLEARSTAGING", "SET
    // STAGINGDIRECTORY"). Waits up to WAIT_MS for another process's hold, telling `tell` once that
    // it waits; refused after that (`other` says who), and refused when the record cannot be made or
    // locked at all (`other().unheld` says why), as the step's claim is.
    // `waitMs` 0: one try, refused at once when another process holds it, nothing told.
    CStagingAtWork(const QString& command, const std::function<void(const QString&)>& tell, int waitMs = WAIT_MS);
    ~CStagingAtWork();
    CStagingAtWork(const CStagingAtWork&) = delete;
    CStagingAtWork& operator=(const CStagingAtWork&) = delete;

    bool refused() const { return m_refused; }
    const CStepAtWork::Holder& other() const { return m_other; }

    // "<work> works in the staging directory in another ORV ZELT process (process id <pid>, since
    // <started>): <command> waited for it and does not start beside it. Run <command> again once
    // it has ended."; for a record that could not be taken, as CStepAtWork::besideText says it.
    static QString refusalText(const CStepAtWork::Holder& holder, const QString& command);

private:
    bool m_held = false;
    bool m_refused = false;
    CStepAtWork::Holder m_other;
};

#endif
