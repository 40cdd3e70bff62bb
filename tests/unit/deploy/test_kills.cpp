// Agents killed in the middle of their work: nothing is lost, and the next start settles what the
// killed run left.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>
#include <functional>
#include <optional>

#include "casename.h"
#include "deployrig.h"
#include "global.h"

namespace {

class Killed : public DeployRig
{
protected:
    // Starts the agent detached and kills it once `reached` holds.
    void killWhen(const QStringList& arguments, const std::function<bool()>& reached)
    {
        const qint64 pid = rig.agent.start(arguments, rig.root.file("/killed.out"));
        ASSERT_GT(pid, 0);
        const bool got = orvtest::waitUntil(reached);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
        ASSERT_TRUE(got) << "the run never got there";
    }
    // The record of the image an attach put into the virtual drive.
    QString attachRecord() const { return rig.agent.workDir() + "/attached_image.json"; }
    // The controller's pages of the agent without the members a recovery and its synchronisation
    // write.
    QJsonObject untouchedMembers() const
    {
        QJsonObject pages = agentPage();
        for (const char* written : {"LastOperationTime"})
            pages.remove(written);
        QJsonObject settings = rig.settings();
        for (const char* written : {"RequestStatus", "MessageID"})
            settings.remove(written);
        pages.insert("settings", settings);
        return pages;
    }
};

// A STAGE killed while the engine analyses, the image in the virtual drive, whether the host shows
// it by itself ("automount") or not ("device"): either way the agent reads it from its own mount.
class KilledStage : public Killed, public ::testing::WithParamInterface<const char*>
{
protected:
    QString ownMounts() const { return QString::fromUtf8(orvtest::readBytes(rig.root.file("/vmedia-mounts.own"))); }
    bool ownMountStands() const
    {
        return ownMounts().contains(" on " + rig.root.file("/media/orvzeltvmediaiso") + " ");
    }
};

TEST_P(KilledStage, IsMarkedFailedByTheNextCommandWhichReleasesItsImageForTheNextStage)
{
    rig.agent.setEnv("FAKE_VMEDIA_MODE", GetParam());
    rig.engine.set("inventory", "sleep_s", 600);  // a hang, ended below
    killWhen({"/stage"}, [this] { return !rig.engine.calls("inventory").isEmpty(); });
    ASSERT_EQ(rig.requestStatus(), "Staging");
    ASSERT_TRUE(rig.imageInserted());
    ASSERT_TRUE(QFile::exists(attachRecord()));
    ASSERT_TRUE(ownMountStands()) << ownMounts().toStdString();
    // The orphaned analysis ends first, by its process id.
    ::kill(static_cast<pid_t>(rig.engine.calls("inventory").first()["pid"].toInt()), SIGKILL);
    const QJsonObject before = untouchedMembers();

    const orvtest::AgentRun next = run({"/verify"});
    ASSERT_TRUE(next.finished) << "the next command must not hang on the tool lock";
    EXPECT_EQ(next.exitCode, GENERAL_FAILURE);
    EXPECT_EQ(next.output().toStdString(), "Current deploy status is StageFailed. Verify command not allowed\n");
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(rig.messageId(), "RecoveryStageFailed");
    EXPECT_EQ(untouchedMembers(), before);
    // What the killed run attached is released: out of the drive, the agent's own mount gone.
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_FALSE(ownMountStands()) << ownMounts().toStdString();
    EXPECT_FALSE(QFile::exists(attachRecord()));

    // So the next request's first attach stages it, with no retry.
    rig.engine.set("inventory", "sleep_s", 0);
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    rig.setMember(orvtest::kSettingsPage, "StageRetryCount", 0);
    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_FALSE(QFile::exists(attachRecord()));
}

INSTANTIATE_TEST_SUITE_P(Deploy, KilledStage, ::testing::Values("automount", "device"));

// The killed STAGE's record names its process by number and start time. Another process at that
// number, named as the agent, does not hold the image: not another user's, not one of root's that
// started later. A record of an earlier version (no start time) is read conservatively: a
// namesake that started before the record was written may be its process, and the image stays.
enum class AtTheNumber { AUsersNamesake, ALaterNamesake, AnOldRecordsLaterNamesake, AnOldRecordsEarlierNamesake };

struct NamesakeCase {
    const char* name;
    AtTheNumber process;
    bool released;
};

ORVTEST_PRINT_BY_NAME(NamesakeCase)

class KilledStageNamesake : public Killed, public ::testing::WithParamInterface<NamesakeCase>
{
protected:
    // A process named as the agent ("orvzelt") that idles until its input ends: another user's,
    // or one of root's.
    qint64 startNamesake(bool usersOwn)
    {
        const QString folder = usersOwn ? orvtest::nobodysFolder(rig.root, "/home/nobody/bin") : rig.root.file("/bin");
        QDir().mkpath(folder);
        return orvtest::startNamesake(m_namesake, folder, "/stage", usersOwn);
    }
    // The record as the killed run left it, naming `pid` with `startTime` (none: an earlier
    // version's record), written `age` seconds ago.
    void rewriteRecord(qint64 pid, std::optional<quint64> startTime, int age)
    {
        QJsonObject record = orvtest::jsonFile(attachRecord());
        record["ProcessId"] = pid;
        record.remove("ProcessStartTime");
        if (startTime)
            record["ProcessStartTime"] = static_cast<qint64>(*startTime);
        orvtest::writeBytes(attachRecord(), QJsonDocument(record).toJson());
        ASSERT_TRUE(orvtest::ageFile(attachRecord(), age));
    }
    void TearDown() override
    {
        m_namesake.closeWriteChannel();
        m_namesake.waitForFinished(orvtest::kCeilingMs);
        Killed::TearDown();
    }

