#include "installfinishcommandexecutor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "bootuptime.h"
#include "configfile.h"
#include "deploygate.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvmavoconstants.h"
#include "orvtoolsapplication.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "orvtoolssysteminventoryns.h"
#include "outsidevalues.h"
#include "report.h"
#include "securityutilitylinux.h"
#include "stagingfolder.h"
#include "stepatwork.h"
#include "verifycommandexecutor.h"

static const char kOrvLogSource[] = "src/installfinishcommandexecutor";

namespace {
// How long the installing engine may take, and how often it is looked at.
const int ONLINE_ENGINE_LIMIT_MS = 21600000;
const int OFFLINE_ENGINE_LIMIT_MS = 3600000;
const int ENGINE_POLL_MS = 10000;

const QString FAILED_TO_UPDATE_DEPLOY_RESULTS = QStringLiteral("Failed to update deploy results\n");
const QString COMPLETED_WITH_ERRORS = QStringLiteral("Deployment completed with errors");
// The way out of an outcome not written: the installation's details file stays, and the request
// "Installing", so that DEPLOYFINISH records the same results again.
const QString RECORDED_AGAIN = QStringLiteral("The installation's results stay on the server: run DEPLOYFINISH again "
                                              "once the controller takes writes, and it records them.");
// The way out of results not written beside an outcome that is: the request goes on, and the
// engine's own record of them stays (%1).
const QString RESULTS_STAY = QStringLiteral("The request goes on from its state; the installation's results stay in "
                                            "%1 on this server.");
}

CInstallFinishCommandExecutor::CInstallFinishCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                                             CKVRAdapter& adapter,
                                                             QSharedPointer<CCommandExecutor> activateExecutor,
                                                             bool rebootAfter, bool offline)
    : CCommandExecutor(silent, nested, interface), m_kvrAdapter(adapter), m_activateExecutor(activateExecutor),
      m_rebootAfter(rebootAfter), m_offline(offline)
{
}

CInstallFinishCommandExecutor::~CInstallFinishCommandExecutor() = default;

bool CInstallFinishCommandExecutor::isCommandAllowed()
{
    RequestStateFacts request;
    if (readState(request) != OK)
        return false;
    return operationModeAllows(*this, request, m_offline, QStringLiteral("Deploy Finish"))
           && requestStatusAllows(*this, m_interface, StateGate::DeployFinish);
}

namespace {
// What every state of the finish resets: the request leaves "Installing" ("ORVMAVOPID" 0 goes with
// every state that leaves it).
const StateCompanions kFinishResets{{{ORVTOOLS_IS_SELF_UPDATE, false}}};
}  // namespace

RetCode CInstallFinishCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    if (m_run == &m_ownRun) {
        m_ownRun.reset();
        // The installation this finish records, decided on inside a hold (DEPLOY hands over its
        // own): its outcome is written only over that very request. Unread, nothing is finished
        // or reset.
        CPagesHold hold(m_interface);
        if (const RetCode decided = decide(hold, Step::Finish, m_ownRun); decided != OK)
            return decided;
        // Claimed after the read that found "Installing", in its hold: a DEPLOY claims its step
        // before it writes that state, and records its own installation's results (without its
        // engine started yet, this finish would fail an installation about to begin); and while
        // this finish waits for an engine and records it, no other process finishes it too.
        if (m_ownRun->claim(Step::Install, QStringLiteral("DEPLOYFINISH")) != OK)
            return GENERAL_FAILURE;
    }
    const bool selfUpdate = decidedFacts().selfUpdate;
    // The hand-over ends with the state that records the installation, in its check and lock: a
    // request found changed keeps what its own writer set (kFinishResets).
    const RetCode result = finish();
    // Whatever finish wrote, the finish works on the installation no more.
    (*m_run)->release();
    // Recorded (or failed): the installation's backup has served its purpose. Unread, the request
    // may still be the installation's: the backup stays.
    const bool recorded = readRequestState(m_interface)
                              .visit(
                                  [](const RequestStateFacts& request) {
                                      return !isDeployStatus(request.state, DeployStatus::Installing);
                                  },
                                  [](const RequestUnread&) { return false; });
    if (recorded)
        removeInstallingBackup();
    gatherLogsAfterSelfUpdate(selfUpdate);
    return result;
}

