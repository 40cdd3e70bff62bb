// The engine's input file and command lines, the waited inventory and its results, the detached
// installation and the installation details file, through the fake engine and controller.

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <stdexcept>

#include <gtest/gtest.h>

#include "casename.h"
#include "engineadaptertest.h"
#include "global.h"

namespace {

using Tpm = EngineRunTest::Tpm;

// The refusal logged when the input file cannot be written, with %1 the file's path.
const QString kNotWritten = QStringLiteral("Failed to write the engine input file %1; the engine is not run\n");

// ---- input file and command line --------------------------------------------------------------

enum class Run { Inventory, Install, DryRun };

// One engine run, through the inventory, the installation or a dry run, with the exact argv and
// input file the engine must receive.
struct InputCase {
    const char* name;
    Run run;
    // The fake prints it after the product name; the version decides how a TPM bypass is asked
    // for.
    const char* version;    // the engine's "-v" answer after the product name
    Tpm tpm;
    // Passed to makeAdapter; the offline cases expect a REPORTDIR line in the inventory file.
    bool offline;
    QJsonObject settings;   // members of "Settings" (null removes one), "OperationRequestor" of "ORVZELT"
    bool hostile;           // a staging directory whose name a shell would act on
    QStringList argv;       // "@IN": the input file's absolute path
    QByteArray input;       // "@SRC": the source path, "@STAGING": the staging directory
    // The count systemsReads() must give after the run.
    int systemsReads;
};

ORVTEST_PRINT_BY_NAME(InputCase)

class EngineInput : public EngineRunTest, public ::testing::WithParamInterface<InputCase>
{
};

TEST_P(EngineInput, FileAndArgumentsAsTheEngineGetsThem)
{
    const InputCase& c = GetParam();
    QString namedDir = named();
    // The hostile name holds a space and a command substitution; the fake engine is installed
    // inside it, so the run goes through that path.
    if (c.hostile) {
        namedDir = root.file(QStringLiteral("/opt/orv/staging dir $(touch x)"));
        orvtest::FakeEngine::installAt(orvtest::ownStagingFolder(namedDir) + QStringLiteral("/x64/orvmavo_bin_x64"));
    }
    // The agent's own folder there: the staging directory as the engine knows it.
    const QString stagingDir = CStagingFolder(namedDir).ownPath();
    // OperationRequestor goes to a member through setMember, each other key to the settings.
    for (auto it = c.settings.begin(); it != c.settings.end(); ++it) {
        if (it.key() == QLatin1String("OperationRequestor"))
            setMember(A, it.key(), it.value());
        else
            setSetting(it.key(), it.value());
    }
    setTpm(c.tpm);
    // The version check reads this answer, so the product name must come first.
    engine.set("version", "output", QStringLiteral("ORV Velta Manager ") + QLatin1String(c.version));
    auto adapter = makeAdapter(namedDir, c.offline);
    // The version must be known before any run, since it picks the bypass form; the version call
    // is then cleared from the record.
    ASSERT_EQ(adapter->checkORVMAVOVersion(), OK);
    fake.clearCalls();

    // The name under which the fake records the run, looked up below.
    QString form = QStringLiteral("inventory");
    if (c.run == Run::Inventory) {
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false;
        EXPECT_EQ(adapter->stage(components, selfUpdate), ENGINE_SUCCESS);
        EXPECT_EQ(components.size(), 2);
        // The inventory removes its input file once the engine has run.
        EXPECT_FALSE(QFile::exists(stagingDir + QStringLiteral("/inputfile.txt")));
    } else {
        form = QStringLiteral("install");
        bool dryRun = c.run == Run::DryRun;
        qint64 pid = 0;
        ASSERT_EQ(adapter->install(dryRun, pid), 0);
        // The installation runs detached, so its call is complete only after the process exits.
        ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    }

    // gtest evaluates the streamed message only on failure, so first() runs only on a list that is
    // not empty.
    ASSERT_TRUE(engine.unexpectedCalls().isEmpty()) << engine.unexpectedCalls().first()["reason"].toString().toStdString();
    const QList<QJsonObject> calls = engine.calls(form);
    ASSERT_EQ(calls.size(), 1);
    QStringList argv = c.argv;
    // "@IN" becomes the absolute path of the input file in the staging folder.
    argv.replaceInStrings(QStringLiteral("@IN"), stagingDir + QStringLiteral("/inputfile.txt"));
    // The arguments must match in content and in order.
    EXPECT_EQ(calls[0]["argv"].toArray(), QJsonArray::fromStringList(argv));
    QByteArray input = c.input;
    // encodeName turns the paths into the bytes the file holds.
    input.replace("@SRC", QFile::encodeName(stagingDir + QStringLiteral("/swpackages")));
    input.replace("@STAGING", QFile::encodeName(stagingDir));
    // The input file as the fake recorded it at its call, since the inventory removes it
    // afterwards.
    EXPECT_EQ(engine.inputCopy(calls[0]), input);
    EXPECT_EQ(systemsReads(), c.systemsReads);
    if (c.hostile) {
        // The shell text in the name must not have run: no file "x" in the engine's folder or in
        // the current directory.
        EXPECT_FALSE(QFile::exists(stagingDir + QStringLiteral("/x64/x")));
        EXPECT_FALSE(QFile::exists(QStringLiteral("x")));
    }
}

// The inventory input file the cases extend: options add lines after it, and a bypass for 7.6 and
// later adds one before it.
const QByteArray kInventory =
    "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=@SRC\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES";
const QByteArray kInstallation = "SILENT=YES\nDRYRUN=NO\nSOURCEPATH=@SRC";
const QStringList kInventoryArgs{"-overridedb", "-inputfile", "@IN"};
// The installation adds -hideconsole and ends with -s; bypass and warning flags go in front.
const QStringList kInstallArgs{"-overridedb", "-hideconsole", "-inputfile", "@IN", "-s"};
// Each installation option off; options() turns the named ones on.
const QJsonObject kAllOff{{"SoftwareOnly", false}, {"FirmwareOnly", false}, {"Rewrite", false}, {"Downgrade", false}};

// options({"FirmwareOnly"}) gives {"InstallationOptions": {FirmwareOnly true, the other three
// false}}, which adds ROMONLY=YES to the inventory file.
QJsonObject options(const QStringList& set)
{
    QJsonObject result = kAllOff;
    for (const QString& key : set)
        result.insert(key, true);
    return QJsonObject{{"InstallationOptions", result}};
}

// Version 7.4 asks for the bypass by -tpmbypass, 7.5 by -ignore_tpm, 7.6 and a bare "8" by a
// leading TPMBYPASS=YES line; an absent or unauthorized TPM gets none. FirmwareOnly alone adds
// ROMONLY=YES, SoftwareOnly alone nothing, both FORCEALL=YES. An installation by the administrator
// asks no bypass and makes no systems read; one for the appliance or with TpmByPassFlag does both.
// The dry run writes only SILENT and DRYRUN lines and passes -ignore_warnings without a bypass.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineInput,
    ::testing::Values(
        InputCase{"InventoryTpm74", Run::Inventory, "7.4.0.44", Tpm::Enabled, false, {}, false,
                  QStringList{"-tpmbypass"} + kInventoryArgs, kInventory, 1},
        InputCase{"InventoryTpm75", Run::Inventory, "7.5.1", Tpm::Enabled, false, {}, false,
                  QStringList{"-ignore_tpm"} + kInventoryArgs, kInventory, 1},
        InputCase{"InventoryTpm76", Run::Inventory, "7.6", Tpm::Enabled, false, {}, false, kInventoryArgs,
                  "TPMBYPASS=YES\n" + kInventory, 1},
        InputCase{"InventoryTpmBare8", Run::Inventory, "8", Tpm::Enabled, false, {}, false, kInventoryArgs,
                  "TPMBYPASS=YES\n" + kInventory, 1},
        InputCase{"InventoryTpmAbsent", Run::Inventory, "7.4", Tpm::Absent, false, {}, false, kInventoryArgs,
                  kInventory, 1},
        InputCase{"InventoryTpmUnauthorized", Run::Inventory, "7.4", Tpm::Unauthorized, false, {}, false,
                  kInventoryArgs, kInventory, 1},
        InputCase{"OfflineSoftwareAndFirmware", Run::Inventory, "7.4", Tpm::Absent, true,
                  options({"SoftwareOnly", "FirmwareOnly"}), false, kInventoryArgs,
                  kInventory + "\nREPORTDIR=@STAGING\nFORCEALL=YES", 1},
        InputCase{"FirmwareOnly", Run::Inventory, "7.4", Tpm::Absent, false, options({"FirmwareOnly"}), false,
                  kInventoryArgs, kInventory + "\nROMONLY=YES", 1},
        InputCase{"SoftwareOnly", Run::Inventory, "7.4", Tpm::Absent, false, options({"SoftwareOnly"}), false,
                  kInventoryArgs, kInventory, 1},
        InputCase{"AllOptions", Run::Inventory, "7.4", Tpm::Absent, false,
                  options({"SoftwareOnly", "FirmwareOnly", "Rewrite", "Downgrade"}), false, kInventoryArgs,
                  kInventory + "\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES", 1},
        InputCase{"NoInstallationOptions", Run::Inventory, "7.4", Tpm::Absent, false,
                  {{"InstallationOptions", QJsonValue::Null}}, false, kInventoryArgs, kInventory, 1},
        InputCase{"InstallByAdministrator", Run::Install, "7.5", Tpm::Enabled, false, {}, false, kInstallArgs,
                  kInstallation, 0},
        InputCase{"InstallForTheAppliance", Run::Install, "7.5", Tpm::Enabled, false,
                  {{"OperationRequestor", "orvHALVEX"}}, false, QStringList{"-ignore_tpm"} + kInstallArgs,
                  kInstallation, 1},
        InputCase{"InstallFlagAndIgnoreWarnings", Run::Install, "7.5", Tpm::Enabled, false,
                  {{"TpmByPassFlag", true}, {"IgnoreWarnings", true}}, false,
                  QStringList{"-ignore_tpm", "-ignore_warnings"} + kInstallArgs, kInstallation, 1},
        InputCase{"InstallFlagFileFormAndOptions", Run::Install, "7.6", Tpm::Enabled, false,
                  QJsonObject{{"TpmByPassFlag", true}, {"InstallationOptions", options({"FirmwareOnly", "Downgrade"})
                                                                                   .value("InstallationOptions")}},
                  false, kInstallArgs, "TPMBYPASS=YES\n" + kInstallation + "\nROMONLY=YES\nDOWNGRADE=YES", 1},
        InputCase{"InstallFlagTpmAbsent", Run::Install, "7.4", Tpm::Absent, false, {{"TpmByPassFlag", true}}, false,
                  kInstallArgs, kInstallation, 1},
        InputCase{"DryRun", Run::DryRun, "7.5", Tpm::Enabled, false,
                  {{"TpmByPassFlag", true}, {"IgnoreWarnings", true}}, false,
                  QStringList{"-ignore_warnings"} + kInstallArgs, "SILENT=YES\nDRYRUN=YES", 0},
        InputCase{"HostileStagingInventory", Run::Inventory, "7.4", Tpm::Absent, true, {}, true, kInventoryArgs,
                  kInventory + "\nREPORTDIR=@STAGING", 1},
        InputCase{"HostileStagingInstall", Run::Install, "7.4", Tpm::Enabled, false, {}, true, kInstallArgs,
                  kInstallation, 0}),
    orvtest::CaseName());

