#include "stagecommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <memory>
#include <optional>

#include "clearstagingdirectorycommandexecutor.h"
#include "command.h"
#include "deploygate.h"
#include "stepatwork.h"
#include "deploystatus.h"
#include "engineworkfolder.h"
#include "finishedwork.h"
#include "global.h"
#include "isomounter.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "orvtoolssysteminventoryns.h"
#include "outsidevalues.h"
#include "safefiles.h"
#include "securityutility.h"
#include "setvaluerules.h"
#include "stagedfilerecord.h"
#include "staginglayout.h"
#include "stagingfolder.h"
#include "verifiedstaging.h"

static const char kOrvLogSource[] = "src/stagecommandexecutor";

namespace {
const QString UNKNOWN_VERSION = QStringLiteral("Unknown");
const QString LOG_PREFIX = QStringLiteral("Stage");
// A component node of the engine's needs-install list.
const QString COMPONENT_FILE = QStringLiteral("filename");
const QString COMPONENT_NAME = QStringLiteral("name");

// Where things are: the image's component folder below the mount point, and its signature pair.
// What goes where in the staging directory: CStagingLayout.
const QString OFFLINE_MOUNT_POINT = QStringLiteral("/mnt/boot");
const QString IMAGE_FOLDER = QStringLiteral("/orv/swpackages");
const QString SIGNATURE_FOLDER = QStringLiteral("assets/signature");

// The engine check's room beyond twice the engine's size.
const qulonglong ENGINE_EXTRA_ROOM = 1000000000ULL;
const int MILLISECONDS_PER_SECOND = 1000;

// Messages of the failures that several steps share.
const QString ENGINE_COPY_FAILED = QStringLiteral("ORV MAVO could not be copied to staging directory; Staging Failed");
const QString COMPONENTS_NO_ROOM =
    QStringLiteral("Insufficient available disk space to copy the components; Staging Failed");
const QString COMPONENTS_COPY_FAILED =
    QStringLiteral("Components could not be copied to staging directory; Staging Failed");
const QString CLEAR_FAILED = QStringLiteral("Could not clear the staging directory. Staging failed");
const QString STAGING_FAILED = QStringLiteral("Staging Failed");
const QString CLEAR_AFTER_FAILURE_FAILED =
    QStringLiteral("Could not clear the staging directory after stage failure\n");

bool isAcceptedAnalysis(RetCode result)
{
    return result == ENGINE_SUCCESS || result == ENGINE_SUCCESS_REBOOT_REQUIRED || result == ENGINE_UP_TO_DATE;
}

// A component's file name from the engine's report names one file at the top of the copy source
// and of the staging directory: nothing else is ever copied.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

QString memberText(const QSharedPointer<CHIntent>& node, const QString& member)
{
    bool ok = false;
    return node ? node->gs(member, ok) : QString();
}

qulonglong sizeOf(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() ? static_cast<qulonglong>(file.size()) : 0;
}
}  // namespace

// What one execute works with; nothing of it outlives the run.
struct CStageCommandExecutor::Run {
    // `stagingDir`: "StagingDirectory" as the step's decision read it.
    Run(CKVRAdapter& adapter, const QString& stagingDir) : mounter(adapter), staging(stagingDir) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // An image that an attempt attached and the exit sequence did not detach (an exception left
    // execute) is detached here; the exception goes on.
    ~Run()
    {
        if (!attached || detached)
            return;
        try {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO\n"));
            if (mounter.disMount() != OK)
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO failed\n"));
        } catch (...) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Dismounting ISO failed\n"));
        }
    }

    CISOMounter mounter;
    bool attached = false;
    bool detached = false;
    QString mountPoint;
    QString imageFolder;
    QString engineFolder;
    // The staging directory as the step's decision read the setting, checked; every path into it
    // is taken from here, and every copy goes into it as it is held open here.
    CStagingFolder staging;
    QString stagingDir;
    QString swpackages;
    QString componentSource;
    // The staging directory as the verification of its engine files passed it (online).
    std::optional<CVerifiedStaging> verified;
    // The run's engine, once it may run: from the verified folder online, from the checked folder
    // offline, where nothing is verified.
    std::unique_ptr<CORVMAVOAdapter> engine;
    // The engine's work folder as the run checked it before it changed anything; handed to the
    // engine when it may run.
    std::optional<CEngineWorkFolder> workFolder;
};