RetCode CInstallFinishCommandExecutor::finish()
{
    const qint64 pid = installationEngine(decidedFacts());
    if (pid < 1 && !engineLeftItsDetails()) {
        // No engine runs and none left results: nothing will ever record this installation, so it
        // is settled as the start-up recovery settles it rather than left "Installing".
        const QString text = QStringLiteral("No ORV MAVO process runs and none left its results: the installation "
                                            "is recorded as failed (InstallFailed).");
        CPagesHold hold(m_interface);
        const StepAnswer failed =
            (*m_run)->fail(hold, Step::RecoverInstallation, RecoveryDeployFailed, text, kFinishResets);
        // A refused write keeps the step's code: its refusal is told, never the text of a record
        // that was not made.
        if (failed.code == RecoveryDeployFailed && !failed.notWritten)
            tell(text, MSG_ERROR);
        return failed;
    }
    if (pid >= 1 && !waitForEngine(pid)) {
        tell(QStringLiteral("ORV MAVO process is still running after %1 hour; timeout happened\n")
                 .arg(m_offline ? 1 : 6),
             MSG_ERROR);
        CPagesHold hold(m_interface);
        return (*m_run)->fail(hold, Step::Finish, ORVMAVODeploymentFailed, COMPLETED_WITH_ERRORS, kFinishResets);
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVMAVO process finished\n"));
    return publishOutcome(recordResults());
}

bool CInstallFinishCommandExecutor::engineLeftItsDetails()
{
    // DEPLOY removes an earlier details file before "Installing": one standing now is this
    // installation's, left by an engine that has ended.
    if (!QFileInfo::exists(CORVMAVOAdapter::getPathToInstallDetailsXML()))
        return false;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("No ORV MAVO pid recorded; the engine has ended and left %1\n")
                             .arg(CORVMAVOAdapter::getPathToInstallDetailsXML()));
    return true;
}

bool CInstallFinishCommandExecutor::waitForEngine(qint64 pid)
{
    QElapsedTimer waited;
    waited.start();
    const int limit = CGlobal::scaledWait(m_offline ? OFFLINE_ENGINE_LIMIT_MS : ONLINE_ENGINE_LIMIT_MS);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Check for ORVMAVO PID %1\n").arg(pid));
    // Only the engine is waited for: the number may name another process by now.
    bool running = CGlobal::isUpdateEngineProcess(pid);
    if (running) {
        // The request may change while the engine installs: the outcome compares a fresh read.
        printUserMessage(QStringLiteral("Deployment in progress..."), false, false, MSG_INFO);
    }
    while (running && waited.elapsed() < limit) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Waiting for ORVMAVO to exit\n"));
        CGlobal::wait(ENGINE_POLL_MS);
        printUserMessage(QStringLiteral("."), false, false, MSG_INFO);
        running = CGlobal::isUpdateEngineProcess(pid);
    }
    printUserMessage(QString(), false, true, MSG_INFO);
    // The clock decides: an engine that ended in the last turn past the limit still timed out.
    return waited.elapsed() < limit;
}

int CInstallFinishCommandExecutor::recordResults()
{
    const QString record = engineRecord();
    if (!record.isEmpty())
        m_engineRecord = record;
    CORVTOOLSApplication::restoreProvider(m_silent, m_interface, m_kvrAdapter, m_offline);
    const std::unique_ptr<CORVMAVOAdapter> adapter =
        CORVMAVOAdapter::resultsReader(stagingFolder(), m_interface, m_offline);
    CORVToolsSystemInventoryNS inventory;
    const bool unreadable = m_interface.getORVToolsSystemInventoryNS(inventory) != OK;
    const int engineResult = adapter->updateDeployResults(inventory);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Return code from ORVMAVO %1\n").arg(engineResult));
    if (unreadable) {
        tell(FAILED_TO_UPDATE_DEPLOY_RESULTS, MSG_INFO);
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to read the System Inventory name space\n"));
    } else if (engineResult == ENGINE_NOT_RUN) {
        tell(FAILED_TO_UPDATE_DEPLOY_RESULTS, MSG_INFO);
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to update the System Inventory name space after deploy\n"));
    } else {
        // The results are the installation's, whatever request stands now: written as they are.
        CPagesHold hold(m_interface);
        hold.writeInventory(inventory,
                            QStringLiteral("the installation's results into \"%1\"").arg(ORVTOOLS_SYSTEM_INVENTORY_NS))
            .visit([]() {},
                   [this](const NotWritten& notWritten) {
                       tell(FAILED_TO_UPDATE_DEPLOY_RESULTS, MSG_INFO);
                       ORVLOG(LOGTYPE_ERROR,
                              QStringLiteral("Failed to update the deployment result in System Inventory namespace\n"));
                       (void)tellNotWritten(notWritten,
                                            RESULTS_STAY.arg(CORVMAVOAdapter::getPathToInstallDetailsXML()));
                   });
    }
    return engineResult;
}

