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
#include "outsidevalues.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "requeststatewriter.h"
#include "securityutilitylinux.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "staginglayout.h"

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
    : CCommandExecutor(silent, nested, interface), m_stageExecutor(stageExecutor), m_activateExecutor(activateExecutor),
      m_deployFinishExecutor(deployFinishExecutor), m_deployReboot(deployReboot), m_offline(offline),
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
    RequestFacts request;
    if (readFacts(request) != OK)
        return false;
    if (!operationModeAllows(*this, request, m_offline, QStringLiteral("Deploy")))
        return false;
    if (!requestStatusAllows(*this, m_interface, m_deployReboot ? StateGate::DeployReboot : StateGate::Deploy))
        return false;
    return engineAllows(*this, request, QStringLiteral("Deployment not allowed"));
}

RetCode CInstallCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    RequestFacts looked;
    if (readFacts(looked) != OK)
        return refusedWith(GENERAL_FAILURE);
    // ACTIVATE decides on its own request inside its hold, and works in no folder: a request found
    // otherwise there is refused by that decision, never activated.
    if (isDeployStatus(looked.state, DeployStatus::InstalledPendingReboot))
        return m_deployReboot ? m_activateExecutor->execute() : GENERAL_FAILURE;
    // Every other road works in the agent's own folder, held from before the decision through the
    // staging, the installation and the log gathering; the step's claims go with "Staging" and
    // "Installing". A request that became "InstalledPendingReboot" meanwhile is refused by the
    // decision inside the hold of the writers' lock.
    const QString command = m_deployReboot ? QStringLiteral("DEPLOYREBOOT") : QStringLiteral("DEPLOY");
    const CStagingAtWork folder(command, [this](const QString& text) { tell(text, MSG_INFO); });
    if (folder.refused()) {
        tell(CStagingAtWork::refusalText(folder.other(), command), MSG_ERROR);
        return COMMAND_NOT_ALLOWED;
    }
    if (!checkEngineWorkFolder()) {
        // The failure of the step the request is due for: its staging, or its installation.
        const QString& status = looked.state;
        const bool stagingDue = isDeployStatus(status, DeployStatus::Pending)
                                || (isDeployStatus(status, DeployStatus::Staged) && !whyStagedAgain(looked).isEmpty());
        const Step step = stagingDue ? Step::Stage : Step::Install;
        // Only on the request that look found.
        m_ownRun.reset();
        return failForEngineWorkFolder(
            *this, m_interface, step,
            step == Step::Stage ? QStringLiteral("Staging Failed") : QStringLiteral("Deploy Failed"), m_ownRun,
            DecidedRequest::of(looked));
    }
    m_verified.reset();
    const RetCode result = deploy();
    // Whatever road the run took, no step of it works on the request any more: an engine that runs
    // on without its number written is the recovery's and DEPLOYFINISH's, by the agent's own
    // record. The log gathering holds only the folder.
    if (m_ownRun)
        m_ownRun->release();
    gatherLogs();
    return result;
}

bool CInstallCommandExecutor::isStagingDue(const RequestFacts& request)
{
    const QString& status = request.state;
    if (isDeployStatus(status, DeployStatus::Pending))
        return true;
    if (!isDeployStatus(status, DeployStatus::Staged))
        return false;
    const QString why = whyStagedAgain(request);
    if (!why.isEmpty())
        tell(why, MSG_INFO);
    return !why.isEmpty();
}

QString CInstallCommandExecutor::whyStagedAgain(const RequestFacts& request)
{
    // A folder that is missing or refused cannot be staged into again: the installation's checks
    // tell what is wrong with it.
    const CStagingFolder staging(request.stagingDirectory);
    if (!staging.isReady())
        return QString();
    // Nothing proves what a request staged without a record holds (an earlier version's staging
    // among them): it is staged afresh, never reported as changed after staging.
    if (!CStagedFileRecord::exists(staging.own()))
        return QStringLiteral("There is no record of the staged files; staging the request again");
    // A set staged for another request is no staged set of this one: STAGE clears it first.
    if (!CStagedFileRecord::madeFor(staging.own(), DecidedRequest::of(request).identity))
        return QStringLiteral("The staged set in %1 was made for another request; staging the request again")
            .arg(shownValue(staging.ownPath()));
    return QString();
}

