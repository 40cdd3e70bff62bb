// CLEARSTAGING through the built agent: its state gate, the agent's own folder emptied, a missing
// staging directory, and the folders it never empties, whatever the controller names.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "casename.h"
#include "retcode.h"
#include "stagingrig.h"
#include "testsupport.h"

namespace {

using orvtest::AgentRun;
using orvtest::StagingRig;

struct Clear {
    const char* name;
    const char* state;
    // The "StagingDirectory" the controller names, from the rig's staging directory and root.
    std::function<QString(const StagingRig&)> folder;
    int exitCode;
    const char* printed;  // %1: the folder as named
    bool emptied;
    bool guarded;  // the folder guard refused it
    const char* running = nullptr;  // a process in the host's process list
};

ORVTEST_PRINT_BY_NAME(Clear)

QString theStagingDirectory(const StagingRig& rig)
{
    return rig.stagingDir;
}
std::function<QString(const StagingRig&)> below(const char* relative)
{
    return [relative](const StagingRig& rig) { return rig.root.path() + relative; };
}

const char kRefused[] = "Failed to clear staging directory";

const Clear kClears[] = {
    {"StageFailed", "StageFailed", theStagingDirectory, 0, "Cleared Staging directory", true, false},
    {"StagedForTheCommand", "staged", theStagingDirectory, 1,
     "Current deploy status is staged. Staging directory cannot be cleared in this state.", false, false},
    // An engine may install from the folder whatever the request's state reads.
    {"EngineRunning", "Activated", theStagingDirectory, 1,
     "An instance of ORV MAVO is already running. Staging directory cannot be cleared", false, false,
     "/opt/orv/x64/orvmavo_service_x64 -d"},
    {"MissingFolder", "Activated", below("/srv/none"), 0, "Clear staging: Staging directory %1 does not exist", false,
     false},
    // No folder named breaks the page's rules: the page is unread, and nothing is cleared.
    {"Empty", "Idle", [](const StagingRig&) { return QString(); }, 1,
     "The controller's page \"ORVZELT\" holds StagingDirectory \"\", which names no "
     "folder: set it with SET STAGINGDIRECTORY=<absolute path of a folder>. Nothing was changed.",
     false, false},
    {"Relative", "Idle", [](const StagingRig&) { return QString("opt/orv/orvzelt/stagingdirectory"); }, 1, kRefused,
     false, true},
    {"Root", "Idle", below(""), 1, kRefused, false, true},
    {"RootSlash", "Idle", below("/"), 1, kRefused, false, true},
    {"Etc", "Idle", below("/etc"), 1, kRefused, false, true},
    {"EtcDotted", "Idle", below("/./etc/"), 1, kRefused, false, true},
    {"BelowUsr", "Idle", below("/usr/lib"), 1, kRefused, false, true},
    {"AgentFolder", "Idle", below("/opt/orv/orvzelt"), 1, kRefused, false, true},
    {"LinkToRoot", "Idle", below("/srv/to-root"), 1, kRefused, false, true},
};

class ClearStaging : public ::testing::TestWithParam<Clear>
{
};

TEST_P(ClearStaging, EmptiesOnlyAnAllowedFolderInAnAllowedState)
{
    const Clear& clear = GetParam();
    StagingRig rig({clear.state});
    // Canaries in the places a controller might name; the agent's own folder in the staging
    // directory with files, a tree and hidden entries; beside it what another program put there
    // (what a killed CONFIGURE leaves of its join among it).
    for (const char* canary : {"/canary", "/etc/canary", "/usr/lib/canary", "/opt/orv/orvzelt/canary"})
        rig.root.write(canary, "alive");
    const QString own = rig.makeOwnFolder();
    for (const char* file :
         {"/a.rpm", "/x64/orvmavo_bin_x64", "/x64/.cache", "/db/BaselineDB.pdb", "/.hidden", "/.hidden-folder/f"})
        rig.root.write(own.mid(rig.root.path().size()) + file, "staged");
    for (const char* file : {"/admin.txt", "/configure/.join.AbC123"})
        rig.root.write("/opt/orv/orvzelt/stagingdirectory" + QString(file), "another program's");
    QDir().mkpath(rig.root.file("/srv"));
    ASSERT_TRUE(QFile::link(rig.root.path(), rig.root.file("/srv/to-root")));
    if (clear.running)
        orvtest::simulateProcess(rig.root, clear.running);
    const QString folder = clear.folder(rig);
    rig.setMember(orvtest::kAgentPage, "StagingDirectory", folder);
    rig.fake.clearCalls();

    const AgentRun run = rig.agent.run({"/clearstaging"});
    EXPECT_EQ(run.exitCode, clear.exitCode) << run.output().toStdString();
    const QString printed = QString(clear.printed).contains("%1") ? QString(clear.printed).arg(folder) : clear.printed;
    EXPECT_TRUE(run.output().contains(printed + "\n")) << run.output().toStdString();
    const QStringList expected =
        clear.emptied ? QStringList() : QStringList{".hidden", ".hidden-folder", "a.rpm", "db", "x64"};
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), expected);
    EXPECT_EQ(QDir(rig.stagingDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{"admin.txt", "configure", QFileInfo(own).fileName()}));
    for (const char* canary : {"/canary", "/etc/canary", "/usr/lib/canary", "/opt/orv/orvzelt/canary"})
        EXPECT_EQ(orvtest::readBytes(rig.root.file(canary)), QByteArray("alive")) << canary;
    EXPECT_FALSE(QFileInfo::exists(rig.root.file("/srv/none")));
    EXPECT_EQ(rig.agent.log().levelOf(QString("The folder [%1] is a system or agent folder, or no absolute path: it is "
                                              "neither cleared nor removed")
                                          .arg(folder)),
              clear.guarded ? "[ERROR]" : "");
    // The command changes no setting and no state.
    EXPECT_TRUE(rig.events().isEmpty()) << rig.events().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Staging, ClearStaging, ::testing::ValuesIn(kClears), orvtest::CaseName());

