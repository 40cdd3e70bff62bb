// The agent removes from a staging folder only what its record says it put there, each still the
// very thing it made; the folder itself only when it made it and nothing is left in it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <unistd.h>

#include "casename.h"
#include "global.h"
#include "safefiles.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "stagingrecord.h"
#include "testsupport.h"

namespace {

struct Removal {
    const char* name;
    // Makes the folder at "%1" as the case has it, with the agent's staged files in it.
    std::function<void(const QString&)> arrange;
    CStagingFolder::Outcome outcome;
    bool standing;
    QStringList left;  // every entry left at its top, hidden ones included, sorted
};

ORVTEST_PRINT_BY_NAME(Removal)

QString recordsFolder()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath("staging_records");
}

// What STAGE puts there, made through the folder the agent checked, so on its record.
void stageInto(const QString& folder)
{
    const CStagingFolder staging(folder);
    ASSERT_TRUE(staging.isReady());
    const CSafeFolder x64 = CSafeFolder::madeSubFolder(staging.folder(), "x64");
    ASSERT_EQ(::close(x64.createFile("orvmavo_bin_x64", 0755)), 0);
    ASSERT_EQ(::close(staging.folder().createFile("orvfw-nic-1.0.0.zvexe", 0644)), 0);
}

// Made by the agent, as STAGE, SET and REGISTER make a missing folder.
void madeByTheAgent(const QString& folder)
{
    ASSERT_TRUE(CStagingFolder(folder, CSafeFolder::MAKE_FOLDER_AND_PARENTS).isReady());
    stageInto(folder);
}

// Standing before the agent used it, as the controller may name any empty folder.
void takenOn(const QString& folder)
{
    QDir().mkpath(folder);
    ASSERT_EQ(CStagingFolder(folder).clear(), CStagingFolder::DONE);
    stageInto(folder);
}

class StagingFolderRemoval : public ::testing::TestWithParam<Removal>
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

TEST_P(StagingFolderRemoval, RemovesOnlyWhatTheAgentMade)
{
    const Removal& c = GetParam();
    const QString folder = root.file("/srv/stage");
    c.arrange(folder);

    EXPECT_EQ(CStagingFolder(folder).remove(), c.outcome);
    EXPECT_EQ(QFileInfo(folder).isDir(), c.standing);
    if (c.standing) {
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), c.left);
    }
    EXPECT_TRUE(QFileInfo(root.file("/srv")).isDir()) << "a parent the agent made stays";
}

