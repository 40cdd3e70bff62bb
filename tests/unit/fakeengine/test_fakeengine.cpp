// The fake update engine: its version and inventory forms against scenarios, its report files and
// its call log, and the checks that make an agent fault fail loudly.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "casename.h"
#include "fakeenginetest.h"
#include "hintent.h"

namespace {

// The test trust material's engines carry the fake as their engine program and log script, for
// every version.
TEST(FakeEngineInTrustMaterial, EveryTestEngineRunsTheFake)
{
    // The engines folder comes from the build-time trust directory; every subfolder under it
    // counts as one engine version.
    const QDir engines(QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/engines"));
    const QStringList versions = engines.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The count is fixed, so a version folder that is added or lost fails here rather than going
    // unchecked by the loop.
    EXPECT_EQ(versions.size(), 7);
    // The fake's own source bytes are the reference that every engine program and log script is
    // compared against.
    const QByteArray fake = orvtest::readBytes(orvtest::FakeEngine::sourcePath());
    for (const QString& version : versions) {
        const QString program = engines.filePath(version + QStringLiteral("/x64/orvmavo_bin_x64"));
        // Each version's program must be byte-identical to the fake, so every version answers with
        // the same scripted behaviour.
        EXPECT_EQ(orvtest::readBytes(program), fake) << version.toStdString();
        EXPECT_TRUE(QFileInfo(program).isExecutable()) << version.toStdString();
        // The log script is the fake followed by a comment naming the version.
        const QString script = engines.filePath(version + QStringLiteral("/gatherlogs.sh"));
        // The expected script is the fake's bytes plus a trailing comment line with the folder
        // name in Latin-1, so the scripts of different versions differ only in that last line.
        EXPECT_EQ(orvtest::readBytes(script), fake + "# test engine " + version.toLatin1() + "\n") << version.toStdString();
        EXPECT_TRUE(QFileInfo(script).isExecutable()) << version.toStdString();
    }
}

// ---- version form -----------------------------------------------------------------------------

TEST_F(FakeEngineTest, VersionFormAnswersFromTheScenario)
{
    // No scenario is set yet, so this run shows the fake's default version text and exit code.
    EngineRun first = run({"-v"});
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.out, QByteArray("ORV Velta Manager 7.4.0.44"));
    EXPECT_EQ(first.exitCode, 0);

    // A NUL is embedded in the scenario text to show the fake writes the output byte for byte
    // instead of stopping at the first zero.
    engine.set("version", "output", QStringLiteral("ORV Velta Manager 7.5.1") + QChar(0) + QStringLiteral("junk"));
    engine.set("version", "exit", 3);
    EngineRun second = run({"-v"});
    // The length is given explicitly because a plain literal would end at the NUL: 23 characters
    // of version text, 1 NUL and 4 of "junk" make 28.
    EXPECT_EQ(second.out, QByteArray("ORV Velta Manager 7.5.1\0junk", 28)) << "the NUL goes out as a byte";
    EXPECT_EQ(second.exitCode, 3);

    // Only the calls of the version form are returned; `seq` numbers the calls in log order, so
    // the two runs read 1 and 2.
    const QList<QJsonObject> calls = engine.calls("version");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0]["argv"].toArray(), QJsonArray{"-v"});
    EXPECT_EQ(calls[0]["cwd"].toString(), engine.engineFolder());
    EXPECT_EQ(calls[0]["seq"].toInt(), 1);
    EXPECT_EQ(calls[1]["seq"].toInt(), 2);
    // The version form takes no input file, so its record has no copy of one.
    EXPECT_TRUE(calls[0]["input_copy"].isNull());
    EXPECT_GT(calls[0]["pid"].toInt(), 0);
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

TEST_F(FakeEngineTest, WithoutStateFolderDefaultsApplyAndNothingIsRecorded)
{
    // The scenario is written first so the test can show that it is ignored once the fake has no
    // home folder.
    engine.set("version", "output", "ORV Velta Manager 9.9");
    // With the home variable empty, the fake has no state folder: it falls back to its defaults
    // and writes no call log.
    orvtest::ScopedEnv noHome("ORVMAVO_FAKE_HOME", QByteArray());
    EngineRun answer = run({"-v"});
    EXPECT_EQ(answer.out, QByteArray("ORV Velta Manager 7.4.0.44"));
    EXPECT_FALSE(QFile::exists(engine.homeDir() + QStringLiteral("/calls.jsonl")));
}

