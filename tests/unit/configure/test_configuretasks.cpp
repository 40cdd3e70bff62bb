// CONFIGURE with "options": the road of one task (fetch, join, check, run, results), the ways a
// task fails, and the walk over the task list.

#include <QDirIterator>

#include <algorithm>

#include "casename.h"
#include "configuretest.h"

namespace {

// Line printed once when a failing task's logs are sent to the blob store; the walk tests count
// its whole-line occurrences and expect zero when every task succeeds or none is queued.
const QString kGathered = "Successful collection of gatherlogs during offline mode";

class ConfigureTasks : public ConfigureTest
{
protected:
    // A signed program in chunks of the blob namespace, for a BIOS or a storage task.
    void offer(const QString& ns, const char* type, int chunks = 2)
    {
        // Any type other than exactly "BIOS" seeds the local-storage program, so callers that use
        // mixed-case types upper-case them first, as the walk test does.
        seedChunks(ns, QString(type) == "BIOS" ? BIOS_ACTUATOR_ZIP : LOCALSTORAGE_ACTUATOR_ZIP, chunks);
    }
    static QString programOf(const QString& ns, const char* type)
    {
        // Builds the three-piece name a task carries, e.g. programOf("x", "BIOS") gives "cfg/x/"
        // followed by the BIOS program's name.
        return "cfg/" + ns + "/" + (QString(type) == "BIOS" ? BIOS_ACTUATOR_ZIP : LOCALSTORAGE_ACTUATOR_ZIP);
    }
    // The namespaces listed, in order.
    QStringList listed() const { return blobRuns().filter(QRegularExpression("^list ")).replaceInStrings("list ", ""); }
    // The state and message id of a task in the agent's and in the appliance's list.
    void expectResults(int index, const char* state, const char* messageId) const
    {
        // CONFIGURE writes a task's results to both lists, so one call checks the agent's copy and
        // the appliance's copy at the same index.
        EXPECT_EQ(resultsOf(tasksOf(kTasks), index), results(state, messageId)) << "agent, task " << index;
        EXPECT_EQ(resultsOf(tasksOf(kHxTasks), index), results(state, messageId)) << "appliance, task " << index;
    }
    // Only whole lines equal to the argument are counted, so a message inside a longer printed
    // line counts zero.
    int printedCount(const QString& line) const { return printed.split('\n').count(line); }
};

// ---- the road of one task -----------------------------------------------------------------------

TEST_F(ConfigureTasks, StagedSignaturesThenAChunkedBiosProgramRunsToActivated)
{
    // Only the key's file name goes on the medium, next to the program's signature, so the medium
    // holds both under plain names.
    const QString key = QFileInfo(mediumKey()).fileName();
    setMountTable(usbLine(medium("floppy", {{BIOS_ACTUATOR_ZIP_SIG, signature(MEDIUM_SIGNER)},
                                            {key, orvtest::readBytes(mediumKey())}})));
    // STAGE runs first so the signature and key are staged before the OPTIONS run needs them.
    ASSERT_EQ(configure(parameters({{"STAGE", ""}})), OK);
    // Ten chunks make text order and numeric order differ: "10" sorts between "1" and "2" in the
    // listing.
    offer("x", "BIOS", 10);
    // The storage task is not requested by the BIOS option; it is compared unchanged at the end.
    const QJsonObject other = task("STORAGE", 2, programOf("y", "STORAGE"));
    setApplianceTasks({task("BIOS", 1, "cfg/x/biosActuatorZIP"), other});
    // Snapshot of the settings page, compared after the run to show CONFIGURE leaves the request
    // untouched.
    const QJsonObject request = page(kSettings);
    // Clearing here leaves only the OPTIONS run's calls for the order and argument checks below.
    fake.clearCalls();

    EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS"}})), OK);

    // Listed and read in namespace "x", in the listing's (text) order; joined in numeric order.
    QStringList runs{"list x"};
    // Reads follow the listing's text order 1, 10, 2 … 9, while the joined file below is checked
    // in numeric order 1 … 10.
    for (const char* n : {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"})
        runs << QString("read x biosActuatorZIP") + n;
    EXPECT_EQ(blobRuns(), runs);
    // mid(1) skips the listing call; each read must write its chunk to the configure folder under
    // the chunk's key via "-f".
    for (const QJsonObject& call : fake.calls("orvgooey").mid(1)) {
        const QStringList argv = orvtest::argvOf(call);
        EXPECT_EQ(argv.value(argv.indexOf("-f") + 1), configureFolder() + call["key"].toString());
    }
    // The joined file equals the whole program, so the chunks were appended 1 to 10 whatever order
    // they were read in.
    EXPECT_EQ(orvtest::readBytes(configureFolder() + BIOS_ACTUATOR_ZIP), program());

    // python ran the joined program in the configure folder.
    EXPECT_EQ(hostToolCalls("python"), QStringList{"python [" + configureFolder() + "biosActuatorZIP]"});
    const QList<QJsonObject> ran = programRuns();
    ASSERT_EQ(ran.size(), 1);
    // argv[0] is the joined program, and the working directory is compared canonically so a
    // symlinked test root does not break the match.
    EXPECT_EQ(ran.first()["argv"].toArray().first().toString(), configureFolder() + BIOS_ACTUATOR_ZIP);
    EXPECT_EQ(ran.first()["cwd"].toString(), QDir(configureFolder()).canonicalPath());
    EXPECT_TRUE(log.contains("Verification of the file biosActuatorZIP completed successfully. Proceeding to "
                             "configure the device."));

    // "Running" first, then "Activated"; each write carries this task alone.
    const QJsonValue untouched = QJsonObject{{"Properties", QJsonValue::Null}};
    // The second array entry stands for task 1 with a null Properties, i.e. a write that leaves
    // the storage task as it is.
    const auto sent = [&](const char* state, const char* id) {
        return QJsonArray{QJsonObject{{"Properties", QJsonObject{{"TaskResults", results(state, id)}}}}, untouched};
    };
    const QList<QJsonArray> expected{sent("Running", ""), sent("Activated", "Success")};
    EXPECT_EQ(taskWrites(kTasks), expected);
    EXPECT_EQ(taskWrites(kHxTasks), expected);
    const QList<QJsonObject> calls = fake.calls();
    // Index of the first call with that command; when there is none it equals calls.size().
    const auto firstOf = [&](const char* cmd) {
        return std::find_if(calls.begin(), calls.end(), [&](const QJsonObject& c) { return c["cmd"] == cmd; }) - calls.begin();
    };
    // The first patch (the "Running" write) precedes the first blob call, so a task is marked
    // before its program is fetched.
    EXPECT_LT(firstOf("rawpatch"), firstOf("orvgooey"));
    expectResults(0, "Activated", "Success");
    EXPECT_EQ(tasksOf(kTasks).at(1), other);
    EXPECT_EQ(tasksOf(kHxTasks).at(1), other);
    // Only TaskResults changes on the appliance; the task's BaselineSettings stay as they were
    // given.
    EXPECT_EQ(tasksOf(kHxTasks).at(0)["Properties"]["BaselineSettings"],
              task("BIOS", 1, "cfg/x/biosActuatorZIP")["Properties"].toObject()["BaselineSettings"]);
    // A successful run prints nothing.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(page(kSettings), request) << "the request's state is not CONFIGURE's";
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The listing is faked as 2, 1, 2; every listed key is read, and joining sorts by number but keeps
// the duplicate, giving chunk 1 + chunk 2 + chunk 2, which no longer matches the signature.
TEST_F(ConfigureTasks, AKeyListedTwiceIsReadAndJoinedTwice)
{
    stageSignatures(MEDIUM_SIGNER);
    offer("x", "BIOS", 2);
    // Return code 0 makes this a successful listing, so the reads go ahead.
    fake.addFault(QJsonObject{{"cmd", "orvgooey"}, {"op", "list"},
                              {"raw_stdout", "biosActuatorZIP2\nbiosActuatorZIP1\nbiosActuatorZIP2\nORVREST return code: 0"}});
    setApplianceTasks({task("BIOS", 1, "cfg/x/biosActuatorZIP")});

    EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS"}})), GENERAL_FAILURE);

    // Only the first four blob runs are checked; the failure's log upload may add more.
    EXPECT_EQ(blobRuns().mid(0, 4),
              QStringList({"list x", "read x biosActuatorZIP2", "read x biosActuatorZIP1", "read x biosActuatorZIP2"}));
    const QByteArray first = fake.blob("x", "biosActuatorZIP1");
    const QByteArray second = fake.blob("x", "biosActuatorZIP2");
    EXPECT_EQ(orvtest::readBytes(configureFolder() + BIOS_ACTUATOR_ZIP), first + second + second);
    expectResults(0, "Failed", "SignatureValidationFailed");
}

// ---- the ways a task fails ----------------------------------------------------------------------

enum class Arrange { Nothing, FailedListingNamingKeys, FailedChunkRead, OtherSigner, NoKeyOnMedium, NoPython };
// How far the blob calls got, derived at the end of the parameterised test from the list and read
// runs.
enum class Reached { NoBlobRun, ListingOnly, Reads };

struct TaskCase {
    const char* name;
    const char* type;
    const char* programName;
    Arrange arrange;
    int exitCode;            // the program's
    const char* messageId;   // written with "Failed", or "Success" with "Activated"
    Reached reached;
    bool gpgRan;             // the keyring was made
    bool pythonRan;
    bool printed;            // the message id printed
};

ORVTEST_PRINT_BY_NAME(TaskCase)

class TaskRun : public ConfigureTasks, public ::testing::WithParamInterface<TaskCase>
{
protected:
    void arrange(const TaskCase& row)
    {
        // A program signed by another signer fails verification; the second argument is false only
        // for NoKeyOnMedium, so that case stages no key on the medium.
        stageSignatures(row.arrange == Arrange::OtherSigner ? OTHER_SIGNER : MEDIUM_SIGNER,
                        row.arrange != Arrange::NoKeyOnMedium);
        // Three chunks so a fault on chunk 2 comes after at least one good read.
        offer("x", row.type, 3);
        setApplianceTasks({task(row.type, 1, row.programName)});
        // The table pairs exit codes with message ids: 16 yields Success for a STORAGE task but
        // IncorrectExitCodeForConfigure for a BIOS task.
        setEnv("FAKE_PROGRAM_EXIT", QByteArray::number(row.exitCode));
        switch (row.arrange) {
        case Arrange::FailedListingNamingKeys:
            // The listing names keys but reports return code 1; the table expects
            // ScriptReadFromBlobFailed with no chunk read.
            fake.addFault(QJsonObject{{"cmd", "orvgooey"}, {"op", "list"},
                                      {"raw_stdout", "biosActuatorZIP1\nbiosActuatorZIP2\nORVREST return code: 1"}});
            break;
        case Arrange::FailedChunkRead:
            // Only chunk 2's read fails, after chunk 1 was read, so the case still counts as
            // Reached::Reads.
            fake.addFault(QJsonObject{{"cmd", "orvgooey"}, {"op", "read"}, {"key", "biosActuatorZIP2"}, {"return_code", 1}});
            break;
        case Arrange::NoPython: {
            // Only what the run needs besides python: the shim is not there.
            const QString bin = root.file("/bin-without-python");
            QDir().mkpath(bin);
            for (const char* tool : {"gpg", "python3", "cat", "sh"}) {
                const QString real = QStandardPaths::findExecutable(tool, {"/usr/bin", "/bin", "/usr/local/bin"});
                ASSERT_TRUE(QFile::link(real, bin + "/" + tool)) << tool;
            }
            setEnv("PATH", QFile::encodeName(bin));
            setEnv("ORVZELT_TEST_PATH", QFile::encodeName(bin));
            break;
        }
        default:
            break;
        }
    }
    // Looks for the name anywhere under the test root, hidden entries included, and also relative
    // to the working directory, where a shell-expanded name such as "$(touch pwned)" would create
    // it.
    bool anywhere(const QString& name) const
    {
        QDirIterator found(root.path(), {name}, QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories);
        return found.hasNext() || QFile::exists(name);
    }
};

TEST_P(TaskRun, EndsWithItsMessageId)
{
    const TaskCase& row = GetParam();
    arrange(row);
    // Only the "Success" row expects the task to reach "Activated" and the run to return OK.
    const bool success = QString(row.messageId) == "Success";

    // Both options are requested so a BIOS or a STORAGE row is eligible either way.
    const RetCode result = configure(parameters({{"OPTIONS", "BIOS,LOCALSTORAGE"}}));

    EXPECT_EQ(result, success ? OK : GENERAL_FAILURE);
    expectResults(0, success ? "Activated" : "Failed", row.messageId);
    // Failures before python runs print their message id once; failures from the program's own
    // exit print nothing.
    EXPECT_EQ(printedCount(row.messageId), row.printed ? 1 : 0) << printed.toStdString();
    const QStringList runs = blobRuns().filter(QRegularExpression("^(list|read) "));
    // Any read means Reads; no list or read run means NoBlobRun; a listing without reads means
    // ListingOnly.
    const Reached reached = !runs.filter(QRegularExpression("^read ")).isEmpty() ? Reached::Reads
                            : runs.isEmpty()                                      ? Reached::NoBlobRun
                                                                                  : Reached::ListingOnly;
    EXPECT_EQ(int(reached), int(row.reached)) << runs.join(", ").toStdString();
    // The keyring file's existence stands for gpg having run.
    EXPECT_EQ(QFileInfo::exists(keyring()), row.gpgRan);
    EXPECT_EQ(!hostToolCalls("python").isEmpty(), row.pythonRan);
    // python and the program run together: one program run exactly when python was called.
    EXPECT_EQ(programRuns().size(), row.pythonRan ? 1 : 0);
    EXPECT_FALSE(anywhere("pwned"));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// Malformed names fail as InvalidConfigureScript before any blob call; a two-piece name lists
// nothing; "biosActuator.zip" reads chunks but finds no program file to verify; a leading slash
// makes the empty first piece harmless, so namespace "x" is listed and the run succeeds.
const TaskCase kTaskCases[] = {
    {"NoSlashInProgramName", "BIOS", "biosActuatorZIP", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"TwoPiecesListNothing", "BIOS", "x/biosActuatorZIP", Arrange::Nothing, 0, "ScriptReadFromBlobFailed",
     Reached::NoBlobRun, false, false, true},
    {"ProgramNameLikeAnOption", "BIOS", "cfg/x/-x", Arrange::Nothing, 0, "InvalidConfigureScript", Reached::NoBlobRun,
     false, false, true},
    {"ProgramNameDotDot", "BIOS", "cfg/x/..", Arrange::Nothing, 0, "InvalidConfigureScript", Reached::NoBlobRun, false,
     false, true},
    {"ProgramNameWithABlank", "BIOS", "cfg/x/a b", Arrange::Nothing, 0, "InvalidConfigureScript", Reached::NoBlobRun,
     false, false, true},
    {"ProgramNameWithShellText", "BIOS", "cfg/x/$(touch pwned)", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"ProgramNameEndingInALineFeed", "BIOS", "cfg/x/biosActuatorZIP\n", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"NamespaceWithABlank", "BIOS", "cfg/x y/biosActuatorZIP", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"NamespaceWithALineFeed", "BIOS", "cfg/x\n--read/biosActuatorZIP", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"NamespaceLikeAnOption", "BIOS", "cfg/--write/biosActuatorZIP", Arrange::Nothing, 0, "InvalidConfigureScript",
     Reached::NoBlobRun, false, false, true},
    {"FailedListingThatNamesKeys", "BIOS", "cfg/x/biosActuatorZIP", Arrange::FailedListingNamingKeys, 0,
     "ScriptReadFromBlobFailed", Reached::ListingOnly, false, false, true},
    {"FailedChunkRead", "BIOS", "cfg/x/biosActuatorZIP", Arrange::FailedChunkRead, 0, "ScriptReadFromBlobFailed",
     Reached::Reads, false, false, true},
    {"SignedByAKeyTheMediumLacks", "BIOS", "cfg/x/biosActuatorZIP", Arrange::OtherSigner, 0,
     "SignatureValidationFailed", Reached::Reads, true, false, true},
    {"MediumWithoutKeys", "BIOS", "cfg/x/biosActuatorZIP", Arrange::NoKeyOnMedium, 0, "SignatureValidationFailed",
     Reached::Reads, false, false, true},
    {"ProgramFileMissing", "BIOS", "cfg/x/biosActuator.zip", Arrange::Nothing, 0, "SignatureValidationFailed",
     Reached::Reads, false, false, true},
    {"PythonDoesNotStart", "BIOS", "cfg/x/biosActuatorZIP", Arrange::NoPython, 0, "UnableToRunScript", Reached::Reads,
     true, false, false},
    {"BiosProgramExits16", "BIOS", "cfg/x/biosActuatorZIP", Arrange::Nothing, 16, "IncorrectExitCodeForConfigure",
     Reached::Reads, true, true, false},
    {"BiosProgramExits3", "BIOS", "cfg/x/biosActuatorZIP", Arrange::Nothing, 3, "BiosSettingFailApplySettings",
     Reached::Reads, true, true, false},
    {"StorageProgramExits12", "STORAGE", "cfg/x/localStorageActuatorZIP", Arrange::Nothing, 12,
     "IncorrectExitCodeForConfigure", Reached::Reads, true, true, false},
    {"StorageProgramExits16", "STORAGE", "cfg/x/localStorageActuatorZIP", Arrange::Nothing, 16, "Success",
     Reached::Reads, true, true, false},
    {"LeadingSlashListsTheMiddlePiece", "BIOS", "/x/biosActuatorZIP", Arrange::Nothing, 0, "Success", Reached::Reads,
     true, true, false},
};
INSTANTIATE_TEST_SUITE_P(Configure, TaskRun, ::testing::ValuesIn(kTaskCases), orvtest::CaseName());

// ---- the walk -----------------------------------------------------------------------------------

TEST_F(ConfigureTasks, RunsByAscendingOrderAcrossBothKindsSameOrderInListOrder)
{
    stageSignatures(MEDIUM_SIGNER);
    const struct {
        const char* type;
        int order;
        const char* ns;
    } tasks[] = {{"STORAGE", 3, "d"}, {"BIOS", 1, "a"}, {"storage", 2, "b"}, {"Bios", 2, "c"}};
    QJsonArray list;
    for (const auto& t : tasks) {
        // Types are upper-cased only to pick which program to seed; the task keeps its original
        // spelling.
        offer(t.ns, QString(t.type).toUpper() == "BIOS" ? "BIOS" : "STORAGE");
        list << task(t.type, t.order, programOf(t.ns, QString(t.type).toUpper() == "BIOS" ? "BIOS" : "STORAGE"));
    }
    setApplianceTasks(list);

    EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS,LOCALSTORAGE"}})), OK);

    EXPECT_EQ(listed(), QStringList({"a", "b", "c", "d"}));
    for (int i = 0; i < 4; ++i)
        expectResults(i, "Activated", "Success");
    // "Bios" has Order 2 but is logged with 3, matching its third place in the sorted queue; the
    // logs keep each type's own spelling.
    EXPECT_TRUE(log.contains("Inserted into tasksToProcess storage, 2"));
    EXPECT_TRUE(log.contains("Inserted into tasksToProcess Bios, 3"));
    EXPECT_EQ(programRuns().size(), 4);
    // No logs are gathered when every task succeeds.
    EXPECT_EQ(printedCount(kGathered), 0);
}

TEST_F(ConfigureTasks, AfterTheFirstFailingTaskTheLogsGoToTheBlobStoreAndNothingElseRuns)
{
    stageSignatures(MEDIUM_SIGNER);
    offer("a", "BIOS");
    offer("c", "BIOS");
    // Namespace "b" holds no program.
    setApplianceTasks({task("BIOS", 1, programOf("a", "BIOS")), task("STORAGE", 2, programOf("b", "STORAGE")),
                       task("BIOS", 3, programOf("c", "BIOS"))});

    // The option order differs from the task order; tasks still run by their Order.
    EXPECT_EQ(configure(parameters({{"OPTIONS", "LOCALSTORAGE,BIOS"}})), GENERAL_FAILURE);

    // Namespace "c" is never listed: the walk stops at the first failing task.
    EXPECT_EQ(listed(), QStringList({"a", "b"}));
    expectResults(0, "Activated", "Success");
    expectResults(1, "Failed", "ScriptReadFromBlobFailed");
    // The third task keeps "Pending" with an empty message id.
    expectResults(2, "Pending", "");
    EXPECT_EQ(printedCount(kGathered), 1);
    EXPECT_EQ(log.levelOf(kGathered), "[INFO]");
    // The log upload goes to the "tmp" namespace as a chunk count key plus numbered chunks.
    EXPECT_TRUE(fake.blobKeys("tmp").contains("FWU_ORVMAVODETAILLOG_NCHUNKS"));
    EXPECT_TRUE(fake.blobKeys("tmp").contains("FWU_ORVMAVODETAILLOG_CHUNK0"));
    EXPECT_EQ(log.levelOf("Copy from Blob failed. No matching file found in staging path"), "[ERROR]");
}

TEST_F(ConfigureTasks, TasksThatAreNotPendingOrNotRequestedAreSkipped)
{
    const struct {
        const char* label;
        QJsonArray tasks;
        const char* options;
        int skipped;
    } rows[] = {
        {"running and failed BIOS tasks",
         {task("BIOS", 1, programOf("x", "BIOS"), "Running"), task("BIOS", 2, programOf("x", "BIOS"), "Failed")},
         "BIOS", 2},
        {"storage tasks, BIOS asked", {task("STORAGE", 1, programOf("x", "STORAGE")), task("STORAGE", 2, programOf("x", "STORAGE"))},
         "BIOS", 0},
        {"a kind the agent does not know", {task("NETWORK", 1, programOf("x", "BIOS"))}, "BIOS,LOCALSTORAGE", 0},
    };
    // Each row begins with start("registered") before its own task list is set.
    for (const auto& row : rows) {
        start("registered");
        setApplianceTasks(row.tasks);
        const QJsonObject before = page(kHxTasks);

        EXPECT_EQ(configure(parameters({{"OPTIONS", row.options}})), OK) << row.label;

        // Only the row with a running and a failed BIOS task prints the skip line, once per task;
        // storage tasks under BIOS and an unknown type print nothing.
        EXPECT_EQ(printedCount("No configuration requested for BIOS; skipping configuration for BIOS"), row.skipped)
            << row.label;
        // A skipped task gets no write, the appliance list stays as it was and no blob call is
        // made, yet the run still returns OK.
        EXPECT_TRUE(taskWrites(kTasks).isEmpty()) << row.label;
        EXPECT_EQ(page(kHxTasks), before) << row.label;
        EXPECT_TRUE(fake.calls("orvgooey").isEmpty()) << row.label;
    }
}

// Each row leaves nothing to queue, which returns GENERAL_FAILURE; a task without Order is not
// queued.
TEST_F(ConfigureTasks, NoTaskToQueueGivesOne)
{
    const struct {
        const char* label;
        QJsonValue appliance;   // the appliance's task resource; undefined: removed
    } rows[] = {
        {"empty list", QJsonObject{{"TaskSettings", QJsonArray()}}},
        {"no list", QJsonObject{{"Other", 1}}},
        {"no task resource", QJsonValue::Undefined},
        {"tasks without Order", QJsonObject{{"TaskSettings", QJsonArray{QJsonObject{
                                    {"Properties", QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"}}}}}}}}}},
    };
    for (const auto& row : rows) {
        start("registered");
        // An undefined value stands for the appliance's task resource being removed.
        if (row.appliance.isUndefined())
            fake.removeResource(kHxTasks);
        else
            fake.setResource(kHxTasks, row.appliance);

        EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS"}})), GENERAL_FAILURE) << row.label;
        EXPECT_TRUE(fake.calls("orvgooey").isEmpty()) << row.label;
        // With nothing queued, no logs are gathered either.
        EXPECT_EQ(printedCount(kGathered), 0) << row.label;
    }
}

TEST_F(ConfigureTasks, WithServerSettingsTheAppliancesListIsReadAndWritten)
{
    stageSignatures(MEDIUM_SIGNER);
    offer("x", "BIOS");
    setApplianceTasks({task("BIOS", 1, programOf("x", "BIOS")), task("STORAGE", 2, programOf("x", "STORAGE"))});

    EXPECT_EQ(configure(parameters({{"OPTIONS", "BIOS"}, {"SERVERSETTINGS", ""}})), OK);

    // The requested BIOS task reaches "Activated"; the storage task, not requested, stays
    // "Pending".
    EXPECT_EQ(resultsOf(tasksOf(kHxTasks), 0), results("Activated", "Success"));
    EXPECT_EQ(resultsOf(tasksOf(kHxTasks), 1), results("Pending", ""));
    // Two writes to the appliance list: "Running", then "Activated".
    EXPECT_EQ(taskWrites(kHxTasks).size(), 2);
    EXPECT_FALSE(fake.hasResource(kTasks)) << "the agent's task page is neither made nor patched";
    // No call of any kind targets the agent's task path.
    for (const QJsonObject& call : fake.calls())
        EXPECT_NE(call["path"].toString(), kTasks);
}

}  // namespace
