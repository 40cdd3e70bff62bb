// A request whose page cannot be read: every command that reads the request says which page could
// not be read and ends with the read's code, and nothing is removed, reset or written, above all
// not the installation's backup of the settings while its engine installs.

#include <QDir>
#include <QFile>

#include <signal.h>

#include "casename.h"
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
        {{"/configure", "stage"}, 1, kUnread + kRecoveryFailed},
        {{"/importkeys", "dir=" + rig.root.path()}, 1, kUnread + kRecoveryFailed},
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

// A page that breaks its rules while the controller answers every read: a command names the SET
// that mends the member and changes nothing; that SET writes the member alone, every other member
// of the page as answered, and a new baseline is a new request: told as every SET tells its keys.
// A row: a member of a page broken as a controller may answer it, and the SET that mends it;
// "{root}" stands for the test root's folder and "{staging}" for the staging directory.
struct BrokenMember {
    const char* name;
    QString page;
    QString member;
    QJsonValue broken;
    QJsonObject alsoOnThePage;  // the request the broken page holds beside it
    QString told;  // what a command that changes nothing prints
    QStringList mend;
    QString mendTold;
    QJsonObject mended;  // the members of the page the mend changes, as it leaves them
    QStringList writes;  // the members of each write of the page the mend makes
    QString stageAlso;   // what STAGE prints after `told`: its start-up recovery read "Settings"
    // Lines STATUS shows before the mend: the page's other members as answered, the broken
    // one with its rule, and the SET that mends it as the next action; none: not looked at.
    QStringList statusShows;
};
ORVTEST_PRINT_BY_NAME(BrokenMember)

class BrokenPage : public EndToEnd, public ::testing::WithParamInterface<BrokenMember>
{
protected:
    // The members of each write the controller took for `page`, sorted and joined by ",", in order.
    QStringList writesTo(const QString& page) const
    {
        QStringList writes;
        for (const QJsonObject& call : rig.fake.calls()) {
            const QString cmd = call["cmd"].toString();
            if ((cmd != "rawpatch" && cmd != "rawput") || call["exit_code"].toInt() != 0 || call["path"].toString() != page)
                continue;
            QStringList members = orvtest::payloadOf(call)["body"].toObject().keys();
            members.sort();
            writes << members.join(',');
        }
        return writes;
    }
    // `text` with the test's folders in place of "{root}" and "{staging}".
    QString resolved(QString text) const
    {
        return text.replace("{root}", rig.root.file("")).replace("{staging}", rig.stagingDir);
    }
    QStringList resolved(QStringList texts) const
    {
        for (QString& text : texts)
            text = resolved(text);
        return texts;
    }
    QJsonObject resolved(QJsonObject members) const
    {
        for (auto member = members.begin(); member != members.end(); ++member) {
            if (member.value().isString())
                member.value() = resolved(member.value().toString());
        }
        return members;
    }
};

