// VERIFY as the factory builds it: the gate, the boot times and what an activation writes.

#include "casename.h"
#include "deploytest.h"

namespace {

// Before a reboot: ACTIVATE takes an installed request; once a reboot was ordered, or could not be
// handed over, the server is to be rebooted.
const QString kRequiresReboot =
    "Requires reboot to activate some of the components. Use -activate command to reboot\n";
const QString kRebootTheServer =
    "Requires reboot to activate some of the components. Reboot the server, then run the verify command\n";

enum class Uptime { Readable, Missing };

struct VerifyCase {
    const char* name;
    const char* status;
    int recordedOffset;       // "LastBootUptime" this many seconds from the present boot time
    const char* recorded;     // else this text
    Uptime uptime;
    const char* firmwareResult;   // the staged firmware's deploy result
    RetCode result;
    const char* state;
    QString printed;
};

ORVTEST_PRINT_BY_NAME(VerifyCase)

class Verify : public DeployTest, public ::testing::WithParamInterface<VerifyCase>
{
};

TEST_P(Verify, ActivatesOnlyAfterAReboot)
{
    const VerifyCase& c = GetParam();
    setStatus(c.status);
    const QString recorded = c.recorded ? QString(c.recorded) : boot.stamp(-c.recordedOffset);
    setMember(A, "LastBootUptime", recorded);
    stageInventory(c.firmwareResult);
    fake.clearCalls();
    if (c.uptime == Uptime::Missing)
        boot.removeUptime();

    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(create(CMD_VERIFY, {}, executor));
    Run run;
    run.printed = QString::fromUtf8(orvtest::captureStdout([&] { run.result = executor->execute(); }));
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.printed.toStdString(), c.printed.toStdString());
    EXPECT_EQ(status().toStdString(), c.state);
    if (c.result != Success) {
        EXPECT_TRUE(writes().isEmpty()) << lines(writes());
        EXPECT_EQ(agent("LastBootUptime").toString(), recorded);
        return;
    }
    EXPECT_EQ(messageId(), "Success");
    EXPECT_EQ(agent("LastBootUptime").toString(), "None");
    const bool pending = QString(c.firmwareResult) != "Success";
    // The state once, by its one writer: its message id in the same patch.
    QStringList expected{"/settings MessageID,RequestStatus"};
    if (recorded != "None")
        expected << " LastBootUptime";
    if (pending)
        expected.insert(0, "/systeminventory ComponentCount,ComponentInventory,FirmwareComponentCount,NodeStatus,"
                           "SoftwareAndDriverComponentCount");
    EXPECT_EQ(writtenMembers(), expected) << lines(writtenMembers());
    EXPECT_EQ(component(0)["DeploymentResult"].toString(), pending ? "Success" : c.firmwareResult);
    EXPECT_EQ(page(kInventory)["NodeStatus"].toString(), pending ? "Success" : "ReadyToDeploy");
}

const QString kActivated = "Verification successful\n";

const VerifyCase kVerifyCases[] = {
    {"RebootedWhileActivating", "activating", 7, nullptr, Uptime::Readable, "SuccessRebootRequired", Success,
     "Activated", kActivated},
    {"RebootedWithoutActivate", "InstalledPendingReboot", 60, nullptr, Uptime::Readable,
     "Success, reboot required to activate new version", Success, "Activated", kActivated},
    {"NothingPendingLeavesTheInventory", "Activating", 7, nullptr, Uptime::Readable, "Success", Success, "Activated",
     kActivated},
    {"NoneActivatesAtOnce", "Activating", 0, "None", Uptime::Readable, "SuccessRebootRequired", Success, "Activated",
     kActivated},
    // The reboot ACTIVATE could not hand over, done by hand.
    {"RebootedAfterTheRebootFailed", "ActivateFailed", 7, nullptr, Uptime::Readable, "SuccessRebootRequired", Success,
     "Activated", kActivated},
    {"SameBoot", "Activating", 3, nullptr, Uptime::Readable, "SuccessRebootRequired", GENERAL_FAILURE, "Activating",
     kRebootTheServer},
    {"SameBootAfterTheRebootFailed", "ActivateFailed", 3, nullptr, Uptime::Readable, "SuccessRebootRequired",
     GENERAL_FAILURE, "ActivateFailed", kRebootTheServer},
    {"SameBootWithoutActivate", "InstalledPendingReboot", 3, nullptr, Uptime::Readable, "SuccessRebootRequired",
     GENERAL_FAILURE, "InstalledPendingReboot", kRequiresReboot},
    {"UptimeUnreadable", "Activating", 7, nullptr, Uptime::Missing, "SuccessRebootRequired", GENERAL_FAILURE,
     "Activating", kRebootTheServer},
    // A record that is no time stamp counts as long ago, as for ACTIVATE, which refuses then and
    // sends the user here.
    {"EmptyBootTimeActivatesAtOnce", "Activating", 0, "", Uptime::Readable, "SuccessRebootRequired", Success,
     "Activated", kActivated},
    {"GarbageBootTimeActivatesAtOnce", "InstalledPendingReboot", 0, "garbage", Uptime::Readable,
     "SuccessRebootRequired", Success, "Activated", kActivated},
    {"Installing", "Installing", 7, nullptr, Uptime::Readable, "SuccessRebootRequired", GENERAL_FAILURE, "Installing",
     "Current deploy status is Installing. Verify command not allowed\n"},
    {"Staged", "Staged", 7, nullptr, Uptime::Readable, "SuccessRebootRequired", GENERAL_FAILURE, "Staged",
     "Current deploy status is Staged. Verify command not allowed\n"},
    {"Activated", "Activated", 7, nullptr, Uptime::Readable, "SuccessRebootRequired", GENERAL_FAILURE, "Activated",
     "Current deploy status is Activated. Verify command not allowed\n"},
};
INSTANTIATE_TEST_SUITE_P(Deploy, Verify, ::testing::ValuesIn(kVerifyCases), orvtest::CaseName());