INSTANTIATE_TEST_SUITE_P(
    Staging, StagingFolderRemoval,
    ::testing::Values(Removal{"MadeByTheAgent", madeByTheAgent, CStagingFolder::DONE, false, {}},
                      Removal{"TakenOnEmpty", takenOn, CStagingFolder::EMPTIED, true, {}},
                      // A mark decides nothing: an earlier version's folder without a record loses
                      // only the staged files whose digests match the record of the staged files.
                      Removal{"MarkedByAnEarlierVersion",
                              [](const QString& folder) {
                                  QDir().mkpath(folder + "/x64");
                                  orvtest::writeBytes(folder + "/" + orvtest::kStagingMark, "");
                                  orvtest::writeBytes(folder + "/x64/orvmavo_bin_x64", "engine");
                                  orvtest::writeBytes(folder + "/orvfw-nic-1.0.0.zvexe", "component");
                                  orvtest::writeBytes(folder + "/guest.qcow2", "a guest's disk");
                                  ASSERT_TRUE(CStagedFileRecord::write(CSafeFolder(folder),
                                                                       {"orvfw-nic-1.0.0.zvexe", "x64/orvmavo_bin_x64"}));
                                  orvtest::writeBytes(folder + "/x64/orvmavo_bin_x64", "changed since");
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {"guest.qcow2", "x64"}},
                      // Another folder put at the path since: the record names the folder the agent made.
                      Removal{"MadeAgainByAnother",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  ASSERT_TRUE(QDir().rename(folder, folder + ".made"));
                                  QDir().mkpath(folder);
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {}},
                      Removal{"MadeButItsRecordLost",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  ASSERT_TRUE(QDir(recordsFolder()).removeRecursively());
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {"orvfw-nic-1.0.0.zvexe", "x64"}},
                      Removal{"MadeWithAHiddenEntryOfAnother",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  orvtest::writeBytes(folder + "/.keep", "");
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {".keep"}},
                      Removal{"MadeAndLaterUsedByAnother",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  QDir().mkpath(folder + "/images");
                                  orvtest::writeBytes(folder + "/images/guest.qcow2", "a guest's disk");
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {"images"}},
                      Removal{"FilesOfAnother",
                              [](const QString& folder) {
                                  QDir().mkpath(folder);
                                  orvtest::writeBytes(folder + "/data", "precious");
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {"data"}}),
    orvtest::CaseName());

}  // namespace

namespace {

// The rule for what stands at one recorded or unrecorded name.
struct VerdictCase {
    const char* name;
    bool recorded;
    bool confirmed;  // the record holds the made thing's identity
    CSafeFolder::Kind recordedKind;
    CSafeFolder::Kind foundKind;
    quint64 foundInode;  // the recorded one is 7
    uid_t foundOwner;    // the agent is 0
    bool holdsEntries;
    CStagingRecord::Verdict verdict;
};

ORVTEST_PRINT_BY_NAME(VerdictCase)

class RemovalRule : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(RemovalRule, RemovesOnlyTheVeryThingRecorded)
{
    const VerdictCase& c = GetParam();
    CStagingRecord::Entry recorded;
    recorded.path = "x64/orvmavo_bin_x64";
    recorded.kind = c.recordedKind;
    recorded.made = c.confirmed;
    recorded.identity.device = 2049;
    recorded.identity.inode = 7;
    recorded.identity.bornSeconds = 1700000000;
    CSafeFolder::Entry found;
    found.kind = c.foundKind;
    found.owner = c.foundOwner;
    found.identity = recorded.identity;
    found.identity.inode = c.foundInode;

    EXPECT_EQ(CStagingRecord::removalVerdict(c.recorded ? &recorded : nullptr, found, c.holdsEntries, 0), c.verdict);
}

using K = CSafeFolder::Kind;
using V = CStagingRecord::Verdict;
INSTANTIATE_TEST_SUITE_P(
    Staging, RemovalRule,
    ::testing::Values(
        VerdictCase{"RecordedFile", true, true, K::REGULAR_FILE, K::REGULAR_FILE, 7, 0, false, V::REMOVE},
        VerdictCase{"RecordedEmptyFolder", true, true, K::FOLDER, K::FOLDER, 7, 0, false, V::REMOVE},
        VerdictCase{"Unrecorded", false, false, K::REGULAR_FILE, K::REGULAR_FILE, 7, 0, false, V::UNRECORDED},
        VerdictCase{"OnlyAnnounced", true, false, K::REGULAR_FILE, K::REGULAR_FILE, 7, 0, false, V::UNRECORDED},
        VerdictCase{"ALinkInItsPlace", true, true, K::REGULAR_FILE, K::SYMBOLIC_LINK, 9, 0, false, V::LINK},
        VerdictCase{"AnotherInode", true, true, K::REGULAR_FILE, K::REGULAR_FILE, 9, 0, false, V::SWAPPED},
        VerdictCase{"AFolderForAFile", true, true, K::REGULAR_FILE, K::FOLDER, 7, 0, false, V::SWAPPED},
        VerdictCase{"AnotherOwner", true, true, K::REGULAR_FILE, K::REGULAR_FILE, 7, 1000, false, V::OTHER_OWNER},
        VerdictCase{"RecordedFolderNotEmpty", true, true, K::FOLDER, K::FOLDER, 7, 0, true, V::NOT_EMPTY},
        VerdictCase{"NothingThere", true, true, K::REGULAR_FILE, K::MISSING, 0, 0, false, V::GONE}),
    orvtest::CaseName());

}  // namespace

namespace {

class RecordedFolder : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// On the disk: what the agent made goes; a link, another inode or another owner's file at a name
// it made stays, as does everything it never made, and the clear names what stays.
TEST_F(RecordedFolder, KeepsWhatIsNoLongerWhatTheAgentMade)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString folder = root.file("/var/lib/private");
    takenOn(folder);
    {
        const CStagingFolder staging(folder);
        for (const char* name : {"linked", "swapped", "given"})
            ASSERT_EQ(::close(staging.folder().createFile(name, 0644)), 0);
    }
    ASSERT_TRUE(QFile::remove(folder + "/linked"));
    ASSERT_TRUE(QFile::link("/etc/hostname", folder + "/linked"));
    ASSERT_TRUE(QFile::remove(folder + "/swapped"));
    root.write("/var/lib/private/swapped", "someone else's");
    ASSERT_TRUE(orvtest::giveToLocalUser(folder + "/given"));
    root.write("/var/lib/private/x64/notes.txt", "someone else's");

    QStringList kept;
    EXPECT_EQ(CStagingFolder(folder).clear(&kept), CStagingFolder::DONE);
    EXPECT_EQ(kept, (QStringList{"given", "linked", "swapped", "x64"}));
    EXPECT_EQ(QDir(folder + "/x64").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"notes.txt"});
    EXPECT_EQ(orvtest::readBytes(folder + "/swapped"), "someone else's");
    EXPECT_EQ(log.levelOf("Staging directory " + folder
                          + " keeps what ORV ZELT did not put there: given, linked, swapped, x64"),
              "[WARN]");
}

}  // namespace

namespace {

class UnreadableRecord : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// A record that stands but cannot be read (grown past what the agent reads) is no answer: clear
// and remove take nothing out of the folder, keep the record as it is and fail, saying why.
TEST_F(UnreadableRecord, RemovesNothingAndKeepsTheRecord)
{
    const QString folder = root.file("/srv/stage");
    takenOn(folder);
    const QString record = CStagingRecord::recordPath(folder);
    const qint64 oversized = 17 * 1024 * 1024;
    ASSERT_TRUE(QFile(record).resize(oversized));

    EXPECT_EQ(CStagingFolder(folder).clear(), CStagingFolder::FAILED);
    EXPECT_EQ(CStagingFolder(folder).remove(), CStagingFolder::FAILED);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"orvfw-nic-1.0.0.zvexe", "x64"}));
    EXPECT_EQ(QFileInfo(folder + "/x64/orvmavo_bin_x64").size(), 0);
    EXPECT_EQ(QFileInfo(record).size(), oversized) << "the record is kept as it was";
    EXPECT_EQ(log.levelOf("The record " + record + " of what ORV ZELT put into " + folder
                          + " cannot be read: nothing is removed from the folder. Put the record right, or remove "
                            "by hand what ORV ZELT put there and then the record"),
              "[ERROR]");
}

}  // namespace

namespace {

class DefaultFolder : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// The default folder is the agent's whole: the mark an earlier version put there is the agent's
// own too, and goes with the folder.
TEST_F(DefaultFolder, GoesWholeWithAnEarlierVersionsMark)
{
    const QString folder = CStagingFolder::defaultPath();
    ASSERT_TRUE(QDir().mkpath(folder + "/x64"));
    orvtest::writeBytes(folder + "/" + orvtest::kStagingMark, "");
    orvtest::writeBytes(folder + "/x64/orvmavo_bin_x64", "engine");

    EXPECT_EQ(CStagingFolder(folder).remove(), CStagingFolder::DONE);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