const BrokenMember kBrokenMembers[] = {
    {"PollingInterval", orvtest::kAgentPage, "PollingIntervalInMinutes", 2, {},
     "The controller's page \"ORVZELT\" holds PollingIntervalInMinutes 2, which is not a number of minutes from 5 "
     "to 1440: set it with SET POLLINGINTERVALINMINUTES=<minutes from 5 to 1440>. Nothing was changed.\n",
     {"/set", "POLLINGINTERVALINMINUTES=45"},
     "Set PollingIntervalInMinutes: 45\n\n",
     {{"PollingIntervalInMinutes", 45}},
     {"PollingIntervalInMinutes"}, "", {}},
    {"FtpBaseline", orvtest::kSettingsPage, "UriBaseline", "ftp://10.0.0.5/baselines/image.iso",
     {{"UriBaselineVersion", "7.3"}, {"RequestStatus", "Staged"}},
     "The controller's page \"Settings\" holds UriBaseline \"ftp://10.0.0.5/baselines/image.iso\", which is no "
     "http or https address of an .iso image: set it with SET BASELINEURI=<http or https address of an .iso "
     "image>. Nothing was changed.\n",
     {"/set", "BASELINEURI=http://10.0.0.5/baselines/another.iso"},
     "Set Baseline URI: http://10.0.0.5/baselines/another.iso\nIssue stage/deploy/deployreboot command for the "
     "new baseline setting to take effect\n\n",
     {{"UriBaseline", "http://10.0.0.5/baselines/another.iso"}, {"UriBaselineVersion", ""},
      {"RequestStatus", "Pending"}},
     {"RequestStatus,UriBaseline,UriBaselineVersion"}, "ORV ZELT Recovery failed\n",
     {"Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staged",
      "Baseline URI............................: \"ftp://10.0.0.5/baselines/image.iso\", which is no http or https "
      "address of an .iso image",
      "Baseline Version........................: 7.3                                     ",
      "Mode of Operation.......................: ondemand                                ",
      "User Action Needed......................: Set UriBaseline with SET BASELINEURI=<http or https address of an "
      ".iso image>"}},
    // Members of the wrong type, told as answered, never as the value they read as.
    {"PollingIntervalAsText", orvtest::kAgentPage, "PollingIntervalInMinutes", "ten", {},
     "The controller's page \"ORVZELT\" holds PollingIntervalInMinutes \"ten\", which is not a number of minutes "
     "from 5 to 1440: set it with SET POLLINGINTERVALINMINUTES=<minutes from 5 to 1440>. Nothing was changed.\n",
     {"/set", "POLLINGINTERVALINMINUTES=10"},
     "Set PollingIntervalInMinutes: 10\n\n",
     {{"PollingIntervalInMinutes", 10}},
     {"PollingIntervalInMinutes"}, "",
     {"System Update Manager...................: OS Administrator                        ",
      "Staging Directory.......................: {staging}",
      "Mode of Operation.......................: ondemand                                ",
      "Polling Interval In Minutes.............: \"ten\", which is not a number of minutes from 5 to 1440",
      "User Action Needed......................: Set PollingIntervalInMinutes with SET POLLINGINTERVALINMINUTES="
      "<minutes from 5 to 1440>"}},
    {"RebootDelayAsText", orvtest::kSettingsPage, "RebootOptions",
     QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "m"}, {"DelaySeconds", "abc"}}, {},
     "The controller's page \"Settings\" holds RebootOptions.DelaySeconds \"abc\", which is not a number of "
     "seconds from 60 to 3600: set it with SET REBOOTDELAY=<seconds from 60 to 3600>. Nothing was changed.\n",
     {"/set", "REBOOTDELAY=200"},
     "Set RebootDelay: 200\nRebootOptions settings will take effect during the next activation operation\n\n",
     {{"RebootOptions", QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "m"}, {"DelaySeconds", 200}}}},
     {"RebootOptions"}, "ORV ZELT Recovery failed\n", {}},
    {"SaveLogsAsText", orvtest::kSettingsPage, "SaveLogs", "yes", {},
     "The controller's page \"Settings\" holds SaveLogs \"yes\", which is not true or false: set it with SET "
     "SAVELOGS=<true or false>. Nothing was changed.\n",
     {"/set", "SAVELOGS=true"},
     "Set SaveLogs: True\n\n",
     {{"SaveLogs", true}},
     {"SaveLogs"}, "ORV ZELT Recovery failed\n", {}},
    {"StageRetriesAsText", orvtest::kSettingsPage, "StageRetryCount", "three", {},
     "The controller's page \"Settings\" holds StageRetryCount \"three\", which is not a number: set it with SET "
     "STAGERETRYCOUNT=<number from 0 to 10>. Nothing was changed.\n",
     {"/set", "STAGERETRYCOUNT=3"},
     "Set StageRetryCount: 3\n\n",
     {{"StageRetryCount", 3}},
     {"StageRetryCount"}, "ORV ZELT Recovery failed\n", {}},
    // The mode's SET takes away the service an earlier mode may have registered (none here); the
    // provider stays.
    {"Mode", orvtest::kAgentPage, "Mode", "bogus", {},
     "The controller's page \"ORVZELT\" holds Mode \"bogus\", which names none of the modes ondemand, autostage, "
     "autodeploy and autodeployreboot: set it with SET MODE=<ondemand, autostage, autodeploy or "
     "autodeployreboot>. Nothing was changed.\n",
     {"/set", "MODE=ondemand"},
     "Set Mode: ondemand\nService will be stopped and unregistered\nService deregistration successful\n",
     {{"Mode", "ondemand"}},
     {"Mode"}, "", {}},
    // No staged set lies under a name that names no folder: nothing is moved, the new folder made.
    {"StagingDirectoryEmpty", orvtest::kAgentPage, "StagingDirectory", "", {},
     "The controller's page \"ORVZELT\" holds StagingDirectory \"\", which names no folder: set it with SET "
     "STAGINGDIRECTORY=<absolute path of a folder>. Nothing was changed.\n",
     {"/set", "STAGINGDIRECTORY={root}/srv/mended"},
     "Set StagingDirectory: {root}/srv/mended\n\n",
     {{"StagingDirectory", "{root}/srv/mended"}},
     {"StagingDirectory"}, "", {}},
};

