/*
 * Maps the result codes that publish a request state to their message ids, each spelled exactly as
 * its enumerator's name. The switch runs over the int32_t value, so each case is one number and
 * the two names that share 1 never collide. Every code not listed, OK among them, falls to the
 * default and gives an empty QString.
 */
#include "retcode.h"

QString convertRetCodeToMessageID(RetCode code)
{
    switch (static_cast<int32_t>(code)) {
    case StateChangedInServerSettings: return QStringLiteral("StateChangedInServerSettings");
    case Success: return QStringLiteral("Success");
    case ClearStagingFailed: return QStringLiteral("ClearStagingFailed");
    case InvalidBaselineUri: return QStringLiteral("InvalidBaselineUri");
    case InsufficientDiskSpace: return QStringLiteral("InsufficientDiskSpace");
    case VirtualMediaMountingFailed: return QStringLiteral("VirtualMediaMountingFailed");
    case VirtualMediaBusy: return QStringLiteral("VirtualMediaBusy");
    case BaselineUriIsNotAnBRIX: return QStringLiteral("BaselineUriIsNotAnBRIX");
    case FileCopyError: return QStringLiteral("FileCopyError");
    case ORVMAVOExecutionError: return QStringLiteral("ORVMAVOExecutionError");
    case ORVMAVOInventoryFailed: return QStringLiteral("ORVMAVOInventoryFailed");
    case ORVMAVODeploymentFailed: return QStringLiteral("ORVMAVODeploymentFailed");
    case ORVMAVOVersionMismatch: return QStringLiteral("ORVMAVOVersionMismatch");
    case StagingDirectoryValidationFailed: return QStringLiteral("StagingDirectoryValidationFailed");
    case StagingDirectoryCreationFailed: return QStringLiteral("StagingDirectoryCreationFailed");
    case RebootError: return QStringLiteral("RebootError");
    case RecoveryStageFailed: return QStringLiteral("RecoveryStageFailed");
    case RecoveryDeployFailed: return QStringLiteral("RecoveryDeployFailed");
    case UnknownDataInORVServerSettings: return QStringLiteral("UnknownDataInORVServerSettings");
    case SecurityVerficationFailed: return QStringLiteral("SecurityVerficationFailed");
    // For example, REST_NOT_FOUND (55) or GENERAL_FAILURE (1) ends here.
    default: return QString();
    }
}
