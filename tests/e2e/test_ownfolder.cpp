// The agent stages only in a folder of its own inside the staging directory that a setting names:
// made by itself, root's, 0700, removed whole. What a local user, an administrator or another
// program keeps in the named folder is never staged, run, moved, copied or removed, whatever its
// names; an earlier version's staging there is staged again or finished; the engine runs by its
// own name in that folder, beside a work folder of root's alone.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "casename.h"
#include "e2etest.h"

namespace {

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// `entries` and `more`, sorted as entriesOf sorts them.
QStringList sortedWith(QStringList entries, const QString& more)
{
    entries << more;
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every file below `folder`, relative, sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

// The files named `name` below `folder`, relative, sorted.
QStringList filesNamed(const QString& folder, const QString& name)
{
    QStringList named;
    for (const QString& file : filesBelow(folder)) {
        if (QFileInfo(file).fileName() == name)
            named << file;
    }
    return named;
}

class OwnFolder : public EndToEnd
{
protected:
    // A named staging folder of root's below the root's "/srv", local users let into the root.
    QString nameFolder(const QString& fixed)
    {
        orvtest::openToLocalUsers(rig.root);
        const QString folder = rig.root.file(fixed);
        EXPECT_TRUE(QDir().mkpath(folder));
        rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
        rig.stagingDir = folder;
        return folder;
    }
    QString imageFolder() const { return rig.media.imageRoot("good") + "/orv/swpackages"; }
    // A second image, of another version than the seeded one ("2024.09.0 A").
    QString anotherImage() const
    {
        return rig.addImage("another", orvtest::StagingRig::goodImageOptions() << "--bundle"
                                                                               << "2025.01.0:B");
    }
    // The agent killed at its write of "StagingDirectory" (after the write, by the fake's trigger).
    static QJsonObject killAtTheSetting()
    {
        return QJsonObject{{"cmd", "rawpatch"},
                           {"path", orvtest::kAgentPage},
                           {"writes", QJsonArray{"StagingDirectory"}},
                           {"times", 1},
                           {"signal_parent", "KILL"}};
    }
    // SET STAGINGDIRECTORY=`next` copies the staged set and is killed waiting for its new
    // setting's write, which never reaches the controller.
    void killSetBeforeItsSetting(const QString& next)
    {
        QJsonObject lost = killAtTheSetting();
        lost.remove("times");
        lost.remove("signal_parent");
        lost.insert("status", 500);
        rig.fake.addFault(lost);
        rig.fake.addTrigger(killAtTheSetting());
        const orvtest::AgentRun ran = run({"/set", "STAGINGDIRECTORY=" + next});
        ASSERT_TRUE(ran.crashed) << ran.output().toStdString();
        rig.fake.setSwitch("faults", QJsonArray());
    }
};

// Another request, folder or size on a road the suite's other tests take.
using OwnFolderVariants = OwnFolder;

// ---- a local user's folders in the named folder -----------------------------------------------------

struct UsersFolder {
    const char* name;
    const char* folder;    // the user's folder at the named folder's top, named as one the agent stages into
    const char* heldForm;  // the engine's run during which the user swaps what it has there
};
ORVTEST_PRINT_BY_NAME(UsersFolder)

class UsersFolderInTheNamedFolder : public OwnFolder, public ::testing::WithParamInterface<UsersFolder>
{
};

// A local user owns "x64" or "swpackages" in a folder of root's that the controller names, and puts
// a script under the engine's name and a package of its own under a staged package's name there
// right after the agent's checks (held on the engine's runs). Nothing of the user's is staged or
// run: STAGE and DEPLOY work in the agent's own folder, and the user's folder keeps only what the
// user put there.
TEST_P(UsersFolderInTheNamedFolder, IsNeverStagedIntoOrRunFrom)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const UsersFolder& c = GetParam();
    const QString stage = nameFolder("/srv/stage");
    const QString users = stage + "/" + c.folder;
    ASSERT_TRUE(QDir().mkpath(users));
    ASSERT_TRUE(orvtest::giveToLocalUser(users));
    const QString ran = rig.root.file("/tmp/ran-as");
    const QString swapped = rig.root.file("/swapped");
    rig.engine.holdUntil(c.heldForm, swapped);

    const qint64 agent = rig.agent.start({"/stage"}, rig.root.file("/stage.out"));
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(orvtest::waitUntil([&] { return !rig.engine.calls(c.heldForm).isEmpty(); }));
    // The user's swap: a script renamed over the engine's name, a package over a staged one's.
    const QString script = "#!/bin/sh\nid > " + orvtest::shellQuote(ran) + "\n";
    ASSERT_EQ(orvtest::runAsNobody("cd " + orvtest::shellQuote(users) + " && printf '%s' " + orvtest::shellQuote(script)
                                   + " > .s && chmod 755 .s && mv -f .s orvmavo_bin_x64 && printf users > .p && mv -f "
                                     ".p orvfw-nic-1.0.0.zvexe"),
              0);
    rig.root.write("/swapped", "");
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(agent));
    EXPECT_EQ(rig.requestStatus(), "Staged");
    const QString own = rig.ownFolder();
    EXPECT_EQ(orvtest::readBytes(own + "/orvfw-nic-1.0.0.zvexe"),
              orvtest::readBytes(imageFolder() + "/orvfw-nic-1.0.0.zvexe"));