    QProcess m_namesake;
};

TEST_P(KilledStageNamesake, HoldsTheImageOnlyWhileItMayBeTheRecordedProcess)
{
    const NamesakeCase& c = GetParam();
    if (const QString why = orvtest::whyNoOtherUser(); c.process == AtTheNumber::AUsersNamesake && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    rig.agent.setEnv("FAKE_VMEDIA_MODE", "device");
    rig.engine.set("inventory", "sleep_s", 600);  // a hang, ended below
    killWhen({"/stage"}, [this] { return !rig.engine.calls("inventory").isEmpty(); });
    ::kill(static_cast<pid_t>(rig.engine.calls("inventory").first()["pid"].toInt()), SIGKILL);
    ASSERT_TRUE(rig.imageInserted());
    const qint64 pid = startNamesake(c.process == AtTheNumber::AUsersNamesake);
    ASSERT_GT(pid, 0);
    quint64 started = 0;
    ASSERT_TRUE(CGlobal::processStartTime(pid, started));
    switch (c.process) {
    case AtTheNumber::AUsersNamesake:
        ASSERT_NO_FATAL_FAILURE(rewriteRecord(pid, started, 0));
        break;
    case AtTheNumber::ALaterNamesake:
        ASSERT_NO_FATAL_FAILURE(rewriteRecord(pid, started - 1, 0));
        break;
    case AtTheNumber::AnOldRecordsLaterNamesake:
        ASSERT_NO_FATAL_FAILURE(rewriteRecord(pid, std::nullopt, 3600));
        break;
    case AtTheNumber::AnOldRecordsEarlierNamesake:
        ASSERT_NO_FATAL_FAILURE(rewriteRecord(pid, std::nullopt, 0));
        break;
    }

    const orvtest::AgentRun next = run({"/verify"});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(rig.imageInserted(), !c.released);
    EXPECT_EQ(QFile::exists(attachRecord()), !c.released);
    EXPECT_EQ(m_namesake.state(), QProcess::Running) << "nothing happened to the namesake";
}

INSTANTIATE_TEST_SUITE_P(
    Deploy, KilledStageNamesake,
    ::testing::Values(NamesakeCase{"AUsersNamesake", AtTheNumber::AUsersNamesake, true},
                      NamesakeCase{"ALaterNamesake", AtTheNumber::ALaterNamesake, true},
                      NamesakeCase{"AnOldRecordsLaterNamesake", AtTheNumber::AnOldRecordsLaterNamesake, true},
                      NamesakeCase{"AnOldRecordsEarlierNamesake", AtTheNumber::AnOldRecordsEarlierNamesake, false}),
    orvtest::CaseName());

// A DEPLOY killed while it waits for its installation: the detached engine goes on. The engine holds
// until the test lets it go: at once for the command after its end, else once that command is seen
// waiting for it (so the command finds it running and it ends while the command waits); the
// recovery of any other command never waits for it.
enum class Next { VerifyWhileInstalling, VerifyAfterTheEngine, DeployFinish };

struct KilledDeployCase {
    const char* name;
    Next next;
    bool engineLeavesResults;  // the engine writes its installation details file
    const char* command;
    int exitCode;
    const char* state;
    const char* messageId;
};

ORVTEST_PRINT_BY_NAME(KilledDeployCase)

class KilledDeploy : public Killed, public ::testing::WithParamInterface<KilledDeployCase>
{
};

TEST_P(KilledDeploy, TheInstallationIsFinishedFromItsEngineAndFailedOnlyWithoutItsResults)
{
    const KilledDeployCase& c = GetParam();
    stage();
    if (!c.engineLeavesResults)
        rig.engine.set("install", "details", QJsonValue());
    const QString gate = rig.root.file("/engine-gate");
    rig.engine.holdUntil("install", gate);
    killWhen({"/deploy"}, [this] { return rig.agent.log().text().contains("Waiting for ORVMAVO to exit"); });
    ASSERT_EQ(rig.requestStatus(), "Installing");
    const int engine = agentPage()["ORVMAVOPID"].toInt();
    ASSERT_TRUE(CGlobal::isUpdateEngineProcess(engine)) << "the engine goes on";
    if (c.next == Next::VerifyAfterTheEngine) {
        orvtest::writeBytes(gate, QByteArray());
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(engine));
    } else {
        rig.engine.holdInstallationUntilWaitedFor(rig.agent.log().path());
    }

    const orvtest::AgentRun next = run({c.command});
    ASSERT_TRUE(next.finished) << next.err.constData();
    EXPECT_EQ(next.exitCode, c.exitCode) << next.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.state);
    EXPECT_EQ(rig.messageId(), c.messageId);
    EXPECT_FALSE(QFile::exists(installingBackup())) << "consumed by the next start";
    if (c.next == Next::VerifyWhileInstalling) {
        EXPECT_EQ(next.output().toStdString(),
                  QString("An installation is in progress (ORV MAVO process %1); the request stays Installing. "
                          "DEPLOYFINISH waits for it and records its results.\nCurrent deploy status is Installing. "
                          "Verify command not allowed\n")
                      .arg(engine)
                      .toStdString());
        EXPECT_TRUE(CGlobal::isUpdateEngineProcess(engine)) << "left installing, never waited for";
    }
    if (QString(c.state) == "InstalledPendingReboot") {
        EXPECT_EQ(agentPage()["ORVMAVOPID"].toInt(-1), 0);
        EXPECT_EQ(firmware()["DeploymentResult"].toString(), "SuccessRebootRequired");
        EXPECT_TRUE(next.output().contains("Deployment successful\nReboot required\n")) << next.output().toStdString();
    }
}

const KilledDeployCase kKilledDeploys[] = {
    // VERIFY's recovery leaves it to its engine without waiting, and VERIFY's gate refuses it.
    {"NextVerifyWhileTheEngineInstalls", Next::VerifyWhileInstalling, true, "/verify", GENERAL_FAILURE,
     "Installing", "Success"},
    // The engine ended while no agent waited: its details file holds the installation's results.
    {"NextVerifyOnceTheEngineIsGone", Next::VerifyAfterTheEngine, true, "/verify", GENERAL_FAILURE,
     "InstalledPendingReboot", "Success"},
    {"NextVerifyOnceTheEngineIsGoneWithoutResults", Next::VerifyAfterTheEngine, false, "/verify", GENERAL_FAILURE,
     "InstallFailed", "RecoveryDeployFailed"},
    // DEPLOYFINISH runs no recovery: it waits for the engine itself.
    {"DeployFinishWaitsForTheEngine", Next::DeployFinish, true, "/deployfinish", Success, "InstalledPendingReboot",
     "Success"},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Deploy, KilledDeploy, kKilledDeploys, "DeployFinishWaitsForTheEngine");

}  // namespace