CStageCommandExecutor::CStageCommandExecutor(bool silent, bool nested, CKVRAdapter& adapter, CKVRInterface& interface,
                                             QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging,
                                             QSharedPointer<CSecurityUtility> security, bool offline)
    : CCommandExecutor(silent, nested, interface), m_kvrAdapter(adapter), m_offline(offline),
      m_clearStagingExecutor(clearStaging), m_securityUtility(security)
{
}

CStageCommandExecutor::~CStageCommandExecutor() = default;

// ---- the gate -------------------------------------------------------------------------------------

bool CStageCommandExecutor::isCommandAllowed()
{
    return readRequest(m_interface)
        .visit(
            [this](const RequestFacts& request) {
                if (!operationModeAllows(*this, request, m_offline, QStringLiteral("Stage"), Qt::CaseInsensitive))
                    return false;
                if (!requestStatusAllows(*this, StateGate::Stage, request.state))
                    return false;
                return engineAllows(*this, request, QStringLiteral("Staging not allowed"));
            },
            [this](const RequestUnread& unread) {
                tellUnread(unread);
                return false;
            });
}

// ---- the road of one run ----------------------------------------------------------------------------

RetCode CStageCommandExecutor::execute()
{
    if (m_run == &m_ownRun)
        m_ownRun.reset();
    // The gate first: a command it refuses is refused at once, never after a wait for the folder;
    // the decision reads the request again inside the hold of the writers' lock.
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    // The agent's own folder, held from before its clearing to the end (the log gathering and the
    // image's detach after "Staged" included); the step's claim goes with "Staging" (CStepRun::begin).
    const CStagingAtWork folder(QStringLiteral("STAGE"), [this](const QString& text) { tell(text, MSG_INFO); });
    if (folder.refused()) {
        tell(CStagingAtWork::refusalText(folder.other(), QStringLiteral("STAGE")), MSG_ERROR);
        return COMMAND_NOT_ALLOWED;
    }
    // Before the inventory is cleared, the staged set emptied and the image attached: a refused
    // work folder changes none of them, and fails the request as any failure does.
    std::optional<CEngineWorkFolder> workFolder = engineWorkFolderAllows(*this);
    if (!workFolder)
        return failForEngineWorkFolder(*this, m_interface, Step::Stage, STAGING_FAILED, *m_run);
    bool decidedOn = false;
    const RetCode decided = decideStaging(decidedOn);
    if (!decidedOn)
        return decided;
    // The folder the setting named at the decision: one named meanwhile is never staged past.
    Run run(m_kvrAdapter, decidedFacts().stagingDirectory);
    run.workFolder = std::move(workFolder);
    return finalStep(run, decided != OK ? decided : stage(run));
}

RetCode CStageCommandExecutor::decideStaging(bool& decidedOn)
{
    // The decision and the clearing of the results inside one hold of the writers' lock; the
    // staging directory is emptied after it is let go (it may take a while), and the first state
    // is written only while the request is still the one decided on. Nothing is cleared or
    // emptied under a request another process's step has moved on.
    CPagesHold hold(m_interface);
    if (const RetCode decided = decide(hold, Step::Stage, *m_run); decided != OK)
        return decided;
    // A folder the agent would not stage into stops the step before it changes anything.
    if (const RetCode allowed = stagingFolderAllows(*this, decidedFacts(), ClearStagingFailed);
        allowed != OK)
        return allowed;
    decidedOn = true;
    // The appliance's page is asked before anything of an earlier staging is cleared: unread, or
    // holding another request, it lets nothing begin, so nothing is taken from the request.
    if (const RetCode appliance = (*m_run)->checkAppliance(hold, Step::Stage); appliance != OK)
        return appliance;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Clearing existing system inventory and deploy results in ORVZELT namespace\n"));
    // An earlier staging's inventory must not stand beside this one: not emptied, nothing begins.
    if (const RetCode cleared =
            hold.writeInventory(CORVToolsSystemInventoryNS(),
                                QStringLiteral("the emptied inventory \"%1\"").arg(ORVTOOLS_SYSTEM_INVENTORY_NS))
                .visit([]() { return RetCode(OK); },
                       [this](const NotWritten& notWritten) {
                           return tellNotWritten(notWritten, QStringLiteral("Nothing is staged; run the command "
                                                                            "again once the controller takes writes."));
                       });
        cleared != OK)
        return cleared;
    if (decidedFacts().fromAppliance() && m_interface.validateHXNameSpace() != OK)
        return (*m_run)
            ->fail(hold, Step::Stage, UnknownDataInORVServerSettings,
                   QStringLiteral("ORV ZELT could not understand request received from ORV Halvex. Staging failed"));
    return OK;
}