    const orvtest::AgentRun deployed = run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    EXPECT_FALSE(QFileInfo::exists(ran)) << orvtest::readBytes(ran).toStdString();
    EXPECT_EQ(entriesOf(users), (QStringList{"orvfw-nic-1.0.0.zvexe", "orvmavo_bin_x64"}));
    EXPECT_EQ(orvtest::readBytes(users + "/orvfw-nic-1.0.0.zvexe"), "users");
    EXPECT_EQ(entriesOf(stage), sortedWith({c.folder}, QFileInfo(own).fileName()));
    for (const QJsonObject& call : rig.engine.calls()) {
        if (call["form"].toString() != "gatherlogs") {
            EXPECT_EQ(call["program"].toString(), own + "/x64/orvmavo_bin_x64")
                << call["form"].toString().toStdString();
        }
    }
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(E2E, UsersFolderInTheNamedFolder,
                         ::testing::Values(UsersFolder{"EngineFolder", "x64", "version"},
                                           UsersFolder{"CandidatesFolder", "swpackages", "inventory"}),
                         orvtest::CaseName());

// ---- another program's files of the engine's names ----------------------------------------------------

// An administrator's files at the named folder's top, named as the engine's report, the log
// script's archives, the inventory copy and the input file, stay as they are through STAGE,
// DEPLOY (with its backup's inventory copy and its log gathering) and CLEARSTAGING; and a STAGE
// killed while its engine analyses leaves nothing that fails the next one.
TEST_F(OwnFolder, AnAdministratorsFilesOfTheEnginesNamesStayUntouched)
{
    const QString stage = nameFolder("/srv/reports");
    const QStringList files{"orvmavo_combined_report_2023-audit.xml",
                            "ORVMAVO_Logs_2020-keep.tar.gz",
                            "Stage_ORVMAVO_Logs_2021-keep.tar.gz",
                            "ExportedSystemInventoryData.json",
                            "inputfile.txt",
                            "gatherlogs.sh"};
    for (const QString& file : files)
        rig.root.write("/srv/reports/" + file, "the administrator's " + file.toUtf8());

    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
    const orvtest::AgentRun deployed = run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    waitForInstallation();
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.output(), "Cleared Staging directory\n");

