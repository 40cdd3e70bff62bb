#include "installcommandexecutor.h"

#include <QDir>

#include <memory>

#include "bootuptime.h"
#include "commandexecutorfactory.h"
#include "configfile.h"
#include "deploygate.h"
#include "stepatwork.h"
#include "engineworkfolder.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "requeststatewriter.h"
#include "securityutilitylinux.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "staginglayout.h"
#include "writerslock.h"

static const char kOrvLogSource[] = "src/installcommandexecutor";

namespace {
const QString DEPLOYMENT_FAILED = QStringLiteral("Deployment Failed");

// The results of STAGE after which a deployment may go on.
bool stagingLetsDeployGoOn(RetCode staged)
{
    return staged == ENGINE_SUCCESS || staged == ENGINE_SUCCESS_REBOOT_REQUIRED || staged == ENGINE_UP_TO_DATE ||
           staged == Success;
}
}  // namespace

CInstallCommandExecutor::CInstallCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                                 QSharedPointer<CCommandExecutor> stageExecutor,
                                                 QSharedPointer<CCommandExecutor> activateExecutor,
                                                 QSharedPointer<CCommandExecutor> deployFinishExecutor,
                                                 bool deployReboot, bool offline)
    : CCommandExecutor(silent, nested, interface),
      m_kvrInterface(interface),
      m_stageExecutor(stageExecutor),
      m_activateExecutor(activateExecutor),
      m_deployFinishExecutor(deployFinishExecutor),
      m_deployReboot(deployReboot),
      m_offline(offline),
      m_security(new CSecurityUtilityLinux())
{
}

CInstallCommandExecutor::~CInstallCommandExecutor()
{
    m_deployFinishExecutor.reset();
    m_activateExecutor.reset();
    m_stageExecutor.reset();
}

bool CInstallCommandExecutor::isCommandAllowed()
{
    if (!operationModeAllows(*this, m_kvrInterface, m_offline, QStringLiteral("Deploy")))
        return false;
    if (!requestStatusAllows(*this, m_kvrInterface, m_deployReboot ? StateGate::DeployReboot : StateGate::Deploy))
        return false;
    return engineAllows(*this, m_kvrInterface, QStringLiteral("Deployment not allowed"));
}

RetCode CInstallCommandExecutor::execute()
{
    // Held from the gate to the end, through the staging, the engine's wait and the reboot's
    // hand-over (each names itself while it works): no second step starts beside this one.
    const CStepAtWork::Claim atWork(QStringLiteral("Installing"));
    if (atWork.refused()) {
        tell(CStepAtWork::besideText(atWork.other(),
                                     m_deployReboot ? QStringLiteral("DEPLOYREBOOT") : QStringLiteral("DEPLOY")),
             MSG_ERROR);
        return COMMAND_NOT_ALLOWED;
    }
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    if (!checkEngineWorkFolder()) {
        // The failure of the step the request is due for: its staging, or its installation.
        const QString status = m_kvrInterface.requestStatus();
        const bool stagingDue = isDeployStatus(status, DeployStatus::Pending)
                                || (isDeployStatus(status, DeployStatus::Staged) && !stagingFinished());
        const Step step = stagingDue ? Step::Stage : Step::Install;
        return failForEngineWorkFolder(*this, step,
                                       step == Step::Stage ? QStringLiteral("Staging Failed") : QStringLiteral("Deploy Failed"));
    }
    // Read once: the installation and the log gathering work in this folder, whatever the setting
    // says once the activation has read the settings again.
    m_stagingDir = m_kvrInterface.stagingDirectory();
    m_verified.reset();
    const RetCode result = deploy();
    gatherLogs();
    return result;
}

bool CInstallCommandExecutor::isStagingDue(const QString& status)
{
    if (isDeployStatus(status, DeployStatus::Pending))
        return true;
    // Nothing proves what a request staged without a record holds (an earlier version's staging
    // among them): it is staged afresh, never reported as changed after staging.
    if (!isDeployStatus(status, DeployStatus::Staged) || stagingFinished())
        return false;
    tell(QStringLiteral("There is no record of the staged files; staging the request again"), MSG_INFO);
    return true;
}

bool CInstallCommandExecutor::stagingFinished()
{
    // A folder that is missing or refused cannot be staged into again: the installation's checks
    // tell what is wrong with it.
    const CStagingFolder staging(m_kvrInterface.stagingDirectory());
    return !staging.isReady() || CStagedFileRecord::exists(staging.own());
}