// A run appends its record while a test may be reading the log: the record's first part, before
// its line end, is not a call yet.
TEST_F(FakeEngineTest, ARecordBeingWrittenIsNotReadHalf)
{
    // One successful run leaves exactly one complete record, which is then used to build partial
    // logs.
    ASSERT_EQ(run({"-v"}).exitCode, 0);
    const QString log = engine.homeDir() + QStringLiteral("/calls.jsonl");
    const QByteArray whole = orvtest::readBytes(log);
    // A whole record followed by the first half of a copy looks like a second run caught
    // mid-append; `calls()` must count only records that end with a line end. For example, a
    // 200-byte record becomes 300 bytes and still reads as 1 call.
    orvtest::writeBytes(log, whole + whole.left(whole.size() / 2));
    EXPECT_EQ(engine.calls().size(), 1);
    // Once the second copy is complete, with its line end, it counts as a call.
    orvtest::writeBytes(log, whole + whole);
    EXPECT_EQ(engine.calls().size(), 2);
}

// ---- inventory form ---------------------------------------------------------------------------

enum class Where { Staging, Other, EngineTmp };

struct InventoryCase {
    const char* name;
    QStringList argv;           // "@IN" stands for the input file's absolute path
    QByteArray input;           // "@OTHER" stands for the other report folder
    QJsonObject knobs;          // the scenario's "inventory" knobs
    bool inEngineFolder;        // else run from the staging directory
    int exitCode;
    // The folder in which this case expects its reports to appear.
    Where where;
    // The number of reports expected in that folder; refused calls expect 0.
    int reports;
    const char* reason;         // empty: an expected call; else part of the unexpected record's reason
};

ORVTEST_PRINT_BY_NAME(InventoryCase)

const QStringList kArgs{"-overridedb", "-inputfile", "@IN"};

class InventoryForm : public FakeEngineTest, public ::testing::WithParamInterface<InventoryCase>
{
};

TEST_P(InventoryForm, ChecksTheCallAndWritesTheReports)
{
    const InventoryCase& c = GetParam();
    // Both folders must exist before any input is written into them or any report is written
    // there.
    QDir().mkpath(staging());
    QDir().mkpath(otherFolder());
    QByteArray input = c.input;
    // `REPORTDIR=@OTHER` lines become the real other folder's path, encoded as a file name.
    input.replace("@OTHER", QFile::encodeName(otherFolder()));
    orvtest::writeBytes(inputFile(), input);
    // With no knobs, the fake runs with its default scenario.
    if (!c.knobs.isEmpty())
        engine.setScenario(QJsonObject{{"inventory", c.knobs}});
    // A copy of the input is placed in the other folder so that the case pointing there finds an
    // existing file; its refusal then comes from the location check, not from "does not exist".
    orvtest::writeBytes(otherFolder() + "/inputfile.txt", input);
    QStringList argv = c.argv;
    argv.replaceInStrings(QStringLiteral("@IN"), inputFile());
    argv.replaceInStrings(QStringLiteral("@OTHER"), otherFolder());

    // An empty working directory runs the fake in its engine folder; otherwise it runs from
    // staging, which the inventory form refuses.
    const EngineRun result = run(argv, c.inEngineFolder ? QString() : staging());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode);

    const QList<QJsonObject> calls = engine.calls();
    // Refused calls are recorded too, so every case leaves exactly one record.
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls.first();
    EXPECT_EQ(call["argv"].toArray(), QJsonArray::fromStringList(argv));
    EXPECT_EQ(call["unexpected"].toBool(), *c.reason != '\0');
    // For an expected call the reason is empty, and `contains("")` always holds, so this check
    // only bites for refusals.
    EXPECT_TRUE(call["reason"].toString().contains(QString::fromUtf8(c.reason))) << call["reason"].toString().toStdString();
    // The input copy is compared only when the last argument is the test's input file; the
    // relative, missing, beside-staging and reordered cases skip this check.
    if (argv.last() == inputFile()) {
        EXPECT_EQ(engine.inputCopy(call), input) << "byte-exact copy of the input file";
    }

    // The case's `where` value picks the folder whose report count is checked.
    const QString folder = c.where == Where::Staging ? staging() : c.where == Where::Other ? otherFolder() : engineTmp();
    EXPECT_EQ(reportsIn(folder).size(), c.reports);
    // The total over all three folders, minus the chosen one, must be zero, so reports written to
    // the wrong place also fail.
    const int elsewhere = reportsIn(staging()).size() + reportsIn(otherFolder()).size() + reportsIn(engineTmp()).size() -
                          reportsIn(folder).size();
    EXPECT_EQ(elsewhere, 0);
    if (c.reports == 2) {
        // With two reports, the second one carries the `_2.xml` suffix.
        EXPECT_TRUE(reportsIn(folder).last().endsWith(QStringLiteral("_2.xml")));
    }
}

