#include "registercommandexecutor.h"

#include "deploygate.h"
#include "global.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsservicemanager.h"
#include "servicecommandgate.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/registercommandexecutor";

namespace {
// Time for the init system to take in a freshly installed script.
const int INSTALL_WAIT_MS = 5000;
}

CRegisterCommandExecutor::CRegisterCommandExecutor(bool silent, bool nested,
                                                   QSharedPointer<CORVToolsServiceManager> serviceManager,
                                                   QSharedPointer<CCommandExecutor> start, QString servicePath,
                                                   CKVRAdapter& adapter, CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface), m_serviceManager(serviceManager), m_startExecutor(start),
      m_servicePath(servicePath), m_kvrAdapter(adapter), m_zirmAccessible(false)
{
    requireServiceManager(m_serviceManager);
    m_zirmAccessible = m_kvrAdapter.ZirmversionAndQVLcheck() == OK;
}

CRegisterCommandExecutor::~CRegisterCommandExecutor() = default;

bool CRegisterCommandExecutor::isCommandAllowed()
{
    // Without the controller there is no request state to go by.
    return !m_zirmAccessible || requestStatusAllows(*this, m_interface, StateGate::Register);
}

RetCode CRegisterCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Zirm Accessibility = %1").arg(m_zirmAccessible ? 1 : 0));
    if (!m_zirmAccessible)
        return registerService();
    RequestFacts request;
    if (const RetCode unread = readFacts(request); unread != OK)
        return unread;
    const CStagingFolder staging(request.stagingDirectory);
    if (const RetCode refused = refuseUnusableFolder(staging); refused != OK)
        return refused;
    const RetCode result = registerService();
    makeStagingDirectory(staging);
    return result;
}

RetCode CRegisterCommandExecutor::refusal(const QString& stagingDirectory)
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    return m_zirmAccessible ? refuseUnusableFolder(CStagingFolder(stagingDirectory)) : OK;
}

bool CRegisterCommandExecutor::serviceRunning() const
{
    return m_serviceManager->getServiceStatus() == SERVICE_RUNNING;
}

RetCode CRegisterCommandExecutor::refuseUnusableFolder(const CStagingFolder& staging)
{
    // Checked before anything is registered: a folder the agent would never stage into is refused
    // with what to do about it.
    const QString advice = staging.advice();
    if (advice.isEmpty())
        return OK;
    tell(advice, MSG_ERROR);
    return registrationFailed(INVALID_PARAMETER_VALUE);
}

RetCode CRegisterCommandExecutor::registerService()
{
    // Without the controller the mode is unknown: the service goes in and starts whatever it is.
    if (m_zirmAccessible) {
        const std::optional<bool> automatic = automaticMode(*this, m_interface);
        if (!automatic)
            return refusedWith(GENERAL_FAILURE);
        if (!*automatic) {
            tell(QStringLiteral("Registration successful"), MSG_INFO);
            return OK;
        }
    }
    const int state = m_serviceManager->getServiceStatus();
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        tell(QStringLiteral("Service already registered"), MSG_INFO);
    else if (!installService())
        return registrationFailed(GENERAL_FAILURE);

    const RetCode started = m_startExecutor->execute();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("start command retCode is = %1").arg(static_cast<int>(started)));
    if (started != OK)
        return registrationFailed(started);
    tell(QStringLiteral("Registration successful"), MSG_INFO);
    return OK;
}

bool CRegisterCommandExecutor::installService()
{
    const bool failed = m_serviceManager->installService(m_servicePath);
    CGlobal::wait(INSTALL_WAIT_MS);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("installService status is = %1").arg(failed ? 1 : 0));
    return !failed;
}

RetCode CRegisterCommandExecutor::registrationFailed(RetCode result)
{
    tell(QStringLiteral("Registration failed"), MSG_ERROR);
    return result;
}

void CRegisterCommandExecutor::makeStagingDirectory(const CStagingFolder& staging)
{
    // STAGE checks and reports the folder it stages into; here a missing one is only made, and
    // only where the agent may have its staging directory (a refusal was logged by the check).
    if (staging.status() == CSafeFolder::Walk::MISSING)
        CStagingFolder(staging.path(), CSafeFolder::MAKE_FOLDER_AND_PARENTS);
}