RetCode CInstallCommandExecutor::deploy()
{
    RequestStateFacts request;
    if (const RetCode unread = readState(request); unread != OK)
        return unread;
    const QString& status = request.state;
    if (isDeployStatus(status, DeployStatus::InstalledPendingReboot))
        return m_deployReboot ? m_activateExecutor->execute() : GENERAL_FAILURE;
    RetCode result = Success;
    if (isStagingDue(status)) {
        result = m_stageExecutor->execute();
        // STAGE detached its image and gathered its logs after its last read of the request.
        m_kvrInterface.noteWait();
        ORVLOG(LOGTYPE_INFO, QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(result));
        if (!stagingLetsDeployGoOn(result)) {
            tell(QStringLiteral("Staging failed; could not proceed to deploy"), MSG_ERROR);
            return result;
        }
    }
    // Nothing applicable leaves the request "Activated": there is nothing to install.
    if (const RetCode unread = readState(request); unread != OK)
        return unread;
    if (!isDeployStatus(request.state, DeployStatus::Staged))
        return result;
    {
        // From the check to "Installing" under the writers' lock: the reset and the first state are
        // written from that one read, and no other agent process writes in between.
        const CWritersLock lock;
        if (!lock.held()) {
            tell(lock.refusal(), MSG_ERROR);
            return GENERAL_FAILURE;
        }
        // No earlier installation's traces are cleared, and no engine started, under a request
        // another process's step has moved on.
        if (const RetCode current = checkStepStart(Step::Install); current != OK)
            return current;
        // A details file standing now is an earlier installation's: gone before "Installing", so
        // that one found while the request is "Installing" is always this installation's.
        CORVMAVOAdapter::removeInstallDetailsXML();
        // No number of an earlier engine stands beside this installation: until the new engine's
        // is written, the agent's own record tells which engine installs.
        m_kvrInterface.setInteger(ORVTOOLS_NS, ORVTOOLS_ORVMAVO_PID, 0);
        if (const RetCode written = beginStep(Step::Install); written != OK)
            return written;
    }
    return install();
}