// The options follow the order the fake accepts; the OptionsOutOfOrder case shows that REWRITE
// before ROMONLY is refused. `@OTHER` is replaced when the test runs.
const QByteArray kAllOptions = "TPMBYPASS=YES\n" + kInventoryInput + "\nREPORTDIR=@OTHER\nFORCEALL=YES\nREWRITE=YES\nDOWNGRADE=YES";

// Every refused case expects exit code 254 and no reports.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryForm,
    ::testing::Values(
        InventoryCase{"InputFolder", kArgs, kInventoryInput, {}, true, 0, Where::Staging, 1, ""},
        InventoryCase{"TpmArgument",
                      QStringList{"-ignore_tpm"} + kArgs,
                      kInventoryInput + "\nROMONLY=YES",
                      {},
                      true,
                      0,
                      Where::Staging,
                      1,
                      ""},
        InventoryCase{"ReportDirAndEveryOption", kArgs, kAllOptions, {{"exit", 3}}, true, 3, Where::Other, 1, ""},
        InventoryCase{
            "EngineTmp", kArgs, kInventoryInput, {{"report_location", "engine_tmp"}}, true, 0, Where::EngineTmp, 1, ""},
        InventoryCase{
            "NoReport", kArgs, kInventoryInput, {{"report_count", 0}, {"exit", 1}}, true, 1, Where::Staging, 0, ""},
        InventoryCase{"TwoReports", kArgs, kInventoryInput, {{"report_count", 2}}, true, 0, Where::Staging, 2, ""},
        InventoryCase{"FinalLineFeed", kArgs, kInventoryInput + "\n", {}, true, 254, Where::Staging, 0, "line feed"},
        InventoryCase{"CarriageReturn",
                      kArgs,
                      QByteArray(kInventoryInput).replace("\n", "\r\n"),
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "carriage return"},
        InventoryCase{"LinesOutOfOrder",
                      kArgs,
                      "DRYRUN=YES\nSILENT=YES\nSOURCEPATH=/s\nONFAILEDDEPENDENCY=OMITCOMPONENT\nCOMBINED_REPORT=YES",
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "line 1"},
        InventoryCase{"OptionsOutOfOrder",
                      kArgs,
                      kInventoryInput + "\nREWRITE=YES\nROMONLY=YES",
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "out of place"},
        InventoryCase{"TpmLineBesideTpmArgument",
                      QStringList{"-tpmbypass"} + kArgs,
                      "TPMBYPASS=YES\n" + kInventoryInput,
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "TPMBYPASS=YES beside"},
        InventoryCase{"RelativeInputFile",
                      QStringList{"-overridedb", "-inputfile", "inputfile.txt"},
                      kInventoryInput,
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "not absolute"},
        InventoryCase{"MissingInputFile",
                      QStringList{"-overridedb", "-inputfile", "/nonexistent/inputfile.txt"},
                      kInventoryInput,
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "does not exist"},
        InventoryCase{
            "WrongWorkingDirectory", kArgs, kInventoryInput, {}, false, 254, Where::Staging, 0, "working directory"},
        // An engine finds its staging directory from its own name, where its input file must lie.
        InventoryCase{"InputFileBesideTheStagingDirectory",
                      QStringList{"-overridedb", "-inputfile", "@OTHER/inputfile.txt"},
                      kInventoryInput,
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "where the program's name puts the staging directory"},
        InventoryCase{"UnknownCommandLine",
                      QStringList{"-inputfile", "@IN", "-overridedb"},
                      kInventoryInput,
                      {},
                      true,
                      254,
                      Where::Staging,
                      0,
                      "unknown command line"}),
    orvtest::CaseName());

// ---- report content ---------------------------------------------------------------------------

class ReportContent : public FakeEngineTest
{
protected:
    // Runs an inventory and reads the one report it wrote.
    QSharedPointer<CHIntent> inventory()
    {
        QDir().mkpath(staging());
        orvtest::writeBytes(inputFile(), kInventoryInput);
        // `EXPECT_EQ` records a bad exit without stopping the helper, so the report is still read.
        EXPECT_EQ(run({"-overridedb", "-inputfile", inputFile()}).exitCode, 0);
        const QStringList reports = reportsIn(staging());
        // Zero or several reports give a null pointer, which the callers' `ASSERT_TRUE` turns into
        // a failure.
        return reports.size() == 1 ? CHIntent::toHIntentFromNormalXMLFile(staging() + QLatin1Char('/') + reports.first())
                                   : QSharedPointer<CHIntent>();
    }
    static QString text(const QSharedPointer<CHIntent>& node, const QStringList& path, const QString& key)
    {
        bool ok = false;
        // An empty path reads the key from the given node itself.
        const QSharedPointer<CHIntent> at = path.isEmpty() ? node : node->getTreePathHIntent(path);
        // A missing node yields a marker text, so a wrong path shows up in the failure message
        // instead of dereferencing null.
        return at ? at->gs(key, ok) : QStringLiteral("<no node>");
    }
};