// The process state letter of `pid` ("T" stopped), from "/proc/<pid>/stat".
QString processState(qint64 pid)
{
    const QByteArray stat = orvtest::readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    return end < 0 ? QString() : QString::fromLatin1(stat.mid(end + 2, 1));
}

// CLEARSTAGING holds the agent's own folder from its gate to its end (so that no STAGE, DEPLOY or
// SET's move works in it beside it), and no step's claim (no state says a step works, so STOP, START
// and ACTIVATE go on beside it); it reads the request under that hold from the controller: a
// request another process staged since CLEARSTAGING began keeps its staged set.
TEST(ClearStagingAtWork, HoldsTheFolderNotAStepsClaimAndReadsTheRequestUnderIt)
{
    StagingRig rig({"StageFailed"});
    const QString own = rig.makeOwnFolder();
    rig.root.write(own.mid(rig.root.path().size()) + "/orvfw-nic-1.0.0.zvexe", "staged");
    // The read under the hold: the first of "Settings" after the command's synchronisation.
    const QJsonObject underTheClaim{{"cmd", "rawget"}, {"path", orvtest::kSettingsPage}, {"skip", 1}, {"times", 1}};

    QJsonObject stagedMeanwhile = underTheClaim;
    stagedMeanwhile.insert("before", true);
    stagedMeanwhile.insert("patch", QJsonObject{{orvtest::kSettingsPage, QJsonObject{{"RequestStatus", "Staged"}}}});
    rig.fake.addTrigger(stagedMeanwhile);
    AgentRun run = rig.agent.run({"/clearstaging"});
    EXPECT_EQ(run.exitCode, GENERAL_FAILURE) << run.output().toStdString();
    EXPECT_EQ(run.output(), "Current deploy status is Staged. Staging directory cannot be cleared in this state.\n");
    EXPECT_EQ(QDir(own).entryList(QDir::Files), QStringList{"orvfw-nic-1.0.0.zvexe"});

    // Held (stopped) right after that read: the folder's record is locked and names it, the step's
    // record is not locked.
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "StageFailed");
    QJsonObject held = underTheClaim;
    held.insert("signal_parent", "STOP");
    rig.fake.addTrigger(held);
    const qint64 clearing = rig.agent.start({"/clearstaging"}, rig.root.file("/clearing.out"));
    ASSERT_NE(clearing, 0);
    // Until it is held there, or has ended without coming there.
    ASSERT_TRUE(orvtest::waitUntil([clearing] {
        const QString state = processState(clearing);
        return state == "T" || state == "Z" || state.isEmpty();
    }));
    ASSERT_EQ(processState(clearing), "T") << "CLEARSTAGING ended without reading the request under its hold";
    const auto locked = [](const QString& record) {
        const int fd = ::open(QFile::encodeName(record).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    const QString folderRecord = rig.root.file("/var/run/orvzelt_staging.lock");
    const bool folderLocked = locked(folderRecord);
    const bool stepLocked = locked(rig.root.file("/var/run/orvzelt_step.lock"));
    const QByteArray named = orvtest::readBytes(folderRecord);
    ::kill(static_cast<pid_t>(clearing), SIGCONT);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(clearing));
    EXPECT_TRUE(folderLocked) << "the folder's record is not held while CLEARSTAGING works";
    EXPECT_FALSE(stepLocked) << "a step's claim is held while CLEARSTAGING works";
    EXPECT_TRUE(named.startsWith(QStringLiteral("CLEARSTAGING %1 ").arg(clearing).toUtf8())) << named.toStdString();
    EXPECT_EQ(orvtest::readBytes(rig.root.file("/clearing.out")), "Cleared Staging directory\n");
    EXPECT_EQ(QDir(own).entryList(QDir::Files), QStringList());
}

