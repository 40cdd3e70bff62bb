#ifndef ORVZELT_RECOVERCOMMANDEXECUTOR_H
#define ORVZELT_RECOVERCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"
#include "finishedwork.h"
#include "global.h"
#include "deploystatus.h"

// RECOVER, the internal command of the start-up recovery: settles a request that an interrupted
// process left "Staging" or "Installing", and finishes an installation whose engine has ended or
// that replaced the agent itself. It never waits for a running engine. Its own messages are log
// lines only, but for the installation in progress and a process list that could not be read
// whole, which an on-demand run prints too. Whether a process works on the request is told by the
// claim of the step at work alone (CStepAtWork), which a step holds exactly while its state says it
// works: the service's turn and an on-demand command recover alike, whichever kind runs beside.
//
// execute: first an image that an interrupted attach left is released (CAttachRecord), whatever
// the state; the request is read next (readRequest, requestread.h: "Settings" first, "ORVZELT"
// only for a state that may need recovering; "IsSelfUpdate" absent or mistyped: throws), then
//   a page that could not be read: unreadText (ERROR), nothing changed          the read's code
//   neither "Staging" nor "Installing" (case ignored)                           NOTHING_TO_RECOVER (27)
//   another agent process claims the step at work (CStepAtWork::heldElsewhere):
//     left to it (INFO "<step> is at work in another ORV ZELT process; the
//     request is left to it")                                                   NOTHING_TO_RECOVER (27)
//   "Staging": the finished staging on record written (recordFinishedStaging), else
//     "StageFailed" (48)                                                        RecoveryStageFailed (48)
//   an installation in progress (installationInProgress, deploygate.h: the engine of "ORVMAVOPID",
//     or of the agent's own record when that names none, still runs): left as it is, "An installation
//     is in progress (ORV MAVO process <pid>); the request stays Installing. DEPLOYFINISH waits for
//     it and records its results." (INFO)                                       NOTHING_TO_RECOVER (27)
//   "Installing", no self-update:
//     the engine's install-details file exists (the engine ended; DEPLOY removed
//     any earlier one before "Installing"): DEPLOYFINISH records its results    NOTHING_TO_RECOVER (27)
//     else "InstallFailed" (49), its backup removed, "IsSelfUpdate" untouched      RecoveryDeployFailed (49)
//   "Installing", self-update:
//     the engine's install-details file exists: DEPLOYFINISH runs               NOTHING_TO_RECOVER (27)
//     an engine service process runs: left alone                                NOTHING_TO_RECOVER (27)
//     the process list could not be read whole: the request is left alone, and
//     ERROR CGlobal::unreadableProcessListText is shown and logged              GENERAL_FAILURE (1)
//     else "InstallFailed" (49), then "IsSelfUpdate" false, its backup removed   RecoveryDeployFailed (49)
//   a state write not published: its result unchanged (48 or 49 when a controller write failed),
//   "IsSelfUpdate" untouched.
class CRecoverCommandExecutor : public CCommandExecutor
{
public:
    CRecoverCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                            QSharedPointer<CCommandExecutor> deployFinishExecutor);
    ~CRecoverCommandExecutor() override;

    RetCode execute() override;
    // Always true: the recovery decides for itself.
    bool isCommandAllowed() override;

private:
    // execute after the request was read: what is recovered of it.
    RetCode recover(const RequestFacts& request);
    friend class CCommandExecutorTestPeer;

    // Leaves the request alone because the process list could not be read whole, so `unknown`
    // cannot be told: says so (ERROR) and answers 1.
    RetCode refuseUnreadableProcessList(const QString& unknown);
    // Whether another process's step is at work (its claim held elsewhere), logged; the request is
    // then left to it. Asked again inside the hold that decides: a step claims and lets go only
    // inside a hold, so the claim agrees with the request that hold reads.
    bool stepAtWorkElsewhere();
    RetCode leaveToEngine(qint64 pid);
    // The agent's own folders settled (CStagingFolder::settle) against "StagingDirectory" and the
    // request as a hold reads them, under the claim of the step at work (none while another
    // process's step or SET is at work): what a copy or a removal cut short left, a set in a folder
    // the setting does not name and one made for another request go (INFO in the log); while the
    // request is "Installing" only what is not whole. Nothing when the record asks for no settle
    // (CStagingFolder::settleDue, on the setting as the synchronisation read it); an unread page
    // leaves it for the next command (WARN). The recovery goes on either way.
    void settleStagedSets();
    // An interrupted staging, decided on and failed inside one hold ("StageFailed" 48); or, when
    // its work was done (CFinishedWork on record), its state written (recordFinishedStaging).
    RetCode recoverStaging();
    // Inside `hold`: the finished staging's state ("Staged" with "IsSelfUpdate" as staged, or
    // "Activated") written, with "Success", when the request is still the very one it was made for
    // and its staged files still match their record, told (INFO) "The staging finished by an
    // earlier run is recorded: the request is "<state>"."; NOTHING_TO_RECOVER (27) then. None to
    // go on failing the staging: the record is let go (WARN) when the request is another, or the
    // files differ or were staged for another request, kept when the request could not be read. A
    // write not made: its code, told.
    std::optional<RetCode> recordFinishedStaging(CPagesHold& hold, const CFinishedWork::Outcome& finished);
    // An installation no engine works on any more, decided on and failed inside one hold
    // ("InstallFailed" 49); a self-update only while no engine service process runs.
    RetCode recoverInstallation(bool selfUpdate);

    QSharedPointer<CCommandExecutor> m_deployFinishExecutor;
};

#endif
