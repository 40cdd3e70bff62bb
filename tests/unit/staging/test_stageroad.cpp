// STAGE through the built agent: a request seeded in the fake controller, a test image in the fake
// virtual DVD drive, the test engine copied out of the image and run from the staging directory.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <limits>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "casename.h"
#include "stagingrig.h"

namespace {

using orvtest::AgentRun;
using orvtest::SeededRequest;
using orvtest::StagingRig;

// Joins the list one entry per line, so a failed expectation prints the events or staged entries
// readably instead of as one long run.
std::string show(const QStringList& list)
{
    return list.join(QLatin1Char('\n')).toStdString();
}

// Only plain files of the folder whose names match the one wildcard are listed; the
// combined-report check below counts them and expects exactly one.
QStringList filesOf(const QString& folder, const QString& filter)
{
    return QDir(folder).entryList({filter}, QDir::Files);
}

// A busy controller's answer to an insert, as the fake plays it.
QJsonObject busyFault()
{
    // The fake answers the insert patch of the DVD page with a 400 whose text carries the
    // connection-limit line; in the attach table this ends the run with 37 when it is the last
    // answer, while a refusal after it still ends with 36.
    return QJsonObject{{"cmd", "rawpatch"},
                       {"path", orvtest::kDvdPage},
                       {"raw_stdout", "[400] Bad Request\nMaximum number of connections are already established"}};
}
// A refused insert (never retried).
QJsonObject refusedInsert()
{
    // A bare 400 on the DVD page's patch, with no text telling of a busy controller.
    return QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kDvdPage}, {"status", 400}};
}

// The seeded "IsSelfUpdate" of true shows that STAGE writes it back to false before it writes
// "Staged".
TEST(StageRoad, PendingRequestIsStagedFromTheImage)
{
    StagingRig rig;
    rig.seed({"Pending", rig.addImage("good")});
    rig.setMember(orvtest::kAgentPage, "IsSelfUpdate", true);
    const AgentRun run = rig.stage();

    // Exit code 32 is the success code in every case of this document; each failure row expects
    // another code.
    EXPECT_EQ(run.exitCode, 32) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_EQ(rig.settings()["UriBaselineVersion"].toString(), "2024.09.0 A");
    EXPECT_EQ(rig.page(orvtest::kAgentPage)["IsSelfUpdate"], QJsonValue(false));
    EXPECT_FALSE(rig.imageInserted());
    const QStringList events = rig.events();
    // The order is relative, not adjacent: the inventory is emptied before "Staging", the new
    // count of 2 and the self-update flag are written before "Staged", and the eject comes last.
    EXPECT_TRUE(
        orvtest::inOrder(events, {"SystemInventory=empty", "MessageID=Success", "RequestStatus=Staging", "insert",
                                  "SystemInventory=2", "IsSelfUpdate=false", "RequestStatus=Staged", "eject"}))
        << show(events);
    // Each applicable component is printed with its name in the report's order, then the count and
    // the agent's own folder in brackets.
    EXPECT_TRUE(run.output().contains("Staging orvfw-nic-1.0.0.zvexe : NIC Firmware\n"
                                      "Staging orvdrv-net-1.2.3-1.el8.x86_64.rpm : Network Driver\n"
                                      "Staged 2 components to ["
                                      + rig.ownFolder() + "]\n"))
        << run.output().toStdString();

    // The engine at its image paths, its data files, the signature pair and the two applicable
    // components at the top, every folder of the image folder, the engine's report; nothing else
    // of the image, no "swpackages", no input file.
    const QStringList staged = rig.stagedEntries();
    // Each expected entry is checked on its own, so a failure names the missing entry and prints
    // everything that was staged.
    for (const char* entry : {"x64/",
                              "x64/orvmavo_bin_x64",
                              "x64/orvoncfg",
                              "x64/orvmavo_service_x64",
                              "x64/orvmavo_drop_table_x64",
                              "x64/liborvoncfg64.so",
                              "x64/orvmavo_migration_x64",
                              "gatherlogs.sh",
                              "orvmavo753_b1.txt",
                              "zapi_cn.qm",
                              "zapi_en.qm",
                              "zapi_ja.qm",
                              "masterdependency.xml",
                              "platformdependency.xml",
                              "db/",
                              "db/BaselineDB.pdb",
                              "mavo_linux64.hash",
                              "mavo_linux64.compsig",
                              "assets/",
                              "assets/signature/",
                              "extras/",
                              "orvfw-nic-1.0.0.zvexe",
                              "orvdrv-net-1.2.3-1.el8.x86_64.rpm"})
        EXPECT_TRUE(staged.contains(entry)) << entry << "\n" << show(staged);
    // Neither the non-applicable components, a component nested under "extras", the input file,
    // nor the hash at its signature path may appear among the staged entries.
    for (const char* entry : {"swpackages/", "inputfile.txt", "orvfw-bios-2.10.zvexe", "orvutil-doc-1.0-1.noarch.rpm",
                              "bp0001.xml", "extras/orvfw-bios-2.10.zvexe", "assets/signature/mavo_linux64.hash"})
        EXPECT_FALSE(staged.contains(entry)) << entry;
    // The engine's report lands in the own folder under a generated name, so only the count of
    // matching files is checked.
    EXPECT_EQ(filesOf(rig.ownFolder(), "ORVMAVO_Combined_Report_*.xml").size(), 1);
    // Copying must keep the owner's execute bit on the engine binary, or DEPLOY could not run it.
    EXPECT_TRUE(QFileInfo(rig.ownFolder() + "/x64/orvmavo_bin_x64").permission(QFileDevice::ExeOwner));
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
    EXPECT_TRUE(rig.fake.unexpectedCalls().isEmpty());
}