TEST_F(ReportContent, DefaultReportNamesTheTestComponents)
{
    const QSharedPointer<CHIntent> report = inventory();
    ASSERT_TRUE(report);
    const QStringList system{"updatetobeappliedreport", "system"};
    EXPECT_EQ(text(report, system, "has_failed_dependencies"), "false");
    EXPECT_EQ(text(report, system, "has_omitted_components"), "false");
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > needs =
        report->getTreePathHIntent(system + QStringList{"needs_install"})->ghl("component", ok);
    ASSERT_EQ(needs.size(), 2);
    // The first default component carries exactly six members.
    EXPECT_EQ(needs[0]->getMemberList().size(), 6);
    EXPECT_EQ(text(needs[0], {}, "filename"), "orvfw-nic-1.0.0.zvexe");
    EXPECT_EQ(text(needs[0], {}, "installedversion"), "0.9.1");
    EXPECT_EQ(text(needs[0], {}, "reboot_required"), "Yes");
    EXPECT_EQ(text(needs[1], {}, "filename"), "orvdrv-net-1.2.3-1.el8.x86_64.rpm");
    EXPECT_EQ(text(needs[1], {}, "typeofcomponent"), "Driver");
    // The member must exist with empty text; this tells an empty installed version apart from one
    // that is missing.
    EXPECT_TRUE(needs[1]->hasMember("installedversion"));
    EXPECT_EQ(text(needs[1], {}, "installedversion"), "");
    // The default inventory section lists the same two components as the install list.
    EXPECT_EQ(report->getTreePathHIntent({"inventoryreport"})->ghl("component", ok).size(), 2);
    // The failed dependency section appears only when the scenario gives failed dependencies.
    EXPECT_FALSE(report->hasMember("faileddependencyreport"));
}

TEST_F(ReportContent, ShapesFollowTheScenario)
{
    // In a shaped report, an empty array gives an empty element, null removes a member or a whole
    // section, and a list of objects gives one component per entry.
    const QJsonObject shaped{
        {"needs_install", QJsonArray{}},
        {"has_failed_dependencies", "true"},
        {"has_omitted_components", QJsonValue::Null},
        {"inventory", QJsonValue::Null},
        {"failed_dependencies",
         QJsonArray{QJsonObject{{"filename", "a.rpm"}, {"name", "A"}, {"failed_dependency", "needs b"}},
                    QJsonObject{{"filename", "c.rpm"}}}}};
    engine.setScenario(QJsonObject{{"inventory", QJsonObject{{"report", shaped}}}});
    const QSharedPointer<CHIntent> report = inventory();
    ASSERT_TRUE(report);
    const QStringList system{"updatetobeappliedreport", "system"};
    EXPECT_EQ(text(report, system, "needs_install"), "") << "an empty element reads as empty text";
    EXPECT_EQ(text(report, system, "has_failed_dependencies"), "true");
    EXPECT_FALSE(report->getTreePathHIntent(system)->hasMember("has_omitted_components"));
    EXPECT_FALSE(report->hasMember("inventoryreport"));
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > failed =
        report->getTreePathHIntent({"faileddependencyreport", "system"})->ghl("component", ok);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(text(failed[0], {"failed_dependencies_list"}, "failed_dependency"), "needs b");
    // The second entry's missing keys are not filled with defaults; only the given `filename`
    // appears.
    EXPECT_EQ(failed[1]->getMemberList(), QStringList{"filename"});

    // The old report is removed so that the count of 1 below refers only to the new run's output.
    engine.clearCalls();
    QFile::remove(staging() + QLatin1Char('/') + reportsIn(staging()).first());
    // `report_xml` replaces the generated report and is written even when it is not well-formed
    // XML.
    engine.setScenario(QJsonObject{{"inventory", QJsonObject{{"report_xml", "<combinedreport><broken>"}}}});
    run({"-overridedb", "-inputfile", inputFile()});
    ASSERT_EQ(reportsIn(staging()).size(), 1);
    EXPECT_EQ(orvtest::readBytes(staging() + QLatin1Char('/') + reportsIn(staging()).first()),
              QByteArray("<combinedreport><broken>")) << "written verbatim";
}

}  // namespace
