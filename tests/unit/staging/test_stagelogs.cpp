// STAGE's log gathering and its offline variant through the built agent.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "stagingrig.h"

namespace {

using orvtest::AgentRun;
using orvtest::StagingRig;

QStringList archivesIn(const QString& folder)
{
    return QDir(folder).entryList({"Stage_ORVMAVO_Logs_*.tar.gz"}, QDir::Files);
}

// With "SaveLogs", the engine's logs are gathered after the run, by the staged script when STAGE
// verified it: after a success and after a failure that follows the verification; the archive
// moved into the work directory's "logs" is 0600.
TEST(StageLogs, GatheredByTheVerifiedScriptAfterSuccessAndFailure)
{
    for (const bool oldEngine : {false, true}) {
        SCOPED_TRACE(oldEngine ? "engine 7.3" : "success");
        StagingRig rig;
        orvtest::SeededRequest request{"Pending", rig.addImage("good")};
        request.saveLogs = true;
        rig.seed(request);
        if (oldEngine)
            rig.engine.set("version", "output", "ORV Velta Manager 7.3.0.12");
        const AgentRun run = rig.stage();
        EXPECT_EQ(run.exitCode, oldEngine ? 44 : 32) << run.output().toStdString();
        const QStringList archives = archivesIn(rig.agent.workDir() + "/logs");
        ASSERT_EQ(archives.size(), 1);
        // Readable by root alone there, whatever mode the script gave it.
        EXPECT_EQ(QFileInfo(rig.agent.workDir() + "/logs/" + archives.first()).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QList<QJsonObject> scripts = rig.engine.calls("gatherlogs");
        ASSERT_EQ(scripts.size(), 1);
        EXPECT_EQ(scripts.first()["cwd"].toString(), rig.ownFolder());
        EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
    }
}

class OfflineStage : public ::testing::Test
{
protected:
    OfflineStage()
    {
        rig.agent.setEnv("CINDRA", "1");
        // The image lies at "/mnt/boot" already; its engine was changed after signing, which
        // nothing checks offline.
        orvtest::SeededRequest request{
            "Pending", rig.addOfflineImage(StagingRig::goodImageOptions() + QStringList{"--engine", rig.tamperedEngine()})};
        request.saveLogs = true;
        rig.seed(request);
        rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline");
        rig.fake.clearCalls();
    }

    StagingRig rig;
};

TEST_F(OfflineStage, StagesFromTheMountedImageWithoutAttachOrVerification)
{
    const AgentRun run = rig.stage();
    EXPECT_EQ(run.exitCode, 32) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    const QStringList events = rig.events();
    EXPECT_FALSE(events.contains("insert") || events.contains("eject")) << events.join(' ').toStdString();
    const orvtest::LogFile log = rig.agent.log();
    EXPECT_TRUE(log.contains("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
    EXPECT_FALSE(log.contains("swpackages directory not present in staging directory...creating it\n"));
    const QStringList staged = rig.stagedEntries();
    EXPECT_TRUE(staged.contains("orvfw-nic-1.0.0.zvexe") && staged.contains("orvdrv-net-1.2.3-1.el8.x86_64.rpm"));
    EXPECT_FALSE(staged.contains("swpackages/") || staged.contains("ZIRM5.rsa")) << staged.join(' ').toStdString();
    // Offline the staged script never runs, verified or not (none beside the program either).
    EXPECT_TRUE(rig.engine.calls("gatherlogs").isEmpty());
    EXPECT_TRUE(rig.fake.blobKeys("tmp").isEmpty());  // a success uploads nothing
}

TEST_F(OfflineStage, AFailedAnalysisUploadsTheOfflineLogs)
{
    rig.engine.set("inventory", "exit", 255);
    const AgentRun run = rig.stage();
    EXPECT_EQ(run.exitCode, 42) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains("Successful Collection of Gatherlogs during Offline Mode\n"));
    EXPECT_FALSE(rig.fake.blobKeys("tmp").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/gatherlogs.sh"));
    EXPECT_TRUE(rig.engine.calls("gatherlogs").isEmpty());
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

}  // namespace