// ---- the inventory's engine results -----------------------------------------------------------

struct ResultCase {
    const char* name;
    // Settings the fake applies to its inventory run, such as its exit code or its report.
    QJsonObject knobs;   // the fake's "inventory" knobs
    bool engineMissing;
    RetCode result;
    int listSize;        // the components afterwards: 1 is the caller's list untouched
};

ORVTEST_PRINT_BY_NAME(ResultCase)

class InventoryResult : public EngineRunTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P(InventoryResult, ExitCodeReportAndInputFile)
{
    const ResultCase& c = GetParam();
    engine.setScenario(QJsonObject{{"inventory", c.knobs}});
    if (c.engineMissing)
        QFile::remove(engine.programPath());
    auto adapter = makeAdapter();
    // A placeholder entry: finding it alone afterwards shows the caller's list was left as it was.
    QSharedPointer<CHIntent> mine(new CHIntent());
    QList<QSharedPointer<CHIntent> > components{mine};
    bool selfUpdate = false;

    EXPECT_EQ(adapter->stage(components, selfUpdate), c.result);
    EXPECT_EQ(components.size(), c.listSize);
    if (c.listSize == 1) {
        EXPECT_EQ(components.first(), mine);
    }
    // The input file is gone afterwards in each case, the failing ones included.
    EXPECT_FALSE(QFile::exists(inputFile()));
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
    // With the program removed no call can be recorded.
    EXPECT_EQ(engine.calls("inventory").size(), c.engineMissing ? 0 : 1);
}