RetCode CInstallFinishCommandExecutor::publishOutcome(int engineResult)
{
    bool activateNext = false;
    RetCode result = GENERAL_FAILURE;
    {
        // From the read that finds the request to the last write of the outcome no other agent
        // process writes; the reboot's question and hand-over come after.
        CPagesHold hold(m_interface);
        if (const std::optional<RetCode> recorded = outcomeRecordedByAnother(hold))
            return *recorded;
        result = writeOutcome(hold, engineResult, activateNext);
    }
    if (activateNext)
        return m_activateExecutor->execute();
    return result;
}

std::optional<RetCode> CInstallFinishCommandExecutor::outcomeRecordedByAnother(CPagesHold& hold)
{
    std::optional<RequestFacts> found;
    hold.readRequest().visit(
        [&found](const RequestFacts& facts) {
            found = facts;
            return 0;
        },
        [](const RequestUnread&) { return 0; });
    if (!found || !m_engineRecord || *m_engineRecord != engineRecord()
        || isDeployStatus(found->state, DeployStatus::Installing))
        return std::nullopt;
    // Another agent process waited for the same engine and recorded its results first: its state
    // and message id are those of this installation's outcome.
    const QString messageId = found->messageId();
    RetCode code;
    if ((isDeployStatus(found->state, DeployStatus::InstalledPendingReboot)
         || isDeployStatus(found->state, DeployStatus::Activated))
        && messageId == convertRetCodeToMessageID(Success))
        code = Success;
    else if (isDeployStatus(found->state, DeployStatus::InstallFailed)
             && messageId == convertRetCodeToMessageID(ORVMAVODeploymentFailed))
        code = ORVMAVODeploymentFailed;
    else
        return std::nullopt;
    tell(QStringLiteral("The installation's results were recorded by another ORV ZELT process: the request reads "
                        "\"%1\" (%2). For more details use orvzelt -status command.")
             .arg(shownValue(found->state), shownValue(messageId)),
         code == Success ? MSG_INFO : MSG_ERROR);
    return code;
}

QString CInstallFinishCommandExecutor::engineRecord()
{
    // The engine's report of this installation: DEPLOY removes an earlier one before the next
    // installation begins, so an unchanged file is the same installation's.
    const QFileInfo details(CORVMAVOAdapter::getPathToInstallDetailsXML());
    if (!details.exists())
        return QString();
    return QStringLiteral("%1 %2 %3")
        .arg(details.size())
        .arg(details.lastModified().toMSecsSinceEpoch())
        .arg(details.metadataChangeTime().toMSecsSinceEpoch());
}

RetCode CInstallFinishCommandExecutor::writeOutcome(CPagesHold& hold, int engineResult, bool& activateNext)
{
    switch (engineResult) {
    case ENGINE_SUCCESS:
    case ENGINE_UP_TO_DATE: {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("reboot not required\n"));
        if (const RetCode written =
                (*m_run)
                    ->end(hold, Step::Finish, DeployStatus::Activated, Success,
                          QStringLiteral("Deployment successful"), kFinishResets, RECORDED_AGAIN);
            written != OK)
            return written;
        printStatusToFile();
        return Success;
    }
    case ENGINE_SUCCESS_REBOOT_REQUIRED:
        return finishNeedingReboot(hold, activateNext);
    default:
        return (*m_run)->fail(hold, Step::Finish, ORVMAVODeploymentFailed, COMPLETED_WITH_ERRORS, kFinishResets);
    }
}

