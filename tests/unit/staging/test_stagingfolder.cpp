// The staging directory belongs to the agent: through the built agent, CLEARSTAGING and STAGE
// empty, stage into and run from a folder the controller names only when it is the agent's own.
// A folder of another user, a folder on a way others can change and the agent's own folders are
// left as they are; in a folder of root's the agent stages in a folder of its own beside what
// others put there, which stays untouched.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>

#include "casename.h"
#include "stagingfolder.h"
#include "stagingrig.h"

namespace {

using orvtest::AgentRun;
using orvtest::StagingRig;

const char kPrecious[] = "precious";

struct Folder {
    const char* name;
    const char* command;
    // Prepares the folder the controller names; gives its path.
    std::function<QString(StagingRig&)> prepare;
    int exitCode;
    const char* printed;
    // The ERROR line that says why the folder is left alone ("%1" the folder, "%2" the test
    // root); "" when the folder is used.
    const char* refusal;
    // What the console tells of a refused folder, and STATUS's next action after the command
    // ("%1", "%2" as above); "" when the folder is used.
    QString told;
    QString nextAction;
};

ORVTEST_PRINT_BY_NAME(Folder)

// A folder of root's with a file in it.
QString rootsFolder(StagingRig& rig, const char* fixed)
{
    rig.root.write(QString(fixed) + "/data", kPrecious);
    return rig.root.file(fixed);
}

// A folder of root's with a file in it, given to the local user.
QString usersFolder(StagingRig& rig, const char* fixed)
{
    const QString folder = rootsFolder(rig, fixed);
    EXPECT_TRUE(orvtest::giveToLocalUser(folder) && orvtest::giveToLocalUser(folder + "/data"));
    return folder;
}

const char kClearFailed[] = "Failed to clear staging directory";
// A folder refused before the step changes anything: the request stays as it was.
const char kNothingChanged[] = "Nothing was changed: put the staging directory right as told, then run the command "
                               "again.";
const char kNameItPlainly[] = "Staging directory %1 must be named as one absolute path without \".\" or \"..\" parts "
                              "and without repeated or trailing \"/\"";
const char kNotPlain[] = "The staging directory [%1] is refused: it is not written as one absolute path without \".\" "
                         "or \"..\" parts and without repeated or trailing \"/\"";
// What to do about a refused folder: another folder, or, for one refused as it stands, that one made
// root's alone.
const QString kChooseAnother = ". Choose another folder: name a folder of root's that nobody else may write into with "
                               "SET STAGINGDIRECTORY=<absolute path>";
const QString kOrMakeItRoots = "; or, when this folder is meant for ORV ZELT alone, make it and every folder on its way "
                               "root's and writable by nobody else (a folder on its way may be sticky, as \"/tmp\"), "
                               "reached without a symbolic link.";
// STATUS's next action after each command, behind what is wrong with the folder: the request's
// own, "Pending" or "Staged" as it was.
const QString kAfterStage =
    " Then: Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or deploy the components";
const QString kAfterClearStaging = kAfterStage;
// A staged request's folder is told by DEPLOY: STATUS names DEPLOY alone.
const QString kAfterDeploy = "Execute \"deploy\" or \"deployreboot\" command to deploy the components";

const QString kOthersFolder = "Staging directory %1 is refused: it belongs to user 65534" + kChooseAnother + kOrMakeItRoots;

const Folder kFolders[] = {
    // A database's folder or a user's home: another user's folder is neither emptied nor staged into.
    {"AnotherUsersFolder", "/clearstaging", [](StagingRig& rig) { return usersFolder(rig, "/var/lib/mysql"); }, 1,
     kClearFailed, "The staging directory [%1] is refused: it belongs to user 65534", kOthersFolder,
     kOthersFolder + kAfterClearStaging},
    {"AUsersHome", "/stage", [](StagingRig& rig) { return usersFolder(rig, "/home/alice"); }, 33, kNothingChanged,
     "The staging directory [%1] is refused: it belongs to user 65534", kOthersFolder, kOthersFolder + kAfterStage},
    // The agent's own executable's folder, as an import may name it.
    {"TheAgentsExecutableFolder", "/stage", [](StagingRig& rig) { return rig.agent.binDir(); }, 33, kNothingChanged,
     "The staging directory [%1] is refused: it lies in the agent's own folder %2/opt/orv/orvzelt",
     "Staging directory %1 is refused: it lies in the agent's own folder %2/opt/orv/orvzelt" + kChooseAnother + ".",
     "Staging directory %1 is refused: it lies in the agent's own folder %2/opt/orv/orvzelt" + kChooseAnother + "."
         + kAfterStage},
    // Root's folder of files: what others put there stays.
    {"RootsFolderOfFiles", "/clearstaging", [](StagingRig& rig) { return rootsFolder(rig, "/srv/data"); }, 0,
     "Cleared Staging directory", "", "", ""},
    {"RootsFolderOfFilesForStage", "/stage", [](StagingRig& rig) { return rootsFolder(rig, "/srv/data"); }, 32,
     "Staged 2 components to", "", "", ""},
    // A user's link and ".." parts: written clean the value names the default folder, while the
    // kernel resolves it into the user's own. The value is refused as it is written.
    {"ThroughAUsersLinkForStage", "/stage", [](StagingRig& rig) { return orvtest::usersLinkedStagingValue(rig.root); },
     33, kNameItPlainly, kNotPlain, kNameItPlainly, kNameItPlainly + kAfterStage},
    {"ThroughAUsersLinkForClearStaging", "/clearstaging",
     [](StagingRig& rig) { return orvtest::usersLinkedStagingValue(rig.root); }, 1, kNameItPlainly, kNotPlain,
     kNameItPlainly, kNameItPlainly + kAfterClearStaging},
    // A local user makes the folder before the administrator names it, or owns a folder on its way:
    // the user could swap the verified engine for its own while STAGE runs.
    {"MadeByAUserInTmp", "/stage",
     [](StagingRig& rig) {
         EXPECT_EQ(orvtest::runAsLocalUser("mkdir", {rig.root.file("/tmp/orvstage")}), 0);
         return rig.root.file("/tmp/orvstage");
     },
     33, kNothingChanged, "The staging directory [%1] is refused: it belongs to user 65534", kOthersFolder,
     kOthersFolder + kAfterStage},
    {"InAUsersFolder", "/stage",
     [](StagingRig& rig) {
         EXPECT_EQ(orvtest::runAsLocalUser("mkdir", {rig.root.file("/tmp/user")}), 0);
         QDir().mkpath(rig.root.file("/tmp/user/stage"));
         return rig.root.file("/tmp/user/stage");
     },
     33, kNothingChanged,
     "The staging directory [%1] is refused: the folder %2/tmp/user on its way belongs to user 65534",
     "Staging directory %1 is refused: the folder %2/tmp/user on its way belongs to user 65534" + kChooseAnother
         + kOrMakeItRoots,
     "Staging directory %1 is refused: the folder %2/tmp/user on its way belongs to user 65534" + kChooseAnother
         + kOrMakeItRoots + kAfterStage},
    {"WritableByTheGroup", "/stage",
     [](StagingRig& rig) {
         QDir().mkpath(rig.root.file("/srv/shared"));
         ::chmod(QFile::encodeName(rig.root.file("/srv/shared")).constData(), 0775);
         return rig.root.file("/srv/shared");
     },
     33, kNothingChanged, "The staging directory [%1] is refused: others may write into it",
     "Staging directory %1 is refused: others may write into it" + kChooseAnother + kOrMakeItRoots,
     "Staging directory %1 is refused: others may write into it" + kChooseAnother + kOrMakeItRoots + kAfterStage},
    {"LinkOnTheWay", "/stage",
     [](StagingRig& rig) {
         QDir().mkpath(rig.root.file("/srv/real/stage"));
         QFile::link(rig.root.file("/srv/real"), rig.root.file("/srv/link"));
         return rig.root.file("/srv/link/stage");
     },
     33, kNothingChanged, "The staging directory [%1] is refused: %2/srv/link is a symbolic link",
     "Staging directory %1 is refused: %2/srv/link is a symbolic link" + kChooseAnother + kOrMakeItRoots,
     "Staging directory %1 is refused: %2/srv/link is a symbolic link" + kChooseAnother + kOrMakeItRoots + kAfterStage},
    // Staged into, then given to the group: DEPLOY says the folder is refused, not that it is missing.
    {"StagedFolderGivenToTheGroupSince", "/deploy",
     [](StagingRig& rig) {
         QDir().mkpath(rig.root.file("/srv/staged"));
         rig.setMember(orvtest::kAgentPage, "StagingDirectory", rig.root.file("/srv/staged"));
         const AgentRun staged = rig.agent.run({"/stage"});
         EXPECT_EQ(staged.exitCode, 32) << staged.output().toStdString();
         ::chmod(QFile::encodeName(rig.root.file("/srv/staged")).constData(), 0775);
         return rig.root.file("/srv/staged");
     },
     45, kNothingChanged, "The staging directory [%1] is refused: others may write into it",
     "Staging directory %1 is refused: others may write into it" + kChooseAnother + kOrMakeItRoots,
     kAfterDeploy},
    {"EmptyFolder", "/stage",
     [](StagingRig& rig) {
         QDir().mkpath(rig.root.file("/srv/empty"));
         return rig.root.file("/srv/empty");
     },
     32, "Staged 2 components to", "", "", ""},
};

const QString kUserAction = "User Action Needed......................: ";

// STATUS's next action.
QString nextAction(StagingRig& rig)
{
    const AgentRun status = rig.agent.run({"/status"});
    EXPECT_EQ(status.exitCode, 0) << status.output().toStdString();
    for (const QString& line : status.output().split('\n')) {
        if (line.startsWith(kUserAction))
            return line.mid(kUserAction.size()).trimmed();
    }
    return QString();
}

class NamedStagingFolder : public ::testing::TestWithParam<Folder>
{
};

// A refused folder is told as what it is, on the console and in STATUS's next action, and that
// advice, followed as it reads (another folder named, the baseline requested again, staged),
// leads on to a staged request.
TEST_P(NamedStagingFolder, IsUsedOnlyWhenItIsTheAgents)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const Folder& c = GetParam();
    StagingRig rig({"Pending", "None"});
    rig.seed({"Pending", rig.addImage("image")});
    orvtest::openToLocalUsers(rig.root);
    const QString folder = c.prepare(rig);
    ASSERT_FALSE(folder.isEmpty());
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
    const int engineCalls = rig.engine.calls().size();

