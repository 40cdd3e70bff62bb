// STAGE in the test process, where a road needs what a run of the agent cannot give yet: a request
// taken over from the management appliance (synchronised first), a verifier that throws, and the
// CLEARSTAGING instance that STAGE owns.

#include <gtest/gtest.h>

#include <stdexcept>

#include "securityutilitylinux.h"
#include "stagingtest.h"

namespace {

class StageExecutor : public StagingTest
{
protected:
    // A pending appliance request for the good image, taken over as a synchronisation does.
    void takeOverApplianceRequest(const QJsonObject& extra = QJsonObject())
    {
        QJsonObject request = page(kFw);
        request["BaselineUri"] = media.addImage("good", orvtest::StagingRig::goodImageOptions());
        request["InstallType"] = "FirmwareAndOSDrivers";
        request["InstallState"] = QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}};
        for (auto member = extra.begin(); member != extra.end(); ++member)
            request[member.key()] = member.value();
        fake.setResource(kFw, request);
        ASSERT_EQ(cache->syncFromKVR(true, true), OK);
        ASSERT_EQ(page(A)["OperationRequestor"], "ORVHalvex");
        ASSERT_EQ(requestStatus(), "Pending");
        fake.clearCalls();
    }
};

TEST_F(StageExecutor, AnApplianceRequestItDoesNotUnderstandFailsStaging)
{
    takeOverApplianceRequest(QJsonObject{{"Surprise", "member"}});
    EXPECT_EQ(run(*stageTree()), UnknownDataInORVServerSettings);
    EXPECT_EQ(printed, "ORV ZELT could not understand request received from ORV Halvex. Staging failed\n");
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), "UnknownDataInORVServerSettings");
    EXPECT_EQ(applianceState(), "StageFailed");
    EXPECT_FALSE(events().contains("insert"));
}

TEST_F(StageExecutor, TheApplianceAskingAnewEndsStagingAtTheNextStateWrite)
{
    takeOverApplianceRequest();
    // The appliance asks again right after the agent mirrored "Staging".
    fake.addTrigger(
        QJsonObject{{"cmd", "rawpatch"},
                    {"path", "*/firmwaredriverbaselinesettings"},
                    {"times", 1},
                    {"patch", QJsonObject{{kFw, QJsonObject{{"InstallState", QJsonObject{{"State", "Pending"}}}}}}}});
    EXPECT_EQ(run(*stageTree()), StateChangedInServerSettings);
    EXPECT_TRUE(printed.contains("Operation request was changed unexpectedly while processing previous request\n"));
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_TRUE(orvtest::inOrder(events(), {"RequestStatus=Staging", "appliance", "insert", "RequestStatus=Staged",
                                            "RequestStatus=StageFailed", "eject"}))
        << events().join(' ').toStdString();
    EXPECT_FALSE(page(orvtest::kDvdPage).contains("Image"));
}

// A verifier that cannot answer: what a setting that is missing or of another type does to STAGE.
class ThrowingVerifier : public CSecurityUtility
{
public:
    int verifyComponents(const CSafeFolder&) override { return 0; }
    int verifyORVMAVOFiles(const CSafeFolder&) override { throw std::runtime_error("verification broke down"); }
};

TEST_F(StageExecutor, AnExceptionAfterTheAttachStillDetachesTheImage)
{
    seed({"Pending", media.addImage("good", orvtest::StagingRig::goodImageOptions())});
    CStageCommandExecutor stage(false, false, *adapter, *cache,
                                QSharedPointer<CClearStagingDirectoryCommandExecutor>(
                                    new CClearStagingDirectoryCommandExecutor(false, false, *cache, true)),
                                QSharedPointer<CSecurityUtility>(new ThrowingVerifier), false);
    EXPECT_THROW(printing([&] { return stage.execute(); }), std::runtime_error);
    EXPECT_TRUE(orvtest::inOrder(events(), {"RequestStatus=Staging", "insert", "eject"}))
        << events().join(' ').toStdString();
    EXPECT_FALSE(page(orvtest::kDvdPage).contains("Image"));
    EXPECT_EQ(requestStatus(), "Staging");  // the next run's recovery settles it
}

TEST_F(StageExecutor, ItsOwnClearingStillSeesTheStateFromBeforeStaging)
{
    seed({"staged", "None"});
    const QSharedPointer<CStageCommandExecutor> stage = stageTree();
    const QSharedPointer<CCommandExecutor> own = CCommandExecutorTestPeer::clearStagingExecutor(*stage);
    putInStaging({"a.rpm", "x64/orvmavo_bin_x64", ".kept"});
    EXPECT_EQ(run(*own), OK);
    EXPECT_EQ(staged(), QStringList{".kept"});

    // STAGE has written "Staging" meanwhile: a CLEARSTAGING command refuses, STAGE's own clears.
    ASSERT_EQ(cache->setString(ORVTOOLS_SETTINGS_NS, "RequestStatus", "Staging"), OK);
    putInStaging({"a.rpm"});
    EXPECT_EQ(run(*build(CMD_CLEARSTAGING)), GENERAL_FAILURE);
    EXPECT_EQ(printed, "Current deploy status is Staging. Staging directory cannot be cleared in this state.\n");
    EXPECT_EQ(run(*own), OK);
    EXPECT_EQ(printed, "Cleared Staging directory\n");
    EXPECT_EQ(staged(), QStringList{".kept"});
}

TEST_F(StageExecutor, TheFactoryBuildsStageOverItsOwnClearingAndVerifier)
{
    for (const bool offline : {false, true}) {
        QSharedPointer<CCommandExecutor> out;
        ASSERT_TRUE(create(CMD_STAGE, {}, out, true, offline, true));
        const QSharedPointer<CStageCommandExecutor> stage = out.dynamicCast<CStageCommandExecutor>();
        ASSERT_TRUE(stage);
        EXPECT_EQ(CCommandExecutorTestPeer::offline(*stage), offline);
        EXPECT_TRUE(CCommandExecutorTestPeer::securityUtility(*stage).dynamicCast<CSecurityUtilityLinux>());
        const QSharedPointer<CClearStagingDirectoryCommandExecutor> own =
            CCommandExecutorTestPeer::clearStagingExecutor(*stage).dynamicCast<CClearStagingDirectoryCommandExecutor>();
        ASSERT_TRUE(own);
        EXPECT_TRUE(CCommandExecutorTestPeer::internalUse(*own));
        for (const CCommandExecutor* executor :
             {static_cast<const CCommandExecutor*>(stage.data()), static_cast<const CCommandExecutor*>(own.data())}) {
            EXPECT_TRUE(CCommandExecutorTestPeer::silent(*executor));
            EXPECT_TRUE(CCommandExecutorTestPeer::nested(*executor));
            EXPECT_EQ(CCommandExecutorTestPeer::interface(*executor), cache.get());
        }
    }
    QSharedPointer<CCommandExecutor> out;
    ASSERT_TRUE(create(CMD_CLEARSTAGING, {}, out));
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> command =
        out.dynamicCast<CClearStagingDirectoryCommandExecutor>();
    ASSERT_TRUE(command);
    EXPECT_FALSE(CCommandExecutorTestPeer::internalUse(*command));
    EXPECT_TRUE(fake.calls().isEmpty());  // building sends nothing
}

}  // namespace