RetCode CStageCommandExecutor::stage(Run& run)
{
    if (m_clearStagingExecutor->clear(run.staging) != OK)
        return fail(ClearStagingFailed, CLEAR_FAILED);
    // A finished staging on record is gone with its files (the clear took its record of them).
    CFinishedWork::forget();
    if (const RetCode begun = beginStaging(); begun != OK)
        return begun;
    tell(QStringLiteral("Staging in progress"), MSG_INFO);
    // The baseline the step decided on, never one set since.
    const QString url = decidedFacts().baseline;
    if (!CCommand::isBaselineImageUrl(url))
        return fail(InvalidBaselineUri, QStringLiteral("Invalid baselineuri provided. Staging failed"));
    if (const RetCode attached = attachImage(run, url); attached != OK)
        return attached;
    if (m_offline)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ISO already mounted in Offline Mode."));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mounting ISO successful; mounted at %1\n").arg(run.mountPoint));
    return exitSequence(run, stageFromImage(run));
}

RetCode CStageCommandExecutor::beginStaging()
{
    // A refused write gives its own failure code: nothing is staged, and STAGE must not read as done.
    CPagesHold hold(m_interface);
    const RetCode written = (*m_run)->begin(hold, Step::Stage);
    if (written == StateChangedInServerSettings) {
        tell(QStringLiteral("Operation request was changed unexpectedly while processing previous request; "
                            "stage failed"),
             MSG_INFO);
    } else if (written != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to update OS Settings name space\n"));
    }
    return written;
}

RetCode CStageCommandExecutor::attachImage(Run& run, const QString& url)
{
    // Both are read in either environment. A count below 0 counts as 0, one above what SET allows
    // as that most, a delay of 0 or less means no wait.
    const int asked = decidedFacts().stageRetryCount();
    const qint64 retries = qBound(FEWEST_STAGE_RETRIES, asked, MOST_STAGE_RETRIES);
    if (asked > MOST_STAGE_RETRIES)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("StageRetryCount %1 is more than %2; %2 retries are made\n")
                                 .arg(asked)
                                 .arg(MOST_STAGE_RETRIES));
    const int delay = decidedFacts().stageRetryDelay();
    if (m_offline) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
        run.mountPoint = CGlobal::systemPath(OFFLINE_MOUNT_POINT);
        return OK;
    }
    const int wait = static_cast<int>(qBound<qint64>(0, qint64(delay) * MILLISECONDS_PER_SECOND, INT_MAX));
    RetCode last = GENERAL_FAILURE;
    for (qint64 attempt = 1; attempt <= retries + 1; ++attempt) {
        last = attachAttempt(run, url, attempt, retries);
        if (last == OK)
            return OK;
        if (attempt == retries + 1)
            break;
        tell(QStringLiteral("Mount attempt failed sleeping for %1 seconds before retry %2 out of total %3 "
                            "retries")
                 .arg(delay)
                 .arg(attempt)
                 .arg(retries),
             MSG_INFO);
        CGlobal::sleep(wait);
    }
    // Only the last attempt tells busy from failed. Nothing is detached after a failed attach.
    return fail(last == VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED ? VirtualMediaBusy : VirtualMediaMountingFailed,
                QStringLiteral("ISO Mounting failed; Staging Failed"));
}

RetCode CStageCommandExecutor::attachAttempt(Run& run, const QString& url, qint64 attempt, qint64 retries)
{
    const QString shown = CGlobal::redactSecrets(url);
    tell(QStringLiteral("Mounting Baseline URI %1").arg(shown), MSG_INFO);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Baseline URI [%1] mount attempt %2 retry count %3\n")
                             .arg(shown)
                             .arg(attempt)
                             .arg(retries + 1 - attempt));
    const RetCode mounted = run.mounter.mountISO(url, run.mountPoint);
    if (mounted == OK)
        run.attached = true;
    else if (mounted == VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED)
        tell(QStringLiteral("Zirm Virtual Media is busy"), MSG_INFO);
    return mounted;
}