using VerifyWrite = DeployTest;

// A "LastBootUptime" that is no time stamp counts as a boot long ago only when it was read: an
// agent's page the controller does not give proves no reboot, and nothing is written.
TEST_F(VerifyWrite, AnUnreadableAgentsPageProvesNoReboot)
{
    setStatus("Activating");
    setMember(A, "LastBootUptime", boot.stamp(-3));
    stageInventory("SuccessRebootRequired");
    nextProcess();
    fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", A}, {"status", 400}});

    const Run refused = run(CMD_VERIFY);
    EXPECT_EQ(refused.result, GENERAL_FAILURE);
    EXPECT_EQ(refused.printed.toStdString(), "The request could not be read: the controller's page \"ORVZELT\" did "
                                             "not answer a valid copy (code 1). Nothing was changed; run the command "
                                             "again once the controller answers.\n");
    EXPECT_EQ(status(), "Activating");
    EXPECT_TRUE(fake.calls("rawpatch").isEmpty());
}

// An activation whose state the controller refuses is no success: VERIFY says so and ends with the
// write's code; run again, it activates.
TEST_F(VerifyWrite, ARefusedActivatedIsNoSuccessAndVerifyRunsAgain)
{
    setStatus("Activating");
    setMember(A, "LastBootUptime", boot.stamp(-7));
    stageInventory("SuccessRebootRequired");
    fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                              {"path", kSettings},
                              {"written", QJsonObject{{"RequestStatus", "Activated"}}},
                              {"status", 400},
                              {"times", 1}});

    const Run refused = run(CMD_VERIFY);
    EXPECT_EQ(refused.result, REST_BAD_REQUEST);
    EXPECT_EQ(refused.printed.toStdString(), "Failed to write the request's state \"Activated\" (code 20): "
                                             "\"RequestStatus\" still reads \"Activating\". The reboot stays "
                                             "recorded: run VERIFY again once the controller takes writes.\n");
    EXPECT_EQ(status(), "Activating");

    nextProcess();
    const Run again = run(CMD_VERIFY);
    EXPECT_EQ(again.result, Success) << again.printed.toStdString();
    EXPECT_EQ(again.printed, kActivated);
    EXPECT_EQ(status(), "Activated");
}

// A new request set right before VERIFY decides (an administrator's SET, laid right before the
// decision's read of the request, after the gate's look): "Activated" is not written over it, the
// results are not marked, and the reset of the reboot's record that goes with it is not written.
TEST_F(VerifyWrite, ARequestChangedBeforeItsDecisionKeepsTheBootRecord)
{
    setStatus("Activating");
    const QString recorded = boot.stamp(-7);
    setMember(A, "LastBootUptime", recorded);
    stageInventory("SuccessRebootRequired");
    fake.addTrigger(QJsonObject{{"cmd", "rawget"},
                                {"path", kSettings},
                                {"before", true},
                                {"skip", 1},
                                {"times", 1},
                                {"patch", QJsonObject{{kSettings, QJsonObject{{"RequestStatus", "Pending"}}}}}});

    const Run run = this->run(CMD_VERIFY);
    EXPECT_EQ(run.result, GENERAL_FAILURE);
    EXPECT_EQ(run.printed.toStdString(), "The request changed meanwhile: \"RequestStatus\" reads \"Pending\" where "
                                         "\"InstalledPendingReboot\" or \"Activating\" or \"ActivateFailed\" was "
                                         "expected, so the request's state \"Activated\" is not written. What was done "
                                         "is kept (results stay recorded); check the request with STATUS.\n");
    EXPECT_EQ(status(), "Pending");
    EXPECT_EQ(agent("LastBootUptime").toString(), recorded);
    EXPECT_TRUE(fake.calls("rawput").isEmpty()) << "no results marked";
}

class VerifyForTheAppliance : public DeployTest
{
};

TEST_F(VerifyForTheAppliance, AChangedRequestFailsTheActivationAndStillClearsTheBootTime)
{
    setStatus("Activating");
    setMember(A, "OperationRequestor", "ORVHalvex");
    setMember(A, "LastBootUptime", boot.stamp(-7));
    stageInventory("SuccessRebootRequired");
    setApplianceState("Activating");
    // The appliance asks again right after the agent's first write.
    fake.addTrigger(QJsonObject{{"cmd", "rawpatch"}, {"path", "*/settings"}, {"times", 1},
                                {"patch", QJsonObject{{kFw, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}}}});

    const Run run = this->run(CMD_VERIFY);
    EXPECT_EQ(run.result, StateChangedInServerSettings);
    EXPECT_EQ(run.printed.toStdString(), "Operation request was changed unexpectedly while processing previous request\n");
    EXPECT_EQ(status(), "ActivateFailed");
    EXPECT_EQ(agent("LastBootUptime").toString(), "None");
}

}  // namespace
