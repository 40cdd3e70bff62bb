// Folders that someone else named or could have made first: the engine's work folder in "/tmp",
// which a local user may make before root's engine runs, and a staging folder that the controller
// names. The engine runs only beside a work folder of root's (another user's is kept aside), whose
// reports are read through the folder that was checked; in a staging folder only the agent's own
// folder is ever staged into, moved or removed.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include "e2etest.h"

namespace {

const QString kReport = QStringLiteral("ORVMAVO_Combined_Report_20240101120000.xml");
// A report that would stage the image's firmware, as a user would write it.
const QByteArray kUsersReport =
    "<combinedreport><updatetobeappliedreport><system><needs_install><component>"
    "<filename>orvfw-nic-1.0.0.zvexe</filename><name>NIC Firmware</name><typeofcomponent>Firmware</typeofcomponent>"
    "</component></needs_install></system></updatetobeappliedreport></combinedreport>";

// A folder's entries, hidden ones included, in name order.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class FoldersOfOthers : public EndToEnd
{
protected:
    QString workFolder() const { return rig.root.file("/tmp/ORVMAVO"); }
    static mode_t modeOf(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
    }
    static uid_t ownerOf(const QString& path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : 65535;
    }
};

// The agent makes the engine's work folder, root's alone, before the engine's first run, and starts
// the engine by its own name in the agent's own staging folder. A work folder another user made
// first is moved aside, kept under a name that says whose it was and named at WARN; the agent makes
// its own, and STAGE and DEPLOY run as they would without it.
TEST_F(FoldersOfOthers, AnEngineWorkFolderOfAnotherUserIsKeptAside)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const orvtest::AgentRun staged = run({"/stage"});
    ASSERT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(ownerOf(workFolder()), 0u);
    EXPECT_EQ(modeOf(workFolder()) & 07777, 0755u);
    for (const QJsonObject& call : rig.engine.calls()) {
        if (call["form"].toString() == "gatherlogs")
            continue;
        EXPECT_EQ(call["program"].toString(), rig.ownFolder() + "/x64/orvmavo_bin_x64");
        EXPECT_EQ(call["cwd"].toString(), rig.ownFolder() + "/x64");
    }

    orvtest::openToLocalUsers(rig.root);
    const struct {
        const char* command;
        const char* stateBefore;
        const char* stateAfterwards;
    } rows[] = {
        {"/deploy", "Staged", "InstalledPendingReboot"},
        {"/stage", "Staged", "Staged"},
        {"/deploy", "Pending", "InstalledPendingReboot"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.stateBefore);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.stateBefore);
        for (const QString& aside : QDir(rig.root.file("/tmp")).entryList({"ORVMAVO.*"}, QDir::Dirs))
            ASSERT_TRUE(QDir(rig.root.file("/tmp/" + aside)).removeRecursively());
        ASSERT_TRUE(QDir(workFolder()).removeRecursively());
        ASSERT_EQ(orvtest::runAsNobody("mkdir -p " + orvtest::shellQuote(workFolder() + "/localhost")
                                       + " && echo mine > " + orvtest::shellQuote(workFolder() + "/localhost/note")),
                  0);
        rig.engine.clearCalls();

        const orvtest::AgentRun ran = run({row.command});
        EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), row.stateAfterwards);
        const QStringList aside = QDir(rig.root.file("/tmp")).entryList({"ORVMAVO.*"}, QDir::Dirs);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(QRegularExpression("^ORVMAVO\\.user-65534-nobody\\.[0-9a-f]{8}$").match(aside.first()).hasMatch())
            << aside.first().toStdString();
        const QString kept = rig.root.file("/tmp/" + aside.first());
        EXPECT_EQ(ownerOf(kept), orvtest::kNobody);
        EXPECT_EQ(orvtest::readBytes(kept + "/localhost/note"), "mine\n");
        const QString warned = "The engine's work folder " + workFolder()
                               + " (owner: user 65534 (nobody)) was not root's alone (it belongs to user 65534): it is "
                                 "kept as "
                               + kept + ", and ORV ZELT makes its own";
        EXPECT_EQ(rig.agent.log().levelOf(warned), "[WARN]");
        EXPECT_EQ(ownerOf(workFolder()), 0u);
        EXPECT_FALSE(rig.engine.calls().isEmpty());
        if (QString(row.command) == "/deploy")
            waitForInstallation();
    }
}

