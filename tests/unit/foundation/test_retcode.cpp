/*
 * Checks how return codes map to message ids and pins the numbers of selected codes. A code in the
 * table must give its id, and every other code must give an empty string. The fixed numbers and
 * the four-byte size guard against reordering or widening the enum.
 */
#include <gtest/gtest.h>

#include "retcode.h"

TEST(RetCode, MessageIdsOfEveryCode)
{
    struct Row {
        int code;
        const char* id;
    };
    const Row withIds[] = {
        {16, "StateChangedInServerSettings"}, {32, "Success"}, {33, "ClearStagingFailed"},
        {34, "InvalidBaselineUri"}, {35, "InsufficientDiskSpace"}, {36, "VirtualMediaMountingFailed"},
        {37, "VirtualMediaBusy"}, {39, "BaselineUriIsNotAnBRIX"}, {40, "FileCopyError"},
        {41, "ORVMAVOExecutionError"}, {42, "ORVMAVOInventoryFailed"}, {43, "ORVMAVODeploymentFailed"},
        {44, "ORVMAVOVersionMismatch"}, {45, "StagingDirectoryValidationFailed"},
        {46, "StagingDirectoryCreationFailed"}, {47, "RebootError"}, {48, "RecoveryStageFailed"},
        {49, "RecoveryDeployFailed"}, {50, "UnknownDataInORVServerSettings"}, {56, "SecurityVerficationFailed"},
    };
    // The sweep from -5 to 200 covers negative codes, gaps such as 38 and 51 to 55, and codes well
    // past the last one. Each of these must give an empty string.
    for (int code = -5; code <= 200; ++code) {
        QString expected;
        // A code missing from the table leaves expected default-constructed, so the mapping must
        // return an empty QString for it.
        for (const Row& row : withIds) {
            if (row.code == code)
                expected = QString::fromLatin1(row.id);
        }
        EXPECT_EQ(convertRetCodeToMessageID(static_cast<RetCode>(code)), expected) << "code " << code;
    }
    // The largest int, far from any listed code, must also give no id.
    EXPECT_EQ(convertRetCodeToMessageID(static_cast<RetCode>(0x7fffffff)), QString());
}

TEST(RetCode, NumbersAreFixed)
{
    EXPECT_EQ(OK, 0);
    EXPECT_EQ(GENERAL_FAILURE, 1);
    EXPECT_EQ(ENGINE_FAILED_TO_RUN_COMPONENT, 7);
    EXPECT_EQ(SERVICE_RUNNING, 8);
    EXPECT_EQ(SERVICE_STOP_PENDING, 13);
    EXPECT_EQ(REST_NO_CONTENT, 19);
    EXPECT_EQ(VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED, 28);
    EXPECT_EQ(REST_UNKNOWN_RESULT, 31);
    EXPECT_EQ(BaselineUriIsNotAnBRIX, 39);
    EXPECT_EQ(UnknownDataInORVServerSettings, 50);
    EXPECT_EQ(GATHERLOGS_ZIP_FAILED, 52);
    EXPECT_EQ(REST_NOT_FOUND, 55);
    EXPECT_EQ(SecurityVerficationFailed, 56);
    // RetCode must stay four bytes wide, the size of the int values the sweep casts into it.
    EXPECT_EQ(sizeof(RetCode), 4u);
}
