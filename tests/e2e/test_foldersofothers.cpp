// Folders that someone else named or could have made first: the engine's work folder in "/tmp",
// which a local user may make before root's engine runs, and a staging folder that the controller
// names. The engine runs only beside a work folder of root's, whose reports are read through the
// folder that was checked; a staging folder goes only when the agent made it.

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

// The agent makes the engine's work folder, root's alone, before the engine's first run, and names
// the engine through the staging folder it checked. A work folder another user made first runs no
// engine, nor its log script: STAGE and DEPLOY end with 41, naming the folder, its owner and what
// to do, and the step the request is due for fails as any failure of it does (its failed twin with
// the code's message id), the staged set as it was; done as the refusal says, the command runs.
TEST_F(FoldersOfOthers, AnEngineWorkFolderOfAnotherUserRunsNoEngine)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const orvtest::AgentRun staged = run({"/stage"});
    ASSERT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(ownerOf(workFolder()), 0u);
    EXPECT_EQ(modeOf(workFolder()) & 07777, 0755u);
    const QRegularExpression byDescriptor("^/proc/self/fd/\\d+/orvmavo_bin_x64$");
    for (const QJsonObject& call : rig.engine.calls()) {
        if (call["form"].toString() == "gatherlogs")
            continue;
        EXPECT_TRUE(byDescriptor.match(call["program"].toString()).hasMatch())
            << call["program"].toString().toStdString();
        EXPECT_EQ(call["cwd"].toString(), rig.stagingDir + "/x64");
    }

    orvtest::openToLocalUsers(rig.root);
    const QString uri = rig.settings()["UriBaseline"].toString();
    const QString refusal = "ORV MAVO is not run: its work folder " + workFolder()
                            + " (owner: user 65534 (nobody)) is refused: it belongs to user 65534. While user 65534 "
                              "(nobody) keeps "
                            + workFolder() + ", the agent cannot run ORV MAVO: stop what that user runs there, remove "
                            + workFolder()
                            + ", then run the command again; the agent makes it anew as a folder of root's that "
                              "nobody else may write.\n";
    const struct {
        const char* command;
        const char* stateBefore;
        const char* told;
        const char* failedState;
        const char* stateAfterwards;
    } rows[] = {
        {"/deploy", "Staged", "Deploy Failed", "InstallFailed", "InstalledPendingReboot"},
        {"/stage", "Staged", "Staging Failed", "StageFailed", "Staged"},
        {"/deploy", "Pending", "Staging Failed", "StageFailed", "InstalledPendingReboot"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.stateBefore);
        rig.setMember(orvtest::kSettingsPage, "RequestStatus", row.stateBefore);
        const QStringList stagedSet = rig.stagedEntries();
        ASSERT_TRUE(QDir(workFolder()).removeRecursively());
        ASSERT_EQ(orvtest::runAsNobody("mkdir -p " + orvtest::shellQuote(workFolder() + "/localhost")), 0);
        rig.fake.clearCalls();
        rig.engine.clearCalls();

        const orvtest::AgentRun refused = run({row.command});
        EXPECT_EQ(refused.exitCode, ORVMAVOExecutionError) << refused.output().toStdString();
        EXPECT_TRUE(refused.output().endsWith(refusal + row.told
                                              + ": request the baseline again (set baselineuri=<uri>; for a request "
                                                "of the management appliance, apply its server profile again) before "
                                                "the command runs again.\n"))
            << refused.output().toStdString();
        EXPECT_EQ(rig.agent.log().levelOf(refusal.chopped(1)), "[ERROR]");
        EXPECT_EQ(rig.requestStatus(), row.failedState);
        EXPECT_EQ(rig.messageId(), "ORVMAVOExecutionError");
        EXPECT_EQ(stateWrites(), QStringList({"MessageID=ORVMAVOExecutionError", QString("RequestStatus=") + row.failedState}));
        EXPECT_EQ(rig.stagedEntries(), stagedSet);
        EXPECT_EQ(engineForms(), QStringList()) << "not even its log script";
        EXPECT_EQ(ownerOf(workFolder()), orvtest::kNobody) << "left as it is";

        // As the refusal says, the request asked for again.
        ASSERT_TRUE(QDir(workFolder()).removeRecursively());
        const orvtest::AgentRun set = run({"/set", "BASELINEURI=" + uri});
        ASSERT_EQ(set.exitCode, OK) << set.output().toStdString();
        if (QString(row.stateBefore) == "Staged") {
            const orvtest::AgentRun stage = run({"/stage"});
            ASSERT_EQ(stage.exitCode, Success) << stage.output().toStdString();
        }
        const orvtest::AgentRun again = run({row.command});
        EXPECT_EQ(again.exitCode, Success) << again.output().toStdString();
        EXPECT_EQ(rig.requestStatus(), row.stateAfterwards);
        EXPECT_EQ(ownerOf(workFolder()), 0u);
        if (QString(row.command) == "/deploy")
            waitForInstallation();
    }
}

