// The agent works in a staging directory only inside a folder of its own: made exclusively, root's
// and 0700, known by the identity its record keeps, taken only as that very folder, emptied and
// removed whole; nothing else in the named folder is touched.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "casename.h"
#include "global.h"
#include "requestidentity.h"
#include "qtprinting.h"
#include "safefiles.h"
#include "stagedfilerecord.h"
#include "stagingfolder.h"
#include "testsupport.h"

namespace {

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat statOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A file that not even root can remove while it holds the immutable attribute, which it loses
// again with the object. Not `set()` where the file system or the process cannot give it.
class CImmutableFile
{
public:
    explicit CImmutableFile(const QString& path) : m_path(path) { m_set = change(true); }
    ~CImmutableFile()
    {
        if (m_set)
            change(false);
    }
    bool set() const { return m_set; }

private:
    bool change(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        bool changed = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        changed = changed && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return changed;
    }

    QString m_path;
    bool m_set = false;
};

// The request a set is staged for, and another one.
const RequestIdentity kRequest{"http://10.0.0.5/baselines/good.iso", "2024.09.0 A", "OS Administrator"};
const RequestIdentity kAnotherRequest{"http://10.0.0.5/baselines/another.iso", "2025.01.0 B", "OS Administrator"};

// Every file below `folder`, relative, in name order.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    for (const QString& entry : entriesOf(folder)) {
        if (QFileInfo(folder + "/" + entry).isDir())
            for (const QString& below : filesBelow(folder + "/" + entry))
                files << entry + "/" + below;
        else
            files << entry;
    }
    return files;
}

class OwnFolder : public ::testing::Test
{
protected:
    OwnFolder()
    {
        root.write("/srv/stage/admin-notes.txt", "an administrator's notes");
        root.write("/srv/stage/x64/orvmavo_bin_x64", "another program's file of the engine's name");
    }
    QString recordPath() const { return CGlobal::g_engineTmpDir.absoluteFilePath("staging_folder.json"); }
    // Makes the folder of its own in `folder` and gives its path.
    QString makeOwn(const QString& folder)
    {
        CStagingFolder staging(folder);
        EXPECT_TRUE(staging.makeOwn()) << folder.toStdString();
        return staging.ownPath();
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString stage = root.file("/srv/stage");
};

// Made exclusively under a fresh name, root's and 0700, recorded with its identity in the work
// directory; found again by the record; nothing else in the named folder is touched.
TEST_F(OwnFolder, IsMadeExclusivelyAndFoundAgainByItsRecord)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString own = makeOwn(stage);
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(stage) + "/orvzelt-staging\\.[a-z0-9]{8}$")
                    .match(own)
                    .hasMatch())
        << own.toStdString();
    EXPECT_EQ(statOf(own).st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(own).st_uid, 0u);
    EXPECT_EQ(statOf(recordPath()).st_mode & 07777, 0600u);
    const QJsonArray entries = QJsonDocument::fromJson(orvtest::readBytes(recordPath())).array();
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject record = entries.at(0).toObject();
    EXPECT_EQ(record["StagingDirectory"].toString(), stage);
    EXPECT_EQ(record["Folder"].toString(), QFileInfo(own).fileName());
    EXPECT_EQ(record["Inode"].toString(), QString::number(statOf(own).st_ino));

    const CStagingFolder again(stage);
    EXPECT_TRUE(again.hasOwn());
    EXPECT_EQ(again.ownPath(), own);
    EXPECT_EQ(entriesOf(stage), (QStringList{"admin-notes.txt", QFileInfo(own).fileName(), "x64"}));
    EXPECT_EQ(orvtest::readBytes(stage + "/x64/orvmavo_bin_x64"), "another program's file of the engine's name");
    // Another named folder holds none of it.
    EXPECT_FALSE(CStagingFolder(root.file("/srv")).hasOwn());
}

struct Impostor {
    const char* name;
    // Puts something else at the place of the folder of its own `own` (its own goes to `aside`).
    std::function<void(const QString& own, const QString& aside)> arrange;
};
ORVTEST_PRINT_BY_NAME(Impostor)

class OwnFolderImpostor : public OwnFolder, public ::testing::WithParamInterface<Impostor>
{
};