RetCode CStageCommandExecutor::stageFromImage(Run& run)
{
    formRunPaths(run);
    if (CORVMAVOAdapter(run.stagingDir, run.componentSource, m_interface, m_offline).isBRIXValid(run.imageFolder))
        return fail(BaselineUriIsNotAnBRIX, QStringLiteral("Mounted ISO is not an BRIX image\nStaging Failed"));
    if (!QFileInfo(run.engineFolder + QLatin1Char('/') + ORVMAVOBINARY).isFile())
        return fail(ORVMAVOExecutionError, QStringLiteral("Mounted BRIX does not contain ORVMAVO; Staging Failed"));
    if (const RetCode made = makeStagingFolder(run); made != OK)
        return made;
    if (const RetCode copied = copyEngineFiles(run); copied != OK)
        return copied;
    if (const RetCode verified = verifyEngineFiles(run); verified != OK)
        return verified;
    handOverEngineWorkFolder(run);
    if (const RetCode tested = checkEngineVersion(run); tested != OK)
        return tested;
    if (const RetCode copied = copyEngineDataFiles(run); copied != OK)
        return copied;
    if (!m_offline) {
        if (const RetCode downloaded = downloadAndVerifyComponents(run); downloaded != OK)
            return downloaded;
    }
    return analyse(run);
}

void CStageCommandExecutor::formRunPaths(Run& run)
{
    run.imageFolder = run.mountPoint + IMAGE_FOLDER;
    run.engineFolder = run.imageFolder + QLatin1Char('/') + CStagingLayout::ENGINE_FOLDER;
    formStagingPaths(run);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("orvmavoPath=%1").arg(run.imageFolder));
}

void CStageCommandExecutor::formStagingPaths(Run& run)
{
    // Everything is staged in the agent's own folder of the staging directory: to the engine that
    // folder is the staging directory.
    run.stagingDir = run.staging.ownPath();
    run.swpackages = run.stagingDir + QLatin1Char('/') + CStagingLayout::CANDIDATES_FOLDER;
    run.componentSource = m_offline ? run.imageFolder : run.swpackages;
}

RetCode CStageCommandExecutor::makeStagingFolder(Run& run)
{
    // Checked again as it is now, and made when missing, with the agent's own folder in it.
    run.staging = CStagingFolder(run.staging.path(), CSafeFolder::MAKE_FOLDER_AND_PARENTS);
    if (run.staging.status() == CSafeFolder::Walk::NOT_MADE)
        return fail(StagingDirectoryCreationFailed, QStringLiteral("Staging directory creation failed; stage failed"));
    if (!run.staging.isReady()) {
        // Refused since the step began: "Staging" stands, so the request fails and is asked for again.
        if (const QString refused = run.staging.refusedAdvice(); !refused.isEmpty())
            tell(refused, MSG_ERROR);
        return fail(ClearStagingFailed, requestAgainText(CLEAR_FAILED));
    }
    if (!run.staging.makeOwn())
        return fail(StagingDirectoryCreationFailed, QStringLiteral("Staging directory creation failed; stage failed"));
    formStagingPaths(run);
    return OK;
}

RetCode CStageCommandExecutor::copyEngineFiles(Run& run)
{
    if (!checkFreeSpaceOrvmavo(run.imageFolder, CStagingLayout::engineFiles() + CStagingLayout::engineDataFiles(),
                               run.stagingDir))
        return fail(InsufficientDiskSpace,
                    QStringLiteral("Insufficient available disk space to copy ORV MAVO files; Staging Failed"));
    tell(QStringLiteral("Copying ORV MAVO files to %1").arg(run.stagingDir), MSG_INFO);
    // Into the staging directory as the run checked and holds it, never looked up by name again.
    if (!CGlobal::copyFolder(run.imageFolder, run.staging.own(), CStagingLayout::engineFiles(),
                             FolderCopy::tree().executable()))
        return fail(FileCopyError, ENGINE_COPY_FAILED);
    // Without the pair the verification takes its other way.
    CGlobal::copyFolder(run.imageFolder + QLatin1Char('/') + SIGNATURE_FOLDER, run.staging.own(),
                        CStagingLayout::signatureFiles(), FolderCopy::level());
    return OK;
}