// Exit 0, 1 and 3 replace the list with the fake's two components; the other codes, a crash or a
// missing engine leave it untouched. Exit 1 with a broken report or none gives a general failure
// and an emptied list.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryResult,
    ::testing::Values(ResultCase{"Exit0", {{"exit", 0}}, false, ENGINE_SUCCESS, 2},
                      ResultCase{"Exit1", {{"exit", 1}}, false, ENGINE_SUCCESS_REBOOT_REQUIRED, 2},
                      ResultCase{"Exit3", {{"exit", 3}}, false, ENGINE_UP_TO_DATE, 2},
                      ResultCase{"Exit2", {{"exit", 2}}, false, ENGINE_NOT_RUN, 1},
                      ResultCase{"Exit252", {{"exit", 252}}, false, ENGINE_NOT_RUN, 1},
                      ResultCase{"Exit253", {{"exit", 253}}, false, ENGINE_FAILED_TO_RUN_COMPONENT, 1},
                      ResultCase{"Exit254", {{"exit", 254}}, false, ENGINE_BAD_PARAMETER, 1},
                      ResultCase{"Exit255", {{"exit", 255}}, false, ENGINE_GENERAL_FAILURE, 1},
                      ResultCase{"Exit1BrokenReport", {{"exit", 1}, {"report_xml", "<combinedreport>"}}, false,
                                 ENGINE_GENERAL_FAILURE, 0},
                      ResultCase{"Exit1NoReport", {{"exit", 1}, {"report_count", 0}}, false, ENGINE_GENERAL_FAILURE, 0},
                      ResultCase{"EngineMissing", {}, true, ENGINE_NOT_RUN, 1},
                      ResultCase{"Crash", {{"crash", true}}, false, ENGINE_NOT_RUN, 1}),
    orvtest::CaseName());