    // A STAGE killed while its engine analyses: the engine goes on and leaves its report.
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    rig.engine.set("inventory", "kill_parent", true);
    const orvtest::AgentRun killed = run({"/stage"});
    ASSERT_TRUE(killed.crashed) << killed.output().toStdString();
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(rig.engine.calls("inventory").last()["pid"].toInt()));
    rig.engine.set("inventory", "kill_parent", false);
    const orvtest::AgentRun recovered = run({"/set", "BASELINEURI=" + rig.settings()["UriBaseline"].toString()});
    ASSERT_EQ(recovered.exitCode, OK) << recovered.output().toStdString();
    const orvtest::AgentRun again = run({"/stage"});
    EXPECT_EQ(again.exitCode, Success) << again.output().toStdString();

    for (const QString& file : files)
        EXPECT_EQ(orvtest::readBytes(stage + "/" + file), "the administrator's " + file.toUtf8()) << file.toStdString();
    EXPECT_EQ(entriesOf(stage), sortedWith(files, QFileInfo(rig.ownFolder()).fileName()));
    EXPECT_EQ(QDir(workDir() + "/logs").entryList({"*2020-keep*", "*2021-keep*"}), QStringList());
}

// ---- SET's move ---------------------------------------------------------------------------------------

// A tmpfs mounted at a folder for the life of the object (root only): another file system.
class CTmpfs
{
public:
    explicit CTmpfs(const QString& folder) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=64m,mode=0755") == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~CTmpfs()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Why it could not be mounted.
    const char* why() const { return std::strerror(m_error); }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

struct NewFolder {
    const char* name;
    bool tmpfs;  // the new staging directory on a file system of its own
};
ORVTEST_PRINT_BY_NAME(NewFolder)

class SetsNewFolder : public OwnFolder, public ::testing::WithParamInterface<NewFolder>
{
};

// A staged request's folder moves to the new staging directory alone, on one file system as onto
// another: another program's private file in the folder SET leaves is neither copied nor made
// readable and stays where it was, the agent's own folder there goes, and DEPLOY installs the set
// from its new place.
TEST_P(SetsNewFolder, TakesTheAgentsOwnFolderAndNothingElse)
{
    const QString why = orvtest::whyNoOtherUser();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString stage = nameFolder("/srv/private");
    ASSERT_EQ(::chmod(QFile::encodeName(stage).constData(), 0700), 0);
    rig.root.write("/srv/private/keys/db-password.txt", "s3cret");
    ASSERT_EQ(::chmod(QFile::encodeName(stage + "/keys/db-password.txt").constData(), 0600), 0);
    this->stage();
    const QStringList staged = filesBelow(rig.ownFolder());

    const QString next = rig.root.file("/srv/next");
    std::optional<CTmpfs> tmpfs;
    if (GetParam().tmpfs) {
        tmpfs.emplace(next);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (it needs root): " << tmpfs->why();
        struct stat one = {};
        struct stat other = {};
        ASSERT_EQ(::stat(QFile::encodeName(stage).constData(), &one), 0);
        ASSERT_EQ(::stat(QFile::encodeName(next).constData(), &other), 0);
        ASSERT_NE(one.st_dev, other.st_dev);
    }
    const orvtest::AgentRun set = run({"/set", "STAGINGDIRECTORY=" + next});
    EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
    EXPECT_EQ(set.output(), "Previous staging directory " + stage
                                + " left in place, without ORV ZELT's own folder\n"
                                  "Staged components moved to "
                                + next + "\nSet StagingDirectory: " + next + "\n\n");
    rig.stagingDir = next;
    const QString own = rig.ownFolder();
    ASSERT_FALSE(own.isEmpty());
    EXPECT_EQ(entriesOf(next), QStringList{QFileInfo(own).fileName()});
    EXPECT_EQ(filesBelow(own), staged);
    EXPECT_EQ(entriesOf(stage), QStringList{"keys"});
    EXPECT_EQ(orvtest::readBytes(stage + "/keys/db-password.txt"), "s3cret");
    EXPECT_NE(orvtest::runAsNobody("find " + orvtest::shellQuote(next) + " -name db-password.txt | grep ."), 0);

    const orvtest::AgentRun deployed = run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    EXPECT_FALSE(deployed.output().contains("staging the request again")) << deployed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    EXPECT_EQ(installs.first()["program"].toString(), own + "/x64/orvmavo_bin_x64");
}

INSTANTIATE_TEST_SUITE_P(E2E, SetsNewFolder,
                         ::testing::Values(NewFolder{"OnTheSameFileSystem", false}, NewFolder{"OnATmpfs", true}),
                         orvtest::CaseName());

// A staged request's folder moves only while no other step works on it, and stays where the
// setting names it when the new setting is not written: beside another process's step at work,
// and when the controller refuses the new setting, SET fails, its copy goes, and DEPLOY installs
// the set as it was staged.
TEST_F(OwnFolder, SetLeavesTheStagedSetWhereTheSettingNamesItWhenItCannotMoveIt)
{
    const QString stage = nameFolder("/srv/stage");
    this->stage();
    const QString own = rig.ownFolder();
    const QString next = rig.root.file("/srv/next");
    const auto stayed = [&](const char* why) {
        SCOPED_TRACE(why);
        EXPECT_EQ(agentPage()["StagingDirectory"].toString(), stage);
        EXPECT_EQ(rig.ownFolder(), own);
        EXPECT_TRUE(QFileInfo(own + "/x64/orvmavo_bin_x64").isFile());
        EXPECT_EQ(filesBelow(next), QStringList());
    };

    // Another process's step at work: it holds the step's lock.
    QDir().mkpath(rig.root.file("/var/run"));
    const int held = ::open(QFile::encodeName(rig.root.file("/var/run/orvzelt_step.lock")).constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const QByteArray line = "Installing 4321 2026-12-15T04:00:00\n";
    ASSERT_EQ(::ftruncate(held, 0), 0);
    ASSERT_EQ(::write(held, line.constData(), static_cast<size_t>(line.size())), line.size());
    const orvtest::AgentRun beside = run({"/set", "STAGINGDIRECTORY=" + next});
    ::close(held);
    EXPECT_EQ(beside.exitCode, COMMAND_NOT_ALLOWED) << beside.output().toStdString();
    EXPECT_EQ(beside.output(), "Installing is at work in another ORV ZELT process (process id 4321, since "
                               "2026-12-15 04:00:00): SET does not start beside it. Wait until it has ended (STATUS "
                               "shows the request), then run SET again.\n");
    stayed("beside a step at work");

    // The controller refuses the new setting.
    rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                  {"path", orvtest::kAgentPage},
                                  {"written", QJsonObject{{"StagingDirectory", next}}},
                                  {"status", 500}});
    const orvtest::AgentRun refused = run({"/set", "STAGINGDIRECTORY=" + next});
    QJsonObject config = rig.fake.config();
    config.remove("faults");
    rig.fake.setConfig(config);
    EXPECT_EQ(refused.exitCode, REST_INTERNAL_SERVER_ERROR) << refused.output().toStdString();
    EXPECT_EQ(refused.output(),
              "Failed to write the settings of ORV ZELT (code 17). Run SET again once the controller takes writes.\n");
    stayed("the new setting refused");

