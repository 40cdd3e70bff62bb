#ifndef ORVZELT_INSTALLFINISHCOMMANDEXECUTOR_H
#define ORVZELT_INSTALLFINISHCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include <optional>

#include "commandexecutor.h"
#include "stagingfolder.h"

class CKVRAdapter;

// DEPLOYFINISH, the second half of a deployment: waits for the update engine that DEPLOY started
// detached (installationEngine, deploygate.h: "ORVMAVOPID", or the running engine of the agent's
// own record when that number names none), restores the agent's settings from the installation
// backup when its namespace went meanwhile, merges the engine's results into "SystemInventory",
// sets the request's final state, records the boot time when a reboot is needed, writes the deploy
// report and, built with rebootAfter (DEPLOYREBOOT), hands over to its ACTIVATE executor. Runs
// inside DEPLOY and DEPLOYREBOOT, as the command DEPLOYFINISH, and from the start-up recovery.
//
// Gate: operationModeAllows(.., "Deploy Finish"), then "RequestStatus" "Installing" (case ignored),
// else (INFO) "Current deploy status is <status>. Deploy finish not allowed".
//
// execute:
//   gate refuses; nothing else, nothing reset                                             GENERAL_FAILURE (1)
//   the request could not be read (gate or self-update flag): unreadText (ERROR), nothing
//   else, nothing reset                                                                   the read's code
//   no engine known (installationEngine 0) and no installation details file: settled as the
//   recovery settles it, "InstallFailed" with "RecoveryDeployFailed" and "No ORV MAVO process
//   runs and none left its results: ..." (ERROR); with the file: the engine has ended, its
//   results are recorded                                                                  RecoveryDeployFailed (49)
//   the engine is waited for while that process id is the engine
//   (CGlobal::isUpdateEngineProcess): "Deployment in progress..." and a "." per 10 s turn, then a
//   line end; the elapsed time decides: at the limit (6 hours, 1 hour offline; scaled waits)
//   "ORV MAVO process is still running after 6 hour; timeout happened" ("1 hour" offline) (ERROR),
//   the engine left running -> failure
//   results: restoreProvider (ignored); "SystemInventory" read and the installation details merged
//   (an unreadable namespace: "Failed to update deploy results" (INFO), nothing stored; details
//   unreadable, engine result 1: the same -> failure; a refused store: the same, going on)
//   engine result 2 or 4: "Activated"; "Deployment successful", deploy report         Success (32)
//   engine result 3 online: "InstalledPendingReboot"; offline: the components marked activated
//   ("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"),
//   "Activated"; "LastBootUptime" := the boot time (the present time when the uptime cannot be
//   read) and the running boot's identity recorded for it, both before that state; then
//   "Deployment successful", "Reboot required", deploy report
//                                                         ACTIVATE's result with rebootAfter, else 32
//   the same online, but the running boot's identity is not the one DEPLOY recorded as it started
//   the engine (the server rebooted between the engine's start and this finish; a step of the
//   clock counts for nothing, and without a recorded identity no boot counts): "LastBootUptime" :=
//   a boot before the present one (bootBefore: the engine's end, at most 6 s before the present
//   boot) with the identity of the engine's boot; then "Deployment successful", "The server has
//   rebooted since the installation ended. Run the verify command to record the activation.",
//   deploy report; no ACTIVATE                                                           Success (32)
//   failure (any other result): "InstallFailed" (43); written: "Deployment completed with errors"
//   (ERROR)                                                                               ORVMAVODeploymentFailed (43)
//   a state write not published                                                           its result
// With the state that records the installation, in its check and lock, and only when it is
// written: "IsSelfUpdate" false and "ORVMAVOPID" 0. When another agent process recorded this
// installation first (the same engine report, its outcome's state and message id): that record's
// code, 32 or 43, told, nothing written. Once the request has left "Installing", the
// installation backup removed (removeInstallingBackup); the engine's logs are gathered ("Deploy") only when
// "IsSelfUpdate" was true on entry and "SaveLogs" is true. The staging directory's script runs
// only when the staged engine files verify once more here (this process may not be the one that
// staged them), from the folder as that verification held it (CVerifiedStaging), else the script
// beside the executable.
class CInstallFinishCommandExecutor : public CCommandExecutor
{
public:
    CInstallFinishCommandExecutor(bool silent, bool nested, CKVRInterface& interface, CKVRAdapter& adapter,
                                  QSharedPointer<CCommandExecutor> activateExecutor, bool rebootAfter, bool offline);
    ~CInstallFinishCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // Writes the deploy report (CORVToolsReport::deployReportPath, its folder made when missing) and
    // tells the user where it is.
    void printStatusToFile();

private:
    friend class CCommandExecutorTestPeer;

    // Everything between the gate and the clean-up.
    RetCode finish();
    // With no process id recorded: whether the engine's details file stands (it has ended).
    bool engineLeftItsDetails();
    // True when the engine ended within the limit; false at the limit.
    bool waitForEngine(qint64 pid);
    // Restores the settings and merges the engine's results; the engine result.
    int recordResults();
    // Publishes the engine's result inside one hold (writeOutcome), over the very installation
    // decided on, then runs ACTIVATE when the installation asks for it, after the hold ends.
    RetCode publishOutcome(int engineResult);
    RetCode writeOutcome(CPagesHold& hold, int engineResult, bool& activateNext);
    // The request, as `hold` reads it, holds this installation's outcome as another agent process
    // recorded it (the same engine report, engineRecord, a state and message id of the finish's
    // outcome): that record's code (32 or 43), told; no value otherwise.
    std::optional<RetCode> outcomeRecordedByAnother(CPagesHold& hold);
    // The identity of the engine's report (size and times); empty when there is none.
    static QString engineRecord();
    RetCode finishNeedingReboot(CPagesHold& hold, bool& activateNext);
    // "LastBootUptime" := the boot time (bootTimeToRecord), and the running boot's identity
    // recorded for it (recordInstallationBoot); but when the server has booted since the engine was
    // started (bootedSinceEngineStart: another boot identity than the one DEPLOY recorded), a boot
    // before the present one (bootBefore) with the identity of the boot the engine ran in. Whether
    // the server has booted since the engine was started.
    // `lastBoot`: the "LastBootUptime" to write with the state.
    bool recordBootOfInstallation(QString& lastBoot);
    void gatherLogsAfterSelfUpdate(bool selfUpdate);
    // "StagingDirectory" as the decision read it, checked once (CStagingFolder) at its first use:
    // the results, the activation and the log gathering take the folder from it.
    CStagingFolder& stagingFolder();

    CKVRAdapter& m_kvrAdapter;
    QSharedPointer<CCommandExecutor> m_activateExecutor;
    bool m_rebootAfter;
    bool m_offline;
    std::optional<CStagingFolder> m_staging;
    // engineRecord as the results were read from it.
    std::optional<QString> m_engineRecord;
};

#endif
