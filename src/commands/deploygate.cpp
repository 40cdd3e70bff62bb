#include "deploygate.h"

#include "commandexecutor.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "src/deploygate";

namespace {
const QString OFFLINE_MODE = QStringLiteral("Offline");
}

bool requestStatusAllows(CCommandExecutor& executor, CKVRInterface& settings,
                         std::initializer_list<DeployStatus> allowed, const QString& refusal)
{
    const QString status = settings.getString(ORVTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (isDeployStatusOneOf(status, allowed))
        return true;
    executor.printUserMessage(QStringLiteral("Current deploy status is %1. %2").arg(status, refusal), true, true,
                              CCommandExecutor::MSG_INFO);
    return false;
}

bool operationModeAllows(CCommandExecutor& executor, CKVRInterface& settings, bool offline, const QString& command,
                         Qt::CaseSensitivity sensitivity)
{
    const bool offlineMode =
        settings.getString(ORVTOOLS_SETTINGS_NS, QStringLiteral("OperationMode")).compare(OFFLINE_MODE, sensitivity) == 0;
    if (offline && offlineMode) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("%1 Command, Mode is recognised as Offline").arg(command));
        return true;
    }
    if (offline) {
        executor.printUserMessage(
            QStringLiteral("%1 Command, Mode is recognised as Online but Environment is Offline. Command will not proceed")
                .arg(command),
            true, true, CCommandExecutor::MSG_ERROR);
        return false;
    }
    if (offlineMode) {
        executor.printUserMessage(QStringLiteral("%1 Command, Mode is recognised as Offline, but the Environment is "
                                                 "Online. Command will not proceed")
                                      .arg(command),
                                  true, true, CCommandExecutor::MSG_ERROR);
        return false;
    }
    return true;
}