    const orvtest::AgentRun deployed = run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    EXPECT_FALSE(deployed.output().contains("staging the request again")) << deployed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    for (const QJsonObject& call : rig.engine.calls("install")) {
        EXPECT_EQ(call["program"].toString(), own + "/x64/orvmavo_bin_x64");
    }
}

// A SET killed after its copy and before its new setting reached the controller: the setting still
// names the folder the set was copied from, and the next command (STATUS) removes the copy, so that
// DEPLOY installs the set where it was staged. Killed once the setting is written, the next command
// removes the set where the setting no longer names it, and DEPLOY installs the copy.
TEST_F(OwnFolder, ASetKilledBetweenItsCopyAndItsSettingLosesNoStagedSet)
{
    const QString stage = nameFolder("/srv/stage");
    this->stage();
    const QString own = rig.ownFolder();
    const QString next = rig.root.file("/srv/next");
    ASSERT_NO_FATAL_FAILURE(killSetBeforeItsSetting(next));
    ASSERT_EQ(agentPage()["StagingDirectory"].toString(), stage);
    ASSERT_EQ(entriesOf(next).size(), 1) << "the copy, whole";

    orvtest::AgentRun ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(rig.ownFolder(), own);
    EXPECT_TRUE(QFileInfo(own + "/x64/orvmavo_bin_x64").isFile());
    EXPECT_EQ(entriesOf(next), QStringList());

    // Killed right after the new setting was written.
    rig.fake.addTrigger(killAtTheSetting());
    ran = run({"/set", "STAGINGDIRECTORY=" + next});
    ASSERT_TRUE(ran.crashed) << ran.output().toStdString();
    ASSERT_EQ(agentPage()["StagingDirectory"].toString(), next);
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(own));
    rig.stagingDir = next;
    const QString copy = rig.ownFolder();
    ASSERT_FALSE(copy.isEmpty());

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("staging the request again")) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    for (const QJsonObject& call : rig.engine.calls("install"))
        EXPECT_EQ(call["program"].toString(), copy + "/x64/orvmavo_bin_x64");
}