TEST_P(BrokenPage, TheSetItNamesMendsIt)
{
    const BrokenMember& row = GetParam();
    // The mended staging directory's parent: SET makes only the folder itself.
    ASSERT_TRUE(QDir().mkpath(rig.root.file("/srv")));
    rig.setMember(row.page, row.member, row.broken);
    for (auto member = row.alsoOnThePage.begin(); member != row.alsoOnThePage.end(); ++member)
        rig.setMember(row.page, member.key(), member.value());
    const QJsonObject pages = rig.fake.resources();
    const struct {
        QStringList arguments;
        QString after;
    } refusedCommands[] = {{{"/deregister"}, ""},
                           // Another key than the one that mends the page.
                           {{"/set", row.member == "Mode" ? "SAVELOGS=true" : "MODE=autostage"}, ""},
                           {{"/stage"}, row.stageAlso}};
    if (!row.statusShows.isEmpty()) {
        const orvtest::AgentRun status = run({"/status"});
        EXPECT_EQ(status.exitCode, GENERAL_FAILURE) << status.output().toStdString();
        const QStringList lines = status.output().split('\n');
        for (const QString& line : resolved(row.statusShows))
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << status.output().toStdString();
        EXPECT_EQ(rig.fake.resources(), pages) << "nothing written";
    }
    for (const auto& command : refusedCommands) {
        const orvtest::AgentRun refused = run(command.arguments);
        EXPECT_EQ(refused.exitCode, GENERAL_FAILURE) << refused.output().toStdString();
        EXPECT_EQ(refused.output().toStdString(), (row.told + command.after).toStdString());
        EXPECT_EQ(rig.fake.resources(), pages) << "nothing written";
    }
    rig.fake.clearCalls();
    const orvtest::AgentRun mended = run(resolved(row.mend));
    EXPECT_EQ(mended.exitCode, OK) << mended.output().toStdString();
    EXPECT_EQ(writesTo(row.page), row.writes) << "the key and what belongs to it in one patch";
    EXPECT_EQ(mended.output().toStdString(), resolved(row.mendTold).toStdString());
    QJsonObject expected = pages[row.page].toObject();
    const QJsonObject mendedMembers = resolved(row.mended);
    for (auto member = mendedMembers.begin(); member != mendedMembers.end(); ++member)
        expected.insert(member.key(), member.value());
    EXPECT_EQ(rig.fake.resources()[row.page].toObject(), expected) << "the other members as answered";
    const orvtest::AgentRun status = run({"/status"});
    EXPECT_EQ(status.exitCode, OK) << status.output().toStdString();
}

// The page's rule read on each page, and STATUS's look at each; the other members and types are
// more values of the same rules.
ORVTEST_INSTANTIATE_WITH_VARIANTS(E2E, BrokenPage, kBrokenMembers, "FtpBaseline", "PollingIntervalAsText");

