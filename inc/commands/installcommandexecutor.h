#ifndef ORVZELT_INSTALLCOMMANDEXECUTOR_H
#define ORVZELT_INSTALLCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include <optional>

#include "commandexecutor.h"
#include "engineworkfolder.h"
#include "verifiedstaging.h"

class CORVMAVOAdapter;
class CSecurityUtility;
class CStagingFolder;

// DEPLOY and DEPLOYREBOOT: take a "Pending" (staged first by the STAGE executor) or "Staged"
// request to "Installing", start the update engine's installation detached, write the full
// settings backup and hand the rest to the DEPLOYFINISH executor. When the staged set holds a new
// version of the agent itself the command ends right after the engine start: the engine replaces
// the agent, and the next start's recovery finishes the request. DEPLOYREBOOT also takes an
// "InstalledPendingReboot" request, which it hands to its ACTIVATE executor, and always runs online.
//
// Gate: operationModeAllows(.., "Deploy"); "RequestStatus" "Pending" or "Staged" (and
// "InstalledPendingReboot" for DEPLOYREBOOT), else (INFO) "Current deploy status is <status>.
// Deployment not allowed"; no engine service process, else (INFO) "An instance of ORV MAVO is
// already running. Deployment not allowed".
//
// execute (failures print their ERROR text only when "InstallFailed" was published; a state write
// not published ends the command with its result):
//   gate refuses; nothing else, no logs gathered                                          COMMAND_NOT_ALLOWED (14)
//   "InstalledPendingReboot": DEPLOYREBOOT runs ACTIVATE (no folder held)         ACTIVATE's result
//   anything else, the agent's own folder of the staging directory held by another process
//   past CStagingAtWork's wait (the wait told once, INFO): CStagingAtWork::refusalText (ERROR)
//                                                                          COMMAND_NOT_ALLOWED (14)
//   the engine's work folder "/tmp/ORVMAVO" not root's
//   alone (engineWorkFolderAllows, once the folder is held): its refusal (folder, owner, what to
//   do; ERROR), then the failure of the step the request is due for (failForEngineWorkFolder):
//   "StageFailed" and "Staging Failed" when it is to be staged, else "InstallFailed" and
//   "Deploy Failed"; nothing staged, removed or gathered               ORVMAVOExecutionError (41)
//   "Pending", or "Staged" with nothing at the place of the record of the staged files
//   (CStagedFileRecord::exists; first "There is no record of the staged files; staging the
//   request again" (INFO)) or with a set staged for another request (first "The staged set in
//   <folder> was made for another request; staging the request again" (INFO)): STAGE runs (and
//   clears it); its result not 2, 3, 4 or 32: "Staging failed; could not proceed to deploy"
//   (ERROR)                                                                      STAGE's result
//   the request not "Staged" afterwards (nothing applicable: "Activated")        STAGE's result
//   the request, read afresh (checkStepStart), has left "Pending" and "Staged" meanwhile: told,
//   nothing removed, reset or written (a failed read: its code)                   GENERAL_FAILURE (1)
//   the staging directory the decision read refused (stagingFolderAllows): its refusal and
//   "Nothing was changed: ..." (ERROR), nothing written          StagingDirectoryValidationFailed (45)
//   an earlier installation's details file removed, "ORVMAVOPID" := 0 (its result not looked at);
//   "Installing" (32; a refused write: its own code, never 32); "Deploying using baseline
//   <UriBaselineVersion>" (INFO), then
//     staging directory refused since (CStagingFolder, logged at ERROR): CStagingFolder::refusedAdvice
//     (ERROR), then "Staging directory is refused; deploy failed: request the baseline again ..."
//     (requestAgainText)
//                                                                    StagingDirectoryValidationFailed (45)
//     staging directory missing, or no folder of the agent's own in it
//                                     "Staging directory does not exists; deploy failed"
//                                                                    StagingDirectoryValidationFailed (45)
//     no "x64/orvmavo_bin_x64" in it  "Mounted BRIX does not contain ORV MAVO; Deployment Failed" 41
//     online: the staged engine files fail verification
//                                     "Signature verification of ORVMAVO files failed; Deploy
//                                     Failed"; the engine never runs                     SecurityVerficationFailed (56)
//     a staged file differs from what STAGE recorded, the record exists but cannot be read (a
//     link or a folder in its place), or the set was staged for another request (CStagedFileRecord)
//                                     "The staged files were changed after staging; Deploy
//                                     Failed"; the engine never runs                     SecurityVerficationFailed (56)
//     engine older than 7.4           "Version of ORV MAVO in the baseline ISO is lower than 7.4;
//                                     Deploy Failed"                                        ORVMAVOVersionMismatch (44)
//     its version query cannot run    "Unable to execute ORV MAVO to verify ORV MAVO version;
//                                     Deploy Failed"                                         ORVMAVOExecutionError (41)
//     the old details file stays      ERROR log "Failed to remove <path>", "Deployment Failed"
//                                                                             ORVMAVODeploymentFailed (43)
//     the full backup INSTALLING_BACKUP_FILE not written whole
//                                     ERROR log naming it, "Deployment Failed"; no engine  ORVMAVODeploymentFailed (43)
//     the running boot's identity recorded for the engine (recordEngineBoot, bootuptime.h), then
//     the engine does not start       "Deployment Failed"                                  ORVMAVODeploymentFailed (43)
//   started: "ORVMAVOPID" := its process id, then the full backup written again
//     self-update: "Another version of ORV ZELT is about to get deployed. ..." (INFO),
//     "Installing" stays                                                                     OK (0)
//     else                                                                  DEPLOYFINISH's result
// After every path past the gate: offline, the logs are uploaded (gatherOfflineLogs) whatever
// "SaveLogs" says; online, with "SaveLogs" and no self-update, the engine's logs are gathered
// ("Deploy"), from the staged script only when this run's verification of that folder's engine
// files passed (its CVerifiedStaging).
// "StagingDirectory" is read once, right after the gate: the installation's checks, the engine and
// the log gathering all take that folder, whatever the setting says after the installation and
// its activation. Online the engine (its version query and the installation) runs only from the
// value the verification gives, that very open folder; offline, where nothing is verified, from
// the checked folder (CORVMAVOAdapter::offlineUnverified).
class CInstallCommandExecutor : public CCommandExecutor
{
public:
    CInstallCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                            QSharedPointer<CCommandExecutor> stageExecutor,
                            QSharedPointer<CCommandExecutor> activateExecutor,
                            QSharedPointer<CCommandExecutor> deployFinishExecutor, bool deployReboot, bool offline);
    ~CInstallCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