// A SET killed after its copy, before its setting's write, and the folder it copied into unreachable
// (renamed) while the administrator asks for another baseline and stages it where the setting
// names; then that folder is back. DEPLOY installs the set staged for the new request, from where
// it was staged: the killed SET's copy of the first request's set goes, and never stands in for it.
TEST_F(OwnFolderVariants, AKilledSetsCopyNeverStandsInForALaterRequestsSet)
{
    nameFolder("/srv/stage");
    this->stage();
    rig.root.write(rig.ownFolder().mid(rig.root.path().size()) + "/first-request", "");
    const QString next = rig.root.file("/srv/next");
    ASSERT_NO_FATAL_FAILURE(killSetBeforeItsSetting(next));
    ASSERT_TRUE(QDir().rename(next, next + ".away"));

    orvtest::AgentRun ran = run({"/set", "BASELINEURI=" + anotherImage()});
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    const QString second = rig.ownFolder();
    ASSERT_TRUE(QDir().rename(next + ".away", next));

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    EXPECT_EQ(installs.first()["program"].toString(), second + "/x64/orvmavo_bin_x64");
    EXPECT_EQ(filesNamed(rig.root.file("/srv"), "first-request"), QStringList());
    EXPECT_EQ(entriesOf(next), QStringList());
}