RetCode CInstallCommandExecutor::deploy()
{
    bool stagingDue = false;
    {
        m_ownRun.reset();
        CPagesHold hold(m_interface);
        if (const RetCode decided = decide(hold, Step::Install, m_ownRun); decided != OK)
            return decided;
        // The folder the decision read: the staging, the installation and the log gathering work
        // in it, whatever the setting says once the activation has read the settings again.
        m_stagingDir = m_ownRun->facts().stagingDirectory;
        stagingDue = isStagingDue(m_ownRun->facts());
        if (!stagingDue) {
            if (const RetCode allowed = stagingFolderAllows(*this, m_ownRun->facts(), StagingDirectoryValidationFailed);
                allowed != OK)
                return allowed;
            if (const RetCode begun = beginInstallation(hold); begun != OK)
                return begun;
        }
    }
    if (stagingDue) {
        if (const RetCode staged = stageDecidedRequest(); staged != OK)
            return staged;
    }
    return install();
}

RetCode CInstallCommandExecutor::stageDecidedRequest()
{
    // STAGE stages the very request this DEPLOY decided on, or nothing.
    const RetCode staged = m_stageExecutor->executeWithin(m_ownRun);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("In CInstallCommandExecutor::execute(); After stage retCode=%1").arg(staged));
    if (!stagingLetsDeployGoOn(staged)) {
        tell(QStringLiteral("Staging failed; could not proceed to deploy"), MSG_ERROR);
        return staged;
    }
    // Nothing applicable leaves the request "Activated": there is nothing to install, and the
    // command ends with STAGE's result.
    if (!isDeployStatus(m_ownRun->request().state, DeployStatus::Staged))
        return staged == OK ? Success : staged;
    // The installation goes on only over the request STAGE left "Staged", read afresh.
    CPagesHold hold(m_interface);
    if (const RetCode decided = decide(hold, Step::Install, m_ownRun); decided != OK)
        return decided;
    return beginInstallation(hold);
}

RetCode CInstallCommandExecutor::beginInstallation(CPagesHold& hold)
{
    // From the decision to "Installing" inside one hold: the reset and the first state are written
    // from that one read, and no other agent process writes in between. A details file standing
    // now is an earlier installation's: gone before "Installing", so that one found while the
    // request is "Installing" is always this installation's.
    CORVMAVOAdapter::removeInstallDetailsXML();
    // No number of an earlier engine stands beside this installation: until the new engine's is
    // written, the agent's own record tells which engine installs.
    return m_ownRun->begin(hold, Step::Install, {{}, {{ORVTOOLS_ORVMAVO_PID, 0}}});
}

RetCode CInstallCommandExecutor::startEngineOverDecided(CORVMAVOAdapter& adapter)
{
    // The engine starts only for the request this installation decided on, read afresh inside a
    // hold right before the start; its number goes onto that request in the same hold, never over
    // one another process settled meanwhile.
    CPagesHold hold(m_interface);
    const RetCode still =
        checkRequestState(hold, Step::Install, true, m_ownRun->request(), QStringLiteral("the installation"))
            .visit([]() { return RetCode(OK); },
                   [this](const NotWritten& notWritten) {
                       NotWritten told = notWritten;
                       told.instead = QStringLiteral("no ORV MAVO is started for it");
                       // "Installing" without an engine: the next command's recovery fails it, and
                       // STATUS names the way on from there. No step works on it any more, so its
                       // claim goes now, not after the log gathering.
                       const RetCode code = m_ownRun->tellNotWritten(
                           told, QStringLiteral("The next command (STATUS will do) marks the installation "
                                                "failed; STATUS then says what to do."));
                       m_ownRun->release();
                       return code;
                   });
    if (still != OK)
        return still;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Calling install() in orvmavo adapter\n"));
    bool dryRun = false;
    qint64 pid = 0;
    const int started = adapter.install(dryRun, pid);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("install() returned retCode=%1\n").arg(started));
    if (started != OK)
        return m_ownRun->fail(hold, Step::Install, ORVMAVODeploymentFailed, DEPLOYMENT_FAILED);
    // A number not written leaves the request "Installing" for DEPLOYFINISH, whose engine the
    // agent's own record names.
    return m_ownRun
        ->writeOver(hold, Step::Install, ORVTOOLS_NS, {{ORVTOOLS_ORVMAVO_PID, static_cast<int>(pid)}},
                    QStringLiteral("the engine's process id %1").arg(pid))
        .visit([]() { return RetCode(OK); },
               [this](const NotWritten& notWritten) {
                   const QString goesOn = QStringLiteral("The engine goes on; DEPLOYFINISH records its results.");
                   return m_ownRun->tellNotWritten(notWritten, goesOn, goesOn);
               });
}