// A work folder that is refused (on a way that others may change) fails the management appliance's
// request too, with the same message id: the appliance sees why its request does not go on.
TEST_F(FoldersOfOthers, TheAppliancesRequestFailsOnARefusedWorkFolder)
{
    orvtest::openToLocalUsers(rig.root);
    ASSERT_EQ(::chmod(QFile::encodeName(rig.root.file("/tmp")).constData(), 0777), 0);
    rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", rig.settings()["UriBaseline"].toString());
    rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
    rig.setMember(orvtest::kApplianceRequestPage, "ApplianceUri", "https://halvex.example.net");
    rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});

    const orvtest::AgentRun refused = run({"/stage"});
    EXPECT_EQ(refused.exitCode, ORVMAVOExecutionError) << refused.output().toStdString();
    EXPECT_EQ(agentPage()["OperationRequestor"].toString(), "ORVHalvex");
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(rig.messageId(), "ORVMAVOExecutionError");
    const QJsonObject installState = rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject();
    EXPECT_EQ(installState["State"].toString(), "StageFailed");
    EXPECT_EQ(installState["MessageID"].toString(), "ORVMAVOExecutionError");
    EXPECT_EQ(engineForms(), QStringList());
}

// The offline road of the report's read, which the adapter's own test shows in the test process,
// and SET's and STAGE's leaving of another program's files in more kinds of folder: development tree
// only.
using FoldersOfOthersVariants = FoldersOfOthers;

// Offline the engine may leave its report in the work folder's "localhost". It is read through the
// work folder the agent made and checked before the engine ran: a local user can put nothing there,
// and what is missing there is missing, even when a folder with a report stands at the name later.
TEST_F(FoldersOfOthersVariants, TheOfflineReportIsReadThroughTheWorkFolderThatWasChecked)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    rig.agent.setEnv("CINDRA", "1");
    orvtest::SeededRequest request;
    request.uriBaseline = rig.addOfflineImage();
    rig.seed(request);
    rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline");
    orvtest::openToLocalUsers(rig.root);
    // The engine leaves no report, and waits until the test has tried its swaps.
    rig.engine.set("inventory", "report_count", 0);
    const QString swapped = rig.root.file("/swapped");
    rig.engine.holdUntil("inventory", swapped);

    const qint64 agent = rig.agent.start({"/stage"}, rig.root.file("/stage.out"));
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("inventory").isEmpty(); }));
    EXPECT_EQ(ownerOf(workFolder()), 0u);
    const QString mine = rig.root.file("/tmp/mine");
    EXPECT_NE(orvtest::runAsNobody("mkdir " + orvtest::shellQuote(workFolder() + "/localhost")), 0);
    EXPECT_NE(orvtest::runAsNobody("mkdir -p " + orvtest::shellQuote(mine + "/localhost") + " && mv -T "
                                   + orvtest::shellQuote(mine) + " " + orvtest::shellQuote(workFolder())),
              0);
    // Stronger than any user: the checked folder moved aside, another one with a report in its place.
    ASSERT_TRUE(QDir().rename(workFolder(), workFolder() + ".checked"));
    rig.root.write("/tmp/ORVMAVO/localhost/" + kReport, kUsersReport);
    rig.root.write("/swapped", "");
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));

    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(rig.messageId(), "ORVMAVOInventoryFailed");
    const orvtest::LogFile log = rig.agent.log();
    EXPECT_TRUE(log.contains("The combined report xml file does not exists in " + rig.ownFolder() + "\n"));
    EXPECT_FALSE(log.contains("Reading the report xml file " + workFolder() + "/localhost/" + kReport));
    EXPECT_FALSE(QFileInfo::exists(rig.ownFolder() + "/orvfw-nic-1.0.0.zvexe"));
}

