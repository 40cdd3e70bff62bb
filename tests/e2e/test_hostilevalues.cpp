// Settings that a shell would take apart (quotes, command substitutions, ";", blanks, a leading
// "-") reach the programs the agent runs as single arguments, or are refused: a marker file that
// any shell running them would make never appears.

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <functional>

#include "e2etest.h"

namespace {

class HostileValue : public EndToEnd
{
protected:
    QString marker() const { return rig.root.file("/MARK"); }
    // A value that makes the marker in a shell by three ways, with quotes and blanks around.
    QString hostile(const QString& lead = QString()) const
    {
        return lead + QStringLiteral("a'b\"c $(touch %1) `touch %1`; touch %1 #").arg(marker());
    }
};

using HostileValueVariants = HostileValue;  // the same road with other values

TEST_F(HostileValueVariants, RebootMessagesReachShutdownAsOneWarningText)
{
    const struct {
        const char* lead;
        QStringList tail;  // the arguments after "-r" and the delay
    } rows[] = {
        {"", {}},
        // Read as an option, a message "-P ..." would power the host off instead.
        {"-P ", {"--"}},
    };
    for (const auto& row : rows) {
        const QString message = hostile(row.lead);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstalledPendingReboot");
        rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp());
        rig.setMember(orvtest::kSettingsPage, "RebootOptions",
                      QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", message}, {"DelaySeconds", 60}});
        orvtest::writeBytes(rig.root.file("/hosttools.log"), QByteArray());
        const orvtest::AgentRun ran = run({"/activate"}, "yes\n");
        EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
        QStringList expected{"-r", "+1"};
        expected << row.tail << message;
        EXPECT_EQ(shutdownCalls(), QStringList{"shutdown [" + expected.join("] [") + "]"});
    }
    EXPECT_FALSE(QFile::exists(marker()));
}

TEST_F(HostileValueVariants, AStagingDirectoryIsOneFolderForEveryProgram)
{
    const QString folder = rig.root.file("/st age") + hostile().remove('/').prepend('/');
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
    const orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    rig.stagingDir = folder;
    EXPECT_TRUE(QFile::exists(rig.ownFolder() + "/x64/orvmavo_bin_x64"));
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    EXPECT_EQ(installs.first()["program"].toString(), rig.ownFolder() + "/x64/orvmavo_bin_x64");
    EXPECT_EQ(installs.first()["cwd"].toString(), rig.ownFolder() + "/x64");
    EXPECT_FALSE(QFile::exists(marker()));
}

TEST_F(HostileValueVariants, ABaselineUrlPathIsStoredAsItIsOrRefused)
{
    const struct {
        QString path;
        bool taken;
    } rows[] = {
        {hostile().remove('/').remove(' '), true},
        {hostile().remove('/'), false},  // blanks end the value on the command line
    };
    for (const auto& row : rows) {
        const QString url = "http://10.0.0.5/baselines/" + row.path + ".iso";
        const orvtest::AgentRun ran = run({"/set", "BASELINEURI=" + url});
        EXPECT_EQ(ran.exitCode == OK, row.taken) << ran.output().toStdString();
        EXPECT_EQ(rig.settings()["UriBaseline"].toString() == url, row.taken);
    }
    EXPECT_EQ(toolRunFault(), "");
    EXPECT_FALSE(QFile::exists(marker()));
}

TEST_F(HostileValueVariants, AKeyFolderIsOneArgumentOrRefused)
{
    // The package manager's own settings come from a HOME inside the root.
    rig.root.write("/home/.rpmmacros", "%_dbpath " + QFile::encodeName(rig.root.file("/home/rpmdb")) + "\n");
    rig.agent.setEnv("HOME", rig.root.file("/home"));
    const QDir foreign(QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/gpg/foreign"));
    const struct {
        QString folder;
        bool taken;
    } rows[] = {
        {rig.root.file("/-keys") + hostile().remove('/').remove(' '), true},
        {rig.root.file("/-keys ") + hostile().remove('/'), false},  // blanks end the value on the command line
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(QDir().mkpath(row.folder));
        for (const QString& key : foreign.entryList({"*.pub"}, QDir::Files))
            ASSERT_TRUE(QFile::copy(foreign.filePath(key), row.folder + "/" + key));
        const orvtest::AgentRun ran = run({"/importkeys", "dir=" + row.folder});
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode == 0, row.taken) << ran.output().toStdString();
        EXPECT_EQ(QFile::exists(row.folder + "/outfile.txt"), row.taken);
    }
    EXPECT_FALSE(QFile::exists(marker()));
}

TEST_F(HostileValueVariants, TaskProgramNamesAreRefusedOrNameOneBlobNamespace)
{
    const QString agentTasks = orvtest::kAgentPage + "/tasksettings";
    const QString applianceTasks = "/rest/v1/Providers/1/orvserversettings/tasksettings";
    // Made in the working folder of whatever shell ran the name: the root, or a folder in it.
    const QString mark = "MARK";
    const struct {
        const char* name;
        QString programName;
        const char* messageId;
        QString listed;  // the blob namespace listed, as one argument; empty: none is
    } rows[] = {
        {"quotes", "cfg/x/a'b\"c", "InvalidConfigureScript", {}},
        {"command substitution", "cfg/x/$(touch${IFS}" + mark + ")", "InvalidConfigureScript", {}},
        {"backticks", "cfg/x/`touch " + mark + "`", "InvalidConfigureScript", {}},
        {"a second command", "cfg/x/biosActuatorZIP;touch " + mark, "InvalidConfigureScript", {}},
        {"blanks", "cfg/x/biosActuatorZIP touch " + mark, "InvalidConfigureScript", {}},
        // Read as python's option, this name would be run as python code.
        {"leading dash", "cfg/x/-c__import__('os').mknod('" + mark + "')", "InvalidConfigureScript", {}},
        {"namespace", "cfg/$(touch${IFS}" + mark + ");a'b`x`/biosActuatorZIP", "ScriptReadFromBlobFailed",
         "$(touch${IFS}" + mark + ");a'b`x`"},
    };
    rig.agent.setEnv("CINDRA", "1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject pending{{"TaskState", "Pending"}, {"MessageID", ""}};
        const QJsonObject task{
            {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}, {"Order", 1},
                                                                        {"ProgramName", row.programName}}},
                                       {"TaskResults", pending}}}};
        rig.fake.setResource(applianceTasks, QJsonObject{{"TaskSettings", QJsonArray{task}}});
        rig.fake.clearCalls();

        const orvtest::AgentRun ran = run({"/configure", "options=BIOS"});
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        EXPECT_EQ(ran.exitCode, GENERAL_FAILURE) << ran.output().toStdString();
        EXPECT_TRUE(ran.output().contains(QString(row.messageId) + "\n")) << ran.output().toStdString();
        const QJsonObject failed{{"TaskState", "Failed"}, {"MessageID", row.messageId}};
        for (const QString& page : {agentTasks, applianceTasks}) {
            const QJsonObject properties = rig.page(page)["TaskSettings"].toArray().at(0)["Properties"].toObject();
            EXPECT_EQ(properties["TaskResults"].toObject(), failed) << page.toStdString();
            EXPECT_EQ(properties["BaselineSettings"]["ProgramName"].toString(), row.programName);
        }
        QStringList listed;
        for (const QJsonObject& call : rig.fake.calls("orvgooey")) {
            const QStringList argv = orvtest::argvOf(call);
            if (argv.contains("--list"))
                listed << argv.value(argv.indexOf("--namespace") + 1);
            else
                EXPECT_EQ(call["namespace"].toString(), "tmp") << "only the offline logs are written";
        }
        EXPECT_EQ(listed, row.listed.isEmpty() ? QStringList() : QStringList{row.listed});
        EXPECT_EQ(toolRunFault(), "");
    }
    QDirIterator found(rig.root.path(), {mark}, QDir::AllEntries | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    EXPECT_FALSE(found.hasNext()) << found.next().toStdString();
}

}  // namespace

