// Component selection: the free-space checks, the candidates copied for verification, and the
// applicable components staged from the engine's list.

#include <gtest/gtest.h>

#include <QJsonObject>

#include "safefiles.h"
#include "staginglayout.h"
#include "stagingtest.h"

namespace {

// Builds one entry of the engine's component list: the file to stage and the name the staging
// prints beside it, as in "Staging a.rpm : Ay".
QSharedPointer<CHIntent> component(const QString& file, const QString& name)
{
    const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
    node->amm("filename", file);
    node->amm("name", name);
    return node;
}

// Each test gets a STAGE executor from stageTree() and a staging directory that already exists.
// Candidates are copied from source() into swpackages() for verification.
class Components : public StagingTest
{
protected:
    Components() : stage(stageTree()) { QDir().mkpath(stagingDir); }

    QString source() const { return root.file("/fixtures/source"); }
    QString swpackages() const { return stagingDir + "/swpackages"; }
    // Creates any missing parent folders first, so nested names such as "extras/c.rpm" can be
    // written. Each file holds `size` bytes of 'c'.
    void make(const QString& folder, const QStringList& files, int size = 1) const
    {
        for (const QString& file : files) {
            QDir().mkpath(QFileInfo(folder + "/" + file).absolutePath());
            orvtest::writeBytes(folder + "/" + file, QByteArray(size, 'c'));
        }
    }
    // Lists only files, hidden ones included, so folders such as "x64" or "extras" never appear.
    // The case-insensitive sort fixes the order of mixed-case names like "a.rpm" and "B.RPM".
    static QStringList filesOf(const QString& folder)
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names.sort(Qt::CaseInsensitive);
        return names;
    }
    // One override at a time: each restores what it found when it goes.
    void setAvailableKiB(const QByteArray& kib)
    {
        // Resetting first lets the old override restore FAKE_DF_AVAIL before the new one saves it.
        // Otherwise the new one would save the old override's value, and the old one's later
        // restore would undo the new value.
        available.reset();
        available.reset(new orvtest::ScopedEnv("FAKE_DF_AVAIL", kib));
    }

    // The request pending again, as a new process reads it, and STAGE's decision on it: each phase
    // below ends the staging's state, which its run writes only over the request it decided on.
    void pendingAgain()
    {
        // The earlier phase left the request failed. Setting it back to Pending and reloading lets
        // STAGE decide again.
        setMember(kSettings, "RequestStatus", "Pending");
        reload();
        // This decision is on `stage` only. A test using another executor must decide on it again.
        ASSERT_EQ(CCommandExecutorTestPeer::decide(*stage, Step::Stage), OK);
    }

    QSharedPointer<CStageCommandExecutor> stage;
    // Null until the first setAvailableKiB call; the override it holds lasts until the next call
    // or the end of the test.
    std::unique_ptr<orvtest::ScopedEnv> available;
};