// A folder the controller names that stood there before (an empty system folder) keeps everything
// but the agent's own folder: SET, leaving it with a staged request, takes that folder alone along
// (copied, then removed there); leaving a folder the agent made, SET leaves it too.
TEST_F(FoldersOfOthers, SetLeavesTheNamedFolderAndMovesItsOwnFolderAlone)
{
    const QString system = rig.root.file("/var/empty/sshd");
    ASSERT_TRUE(QDir().mkpath(system));
    ASSERT_TRUE(QDir().mkpath(rig.root.file("/srv")));
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", system);
    rig.stagingDir = system;
    const orvtest::AgentRun staged = run({"/stage"});
    ASSERT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    rig.root.write("/var/empty/sshd/someservice/state.db", "a service's state");
    rig.root.write("/var/empty/sshd/admin-notes.txt", "an administrator's notes");

    const QString made = rig.root.file("/srv/new");
    const orvtest::AgentRun away = run({"/set", "STAGINGDIRECTORY=" + made});
    EXPECT_EQ(away.exitCode, OK) << away.output().toStdString();
    EXPECT_TRUE(away.output().startsWith("Previous staging directory " + system
                                         + " left in place, without ORV ZELT's own folder\n"))
        << away.output().toStdString();
    EXPECT_EQ(entriesOf(system), (QStringList{"admin-notes.txt", "someservice"}));
    EXPECT_EQ(orvtest::readBytes(system + "/someservice/state.db"), "a service's state");
    rig.stagingDir = made;
    EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/orvfw-nic-1.0.0.zvexe")) << "the staged components moved";

    const orvtest::AgentRun again = run({"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/other")});
    EXPECT_EQ(again.exitCode, OK) << again.output().toStdString();
    EXPECT_TRUE(again.output().startsWith("Previous staging directory " + made
                                          + " left in place, without ORV ZELT's own folder\n"))
        << again.output().toStdString();
    EXPECT_EQ(entriesOf(made), QStringList());
    EXPECT_TRUE(QFileInfo(system).isDir());
}

// An empty folder of root's that the controller names (a fresh virtualisation host's image folder)
// stays another program's: what arrives there after a first STAGE that failed outlives a later
// STAGE, CLEARSTAGING and SET naming the old folder back, which touch only the agent's own folder.
TEST_F(FoldersOfOthersVariants, AControllerNamedFolderKeepsWhatArrivesLater)
{
    const QString images = rig.root.file("/var/lib/libvirt/images");
    const QString own = rig.stagingDir;
    ASSERT_TRUE(QDir().mkpath(images));
    ASSERT_EQ(::chmod(QFile::encodeName(images).constData(), 0700), 0);
    const QString baseline = rig.settings()["UriBaseline"].toString();
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", images);
    rig.setMember(orvtest::kSettingsPage, "UriBaseline", "None");
    const orvtest::AgentRun first = run({"/stage"});
    ASSERT_EQ(first.exitCode, InvalidBaselineUri) << first.output().toStdString();
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", own);
    rig.root.write("/var/lib/libvirt/images/guest1.qcow2", "a guest's disk");
    rig.root.write("/var/lib/libvirt/images/pool/guest2.raw", "another guest's disk");

    rig.setMember(orvtest::kAgentPage, "StagingDirectory", images);
    rig.stagingDir = images;
    rig.setMember(orvtest::kSettingsPage, "UriBaseline", baseline);
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    const QString ownFolder = QFileInfo(rig.ownFolder()).fileName();
    EXPECT_EQ(entriesOf(images), (QStringList{"guest1.qcow2", ownFolder, "pool"}));
    EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/x64/orvmavo_bin_x64")) << "staged in its own folder";

    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.exitCode, OK) << cleared.output().toStdString();
    EXPECT_EQ(cleared.output(), "Cleared Staging directory\n");
    EXPECT_EQ(entriesOf(images), (QStringList{"guest1.qcow2", ownFolder, "pool"}));
    EXPECT_EQ(entriesOf(rig.ownFolder()), QStringList());

    const orvtest::AgentRun back = run({"/set", "STAGINGDIRECTORY=" + own});
    EXPECT_EQ(back.exitCode, OK) << back.output().toStdString();
    EXPECT_TRUE(back.output().startsWith("Previous staging directory " + images
                                         + " left in place, without ORV ZELT's own folder\n"))
        << back.output().toStdString();
    EXPECT_EQ(entriesOf(images), (QStringList{"guest1.qcow2", "pool"}));
    EXPECT_EQ(orvtest::readBytes(images + "/guest1.qcow2"), "a guest's disk");
    EXPECT_EQ(orvtest::readBytes(images + "/pool/guest2.raw"), "another guest's disk");
}