// "StagingDirectory" changed on the controller to another folder, and back, while another request
// was staged there: DEPLOY installs nothing of the first request's set in the folder named again.
// Each set goes at the first command that finds the setting naming another folder than its own,
// and the request is staged again where the setting names it and installed from there.
TEST_F(OwnFolderVariants, ASettingNamedAgainInstallsNoSetOfAnEarlierRequest)
{
    const QString stage = nameFolder("/srv/stage");
    this->stage();
    rig.root.write(rig.ownFolder().mid(rig.root.path().size()) + "/first-request", "");
    const QString next = nameFolder("/srv/next");
    orvtest::AgentRun ran = run({"/set", "BASELINEURI=" + anotherImage()});
    ASSERT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    const QString stagedThere = rig.ownFolder();
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", stage);
    rig.stagingDir = stage;
    rig.engine.clearCalls();

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().startsWith("There is no record of the staged files; staging the request again\n"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    waitForInstallation();
    EXPECT_EQ(engineForms().count("inventory"), 1);
    const QList<QJsonObject> installs = rig.engine.calls("install");
    ASSERT_EQ(installs.size(), 1);
    EXPECT_EQ(installs.first()["program"].toString(), rig.ownFolder() + "/x64/orvmavo_bin_x64");
    EXPECT_EQ(filesNamed(rig.root.file("/srv"), "first-request"), QStringList());
    EXPECT_FALSE(QFileInfo::exists(stagedThere));
}

// A "Staged" request whose staged set was made for another request (the request changed on the
// controller since): DEPLOY says so, stages the request again and installs that set.
TEST_F(OwnFolderVariants, AStagedSetOfAnotherRequestIsStagedAgain)
{
    nameFolder("/srv/stage");
    this->stage();
    const QString own = rig.ownFolder();
    rig.setMember(orvtest::kSettingsPage, "UriBaseline", anotherImage());

    const orvtest::AgentRun ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().startsWith("The staged set in " + own
                                        + " was made for another request; staging the request again\n"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.agent.log().levelOf("The staged set in " + own
                                      + " was made for another request; staging the request again"),
              "[INFO]");
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2025.01.0 B");
    waitForInstallation();
    EXPECT_EQ(engineForms().count("inventory"), 1);
}

// What a removal cut short left of the agent's own folder in a folder that an administrator has
// since given to a group, and that the setting no longer names: the next command names it once,
// with what to do, and lets the entry go, so no later command warns about it again.
TEST_F(OwnFolder, ARemnantInAFolderGivenAwayIsNotWarnedAboutOnEveryCommand)
{
    const QString left = nameFolder("/srv/left");
    this->stage();
    // The removal of that folder's own folder was cut short: the record marks it as not whole.
    const QString record = workDir() + "/staging_folder.json";
    QByteArray entries = orvtest::readBytes(record);
    ASSERT_TRUE(entries.endsWith("}]")) << entries.constData();
    entries.insert(entries.size() - 2, ",\"Partial\":true");
    orvtest::writeBytes(record, entries);
    ASSERT_EQ(::chmod(QFile::encodeName(left).constData(), 0775), 0);
    const QString warned = "ORV ZELT's own folder " + rig.ownFolder() + " is not removed: the folder " + left
                           + " is refused (others may write into it). ORV ZELT no longer looks at it: remove "
                           + rig.ownFolder() + " by hand";
    const auto timesWarned = [&] { return rig.agent.log().messages().count(orvtest::LogFile::asWritten(warned)); };
    const int before = timesWarned();
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Activated");
    const QString next = nameFolder("/srv/next");
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", left);
    const orvtest::AgentRun set = run({"/set", "STAGINGDIRECTORY=" + next});
    ASSERT_EQ(set.exitCode, OK) << set.output().toStdString();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run({"/status"}).exitCode, OK);
    EXPECT_EQ(timesWarned() - before, 1) << "named once, with what to do, or on every command";
    EXPECT_FALSE(orvtest::readBytes(record).contains("Partial")) << "the entry is let go";
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Pending");
    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, Success) << staged.output().toStdString();
}

// A "Staged" request whose folder was given to a group since: SET reads nothing of that folder, names
// the new one and says that DEPLOY stages the request again there.
TEST_F(OwnFolder, ASetThatCannotTakeTheStagedSetAlongSaysWhy)
{
    const QString left = nameFolder("/srv/left");
    this->stage();
    ASSERT_EQ(::chmod(QFile::encodeName(left).constData(), 0775), 0);
    const QStringList leftAsItWas = entriesOf(left);
    const QString next = nameFolder("/srv/next");
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", left);
    const orvtest::AgentRun set = run({"/set", "STAGINGDIRECTORY=" + next});
    EXPECT_EQ(set.exitCode, OK) << set.output().toStdString();
    EXPECT_TRUE(set.output().contains("Staged components not moved from the refused folder " + left
                                      + ": DEPLOY stages the request again\n"))
        << set.output().toStdString();
    EXPECT_EQ(agentPage()["StagingDirectory"].toString(), next);
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(entriesOf(next), QStringList());
    EXPECT_EQ(entriesOf(left), leftAsItWas);
}