// The management appliance's request fails too, with the same message id: the appliance sees why
// its request does not go on.
TEST_F(FoldersOfOthers, TheAppliancesRequestFailsOnARefusedWorkFolder)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    orvtest::openToLocalUsers(rig.root);
    ASSERT_EQ(orvtest::runAsNobody("mkdir -p " + orvtest::shellQuote(workFolder())), 0);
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

// The offline road of the report's read, which the adapter's own test shows in the test process.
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
    EXPECT_TRUE(log.contains("The combined report xml file does not exists in " + rig.stagingDir + "\n"));
    EXPECT_FALSE(log.contains("Reading the report xml file " + workFolder() + "/localhost/" + kReport));
    EXPECT_FALSE(QFileInfo::exists(rig.stagingDir + "/orvfw-nic-1.0.0.zvexe"));
}

// A staging folder that stood there before the agent used it (an empty system folder the
// controller named) is emptied of what the agent put there and left standing, with what others put
// there since, which SET names; only one the agent made goes.
TEST_F(FoldersOfOthers, SetRemovesOnlyAStagingFolderTheAgentMade)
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
    EXPECT_TRUE(away.output().contains("Previous staging directory " + system
                                       + " emptied of what ORV ZELT put there and left in place\nStaging directory "
                                       + system
                                       + " keeps what ORV ZELT did not put there: admin-notes.txt, someservice\n"))
        << away.output().toStdString();
    EXPECT_TRUE(QFileInfo(system).isDir());
    EXPECT_EQ(QDir(system).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"admin-notes.txt", "someservice"}));
    EXPECT_EQ(orvtest::readBytes(system + "/someservice/state.db"), "a service's state");
    EXPECT_TRUE(QFileInfo::exists(made + "/orvfw-nic-1.0.0.zvexe")) << "the staged components moved";

    const orvtest::AgentRun again = run({"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/other")});
    EXPECT_EQ(again.exitCode, OK) << again.output().toStdString();
    EXPECT_TRUE(again.output().contains("Previous staging directory " + made + " deleted\n"))
        << again.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(QFileInfo(system).isDir());
}

