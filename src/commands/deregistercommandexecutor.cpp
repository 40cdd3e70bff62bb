#include "deregistercommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

#include "configfile.h"
#include "deploygate.h"
#include "global.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsservicemanager.h"
#include "outsidevalues.h"
#include "pageshold.h"
#include "servicecommandgate.h"
#include "stepatwork.h"

static const char kOrvLogSource[] = "src/deregistercommandexecutor";

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool silent, bool nested,
                                                       QSharedPointer<CORVToolsServiceManager> serviceManager,
                                                       QSharedPointer<CCommandExecutor> stop, CKVRAdapter& adapter,
                                                       CKVRInterface& interface, bool removeProvider)
    : CCommandExecutor(silent, nested, interface), m_serviceManager(serviceManager), m_stopExecutor(stop),
      m_kvrAdapter(adapter), m_removeProvider(removeProvider)
{
    requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    // Without the agent's namespace there is no request to protect; SET's own instance removes no
    // provider, and its STOP keeps to its own gate.
    return !m_removeProvider || !m_kvrAdapter.doesORVZELTNameSpaceExists()
           || requestStatusAllows(*this, m_interface, StateGate::Deregister);
}

RetCode CDeregisterCommandExecutor::refusal(const QString& command)
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    // Nothing is stopped beside a page that could not be read or breaks its rules: its text names
    // the way out, and the removal would refuse after the stop anyway.
    if (m_kvrAdapter.doesORVZELTNameSpaceExists()) {
        const RetCode unread = readRequest(m_interface)
                                   .visit([](const RequestFacts&) { return RetCode(OK); },
                                          [this](const RequestUnread& failed) {
                                              tellUnread(failed);
                                              return failed.code;
                                          });
        if (unread != OK)
            return unread;
    }
    // SET's instance runs without the command's gate: another process's step is asked here.
    CStepAtWork::Holder atWork;
    if (CStepAtWork::heldElsewhere(atWork)) {
        tell(CStepAtWork::besideText(atWork, command), MSG_ERROR);
        return COMMAND_NOT_ALLOWED;
    }
    // The stop's own gate, asked before anything is stopped or removed.
    if (!m_stopExecutor->isCommandAllowed()) {
        tell(notRemovedText(QStringLiteral("the service cannot be stopped in this state"), command), MSG_ERROR);
        return COMMAND_NOT_ALLOWED;
    }
    return OK;
}

RetCode CDeregisterCommandExecutor::stopForRemoval(const QString& command)
{
    if (const RetCode refused = refusal(command); refused != OK)
        return refused;
    const RetCode stopped = m_stopExecutor->execute();
    // A service still running may yet begin a step or an installation after any read made here,
    // and would register a provider afresh: nothing is removed.
    if (stopped != OK) {
        tell(notRemovedText(QStringLiteral("the service was not stopped"), command), MSG_ERROR);
        return stopped;
    }
    // STOP ends 0 also when the service took the signal but still works on an operation, which may
    // begin a step after any read made here.
    const int state = m_serviceManager->getServiceStatus();
    if (state != SERVICE_STOPPED && state != SERVICE_NOT_INSTALLED) {
        tell(QStringLiteral("Service deregistration failed: the service has not stopped yet, so nothing is removed. It "
                            "stops once its current operation has ended: wait until then (STATUS shows the request's "
                            "state), then run %1 again.")
                 .arg(command),
             MSG_ERROR);
        return GENERAL_FAILURE;
    }
    return OK;
}

RetCode CDeregisterCommandExecutor::removeStoppedService()
{
    return removeService();
}

RetCode CDeregisterCommandExecutor::execute()
{
    if (const RetCode stopped = stopForRemoval(); stopped != OK)
        return stopped;
    if (!m_removeProvider)
        return removeService();
    // The provider takes the pages with it: removed under the writers' lock, as every write of
    // them is, never from under another process's read and write. Taken after STOP, which may wait
    // for the service's run, and that run for the lock.
    CPagesHold hold(m_interface);
    if (!hold.held()) {
        tell(hold.refusal(), MSG_ERROR);
        tell(QStringLiteral("The service is stopped and stays registered."), MSG_INFO);
        return GENERAL_FAILURE;
    }
    // STOP may have waited minutes for the service's run, which may have begun an installation.
    if (!requestAllowsRemovalAfterTheStop(hold)) {
        tell(QStringLiteral("The service is stopped and stays registered."), MSG_INFO);
        return refusedWith(COMMAND_NOT_ALLOWED);
    }
    const RetCode result = removeService();
    // The provider goes even when the service could not be removed.
    removeProviderRegistration();
    return result;
}