namespace {

using HeldCredentials = EndToEnd;

// A password the address rule cannot bound in free text (a blank, a quote, "/" and "#"), held in
// the stored baseline address (percent-encoded there), reaches neither the log nor the console
// when a failed tool run repeats it without its address: as it is, JSON-escaped, percent-encoded
// in part or whole, as HTML character references, or in its Basic authorization form (of
// "user:password" and of the password alone, inside a JSON member too).
TEST_F(HeldCredentials, AStoredPasswordNeverReachesTheLogInAnyForm)
{
    rig.setMember(orvtest::kSettingsPage, "UriBaseline",
                  "http://ops:Quoted%20pa55%22w%2Frd%239@10.0.0.5/baselines/base.iso");
    rig.fake.addFault(QJsonObject{
        {"cmd", "rawpatch"},
        {"path", orvtest::kSettingsPage},
        {"times", 1},
        {"raw_stdout",
         "[500] Internal Server Error\n{\"error\": \"login ops/Quoted pa55\\\"w\\/rd#9 refused\", "
         "\"retry\": \"Quoted pa55\\\"w/rd#9\",\n"
         " \"auth\": \"Basic b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ==\", \"alone\": \"UXVvdGVkIHBhNTUidy9yZCM5\",\n"
         " \"page\": \"<b>Quoted&#32;pa55&quot;w&#x2F;rd&num;9</b>\", \"form\": \"Qu%6Fted pa55%22w/rd%239\"}"},
        {"stderr", "> sent user=ops&pass=Quoted%20pa55%22w%2Frd%239 and pass=Quoted+pa55%22w%2frd%239\n"
                   "< echo Quoted pa55\"w/rd#9 auth=b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ&x=1"}});
    const orvtest::AgentRun ran = run({"/stage"});
    ASSERT_TRUE(ran.finished);
    const QString log = rig.agent.log().text();
    for (const char* line :
         {"{\"error\": \"login ops/**** refused\", \"retry\": \"****\",\n",
          "\"auth\": \"Basic ****\", \"alone\": \"****\",\n", "\"page\": \"<b>****</b>\", \"form\": \"****\"}\n",
          "> sent user=ops&pass=**** and pass=****\n", "< echo **** auth=****&x=1\n"})
        EXPECT_TRUE(log.contains(line)) << line << log.toStdString();
    for (const char* piece : {"pa55", "rd#9", "%2Frd", "%2frd", "b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ",
                              "UXVvdGVkIHBhNTUidy9yZCM5", "&#x2F;rd", "Qu%6Fted"}) {
        EXPECT_FALSE(log.contains(piece)) << piece;
        EXPECT_FALSE(ran.output().contains(piece)) << piece;
    }
}

// A failed answer read as JSON: an address member whose password the rule for free text cannot
// bound (a quote and a "/", a blank and a "/"), of an address the agent has not read, is logged
// masked by the member's own bounds.
TEST_F(HeldCredentials, AFailedAnswersAddressMembersAreLoggedMasked)
{
    rig.agent.seedSecret("it's/x");
    rig.agent.seedSecret("a b/c");
    rig.fake.addFault(QJsonObject{
        {"cmd", "rawpatch"},
        {"path", orvtest::kSettingsPage},
        {"times", 1},
        {"raw_stdout", "[500] Internal Server Error\n{\"UriBaseline\": \"http://ops:it's/x@10.0.0.5/b.iso\",\n"
                       " \"links\": [{\"next\": \"https://ops:a b/c@10.0.0.5/b.iso\"}]}"}});
    const orvtest::AgentRun ran = run({"/stage"});
    ASSERT_TRUE(ran.finished);
    const QString log = rig.agent.log().text();
    for (const char* line : {"{\"UriBaseline\": \"http://****@10.0.0.5/b.iso\",\n",
                             "\"links\": [{\"next\": \"https://****@10.0.0.5/b.iso\"}]}\n"})
        EXPECT_TRUE(log.contains(line)) << line << log.toStdString();
}

}  // namespace