// An image's mode bits are covered by no signature: whatever they say, what STAGE copies is the
// agent's alone (no group or other write), in a folder of the agent's own that nobody else may
// enter (0700), so no local user can change a staged file before DEPLOY runs it; and STAGE records
// every staged file's digest for DEPLOY in that folder.
TEST(StageRoad, StagedFilesAreTheAgentsAlone)
{
    // The test compares owners with the effective user and runs a command as another local user,
    // so it needs root.
    ORVTEST_SKIP_UNLESS_ROOT();
    StagingRig rig;
    rig.seed({"Pending", rig.addImage("good")});
    const QString image = rig.media.imageRoot("good") + "/orv/swpackages";
    // Mode 0777 on a component, an engine file and a data file of the image would show up in the
    // staged copies if STAGE kept the image's modes.
    for (const char* file : {"orvfw-nic-1.0.0.zvexe", "x64/orvoncfg", "db/BaselineDB.pdb"})
        ASSERT_EQ(::chmod(QFile::encodeName(image + "/" + file).constData(), 0777), 0) << file;
    // With the rig's root open to local users, only the staged folder's own modes can keep another
    // user out.
    orvtest::openToLocalUsers(rig.root);
    ASSERT_EQ(rig.stage().exitCode, 32);

    struct stat own;
    ASSERT_EQ(::lstat(QFile::encodeName(rig.ownFolder()).constData(), &own), 0);
    EXPECT_EQ(own.st_uid, ::geteuid());
    // The 07777 mask keeps the setuid, setgid and sticky bits too, so the own folder must be
    // exactly 0700.
    EXPECT_EQ(own.st_mode & 07777, 0700u);
    for (const QString& entry : rig.stagedEntries()) {
        struct stat info;
        ASSERT_EQ(::lstat(QFile::encodeName(rig.ownFolder() + "/" + entry).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid()) << entry.toStdString();
        // Folders must be exactly 0755; for files the 07022 mask forbids the special bits and
        // group or other write, so 0755 or 0644 pass but 0775 fails.
        if (S_ISDIR(info.st_mode))
            EXPECT_EQ(info.st_mode & 07777, 0755u) << entry.toStdString();
        else
            EXPECT_EQ(info.st_mode & 07022, 0u) << entry.toStdString();
    }
    const QString component = rig.ownFolder() + "/orvfw-nic-1.0.0.zvexe";
    const QByteArray staged = orvtest::readBytes(component);
    // Another local user appending one byte to a staged component must fail, and the file's bytes
    // must stay as staged.
    EXPECT_NE(orvtest::runAsLocalUser("sh", {"-c", "printf x >> \"$1\"", "sh", component}), 0);
    EXPECT_EQ(orvtest::readBytes(component), staged);

    // The digest record itself is 0600, so no other user can rewrite what DEPLOY will check.
    const QString record = rig.ownFolder() + "/staged_files.sha512";
    EXPECT_EQ(QFileInfo(record).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QString recorded = QString::fromUtf8(orvtest::readBytes(record));
    // Each record line ends with two spaces, the path relative to the own folder and a newline,
    // the layout sha512sum prints.
    for (const char* file : {"x64/orvmavo_bin_x64", "gatherlogs.sh", "db/BaselineDB.pdb", "mavo_linux64.hash",
                             "orvfw-nic-1.0.0.zvexe", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"})
        EXPECT_TRUE(recorded.contains(QString("  ") + file + "\n")) << file << "\n" << recorded.toStdString();
}

// A request seeded as lowercase "staged" is still staged again; an empty "needs_install" list
// makes it "Activated" without creating "swpackages".
TEST(StageRoad, NothingApplicableActivatesTheRequest)
{
    StagingRig rig;
    rig.seed({"staged", rig.addImage("good")});
    rig.engine.set("inventory", "report", QJsonObject{{"needs_install", QJsonArray()}});
    const AgentRun run = rig.stage();

    EXPECT_EQ(run.exitCode, 32) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Activated");
    EXPECT_EQ(rig.messageId(), "Success");
    EXPECT_TRUE(run.output().contains("Deployment successful\n"));
    EXPECT_FALSE(QFileInfo::exists(rig.ownFolder() + "/swpackages"));
    const QStringList events = rig.events();
    // The inventory count of 0 is written before "Activated", and the image is ejected after both.
    EXPECT_TRUE(orvtest::inOrder(
        events, {"RequestStatus=Staging", "insert", "SystemInventory=0", "RequestStatus=Activated", "eject"}))
        << show(events);
    EXPECT_FALSE(rig.imageInserted());
}

// A run started detached and killed while the engine analyses: the request stays "Staging" (the
// next run's recovery settles it) and the image stays attached.
TEST(StageRoad, AKilledRunLeavesTheRequestStaging)
{
    StagingRig rig;
    rig.seed({"Pending", rig.addImage("good")});
    // An inventory that sleeps for 600 seconds holds the run inside the analysis until it is
    // killed.
    rig.engine.set("inventory", "sleep_s", 600);  // a hang, ended below
    // The agent runs detached, with its output going to a file under the rig's root, and its pid
    // is returned.
    const qint64 pid = rig.agent.start({"/stage"}, rig.root.file("/stage.out"));
    ASSERT_GT(pid, 0);
    // The engine records its inventory call when it starts, so once one is seen the agent is
    // waiting on the analysis.
    orvtest::waitUntil([&rig] { return !rig.engine.calls("inventory").isEmpty(); });
    const QList<QJsonObject> analyses = rig.engine.calls("inventory");
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The agent must have exited before the controller's state is read, or a late write could
    // still change it.
    EXPECT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    ASSERT_EQ(analyses.size(), 1);
    ::kill(static_cast<pid_t>(analyses.first()["pid"].toInt()), SIGKILL);
    // No step after the analysis ran, so the "Staging" status and the attached image are both left
    // as they were.
    EXPECT_EQ(rig.requestStatus(), "Staging");
    EXPECT_TRUE(rig.imageInserted());
}

// ---- failures, one table --------------------------------------------------------------------------

using Request = std::function<void(const StagingRig&, SeededRequest&, QStringList&)>;
using Arrange = std::function<void(StagingRig&)>;
using Check = std::function<void(const StagingRig&)>;

// Each row seeds a request, may change the image builder's options or the rig, then states the
// run's exit code, final state, message id, printed line and whether an eject was seen.
struct Failure {
    const char* name;
    // Runs before the image is built; a row that sets "uriBaseline" keeps any image from being
    // built.
    Request request;  // the seeded request and the image's builder options
    Arrange arrange;  // the rig after seeding
    int exitCode;
    const char* status;     // "RequestStatus" after the run
    const char* messageId;  // "MessageID" after the run
    const char* printed;    // a line of the output
    // Whether an "eject" event was recorded, which is true only for rows that fail after the image
    // was attached.
    bool ejected;
    // An extra check after the common ones; nullptr skips it.
    Check check;
};

ORVTEST_PRINT_BY_NAME(Failure)

const Request asSeeded = [](const StagingRig&, SeededRequest&, QStringList&) {};
// A row that needs no change to the rig after seeding uses this no-op.
const Arrange nothingMore = [](StagingRig&) {};
// Gate and folder refusals must not write anything to the controller, so no event at all may be
// recorded.
const Check nothingWritten = [](const StagingRig& rig) { EXPECT_TRUE(rig.events().isEmpty()) << show(rig.events()); };
// The URL check comes after the gate, so "Staging" is written first and then replaced by
// "StageFailed".
const Check stagingWrittenFirst = [](const StagingRig& rig) {
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"RequestStatus=Staging", "RequestStatus=StageFailed"}))
        << show(rig.events());
};
// Clearing empties the own folder, hidden entries included, but keeps the folder itself and the
// other program's ".keep" beside it.
const Check ownFolderEmptied = [](const StagingRig& rig) {
    EXPECT_TRUE(QFileInfo(rig.ownFolder()).isDir());
    EXPECT_EQ(rig.stagedEntries(), QStringList());
    EXPECT_EQ(orvtest::readBytes(rig.stagingDir + "/.keep"), "another program's");
};
// The URL is set directly, so no image is built for the row.
Request withUrl(const char* url)
{
    return [url](const StagingRig&, SeededRequest& request, QStringList&) { request.uriBaseline = url; };
}
// Options are appended to the good image's options, so a row changes only what it names.
Request withImageOptions(const QStringList& more)
{
    return [more](const StagingRig&, SeededRequest&, QStringList& options) { options << more; };
}
// After the engine fails verification, the log also states that the staging directory was cleared.
const Check clearedAfterTheEngineFailed = [](const StagingRig& rig) {
    ownFolderEmptied(rig);
    EXPECT_TRUE(
        rig.agent.log().contains("Successfully cleared staging directory after ORVMAVO signature verify failure\n"));
};
// The image carries an engine changed after signing, so verification of the engine files fails.
const Request withTamperedEngine = [](const StagingRig& rig, SeededRequest&, QStringList& options) {
    options << "--engine" << rig.tamperedEngine();
};
// A file named orvfw-raid-5.0.zvexe, with the content of another test component, is added to the
// image; its row expects component verification to fail.
const Request withComponentInNoManifest =
    withImageOptions({"--file", "orvfw-raid-5.0.zvexe=" ORVZELT_TEST_TRUST_DIR "/test/components/orvfw-ctl-3.1.zvexe"});
// The controller refuses the write of `state` to "RequestStatus".
Arrange refusedState(const char* state)
{
    // The fault matches only a settings patch whose written "RequestStatus" equals the given
    // state, and answers it with status 500.
    return [state](StagingRig& rig) {
        rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                      {"path", orvtest::kSettingsPage},
                                      {"written", QJsonObject{{"RequestStatus", state}}},
                                      {"status", 500}});
    };
}
Arrange withEngine(const char* form, const char* key, const QJsonValue& value)
{
    // Sets one key of one engine command, as in the rows for the old version, the failed inventory
    // and the hand-made report.
    return [=](StagingRig& rig) { rig.engine.set(form, key, value); };
}