RetCode CInstallCommandExecutor::install()
{
    tell(QStringLiteral("Deploying using baseline %1").arg(shownValue(m_ownRun->facts().baselineVersion())), MSG_INFO);
    const CStagingFolder staging(m_stagingDir);
    if (const RetCode checked = checkStagedFiles(staging); checked != OK)
        return checked;
    return startEngine(staging);
}

RetCode CInstallCommandExecutor::checkStagedFiles(const CStagingFolder& staging)
{
    // Refused since the decision checked it: "Installing" stands, so the request fails, told as
    // what it is (not as a missing folder), and is asked for again.
    if (const QString refused = staging.refusedAdvice(); !refused.isEmpty()) {
        tell(refused, MSG_ERROR);
        return fail(StagingDirectoryValidationFailed,
                    requestAgainText(QStringLiteral("Staging directory is refused; deploy failed")));
    }
    if (!staging.isReady() || !staging.hasOwn())
        return fail(StagingDirectoryValidationFailed, QStringLiteral("Staging directory does not exists; deploy failed"));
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
    if (!CStagedFileRecord::matches(staging.own(), m_ownRun->request().identity))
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
        m_verified ? std::make_unique<CORVMAVOAdapter>(*m_verified, stagingDir, m_interface, false)
                   : CORVMAVOAdapter::offlineUnverified(staging, stagingDir, m_interface, false);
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
    if (const RetCode started = startEngineOverDecided(adapter); started != OK)
        return started;
    const bool selfUpdate = m_ownRun->facts().selfUpdate;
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
    // DEPLOYFINISH records the outcome of this very installation, or nothing.
    return m_deployFinishExecutor->executeWithin(m_ownRun);
}

bool CInstallCommandExecutor::checkEngineWorkFolder()
{
    m_workFolder.reset();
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
                                m_silent, true, INSTALLING_BACKUP_FILE, m_interface, true)
                                ->execute();
    if (written == OK)
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The installation backup %1 could not be written\n")
                              .arg(QDir::cleanPath(CGlobal::g_zeltBinDir.absoluteFilePath(INSTALLING_BACKUP_FILE))));
    return false;
}

RetCode CInstallCommandExecutor::fail(RetCode code, const QString& message)
{
    CPagesHold hold(m_interface);
    return m_ownRun->fail(hold, Step::Install, code, message);
}

void CInstallCommandExecutor::gatherLogs()
{
    // Unread, it may be a self-update's: its finish gathers them.
    bool saveLogs = false;
    const bool selfUpdate = readRequest(m_interface)
                                .visit(
                                    [&saveLogs](const RequestFacts& request) {
                                        saveLogs = request.saveLogs();
                                        return request.selfUpdate;
                                    },
                                    [](const RequestUnread&) { return true; });
    const QString& stagingDir = m_stagingDir;
    // No decision was made: no folder was worked in.
    if (stagingDir.isEmpty())
        return;
    if (m_offline) {
        if (m_interface.gatherOfflineLogs(stagingDir) != OK)
            tell(QStringLiteral("Collection of Gatherlogs during Offline Mode failed"), MSG_ERROR);
        else
            tell(QStringLiteral("Successful Collection of Gatherlogs during Offline Mode"), MSG_INFO);
        return;
    }
    // After a self-update start DEPLOYFINISH gathers them when it finishes the request. The staged
    // script runs only from the folder this run verified.
    if (!saveLogs || selfUpdate)
        return;
    CORVMAVOAdapter::logGatherer(m_verified, stagingDir, m_interface)->gatherLogs(QStringLiteral("Deploy"));
}