RetCode CInstallCommandExecutor::recordEngine(qint64 pid)
{
    // The engine's start was a wait: its number goes only onto this installation, read afresh
    // under the writers' lock, never over a request another process settled meanwhile (with the
    // engine number it reset).
    const CWritersLock lock;
    if (!lock.held()) {
        tell(lock.refusal(), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    const RequestStateOutcome current = checkRequestState(m_kvrInterface, Step::Install, true);
    switch (current.kind) {
    case RequestStateOutcome::Written:
        break;
    case RequestStateOutcome::Changed: {
        const RequestStateWrite write{Step::Install, deployStatusText(DeployStatus::Installing), QString(), true};
        tell(changedRequestText(write, current, QStringLiteral("the engine's process id %1").arg(pid)), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    case RequestStateOutcome::Unread:
    case RequestStateOutcome::Refused:
        return current.code;
    }
    // A refused write leaves the request "Installing" for DEPLOYFINISH, as before.
    m_kvrInterface.setInteger(ORVTOOLS_NS, ORVTOOLS_ORVMAVO_PID, static_cast<int>(pid));
    return OK;
}

RetCode CInstallCommandExecutor::install()
{
    tell(QStringLiteral("Deploying using baseline %1")
             .arg(m_kvrInterface.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE_VERSION)),
         MSG_INFO);
    const CStagingFolder staging(m_stagingDir);
    if (const RetCode checked = checkStagedFiles(staging); checked != OK)
        return checked;
    return startEngine(staging);
}

RetCode CInstallCommandExecutor::checkStagedFiles(const CStagingFolder& staging)
{
    if (!staging.isReady() || !staging.hasOwn()) {
        const QString advice = staging.advice();
        if (!advice.isEmpty())
            tell(advice, MSG_ERROR);
        return fail(StagingDirectoryValidationFailed, QStringLiteral("Staging directory does not exists; deploy failed"));
    }
    if (!staging.own().holdsFile(CStagingLayout::ENGINE_FOLDER + QLatin1Char('/') + ORVMAVOBINARY))
        return fail(ORVMAVOExecutionError, QStringLiteral("Mounted BRIX does not contain ORV MAVO; Deployment Failed"));
    // The staged engine runs as root: the files must still be the ones STAGE verified and staged.
    // Online it runs only from the value this verification gives.
    if (!m_offline) {
        m_verified = m_security->verifiedEngine(staging);
        if (!m_verified)
            return fail(SecurityVerficationFailed,
                        QStringLiteral("Signature verification of ORVMAVO files failed; Deploy Failed"));
    }
    if (!CStagedFileRecord::matches(staging.own()))
        return fail(SecurityVerficationFailed,
                    QStringLiteral("The staged files were changed after staging; Deploy Failed"));
    return OK;
}

RetCode CInstallCommandExecutor::startEngine(const CStagingFolder& staging)
{
    // The installation runs online whatever the environment: its details file has its fixed place.
    // The engine runs from the folder the verification passed; offline, where nothing is
    // verified, from the checked folder.
    const QString stagingDir = staging.ownPath();
    const std::unique_ptr<CORVMAVOAdapter> engine =
        m_verified ? std::make_unique<CORVMAVOAdapter>(*m_verified, stagingDir, m_kvrInterface, false)
                   : CORVMAVOAdapter::offlineUnverified(staging, stagingDir, m_kvrInterface, false);
    CORVMAVOAdapter& adapter = *engine;
    handOverEngineWorkFolder(adapter);
    switch (adapter.checkORVMAVOVersion()) {
    case OK:
        break;
    case ORVMAVOVersionMismatch:
        return fail(ORVMAVOVersionMismatch,
                    QStringLiteral("Version of ORV MAVO in the baseline ISO is lower than 7.4; Deploy Failed"));
    default:
        return fail(ORVMAVOExecutionError,
                    QStringLiteral("Unable to execute ORV MAVO to verify ORV MAVO version; Deploy Failed"));
    }
    const bool detailsKept = CORVMAVOAdapter::removeInstallDetailsXML();
    if (detailsKept) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to remove %1\n").arg(CORVMAVOAdapter::getPathToInstallDetailsXML()));
        return fail(ORVMAVODeploymentFailed, DEPLOYMENT_FAILED);
    }
    if (staging.own().holdsFile(BASELINE_DATABASE_FILE)) {
        QString engineDir;
        adapter.getOrvmavoDirPath(false, engineDir);
        if (!adapter.removeDbCacheFiles(engineDir))
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to remove .db and .shm files\n"));
    }
    // Without a whole backup the settings an installation may wipe could not come back: no engine.
    if (!writeInstallingBackup())
        return fail(ORVMAVODeploymentFailed, DEPLOYMENT_FAILED);
    // The boot the engine runs in: a reboot before its results are recorded is told by it.
    recordEngineBoot();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Calling install() in orvmavo adapter\n"));
    bool dryRun = false;
    qint64 pid = 0;
    const int started = adapter.install(dryRun, pid);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("install() returned retCode=%1\n").arg(started));
    if (started != OK)
        return fail(ORVMAVODeploymentFailed, DEPLOYMENT_FAILED);

    if (const RetCode recorded = recordEngine(pid); recorded != OK)
        return recorded;
    // Unread, the engine goes on and the request stays "Installing" for DEPLOYFINISH.
    RequestFacts request;
    if (const RetCode unread = readFacts(request); unread != OK)
        return unread;
    const bool selfUpdate = request.selfUpdate;
    // Written again after the two above, so the backup records the engine's process id too; the
    // one written before the start stays whole when this write fails.
    writeInstallingBackup();
    if (selfUpdate) {
        tell(QStringLiteral("Another version of ORV ZELT is about to get deployed. ORV ZELT will now exit "
                            "for self-update. Use status command after sometime to know the deployment "
                            "status"),
             MSG_INFO);
        return OK;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Not a self-update; calling deploy finish\n"));
    return m_deployFinishExecutor->execute();
}

bool CInstallCommandExecutor::checkEngineWorkFolder()
{
    m_workFolder.reset();
    // An activation runs no engine.
    RequestStateFacts request;
    if (readState(request) != OK)
        return false;
    if (isDeployStatus(request.state, DeployStatus::InstalledPendingReboot))
        return true;
    // Before STAGE runs, the details file goes, the engine's number is cleared and "Installing" is
    // written: a refused work folder changes none of them.
    m_workFolder = engineWorkFolderAllows(*this);
    return m_workFolder.has_value();
}

void CInstallCommandExecutor::handOverEngineWorkFolder(CORVMAVOAdapter& adapter)
{
    // The folder checked at the start, held open since; an engine without one never runs.
    if (!m_workFolder)
        return;
    adapter.useEngineWorkFolder(std::move(*m_workFolder));
    m_workFolder.reset();
}

bool CInstallCommandExecutor::writeInstallingBackup()
{
    const RetCode written = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                                m_silent, true, INSTALLING_BACKUP_FILE, m_kvrInterface, true)
                                ->execute();
    if (written == OK)
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The installation backup %1 could not be written\n")
                              .arg(QDir::cleanPath(CGlobal::g_zeltBinDir.absoluteFilePath(INSTALLING_BACKUP_FILE))));
    return false;
}

RetCode CInstallCommandExecutor::fail(RetCode code, const QString& message)
{
    return failStep(Step::Install, code, message);
}

void CInstallCommandExecutor::gatherLogs()
{
    const bool saveLogs = m_kvrInterface.getBool(ORVTOOLS_SETTINGS_NS, SETTINGS_SAVE_LOGS);
    // Unread, it may be a self-update's: its finish gathers them.
    const bool selfUpdate = readRequest(m_kvrInterface)
                                .visit([](const RequestFacts& request) { return request.selfUpdate; },
                                       [](const RequestUnread&) { return true; });
    const QString& stagingDir = m_stagingDir;
    if (m_offline) {
        if (m_kvrInterface.gatherOfflineLogs(stagingDir) != OK)
            tell(QStringLiteral("Collection of Gatherlogs during Offline Mode failed"), MSG_ERROR);
        else
            tell(QStringLiteral("Successful Collection of Gatherlogs during Offline Mode"), MSG_INFO);
        return;
    }
    // After a self-update start DEPLOYFINISH gathers them when it finishes the request. The staged
    // script runs only from the folder this run verified.
    if (!saveLogs || selfUpdate)
        return;
    CORVMAVOAdapter::logGatherer(m_verified, stagingDir, m_kvrInterface)->gatherLogs(QStringLiteral("Deploy"));
}
