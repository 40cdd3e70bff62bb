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
#include "servicecommandgate.h"

static const char kOrvLogSource[] = "src/deregistercommandexecutor";

CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool silent, bool nested,
                                                       QSharedPointer<CORVToolsServiceManager> serviceManager,
                                                       QSharedPointer<CCommandExecutor> stop, CKVRAdapter& adapter,
                                                       CKVRInterface& interface, bool removeProvider)
    : CCommandExecutor(silent, nested, interface),
      m_serviceManager(serviceManager),
      m_stopExecutor(stop),
      m_kvrAdapter(adapter),
      m_kvrInterface(interface),
      m_removeProvider(removeProvider)
{
    requireServiceManager(m_serviceManager);
}

CDeregisterCommandExecutor::~CDeregisterCommandExecutor() = default;

bool CDeregisterCommandExecutor::isCommandAllowed()
{
    // Without the agent's namespace there is no request to protect; SET's own instance removes no
    // provider, and its STOP keeps to its own gate.
    return !m_removeProvider || !m_kvrAdapter.doesORVZELTNameSpaceExists()
           || requestStatusAllows(*this, m_kvrInterface, StateGate::Deregister);
}

RetCode CDeregisterCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    const RetCode stopped = m_stopExecutor->execute();
    // A service still running may yet begin an installation after any read made here.
    m_backupKeptBecause = stopped == OK ? QString() : QStringLiteral("the service could not be stopped");
    // STOP may have waited minutes for the service's run, which may have begun an installation.
    if (m_removeProvider && !requestAllowsRemovalAfterTheStop()) {
        if (stopped != OK)
            return removeService(stopped);
        tell(QStringLiteral("The service is stopped and stays registered."), MSG_INFO);
        return refusedWith(COMMAND_NOT_ALLOWED);
    }
    const RetCode result = removeService(stopped);
    // The provider goes even when the service could not be stopped or removed.
    if (m_removeProvider)
        removeProviderRegistration();
    return result;
}

bool CDeregisterCommandExecutor::requestAllowsRemovalAfterTheStop()
{
    if (!m_kvrAdapter.doesORVZELTNameSpaceExists())
        return true;
    // The request and the self-update flag beside it, read afresh: the service may have changed
    // them while it stopped.
    const bool unread = readRequest(m_kvrInterface, RequestReadFrom::Controller)
                            .visit([](const RequestFacts&) { return false; },
                                   [this](const RequestUnread& failed) {
                                       // Nothing is removed beside a request that may be an
                                       // installation's.
                                       tellUnread(failed);
                                       return true;
                                   });
    return !unread && requestStatusAllows(*this, m_kvrInterface, StateGate::Deregister);
}

RetCode CDeregisterCommandExecutor::removeService(RetCode stopped)
{
    if (stopped != OK) {
        tell(QStringLiteral("Failed to stop service. Service deregistration failed"), MSG_ERROR);
        return stopped;
    }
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
    m_kvrInterface.unInitialize(ORVTOOLS_NS);
    m_kvrInterface.unInitialize(ORVTOOLS_SETTINGS_NS);
    m_kvrInterface.unInitialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
}

void CDeregisterCommandExecutor::removeStaleInstallingBackup()
{
    const QString backup = installingBackupPath();
    if (!QFileInfo::exists(backup))
        return;
    // Only an installation whose results are not recorded needs it: a self-update here. Any other
    // backup was left by a run that died after the recording, and a provider registered afresh
    // would take it for an installation in progress.
    if (!m_backupKeptBecause.isEmpty()) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The installation backup %1 is kept: %2, so it may belong to an "
                                            "installation in progress\n")
                                 .arg(QDir::cleanPath(backup), m_backupKeptBecause));
        return;
    }
    const std::optional<QString> status =
        readRequestState(m_kvrInterface)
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
