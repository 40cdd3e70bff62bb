// The service's first automatic run through the built agent: the controller check, the recovery
// and the command that the mode and the request's state call for.

#include "casename.h"
#include "runmodetest.h"

namespace {

// The same text serves as the line the log must hold and, through the row's error field, as the
// message whose level must be ERROR.
const QString kTooOld = "Current Zirm version is less than v2.30. Upgrade Zirm firmware to v2.30 or higher";
const QString kLocked = "Quorvel lock is on. ORV ZELT cannot function when Quorvel lock is on";
const QString kUnreadable = "Failed to read Zirm version details. Ensure that Zirm version is v2.30 or higher";
const QString kNoDriver =
    "Zirm Channel Interface Driver is not installed; ORV ZELT cannot function with out Zirm Channel Interface Driver";
const QString kRecoveryFailed = "ORV ZELT Recovery failed";

// Which fault prepare sets up before the service starts; None leaves the controller and modules as
// the fixture made them.
enum class Setup { None, OldFirmware, QuorvelLock, ManagersMissing, ApplianceChangesAtRecovery };

// One row of kAutoRuns: what the agent page and controller hold before the start, and what the log
// and final request state must show after one polling step.
struct AutoRunCase {
    const char* name;
    Setup setup;
    bool driver;  // "orvzirm" among the loaded modules
    const char* mode;
    const char* state;   // "RequestStatus" at the start
    QStringList logged;  // in this order
    QString error;       // logged at ERROR; empty: none expected
    bool ranOn;          // the run got past the recovery ("mode=" logged)
    const char* finalState;
    const char* messageId;  // null: not looked at
};

ORVTEST_PRINT_BY_NAME(AutoRunCase)

class AutoRun : public RunModeTest, public ::testing::WithParamInterface<AutoRunCase>
{
protected:
    // Runs before startAndPollOnce, because the service reads the mode, the request state, the
    // module list and the controller's faults during its first automatic run.
    void prepare(const AutoRunCase& row)
    {
        setMember(kAgent, "Mode", row.mode);
        setStatus(row.state);
        // With orvzirm listed, an unreadable version yields kUnreadable; without it the same 404
        // yields kNoDriver, as the two Unreadable rows expect.
        if (row.driver)
            agent.setEnv("FAKE_LSMOD", "orvzirm 16384 0");
        switch (row.setup) {
        case Setup::OldFirmware: {
            QJsonObject manager = page("/rest/v1/Managers/1");
            // v2.29 is just below the v2.30 that kTooOld names.
            manager["Firmware"] = QJsonObject{{"Current", QJsonObject{{"VersionString", "Zirm 4 v2.29 Jan 01 2020"}}}};
            fake.setResource("/rest/v1/Managers/1", manager);
            break;
        }
        case Setup::QuorvelLock:
            fake.setSwitch("qvl_lock", true);
            break;
        case Setup::ManagersMissing:
            // A 404 on the raw read of the managers collection leaves the firmware version
            // unknown.
            fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", "/rest/v1/Managers"}, {"status", 404}});
            break;
        case Setup::ApplianceChangesAtRecovery:
            // The appliance asks again right after the recovery's state write.
            setMember(kAgent, "OperationRequestor", "ORVHalvex");
            setApplianceState(row.state);
            // Fires on the first raw patch of any path ending in /settings and sets the firmware's
            // install state to Pending, so the appliance's request changes under the recovery;
            // with times 1 later patches pass untouched.
            fake.addTrigger(QJsonObject{
                {"cmd", "rawpatch"},
                {"path", "*/settings"},
                {"times", 1},
                {"patch", QJsonObject{{kFw, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}}}});
            break;
        case Setup::None:
            break;
        }
    }
};

TEST_P(AutoRun, TakesItsStepsAndStopsWhereOneFails)
{
    const AutoRunCase& row = GetParam();
    prepare(row);
    // Waits for the default 30-minute interval line, so even rows whose run stops early must still
    // end their polling step with it.
    ASSERT_NO_FATAL_FAILURE(startAndPollOnce());
    // The version check found the firmware too old: the link cache has gone.
    if (row.setup == Setup::OldFirmware) {
        EXPECT_FALSE(QFile::exists(agent.linkCacheFile()));
    }
    // Stopping first makes the log and the fake's call list final before they are checked.
    EXPECT_EQ(service.stop(), 0);

    const orvtest::LogFile log = serviceLog();
    // Equality means every wanted message was logged and their first entries came in the row's
    // order; other lines may fall between them.
    EXPECT_EQ(inOrder(log, row.logged), row.logged);
    if (!row.error.isEmpty()) {
        EXPECT_EQ(log.levelOf(row.error), "[ERROR]");
    }
    // The service only logs a failed recovery, at INFO.
    if (row.logged.contains(kRecoveryFailed)) {
        EXPECT_EQ(log.levelOf(kRecoveryFailed), "[INFO]");
    }
    // Only a run that got past the recovery logs the mode line, so its presence must match ranOn.
    EXPECT_EQ(log.contains(QStringLiteral("mode=%1\n").arg(row.mode)), row.ranOn);
    // A failed check ends the run before the migration and the synchronisation.
    const bool checked = row.setup == Setup::None || row.setup == Setup::ApplianceChangesAtRecovery;
    // Only the rows whose checks pass reach the firmware resource.
    EXPECT_EQ(callsTo(kFw) > 0, checked);
    EXPECT_EQ(status(), row.finalState);
    // A null messageId skips this check; AnInterruptedStagingIsSettledAndTheRunGoesOn expects
    // RecoveryStageFailed after Staging turns into StageFailed.
    if (row.messageId) {
        EXPECT_EQ(messageId(), row.messageId);
    }
}

// In the failed-check rows the state stays Pending, because the run ends before any command
// touches the request.
const AutoRunCase kAutoRuns[] = {
    {"OnDemandModeDoesNothingMore",
     Setup::None,
     false,
     "ondemand",
     "Pending",
     {"Running automode on service start\n", "mode=ondemand\n", "Mode is set to ondemand; nothing to do"},
     {},
     true,
     "Pending",
     nullptr},
    {"AnInterruptedStagingIsSettledAndTheRunGoesOn",
     Setup::None,
     false,
     "autodeploy",
     "Staging",
     {"mode=autodeploy\n", "requestStatus=StageFailed\n"},
     {},
     true,
     "StageFailed",
     "RecoveryStageFailed"},
    {"AutoStageStagesAPendingRequest", Setup::None, false, "autostage", "Pending",
     {"mode=autostage\n", "requestStatus=Pending\n", "Performing staging\n"}, {}, true, "StageFailed", nullptr},
    {"AutoStageOnAStagedRequestRunsNothing",
     Setup::None,
     false,
     "autostage",
     "Staged",
     {"mode=autostage\n", "requestStatus=Staged\n"},
     {},
     true,
     "Staged",
     nullptr},
    {"AFailedRecoveryEndsTheRun",
     Setup::ApplianceChangesAtRecovery,
     false,
     "autostage",
     "Staging",
     {"Running automode on service start\n", kRecoveryFailed},
     {},
     false,
     "StageFailed",
     nullptr},
    {"FirmwareTooOld",
     Setup::OldFirmware,
     false,
     "autostage",
     "Pending",
     {kTooOld},
     kTooOld,
     false,
     "Pending",
     nullptr},
    {"QuorvelLock", Setup::QuorvelLock, false, "autostage", "Pending", {kLocked}, kLocked, false, "Pending", nullptr},
    {"UnreadableWithTheDriver",
     Setup::ManagersMissing,
     true,
     "autostage",
     "Pending",
     {kUnreadable},
     kUnreadable,
     false,
     "Pending",
     nullptr},
    {"UnreadableWithoutTheDriver",
     Setup::ManagersMissing,
     false,
     "autostage",
     "Pending",
     {kNoDriver},
     kNoDriver,
     false,
     "Pending",
     nullptr},
};
// Each row becomes one case of the Service instantiation, named by the row through CaseName.
INSTANTIATE_TEST_SUITE_P(Service, AutoRun, ::testing::ValuesIn(kAutoRuns), orvtest::CaseName());

}  // namespace