QString CDeregisterCommandExecutor::notRemovedText(const QString& why, const QString& command)
{
    // The way out by the request's state, as the stop's gate read it.
    QString wayOut = QStringLiteral("Run %1 again once the service has stopped.");
    readRequestState(m_interface)
        .visit(
            [&wayOut](const RequestStateFacts& request) {
                if (isDeployStatus(request.state, DeployStatus::Staging))
                    wayOut = QStringLiteral("A staging that no process works on was left by an interrupted run: "
                                            "run STATUS, whose recovery settles it, then %1 again.");
                else if (isDeployStatus(request.state, DeployStatus::Activating))
                    wayOut = QStringLiteral("The request waits for its reboot: reboot the server, run VERIFY, then "
                                            "%1 again.");
                else if (isDeployStatus(request.state, DeployStatus::Installing))
                    wayOut = QStringLiteral("Run DEPLOYFINISH to record the installation's results first, then "
                                            "%1 again.");
                return 0;
            },
            [](const RequestUnread&) { return 0; });
    return QStringLiteral("Service deregistration failed: %1, so nothing is removed. %2").arg(why, wayOut.arg(command));
}

bool CDeregisterCommandExecutor::requestAllowsRemovalAfterTheStop(CPagesHold& hold)
{
    // The look before the STOP is minutes old: a step begun since would lose its request and its
    // mode.
    CStepAtWork::Holder atWork;
    if (CStepAtWork::heldElsewhere(atWork)) {
        tell(CStepAtWork::besideText(atWork, QStringLiteral("DEREGISTER")), MSG_ERROR);
        return false;
    }
    if (!m_kvrAdapter.doesORVZELTNameSpaceExists())
        return true;
    // The request and the self-update flag beside it, read afresh: the service may have changed
    // them while it stopped.
    const bool unread = hold.readRequest()
                            .visit([](const RequestFacts&) { return false; },
                                   [this](const RequestUnread& failed) {
                                       // Nothing is removed beside a request that may be an
                                       // installation's.
                                       tellUnread(failed);
                                       return true;
                                   });
    if (unread || !requestStatusAllows(*this, m_interface, StateGate::Deregister))
        return false;
    // The stop's own gate on the fresh read: a "Staging" or "Activating" the service's run began
    // meanwhile is as much refused as one found before the STOP.
    if (!m_stopExecutor->isCommandAllowed()) {
        tell(notRemovedText(QStringLiteral("the service cannot be stopped in this state"), QStringLiteral("DEREGISTER")),
             MSG_ERROR);
        return false;
    }
    return true;
}

RetCode CDeregisterCommandExecutor::removeService()
{
    const bool notRemoved = m_serviceManager->unInstallService();
    if (notRemoved) {
        tell(QStringLiteral("Service deregistration failed"), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    tell(QStringLiteral("Service deregistration successful"), MSG_INFO);
    return OK;
}

void CDeregisterCommandExecutor::removeProviderRegistration()
{
    if (!m_kvrAdapter.doesORVZELTNameSpaceExists())
        return;
    removeStaleInstallingBackup();
    if (m_kvrAdapter.deregisterORVToolsNS() != OK) {
        tell(QStringLiteral("Failed to remove the ORVZELT KVR Provider"), MSG_ERROR);
        return;
    }
    tell(QStringLiteral("Successfully removed ORVZELT KVR Provider"), MSG_INFO);
    // The namespaces went with the provider: what is cached of them is gone on the controller.
    m_interface.unInitialize(ORVTOOLS_NS);
    m_interface.unInitialize(ORVTOOLS_SETTINGS_NS);
    m_interface.unInitialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
}

void CDeregisterCommandExecutor::removeStaleInstallingBackup()
{
    const QString backup = installingBackupPath();
    if (!QFileInfo::exists(backup))
        return;
    // Only an installation whose results are not recorded needs it: a self-update here. Any other
    // backup was left by a run that died after the recording, and a provider registered afresh
    // would take it for an installation in progress.
    const std::optional<QString> status =
        readRequestState(m_interface)
            .visit([](const RequestStateFacts& request) { return std::optional<QString>(request.state); },
                   [](const RequestUnread&) { return std::optional<QString>(); });
    // Unread, it may be an installation's: only a request read elsewhere lets it go.
    if (!status || isDeployStatus(*status, DeployStatus::Installing))
        return;
    removeInstallingBackup();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The installation backup %1 belongs to no installation in progress (the "
                                        "request is %2); it is removed with the provider\n")
                             .arg(QDir::cleanPath(backup), shownValue(*status)));
}
