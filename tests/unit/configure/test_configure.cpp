// CONFIGURE: the gate, the stage step that copies the USB medium's signature files, the exit-code
// tables, and the command as the built agent runs it.

#include <QDirIterator>

#include "agentrunner.h"
#include "casename.h"
#include "configuretest.h"
#include "global.h"

namespace {

// These are expected texts, matched whole against what the command prints and against log lines.
// kOnline and kNoFlag are QStrings, so a newline can be appended with +.
const QString kOnline = "Configure Command, Mode is recognised as Online. Will not continue";
const QString kNoFlag = "None of the flags are set. Configure operation will not do anything.";
// kBadFloppy covers each failure to find the medium in the stage cases: no USB line, a failing
// mount, a writable USB mount and lines that only name usb.
const char kBadFloppy[] = "Staging for configuration operation failed. The discovered floppy path is incorrect";
const char kNoFolder[] = "The creation of the signature folder failed. Cannot continue with configure.";
// "%1" the media's folders.
const char kTwoMedia[] = "More than one USB medium is mounted read-only (%1); the one that carries the signature files "
                         "cannot be told. Configure Staging will fail.";

// mapExitCodeForConfigure uses the BIOS table when the type is BIOS in any case, and the storage
// table for every other type, the empty one included. A code missing from the chosen table yields
// IncorrectExitCodeForConfigure. So 201 is a BIOS code but falls back with an empty type, and 101
// maps for BIOS but not for STORAGE.
TEST(ExitCodes, BothTablesAndTheFallback)
{
    const struct {
        int code;
        const char* type;
        const char* id;
    } rows[] = {
        {1, "BIOS", "BiosSettingFailLoadSettingsBlob"},
        {2, "bios", "BiosSettingFailLoadCurrentSettings"},
        {3, "Bios", "BiosSettingFailApplySettings"},
        {4, "BIOS", "BiosSettingFailValidateSettings"},
        {101, "BIOS", "BiosSettingInternalError"},
        {201, "BIOS", "BiosWriteResultToBlobFailed"},
        {5, "BIOS", "IncorrectExitCodeForConfigure"},
        {16, "BIOS", "IncorrectExitCodeForConfigure"},
        {-1, "BIOS", "IncorrectExitCodeForConfigure"},
        {1, "STORAGE", "LssStorageSettingFailLoadSettingsBlob"},
        {2, "storage", "LssFailEstablishInitialState"},
        {3, "STORAGE", "LssFailEstablishReadControllerNode"},
        {4, "STORAGE", "LssMismatchConfigurationsNotSupportedEncryption"},
        {5, "STORAGE", "LssReinitializeControllerFailed"},
        {6, "STORAGE", "LssInternalError"},
        {7, "STORAGE", "LssMultipleLogicalDrives"},
        {8, "STORAGE", "LssMismatchGuid"},
        {9, "STORAGE", "LssMismatchConfigurationsNotSupported"},
        {10, "STORAGE", "LssLogicalDriveAddFailed"},
        {11, "STORAGE", "LssSetPriorityNoneFailed"},
        {12, "STORAGE", "IncorrectExitCodeForConfigure"},
        {13, "STORAGE", "LssInternalErrorDuringExecution"},
        {14, "STORAGE", "LssWriteResultToBlobFailed"},
        {15, "STORAGE", "LssMismatchConfigurationsNotSupportedMrzDrivetype"},
        {111, "STORAGE", "LssSetPriorityPrimaryFailed"},
        {170, "STORAGE", "LssNoLogicalDriveResent"},
        {171, "STORAGE", "LssTQ210MismatchGuid"},
        {173, "STORAGE", "LssUnableDeleteLogicalDrive"},
        {101, "STORAGE", "IncorrectExitCodeForConfigure"},
        {3, "NETWORK", "LssFailEstablishReadControllerNode"},   // any other type reads the storage table
        {201, "", "IncorrectExitCodeForConfigure"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(row.code, row.type), row.id)
            << row.code << " " << row.type;
}

// The subclass is empty, so the TEST_F cases below run under the name Configure with the
// ConfigureTest fixture.
class Configure : public ConfigureTest
{
};

// Passing false as the second argument runs the command online. The refusal comes before the
// parameters are looked at, even for an empty list.
TEST_F(Configure, OnlineRefusesWhateverTheParameters)
{
    const QList<QList<QSharedPointer<CHIntent> > > lists = {
        parameters({{"OPTIONS", "BIOS"}}), parameters({{"STAGE", ""}}), parameters({{"SERVERSETTINGS", ""}}), {}};
    for (const auto& list : lists) {
        EXPECT_EQ(configure(list, false), GENERAL_FAILURE);
        EXPECT_EQ(printed, kOnline + "\n");
    }
    EXPECT_EQ(log.levelOf(kOnline), "[INFO]");
    // Neither the mount tool nor any REST call is reached.
    EXPECT_TRUE(hostToolCalls().isEmpty());
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(Configure, WithoutARequestFlagNothingHappens)
{
    // "SERVERSETTINGS" holds no "STAGE"; an option value without a kind cannot come from the
    // parser, but sets nothing either.
    for (const auto& list : {parameters({{"SERVERSETTINGS", ""}}), parameters({{"OPTIONS", "NETWORK"}}),
                             QList<QSharedPointer<CHIntent> >()}) {
        EXPECT_EQ(configure(list), GENERAL_FAILURE);
        EXPECT_EQ(printed, "");
    }
    // The log holds one line per list, three in all, while nothing is printed.
    EXPECT_EQ(count(kNoFlag), 3);
    EXPECT_EQ(log.levelOf(kNoFlag), "[INFO]");
    EXPECT_TRUE(hostToolCalls().isEmpty());
    EXPECT_TRUE(fake.calls().isEmpty());
}

// Given both STAGE and OPTIONS, only the stage step runs. Mount is called once, and neither the
// seeded program chunks nor the task list is read.
TEST_F(Configure, StageWinsOverTheOptions)
{
    const QString folder = medium("floppy", {{"biosActuatorZIP.sig", "sig"}});
    setMountTable(usbLine(folder));
    seedChunks("x", BIOS_ACTUATOR_ZIP, 2);
    EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS"}, {"STAGE", ""}})), OK);
    EXPECT_EQ(hostToolCalls(), QStringList{"mount"});
    EXPECT_TRUE(fake.calls().isEmpty()) << "no task list read, no blob run";
    EXPECT_TRUE(QFile::exists(signatureFolder() + "biosActuatorZIP.sig"));
}

// ---- stage step ---------------------------------------------------------------------------------

enum class Table {
    // One is a single read-only USB medium, a; the other values name how the mount table or the
    // media differ, and arrange handles each of them.
    One,
    SecondHoldsStorageSig,
    BothHoldSigs,
    CapitalSigDoesNotMark,
    NoneHoldsASig,
    NoUsbLine,
    MountFails,
    FolderIsAFile,
    OnlyNamesUsb,  // "usb" in a source, a type and an option, no USB device
    UsbMountedWritable,
    UsersMountBesideTheMedium,  // a user's mount holding a program signature, listed after the medium
};

// A parameterised case: the mount-table arrangement, the medium whose files must end up staged,
// and the error expected in the log.
struct StageCase {
    const char* name;
    Table table;
    const char* chosen;   // the medium copied from; null: nothing copied
    const char* error;    // the ERROR line ("%1": both media's folders); null: success
    bool byAnotherUser = false;  // another local user made a mount of its own
};

ORVTEST_PRINT_BY_NAME(StageCase)

class StageStep : public ConfigureTest, public ::testing::WithParamInterface<StageCase>
{
protected:
    // Both media hold a key and a file of their own; which program signatures they hold depends on the case.
    void arrange(Table table)
    {
        // Both media carry the medium signer's key under different names plus a plain file, so a
        // copy can be traced to its source by the files it brought.
        const QByteArray key = orvtest::readBytes(mediumKey());
        QMap<QString, QByteArray> a{{"A.pub", key}, {"from-a.txt", "a"}};
        QMap<QString, QByteArray> b{{"B.pub", key}, {"from-b.txt", "b"}};
        switch (table) {
        case Table::One:
            break;
        case Table::SecondHoldsStorageSig:
            b.insert("localStorageActuatorZIP.sig", "storage");
            break;
        case Table::BothHoldSigs:
            a.insert("biosActuatorZIP.sig", "bios a");
            b.insert("biosActuatorZIP.sig", "bios b");
            break;
        // Here a holds the signature under its exact name and b only under a capitalised one. As
        // in every case with two USB media, the row expects the two-media error.
        case Table::CapitalSigDoesNotMark:
            a.insert("biosActuatorZIP.sig", "bios a");
            b.insert("BIOSACTUATORZIP.sig", "bios b");
            break;
        case Table::UsersMountBesideTheMedium:
            a.insert("biosActuatorZIP.sig", "bios a");
            break;
        case Table::NoneHoldsASig:
        case Table::NoUsbLine:
        case Table::MountFails:
        case Table::FolderIsAFile:
        case Table::OnlyNamesUsb:
        case Table::UsbMountedWritable:
            break;
        }
        const QString first = medium("a", a);
        const QString second = medium("b", b);
        // A sub-folder holding a file checks that only top-level files are copied.
        QDir().mkpath(first + "/sub");
        root.write("/media/a/sub/deeper.txt", "not copied");
        // The second switch writes the mount table. The default case mounts both a and b as
        // read-only USB media, with b on sdc.
        switch (table) {
        case Table::One:
        case Table::FolderIsAFile:
            setMountTable(usbLine(first));
            break;
        case Table::NoUsbLine:
            setMountTable(QByteArray("tmpfs on ") + QFile::encodeName(first) + " type tmpfs (rw)\n");
            break;
        case Table::OnlyNamesUsb:
            // This line names usb in its source, type and options, but no such device is set up in
            // sysfs, and the row expects kBadFloppy.
            setMountTable("usbstick on " + QFile::encodeName(first) + " type usbfs (ro,usb)\n");
            break;
        case Table::UsbMountedWritable:
            // This is the same USB line as in One, with the read-write flag in place of read-only.
            setMountTable(usbLine(first).replace("(ro,", "(rw,"));
            break;
        case Table::UsersMountBesideTheMedium:
            setMountTable(usbLine(first) + usersMount());
            break;
        default:
            setMountTable(usbLine(first) + usbLine(second, "sdc"));
            break;
        }
        // The MountFails case sets FAKE_MOUNT_RC to 1 for the fake mount tool; its row expects
        // kBadFloppy.
        if (table == Table::MountFails)
            setEnv("FAKE_MOUNT_RC", "1");
        // What an earlier stage left.
        if (table == Table::FolderIsAFile)
            root.write("/opt/orv/orvzelt/signature_files", "a file");
        else
            root.write("/opt/orv/orvzelt/signature_files/old.pub", "earlier");
    }

    // Another user's mount, holding a program signature and a key of its own, whose mount-table
    // line names "usb" in its path and its source (a FUSE file system names itself as it likes).
    QByteArray usersMount() const
    {
        // The folder is filled by a shell run as nobody. Its mount line claims /dev/sdb, the same
        // device as medium a, and carries user_id=65534, yet the row still expects a to be chosen.
        const QString folder = orvtest::nobodysFolder(root, "/home/nobody");
        QByteArray errors;
        EXPECT_EQ(orvtest::runAsNobody("cd " + orvtest::shellQuote(folder)
                                           + " && mkdir usb-keys && echo users > usb-keys/biosActuatorZIP.sig"
                                             " && echo users > usb-keys/USERS.pub",
                                       &errors),
                  0)
            << errors.constData();
        return "/dev/sdb on " + QFile::encodeName(folder)
               + "/usb-keys type fuse.usbkeys (ro,nosuid,nodev,user_id=65534)\n";
    }

    // The files in the signature folder.
    QStringList staged() const { return QDir(signatureFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
};

TEST_P(StageStep, CopiesTheFilesOfTheMediumThatHoldsAProgramSignature)
{
    const StageCase& row = GetParam();
    // Only rows with byAnotherUser need a second local user; they are skipped, with the reason,
    // when none is available.
    if (const QString why = orvtest::whyNoOtherUser(); row.byAnotherUser && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    arrange(row.table);

    const RetCode result = configure(parameters({{"STAGE", ""}}));

    // Every case prints nothing to stdout, whether it succeeds or fails, and runs mount exactly
    // once.
    EXPECT_EQ(result, row.error ? GENERAL_FAILURE : OK);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(hostToolCalls(), QStringList{"mount"});
    EXPECT_TRUE(log.contains("Determining the mounted floppy device location"));
    if (row.error) {
        QString error = row.error;
        // For the two-media error, %1 becomes the two media folders joined by a space, a before b.
        if (error.contains("%1"))
            error = error.arg(root.file("/media/a") + " " + root.file("/media/b"));
        EXPECT_EQ(log.levelOf(error), "[ERROR]") << log.text().toStdString();
    }
    if (!row.chosen) {
        // When nothing is copied, the earlier content stays. The signature path remains a plain
        // file in FolderIsAFile; in every other case the folder still holds only old.pub.
        EXPECT_TRUE(row.table == Table::FolderIsAFile ? QFileInfo(signatureFolder().chopped(1)).isFile()
                                                      : staged() == QStringList{"old.pub"});
    } else {
        const QString source = root.file(QString("/media/") + row.chosen);
        // Both lists come from QDir::entryList sorted by name, so old.pub from the earlier stage
        // must be gone and sub must not appear.
        QStringList expected = QDir(source).entryList(QDir::Files);
        EXPECT_EQ(staged(), expected) << "earlier content gone, no sub-folder";
        for (const QString& name : expected) {
            EXPECT_EQ(orvtest::readBytes(signatureFolder() + name), orvtest::readBytes(source + "/" + name)) << name.toStdString();
            // Each copied file must have the owner execute bit set.
            EXPECT_TRUE(QFile::permissions(signatureFolder() + name) & QFileDevice::ExeOwner) << name.toStdString();
        }
        EXPECT_EQ(log.levelOf("The Floppy image has been successfully mounted on [" + source + "]"), "[INFO]");
        EXPECT_EQ(log.levelOf("The contents of the floppy image have been copied from " + source +
                              " to /opt/orv/orvzelt/signature_files"),
                  "[INFO]");
    }
    // The mount table is read straight from `mount`: no output file anywhere.
    QDirIterator files(root.path(), {"output.txt"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext());
    EXPECT_FALSE(QFile::exists("output.txt"));
    // The stage step makes no REST call.
    EXPECT_TRUE(fake.calls().isEmpty());
}

const StageCase kStageCases[] = {
    {"OneUsbMountIsUsedWithoutASignature", Table::One, "a", nullptr},
    // Which of several media carries the trust anchor nobody can tell: none is taken.
    {"TwoMediaTheSecondHoldingTheStorageSignature", Table::SecondHoldsStorageSig, nullptr, kTwoMedia},
    {"TwoMediaBothHoldingASignature", Table::BothHoldSigs, nullptr, kTwoMedia},
    {"TwoMediaOneWithASignatureInCapitals", Table::CapitalSigDoesNotMark, nullptr, kTwoMedia},
    {"TwoMediaWithoutASignature", Table::NoneHoldsASig, nullptr, kTwoMedia},
    {"MountsThatOnlyNameUsb", Table::OnlyNamesUsb, nullptr, kBadFloppy},
    {"AUsbMediumMountedWritable", Table::UsbMountedWritable, nullptr, kBadFloppy},
    {"AUsersMountBesideTheMedium", Table::UsersMountBesideTheMedium, "a", nullptr, true},
    {"NoUsbLine", Table::NoUsbLine, nullptr, kBadFloppy},
    {"MountFails", Table::MountFails, nullptr, kBadFloppy},
    {"SignatureFolderIsAFile", Table::FolderIsAFile, nullptr, kNoFolder},
};
INSTANTIATE_TEST_SUITE_P(Configure, StageStep, ::testing::ValuesIn(kStageCases), orvtest::CaseName());

// ---- through the built agent --------------------------------------------------------------------

TEST(ConfigureAgent, TheExitCodeTellsWhetherTheSignatureFilesAreInPlace)
{
    // The built agent runs three times against one fixture. Without CINDRA it refuses as online
    // and exits 1. With CINDRA=1 it stages the signature from the floppy and exits 0. With the
    // mount failing it exits 1.
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    agent.installFakeRest("registered");
    root.write("/media/floppy/biosActuatorZIP.sig", "sig");
    // The source here is /dev/sdb itself rather than a by-id link; addUsbDevice still places sdb
    // on a USB bus in sysfs.
    root.write("/fixtures/mounttable",
               "/dev/sdb on " + QFile::encodeName(root.file("/media/floppy")) + " type vfat (ro,relatime)\n");
    addUsbDevice(root, "sdb");
    agent.setEnv("FAKE_MOUNT_TABLE", root.file("/fixtures/mounttable"));

    const orvtest::AgentRun online = agent.run({"/configure", "stage"});
    ASSERT_TRUE(online.finished) << online.err.constData();
    EXPECT_EQ(online.output(), kOnline + "\n");
    EXPECT_EQ(online.exitCode, 1);

    agent.setEnv("CINDRA", "1");
    const orvtest::AgentRun staged = agent.run({"/configure", "stage"});
    ASSERT_TRUE(staged.finished) << staged.err.constData();
    EXPECT_EQ(staged.exitCode, 0);
    EXPECT_EQ(orvtest::readBytes(root.file("/opt/orv/orvzelt/signature_files/biosActuatorZIP.sig")), "sig");

    agent.setEnv("FAKE_MOUNT_RC", "1");
    const orvtest::AgentRun failed = agent.run({"/configure", "stage"});
    ASSERT_TRUE(failed.finished) << failed.err.constData();
    EXPECT_EQ(failed.exitCode, 1);
}

// A blob namespace that the REST tool would read as one of its options ("--namespace --write")
// never reaches it: the task fails as an invalid program before anything is listed or read.
TEST(ConfigureAgent, ABlobNamespaceLikeAnOptionNeverReachesTheTool)
{
    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest("registered");
    const QString program = "cfg/--write/biosActuatorZIP";
    // The task sits in the appliance's list under Providers/1. Its ProgramName has --write as the
    // blob namespace segment.
    const QJsonObject task{
        {"Properties",
         QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}, {"Order", 1}, {"ProgramName", program}}},
                     {"TaskResults", QJsonObject{{"TaskState", "Pending"}, {"MessageID", ""}}}}}};
    fake.setResource("/rest/v1/Providers/1/orvserversettings/tasksettings",
                     QJsonObject{{"TaskSettings", QJsonArray{task}}});
    agent.setEnv("CINDRA", "1");

    const orvtest::AgentRun run = agent.run({"/configure", "options=BIOS"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 1) << run.output().toStdString();
    // The offline log upload writes its own blobs; nothing is listed or read.
    for (const QJsonObject& call : fake.calls("orvgooey")) {
        const QStringList argv = orvtest::argvOf(call);
        EXPECT_TRUE(!argv.contains("--list") && !argv.contains("--read") && argv.indexOf("--namespace") > 0
                    && argv.at(argv.indexOf("--namespace") + 1) == "tmp")
            << argv.join(' ').toStdString();
    }
    // The refusal names the program and the offending segment at ERROR level.
    EXPECT_EQ(agent.log().levelOf("The ProgramName " + program
                                  + " is refused: --write cannot name a configure program or its blob namespace"),
              "[ERROR]");
    // The result lands in the agent's list under Providers/2 as a single task marked
    // InvalidConfigureScript.
    const QJsonArray tasks =
        fake.resource("/rest/v1/Providers/2/orvzelt/tasksettings").toObject()["TaskSettings"].toArray();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks.at(0)["Properties"]["TaskResults"]["MessageID"].toString(), "InvalidConfigureScript");
}

}  // namespace
