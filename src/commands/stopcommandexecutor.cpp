#include "stopcommandexecutor.h"

#include <QElapsedTimer>

#include "deploygate.h"
#include "global.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvtoolslinuxservicemanager.h"
#include "servicecommandgate.h"

static const char kOrvLogSource[] = "src/stopcommandexecutor";

namespace {
// The first look after the signal, then the polls: the service finishes an automatic run in
// progress before it ends. Within the first look the service is asked every second, so that STOP
// ends as soon as the service has.
const int STOP_WAIT_MS = 20000;
const int STOP_LOOK_STEP_MS = 1000;
const int POLL_INTERVAL_MS = 10000;
const int POLL_LIMIT_MS = 300000;
}

CStopCommandExecutor::CStopCommandExecutor(bool silent, bool nested,
                                           QSharedPointer<CORVToolsServiceManager> serviceManager, CKVRAdapter& adapter,
                                           CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface), m_serviceManager(serviceManager), m_kvrAdapter(adapter),
      m_zirmAccessible(false)
{
    requireServiceManager(m_serviceManager);
    m_zirmAccessible = m_kvrAdapter.ZirmversionAndQVLcheck() == OK;
}

CStopCommandExecutor::~CStopCommandExecutor() = default;

bool CStopCommandExecutor::isCommandAllowed()
{
    // Asked before anything else, also without the controller check: without the agent's
    // namespace there is no request to protect.
    const bool namespaceExists = m_kvrAdapter.doesORVZELTNameSpaceExists();
    return !m_zirmAccessible || !namespaceExists || requestStatusAllows(*this, m_interface, StateGate::Stop);
}

RetCode CStopCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    const int state = m_serviceManager->getServiceStatus();
    switch (state) {
    case SERVICE_RUNNING:
        return stopRunningService();
    case SERVICE_STOPPED:
        removeStalePidFile();
        tell(QStringLiteral("ORV ZELT is not running as a service"), MSG_INFO);
        return OK;
    case SERVICE_NOT_INSTALLED:
        ORVLOG(LOGTYPE_WARN, SERVICE_NOT_REGISTERED_TEXT + QLatin1Char('\n'));
        return OK;
    default:
        return static_cast<RetCode>(state);
    }
}

RetCode CStopCommandExecutor::stopRunningService()
{
    requestStop();
    int state = SERVICE_STOP_PENDING;
    for (int waited = 0; state == SERVICE_STOP_PENDING && waited < STOP_WAIT_MS; waited += STOP_LOOK_STEP_MS) {
        CGlobal::wait(STOP_LOOK_STEP_MS);
        state = m_serviceManager->getServiceStatus();
    }
    return reportStopped(state == SERVICE_STOP_PENDING ? waitWhileStopping() : state);
}

void CStopCommandExecutor::requestStop()
{
    // The signal never reaches the service while another agent process runs the REST tool: the
    // lock is held from before the message until the signal has gone. Failures are not looked at.
    m_kvrAdapter.lockORVREST();
    tell(QStringLiteral("ORV ZELT Service is running; stopping it"), MSG_INFO);
    m_serviceManager->stopService();
    m_kvrAdapter.unlockORVREST();
}

int CStopCommandExecutor::waitWhileStopping()
{
    QElapsedTimer timer;
    timer.start();
    tell(QStringLiteral("Waiting for ORV ZELT Service to stop"), MSG_INFO);
    int state = SERVICE_STOP_PENDING;
    do {
        CGlobal::sleep(POLL_INTERVAL_MS);
        state = m_serviceManager->getServiceStatus();
    } while (state == SERVICE_STOP_PENDING && timer.elapsed() < CGlobal::scaledWait(POLL_LIMIT_MS));
    return state;
}

RetCode CStopCommandExecutor::reportStopped(int state)
{
    if (state == SERVICE_STOPPED) {
        tell(QStringLiteral("ORV ZELT Service stopped successfully"), MSG_INFO);
        return OK;
    }
    if (state != SERVICE_STOP_PENDING)
        return GENERAL_FAILURE;
    // Still busy after the limit: it ends once its current work is done.
    tell(QStringLiteral("ORV ZELT Service accepted the stop request successfully"), MSG_INFO);
    tell(QStringLiteral("ORV ZELT Service is performing an operation, Check the service status after the "
                        "operation is completed"),
         MSG_INFO);
    return OK;
}

void CStopCommandExecutor::removeStalePidFile()
{
    // Left by a service that was killed: its number may by now belong to any other process.
    QString pidText;
    if (!CORVToolsLinuxServiceManager::readStalePidFile(pidText))
        return;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The PID file names no ORV ZELT service process (\"%1\"); removing it")
                             .arg(pidText));
    CGlobal::deleteLinuxServicePidFile();
}
