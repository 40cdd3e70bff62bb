#ifndef ORVZELT_STAGECOMMANDEXECUTOR_H
#define ORVZELT_STAGECOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "commandexecutor.h"

class CClearStagingDirectoryCommandExecutor;
class CHIntent;
class CKVRAdapter;
class CSafeFolder;
class CSecurityUtility;

// STAGE: takes a "Pending" or "Staged" request, has the baseline image of "UriBaseline" attached
// through the controller's virtual media (offline: the image already lies at "/mnt/boot"), copies
// the update engine and its data files into the staging directory ("StagingDirectory" of
// "ORVZELT"), has them verified and the engine's version tested, copies the candidate components
// into the staging directory's "swpackages" and has them verified (online), runs the engine's
// analysis and stages the components that need installing. Every state goes through the step's
// run (CStepRun: begin, end, fail), "MessageID" before "RequestStatus".
//
// Gate (case ignored): online, "OperationMode" "Offline" refuses (ERROR "Stage Command, Mode is
// recognised as Offline, but the Environment is Online. Command will not proceed"); offline,
// anything but "Offline" refuses (ERROR "Stage Command, Mode is recognised as Online but
// Environment is Offline. Command will not proceed"); then "RequestStatus" neither "Pending" nor
// "Staged" ("Current deploy status is <status>. Staging not allowed"), then a running engine
// service process ("An instance of ORV MAVO is already running. Staging not allowed").
//
// execute:
//   result                    when                                              "RequestStatus" left
//   COMMAND_NOT_ALLOWED (14)  the gate refused; nothing written, nothing        unchanged
//                             gathered
//   ORVMAVOExecutionError (41) the engine's work folder is refused, right after  "StageFailed"
//                             the gate (engineWorkFolderAllows): the refusal
//                             (ERROR), then "StageFailed" with its message id
//                             and "Staging Failed" (failForEngineWorkFolder);
//                             nothing cleared, attached or gathered
//   GENERAL_FAILURE (1)       the request, read afresh before anything is       as found
//                             cleared (checkStepStart), has left "Pending" and
//                             "Staged" meanwhile: told, nothing cleared, written
//                             or attached (a failed read: its code)
//   UnknownDataInORVServerSettings (50)
//                             the appliance's request does not validate         "StageFailed"
//   ClearStagingFailed (33)   the staging directory the decision read is        unchanged
//                             refused, before anything is cleared
//                             (stagingFolderAllows): its refusal and "Nothing
//                             was changed: ..." (ERROR), nothing written
//   ClearStagingFailed (33)   the staging directory could not be cleared, or    "StageFailed"
//                             was refused since "Staging" (the refusal told
//                             first, then requestAgainText)
//   StateChangedInServerSettings (16)
//                             the appliance changed its request during a state  set by the mirror
//                             write
//   other                     writing "Staging" failed (the refused write's     unchanged or "Staging"
//                             own code, never 32; the mirror's code)
//   the failures of the steps: InvalidBaselineUri (34), VirtualMediaMountingFailed (36),  "StageFailed"
//     VirtualMediaBusy (37), BaselineUriIsNotAnBRIX (39), ORVMAVOExecutionError (41),
//     StagingDirectoryCreationFailed (46), InsufficientDiskSpace (35), FileCopyError (40),
//     SecurityVerficationFailed (56), ORVMAVOVersionMismatch (44), ORVMAVOInventoryFailed (42)
//   Success (32)              nothing needs installing                          "Activated"
//   Success (32)              the applicable components are staged              "Staged"
// Never 0 and never an engine result: after 32 a caller reads "RequestStatus" to tell "Staged"
// from "Activated". A failure's message is printed only when its state write returned 0,
// otherwise the write's result is the command's.
//
// Once an attach attempt has returned 0 the image is detached on every way out, also when an
// exception (a setting missing or of another type) leaves execute; the exception goes on. From
// the attach on, every end passes the exit sequence (online: detach; offline: the offline logs
// uploaded after a failure); then, after every run past the gate, the engine's logs are gathered
// with the prefix "Stage" when "SaveLogs" is true, the staging directory's script only when its
// engine files passed verification in this run (from the verification's CVerifiedStaging).
//
// Only a failed verification (56) empties the staging directory again (through the CLEARSTAGING
// instance), before it writes "StageFailed" and whatever that write answers: nothing unverified
// stays for anyone to run. Any other failure leaves what was copied for the next run's clearing.
//
// "StagingDirectory" is read once, right after the gate, into one CStagingFolder: everything is
// staged in the agent's own folder inside it, made when missing, which to the engine is the
// staging directory. The clearing, the copies, the verification, the engine's input file and the
// log gathering all take that folder from it, never from the setting again; the copies go into the
// folder as that object holds it open, and the verification checks that open folder, which nobody
// else can change afterwards. The engine runs (the version query and the analysis) and the staged
// log script run only from the value the passed verification gives (CVerifiedStaging), offline
// from the checked folder, where nothing is verified.
class CStageCommandExecutor : public CCommandExecutor
{
public:
    // `clearStaging`: a CLEARSTAGING executor built for internal use (it clears a "Staged"
    // request and keeps the state from before "Staging"); `security`: the verifier of the staged
    // engine files and components; `offline`: the offline environment.
    CStageCommandExecutor(bool silent, bool nested, CKVRAdapter& adapter, CKVRInterface& interface,
                          QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging,
                          QSharedPointer<CSecurityUtility> security, bool offline);
    ~CStageCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // The end of a staging whose work is done ("Staged", or "Activated" when nothing applies), 32
    // once published: its outcome is kept on the agent's own record (CFinishedWork) before the
    // state's write, and let go once the state is written or the request is found another. A
    // write that cannot be made now (refused, unread, the writers' lock not had) is told with
    // the way out that the next command writes the state, and its code (never 32) is given.
    RetCode publishFinished(DeployStatus reached, const QString& message, bool selfUpdate, bool stagedFiles);