    const AgentRun run = rig.agent.run({c.command});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QString(c.printed).replace("%1", folder))) << run.output().toStdString();
    if (!*c.refusal) {
        if (QFileInfo::exists(folder + "/data") || QString(c.name) != "EmptyFolder") {
            EXPECT_EQ(orvtest::readBytes(folder + "/data"), QByteArray(kPrecious));
        }
        return;
    }
    // Nothing removed, nothing staged, no engine run from it; the reason named at ERROR.
    const QStringList after = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_FALSE(after.contains("x64")) << after.join(' ').toStdString();
    if (QFileInfo::exists(folder + "/data")) {
        EXPECT_EQ(orvtest::readBytes(folder + "/data"), QByteArray(kPrecious));
    }
    EXPECT_EQ(rig.engine.calls().size(), engineCalls);
    EXPECT_TRUE(QFileInfo::exists(rig.agent.binaryPath()));
    const QString usersFolder = rig.root.file(orvtest::kUsersLinkedFolder);
    if (QFileInfo::exists(usersFolder)) {
        EXPECT_EQ(QDir(usersFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"packages"});
    }
    const QString refusal = QString(c.refusal).arg(folder, rig.root.path());
    EXPECT_EQ(rig.agent.log().levelOf(refusal), "[ERROR]") << refusal.toStdString();

    // Told on its own line, before the command's failure, and again as STATUS's next action.
    const QString told = QString(c.told).arg(folder, rig.root.path());
    EXPECT_TRUE(run.output().contains(told + "\n")) << run.output().toStdString();
    EXPECT_EQ(nextAction(rig).toStdString(), c.nextAction.arg(folder, rig.root.path()).toStdString());
    // Followed as it reads: another folder named (a staged set stays where it lies, so that folder
    // is made root's alone instead), then the same command again, which takes the request as it was.
    const QString command(c.command);
    QList<QStringList> follow;
    if (command == "/deploy") {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    } else {
        const QString another = rig.root.file("/srv/another");
        ASSERT_TRUE(QDir().mkpath(another));
        follow << QStringList{"/set", "STAGINGDIRECTORY=" + another};
    }
    follow << QStringList{command};
    for (const QStringList& step : follow) {
        const AgentRun ran = rig.agent.run(step);
        EXPECT_TRUE(ran.exitCode == 0 || ran.exitCode == 32) << step.join(' ').toStdString() << "\n"
                                                             << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), command == "/stage"    ? "Staged"
                                   : command == "/deploy" ? "InstalledPendingReboot"
                                                          : "Pending");
}