RetCode CStageCommandExecutor::verifyEngineFiles(Run& run)
{
    // Offline nothing is verified: the engine runs from the checked folder as it is.
    if (m_offline) {
        run.engine = CORVMAVOAdapter::offlineUnverified(run.staging, run.componentSource, m_interface, m_offline);
        return OK;
    }
    run.verified = m_securityUtility->verifiedEngine(run.staging);
    if (!run.verified)
        return verificationFailed(
            run, QStringLiteral("Signature verification of ORVMAVO files failed; Staging Failed"),
            QStringLiteral("Successfully cleared staging directory after ORVMAVO signature verify failure\n"));
    // The engine, and at the end its log script, run from that very folder.
    run.engine.reset(new CORVMAVOAdapter(*run.verified, run.componentSource, m_interface, m_offline));
    return OK;
}

void CStageCommandExecutor::handOverEngineWorkFolder(Run& run)
{
    // The folder checked at the run's start, held open since.
    run.engine->useEngineWorkFolder(std::move(*run.workFolder));
    run.workFolder.reset();
}

RetCode CStageCommandExecutor::checkEngineVersion(Run& run)
{
    // On the run's adapter: the analysis's TPM argument follows the version read here.
    const RetCode tested = run.engine->checkORVMAVOVersion();
    if (tested == ORVMAVOExecutionError)
        return fail(ORVMAVOExecutionError,
                    QStringLiteral("Unable to execute ORV MAVO to verify ORV MAVO version; Staging Failed"));
    if (tested == ORVMAVOVersionMismatch)
        return fail(ORVMAVOVersionMismatch,
                    QStringLiteral("Version of ORV MAVO in the baseline ISO is lower than 7.4; Staging Failed"));
    return OK;
}

RetCode CStageCommandExecutor::copyEngineDataFiles(Run& run)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Copying remaining ORV MAVO files to %1\n").arg(run.stagingDir));
    if (!CGlobal::copyFolder(run.imageFolder, run.staging.own(), CStagingLayout::engineDataFiles(),
                             FolderCopy::tree().executable()))
        return fail(FileCopyError, ENGINE_COPY_FAILED);
    return OK;
}

RetCode CStageCommandExecutor::downloadAndVerifyComponents(Run& run)
{
    const RetCode downloaded = downloadComponents(run.imageFolder, run.staging.own());
    if (downloaded != Success)
        return downloaded;
    // The candidates as they were copied: "swpackages" below the open folder of the agent's own,
    // where nobody else can change them after the check.
    if (m_securityUtility->verifyComponents(CSafeFolder(run.staging.own(), CStagingLayout::CANDIDATES_FOLDER)) != 0)
        return verificationFailed(
            run, QStringLiteral("Signature verification of components failed; Staging Failed"),
            QStringLiteral("Successfully cleared staging directory after component signature verify failure\n"));
    return OK;
}

RetCode CStageCommandExecutor::analyse(Run& run)
{
    tell(QStringLiteral("Analyzing applicable components"), MSG_INFO);
    if (const RetCode versioned = writeBaselineVersion(run); versioned != OK)
        return versioned;
    removeEngineJournals(run);
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Calling stage() in orvmavo adapter\n"));
    const RetCode analysed = run.engine->stage(components, selfUpdate);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("stage() returned retCode=%1\n").arg(static_cast<int>(analysed)));
    // A failed analysis leaves "swpackages" and the emptied "SystemInventory".
    if (!isAcceptedAnalysis(analysed))
        return fail(ORVMAVOInventoryFailed,
                    QStringLiteral("ORV MAVO Inventory could not be completed successfully; Staging Failed"));
    // The inventory goes with the state that a later command reads it for, in its hold and after
    // its check: the request never reads "Staged" without the components DEPLOY reports on.
    publishInventory(run);
    RetCode result = Success;
    if (components.isEmpty()) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Components are not applicable/up to date; moving the deploy status to activated\n"));
        result = publishFinished(DeployStatus::Activated, QStringLiteral("Deployment successful"), false, false);
    } else {
        result = copyApplicableComponents(components, selfUpdate, run.staging.own(), run.componentSource);
    }
    removeSwpackages(run);
    return result;
}