// A folder at the recorded place that is not the very one the agent made is left alone (WARN), and
// a new one is made beside it.
TEST_P(OwnFolderImpostor, IsLeftAloneAndANewOneIsMade)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString own = makeOwn(stage);
    root.write("/srv/stage/" + QFileInfo(own).fileName() + "/x64/orvmavo_bin_x64", "staged engine");
    GetParam().arrange(own, root.file("/srv/aside"));
    const QByteArray standing = orvtest::readBytes(own + "/x64/orvmavo_bin_x64");

    CStagingFolder staging(stage);
    EXPECT_FALSE(staging.hasOwn());
    EXPECT_EQ(log.levelOf(own + " is not the folder ORV ZELT made there: it is left alone"), "[WARN]");
    EXPECT_TRUE(staging.clear());
    ASSERT_TRUE(staging.makeOwn());
    EXPECT_NE(staging.ownPath(), own);
    EXPECT_TRUE(entriesOf(staging.ownPath()).isEmpty());
    EXPECT_EQ(orvtest::readBytes(own + "/x64/orvmavo_bin_x64"), standing) << "left as it was";
    EXPECT_EQ(CStagingFolder(stage).ownPath(), staging.ownPath());
}

INSTANTIATE_TEST_SUITE_P(
    Staging, OwnFolderImpostor,
    ::testing::Values(Impostor{"AnotherFolderOfTheName",
                               [](const QString& own, const QString& aside) {
                                   ASSERT_TRUE(QDir().rename(own, aside));
                                   ASSERT_TRUE(QDir().mkpath(own + "/x64"));
                                   orvtest::writeBytes(own + "/x64/orvmavo_bin_x64", "another engine");
                               }},
                      Impostor{"ALinkToIt",
                               [](const QString& own, const QString& aside) {
                                   ASSERT_TRUE(QDir().rename(own, aside));
                                   ASSERT_TRUE(QFile::link(aside, own));
                               }},
                      Impostor{"GivenToALocalUser",
                               [](const QString& own, const QString&) { ASSERT_TRUE(orvtest::giveToLocalUser(own)); }},
                      Impostor{"OpenToOthers",
                               [](const QString& own, const QString&) {
                                   ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
                               }}),
    orvtest::CaseName());

// Emptied whole, hidden entries and folders included, by its descriptor: a link in it goes as a
// link; the named folder's other entries stay. Removed whole, the named folder stays.
TEST_F(OwnFolder, IsEmptiedAndRemovedWholeAndNothingElse)
{
    const QString own = makeOwn(stage);
    const QString ownName = QFileInfo(own).fileName();
    root.write("/srv/stage/" + ownName + "/x64/orvmavo_bin_x64", "staged engine");
    root.write("/srv/stage/" + ownName + "/swpackages/keys/.hidden", "");
    root.write("/srv/stage/" + ownName + "/.inputfile.txt.Ab12Cd", "");
    ASSERT_TRUE(QFile::link(stage + "/admin-notes.txt", own + "/linked"));

    CStagingFolder staging(stage);
    EXPECT_TRUE(staging.clear());
    EXPECT_TRUE(QFileInfo(own).isDir());
    EXPECT_EQ(entriesOf(own), QStringList());
    EXPECT_EQ(entriesOf(stage), (QStringList{"admin-notes.txt", ownName, "x64"}));
    EXPECT_EQ(orvtest::readBytes(stage + "/admin-notes.txt"), "an administrator's notes");

    root.write("/srv/stage/" + ownName + "/orvfw-nic-1.0.0.zvexe", "staged component");
    EXPECT_TRUE(staging.removeOwn());
    EXPECT_FALSE(staging.hasOwn());
    EXPECT_EQ(entriesOf(stage), (QStringList{"admin-notes.txt", "x64"}));
    EXPECT_EQ(QJsonDocument::fromJson(orvtest::readBytes(recordPath())).array(), QJsonArray());
    EXPECT_TRUE(CStagingFolder(stage).clear()) << "nothing of its own: nothing to empty";
}

