#ifndef ORVZELT_RETCODE_H
#define ORVZELT_RETCODE_H

#include <QString>
#include <cstdint>

// The one result type of the agent. The numbers leave the process as exit codes and, through
// the message ids, reach the controller: never renumber a value.
enum RetCode : int32_t {
    OK = 0,
    GENERAL_FAILURE = 1,
    // The update engine did not run, or gave an exit code outside its table. A second name of 1:
    // never list both in one switch.
    ENGINE_NOT_RUN = 1,
    ENGINE_SUCCESS = 2,
    ENGINE_SUCCESS_REBOOT_REQUIRED = 3,
    ENGINE_UP_TO_DATE = 4,
    ENGINE_GENERAL_FAILURE = 5,
    ENGINE_BAD_PARAMETER = 6,
    ENGINE_FAILED_TO_RUN_COMPONENT = 7,
    SERVICE_RUNNING = 8,
    SERVICE_STOPPED = 9,
    SERVICE_NOT_INSTALLED = 10,
    SERVICE_START_PENDING = 12,
    SERVICE_STOP_PENDING = 13,
    COMMAND_NOT_ALLOWED = 14,
    INVALID_PARAMETER_VALUE = 15,
    StateChangedInServerSettings = 16,
    REST_INTERNAL_SERVER_ERROR = 17,
    REST_NO_CONTENT = 19,
    REST_BAD_REQUEST = 20,
    REST_UNAUTHORIZED = 21,
    REST_NO_JSON_BODY = 22,
    REST_LOGIN_FAILED = 23,
    ZIRM_VERSION_TOO_OLD = 24,
    QVL_LOCK_ON = 25,
    TPM_CHECK_UNAUTHORIZED = 26,
    NOTHING_TO_RECOVER = 27,
    VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED = 28,
    REST_UNKNOWN_RESULT = 31,
    Success = 32,
    ClearStagingFailed = 33,
    InvalidBaselineUri = 34,
    InsufficientDiskSpace = 35,
    VirtualMediaMountingFailed = 36,
    VirtualMediaBusy = 37,
    BaselineUriIsNotAnBRIX = 39,
    FileCopyError = 40,
    ORVMAVOExecutionError = 41,
    ORVMAVOInventoryFailed = 42,
    ORVMAVODeploymentFailed = 43,
    ORVMAVOVersionMismatch = 44,
    StagingDirectoryValidationFailed = 45,
    StagingDirectoryCreationFailed = 46,
    RebootError = 47,
    RecoveryStageFailed = 48,
    RecoveryDeployFailed = 49,
    UnknownDataInORVServerSettings = 50,
    GATHERLOGS_ZIP_FAILED = 52,
    GATHERLOGS_CHUNK_COUNT_FAILED = 53,
    GATHERLOGS_BLOB_WRITE_FAILED = 54,
    REST_NOT_FOUND = 55,
    SecurityVerficationFailed = 56
};

// The message id that a request state published with this code carries; empty for the codes
// that publish no state.
QString convertRetCodeToMessageID(RetCode code);

#endif
