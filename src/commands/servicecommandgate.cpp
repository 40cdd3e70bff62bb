#include "servicecommandgate.h"

#include <stdexcept>

#include "commandexecutor.h"
#include "deploystatus.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"

namespace {
bool allowedIn(const QString& status, bool selfUpdate, bool activatingAllowed)
{
    if (selfUpdate && isDeployStatus(status, DeployStatus::Installing))
        return true;
    if (isDeployStatus(status, DeployStatus::Pending))
        return true;
    if (activatingAllowed && isDeployStatus(status, DeployStatus::Activating))
        return true;
    // A request that is not in progress leaves the service alone.
    return !status.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
}
}

bool serviceCommandGateAllows(CCommandExecutor& executor, CKVRInterface& settings, bool activatingAllowed,
                              const QString& command)
{
    const QString status = settings.getString(ORVTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    const bool selfUpdate = settings.getBool(ORVTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (allowedIn(status, selfUpdate, activatingAllowed))
        return true;
    executor.printUserMessage(QStringLiteral("Current deploy status is %1. %2 command is not allowed").arg(status, command),
                              true, true, CCommandExecutor::MSG_INFO);
    return false;
}

bool isAutomaticMode(CKVRInterface& settings)
{
    return settings.getString(ORVTOOLS_NS, QStringLiteral("Mode")).contains(QLatin1String("auto"), Qt::CaseInsensitive);
}

void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager)
{
    if (manager.isNull())
        throw std::runtime_error("Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
}