// ---- an earlier version's staging -----------------------------------------------------------------------

// The named folder as an earlier version left it: the staged set at its top with that version's
// mark and key copy, and the record of the staged files in the work directory.
void lieAsAnEarlierVersionLeftIt(orvtest::StagingRig& rig)
{
    const QString stage = rig.stagingDir;
    const QString own = rig.ownFolder();
    for (const QString& entry : own.isEmpty() ? QStringList() : entriesOf(own)) {
        ASSERT_TRUE(QDir().rename(own + "/" + entry, stage + "/" + entry)) << entry.toStdString();
    }
    if (!own.isEmpty()) {
        ASSERT_TRUE(QDir().rmdir(own));
        ASSERT_TRUE(QFile::remove(rig.agent.workDir() + "/staging_folder.json"));
    }
    const QString record = rig.agent.workDir() + "/staged_files.sha512";
    if (QFileInfo::exists(stage + "/staged_files.sha512")) {
        ASSERT_TRUE(QFile::rename(stage + "/staged_files.sha512", record));
    }
    ASSERT_TRUE(QFileInfo::exists(record));
    QDir(rig.agent.workDir() + "/staging_records").removeRecursively();
    rig.root.write(stage.mid(rig.root.path().size()) + "/" + orvtest::kStagingMark, "");
    rig.root.write(stage.mid(rig.root.path().size()) + "/ZIRM5.rsa", "an earlier version's copy of the key");
}

// After an upgrade, the earlier version's "Staged" request is staged again in the agent's own
// folder and installed; its files stay at the folder's top, named by the clear that leaves them.
TEST_F(OwnFolder, AnEarlierVersionsStagedRequestIsStagedAgain)
{
    nameFolder("/srv/stage");
    stage();
    lieAsAnEarlierVersionLeftIt(rig);
    const QStringList earlier = entriesOf(rig.stagingDir);

    const orvtest::AgentRun deployed = run({"/deploy"});
    EXPECT_EQ(deployed.exitCode, Success) << deployed.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    const QString named = "Staging directory " + rig.stagingDir
                          + " keeps what an earlier version of ORV ZELT staged there: db, gatherlogs.sh, "
                            "masterdependency.xml, mavo_linux64.compsig, mavo_linux64.hash, "
                            "orvdrv-net-1.2.3-1.el8.x86_64.rpm, orvfw-nic-1.0.0.zvexe, orvmavo753_b1.txt, "
                            "platformdependency.xml, x64, zapi_cn.qm, zapi_en.qm, zapi_ja.qm. ORV ZELT now works "
                            "only in a folder of its own there and leaves them: remove them once no request needs "
                            "them";
    EXPECT_TRUE(deployed.output().startsWith("There is no record of the staged files; staging the request again\n"
                                             + named + "\n"))
        << deployed.output().toStdString();
    EXPECT_EQ(rig.agent.log().levelOf(named), "[WARN]");
    waitForInstallation();
    EXPECT_EQ(entriesOf(rig.stagingDir), sortedWith(earlier, QFileInfo(rig.ownFolder()).fileName()));
    for (const QJsonObject& call : rig.engine.calls("install")) {
        EXPECT_EQ(call["program"].toString(), rig.ownFolder() + "/x64/orvmavo_bin_x64");
    }
}