// A SET whose key names the broken member of a page but that would leave the page breaking its
// rules: another member broken too, or the mending value refused. Nothing of the SET is written,
// and what it tells names the way on ("{root}": the test root's folder).
struct SetLeavingAPageBroken {
    const char* name;
    QString page;
    QJsonObject members;  // laid over the page; null: the member removed
    QStringList set;
    int exitCode;
    QString told;
};
ORVTEST_PRINT_BY_NAME(SetLeavingAPageBroken)

class SetOverABrokenPage : public EndToEnd, public ::testing::WithParamInterface<SetLeavingAPageBroken>
{
};

const SetLeavingAPageBroken kSetsLeavingAPageBroken[] = {
    {"AnotherMemberMissing", orvtest::kAgentPage,
     {{"StagingDirectory", QJsonValue::Null}, {"Mode", QJsonValue::Null}},
     {"/set", "STAGINGDIRECTORY={root}/srv/stage"}, GENERAL_FAILURE,
     "The controller's page \"ORVZELT\" holds no \"Mode\" of its type, which it must hold: set it with SET "
     "MODE=<ondemand, autostage, autodeploy or autodeployreboot>. Nothing was changed.\n"},
    {"AnotherMemberBroken", orvtest::kAgentPage,
     {{"StagingDirectory", QJsonValue::Null}, {"Mode", "bogus"}},
     {"/set", "STAGINGDIRECTORY={root}/srv/stage"}, GENERAL_FAILURE,
     "The controller's page \"ORVZELT\" holds Mode \"bogus\", which names none of the modes ondemand, autostage, "
     "autodeploy and autodeployreboot: set it with SET MODE=<ondemand, autostage, autodeploy or "
     "autodeployreboot>. Nothing was changed.\n"},
    // The key that mends the page refused: a valid key beside it, on the other page or the same,
    // is not written either.
    {"MendingFolderRefused", orvtest::kAgentPage, {{"StagingDirectory", ""}},
     {"/set", "STAGINGDIRECTORY={root}/none/stage", "STAGERETRYCOUNT=3"}, INVALID_PARAMETER_VALUE,
     "Failed to set StagingDirectory: Target directory could not be created\n"},
    {"MendingBaselineRefused", orvtest::kSettingsPage, {{"UriBaseline", "ftp://10.0.0.5/baselines/image.iso"}},
     {"/set", "BASELINEURI=None", "STAGERETRYCOUNT=3"}, INVALID_PARAMETER_VALUE,
     "Argument value provided is invalid 10\n"},
    // A member the page may leave out: the copy without it passes the page's rules, the page does not.
    {"MendingRetriesRefused", orvtest::kSettingsPage, {{"StageRetryCount", "three"}, {"RequestStatus", "Staging"}},
     {"/set", "STAGERETRYCOUNT=3", "IGNOREWARNINGS=true"}, COMMAND_NOT_ALLOWED,
     "Failed to set StageRetryCount: StageRetryCount cannot be set in the Staging state\n"},
};

TEST_P(SetOverABrokenPage, WritesNothingAndNamesTheWayOn)
{
    const SetLeavingAPageBroken& row = GetParam();
    ASSERT_TRUE(QDir().mkpath(rig.root.file("/srv")));
    QJsonObject page = rig.fake.resources()[row.page].toObject();
    for (auto member = row.members.begin(); member != row.members.end(); ++member) {
        if (member.value().isNull())
            page.remove(member.key());
        else
            page.insert(member.key(), member.value());
    }
    rig.fake.setResource(row.page, page);
    const QJsonObject pages = rig.fake.resources();
    QStringList arguments = row.set;
    arguments.replaceInStrings("{root}", rig.root.file(""));
    const orvtest::AgentRun set = run(arguments);
    EXPECT_EQ(set.exitCode, row.exitCode) << set.output().toStdString();
    EXPECT_EQ(set.output().toStdString(), row.told.toStdString());
    EXPECT_EQ(rig.fake.resources(), pages) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(E2E, SetOverABrokenPage, ::testing::ValuesIn(kSetsLeavingAPageBroken), orvtest::CaseName());

}  // namespace