RetCode CStageCommandExecutor::writeBaselineVersion(Run& run)
{
    QString version;
    if (run.engine->readBRIXVersion(version) != 0)
        version = UNKNOWN_VERSION;
    // Attaching the image was a wait: the image's version goes only onto this staging, read afresh
    // inside a hold, never onto a request another process set meanwhile; then no engine runs for
    // it. A version that could not be written is only missing from the report: staging goes on.
    CPagesHold hold(m_interface);
    return (*m_run)->writeOver(hold, Step::Stage, ORVTOOLS_SETTINGS_NS, {{SETTINGS_URI_BASELINE_VERSION, version}},
                            QStringLiteral("the baseline's version %1").arg(shownValue(version)))
        .visit([]() { return RetCode(OK); },
               [this](const NotWritten& notWritten) {
                   if (notWritten.kind == NotWritten::Kind::OtherRequest)
                       return (*m_run)->tellNotWritten(notWritten, QString(),
                                                       QStringLiteral("Nothing more is staged for it; check the request with "
                                                            "STATUS."));
                   ORVLOG(LOGTYPE_WARN, notWritten.text());
                   return RetCode(OK);
               });
}

void CStageCommandExecutor::removeEngineJournals(Run& run)
{
    if (!run.staging.own().holdsFile(BASELINE_DATABASE_FILE))
        return;
    QString engineWorkFolder;
    run.engine->getOrvmavoDirPath(false, engineWorkFolder);
    // Also when there was nothing to remove.
    if (!run.engine->removeDbCacheFiles(engineWorkFolder))
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to remove .pdb-wal and .pdb-shm files\n"));
}

void CStageCommandExecutor::removeSwpackages(Run& run)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Deleting the swpackages folder\n"));
    const CSafeFolder& staging = run.staging.own();
    if (staging.kind(CStagingLayout::CANDIDATES_FOLDER) != CSafeFolder::MISSING
        && staging.removeSubFolder(CStagingLayout::CANDIDATES_FOLDER))
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully deleted swpackages folder\n"));
}

void CStageCommandExecutor::publishInventory(Run& run)
{
    // On the adapter that read the report.
    CORVToolsSystemInventoryNS inventory;
    run.engine->getInventoryResults(inventory);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Updating inventory results to systeminventory"));
    m_inventory = inventory;
}