// After an upgrade through the earlier version's self-update, its "Installing" request is finished:
// its engine ran from where that version staged it, and its log script runs from a verified copy in
// the agent's own folder; the results are recorded.
TEST_F(OwnFolder, AnEarlierVersionsSelfUpdateIsFinishedFromItsEngineFiles)
{
    nameFolder("/srv/stage");
    stage();
    lieAsAnEarlierVersionLeftIt(rig);
    const QString stage = rig.stagingDir;
    // That version's installation, ended and its results left, run from its staged engine.
    rig.engine.set("install", "hold_until", QJsonValue());
    orvtest::writeBytes(stage + "/inputfile.txt", "SILENT=YES\nDRYRUN=NO\nSOURCEPATH=" + QFile::encodeName(stage));
    QProcess engine;
    engine.setWorkingDirectory(stage + "/x64");
    engine.start(stage + "/x64/orvmavo_bin_x64",
                 {"-overridedb", "-hideconsole", "-inputfile", stage + "/inputfile.txt", "-s"});
    ASSERT_TRUE(engine.waitForFinished(orvtest::kCeilingMs));
    ASSERT_EQ(rig.engine.calls("install").size(), 1);
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "Installing");
    rig.setMember(orvtest::kAgentPage, "IsSelfUpdate", true);
    rig.setMember(orvtest::kAgentPage, "ORVMAVOPID", 0);
    const QStringList earlier = filesBelow(stage);

    const orvtest::AgentRun finished = run({"/deployfinish"});
    EXPECT_EQ(finished.exitCode, Success) << finished.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    const QList<QJsonObject> scripts = rig.engine.calls("gatherlogs");
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_EQ(scripts.first()["cwd"].toString(), rig.ownFolder());
    EXPECT_EQ(deployArchives().size(), 1);
    const QStringList own = filesBelow(rig.ownFolder());
    for (const char* copy : {"gatherlogs.sh", "x64/orvmavo_bin_x64", "mavo_linux64.hash"})
        EXPECT_TRUE(own.contains(copy)) << copy;
    QStringList left = filesBelow(stage);
    left.erase(std::remove_if(
                   left.begin(), left.end(),
                   [&](const QString& file) { return file.startsWith(QFileInfo(rig.ownFolder()).fileName() + "/"); }),
               left.end());
    EXPECT_EQ(left, earlier) << "the earlier version's files stay as they were";
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

// ---- a large image -----------------------------------------------------------------------------------

// An image with more long-named packages than one command line can name (so that their
// verification cannot even start), staged in a named folder: the folder of the agent's own is
// emptied whole, nothing of the image stays; CLEARSTAGING empties it again, and the request staged
// again from a good image goes on.
TEST_F(OwnFolderVariants, ALargeImageLeavesNothingAfterItsFailedVerification)
{
    nameFolder("/srv/large");
    const QString large = rig.addImage("large");
    const QString folder = rig.media.imageRoot("large") + "/orv/swpackages/";
    const QString longName = QString("orvdrv-%1-").arg(QString(233, 'x'));
    // The kernel takes at most 6 MiB of arguments, whatever the stack's limit makes sysconf say.
    const long commandLine = std::min(::sysconf(_SC_ARG_MAX), 6L << 20);
    ASSERT_GT(commandLine, 0);
    const int packages = int(commandLine / (longName.size() + 9)) + 1;  // "./<name>00000.rpm" and its end
    for (int n = 0; n < packages; ++n) {
        QFile package(folder + longName + QString::number(n).rightJustified(5, '0') + ".rpm");
        ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    }
    const QString good = rig.settings()["UriBaseline"].toString();
    rig.setMember(orvtest::kSettingsPage, "UriBaseline", large);

    const orvtest::AgentRun staged = run({"/stage"});
    EXPECT_EQ(staged.exitCode, SecurityVerficationFailed) << staged.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "StageFailed");
    EXPECT_EQ(filesBelow(rig.stagingDir), QStringList());
    const orvtest::AgentRun cleared = run({"/clearstaging"});
    EXPECT_EQ(cleared.exitCode, OK) << cleared.output().toStdString();
    EXPECT_EQ(cleared.output(), "Cleared Staging directory\n");

    const orvtest::AgentRun set = run({"/set", "BASELINEURI=" + good});
    ASSERT_EQ(set.exitCode, OK) << set.output().toStdString();
    const orvtest::AgentRun again = run({"/stage"});
    EXPECT_EQ(again.exitCode, Success) << again.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
}

}  // namespace