// Gate refusals end with 14 and leave "PENDING", while failures after the gate end with their own
// codes; the old-engine row, for example, fails after the copy and ends with 44.
const Failure kFailures[] = {
    {"GateStageFailed", [](const StagingRig&, SeededRequest& r, QStringList&) { r.requestStatus = "StageFailed"; },
     nothingMore, 14, "StageFailed", "", "Current deploy status is StageFailed. Staging not allowed", false,
     nothingWritten},
    {"GateEngineRunning", asSeeded,
     [](StagingRig& rig) { orvtest::simulateProcess(rig.root, "/opt/orv/x64/orvmavo_service_x64 -d"); }, 14, "PENDING",
     "", "An instance of ORV MAVO is already running. Staging not allowed", false, nothingWritten},
    // Whether the engine runs cannot be told: no second engine is risked.
    {"GateProcessListUnreadable", asSeeded,
     [](StagingRig& rig) { orvtest::simulateUnreadableProcess(rig.root, "cron"); }, 14, "PENDING", "",
     "The process list could not be read whole, so whether an instance of ORV MAVO is running cannot be told. "
     "Staging not allowed. Make sure /proc is mounted and readable, then run the command again.",
     false, nothingWritten},
    {"GateOfflineModeOnline", asSeeded,
     [](StagingRig& rig) { rig.setMember(orvtest::kSettingsPage, "OperationMode", "Offline"); }, 14, "PENDING", "",
     "Stage Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed", false,
     nothingWritten},
    // A folder the agent refuses stops the step before it changes anything.
    {"FolderRefused", asSeeded,
     [](StagingRig& rig) { rig.setMember(orvtest::kAgentPage, "StagingDirectory", rig.root.path()); }, 33, "PENDING",
     "", "Nothing was changed: put the staging directory right as told, then run the command again.", false,
     nothingWritten},
    // "None", the value of a request never set; any other address that is no image's the settings
    // validity rule refuses, so that "Settings" cannot be read at all: the gate sees no state.
    {"NoUrl", withUrl("None"), nothingMore, 34, "StageFailed", "InvalidBaselineUri",
     "Invalid baselineuri provided. Staging failed", false, stagingWrittenFirst},
    {"UnreadableSettings", withUrl("ftp://10.0.0.5/baselines/image.iso"), nothingMore, 1, "PENDING", "",
     "The controller's page \"Settings\" holds UriBaseline \"ftp://10.0.0.5/baselines/image.iso\", which is no "
     "http or https address of an .iso image: set it with SET BASELINEURI=<http or https address of an .iso "
     "image>. Nothing was changed.",
     false, nothingWritten},
    {"InsertFails", asSeeded,
     [](StagingRig& rig) {
         // A 500 on the insert ends with 36 and no eject, since nothing was attached.
         rig.fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", orvtest::kDvdPage}, {"status", 500}});
     },
     36, "StageFailed", "VirtualMediaMountingFailed", "ISO Mounting failed; Staging Failed", false, nullptr},
    {"Busy", asSeeded, [](StagingRig& rig) { rig.fake.setSwitch("vm_exhausted", true); }, 37, "StageFailed",
     "VirtualMediaBusy", "Zirm Virtual Media is busy", false, nullptr},
    {"NoBundle", withImageOptions({"--bundle", "none"}), nothingMore, 39, "StageFailed", "BaselineUriIsNotAnBRIX",
     "Mounted ISO is not an BRIX image Staging Failed", true, nullptr},
    {"NoEngine", withImageOptions({"--no-engine-binary"}), nothingMore, 41, "StageFailed", "ORVMAVOExecutionError",
     "Mounted BRIX does not contain ORVMAVO; Staging Failed", true, nullptr},
    {"StagingDirectoryBelowAFile", asSeeded,
     [](StagingRig& rig) {
         // The staging directory is placed under a regular file, so creating it fails after the
         // image is attached, ending with 46 and an eject.
         rig.root.write("/srv/afile", "x");
         rig.setMember(orvtest::kAgentPage, "StagingDirectory", rig.root.file("/srv/afile/stage"));
     },
     46, "StageFailed", "StagingDirectoryCreationFailed", "Staging directory creation failed; stage failed", true,
     nullptr},
    {"NoRoom", asSeeded, [](StagingRig& rig) { rig.agent.setEnv("FAKE_DF_AVAIL", "1000"); }, 35, "StageFailed",
     "InsufficientDiskSpace", "Insufficient available disk space to copy ORV MAVO files; Staging Failed", true,
     nullptr},
    {"TamperedEngine", withTamperedEngine, nothingMore, 56, "StageFailed", "SecurityVerficationFailed",
     "Signature verification of ORVMAVO files failed; Staging Failed", true, clearedAfterTheEngineFailed},
    {"ComponentInNoManifest", withComponentInNoManifest, nothingMore, 56, "StageFailed", "SecurityVerficationFailed",
     "Signature verification of components failed; Staging Failed", true, ownFolderEmptied},
    // The controller refuses "StageFailed": what failed verification is gone all the same, and the
    // failure is not printed as written (the recovery settles the request "Staging").
    // The failed state and its message id are one patch: refused, neither is new.
    {"TamperedEngineStateRefused", withTamperedEngine, refusedState("StageFailed"), 56, "Staging",
     "Success", "Cleared Staging directory", true, clearedAfterTheEngineFailed},
    {"ComponentInNoManifestStateRefused", withComponentInNoManifest, refusedState("StageFailed"), 56, "Staging",
     "Success", "Cleared Staging directory", true, ownFolderEmptied},
    {"OldEngine", asSeeded, withEngine("version", "output", "ORV Velta Manager 7.3.0.12"), 44, "StageFailed",
     "ORVMAVOVersionMismatch", "Version of ORV MAVO in the baseline ISO is lower than 7.4; Staging Failed", true,
     [](const StagingRig& rig) {
         // The version check comes after the engine files are copied, and a version mismatch
         // leaves them in place, unlike a signature failure.
         EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/x64/orvmavo_bin_x64"));
         EXPECT_TRUE(QFileInfo::exists(rig.ownFolder() + "/gatherlogs.sh"));
     }},
    {"ComponentNameLeavingTheFolder", asSeeded,
     withEngine("inventory", "report",
                QJsonObject{{"needs_install",
                             QJsonArray{QJsonObject{{"filename", "orvfw-nic-1.0.0.zvexe"}, {"name", "NIC Firmware"}},
                                        QJsonObject{{"filename", "../x"}, {"name", "Escape"}}}}}),
     40, "StageFailed", "FileCopyError", "Components could not be copied to staging directory; Staging Failed", true,
     [](const StagingRig& rig) {
         // A report name that leaves the folder stops staging before any copy, so even the valid
         // first component is not staged, and the refusal is logged at error level.
         EXPECT_FALSE(QFileInfo::exists(rig.ownFolder() + "/orvfw-nic-1.0.0.zvexe"));
         EXPECT_EQ(rig.agent.log().levelOf("The component file name [../x] of the engine's report names no file of the "
                                           "staging directory; nothing is staged\n"),
                   "[ERROR]");
     }},
    {"AnalysisFailed", asSeeded, withEngine("inventory", "exit", 255), 42, "StageFailed", "ORVMAVOInventoryFailed",
     "ORV MAVO Inventory could not be completed successfully; Staging Failed", true,
     [](const StagingRig& rig) {
         // "swpackages" is created before the inventory runs, and only the first
         // "SystemInventory=empty" write happened.
         EXPECT_TRUE(QFileInfo(rig.ownFolder() + "/swpackages").isDir());
         EXPECT_EQ(rig.events().filter("SystemInventory="), QStringList{"SystemInventory=empty"});
     }},
};