RetCode CStageCommandExecutor::exitSequence(Run& run, RetCode result)
{
    if (m_offline) {
        if (result == OK || result == Success)
            return result;
        if (m_interface.gatherOfflineLogs(run.staging.path()) == OK)
            tell(QStringLiteral("Successful Collection of Gatherlogs during Offline Mode"), MSG_INFO);
        else
            tell(QStringLiteral("Collection of Gatherlogs during Offline Mode failed"), MSG_ERROR);
        return result;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO\n"));
    run.detached = true;
    if (run.mounter.disMount() != OK)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO failed\n"));
    return result;
}

RetCode CStageCommandExecutor::finalStep(const Run& run, RetCode result)
{
    if (decidedFacts().saveLogs()) {
        // The staging directory's script came with the image: it runs only from the folder whose
        // engine files this run verified, as the verification held it.
        CORVMAVOAdapter::logGatherer(run.verified, run.staging.ownPath(), m_interface)->gatherLogs(LOG_PREFIX);
    }
    return result;
}

// ---- state writes -----------------------------------------------------------------------------------

RetCode CStageCommandExecutor::publishFinished(DeployStatus reached, const QString& message, bool selfUpdate,
                                               bool stagedFiles)
{
    // The work is done: its outcome goes onto the agent's own record first, for the request it was
    // made for, so that a last write that cannot be made now is made by the next command.
    const std::optional<DecidedRequest> madeFor =
        *m_run ? std::optional<DecidedRequest>((*m_run)->request()) : std::nullopt;
    CFinishedWork::Outcome outcome{reached, selfUpdate, stagedFiles};
    if (m_inventory)
        outcome.inventory = m_inventory;
    const bool kept = madeFor && CFinishedWork::keep(outcome, *madeFor);
    const QString wayOut =
        QStringLiteral("The staging is done and kept on this server's record: the next command (STATUS will do) "
                       "writes \"%1\" for it.")
            .arg(deployStatusText(reached));
    // The staging's record that DEPLOY reads by "Staged" goes before that state.
    const StateCompanions with{{}, stagedFiles ? QList<PageMember>{{ORVTOOLS_IS_SELF_UPDATE, selfUpdate}} : QList<PageMember>(),
                               m_inventory};
    CPagesHold hold(m_interface);
    const StepAnswer written =
        (*m_run)->end(hold, Step::Stage, reached, Success, message, with, kept ? wayOut : QString());
    // Written (the mirror's failure aside), or another request now: the record has served.
    if (!written.notWritten || *written.notWritten == NotWritten::Kind::OtherRequest)
        CFinishedWork::forget();
    return written.code == OK ? Success : written.code;
}

RetCode CStageCommandExecutor::fail(RetCode code, const QString& message)
{
    CPagesHold hold(m_interface);
    return (*m_run)->fail(hold, Step::Stage, code, message, {{}, {}, m_inventory});
}

RetCode CStageCommandExecutor::verificationFailed(const Run& run, const QString& message, const QString& clearedLog)
{
    // What failed verification is not left for anyone to run: cleared before the state is written,
    // so that a refused write (or a run that dies in it) leaves nothing behind either.
    const bool cleared = m_clearStagingExecutor->clear(run.staging) == OK;
    ORVLOG(LOGTYPE_INFO, cleared ? clearedLog : CLEAR_AFTER_FAILURE_FAILED);
    return fail(SecurityVerficationFailed, message);
}

// ---- free space -------------------------------------------------------------------------------------

bool CStageCommandExecutor::hasRoom(const QString& target, qulonglong required, const QString& failureLog)
{
    qulonglong available = 0;
    if (!CGlobal::getFreeDiskSpace(target, available))
        return true;  // unknown: the copies decide
    if (available >= required)
        return true;
    ORVLOG(LOGTYPE_INFO, failureLog);
    return false;
}

bool CStageCommandExecutor::checkFreeSpaceOrvmavo(QString source, QStringList nameFilters, QString target)
{
    qulonglong total = 0;
    CGlobal::getORVMAVOFilesSize(source, nameFilters, total);
    return hasRoom(target, 2 * total + ENGINE_EXTRA_ROOM,
                   QStringLiteral("Available disk space is less than required space to copy ORV MAVO\n"));
}

bool CStageCommandExecutor::checkFreeSpaceComp(QString source, QStringList names, QString target)
{
    qulonglong total = 0;
    for (const QString& name : names)
        total += sizeOf(source + QLatin1Char('/') + name);
    return hasRoom(target, 2 * total,
                   QStringLiteral("Available disk space is less than required space to copy the components"));
}

bool CStageCommandExecutor::checkFreeSpaceOrvmavoComp(QString source, QList<QSharedPointer<CHIntent> > components,
                                                      QString target)
{
    qulonglong total = 0;
    for (const QSharedPointer<CHIntent>& component : components)
        total += sizeOf(source + QLatin1Char('/') + memberText(component, COMPONENT_FILE));
    return hasRoom(target, 2 * total,
                   QStringLiteral("Available disk space is less than required space to copy the components"));
}

// ---- staging copies ---------------------------------------------------------------------------------

RetCode CStageCommandExecutor::downloadComponents(QString source, const CSafeFolder& staging)
{
    const QStringList filters = CStagingLayout::componentFilters();
    const QStringList names =
        QDir(source).entryList(filters, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    const QString swpackagesPath = staging.path() + QLatin1Char('/') + CStagingLayout::CANDIDATES_FOLDER;
    const bool present = staging.kind(CStagingLayout::CANDIDATES_FOLDER) == CSafeFolder::FOLDER;
    if (!present)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("swpackages directory not present in staging directory...creating it\n"));
    // Made below the open staging directory, or taken as the folder it is (never a link); a
    // failure shows in the copy below.
    const CSafeFolder swpackages = CSafeFolder::madeSubFolder(staging, CStagingLayout::CANDIDATES_FOLDER);
    if (!present && swpackages.isOpen())
        ORVLOG(LOGTYPE_INFO, QStringLiteral("swpackages directory successfully created\n"));
    if (!checkFreeSpaceComp(source, names, swpackagesPath))
        return fail(InsufficientDiskSpace, COMPONENTS_NO_ROOM);
    if (!CGlobal::copyFolder(source, swpackages, filters, FolderCopy::level())) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Copying failed \n"));
        return fail(FileCopyError,
                    QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed"));
    }
    tell(QStringLiteral("Copied the components to %1 for verification \n").arg(swpackagesPath), MSG_INFO);
    return Success;
}

RetCode CStageCommandExecutor::copyApplicableComponents(QList<QSharedPointer<CHIntent> > components, bool selfUpdate,
                                                        const CSafeFolder& staging, QString offlineSource)
{
    // Offline the image's folder; online the candidates verified in "swpackages" below the open
    // staging directory.
    const CSafeFolder source =
        m_offline ? CSafeFolder(offlineSource) : CSafeFolder(staging, CStagingLayout::CANDIDATES_FOLDER);
    // The names come from the engine's report: each must name one file at the top of both
    // folders, checked before anything is copied.
    bool refused = false;
    for (const QSharedPointer<CHIntent>& component : components) {
        const QString file = memberText(component, COMPONENT_FILE);
        if (!isPlainFileName(file)) {
            ORVLOG(LOGTYPE_ERROR,
                   QStringLiteral("The component file name [%1] of the engine's report names no file of the staging "
                                  "directory; nothing is staged\n")
                       .arg(file));
            refused = true;
        }
    }
    if (refused)
        return fail(FileCopyError, COMPONENTS_COPY_FAILED);
    if (!checkFreeSpaceOrvmavoComp(source.path(), components, staging.path()))
        return fail(InsufficientDiskSpace, COMPONENTS_NO_ROOM);

    QStringList copied;
    for (const QSharedPointer<CHIntent>& component : components) {
        const QString file = memberText(component, COMPONENT_FILE);
        const QString name = memberText(component, COMPONENT_NAME);
        if (copied.contains(file))
            continue;  // listed twice: staged once
        ORVLOG(LOGTYPE_INFO, QStringLiteral("\tCopying %1 ").arg(file));
        if (source.copyInto(file, staging, false, false) != CSafeFolder::COPIED) {
            const QString failed = QStringLiteral("Staging failed %1 : %2\n").arg(file, name);
            tell(failed, MSG_ERROR);
            ORVLOG(LOGTYPE_ERROR, failed);
            return fail(FileCopyError, COMPONENTS_COPY_FAILED);
        }
        tell(QStringLiteral("Staging %1 : %2").arg(file, name), MSG_INFO);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("successful\n"));
        copied << file;
    }
    if (!recordStagedFiles(staging, copied))
        return fail(FileCopyError, COMPONENTS_COPY_FAILED);
    return publishFinished(DeployStatus::Staged,
                           QStringLiteral("Staged %1 components to [%2]").arg(components.size()).arg(staging.path()),
                           selfUpdate, true);
}