// A clear that stops partway (here a component no removal can take; a killed process alike)
// leaves no record of the staged set beside what stays of it: the request is staged again, never
// failed as changed after staging.
TEST_F(OwnFolder, AClearThatStopsPartwayLeavesNoRecordOfTheStagedSet)
{
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString own = makeOwn(stage);
    const QString ownName = QFileInfo(own).fileName();
    root.write("/srv/stage/" + ownName + "/orvfw-nic-1.0.0.zvexe", "staged component");
    root.write("/srv/stage/" + ownName + "/x64/orvmavo_bin_x64", "staged engine");
    CStagingFolder staging(stage);
    ASSERT_TRUE(CStagedFileRecord::write(staging.own(), {"orvfw-nic-1.0.0.zvexe", "x64/orvmavo_bin_x64"}, kRequest));
    const CImmutableFile kept(own + "/orvfw-nic-1.0.0.zvexe");
    if (!kept.set())
        GTEST_SKIP() << "the file system here keeps no immutable attribute";

    EXPECT_FALSE(staging.clear());
    EXPECT_TRUE(QFileInfo::exists(own + "/orvfw-nic-1.0.0.zvexe"));
    EXPECT_FALSE(CStagedFileRecord::exists(staging.own()));
}

// Two commands at once that each found no folder of their own in the named folder: the second to
// make one takes the very folder the first made and recorded, so that what either puts there is
// found by the next command, and no folder is left that no record names.
TEST_F(OwnFolder, TwoCommandsAtOnceMakeOneFolderOfTheirOwn)
{
    CStagingFolder first(stage);
    CStagingFolder second(stage);
    ASSERT_FALSE(second.hasOwn());
    ASSERT_TRUE(first.makeOwn());
    ASSERT_TRUE(second.makeOwn());
    EXPECT_EQ(second.ownPath(), first.ownPath());
    EXPECT_EQ(CStagingFolder(stage).ownPath(), first.ownPath());
    EXPECT_EQ(entriesOf(stage), (QStringList{"admin-notes.txt", QFileInfo(first.ownPath()).fileName(), "x64"}));
}

// Copied whole into another named folder, as a new folder of its own there in place of one an
// earlier staging left, and found there by the record; the folder it was copied from stays as it
// was. Each named folder has a folder of its own, found by its entry of the record.
TEST_F(OwnFolder, IsCopiedAlongAndEachNamedFolderHasItsOwn)
{
    const QString own = makeOwn(stage);
    root.write(own.mid(root.path().size()) + "/x64/orvmavo_bin_x64", "staged engine");
    const QString next = root.file("/srv/next");
    root.write("/srv/next/images/guest.qcow2", "a guest's disk");
    const QString earlier = makeOwn(next);
    root.write(earlier.mid(root.path().size()) + "/orvfw-old.zvexe", "an earlier staging's");

    const CStagingFolder from(stage);
    CStagingFolder to(next);
    QString failure;
    ASSERT_TRUE(from.copyOwnInto(to, failure)) << failure.toStdString();
    EXPECT_EQ(CStagingFolder(next).ownPath(), to.ownPath());
    EXPECT_EQ(filesBelow(to.ownPath()), QStringList{"x64/orvmavo_bin_x64"});
    EXPECT_EQ(orvtest::readBytes(to.ownPath() + "/x64/orvmavo_bin_x64"), "staged engine");
    EXPECT_EQ(statOf(to.ownPath()).st_mode & 07777, 0700u);
    EXPECT_EQ(entriesOf(next), (QStringList{"images", QFileInfo(to.ownPath()).fileName()}));
    EXPECT_EQ(CStagingFolder(stage).ownPath(), own);
    EXPECT_EQ(filesBelow(own), QStringList{"x64/orvmavo_bin_x64"});

    const QString third = root.file("/srv/third");
    QDir().mkpath(third);
    const QString thirds = makeOwn(third);
    EXPECT_EQ(CStagingFolder(third).ownPath(), thirds);
    EXPECT_EQ(CStagingFolder(next).ownPath(), to.ownPath());
    EXPECT_EQ(CStagingFolder(stage).ownPath(), own);
}

// ---- a staged set and the request it was staged for --------------------------------------------------

struct BesideTheRecord {
    const char* name;
    // Changes what stands beside the record of the staged files in the folder of its own `own`.
    std::function<void(const QString& own)> change;
    RequestIdentity asked;  // the request DEPLOY or the recovery asks about
    bool madeFor;
};
ORVTEST_PRINT_BY_NAME(BesideTheRecord)

class StagedSetOfARequest : public OwnFolder, public ::testing::WithParamInterface<BesideTheRecord>
{
};