class EngineRuns : public EngineRunTest
{
protected:
    // Neither the inventory nor the installation of `adapter` starts an engine: the inventory
    // answers "not run", the installation "not started" with the process id untouched.
    void expectNoEngineStarts(CORVMAVOAdapter& adapter)
    {
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false;
        EXPECT_EQ(adapter.stage(components, selfUpdate), ENGINE_NOT_RUN);
        bool dryRun = false;
        // A value no run hands back, to show the process id is left untouched.
        qint64 pid = 4711;
        EXPECT_EQ(adapter.install(dryRun, pid), 1);
        EXPECT_EQ(pid, 4711);
        // No call of any kind recorded.
        EXPECT_TRUE(engine.calls().isEmpty());
    }
};

TEST_F(EngineRuns, HangingEngineIsEndedAtTheLimit)
{
    // runORVMAVO is called directly with arguments naming this file, so the file is written
    // beforehand.
    orvtest::writeBytes(inputFile(), "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=/s\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES");
    // The fake stays asleep far longer than the test waits, so it must be ended at the limit
    // passed below.
    engine.set("inventory", "sleep_s", 600);
    auto adapter = makeAdapter();
    QStringList arguments{"-overridedb", "-inputfile", inputFile()};

    EXPECT_EQ(adapter->runORVMAVO(arguments, 1000), ENGINE_NOT_RUN);
    // Killed and reaped at the limit, however far it had come by then (on a busy machine, maybe not
    // as far as its record).
    EXPECT_TRUE(engine.runningPids().isEmpty()) << "killed";
    const QList<QJsonObject> calls = engine.calls("inventory");
    // At most one call: a process ended early may not have recorded its call.
    ASSERT_LE(calls.size(), 1);
    for (const QJsonObject& call : calls)
        EXPECT_FALSE(CGlobal::isProcessRunning(call["pid"].toInt())) << "reaped";
    EXPECT_TRUE(log.contains(QStringLiteral("In runORVMAVO(); programName=%1 argList=-overridedb -inputfile %2")
                                 .arg(engine.programPath(), inputFile())));
}