TEST_F(Components, FreeSpaceEqualToTheRequiredRoomPasses)
{
    // Engine files of 256 bytes in all need 2 x 256 + 1,000,000,000 bytes: 976,563 KiB exactly;
    // components of 512 bytes in all need 1,024 bytes: 1 KiB. A missing file counts 0 bytes.
    make(source(), {"x64/orvmavo_bin_x64"}, 200);
    // With the 200-byte engine binary this gives 256 engine bytes. unrelated.bin matches no
    // filter, so its 4,096 bytes never count.
    make(source(), {"gatherlogs.sh"}, 56);
    make(source(), {"unrelated.bin"}, 4096);
    // 300 + 212 = 512 component bytes, and missing.rpm adds nothing. Twice that is 1,024 bytes, so
    // "1" KiB passes and "0" fails.
    make(source(), {"a.rpm"}, 300);
    make(source(), {"b.zvexe"}, 212);
    // The binary's filter is its bare name although the file lies under x64/. The 976,563 KiB
    // figure holds only if both files are counted.
    const QStringList engineFilters{"gatherlogs.sh", "orvmavo_bin_x64"};
    const QStringList names{"a.rpm", "b.zvexe", "missing.rpm"};
    const QList<QSharedPointer<CHIntent> > components{component("a.rpm", "A"), component("b.zvexe", "B"),
                                                      component("missing.rpm", "M")};
    const struct {
        const char* check;
        std::function<bool()> passes;
        QByteArray enough;
        QByteArray tooLittle;
        const char* logged;
    } rows[] = {
        {"engine", [&] { return stage->checkFreeSpaceOrvmavo(source(), engineFilters, stagingDir); }, "976563",
         "976562", "Available disk space is less than required space to copy ORV MAVO\n"},
        {"candidates", [&] { return stage->checkFreeSpaceComp(source(), names, stagingDir); }, "1", "0",
         "Available disk space is less than required space to copy the components"},
        {"applicable", [&] { return stage->checkFreeSpaceOrvmavoComp(source(), components, stagingDir); }, "1", "0",
         "Available disk space is less than required space to copy the components"},
    };
    // For each check, the exact room passes and one KiB less fails. The shortfall is logged at
    // INFO, not as an error.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.check);
        setAvailableKiB(row.enough);
        EXPECT_TRUE(row.passes());
        setAvailableKiB(row.tooLittle);
        EXPECT_FALSE(row.passes());
        EXPECT_EQ(log.levelOf(row.logged), "[INFO]");
        // Free space that cannot be read lets the copies decide.
        const orvtest::ScopedEnv unreadable("FAKE_DF_RC", "1");
        EXPECT_TRUE(row.passes());
    }
}

TEST_F(Components, CandidatesAreTheTopLevelPackagesAndBundleDescriptions)
{
    // Pins the size of the bundle table, so a change to the table shows here.
    EXPECT_EQ(CStagingLayout::bundleComponentTable().size(), 40);
    // Only the six top-level names the expected list shows are copied. notes.txt, the hidden .rpm,
    // orvfw-other-0.1.zvexe and everything under extras/ stay behind, and upper-case extensions
    // still count.
    make(source(), {"a.rpm", "B.RPM", "bp0001.xml", "BP0002.XML", "ORVFW-BIOS-2.10.ZVEXE", "orvfw-nic-1.0.0.zvexe",
                    "orvfw-other-0.1.zvexe", "notes.txt", ".hidden.rpm", "extras/orvfw-ctl-3.1.zvexe", "extras/c.rpm"});
    // printing runs the call with standard output captured into `printed` and returns the call's
    // result.
    EXPECT_EQ(printing([&] { return stage->downloadComponents(source(), CSafeFolder(stagingDir)); }), Success);
    EXPECT_EQ(filesOf(swpackages()), QStringList({"a.rpm", "B.RPM", "bp0001.xml", "BP0002.XML", "ORVFW-BIOS-2.10.ZVEXE",
                                                  "orvfw-nic-1.0.0.zvexe"}));
    EXPECT_FALSE(QFileInfo::exists(swpackages() + "/extras"));
    EXPECT_EQ(printed, "Copied the components to " + swpackages() + " for verification\n");
    EXPECT_TRUE(log.contains("swpackages directory not present in staging directory...creating it\n"));
    EXPECT_TRUE(log.contains("swpackages directory successfully created\n"));
    // Copying candidates writes no request state at all.
    EXPECT_TRUE(events().isEmpty()) << events().join(' ').toStdString();
}