namespace {
// The engine files and engine data files below `folder` (its "swpackages" left out), relative to
// the staging directory through `prefix`.
QStringList stagedEngineFiles(const CSafeFolder& folder, const QString& prefix)
{
    QStringList files;
    for (const QString& name : folder.entries(CStagingLayout::engineFiles() + CStagingLayout::engineDataFiles())) {
        if (folder.kind(name) == CSafeFolder::REGULAR_FILE)
            files << prefix + name;
    }
    for (const QString& name : folder.entries()) {
        if (folder.kind(name) == CSafeFolder::FOLDER
            && !(prefix.isEmpty() && name == CStagingLayout::CANDIDATES_FOLDER))
            files << stagedEngineFiles(CSafeFolder(folder, name), prefix + name + QLatin1Char('/'));
    }
    return files;
}
}  // namespace

bool CStageCommandExecutor::recordStagedFiles(const CSafeFolder& folder, const QStringList& components)
{
    // Everything staged: the engine with its data files, the signature pair and the components.
    QStringList files = stagedEngineFiles(folder, QString());
    for (const QString& name : folder.entries(CStagingLayout::signatureFiles())) {
        if (folder.kind(name) == CSafeFolder::REGULAR_FILE)
            files << name;
    }
    files << components;
    files.removeDuplicates();
    return *m_run && CStagedFileRecord::write(folder, files, (*m_run)->request().identity);
}