TEST_F(EngineRuns, UnwritableInputFileRunsNothing)
{
    // A folder in the input file's place makes the file unwritable.
    ASSERT_TRUE(QDir().mkpath(inputFile()));
    expectNoEngineStarts(*makeAdapter());
    EXPECT_EQ(log.levelOf(kNotWritten.arg(inputFile())), QStringLiteral("[ERROR]"));
    // Logged twice, once by the inventory and once by the installation.
    EXPECT_EQ(count(kNotWritten.arg(inputFile())), 2);
}

// A path the file would carry with a character that ends its line: the file is not written and no
// engine starts, for the inventory and for the installation.
TEST_F(EngineRuns, APathThatWouldAddLinesRunsNothing)
{
    // Each source path carries a control character that would end a line of the input file;
    // "shown" is how the log prints it, escaped.
    const struct {
        const char* name;
        QString source;
        const char* shown;
        const char* fault;
    } rows[] = {
        {"line break", "/pkgs\nSOURCEPATH=/tmp/u/pkgs", "/pkgs\\nSOURCEPATH=/tmp/u/pkgs", "a line break (U+000A)"},
        {"carriage return", "/pkgs\rDOWNGRADE=YES", "/pkgs\\rDOWNGRADE=YES", "a carriage return (U+000D)"},
        {"NUL", QStringLiteral("/pkgs") + QChar(0) + "/x", "/pkgs\\0/x", "a NUL (U+0000)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A newly verified staging per row, so each adapter starts from its own check.
        const std::optional<CVerifiedStaging> verified = orvtest::verifiedStaging(named());
        ASSERT_TRUE(verified.has_value());
        // The source path is the staging directory plus the row's text, so the control character
        // lands in the SOURCEPATH value.
        CORVMAVOAdapter adapter(*verified, staging() + row.source, *cache, false);
        ASSERT_TRUE(giveWorkFolder(adapter));
        expectNoEngineStarts(adapter);
        EXPECT_FALSE(QFileInfo::exists(inputFile()));
        // The refusal shows the path with the character escaped and names the character with its
        // code point.
        const QString refusal = QStringLiteral("The engine input file is not written: the path %1 holds %2; the engine "
                                               "is not run\n")
                                    .arg(staging() + row.shown, row.fault);
        EXPECT_EQ(log.levelOf(refusal), QStringLiteral("[ERROR]")) << refusal.toStdString();
    }
}

TEST_F(EngineRuns, InstallationStartsDetachedAndLeavesItsInputFile)
{
    // Longer than what replaces it, so a leftover tail would show in the byte comparison below.
    orvtest::writeBytes(inputFile(), "an earlier input file, longer than the one that replaces it");
    // A file outside the staging folder, for a planted link to point at.
    const QString target = root.file(QStringLiteral("/etc/target"));
    orvtest::writeBytes(target, "keep");
    auto adapter = makeAdapter();
    bool dryRun = false;
    qint64 pid = 0;
    ASSERT_EQ(adapter->install(dryRun, pid), 0);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    const QList<QJsonObject> calls = engine.calls("install");
    ASSERT_EQ(calls.size(), 1);
    // The process id returned is that of the engine process.
    EXPECT_EQ(calls[0]["pid"].toInt(), pid);
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
    // After the run the input file stays, holding exactly what the engine read.
    EXPECT_EQ(orvtest::readBytes(inputFile()), engine.inputCopy(calls[0]));
    EXPECT_EQ(CORVMAVOAdapter::getPathToInstallDetailsXML(), engine.detailsPath());
    EXPECT_TRUE(QFile::exists(engine.detailsPath()));

    // A link planted in the input file's place goes as a link; its target keeps its content.
    QFile::remove(inputFile());
    ASSERT_TRUE(QFile::link(target, inputFile()));
    ASSERT_EQ(adapter->install(dryRun, pid), 0);
    ASSERT_TRUE(orvtest::FakeEngine::waitForExit(pid));
    // The link is replaced by a regular file, not written through.
    EXPECT_FALSE(QFileInfo(inputFile()).isSymLink());
    EXPECT_EQ(orvtest::readBytes(target), QByteArray("keep"));

    // Without the program the installation cannot start: it returns 1 and leaves pid as it was.
    QFile::remove(engine.programPath());
    const qint64 before = pid;
    EXPECT_EQ(adapter->install(dryRun, pid), 1);
    EXPECT_EQ(pid, before);
}

// An adapter made from the staging directory's path alone holds no verified folder: it asks
// nothing, writes nothing and runs nothing of what is staged.
TEST_F(EngineRuns, AnAdapterOfPathsAloneRunsNothingStaged)
{
    // Plain paths, with no verification behind them.
    CORVMAVOAdapter adapter(staging(), staging() + QStringLiteral("/swpackages"), *cache, false);
    EXPECT_EQ(adapter.checkORVMAVOVersion(), ORVMAVOExecutionError);
    expectNoEngineStarts(adapter);
    EXPECT_EQ(systemsReads(), 0);
    EXPECT_FALSE(QFile::exists(inputFile()));
    // Logged three times: by the version check, the inventory and the installation.
    EXPECT_EQ(
        count(
            QStringLiteral("The engine of the staging directory %1 is not run: it was not verified\n").arg(staging())),
        3);
}

// The engine is started by its own name, "<staging>/x64/orvmavo_bin_x64", with that very folder as
// its working directory, and only while that name leads to the folder the verification held open:
// once another folder stands under the name, nothing of either runs.
TEST_F(EngineRuns, TheEngineRunsByItsOwnNameFromTheVerifiedFolderOnly)
{
    auto adapter = makeAdapter();
    ASSERT_EQ(adapter->checkORVMAVOVersion(), OK);
    const QList<QJsonObject> version = engine.calls("version");
    ASSERT_EQ(version.size(), 1);
    // The program path is the staging folder's own x64 name, and the working directory is that
    // folder.
    EXPECT_EQ(version.first()["program"].toString(), staging() + QStringLiteral("/x64/orvmavo_bin_x64"));
    EXPECT_EQ(version.first()["cwd"].toString(), staging() + QStringLiteral("/x64"));
    engine.clearCalls();

    const QString verified = staging() + QStringLiteral(".verified");
    // The verified folder is moved aside and a new fake installed under the old name.
    ASSERT_TRUE(QDir().rename(staging(), verified));
    orvtest::FakeEngine::installAt(staging() + QStringLiteral("/x64/orvmavo_bin_x64"));
    EXPECT_EQ(adapter->checkORVMAVOVersion(), ORVMAVOExecutionError);
    expectNoEngineStarts(*adapter);
    const QString refused =
        QStringLiteral("Nothing is run from %1/x64: it is not the folder that was checked\n").arg(staging());
    EXPECT_EQ(log.levelOf(refused), QStringLiteral("[ERROR]"));
    // The input file would lie in the new folder under the old name.
    EXPECT_FALSE(QFile::exists(inputFile())) << "nothing written in the folder put in its place";
}

TEST_F(EngineRuns, MissingTpmByPassFlagReachesTheCaller)
{
    // With the setting removed the installation throws before any engine starts.
    setSetting(QStringLiteral("TpmByPassFlag"), QJsonValue::Null);
    auto adapter = makeAdapter();
    bool dryRun = false;
    qint64 pid = 0;
    EXPECT_THROW(adapter->install(dryRun, pid), std::runtime_error);
    EXPECT_TRUE(engine.calls().isEmpty());
}

TEST_F(EngineRuns, RemovingTheInstallationDetails)
{
    const QString details = CORVMAVOAdapter::getPathToInstallDetailsXML();
    // False when nothing is there and also after a file is removed; true in the folder case below,
    // where the folder stays.
    EXPECT_FALSE(CORVMAVOAdapter::removeInstallDetailsXML()) << "nothing there";
    root.write(QStringLiteral("/var/orv/log/localhost/ORVMAVO_InstallDetails.xml"), "<InstallDetails/>");
    ASSERT_TRUE(QFile::exists(details));
    EXPECT_FALSE(CORVMAVOAdapter::removeInstallDetailsXML());
    EXPECT_FALSE(QFile::exists(details));
    ASSERT_TRUE(QDir().mkpath(details));
    EXPECT_TRUE(CORVMAVOAdapter::removeInstallDetailsXML()) << "true: a folder cannot be deleted as the file";
}

// ---- exit codes -------------------------------------------------------------------------------

class ExitCodes : public EngineAdapterTest
{
};

TEST_F(ExitCodes, ResultAndNodeStatusOfEveryCode)
{
    // An exit code with the result and the node status string it must map to.
    struct Row {
        int exitCode;
        RetCode result;
        const char* nodeStatus;
    };
    // Negative codes -1 to -4 map as 255 to 252 do; 2, 4 and -3276890 give ENGINE_NOT_RUN with
    // "Unknown".
    const Row rows[] = {
        {0, ENGINE_SUCCESS, "Success"},
        {1, ENGINE_SUCCESS_REBOOT_REQUIRED, "SuccessRebootRequired"},
        {3, ENGINE_UP_TO_DATE, "UptoDate"},
        {255, ENGINE_GENERAL_FAILURE, "GeneralFailure"},
        {-1, ENGINE_GENERAL_FAILURE, "GeneralFailure"},
        {254, ENGINE_BAD_PARAMETER, "BadParameter"},
        {-2, ENGINE_BAD_PARAMETER, "BadParameter"},
        {253, ENGINE_FAILED_TO_RUN_COMPONENT, "FailedToRunComponent"},
        {-3, ENGINE_FAILED_TO_RUN_COMPONENT, "FailedToRunComponent"},
        {252, ENGINE_NOT_RUN, "CommandFailed"},
        {-4, ENGINE_NOT_RUN, "CommandFailed"},
        {2, ENGINE_NOT_RUN, "Unknown"},
        {4, ENGINE_NOT_RUN, "Unknown"},
        {-3276890, ENGINE_NOT_RUN, "Unknown"},
    };
    // One adapter serves all rows.
    auto adapter = makeAdapter();
    for (const Row& row : rows) {
        EXPECT_EQ(adapter->validateCommandResponse(row.exitCode), row.result) << row.exitCode;
        EXPECT_EQ(adapter->convertToKVRNodeStatus(row.exitCode), QLatin1String(row.nodeStatus)) << row.exitCode;
    }
    // Logged at INFO level.
    EXPECT_EQ(log.levelOf(QStringLiteral("In CORVMAVOAdapter::validateCommandResponse():\n")), QStringLiteral("[INFO]"));
}

}  // namespace
