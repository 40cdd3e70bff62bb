// A staging folder is the agent's to remove only when the agent made it: a folder it took on (it
// stood there, empty or marked) is emptied of what the agent put there and left standing.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include "casename.h"
#include "global.h"
#include "safefiles.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "testsupport.h"

namespace {

struct Removal {
    const char* name;
    // Makes the folder at "%1" as the case has it, with the agent's staged files in it.
    std::function<void(const QString&)> arrange;
    CStagingFolder::Outcome outcome;
    bool standing;
    QStringList left;  // every entry left at its top, hidden ones included, sorted
    bool onRecord;     // the record of the folders the agent made still names the path
};

ORVTEST_PRINT_BY_NAME(Removal)

QString madeRecord()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(CStagingFolder::MADE_RECORD);
}

void stageInto(const QString& folder)
{
    QDir().mkpath(folder + "/x64");
    orvtest::writeBytes(folder + "/x64/orvmavo_bin_x64", "engine");
    orvtest::writeBytes(folder + "/orvfw-nic-1.0.0.zvexe", "component");
}

// Made by the agent, as STAGE, SET and REGISTER make a missing folder.
void madeByTheAgent(const QString& folder)
{
    ASSERT_TRUE(CStagingFolder(folder, CSafeFolder::MAKE_FOLDER_AND_PARENTS).isReady());
    stageInto(folder);
}

// Standing before the agent took it on, as the controller may name any empty folder.
void takenOn(const QString& folder)
{
    QDir().mkpath(folder);
    ASSERT_EQ(CStagingFolder(folder).clear(), CStagingFolder::DONE) << "an empty folder is taken on";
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
    EXPECT_EQ(orvtest::readBytes(madeRecord()).contains(QFile::encodeName(folder)), c.onRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Staging, StagingFolderRemoval,
    ::testing::Values(Removal{"MadeByTheAgent", madeByTheAgent, CStagingFolder::DONE, false, {}, false},
                      Removal{"TakenOnEmpty", takenOn, CStagingFolder::EMPTIED, true, {}, false},
                      Removal{"MarkedBeforeItWasTakenOn",
                              [](const QString& folder) {
                                  QDir().mkpath(folder);
                                  orvtest::writeBytes(folder + "/" + orvtest::kStagingMark, "");
                                  stageInto(folder);
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {},
                              false},
                      // Another folder put at the path since: the record names the folder the agent made.
                      Removal{"MadeAgainByAnother",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  ASSERT_TRUE(QDir().rename(folder, folder + ".made"));
                                  QDir().mkpath(folder);
                                  orvtest::writeBytes(folder + "/" + orvtest::kStagingMark, "");
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {},
                              true},
                      Removal{"MadeButItsRecordLost",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  ASSERT_TRUE(QFile::remove(madeRecord()));
                              },
                              CStagingFolder::EMPTIED,
                              true,
                              {},
                              false},
                      Removal{"MadeWithAHiddenEntryOfAnother",
                              [](const QString& folder) {
                                  madeByTheAgent(folder);
                                  orvtest::writeBytes(folder + "/.keep", "");
                              },
                              CStagingFolder::FAILED,
                              true,
                              {".keep", ".orvzelt-staging"},
                              true},
                      Removal{"FilesWithoutTheMark",
                              [](const QString& folder) {
                                  QDir().mkpath(folder);
                                  orvtest::writeBytes(folder + "/data", "precious");
                              },
                              CStagingFolder::NOT_THE_AGENTS,
                              true,
                              {"data"},
                              false}),
    orvtest::CaseName());

}  // namespace

namespace {

class TakenOnFolder : public ::testing::Test
{
protected:
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
};

// A folder the agent took on is emptied of what the agent put there, by the names of its layout
// and the record of the staged files, and keeps what others put there, also inside a folder of
// the image's tree; an empty folder of that tree goes with it.
TEST_F(TakenOnFolder, KeepsWhatOthersPutThere)
{
    const QString folder = root.file("/var/lib/private");
    takenOn(folder);
    for (const char* agents : {"x64/orvoncfg",
                               "swpackages/keys/k.gpg",
                               "configure/task/blob",
                               "offline_gatherlogs/logs.tar.gz",
                               "inputfile.txt",
                               "componentMapping.xml",
                               "ExportedSystemInventoryData.json",
                               "ZIRM5.rsa",
                               "zelt-mavo.hash",
                               "mavo753.sha512",
                               "mavo_linux64.hash",
                               "mavo_linux64.compsig",
                               "gatherlogs.sh",
                               "orvmavo753_b1.txt",
                               "zapi_en.qm",
                               "masterdependency.xml",
                               "db/BaselineDB.pdb",
                               "lang/zapi_ja.qm",
                               "ORVMAVO_Combined_Report_20240101.xml",
                               "ORVMAVO_Logs_1.tar.gz",
                               "Stage_ORVMAVO_Logs_2.tar.gz",
                               "orvdrv-net-1.2.3-1.el8.x86_64.rpm",
                               "bp0001.xml",
                               "custom-component.bin"})
        root.write(QStringLiteral("/var/lib/private/") + agents, "the agent's");
    QDir().mkpath(folder + "/assets/signature");
    ASSERT_TRUE(CStagedFileRecord::write(CSafeFolder(folder), {"orvfw-nic-1.0.0.zvexe", "custom-component.bin"}));
    for (const char* others : {"admin-notes.txt", "someservice/state.db", "db/notes.txt", ".others"})
        root.write(QStringLiteral("/var/lib/private/") + others, "someone else's");

    QStringList othersLeft;
    EXPECT_EQ(CStagingFolder(folder).remove(&othersLeft), CStagingFolder::EMPTIED);
    EXPECT_EQ(othersLeft, (QStringList{"admin-notes.txt", "db", "someservice"}));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".others", "admin-notes.txt", "db", "someservice"}));
    EXPECT_EQ(QDir(folder + "/db").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"notes.txt"});
    EXPECT_EQ(orvtest::readBytes(folder + "/someservice/state.db"), "someone else's");
}

}  // namespace