// A staged set is used only for the request it was staged for: the one its identity beside the
// record names, as STAGE wrote it, never through a link.
TEST_P(StagedSetOfARequest, IsUsedOnlyForThatRequest)
{
    const BesideTheRecord& row = GetParam();
    const QString own = makeOwn(stage);
    root.write(own.mid(root.path().size()) + "/x64/orvmavo_bin_x64", "staged engine");
    ASSERT_TRUE(CStagedFileRecord::write(CStagingFolder(stage).own(), {"x64/orvmavo_bin_x64"}, kRequest));
    EXPECT_EQ(statOf(own + "/staged_request.json").st_mode & 07777, 0600u);
    if (row.change)
        row.change(own);

    const CStagingFolder staging(stage);
    EXPECT_EQ(CStagedFileRecord::madeFor(staging.own(), row.asked), row.madeFor);
    EXPECT_EQ(CStagedFileRecord::matches(staging.own(), row.asked), row.madeFor);
}

RequestIdentity withVersion(const QString& version)
{
    RequestIdentity identity = kRequest;
    identity.baselineVersion = version;
    return identity;
}

RequestIdentity withRequestor(const QString& requestor)
{
    RequestIdentity identity = kRequest;
    identity.requestor = requestor;
    return identity;
}

INSTANTIATE_TEST_SUITE_P(
    Staging, StagedSetOfARequest,
    ::testing::Values(
        BesideTheRecord{"AsStaged", {}, kRequest, true},
        BesideTheRecord{"TheRequestorInOtherLetters", {}, withRequestor("os administrator"), true},
        BesideTheRecord{"AnotherBaseline", {}, kAnotherRequest, false},
        BesideTheRecord{"AnotherVersion", {}, withVersion("2024.09.0 B"), false},
        BesideTheRecord{"NoVersionYet", {}, withVersion(""), false},
        BesideTheRecord{"AnotherRequestor", {}, withRequestor("ORVHalvex"), false},
        BesideTheRecord{"NoIdentity",
                        [](const QString& own) { ASSERT_TRUE(QFile::remove(own + "/staged_request.json")); }, kRequest,
                        false},
        BesideTheRecord{"NoIdentityRecord",
                        [](const QString& own) { orvtest::writeBytes(own + "/staged_request.json", "{}"); }, kRequest,
                        false},
        BesideTheRecord{"ALinkToTheIdentity",
                        [](const QString& own) {
                            const QString aside = own + "/../identity.json";
                            ASSERT_TRUE(QFile::rename(own + "/staged_request.json", aside));
                            ASSERT_TRUE(QFile::link(aside, own + "/staged_request.json"));
                        },
                        kRequest, false}),
    orvtest::CaseName());

// ---- the settle at a command's start ---------------------------------------------------------------

// How a named folder's folder of its own stands when the next command settles the record.
enum class Left {
    None,
    SetOfTheRequest,  // a whole set staged for the current request
    SetOfAnother,     // a whole set staged for another request
    NotFinished,      // part of a set, no record of the staged files (a staging cut short)
    NotWhole,         // part of a set, its entry marked as not whole (a copy or a removal cut short)
};

struct Settle {
    const char* name;
    Left inNamed;    // in the folder the setting names
    Left inOther;    // in another named folder
    bool setsStay;   // the request is "Installing"
    bool namedKept;  // the named folder's own stands afterwards, as it was
    bool otherKept;  // the other folder's own stands afterwards, as it was
};
ORVTEST_PRINT_BY_NAME(Settle)

class Settles : public OwnFolder, public ::testing::WithParamInterface<Settle>
{
protected:
    // Makes a folder of its own in `folder` and lays `left` out there; a whole set is two files.
    void lay(const QString& folder, Left left)
    {
        if (left == Left::None)
            return;
        const QString own = makeOwn(folder);
        root.write(own.mid(root.path().size()) + "/x64/orvmavo_bin_x64", "staged engine");
        if (left == Left::NotWhole)
            markNotWhole(folder);
        if (left == Left::NotFinished || left == Left::NotWhole)
            return;
        root.write(own.mid(root.path().size()) + "/orvfw-nic-1.0.0.zvexe", "staged component");
        ASSERT_TRUE(CStagedFileRecord::write(CStagingFolder(folder).own(), kWholeSet,
                                             left == Left::SetOfTheRequest ? kRequest : kAnotherRequest));
    }
    void markNotWhole(const QString& folder)
    {
        QJsonArray entries = QJsonDocument::fromJson(orvtest::readBytes(recordPath())).array();
        for (int i = 0; i < entries.size(); ++i) {
            QJsonObject entry = entries.at(i).toObject();
            if (entry["StagingDirectory"].toString() == folder)
                entry.insert("Partial", true);
            entries.replace(i, entry);
        }
        orvtest::writeBytes(recordPath(), QJsonDocument(entries).toJson());
    }
    // What the folder of its own that the record names in `folder` holds, whole or not; empty
    // without one.
    QStringList ownFiles(const QString& folder) const
    {
        const QString own = ownOf(folder);
        return own.isEmpty() ? QStringList() : filesBelow(own);
    }
    QString ownOf(const QString& folder) const
    {
        for (const QJsonValue& entry : QJsonDocument::fromJson(orvtest::readBytes(recordPath())).array()) {
            if (entry["StagingDirectory"].toString() == folder)
                return folder + "/" + entry["Folder"].toString();
        }
        return QString();
    }