TEST_F(Components, CandidatesThatCannotBeCopiedFailTheRequest)
{
    // Two 512-byte files need 1 KiB, so the 0 KiB set below makes the check fail before any copy.
    make(source(), {"a.rpm", "b.rpm"}, 512);
    // Deciding first gives the failure a request to be written over.
    ASSERT_EQ(CCommandExecutorTestPeer::decide(*stage, Step::Stage), OK);
    setAvailableKiB("0");
    EXPECT_EQ(printing([&] { return stage->downloadComponents(source(), CSafeFolder(stagingDir)); }),
              InsufficientDiskSpace);
    EXPECT_EQ(printed, "Insufficient available disk space to copy the components; Staging Failed\n");
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), "InsufficientDiskSpace");
    // The failed space check copies nothing, so swpackages holds no file.
    EXPECT_TRUE(filesOf(swpackages()).isEmpty());

    // With plenty of room, this phase fails on the copy rather than on the space check.
    setAvailableKiB(orvtest::StagingRig::kPlentyKiB);
    make(swpackages(), {"b.rpm"});  // a copy never overwrites
    pendingAgain();
    EXPECT_EQ(printing([&] { return stage->downloadComponents(source(), CSafeFolder(stagingDir)); }), FileCopyError);
    EXPECT_EQ(printed, "Components could not be copied to staging directory/swpackages; Staging Failed\n");
    EXPECT_EQ(log.levelOf("Copying failed \n"), "[ERROR]");
    EXPECT_EQ(messageId(), "FileCopyError");
}

TEST_F(Components, ApplicableComponentsAreStagedInListOrder)
{
    // Preset to true, so the run's false value visibly overwrites it.
    setMember(A, "IsSelfUpdate", true);
    // Online, files come from swpackages and the last argument is not read. c.zvexe is not in the
    // list and is never staged.
    make(swpackages(), {"a.rpm", "b.zvexe", "c.zvexe"});
    // b.zvexe appears twice. The second entry prints no "Staging" line, yet the total counts all
    // three entries.
    const QList<QSharedPointer<CHIntent> > list{component("b.zvexe", "Bee"), component("a.rpm", "Ay"),
                                                component("b.zvexe", "Bee again")};
    // The record names the request the staging decided on.
    ASSERT_EQ(CCommandExecutorTestPeer::decide(*stage, Step::Stage), OK);
    EXPECT_EQ(
        printing([&] { return stage->copyApplicableComponents(list, false, CSafeFolder(stagingDir), "/unused"); }),
        Success);
    EXPECT_EQ(printed, "Staging b.zvexe : Bee\nStaging a.rpm : Ay\nStaged 3 components to [" + stagingDir + "]\n");
    // With the record of what was staged, and of the request it was staged for, beside it.
    EXPECT_EQ(filesOf(stagingDir), QStringList({"a.rpm", "b.zvexe", "staged_files.sha512", "staged_request.json"}));
    EXPECT_EQ(requestStatus(), "Staged");
    EXPECT_EQ(messageId(), "Success");
    // IsSelfUpdate is written before MessageID and RequestStatus.
    EXPECT_TRUE(orvtest::inOrder(events(), {"IsSelfUpdate=false", "MessageID=Success", "RequestStatus=Staged"}))
        << events().join(' ').toStdString();
    EXPECT_TRUE(log.contains("\tCopying b.zvexe "));
    EXPECT_TRUE(log.contains("successful\n"));

    // The agent itself among them.
    QFile::remove(stagingDir + "/a.rpm");
    // Passing true writes IsSelfUpdate as true once the staging ends "Staged".
    EXPECT_EQ(printing([&] {
                  return stage->copyApplicableComponents({component("a.rpm", "Ay")}, true, CSafeFolder(stagingDir),
                                                         "/unused");
              }),
              Success);
    EXPECT_EQ(page(A)["IsSelfUpdate"], true);
}

