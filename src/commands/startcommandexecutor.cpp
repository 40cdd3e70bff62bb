/*
 * Starts the ORV ZELT service on command. The constructor checks once whether the controller is
 * reachable, and that result decides whether execute consults the request-state gate and the
 * automatic/OnDemand mode. Only after that does execute ask the service manager for the service's
 * status. Only a stopped service is started: startStoppedService asks the manager to start it,
 * waits a fixed time, then reads the status again to tell whether the service is running, the
 * start is pending, or it failed. besideStepText words START's answer when another process's step
 * is at work.
 */
#include "startcommandexecutor.h"

#include "deploygate.h"
#include "global.h"
#include "heldlockfile.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvtoolsservicemanager.h"
#include "servicecommandgate.h"

namespace {
// How long a started service gets to write its PID file before START looks.
const int START_WAIT_MS = 20000;
const QString START_FAILED_TEXT = QStringLiteral("Failed to start ORV ZELT Service");
}

CStartCommandExecutor::CStartCommandExecutor(bool silent, bool nested,
                                             QSharedPointer<CORVToolsServiceManager> serviceManager,
                                             CKVRAdapter& adapter, CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface), m_serviceManager(serviceManager), m_kvrAdapter(adapter),
      m_zirmAccessible(false)
{
    requireServiceManager(m_serviceManager);
    // The controller check is made once, here, so isCommandAllowed and execute both go by this one
    // result for the whole command.
    m_zirmAccessible = m_kvrAdapter.ZirmversionAndQVLcheck() == OK;
}

CStartCommandExecutor::~CStartCommandExecutor() = default;

bool CStartCommandExecutor::isCommandAllowed()
{
    // Without the controller there is no request state to go by.
    return !m_zirmAccessible || requestStatusAllows(*this, m_interface, StateGate::Start);
}

RetCode CStartCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    // Without the controller the mode is unknown: the service is started whatever it is.
    if (m_zirmAccessible) {
        // An empty optional means the mode could not be read; START is then refused just as the
        // gate refuses it.
        const std::optional<bool> automatic = automaticMode(*this, m_interface);
        if (!automatic)
            return refusedWith(GENERAL_FAILURE);
        if (!*automatic) {
            tell(QStringLiteral("ORV ZELT is presently in OnDemand mode; ORV ZELT service cannot be started"),
                 MSG_INFO);
            return GENERAL_FAILURE;
        }
    }
    // A status other than the three handled here, such as a pending start or stop, ends in
    // GENERAL_FAILURE with no message.
    switch (m_serviceManager->getServiceStatus()) {
    case SERVICE_STOPPED:
        return startStoppedService();
    case SERVICE_RUNNING:
        tell(QStringLiteral("ORV ZELT Service is already running"), MSG_INFO);
        // A service that already runs makes START answer OK, so repeating the command is not a
        // failure.
        return OK;
    case SERVICE_NOT_INSTALLED:
        tell(SERVICE_NOT_REGISTERED_TEXT, MSG_INFO);
        return GENERAL_FAILURE;
    default:
        return GENERAL_FAILURE;
    }
}

// Only a holder that is the recorded service process and does more than look gets the reworded
// text, with its pid and start time described as a lock file holder would be.
QString CStartCommandExecutor::besideStepText(const CStepAtWork::Holder& holder)
{
    // Waiting for the service's step would only lead to "already running".
    if (holder.onlyLooks || !CGlobal::isRecordedServiceProcess(holder.pid))
        return CStepAtWork::besideText(holder, QStringLiteral("START"));
    const LockFileHolder line{QString(), holder.pid, holder.started};
    return QStringLiteral("%1 is at work in the ORV ZELT service (%2): the service runs, so START has nothing to "
                          "start.")
        .arg(holder.step, line.describe());
}

RetCode CStartCommandExecutor::startStoppedService()
{
    // startService answers true when the start failed, so a true result is reported at once
    // without waiting.
    const bool notStarted = m_serviceManager->startService();
    if (notStarted) {
        tell(START_FAILED_TEXT, MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // A fixed wait of START_WAIT_MS (20 s), then one status read decides the answer: running or
    // still start-pending both count as OK, anything else as failure.
    CGlobal::wait(START_WAIT_MS);
    switch (m_serviceManager->getServiceStatus()) {
    case SERVICE_RUNNING:
        tell(QStringLiteral("ORV ZELT Service started successfully"), MSG_INFO);
        return OK;
    case SERVICE_START_PENDING:
        tell(QStringLiteral("ORV ZELT Service accepted the start request successfully"), MSG_INFO);
        tell(QStringLiteral("Check the service status after some time"), MSG_INFO);
        return OK;
    default:
        tell(START_FAILED_TEXT, MSG_ERROR);
        return GENERAL_FAILURE;
    }
}