    const QStringList kWholeSet{"orvfw-nic-1.0.0.zvexe", "x64/orvmavo_bin_x64"};
    const QString next = root.file("/srv/next");
};

// The next command's settle leaves one staged set: the whole folder of its own in the folder the
// setting names, staged for the current request (or a staging not finished, which STAGE clears).
// A folder not whole, one in a folder the setting does not name and a set staged for another
// request go whole; the named folders and all else in them stay. While an installation may run
// from a set, only what is not whole goes.
TEST_P(Settles, LeaveOnlyTheRequestsSetWhereTheSettingNamesIt)
{
    const Settle& row = GetParam();
    root.write("/srv/next/images/guest.qcow2", "a guest's disk");
    lay(stage, row.inNamed);
    lay(next, row.inOther);
    const QStringList named = ownFiles(stage);
    const QStringList other = ownFiles(next);
    const QString namedOwn = QFileInfo(ownOf(stage)).fileName();
    const QString otherOwn = QFileInfo(ownOf(next)).fileName();
    EXPECT_TRUE(CStagingFolder::settleDue(stage));

    CStagingFolder::settle(stage, kRequest, row.setsStay);
    EXPECT_EQ(ownFiles(stage), row.namedKept ? named : QStringList());
    EXPECT_EQ(ownFiles(next), row.otherKept ? other : QStringList());
    EXPECT_EQ(entriesOf(stage), row.namedKept ? (QStringList{"admin-notes.txt", namedOwn, "x64"})
                                              : (QStringList{"admin-notes.txt", "x64"}));
    EXPECT_EQ(entriesOf(next), row.otherKept ? (QStringList{"images", otherOwn}) : QStringList{"images"});
    EXPECT_EQ(CStagingFolder::settleDue(stage), row.otherKept);
}

INSTANTIATE_TEST_SUITE_P(
    Staging, Settles,
    ::testing::Values(
        // SET killed while copying the set into the folder it was to name.
        Settle{"ACopyCutShort", Left::SetOfTheRequest, Left::NotWhole, false, true, false},
        // Killed after the copy, before the setting; or after the setting, before the removal.
        Settle{"AWholeCopyTheSettingDoesNotName", Left::SetOfTheRequest, Left::SetOfTheRequest, false, true, false},
        // The setting changed elsewhere and back while another request was staged in between.
        Settle{"ASetOfAnotherRequestWhereTheSettingNamesIt", Left::SetOfAnother, Left::SetOfTheRequest, false, false,
               false},
        Settle{"AStagingNotFinished", Left::NotFinished, Left::SetOfAnother, false, true, false},
        Settle{"ARemovalCutShortWhereTheSettingNamesIt", Left::NotWhole, Left::None, false, false, false},
        Settle{"AnInstallationKeepsEveryWholeSet", Left::SetOfAnother, Left::SetOfTheRequest, true, true, true},
        Settle{"AnInstallationKeepsNothingNotWhole", Left::SetOfTheRequest, Left::NotWhole, true, true, false}),
    orvtest::CaseName());