class StageFailure : public ::testing::TestWithParam<Failure>
{
};

TEST_P(StageFailure, EndsWithItsStateAndMessage)
{
    const Failure& failure = GetParam();
    StagingRig rig;
    // The URL stays empty unless the row sets one; then the image is built from the row's options.
    SeededRequest request{"PENDING", ""};
    // Rows add to the good image's options instead of replacing them.
    QStringList options = StagingRig::goodImageOptions();
    failure.request(rig, request, options);
    if (request.uriBaseline.isEmpty())
        request.uriBaseline = rig.addImage("image", options);
    rig.seed(request);
    // What clearing removes from the agent's own folder (a file of an earlier run, a hidden file
    // and a folder holding a hidden entry), and another program's file beside it, which stays.
    const QString own = rig.makeOwnFolder().mid(rig.root.path().size());
    for (const char* file : {"/old-run.zvexe", "/.hidden", "/x64/.cache"})
        rig.root.write(own + file, "old");
    // The file lies in the staging directory beside the own folder, where clearing must not reach.
    rig.root.write("/opt/orv/orvzelt/stagingdirectory/.keep", "another program's");
    failure.arrange(rig);
    // Calls made while arranging are dropped, so the fake's calls are only those of the run.
    rig.fake.clearCalls();

    const AgentRun run = rig.stage();
    EXPECT_EQ(run.exitCode, failure.exitCode) << run.output().toStdString();
    EXPECT_EQ(rig.requestStatus().toStdString(), failure.status);
    EXPECT_EQ(rig.messageId().toStdString(), failure.messageId);
    // The newline makes the printed text match only as the end of an output line.
    EXPECT_TRUE(run.output().contains(QString::fromUtf8(failure.printed) + "\n")) << run.output().toStdString();
    EXPECT_EQ(rig.events().contains("eject"), failure.ejected) << show(rig.events());
    // No row may leave the image attached, whether it was ejected or never inserted.
    EXPECT_FALSE(rig.imageInserted());
    if (failure.check)
        failure.check(rig);
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
    EXPECT_TRUE(rig.fake.unexpectedCalls().isEmpty());
}

