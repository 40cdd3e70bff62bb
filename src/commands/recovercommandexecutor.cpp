#include "recovercommandexecutor.h"

#include <QFileInfo>

#include "attachrecord.h"
#include "configfile.h"
#include "deploygate.h"
#include "finishedwork.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "stepatwork.h"

static const char kOrvLogSource[] = "src/recovercommandexecutor";

namespace {
const QString RECOVERED_FROM_INSTALLING =
    QStringLiteral("Successfully recovered from installing; state set to InstallFailed");
}  // namespace

CRecoverCommandExecutor::CRecoverCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                                 QSharedPointer<CCommandExecutor> deployFinishExecutor)
    : CCommandExecutor(silent, nested, interface), m_deployFinishExecutor(deployFinishExecutor)
{
}

CRecoverCommandExecutor::~CRecoverCommandExecutor() = default;

bool CRecoverCommandExecutor::isCommandAllowed()
{
    return true;
}

RetCode CRecoverCommandExecutor::execute()
{
    // An image (and the agent's mount of it) that an interrupted attach left, whatever the state.
    CAttachRecord::releaseLeftover(m_interface.getKVRAdapter());
    // What a SET's copy of the staged set, or a removal, cut short left; a set in a folder the
    // setting no longer names.
    settleStagedSets();
    // Nothing is settled on a guess: unread, the command ends here with the read's code.
    const auto unread = [this](const RequestUnread& failed) {
        tellUnread(failed);
        return failed.code;
    };
    // The agent's page beside the request is read only for a state that may need recovering: a
    // command that mends that page (SET) must get past the recovery of a request that needs none.
    return readRequestState(m_interface)
        .visit(
            [&](const RequestStateFacts& request) {
                if (!stateGateAllows(StateGate::Recover, request.state, true))
                    return NOTHING_TO_RECOVER;
                return readRequest(m_interface)
                    .visit([this](const RequestFacts& facts) { return recover(facts); }, unread);
            },
            unread);
}

void CRecoverCommandExecutor::settleStagedSets()
{
    // A look first (the pages as the synchronisation read them): most commands have nothing to
    // settle, and read nothing more for it.
    bool ok = false;
    const QString looked =
        readAgentPage(m_interface)
            .visit([&ok](const CORVToolsNS& page) { return page.gs(ORVTOOLS_STAGING_DIRECTORY, ok); },
                   [](const RequestUnread&) { return QString(); });
    if (!ok || !CStagingFolder::settleDue(looked))
        return;
    // Another process's work in the staging folder (a step, or a log gathering after its last
    // state) keeps its folders, and no command waits for it here: the next command settles them.
    const CStagingAtWork folder(QStringLiteral("the start-up recovery"), [](const QString&) {}, 0);
    if (folder.refused())
        return;
    // A SET at work in another process copies or removes a set; none starts meanwhile.
    const CStepAtWork::Claim atWork(StagingWork::MoveOfStagedSet);
    if (atWork.refused())
        return;
    std::optional<RequestFacts> request;
    {
        CPagesHold hold(m_interface);
        request = hold.readRequest().visit(
            [](const RequestFacts& facts) { return std::optional<RequestFacts>(facts); },
            [](const RequestUnread& unread) {
                ORVLOG(LOGTYPE_WARN,
                       QStringLiteral("The staged sets are settled by a later command: %1").arg(unreadText(unread)));
                return std::optional<RequestFacts>();
            });
    }
    if (!request)
        return;
    // An installation runs from its staged set, whatever the setting or the request read since.
    CStagingFolder::settle(request->stagingDirectory, DecidedRequest::of(*request).identity,
                           isDeployStatus(request->state, DeployStatus::Installing));
}

RetCode CRecoverCommandExecutor::recover(const RequestFacts& request)
{
    const QString& status = request.state;
    const bool selfUpdate = request.selfUpdate;
    if (!stateGateAllows(StateGate::Recover, status, selfUpdate))
        return NOTHING_TO_RECOVER;
    // The claim alone tells whether a process works on the request: a step at work holds it for as
    // long as its state says so, in the service as on demand. One that no process claims was left
    // by a process that ended, and is settled here, by whichever process runs the recovery.
    if (stepAtWorkElsewhere())
        return NOTHING_TO_RECOVER;
    if (isDeployStatus(status, DeployStatus::Staging))
        return recoverStaging();
    // An installation whose engine still runs is never waited for here: any command may come
    // first, and the engine may run for hours. DEPLOYFINISH waits for it, or a later recovery
    // finds it ended.
    if (const qint64 engine = installationInProgress(request))
        return leaveToEngine(engine);
    // DEPLOY removes an earlier details file before "Installing": one standing now was left by this
    // installation's engine, which has ended. DEPLOYFINISH records its results (its own result
    // does not count).
    if (QFileInfo::exists(CORVMAVOAdapter::getPathToInstallDetailsXML())) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVMAVO_InstallDetails.xml exists; running deploy finish as part of "
                                            "recovery\n"));
        if (m_deployFinishExecutor)
            m_deployFinishExecutor->execute();
        return NOTHING_TO_RECOVER;
    }
    return recoverInstallation(selfUpdate);
}

bool CRecoverCommandExecutor::stepAtWorkElsewhere()
{
    CStepAtWork::Holder atWork;
    if (!CStepAtWork::heldElsewhere(atWork))
        return false;
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("%1 is at work in another ORV ZELT process; the request is left to it").arg(atWork.step));
    return true;
}

