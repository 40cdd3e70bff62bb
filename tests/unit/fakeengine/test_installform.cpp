// The fake update engine's installation form and details file, its log script, and the knobs that
// make any form wait for a gate, hang, crash or kill the process that waits for it.

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

#include "casename.h"
#include "fakeenginetest.h"
#include "hintent.h"

namespace {

// ---- installation form ------------------------------------------------------------------------

struct InstallCase {
    const char* name;
    QStringList argv;    // "@IN" stands for the input file's absolute path
    QByteArray input;
    QJsonObject knobs;   // the scenario's "install" knobs
    bool inEngineFolder;
    bool rooted;         // run with a test root
    int exitCode;
    const char* reason;  // empty: an expected call, which writes the details file
};

ORVTEST_PRINT_BY_NAME(InstallCase)

const QStringList kInstallArgs{"-overridedb", "-hideconsole", "-inputfile", "@IN", "-s"};

class InstallForm : public FakeEngineTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P(InstallForm, ChecksTheCallAndWritesTheDetails)
{
    const InstallCase& c = GetParam();
    orvtest::writeBytes(inputFile(), c.input);
    if (!c.knobs.isEmpty())
        engine.setScenario(QJsonObject{{"install", c.knobs}});
    QStringList argv = c.argv;
    argv.replaceInStrings(QStringLiteral("@IN"), inputFile());
    std::unique_ptr<orvtest::ScopedEnv> noRoot;
    if (!c.rooted)
        noRoot.reset(new orvtest::ScopedEnv("ORVZELT_TEST_ROOT", QByteArray()));