ORVTEST_INSTANTIATE_WITH_VARIANTS(Staging, NamedStagingFolder, kFolders, "ThroughAUsersLinkForStage");

// The other way out DEPLOY names for a staged set whose folder became refused: another folder.
// Nothing is read from the refused one; DEPLOY stages the request again in the new folder.
TEST(StagedFolderRefusedSince, AnotherFolderNamedLeadsOnToTheInstallation)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    StagingRig rig({"Pending", "None"});
    rig.seed({"Pending", rig.addImage("image")});
    orvtest::openToLocalUsers(rig.root);
    const QString folder = rig.root.file("/srv/staged");
    ASSERT_TRUE(QDir().mkpath(folder));
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
    ASSERT_EQ(rig.agent.run({"/stage"}).exitCode, 32);
    ASSERT_TRUE(orvtest::giveToLocalUser(folder));
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const AgentRun refused = rig.agent.run({"/deploy"});
    EXPECT_EQ(refused.exitCode, 45) << refused.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    const QString another = rig.root.file("/srv/another");
    ASSERT_TRUE(QDir().mkpath(another));
    const AgentRun set = rig.agent.run({"/set", "STAGINGDIRECTORY=" + another});
    EXPECT_EQ(set.exitCode, 0) << set.output().toStdString();
    EXPECT_TRUE(set.output().contains("Staged components not moved from the refused folder " + folder +
                                      ": DEPLOY stages the request again\n"))
        << set.output().toStdString();
    const AgentRun deployed = rig.agent.run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, 32) << deployed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    // The user's folder is as it was: nothing read, moved or removed.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

}  // namespace

namespace {

// The one form of a staging directory's path: what is checked is what the kernel resolves.
TEST(StagingFolderPath, IsTakenOnlyInItsOneForm)
{
    const struct {
        const char* path;
        bool canonical;
    } rows[] = {
        {"/srv/stage", true},
        {"/srv/orv staging/deep", true},
        {"/srv/.stage/..data", true},
        {"/srv/stage/", false},
        {"/srv//stage", false},
        {"//srv/stage", false},
        {"/srv/./stage", false},
        {"/srv/x/../stage", false},
        {"/tmp/u/lnk/../../../opt/orv/orvzelt/stagingdirectory", false},
        {"/srv/stage/.", false},
        {"/srv/stage/..", false},
        {"srv/stage", false},
        {"/", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CStagingFolder::isCanonicalPath(row.path), row.canonical) << row.path;
}

}  // namespace