// A folder's entries, hidden ones included, in name order.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// An empty folder of root's that the controller names (a fresh virtualisation host's image folder)
// stays another program's: what arrives there after a first STAGE that failed outlives a later
// STAGE, CLEARSTAGING and SET naming the old folder back, which remove only what the agent put
// there and name the rest at WARN.
TEST_F(FoldersOfOthers, AControllerNamedFolderKeepsWhatArrivesLater)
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

    const QString keeps =
        "Staging directory " + images + " keeps what ORV ZELT did not put there: guest1.qcow2, pool\n";
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", images);
    rig.setMember(orvtest::kSettingsPage, "UriBaseline", baseline);
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_TRUE(staged.output().contains(keeps)) << staged.output().toStdString();
    EXPECT_EQ(rig.agent.log().levelOf(keeps.trimmed()), "[WARN]");
    EXPECT_TRUE(QFileInfo::exists(images + "/x64/orvmavo_bin_x64")) << "staged beside the guests' disks";

    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.exitCode, OK) << cleared.output().toStdString();
    EXPECT_EQ(cleared.output(), keeps + "Cleared Staging directory\n");
    EXPECT_EQ(entriesOf(images), (QStringList{"guest1.qcow2", "pool"}));

    const orvtest::AgentRun back = run({"/set", "STAGINGDIRECTORY=" + own});
    EXPECT_EQ(back.exitCode, OK) << back.output().toStdString();
    EXPECT_TRUE(back.output().startsWith("Previous staging directory " + images
                                         + " emptied of what ORV ZELT put there and left in place\n" + keeps))
        << back.output().toStdString();
    EXPECT_EQ(entriesOf(images), (QStringList{"guest1.qcow2", "pool"}));
    EXPECT_EQ(orvtest::readBytes(images + "/guest1.qcow2"), "a guest's disk");
    EXPECT_EQ(orvtest::readBytes(images + "/pool/guest2.raw"), "another guest's disk");
}

// A folder the agent made because it was missing, and that another program uses afterwards, is no
// longer the agent's to remove whole: the administrator's routine SET leaves it with that
// program's files; a local repository's packages in a folder the controller once named stay too,
// whatever their names.
TEST_F(FoldersOfOthers, SetLeavesWhatAnotherProgramPutIntoAFolder)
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
                                             + " emptied of what ORV ZELT put there and left in place\nStaging "
                                               "directory "
                                             + folder + " keeps what ORV ZELT did not put there: "
                                             + row.left.join(", ") + "\n"))
            << away.output().toStdString();
        EXPECT_EQ(entriesOf(folder), row.left);
        for (const QString& file : row.othersFiles)
            EXPECT_EQ(orvtest::readBytes(folder + "/" + file), "another program's") << file.toStdString();
        EXPECT_TRUE(QFileInfo::exists(next + "/orvfw-nic-1.0.0.zvexe")) << "the staged components moved";
        rig.setMember(orvtest::kAgentPage, "StagingDirectory", next);
    }
}

}  // namespace

namespace {

// A folder of another program's that bears the name of one the agent fills while it stages stays
// with what that program put there: STAGE takes out only the candidates it copied in, and
// CLEARSTAGING everything else the agent put there.
TEST_F(FoldersOfOthers, StageLeavesAnotherProgramsFolderOfTheSameName)
{
    const QString repo = rig.root.file("/srv/repo");
    rig.root.write("/srv/repo/swpackages/README.txt", "another program's");
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", repo);
    rig.stagingDir = repo;

    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    EXPECT_EQ(entriesOf(repo + "/swpackages"), QStringList{"README.txt"});
    EXPECT_EQ(orvtest::readBytes(repo + "/swpackages/README.txt"), "another program's");

    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.exitCode, OK) << cleared.output().toStdString();
    EXPECT_EQ(entriesOf(repo), QStringList{"swpackages"}) << "nothing of the agent's is left";
    EXPECT_EQ(entriesOf(repo + "/swpackages"), QStringList{"README.txt"});
}

// Another program's file at the name of the engine's input file stays: the engine is not run, and
// the log says what to do.
TEST_F(FoldersOfOthers, StageKeepsAnotherProgramsFileAtTheEnginesInputName)
{
    const QString repo = rig.root.file("/srv/repo");
    rig.root.write("/srv/repo/inputfile.txt", "another program's");
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", repo);
    rig.stagingDir = repo;

    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, ORVMAVOInventoryFailed) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(orvtest::readBytes(repo + "/inputfile.txt"), "another program's");
    EXPECT_EQ(rig.agent.log().levelOf("Failed to write the engine input file " + repo
                                      + "/inputfile.txt: something ORV ZELT did not put there stands in its place; "
                                        "remove it or name another staging directory. The engine is not run\n"),
              "[ERROR]");
}

}  // namespace
