/*
 * Requests to the management controller's health log ("blackbox"): classes, feeders, code and
 * field descriptors, filters and log records.
 *
 * Every request function returns -1 when it refuses its arguments (nothing is sent) or when the
 * exchange fails, otherwise the controller's result (negative values included).
 * Requests go over one channel shared by the whole process; InitBlackboxLibrary creates it, the
 * first request opens its device.
 */
#ifndef ORVZELT_BLACKBOX_H
#define ORVZELT_BLACKBOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLACKBOX_REQUEST_SIZE 1008
#define BLACKBOX_RESPONSE_SIZE 592
#define BLACKBOX_SERVICE 0x11
#define BLACKBOX_DESCRIPTOR_SIZE 96
#define BLACKBOX_MAX_DESCRIPTORS_LENGTH 960
#define BLACKBOX_MAX_FILTER_COUNT 245
#define BLACKBOX_MAX_DATA_LENGTH 976
#define BLACKBOX_NAME_SIZE 32
#define BLACKBOX_ARRAY_FEEDER 0x08000000u

/* Operation numbers of the requests. */
enum {
    BLACKBOX_OP_REGISTER_FEEDER = 1,
    BLACKBOX_OP_UNREGISTER_FEEDER = 2,
    BLACKBOX_OP_SET_FEEDER_CODE = 3,
    BLACKBOX_OP_DESCRIBE = 4,
    BLACKBOX_OP_SET_FILTER = 5,
    BLACKBOX_OP_LOG_DATA = 6,
    BLACKBOX_OP_LOG_ARRAY = 7,
    BLACKBOX_OP_LOG_FIELD = 8,
    BLACKBOX_OP_LOG_INSTANCE = 9,
    BLACKBOX_OP_LOG_STATIC = 11,
    BLACKBOX_OP_ALLOCATE_CLASS = 13
};

/* Kinds of a describe request. */
enum { BLACKBOX_DESCRIBE_CLASS = 1, BLACKBOX_DESCRIBE_CODE = 2, BLACKBOX_DESCRIBE_FIELD = 3 };

/* 1 when the shared channel exists, else 0. Calls nest; each needs its terminate. */
int InitBlackboxLibrary(void);
void TerminateBlackboxLibrary(void);

int RegisterBlackboxFeeder(const char *name, int classId, uint32_t flags, int maxRecordSize,
                           int *feederHandle);
int RegisterBlackboxArrayFeeder(const char *name, int classId, uint32_t flags, int maxRecordSize,
                                int arrayParameter, int *feederHandle);
int UnregisterBlackboxFeeder(int feederHandle);
int SetBlackboxFeederCode(int feederHandle, int code);

/* length: bytes of descriptors, 96 each, 1 to 10 of them. */
int DescribeBlackboxClass(int id, int length, const void *descriptors);
int DescribeBlackboxCode(int id, int length, const void *descriptors);
int DescribeBlackboxField(int id, int length, const void *descriptors);
int SetBlackboxFilter(int feederHandle, int value, int count, const int32_t *list);

int LogBlackboxData(int feederHandle, const void *data, int length);
int LogBlackboxText(int feederHandle, const char *text);
int LogBlackboxDataArray(int feederHandle, const void *data, int length);
int LogBlackboxDataField(int feederHandle, int firstIndex, int secondIndex, const void *data,
                         int length);
int LogBlackboxDataInstance(int feederHandle, int firstIndex, const void *data, int length);
int LogBlackboxDataStatic(int feederHandle, const void *data, int length);

/* The result is the new class id. */
int AllocateBlackboxClass(const char *className);

#ifdef __cplusplus
}
#endif

#endif
