// Each command's place beside another agent process: what it does beside a step at work, with
// which code it is refused there, and how long it waits for the writers' lock. Written out by hand
// per command, so that a row changed in the command table shows here as a decision.

#include <gtest/gtest.h>

#include <QSet>

#include "commandtable.h"

namespace {

const char* besideName(BesideStep beside)
{
    switch (beside) {
    case BesideStep::Refuses:
        return "Refuses";
    case BesideStep::ReadsOnly:
        return "ReadsOnly";
    case BesideStep::KeysDecide:
        return "KeysDecide";
    case BesideStep::LeavesIt:
        return "LeavesIt";
    }
    return "?";
}

const char* waitName(CWritersLock::Wait wait)
{
    switch (wait) {
    case CWritersLock::Wait::UpToCeiling:
        return "UpToCeiling";
    case CWritersLock::Wait::Briefly:
        return "Briefly";
    case CWritersLock::Wait::NotAtAll:
        return "NotAtAll";
    }
    return "?";
}

TEST(CommandTable, EachCommandsPlaceBesideAStepAndItsWaitForTheWritersLock)
{
    using W = CWritersLock::Wait;
    const struct {
        CommandIndex index;
        BesideStep beside;
        RetCode refusedWith;  // beside a step, when refused
        W wait;
    } rows[] = {
        // Only reading: never refused, never waiting for a writer.
        {CMD_HELP, BesideStep::ReadsOnly, OK, W::NotAtAll},
        {CMD_STATUS, BesideStep::ReadsOnly, OK, W::NotAtAll},
        {CMD_EXPORTCONFIG, BesideStep::ReadsOnly, OK, W::NotAtAll},
        {CMD_VERSION, BesideStep::ReadsOnly, OK, W::NotAtAll},
        {CMD_ISSELFUPDATE, BesideStep::ReadsOnly, OK, W::NotAtAll},
        // The steps and what would change their request, their folder or the service under them.
        {CMD_STAGE, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_DEPLOY, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_DEPLOYREBOOT, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_REGISTER, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_DEREGISTER, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_STOP, BesideStep::Refuses, COMMAND_NOT_ALLOWED, W::UpToCeiling},
        {CMD_CLEARSTAGING, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        {CMD_ACTIVATE, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        {CMD_START, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        {CMD_DEPLOYFINISH, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        {CMD_VERIFY, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        {CMD_CONFIGURE, BesideStep::Refuses, GENERAL_FAILURE, W::UpToCeiling},
        // Settings: each key's own gate decides.
        {CMD_SET, BesideStep::KeysDecide, OK, W::UpToCeiling},
        {CMD_IMPORTCONFIG, BesideStep::KeysDecide, OK, W::UpToCeiling},
        {CMD_IMPORTCONFIGFROMBRIX, BesideStep::KeysDecide, OK, W::UpToCeiling},
        // The start-up recovery leaves a step's request to it; the keys touch neither.
        {CMD_RECOVER, BesideStep::LeavesIt, OK, W::UpToCeiling},
        {CMD_IMPORTKEYS, BesideStep::LeavesIt, OK, W::UpToCeiling},
    };
    QSet<int> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        seen.insert(row.index);
        const CommandRow* command = commandRow(row.index);
        ASSERT_NE(command, nullptr);
        EXPECT_STREQ(besideName(command->besideStep.beside), besideName(row.beside));
        if (row.beside == BesideStep::Refuses) {
            EXPECT_EQ(command->besideStep.refusedWith, row.refusedWith);
        }
        EXPECT_STREQ(waitName(writersLockWaitOf(row.index)), waitName(row.wait));
    }
    int commands = 0;
    for (const CommandRow& command : commandRows()) {
        ++commands;
        EXPECT_TRUE(seen.contains(command.index)) << "no row here for command " << command.index;
    }
    EXPECT_EQ(seen.size(), commands);
    // An index that names no command waits as a writer does.
    EXPECT_STREQ(waitName(writersLockWaitOf(0)), waitName(W::UpToCeiling));
}

}  // namespace
