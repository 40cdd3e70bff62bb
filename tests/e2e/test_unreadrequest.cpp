// A request whose page cannot be read: every command that reads the request says which page could
// not be read and ends with the read's code, and nothing is removed, reset or written, above all
// not the installation's backup of the settings while its engine installs.

#include <QFile>

#include <signal.h>

#include "e2etest.h"

namespace {

class UnreadRequest : public EndToEnd
{
protected:
    void SetUp() override
    {
        DeployRig::SetUp();
        stage();
        ASSERT_NO_FATAL_FAILURE(stopDeployWhileTheEngineInstalls(gate, pid));
        ASSERT_TRUE(QFile::exists(installingBackup()));
    }
    // The controller answers 500 to every read of `page` (`times` reads; 0: every read).
    void pageAnswers500(const QString& page, int times = 0)
    {
        QJsonObject fault{{"cmd", "rawget"}, {"path", page}, {"status", 500}};
        if (times > 0)
            fault.insert("times", times);
        rig.fake.addFault(fault);
    }

    const QString gate = rig.root.file("/engine-may-end");
    int pid = 0;
};

const QString kUnread = QStringLiteral("The request could not be read: the controller's page \"Settings\" did not "
                                       "answer a valid copy (code 1). Nothing was changed; run the command again once "
                                       "the controller answers.\n");
const QString kRecoveryFailed = QStringLiteral("ORV ZELT Recovery failed\n");

// Every command that reads the request, while "Settings" answers 500 to each of the REST tool's
// tries: it names the page, ends with the read's code, and leaves the pages, the backup and the
// engine as they were.
TEST_F(UnreadRequest, EveryReaderNamesThePageAndChangesNothing)
{
    pageAnswers500(orvtest::kSettingsPage);
    const QJsonObject pages = rig.fake.resources();
    const QByteArray backup = orvtest::readBytes(installingBackup());
    const struct {
        QStringList arguments;
        int exitCode;
        QString printed;
    } rows[] = {
        // STATUS shows what it can: no state, no inventory, no advice, and each value of the unread
        // page as not read, never as a default.
        {{"/status"},
         1,
         "This operation may take a while\n" + kUnread +
             "System Update Manager...................: OS Administrator                        \n"
             "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:could not be read\n"
             "Staging Directory.......................: " + rig.stagingDir + "\n"
             "Baseline URI............................: could not be read                       \n"
             "Baseline Version........................: could not be read                       \n"
             "Mode of Operation.......................: ondemand                                \n"
             "Polling Interval In Minutes.............: 30                                      \n"
             "Force Deploy............................: could not be read                       \n"
             "Optional Components.....................: could not be read                       \n"
             "User Action Needed......................: could not be read                       \n"},
        {{"/deregister"}, 1, kUnread},
        {{"/deployfinish"}, 1, kUnread},
        {{"/register"}, 1, kUnread},
        {{"/stage"}, 1, kUnread + kRecoveryFailed},
        {{"/deploy"}, 1, kUnread + kRecoveryFailed},
        {{"/deployreboot"}, 1, kUnread + kRecoveryFailed},
        {{"/activate", "force"}, 1, kUnread + kRecoveryFailed},
        {{"/verify"}, 1, kUnread + kRecoveryFailed},
        {{"/clearstaging"}, 1, kUnread + kRecoveryFailed},
        {{"/stop"}, 1, kUnread + kRecoveryFailed},
        {{"/start"}, 1, kUnread + kRecoveryFailed},
        {{"/isselfupdate"}, 1, kUnread + kRecoveryFailed},
        {{"/importconfigfrombrix"}, 1, kUnread + kRecoveryFailed},
        {{"/set", "BASELINEURI=http://10.0.0.5/baselines/another.iso"}, 1, kUnread + kRecoveryFailed},
        {{"/exportconfig", rig.root.file("/exported.dat")}, 1, kUnread + kRecoveryFailed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const orvtest::AgentRun ran = run(row.arguments);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, row.exitCode) << ran.output().toStdString();
        EXPECT_EQ(ran.output().toStdString(), row.printed.toStdString());
        EXPECT_EQ(rig.fake.resources(), pages) << "nothing written";
        EXPECT_EQ(orvtest::readBytes(installingBackup()), backup) << "the installation's backup kept";
        EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    }
    EXPECT_TRUE(rig.fake.calls("rawdelete").isEmpty()) << "the provider stays";
    EXPECT_FALSE(QFile::exists(rig.root.file("/exported.dat")));
}

// The start-up restore's read of the request fails its three tries, the later reads answer: the
// installation backup is kept, and STATUS says the installation goes on.
TEST_F(UnreadRequest, TheRestoreKeepsTheInstallationBackup)
{
    pageAnswers500(orvtest::kSettingsPage, 3);
    const orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(installationInProgress(pid))) << ran.output().toStdString();
    EXPECT_TRUE(QFile::exists(installingBackup())) << "an installation's backup was removed unread";
    EXPECT_EQ(rig.requestStatus(), "Installing");
}

// "Installing" with no engine ever started (the agent died before it ran one): DEREGISTER's advice
// leads out, DEPLOYFINISH settles the installation as the recovery would, and DEREGISTER then goes.
class InstallingWithoutAnEngine : public EndToEnd
{
};

TEST_F(InstallingWithoutAnEngine, TheAdviceLeadsOut)
{
    stage();
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
    orvtest::AgentRun ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, COMMAND_NOT_ALLOWED) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(),
              "Current deploy status is Installing. Deregistration is not allowed: run DEPLOYFINISH to record the "
              "installation's results first, then deregister.\n");

    ran = run({"/deployfinish"});
    EXPECT_EQ(ran.exitCode, RecoveryDeployFailed) << ran.output().toStdString();
    EXPECT_EQ(ran.output().toStdString(), "No ORV MAVO process runs and none left its results: the installation "
                                          "is recorded as failed (InstallFailed).\n");
    EXPECT_EQ(rig.requestStatus(), "InstallFailed");
    EXPECT_EQ(rig.settings()["MessageID"].toString(), "RecoveryDeployFailed");
    EXPECT_EQ(rig.engine.calls("install").size(), 0);

    ran = run({"/deregister"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.fake.calls("rawdelete").size(), 1) << "the provider goes";
}

// An engine past an installation's limit (the test's time scale 0 makes every engine so) is named
// at every look, with what to do; the agent leaves it running.
TEST_F(UnreadRequest, AnEnginePastItsLimitIsNamedAndLeftRunning)
{
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0");
    const orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    const QString named = QStringLiteral("The ORV MAVO process %1 (started ").arg(pid);
    const QString advice = "past the 6-hour limit of an installation. The agent does not end it: end it (kill "
                           + QString::number(pid) + "), and DEPLOYFINISH then records the installation as "
                                                    "InstallFailed.\n";
    EXPECT_TRUE(ran.output().contains(installationInProgress(pid) + named)) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(advice)) << ran.output().toStdString();
    // The same words in the log, as a warning.
    const QString shown = ran.output().mid(ran.output().indexOf(named)).section('\n', 0, 0);
    EXPECT_EQ(rig.agent.log().levelOf(shown), "[WARN]") << shown.toStdString();
    EXPECT_EQ(::kill(pid, 0), 0) << "the engine goes on";
    EXPECT_EQ(rig.requestStatus(), "Installing");
}

}  // namespace