RetCode CInstallFinishCommandExecutor::finishNeedingReboot(CPagesHold& hold, bool& activateNext)
{
    DeployStatus next = DeployStatus::InstalledPendingReboot;
    if (m_offline) {
        // Offline the server is rebooted by whoever works on it: the components count as active.
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Deploy finished, putting the F/W deployment status to ACTIVATED since Mode is Offline"));
        CVerifyCommandExecutor::markComponentsActivated(*this, hold, stagingFolder());
        next = DeployStatus::Activated;
    }
    // Recorded before the state that ACTIVATE and VERIFY read it for, in the state's check: a run
    // that dies between the two leaves "Installing" for the recovery, never a state beside an
    // earlier request's "None"; a request found changed gets neither.
    QString lastBoot;
    const bool rebootedSince = recordBootOfInstallation(lastBoot);
    const StateCompanions with{kFinishResets.resets, {{ORVTOOLS_LAST_BOOT_UPTIME, lastBoot}}};
    if (const RetCode written = (*m_run)
                                    ->end(hold, Step::Finish, next, Success,
                                          QStringLiteral("Deployment successful"), with, RECORDED_AGAIN);
        written != OK)
        return written;
    if (rebootedSince && !m_offline) {
        // Asking for a reboot, or handing one over, would reboot the server a second time.
        tell(QStringLiteral("The server has rebooted since the installation ended. Run the verify command to "
                            "record the activation."),
             MSG_INFO);
        printStatusToFile();
        return Success;
    }
    tell(QStringLiteral("Reboot required"), MSG_INFO);
    printStatusToFile();
    activateNext = m_rebootAfter && m_activateExecutor;
    return Success;
}

bool CInstallFinishCommandExecutor::recordBootOfInstallation(QString& lastBoot)
{
    // The boots decide, not the clock: a step of the wall clock moves every time read here.
    const bool rebootedSince = bootedSinceEngineStart().value_or(false);
    if (rebootedSince) {
        // The installation belongs to the boot its engine ran in, before the present one.
        QDateTime presentBoot;
        CGlobal::getLastBootTime(presentBoot);
        const QDateTime engineEnded = QFileInfo(CORVMAVOAdapter::getPathToInstallDetailsXML()).lastModified();
        lastBoot =
            lastBootUptimeText(presentBoot.isValid() ? bootBefore(presentBoot, engineEnded) : bootTimeToRecord());
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The server has booted since the engine was started (boot %1); the "
                                            "installation counts as rebooted\n")
                                 .arg(engineBootId()));
        recordInstallationBoot(lastBoot, engineBootId());
    } else {
        lastBoot = lastBootUptimeText(bootTimeToRecord());
        recordInstallationBoot(lastBoot);
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Last boot uptime detected as %1. Saving it in KVR\n").arg(lastBoot));
    return rebootedSince;
}

void CInstallFinishCommandExecutor::printStatusToFile()
{
    const QString path = CORVToolsReport::deployReportPath();
    // Nothing else may have made the work directory's "logs" folder yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        CORVToolsReport report(&m_interface, path, true);
        report.printResults(false);
    }
    if (QFileInfo::exists(path))
        tell(QStringLiteral("For more details use orvzelt -status command or review %1").arg(path), MSG_INFO);
    else
        tell(QStringLiteral("For more details use orvzelt -status command"), MSG_INFO);
}

void CInstallFinishCommandExecutor::gatherLogsAfterSelfUpdate(bool selfUpdate)
{
    const bool saveLogs = decidedFacts().saveLogs();
    // Logs of an installation that was no self-update are DEPLOY's to gather.
    if (!saveLogs || !selfUpdate)
        return;
    CStagingFolder& staging = stagingFolder();
    // An earlier version's self-update ran the engine it had staged at the folder's top: its log
    // script runs from copies in the folder of the agent's own, verified there.
    if (!staging.own().holdsFile(GATHERLOGSNAME))
        staging.takeEarlierEngine();
    // The staged script runs as root: only from the folder whose engine files pass verification
    // here, as that verification holds it.
    const std::optional<CVerifiedStaging> verified = CSecurityUtilityLinux().verifiedEngine(staging);
    CORVMAVOAdapter::logGatherer(verified, staging.ownPath(), m_interface)->gatherLogs(QStringLiteral("Deploy"));
}

CStagingFolder& CInstallFinishCommandExecutor::stagingFolder()
{
    if (!m_staging)
        m_staging.emplace(decidedFacts().stagingDirectory);
    return *m_staging;
}