    const EngineRun result = run(argv, c.inEngineFolder ? QString() : staging());
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const QList<QJsonObject> calls = engine.calls("install");
    ASSERT_EQ(calls.size() + engine.calls("").size(), 1);
    const QJsonObject call = engine.calls().first();
    EXPECT_EQ(call["argv"].toArray(), QJsonArray::fromStringList(argv));
    EXPECT_EQ(call["unexpected"].toBool(), *c.reason != '\0');
    EXPECT_TRUE(call["reason"].toString().contains(QString::fromUtf8(c.reason))) << call["reason"].toString().toStdString();
    if (!calls.isEmpty()) {
        EXPECT_EQ(engine.inputCopy(call), c.input);
    }
    EXPECT_EQ(QFile::exists(engine.detailsPath()), *c.reason == '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallForm,
    ::testing::Values(
        InstallCase{"Plain", kInstallArgs, kInstallInput, {}, true, true, 0, ""},
        InstallCase{"TpmArgumentAndIgnoreWarnings", QStringList{"-ignore_tpm", "-ignore_warnings"} + kInstallArgs,
                    kInstallInput + "\nFORCEALL=YES\nDOWNGRADE=YES", {{"exit", 5}}, true, true, 5, ""},
        InstallCase{"TpmLineAndOptions", kInstallArgs, "TPMBYPASS=YES\n" + kInstallInput + "\nROMONLY=YES\nREWRITE=YES",
                    {}, true, true, 0, ""},
        InstallCase{"DryRun", QStringList{"-ignore_warnings"} + kInstallArgs, "SILENT=YES\nDRYRUN=YES", {}, true, true, 0,
                    ""},
        InstallCase{"DryRunBesideTpmArgument", QStringList{"-tpmbypass"} + kInstallArgs, "SILENT=YES\nDRYRUN=YES", {},
                    true, true, 254, "dry run beside"},
        InstallCase{"DryRunWithSourcePath", kInstallArgs, "SILENT=YES\nDRYRUN=YES\nSOURCEPATH=/s", {}, true, true, 254,
                    "line 2"},
        InstallCase{"InventoryLine", kInstallArgs, kInstallInput + "\nCOMBINED_REPORT=YES", {}, true, true, 254,
                    "out of place"},
        InstallCase{"FinalLineFeed", kInstallArgs, kInstallInput + "\n", {}, true, true, 254, "line feed"},
        InstallCase{"NoSilentArgument", QStringList{"-overridedb", "-hideconsole", "-inputfile", "@IN"}, kInstallInput,
                    {}, true, true, 254, "unknown command line"},
        InstallCase{"IgnoreWarningsBeforeTpm", QStringList{"-ignore_warnings", "-tpmbypass"} + kInstallArgs,
                    kInstallInput, {}, true, true, 254, "unknown command line"},
        InstallCase{"WrongWorkingDirectory", kInstallArgs, kInstallInput, {}, false, true, 254, "working directory"},
        InstallCase{"NoTestRoot", kInstallArgs, kInstallInput, {}, true, false, 254, "ORVZELT_TEST_ROOT"}),
    orvtest::CaseName());

class InstallDetails : public FakeEngineTest
{
protected:
    // Runs a plain installation and reads what it left at the details path.
    QSharedPointer<CHIntent> install(const QJsonObject& knobs)
    {
        QFile::remove(engine.detailsPath());
        engine.setScenario(QJsonObject{{"install", knobs}});
        orvtest::writeBytes(inputFile(), kInstallInput);
        QStringList argv = kInstallArgs;
        argv.replaceInStrings(QStringLiteral("@IN"), inputFile());
        EXPECT_EQ(run(argv).exitCode, 0);
        return CHIntent::toHIntentFromNormalXMLFile(engine.detailsPath());
    }
    static QString text(const QSharedPointer<CHIntent>& node, const QString& key)
    {
        bool ok = false;
        return node->gs(key, ok);
    }
};

TEST_F(InstallDetails, DefaultAndShapedDetails)
{
    const QSharedPointer<CHIntent> standard = install({});
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->getName(), QStringLiteral("InstallDetails"));
    EXPECT_EQ(text(standard, "IsInstallerSuccess"), "true");
    EXPECT_EQ(text(standard, "HasOmittedComponents"), "false");
    EXPECT_EQ(text(standard, "NodeReturnCode"), "1");
    EXPECT_EQ(text(standard, "ComponentCount"), "2");
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > results = standard->gh("ComponentResults", ok)->ghl("Component", ok);
    ASSERT_EQ(results.size(), 2);
    QStringList members = results[0]->getMemberList();
    members.sort();
    EXPECT_EQ(members, (QStringList{"ComponentName", "ComponentReturnCode", "InstalledVersion", "PreviousVersion"}));
    EXPECT_EQ(text(results[0], "ComponentName"), "orvfw-nic-1.0.0.zvexe");
    EXPECT_EQ(text(results[0], "ComponentReturnCode"), "SuccessRebootRequired");
    EXPECT_EQ(text(results[1], "PreviousVersion"), "");
    EXPECT_EQ(text(results[1], "InstalledVersion"), "1.2.3");

    const QSharedPointer<CHIntent> shaped = install(
        {{"details", QJsonObject{{"NodeReturnCode", 3}, {"ComponentCount", QJsonValue::Null}, {"components", QJsonValue::Null}}}});
    ASSERT_TRUE(shaped);
    EXPECT_EQ(text(shaped, "NodeReturnCode"), "3");
    EXPECT_FALSE(shaped->hasMember("ComponentCount"));
    EXPECT_FALSE(shaped->hasMember("ComponentResults"));
    EXPECT_EQ(text(shaped, "IsInstallerSuccess"), "true") << "other keys keep their defaults";

    EXPECT_FALSE(install({{"details", QJsonValue::Null}}));
    EXPECT_FALSE(QFile::exists(engine.detailsPath()));

    install({{"details_xml", "<InstallDetails><broken>"}});
    EXPECT_EQ(orvtest::readBytes(engine.detailsPath()), QByteArray("<InstallDetails><broken>"));
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

// ---- log script -------------------------------------------------------------------------------

TEST_F(FakeEngineTest, LogScriptLeavesArchivesInItsFolder)
{
    const QString script = orvtest::FakeEngine::placeGatherLogs(staging());
    const EngineRun standard = run({"-silent"}, staging(), script);
    ASSERT_TRUE(standard.finished);
    EXPECT_EQ(standard.exitCode, 0);
    const QStringList made = archivesIn(staging());
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ORVMAVO_Logs_\\d{14}\\.tar\\.gz$")).match(made.first()).hasMatch())
        << made.first().toStdString();
    const ChildResult listing =
        CGlobal::runChild(staging(), QStringLiteral("tar"), {QStringLiteral("-tzf"), made.first()}, 60000);
    ASSERT_TRUE(listing.exited());
    EXPECT_EQ(listing.out, QByteArray("orvmavo.log")) << "a real archive";
    const QList<QJsonObject> calls = engine.calls("gatherlogs");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["cwd"].toString(), staging());
    EXPECT_EQ(calls[0]["argv"].toArray(), QJsonArray{"-silent"});