TEST_F(Components, AComponentThatCannotBeCopiedStopsTheRest)
{
    setMember(A, "IsSelfUpdate", true);
    // missing.rpm is absent from swpackages. The copy stops there, so c.rpm is never staged.
    make(swpackages(), {"a.rpm", "c.rpm"});
    const QList<QSharedPointer<CHIntent> > list{component("a.rpm", "Ay"), component("missing.rpm", "Em"),
                                                component("c.rpm", "Cee")};
    ASSERT_EQ(CCommandExecutorTestPeer::decide(*stage, Step::Stage), OK);
    EXPECT_EQ(
        printing([&] { return stage->copyApplicableComponents(list, false, CSafeFolder(stagingDir), "/unused"); }),
        FileCopyError);
    EXPECT_EQ(printed, "Staging a.rpm : Ay\nStaging failed missing.rpm : Em\n"
                       "Components could not be copied to staging directory; Staging Failed\n");
    EXPECT_EQ(log.levelOf("Staging failed missing.rpm : Em"), "[ERROR]");
    EXPECT_EQ(filesOf(stagingDir), QStringList{"a.rpm"});  // what was copied stays
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(page(A)["IsSelfUpdate"], true);  // only a staging that ends "Staged" writes it

    // Nor over a file of the name.
    pendingAgain();
    // a.rpm is already in the staging directory from the first phase, so this copy fails.
    EXPECT_EQ(printing([&] {
                  return stage->copyApplicableComponents({component("a.rpm", "Ay")}, false, CSafeFolder(stagingDir),
                                                         "");
              }),
              FileCopyError);
}

TEST_F(Components, NamesThatLeaveTheFolderStageNothing)
{
    make(swpackages(), {"a.rpm"});
    // "x" gives names such as "/x" or "." something real to reach.
    make(stagingDir, {"x"});
    // Each name is empty, absolute, nested, or a dot entry, so none names a plain file directly
    // inside the folder. The valid a.rpm before it is not staged either, so names are refused
    // before any copy.
    for (const char* name : {"", "/x", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        pendingAgain();
        const QList<QSharedPointer<CHIntent> > list{component("a.rpm", "Ay"), component(name, "Odd")};
        EXPECT_EQ(printing([&] { return stage->copyApplicableComponents(list, false, CSafeFolder(stagingDir), ""); }),
                  FileCopyError);
        EXPECT_EQ(printed, "Components could not be copied to staging directory; Staging Failed\n");
        EXPECT_EQ(
            log.levelOf(QString("The component file name [%1] of the engine's report names no file of the staging "
                                "directory; nothing is staged\n")
                            .arg(name)),
            "[ERROR]");
        EXPECT_EQ(filesOf(stagingDir), QStringList{"x"});
    }
}

TEST_F(Components, OfflineTheImageFolderIsTheSourceAndItsRoomCounts)
{
    // stageTree(true) gives an offline executor. Its last argument, the image folder, is where
    // components are copied from and where their room is counted.
    const QSharedPointer<CStageCommandExecutor> offline = stageTree(true);
    make(source(), {"a.rpm"}, 512);
    ASSERT_EQ(CCommandExecutorTestPeer::decide(*offline, Step::Stage), OK);
    // 512 bytes need 1 KiB, so 0 KiB fails and 1 KiB suffices.
    setAvailableKiB("0");
    EXPECT_EQ(printing([&] {
                  return offline->copyApplicableComponents({component("a.rpm", "Ay")}, false, CSafeFolder(stagingDir),
                                                           source());
              }),
              InsufficientDiskSpace);
    EXPECT_EQ(printed, "Insufficient available disk space to copy the components; Staging Failed\n");
    EXPECT_TRUE(filesOf(stagingDir).isEmpty());
    setAvailableKiB("1");
    pendingAgain();
    // pendingAgain decides on `stage`, so the offline executor must decide on the reloaded request
    // itself.
    ASSERT_EQ(CCommandExecutorTestPeer::decide(*offline, Step::Stage), OK);
    EXPECT_EQ(printing([&] {
                  return offline->copyApplicableComponents({component("a.rpm", "Ay")}, false, CSafeFolder(stagingDir),
                                                           source());
              }),
              Success);
    // A successful staging writes the digest record and the request record beside the component.
    EXPECT_EQ(filesOf(stagingDir), QStringList({"a.rpm", "staged_files.sha512", "staged_request.json"}));
}

}  // namespace