// A setting that names no folder to stage into (one missing, or one the agent refuses: most likely
// a mistake to mend) removes no set that stands elsewhere.
TEST_F(OwnFolder, ASettingNamingNoUsableFolderRemovesNoSet)
{
    const QString own = makeOwn(stage);
    root.write(own.mid(root.path().size()) + "/x64/orvmavo_bin_x64", "staged engine");
    ASSERT_TRUE(CStagedFileRecord::write(CStagingFolder(stage).own(), {"x64/orvmavo_bin_x64"}, kRequest));
    for (const QString& named : {root.file("/srv/none"), root.path(), root.file("/srv/stage/../stage")}) {
        SCOPED_TRACE(named.toStdString());
        EXPECT_FALSE(CStagingFolder::settleDue(named));
        CStagingFolder::settle(named, kRequest, false);
        EXPECT_EQ(CStagingFolder(stage).ownPath(), own);
        EXPECT_EQ(filesBelow(own), (QStringList{"staged_files.sha512", "staged_request.json", "x64/orvmavo_bin_x64"}));
    }
}

// A folder of its own in a named folder that is missing for now (a disk not mounted, a folder
// renamed) keeps its entry, asks for no settle meanwhile, and goes at the first settle once the
// folder is back.
TEST_F(OwnFolder, ASetInAFolderMissingForNowGoesOnceItIsBack)
{
    const QString next = root.file("/srv/next");
    QDir().mkpath(next);
    const QString own = makeOwn(stage);
    const QString copy = makeOwn(next);
    ASSERT_TRUE(QDir().rename(next, next + ".away"));
    EXPECT_FALSE(CStagingFolder::settleDue(stage));
    CStagingFolder::settle(stage, kRequest, false);
    EXPECT_EQ(QJsonDocument::fromJson(orvtest::readBytes(recordPath())).array().size(), 2);

    ASSERT_TRUE(QDir().rename(next + ".away", next));
    EXPECT_TRUE(CStagingFolder::settleDue(stage));
    CStagingFolder::settle(stage, kRequest, false);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(entriesOf(next), QStringList());
    EXPECT_EQ(CStagingFolder(stage).ownPath(), own);
    EXPECT_FALSE(CStagingFolder::settleDue(stage));
    EXPECT_EQ(log.levelOf("ORV ZELT's own folder " + copy + " is removed: the setting names " + stage), "[INFO]");
}

// What an earlier version staged at the named folder's top (by the record of staged files it left
// in the work directory) stays and is named by the clear; once none of it stands there, that
// version's records in the work directory go.
TEST_F(OwnFolder, AnEarlierVersionsFilesStayAndAreNamed)
{
    const QString work = CGlobal::g_engineTmpDir.absolutePath();
    orvtest::writeBytes(work + "/staged_files.sha512", "00  gatherlogs.sh\n11  x64/orvmavo_bin_x64\n22  x64/orvoncfg\n"
                                                       "33  orvfw-nic-1.0.0.zvexe\n44  mavo_linux64.hash\n");
    orvtest::writeBytes(work + "/staging_records/0a1b.jsonl", "{}\n");
    root.write("/srv/stage/gatherlogs.sh", "an earlier version's script");
    root.write("/srv/stage/orvfw-nic-1.0.0.zvexe", "an earlier version's component");

    QStringList earlier;
    EXPECT_TRUE(CStagingFolder(stage).clear(&earlier));
    EXPECT_EQ(earlier, (QStringList{"gatherlogs.sh", "orvfw-nic-1.0.0.zvexe", "x64"}));
    EXPECT_EQ(CStagingFolder::earlierText(stage, earlier),
              "Staging directory " + stage
                  + " keeps what an earlier version of ORV ZELT staged there: gatherlogs.sh, orvfw-nic-1.0.0.zvexe, "
                    "x64. ORV ZELT now works only in a folder of its own there and leaves them: remove them once no "
                    "request needs them");
    EXPECT_EQ(entriesOf(stage), (QStringList{"admin-notes.txt", "gatherlogs.sh", "orvfw-nic-1.0.0.zvexe", "x64"}));
    EXPECT_TRUE(QFileInfo::exists(work + "/staged_files.sha512"));

    for (const char* name : {"gatherlogs.sh", "orvfw-nic-1.0.0.zvexe"})
        ASSERT_TRUE(QFile::remove(stage + "/" + name));
    ASSERT_TRUE(QDir(stage + "/x64").removeRecursively());
    EXPECT_TRUE(CStagingFolder(stage).clear(&earlier));
    EXPECT_EQ(earlier, QStringList());
    EXPECT_FALSE(QFileInfo::exists(work + "/staged_files.sha512"));
    EXPECT_FALSE(QFileInfo::exists(work + "/staging_records"));
}

}  // namespace