    QFile::remove(staging() + QLatin1Char('/') + made.first());
    engine.setScenario(QJsonObject{{"gatherlogs", QJsonObject{{"archives", QJsonArray{"ORVMAVO_Logs_b.tar.gz", "other.tar.gz"}},
                                                              {"exit", 3}}}});
    EXPECT_EQ(run({"-silent"}, staging(), script).exitCode, 3);
    EXPECT_EQ(archivesIn(staging()), (QStringList{"ORVMAVO_Logs_b.tar.gz", "other.tar.gz"}));
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());

    // Anything but "-silent" in its own folder is a call the agent must never make.
    engine.clearCalls();
    EXPECT_EQ(run({"-silent", "-x"}, staging(), script).exitCode, 254);
    EXPECT_EQ(run({"-silent"}, engine.engineFolder(), script).exitCode, 254);
    const QList<QJsonObject> refused = engine.unexpectedCalls();
    ASSERT_EQ(refused.size(), 2);
    EXPECT_TRUE(refused[0]["reason"].toString().contains("-silent"));
    EXPECT_TRUE(refused[1]["reason"].toString().contains("working directory"));
    EXPECT_EQ(archivesIn(engine.engineFolder()).size(), 0);
}

// ---- holds, hangs, crashes and the death of the waiting process ---------------------------------

enum class Outcome { Finished, Killed, Held, Hung, ParentKilled, Refused };

struct KnobCase {
    const char* name;
    const char* form;
    QJsonObject knobs;  // "@GATE" in "hold_until" stands for a file in the root
    Outcome outcome;
    const char* refusal = "";
};

ORVTEST_PRINT_BY_NAME(KnobCase)

// Runs of each form as the agent makes them, and the gate file they may hold on.
class FormRuns : public FakeEngineTest
{
protected:
    struct FormRun {
        QString program;
        QString workDir;
        QStringList argv;
    };
    // One form's run as the agent makes it.
    FormRun formRun(const QString& form)
    {
        FormRun run{engine.programPath(), engine.engineFolder(), {}};
        if (form == QLatin1String("version")) {
            run.argv = QStringList{"-v"};
        } else if (form == QLatin1String("inventory")) {
            orvtest::writeBytes(inputFile(), kInventoryInput);
            run.argv = QStringList{"-overridedb", "-inputfile", inputFile()};
        } else if (form == QLatin1String("install")) {
            orvtest::writeBytes(inputFile(), kInstallInput);
            run.argv = kInstallArgs;
            run.argv.replaceInStrings(QStringLiteral("@IN"), inputFile());
        } else {
            run.program = orvtest::FakeEngine::placeGatherLogs(staging());
            run.workDir = staging();
            run.argv = QStringList{"-silent"};
        }
        return run;
    }
    // What the form leaves behind when it gets to its output.
    bool outputWritten(const QString& form) const
    {
        if (form == QLatin1String("inventory"))
            return !reportsIn(staging()).isEmpty();
        if (form == QLatin1String("install"))
            return QFile::exists(engine.detailsPath());
        if (form == QLatin1String("gatherlogs"))
            return !archivesIn(staging()).isEmpty();
        return false;
    }
    QString gate() const { return root.file(QStringLiteral("/gate")); }
};

class Knobs : public FormRuns, public ::testing::WithParamInterface<KnobCase>
{
protected:
    QJsonObject knobs(QJsonObject knobs) const
    {
        QJsonObject hold = knobs.value("hold_until").toObject();
        if (hold.value("file") == QJsonValue("@GATE")) {
            hold.insert("file", gate());
            knobs.insert("hold_until", hold);
        }
        return knobs;
    }
};

