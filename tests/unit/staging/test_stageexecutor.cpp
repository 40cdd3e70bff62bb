// STAGE in the test process, where a road needs what a run of the agent cannot give yet: a request
// taken over from the management appliance (synchronised first), a verifier that throws, and the
// CLEARSTAGING instance that STAGE owns.

#include <gtest/gtest.h>

#include <QDirIterator>

#include <stdexcept>

#include <sys/stat.h>

#include "securityutilitylinux.h"
#include "stagingtest.h"

namespace {

// Every entry below `folder` with the size of each file, sorted.
QStringList everythingBelow(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath().mid(folder.size() + 1) + ' ' + QString::number(it.fileInfo().size());
    }
    entries.sort();
    return entries;
}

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
        {
            CPagesHold hold(*cache);
            ASSERT_EQ(cache->syncFromKVR(hold, true, true), OK);
        }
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

// A person at the console is told of a refused staging folder before anything changes; the
// appliance's request fails on it instead, so that the appliance's page tells the appliance.
TEST_F(StageExecutor, TheAppliancesRequestFailsOnARefusedStagingFolder)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    takeOverApplianceRequest();
    orvtest::openToLocalUsers(root);
    const QString folder = root.file("/srv/users");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(orvtest::giveToLocalUser(folder));
    setMember(A, "StagingDirectory", folder);
    reload();
    EXPECT_EQ(run(*stageTree()), ClearStagingFailed);
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(applianceState(), "StageFailed");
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
    // Nothing of the step goes over the appliance's new request: "Staged" is never written.
    EXPECT_TRUE(orvtest::inOrder(events(), {"RequestStatus=Staging", "appliance", "insert", "RequestStatus=StageFailed",
                                            "eject"}))
        << events().join(' ').toStdString();
    EXPECT_FALSE(events().contains("RequestStatus=Staged")) << events().join(' ').toStdString();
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
    putInStaging({"a.rpm", "x64/orvmavo_bin_x64", ".hidden"});
    root.write(stagingDir.mid(root.path().size()) + "/.kept", "another program's");
    EXPECT_EQ(run(*own), OK);
    EXPECT_EQ(staged(), QStringList());

    // STAGE has written "Staging" meanwhile: a CLEARSTAGING command refuses, STAGE's own clears.
    {
        CPagesHold hold(*cache);
        ASSERT_TRUE(hold.write(ORVTOOLS_SETTINGS_NS, {{"RequestStatus", "Staging"}}, "the state")
                        .visit([]() { return true; }, [](const NotWritten&) { return false; }));
    }
    putInStaging({"a.rpm"});
    EXPECT_EQ(run(*build(CMD_CLEARSTAGING)), GENERAL_FAILURE);
    EXPECT_EQ(printed, "Current deploy status is Staging. Staging directory cannot be cleared in this state.\n");
    EXPECT_EQ(run(*own), OK);
    EXPECT_EQ(printed, "Cleared Staging directory\n");
    EXPECT_EQ(staged(), QStringList());
    EXPECT_EQ(orvtest::readBytes(stagingDir + "/.kept"), "another program's");
}

// A work folder of the engine that is refused (its way is not root's or sticky) is found before
// STAGE or DEPLOY change anything else: the step the request is due for fails with the code's
// message id, the inventory and the staged set stay, no image is attached; the command ends with
// 41 and the refusal, whose advice then works.
TEST_F(StageExecutor, ARefusedEngineWorkFolderFailsTheStepAndChangesNothingElse)
{
    seed({"Pending", media.addImage("good", orvtest::StagingRig::goodImageOptions())});
    ASSERT_EQ(run(*stageTree()), Success) << printed.toStdString();
    ASSERT_EQ(requestStatus(), "Staged");
    const QStringList stagedBefore = everythingBelow(stagingDir);
    const QString workFolder = root.file("/tmp/ORVMAVO");
    const QByteArray tmp = QFile::encodeName(root.file("/tmp"));
    ASSERT_EQ(::chmod(tmp.constData(), 0777), 0);
    const QString refusal = " is refused: others may write into the folder " + root.file("/tmp")
                            + " on its way. Make every folder on its way root's and writable by nobody else unless it "
                              "is sticky (as \"/tmp\"), then run the command again.\n";
    const struct {
        const char* name;
        int command;
        const char* state;
        const char* failed;
        const char* failedState;
        const char* writes;  // the members written, the message id only when it changes
    } rows[] = {
        {"STAGE of a staged request", CMD_STAGE, "Staged", "Staging Failed", "StageFailed",
         "MessageID=ORVMAVOExecutionError | RequestStatus=StageFailed"},
        {"DEPLOY of a staged request", CMD_DEPLOY, "Staged", "Deploy Failed", "InstallFailed",
         "RequestStatus=InstallFailed"},
        {"DEPLOY of a pending request", CMD_DEPLOY, "Pending", "Staging Failed", "StageFailed",
         "RequestStatus=StageFailed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setMember(kSettings, "RequestStatus", row.state);
        reload();
        const QJsonObject inventory = page(orvtest::kInventoryPage);
        fake.clearCalls();
        engine.clearCalls();

        EXPECT_EQ(run(*build(row.command)), ORVMAVOExecutionError);
        EXPECT_TRUE(printed.startsWith("ORV MAVO is not run: its work folder " + workFolder + " (owner: "))
            << printed.toStdString();
        EXPECT_TRUE(printed.endsWith(refusal + row.failed
                                     + ": request the baseline again (set baselineuri=<uri>; for a request of the "
                                       "management appliance, apply its server profile again) before the command "
                                       "runs again.\n"))
            << printed.toStdString();
        EXPECT_EQ(requestStatus(), row.failedState);
        EXPECT_EQ(messageId(), "ORVMAVOExecutionError");
        EXPECT_EQ(page(orvtest::kInventoryPage), inventory);
        EXPECT_EQ(events().join(" | ").toStdString(), row.writes);
        EXPECT_EQ(everythingBelow(stagingDir), stagedBefore);
        EXPECT_TRUE(engine.calls().isEmpty());
    }

    // As the refusal says: its way sticky, the command runs.
    ASSERT_EQ(::chmod(tmp.constData(), 01777), 0);
    setMember(kSettings, "RequestStatus", "Staged");
    reload();
    EXPECT_EQ(run(*stageTree()), Success) << printed.toStdString();
    EXPECT_EQ(requestStatus(), "Staged");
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