struct HeldClaim {
    const char* name;
    const char* state;
    // The command that claims, from the rig, and the tool call it is held at (stopped).
    std::function<QStringList(const StagingRig&)> claimer;
    QJsonObject heldAt;
    const char* recorded;  // the claim as the record names it
    QStringList beside;    // a command refused beside it
    int besideCode;
    const char* besideWord;
};
ORVTEST_PRINT_BY_NAME(HeldClaim)

class ClaimBeside : public ::testing::TestWithParam<HeldClaim>
{
};

// The claims that hold every step off while the agent works in the staging folder (SET's move,
// CLEARSTAGING) are named with their process id by a command refused beside them, as a step is.
// The claimer is held (stopped) at a tool call to read the line it records; the refusal is then
// shown under that very line, locked by the test, since a stopped process keeps the tool's lock too.
TEST_P(ClaimBeside, IsNamedWithItsProcess)
{
    const HeldClaim& claim = GetParam();
    StagingRig rig({claim.state});
    const QString own = rig.makeOwnFolder();
    rig.root.write(own.mid(rig.root.path().size()) + "/orvfw-nic-1.0.0.zvexe", "staged");
    QJsonObject held = claim.heldAt;
    held.insert("signal_parent", "STOP");
    rig.fake.addTrigger(held);
    const qint64 claimer = rig.agent.start(claim.claimer(rig), rig.root.file("/claimer.out"));
    ASSERT_NE(claimer, 0);
    ASSERT_TRUE(orvtest::waitUntil([claimer] {
        const QString state = processState(claimer);
        return state == "T" || state == "Z" || state.isEmpty();
    }));
    ASSERT_EQ(processState(claimer), "T") << orvtest::readBytes(rig.root.file("/claimer.out")).toStdString();
    const QString recordPath = rig.root.file("/var/run/orvzelt_step.lock");
    const QByteArray line = orvtest::readBytes(recordPath);
    ::kill(static_cast<pid_t>(claimer), SIGCONT);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(claimer));
    ASSERT_TRUE(line.startsWith(QStringLiteral("%1 %2 ").arg(claim.recorded).arg(claimer).toUtf8()))
        << line.toStdString();

    const int fd = ::open(QFile::encodeName(recordPath).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, line.constData(), static_cast<size_t>(line.size()), 0), line.size());
    const AgentRun beside = rig.agent.run(claim.beside);
    ::close(fd);
    EXPECT_EQ(beside.exitCode, claim.besideCode) << beside.output().toStdString();
    EXPECT_TRUE(beside.output().startsWith(
        QStringLiteral("%1 is at work in another ORV ZELT process (process id %2, since ").arg(claim.recorded).arg(claimer)))
        << beside.output().toStdString();
    EXPECT_TRUE(beside.output().endsWith(QStringLiteral("): %1 does not start beside it. Wait until it has ended "
                                                        "(STATUS shows the request), then run %1 again.\n")
                                             .arg(claim.besideWord)))
        << beside.output().toStdString();
}

const HeldClaim kHeldClaims[] = {
    {"ASetsMove", "Staged",
     [](const StagingRig& rig) {
         QDir().mkpath(rig.root.file("/srv"));
         return QStringList{"/set", "STAGINGDIRECTORY=" + rig.root.file("/srv/next")};
     },
     QJsonObject{{"cmd", "rawpatch"},
                 {"path", orvtest::kAgentPage},
                 {"writes", QJsonArray{"StagingDirectory"}},
                 {"times", 1}},
     "SET STAGINGDIRECTORY", {"/clearstaging"}, GENERAL_FAILURE, "CLEARSTAGING"},
};
INSTANTIATE_TEST_SUITE_P(Staging, ClaimBeside, ::testing::ValuesIn(kHeldClaims), orvtest::CaseName());

}  // namespace