TEST_P(Knobs, HangCrashOrKillTheParent)
{
    const KnobCase& c = GetParam();
    const QString form = QString::fromLatin1(c.form);
    engine.setScenario(QJsonObject{{form, knobs(c.knobs)}});
    const FormRun formRun = this->formRun(form);

    if (c.outcome == Outcome::Held || c.outcome == Outcome::Hung) {
        // A run that waits is seen waiting once it has recorded itself, and goes on when its gate
        // opens (the file made, its text written once more) or ends when it is killed.
        if (c.knobs["hold_until"].toObject().contains("holds"))
            orvtest::writeBytes(gate(), "go\n");
        QProcess waiting;
        waiting.setWorkingDirectory(formRun.workDir);
        waiting.start(formRun.program, formRun.argv);
        ASSERT_TRUE(orvtest::waitUntil([&] { return !engine.calls(form).isEmpty(); }));
        EXPECT_FALSE(outputWritten(form)) << "the wait comes before the output";
        if (c.outcome == Outcome::Held)
            orvtest::writeBytes(gate(), "go\ngo\n");
        else
            waiting.kill();
        ASSERT_TRUE(waiting.waitForFinished(orvtest::kCeilingMs));
        EXPECT_EQ(outputWritten(form), c.outcome == Outcome::Held);
        EXPECT_EQ(engine.calls(form).size(), 1);
        EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
        return;
    }

    // The others under a shell that reports when it outlives the run.
    const EngineRun result = run(QStringList{"-c", "\"$0\" \"$@\"; echo survived", formRun.program} + formRun.argv,
                                 formRun.workDir, "/bin/sh");
    const QList<QJsonObject> calls = engine.calls(form);
    ASSERT_EQ(calls.size(), 1) << "recorded before any knob acts";
    EXPECT_EQ(calls[0]["unexpected"].toBool(), c.outcome == Outcome::Refused);
    switch (c.outcome) {
    case Outcome::Finished:
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(result.out.endsWith("survived"));
        break;
    case Outcome::Killed:
        // The run is gone before its output; the shell that waited for it lives on.
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.out, QByteArray("survived"));
        EXPECT_FALSE(outputWritten(form));
        break;
    case Outcome::ParentKilled:
        EXPECT_FALSE(result.finished) << "the waiting shell was killed";
        EXPECT_GT(calls[0]["ppid"].toInt(), 1);
        EXPECT_TRUE(orvtest::FakeEngine::waitForExit(calls[0]["pid"].toInt())) << "the run itself goes on";
        break;
    case Outcome::Refused:
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(calls[0]["reason"].toString().contains(c.refusal)) << calls[0]["reason"].toString().toStdString();
        break;
    default:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Knobs,
    ::testing::Values(
        KnobCase{"VersionPlain", "version", {}, Outcome::Finished},
        KnobCase{"VersionCrash", "version", {{"crash", true}}, Outcome::Killed},
        KnobCase{"InventorySleep", "inventory", {{"sleep_s", 600}}, Outcome::Hung},
        KnobCase{"InventoryCrash", "inventory", {{"crash", true}}, Outcome::Killed},
        KnobCase{"InstallSleep", "install", {{"sleep_s", 600}}, Outcome::Hung},
        KnobCase{"InstallCrash", "install", {{"crash", true}}, Outcome::Killed},
        KnobCase{"InstallHeldUntilTheTextIsWrittenAgain",
                 "install",
                 {{"hold_until", QJsonObject{{"file", "@GATE"}, {"holds", "go"}}}},
                 Outcome::Held},
        KnobCase{"InventoryHeldUntilItsFileIsThere",
                 "inventory",
                 {{"hold_until", QJsonObject{{"file", "@GATE"}}}},
                 Outcome::Held},
        KnobCase{"InstallHoldWithoutFile",
                 "install",
                 {{"hold_until", QJsonObject{{"holds", "go"}}}},
                 Outcome::Refused,
                 "hold_until"},
        KnobCase{"GatherlogsSleep", "gatherlogs", {{"sleep_s", 600}}, Outcome::Hung},
        KnobCase{"GatherlogsCrash", "gatherlogs", {{"crash", true}}, Outcome::Killed},
        KnobCase{"InventoryKillParent", "inventory", {{"kill_parent", true}}, Outcome::ParentKilled},
        KnobCase{"InstallKillParentRefused", "install", {{"kill_parent", true}}, Outcome::Refused, "kill_parent"}),
    orvtest::CaseName());