// Another program's files in a folder the agent staged into, whatever their names (a local
// repository's packages among them), stay when SET leaves the folder, also when the agent made it.
TEST_F(FoldersOfOthersVariants, SetLeavesWhatAnotherProgramPutIntoAFolder)
{
    const struct {
        const char* name;
        const char* folder;
        bool madeByTheAgent;
        // What the other program puts there after the agent staged into it.
        QStringList othersFiles;
        QStringList left;
    } rows[] = {
        {"made by the agent", "/srv/made", true, {"backups/db.dump"}, {"backups"}},
        {"a local repository", "/srv/repo", false,
         {"local-tool-1.0-1.x86_64.rpm", "bp-local.xml", "repodata/repomd.xml"},
         {"bp-local.xml", "local-tool-1.0-1.x86_64.rpm", "repodata"}},
    };
    ASSERT_TRUE(QDir().mkpath(rig.root.file("/srv")));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = rig.root.file(row.folder);
        if (row.madeByTheAgent) {
            rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
            const orvtest::AgentRun named = run({"/set", "STAGINGDIRECTORY=" + folder});
            ASSERT_EQ(named.exitCode, OK) << named.output().toStdString();
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
            rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
        }
        rig.stagingDir = folder;
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
        stage();
        for (const QString& file : row.othersFiles)
            rig.root.write(QString(row.folder) + "/" + file, "another program's");

        const QString next = rig.root.file(QString(row.folder) + "-next");
        const orvtest::AgentRun away = run({"/set", "STAGINGDIRECTORY=" + next});
        EXPECT_EQ(away.exitCode, OK) << away.output().toStdString();
        EXPECT_TRUE(away.output().startsWith("Previous staging directory " + folder
                                             + " left in place, without ORV ZELT's own folder\n"))
            << away.output().toStdString();
        EXPECT_EQ(entriesOf(folder), row.left);
        for (const QString& file : row.othersFiles)
            EXPECT_EQ(orvtest::readBytes(folder + "/" + file), "another program's") << file.toStdString();
        rig.stagingDir = next;
        EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/orvfw-nic-1.0.0.zvexe")) << "the staged components moved";
        rig.setMember(orvtest::kAgentPage, "StagingDirectory", next);
    }
}

}  // namespace

namespace {

// A folder of another program's that bears the name of one the agent fills while it stages, and a
// file at the name of the engine's input file, stay with what that program put there: STAGE and
// CLEARSTAGING work only in the agent's own folder.
TEST_F(FoldersOfOthers, StageLeavesAnotherProgramsFilesOfTheAgentsNames)
{
    const QString repo = rig.root.file("/srv/repo");
    rig.root.write("/srv/repo/swpackages/README.txt", "another program's");
    rig.root.write("/srv/repo/inputfile.txt", "another program's");
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", repo);
    rig.stagingDir = repo;

    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(entriesOf(repo + "/swpackages"), QStringList{"README.txt"});
    EXPECT_EQ(orvtest::readBytes(repo + "/inputfile.txt"), "another program's");
    const QString own = QFileInfo(rig.ownFolder()).fileName();

    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.exitCode, OK) << cleared.output().toStdString();
    EXPECT_EQ(entriesOf(repo), (QStringList{"inputfile.txt", own, "swpackages"}));
    EXPECT_EQ(entriesOf(repo + "/" + own), QStringList()) << "nothing of the agent's is left";
    EXPECT_EQ(entriesOf(repo + "/swpackages"), QStringList{"README.txt"});
}

}  // namespace