ORVTEST_INSTANTIATE_WITH_VARIANTS(Stage, StageFailure, kFailures, "TamperedEngineStateRefused");

// ---- attach attempts -------------------------------------------------------------------------------

struct Attempts {
    // The row's name, used for printing the case.
    const char* name;
    // Seeded as the request's retry count; any value below 0 counts as 0 and any value above 10 as
    // 10.
    int retryCount;
    // The seconds the agent sleeps between attempts, as printed in its retry lines.
    int retryDelay;
    QList<QJsonObject> faults;  // answers to the inserts, in order
    int exitCode;
    // How many insert patches carrying the image's address the controller received.
    int inserts;  // insert attempts the controller saw
};

ORVTEST_PRINT_BY_NAME(Attempts)

QJsonObject times(QJsonObject fault, int count)
{
    fault.insert("times", count);
    return fault;
}

// With 2 retries every insert is refused, so 3 attempts are made; -1 gives 1 attempt; the largest
// int is capped to 10 retries, so 11 inserts are made.
const Attempts kAttempts[] = {
    {"TwoRetriesThirtySecondsApart", 2, 30, {refusedInsert()}, 36, 3},
    {"NoRetry", 0, 30, {refusedInsert()}, 36, 1},
    {"NegativeCountIsNoRetry", -1, 30, {refusedInsert()}, 36, 1},
    {"BusyOnTheLastAttempt", 2, 0, {times(refusedInsert(), 2), busyFault()}, 37, 3},
    {"BusyThenRefused", 1, 0, {times(busyFault(), 1), refusedInsert()}, 36, 2},
    {"AttachedOnTheSecondAttempt", 1, 1, {times(refusedInsert(), 1)}, 32, 2},
    // The controller's count beyond what SET allows: ten retries, the next insert never tried.
    {"ACountAboveTenMakesTenRetries", std::numeric_limits<int>::max(), 0, {times(refusedInsert(), 11)}, 36, 11},
};