// ---- a gate's count comes before the record ------------------------------------------------------
// A test writes a gate's text once it sees the run's record; the run must count that write however
// soon it lands. Each row lays the write at the worst instant, so a count taken too late holds the
// run until its ceiling.

struct GateCase {
    const char* name;
    QJsonObject gate;  // the installation's "hold_until": "@GATE" is a file holding "go" once,
                       // "@CALLS" the engine's call log
    // What the test does once the record shows (the run holds on the gate by then).
    std::function<void(orvtest::FakeEngine& engine, const QString& gateFile)> afterRecord;
};

ORVTEST_PRINT_BY_NAME(GateCase)

class Gates : public FormRuns, public ::testing::WithParamInterface<GateCase>
{
protected:
    QString resolved(QString file) const
    {
        file.replace(QStringLiteral("@CALLS"), engine.homeDir() + QStringLiteral("/calls.jsonl"));
        return file.replace(QStringLiteral("@GATE"), gate());
    }
    // The end records of the runs (ends.jsonl).
    QList<QJsonObject> ends() const
    {
        QList<QJsonObject> result;
        for (const QByteArray& line : orvtest::finishedLines(engine.homeDir() + QStringLiteral("/ends.jsonl")))
            result << orvtest::json(line);
        return result;
    }
};

TEST_P(Gates, OpenOnTheFirstWriteAfterTheRecord)
{
    const GateCase& c = GetParam();
    QJsonObject hold = c.gate;
    hold.insert("file", resolved(hold.value("file").toString()));
    engine.set("install", "hold_until", hold);
    orvtest::writeBytes(gate(), "go\n");
    const FormRun formRun = this->formRun("install");
    QProcess held;
    held.setWorkingDirectory(formRun.workDir);
    held.start(formRun.program, formRun.argv);
    ASSERT_TRUE(orvtest::waitUntil([&] { return !engine.calls("install").isEmpty(); }));
    c.afterRecord(engine, gate());

    ASSERT_TRUE(held.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(held.exitCode(), 0);
    EXPECT_TRUE(outputWritten("install"));
    const QList<QJsonObject> ends = this->ends();
    ASSERT_EQ(ends.size(), 1);
    EXPECT_FALSE(ends.first().contains("hold_timed_out")) << "the gate opened, not the ceiling";
    EXPECT_TRUE(engine.unexpectedCalls().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gates,
    ::testing::Values(
        // The gate's text is in the run's own record: written at the very instant the record
        // appears, before any test could even see it.
        GateCase{"TheRecordItselfWritesTheText",
                 {{"file", "@CALLS"}, {"holds", "\"form\": \"install\""}},
                 [](orvtest::FakeEngine&, const QString&) {}},
        // A gate set while the run holds, its text written before the run's next turn reads the
        // gate: it counts from the count its setter took ("go" once), not from that turn.
        GateCase{
            "AGateSetMeanwhileCountsFromItsSetter",
            {{"file", "@GATE.never"}},
            [](orvtest::FakeEngine& engine, const QString& gateFile) {
                orvtest::writeBytes(gateFile, "go\ngo\n");
                engine.set("install", "hold_until", QJsonObject{{"file", gateFile}, {"holds", "go"}, {"counted", 1}});
            }},
        // The same through the helper, which takes the count as it sets the gate.
        GateCase{"AGateSetMeanwhileByTheHelper",
                 {{"file", "@GATE.never"}},
                 [](orvtest::FakeEngine& engine, const QString& gateFile) {
                     engine.holdUntil("install", gateFile, "go");
                     orvtest::writeBytes(gateFile, "go\ngo\n");
                 }}),
    orvtest::CaseName());

}  // namespace