RetCode CRecoverCommandExecutor::leaveToEngine(qint64 pid)
{
    tell(QStringLiteral("An installation is in progress (ORV MAVO process %1); the request stays "
                        "Installing. DEPLOYFINISH waits for it and records its results.")
             .arg(pid),
         MSG_INFO);
    // Named on every look (STATUS, the service's log), never ended here.
    if (const QString overdue = overdueEngineText(pid); !overdue.isEmpty())
        tell(overdue, MSG_WARNING);
    return NOTHING_TO_RECOVER;
}

RetCode CRecoverCommandExecutor::recoverInstallation(bool selfUpdate)
{
    if (selfUpdate) {
        const ProcessCheck engine = CGlobal::checkForRunningORVMAVOInstance();
        if (engine == ProcessCheck::CannotTell)
            return refuseUnreadableProcessList(QStringLiteral("whether an instance of ORV MAVO is running"));
        if (engine == ProcessCheck::Running) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("ORV MAVO is running; no recovery needed\n"));
            return NOTHING_TO_RECOVER;
        }
    }
    CPagesHold hold(m_interface);
    if (stepAtWorkElsewhere())
        return NOTHING_TO_RECOVER;
    std::optional<CStepRun> run;
    if (const RetCode decided = decide(hold, Step::RecoverInstallation, run); decided != OK)
        return decided;
    // A self-update's flag goes only with the published state; the dead engine number goes with the
    // failed state's checked write.
    const StepAnswer failed =
        run->fail(hold, Step::RecoverInstallation, RecoveryDeployFailed, RECOVERED_FROM_INSTALLING,
                  selfUpdate ? StateCompanions{{{ORVTOOLS_IS_SELF_UPDATE, false}}} : StateCompanions{});
    // The installation is over once its failed state is written: its backup must not be restored
    // over a later request. Not written, the request still reads "Installing" and keeps it.
    if (failed.code == RecoveryDeployFailed && !failed.notWritten)
        removeInstallingBackup();
    return failed;
}

RetCode CRecoverCommandExecutor::recoverStaging()
{
    // Decided on and written inside one hold: a request another process moved on meanwhile keeps
    // its state.
    CPagesHold hold(m_interface);
    if (stepAtWorkElsewhere())
        return NOTHING_TO_RECOVER;
    // A staging whose work was done is recorded as done, not failed.
    if (const std::optional<CFinishedWork::Outcome> finished = CFinishedWork::kept()) {
        if (const std::optional<RetCode> recorded = recordFinishedStaging(hold, *finished))
            return *recorded;
    }
    std::optional<CStepRun> run;
    if (const RetCode decided = decide(hold, Step::RecoverStaging, run); decided != OK)
        return decided;
    return run
        ->fail(hold, Step::RecoverStaging, RecoveryStageFailed,
               QStringLiteral("Successfully recovered from staging; state set to StageFailed"));
}

std::optional<RetCode> CRecoverCommandExecutor::recordFinishedStaging(CPagesHold& hold,
                                                                      const CFinishedWork::Outcome& finished)
{
    const std::optional<RequestFacts> request =
        hold.readRequest().visit([](const RequestFacts& facts) { return std::optional<RequestFacts>(facts); },
                                 [](const RequestUnread&) { return std::optional<RequestFacts>(); });
    // Unread, the recovery's own decision tells it; the record stays for the next command.
    if (!request)
        return std::nullopt;
    const DecidedRequest found = DecidedRequest::of(*request);
    if (!CFinishedWork::madeFor(finished, found)) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The finished staging on record %1 was made for another request than the "
                                            "one that is \"Staging\" now: it is let go\n")
                                 .arg(CFinishedWork::path()));
        CFinishedWork::forget();
        return std::nullopt;
    }
    // What was staged is recorded in the agent's own folder of the staging directory the request
    // names, for that very request.
    const CStagingFolder staging(found.stagingDirectory);
    if (finished.stagedFiles && !(staging.hasOwn() && CStagedFileRecord::matches(staging.own(), found.identity))) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The staged set is not the one staged for this request: the finished "
                                            "staging on record %1 is let go\n")
                                 .arg(CFinishedWork::path()));
        CFinishedWork::forget();
        return std::nullopt;
    }
    std::optional<CStepRun> run;
    if (const RetCode decided = decide(hold, Step::FinishedStaging, run, QString(), found); decided != OK)
        return decided;
    const QString state = deployStatusText(finished.reached);
    const StepAnswer written =
        run->end(hold, Step::FinishedStaging, finished.reached, Success,
                 QStringLiteral("The staging finished by an earlier run is recorded: the request is \"%1\".").arg(state),
                 {{}, {{ORVTOOLS_IS_SELF_UPDATE, finished.selfUpdate}}, finished.inventory},
                 QStringLiteral("The staging stays on record: the next command writes \"%1\" once the controller "
                                "takes writes.")
                     .arg(state));
    if (!written.notWritten || *written.notWritten == NotWritten::Kind::OtherRequest)
        CFinishedWork::forget();
    return written.code == OK ? NOTHING_TO_RECOVER : written.code;
}

RetCode CRecoverCommandExecutor::refuseUnreadableProcessList(const QString& unknown)
{
    tell(CGlobal::unreadableProcessListText(unknown, QStringLiteral("The request is left as it is.")), MSG_ERROR);
    return GENERAL_FAILURE;
}