class StageAttach : public ::testing::TestWithParam<Attempts>
{
};

TEST_P(StageAttach, TriesRetryCountPlusOneTimes)
{
    const Attempts& attempts = GetParam();
    StagingRig rig;
    const QString url = rig.addImage("image");
    // The retry count and delay are seeded with the request, which is where the agent reads them
    // from.
    rig.seed({"Pending", url, attempts.retryCount, attempts.retryDelay});
    for (const QJsonObject& fault : attempts.faults)
        rig.fake.addFault(fault);
    const AgentRun run = rig.stage();

    EXPECT_EQ(run.exitCode, attempts.exitCode) << run.output().toStdString();
    int inserts = 0;
    // Each DVD page patch whose payload carries the image's address counts as one insert attempt.
    for (const QJsonObject& call : rig.fake.calls("rawpatch"))
        inserts += call["path"] == orvtest::kDvdPage && call["payload_text"].toString().contains(url) ? 1 : 0;
    EXPECT_EQ(inserts, attempts.inserts);
    // The expected retries are clamped to 0..10: -1 gives 0, and the largest int gives 10.
    const int retries = qBound(0, attempts.retryCount, 10);
    const orvtest::LogFile log = rig.agent.log();
    // The log and output must show the address with its password masked.
    const QString shown = "http://****@10.0.0.5/baselines/image.iso";  // the image's address carries a password
    const QString capped =
        QString("StageRetryCount %1 is more than 10; 10 retries are made\n").arg(attempts.retryCount);
    // The capping warning is logged at [WARN] only for counts above 10; otherwise levelOf must
    // return an empty level.
    EXPECT_EQ(log.levelOf(capped), attempts.retryCount > 10 ? "[WARN]" : "");
    // Attempt k logs the retries left, retries + 1 - k; with 2 retries the three attempts show 2,
    // 1 and 0.
    for (int k = 1; k <= attempts.inserts; ++k) {
        EXPECT_TRUE(log.contains(
            QString("Baseline URI [%1] mount attempt %2 retry count %3\n").arg(shown).arg(k).arg(retries + 1 - k)))
            << k;
    }
    EXPECT_EQ(run.output().count("Mounting Baseline URI " + shown + "\n"), attempts.inserts);
    // Every failed attempt but the last prints a sleep line; with 2 retries and a delay of 30,
    // retries 1 and 2 are each announced as "out of total 2".
    for (int k = 1; k < attempts.inserts; ++k) {
        EXPECT_TRUE(run.output().contains(QString("Mount attempt failed sleeping for %1 seconds before retry %2 out of "
                                                  "total %3 retries\n")
                                              .arg(attempts.retryDelay)
                                              .arg(k)
                                              .arg(retries)))
            << k;
    }
    // Exactly inserts - 1 failure lines are printed, so there is no sleep after the last attempt.
    EXPECT_EQ(run.output().count("Mount attempt failed"), attempts.inserts - 1);
    // A failed attach leaves nothing to detach.
    EXPECT_EQ(rig.events().contains("eject"), attempts.exitCode == 32);
}

// Each case is named after its row.
INSTANTIATE_TEST_SUITE_P(Stage, StageAttach, ::testing::ValuesIn(kAttempts), orvtest::CaseName());

}  // namespace