    // ---- free space (the free space of `target` by `df`; when it cannot be read, every check
    // passes and the copies decide; equal passes; a missing file counts 0 bytes) --------------
    // 2 x the engine files under `source` matching `nameFilters` (the whole tree) + 1,000,000,000.
    bool checkFreeSpaceOrvmavo(QString source, QStringList nameFilters, QString target);
    // 2 x the files `names` of `source`.
    bool checkFreeSpaceComp(QString source, QStringList names, QString target);
    // 2 x the files of `source` that the components' "filename" name.
    bool checkFreeSpaceOrvmavoComp(QString source, QList<QSharedPointer<CHIntent> > components, QString target);

    // ---- staging copies ---------------------------------------------------------------------
    // Copies the candidate components of `source` (top level only: CStagingLayout::componentFilters,
    // case ignored) into "swpackages" of the open `staging`, made there when missing (a link there,
    // or a folder of another user's, fails the copy). 32 copied (no state written); 35 no room, 40
    // a copy failed, after writing "StageFailed"; or the failed write's result.
    RetCode downloadComponents(QString source, const CSafeFolder& staging);
    // Copies each component's "filename" from the copy source (offline `offlineSource`, online
    // "swpackages" of the open `staging`) into `staging`, in list order, never over an existing
    // file and never through a link (CSafeFolder::copyInto). A name that
    // is empty, absolute, holds "/" or is "." or ".." fails the whole list (40) before anything is
    // copied; a name already copied in this run is not copied again. On success "IsSelfUpdate" :=
    // `selfUpdate`, then "Staged" with 32 ("Staged <count of the list> components to [<staging>]").
    // Failures: 35 no room, 40 a copy failed (earlier copies stay) or the staged files could not
    // be recorded in `staging` (CStagedFileRecord), after "StageFailed"; or the failed write's
    // result.
    RetCode copyApplicableComponents(QList<QSharedPointer<CHIntent> > components, bool selfUpdate,
                                     const CSafeFolder& staging, QString offlineSource);

private:
    friend class CCommandExecutorTestPeer;
    struct Run;  // one execute: mounter, attached image, paths, engine adapter

    // The road of one run, a phase a function; each gives OK to go on or the run's result.
    // The decision inside one hold (decide), the results cleared and the appliance's request
    // validated there ("StageFailed" 50 in the same hold).
    RetCode decideStaging(bool& decidedOn);
    RetCode stage(Run& run);
    RetCode beginStaging();
    RetCode attachImage(Run& run, const QString& url);
    RetCode attachAttempt(Run& run, const QString& url, qint64 attempt, qint64 retries);
    RetCode stageFromImage(Run& run);
    void formRunPaths(Run& run);
    void formStagingPaths(Run& run);
    // The run's staging directory checked again and, when missing, made, with the agent's own
    // folder in it (CStagingFolder): 46 when either cannot be made, 33 when it is refused, after
    // "StageFailed".
    RetCode makeStagingFolder(Run& run);
    RetCode copyEngineFiles(Run& run);
    // Online, the staged engine files verified: the run's engine then runs from the value the
    // verification gave, or the failure (56) ends the run. Offline, nothing verified: the engine
    // runs from the checked folder.
    RetCode verifyEngineFiles(Run& run);
    // The engine's work folder that execute checked (engineWorkFolderAllows) before the run
    // changed anything, handed to the run's engine before its first run.
    void handOverEngineWorkFolder(Run& run);
    RetCode checkEngineVersion(Run& run);
    RetCode copyEngineDataFiles(Run& run);
    RetCode downloadAndVerifyComponents(Run& run);
    RetCode analyse(Run& run);
    // The image's version over the request decided on: OK (also when the write failed, logged),
    // or GENERAL_FAILURE, told, when the request is another one now.
    RetCode writeBaselineVersion(Run& run);
    void removeEngineJournals(Run& run);
    void removeSwpackages(Run& run);
    void publishInventory(Run& run);
    // The exit sequence after the attach, and the final step after every run past the gate.
    RetCode exitSequence(Run& run, RetCode result);
    RetCode finalStep(const Run& run, RetCode result);
    // The stage step's failed twin with `code` (CStepRun::fail), printing `message` once written.
    RetCode fail(RetCode code, const QString& message);
    // Records the digests of the staged engine files, signature pair and `components` of the open
    // staging directory for DEPLOY, and beside them the request as this staging's last write left
    // it: the set is used only for that request.
    bool recordStagedFiles(const CSafeFolder& staging, const QStringList& components);
    // A failed verification: the staging directory emptied, then "StageFailed" with 56 and the message.
    RetCode verificationFailed(const Run& run, const QString& message, const QString& clearedLog);
    bool hasRoom(const QString& target, qulonglong required, const QString& failureLog);

    CKVRAdapter& m_kvrAdapter;
    bool m_offline;
    // Released in reverse order: the security utility first, then the clear-staging executor.
    QSharedPointer<CClearStagingDirectoryCommandExecutor> m_clearStagingExecutor;
    QSharedPointer<CSecurityUtility> m_securityUtility;
    // The analysis's inventory, published with the outcome and kept on its record.
    std::optional<CORVToolsSystemInventoryNS> m_inventory;
};

#endif