private:
    friend class CCommandExecutorTestPeer;

    // Everything between the gate and the log gathering: the decision inside a hold (decide), a
    // staging of that very request first when it is due (STAGE handed the decision), then the
    // installation over the request STAGE left "Staged", decided on afresh.
    RetCode deploy();
    // STAGE of the request decided on, then, over the request it left "Staged", the decision of
    // the installation afresh and its first state (beginInstallation). OK to go on installing;
    // else the command's result (STAGE's 32 when nothing was to install).
    RetCode stageDecidedRequest();
    // Inside the decision's hold: an earlier installation's details file removed, "ORVMAVOPID" 0
    // and "Installing" written (CStepRun::begin).
    RetCode beginInstallation(CPagesHold& hold);
    // Whether STAGE runs first: for "Pending", and for "Staged" when whyStagedAgain says why (told
    // at INFO).
    bool isStagingDue(const RequestFacts& request);
    // For a "Staged" request: why it is staged again, or empty. The agent's own folder of the
    // staging directory the request names holds no record of a finished staging ("There is no
    // record of the staged files; staging the request again"), or a set staged for another
    // request ("The staged set in <folder> was made for another request; staging the request
    // again"; CStagedFileRecord). Empty for a staging directory that is missing or refused, which
    // nothing can be staged into again.
    static QString whyStagedAgain(const RequestFacts& request);
    // From "Installing" to the hand-over.
    RetCode install();
    // The staging directory checked with the agent's own folder in it (CStagingFolder), its engine
    // verified online (m_verified) and every staged file matched against STAGE's record; OK or the
    // failure's result.
    RetCode checkStagedFiles(const CStagingFolder& staging);
    RetCode startEngine(const CStagingFolder& staging);
    // Inside one hold: the request read afresh and still the very one decided on ("Installing",
    // its baseline and version, the staging folder, "ORVMAVOPID" 0), else no engine starts (told,
    // its code); then the engine started and its process id written onto "ORVZELT" over that
    // request (a number not written is told, its code; the engine goes on).
    RetCode startEngineOverDecided(CORVMAVOAdapter& adapter);
    // The engine's work folder made or checked before the command changes anything (every road
    // but the activation's, which runs no engine); false after the refusal was told.
    bool checkEngineWorkFolder();
    // The folder that checkEngineWorkFolder passed, handed to the engine before its first run.
    void handOverEngineWorkFolder(CORVMAVOAdapter& adapter);
    // The full backup INSTALLING_BACKUP_FILE; false, with an ERROR line naming the file, when it
    // was not written whole.
    bool writeInstallingBackup();
    // The install step's failed twin with `code` (CStepRun::fail); published: `message` (ERROR) and `code`.
    RetCode fail(RetCode code, const QString& message);
    void gatherLogs();

    QSharedPointer<CCommandExecutor> m_stageExecutor;
    QSharedPointer<CCommandExecutor> m_activateExecutor;
    QSharedPointer<CCommandExecutor> m_deployFinishExecutor;
    bool m_deployReboot;
    bool m_offline;
    // Verifies the staged engine files once more right before the engine runs.
    QSharedPointer<CSecurityUtility> m_security;
    // "StagingDirectory" as this run's decision read it.
    QString m_stagingDir;
    // That folder as this run's verification of its engine files passed it (online): the engine
    // and the staged log script run only from it.
    std::optional<CVerifiedStaging> m_verified;
    // The engine's work folder as this run checked it at its start, held open until the engine
    // takes it.
    std::optional<CEngineWorkFolder> m_workFolder;
};

#endif
