// SET end to end against the fake controller, with recording stand-ins for REGISTER, DEREGISTER
// and the settings backup: gates, results, the order of the writes, the hand-over, and the whole
// writes that keep what another process wrote meanwhile.

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

#include "global.h"
#include "loggerprivate.h"
#include "setcommandexecutor.h"
#include "ownfolder.h"
#include "qtprinting.h"
#include "settingstest.h"

namespace {

const QString kUri = "http://fake-appliance.example/baselines/good.iso";
// The same text as kUri, kept as a plain char array because the table rows hold stored values in
// const char* fields, such as the baseline and value fields.
const char kStoredUri[] = "http://fake-appliance.example/baselines/good.iso";
// A refused staging directory: why, and what to do about it.
const QString kInvalid = "Target directory is not a valid staging directory: ";
// Comes right after the refusal's reason; the expected texts close it with either a full stop or
// kOrMakeItRoots, so a refusal is assembled from kInvalid, a reason and these pieces.
const QString kChooseAnother = ". Choose another folder: name a folder of root's that nobody else may write into with "
                               "SET STAGINGDIRECTORY=<absolute path>";
// Only the refusal of another user's folder carries this suffix; folders refused as system
// folders, relative paths or parts of the agent's own tree end with kChooseAnother and a full
// stop.
const QString kOrMakeItRoots = "; or, when this folder is meant for ORV ZELT alone, make it and every folder on its way "
                               "root's and writable by nobody else (a folder on its way may be sticky, as \"/tmp\"), "
                               "reached without a symbolic link.";

class Set : public SettingsTest
{
protected:
    // Runs SET over the list with fresh stand-ins; what it printed goes to `printed`.
    // Where SET's records come from: the command line, a configuration file, or the self-update's
    // own image (IMPORTCONFIGFROMBRIX).
    enum class From { Line, File, Image };
    // Maps the source onto the bool overload: a file and the self-update's image both count as an
    // import, and only the image also raises imageImport so the other overload unlocks the
    // self-update's own records.
    RetCode set(const QList<QSharedPointer<CHIntent> >& parameters, From from)
    {
        imageImport = from == From::Image;
        const RetCode result = set(parameters, from != From::Line);
        // Lowered again so the next call, through either overload, never inherits the image flag
        // from this one.
        imageImport = false;
        return result;
    }
    RetCode set(const QList<QSharedPointer<CHIntent> >& parameters, bool fromImport = false, bool silent = false,
                RetCode serviceResult = OK)
    {
        const auto service = [this] { writesAtHandOver = writes(); };
        registerStandIn.reset(new RecordingExecutor(*cache, serviceResult, service));
        deregisterStandIn.reset(new RecordingExecutor(*cache, serviceResult, service));
        backupStandIn.reset(new RecordingExecutor(*cache, GENERAL_FAILURE));
        CSetCommandExecutor executor(silent, false, *cache, parameters, registerStandIn, deregisterStandIn, backupStandIn,
                                     QString(), fromImport);
        // Only an image import may apply the self-update's own records; a file that names them is
        // refused, as the rows of a file claiming a self-update show.
        if (imageImport)
            executor.acceptSelfUpdateRecords();
        // Starts as a failure code and is overwritten inside the capture lambda with execute's
        // result.
        RetCode result = GENERAL_FAILURE;
        printed = QString::fromUtf8(orvtest::captureStdout([&] { result = executor.execute(); }));
        return result;
    }
    // Returns the whole audit text of one stream; tests take its size before a run and compare
    // only the tail that run added.
    QString audit(int type) const { return CGlobal::gp_logger->privatePart()->auditText(type); }
    // Reads one member of the Settings page as text; a missing or non-string member reads as an
    // empty string, which is how the cleared UriBaselineVersion is checked.
    QString settingsMember(const char* member) const { return page(kSettings)[member].toString(); }
    // Creates the parent folders first, so any nested path can be written with one call; the
    // content defaults to a single byte.
    static void put(const QString& path, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        orvtest::writeBytes(path, content);
    }
    // The engine as STAGE leaves it in the agent's own folder of the staging directory `folder`.
    static void stageEngine(const QString& folder, const QByteArray& content)
    {
        // Places the engine below the agent's own folder inside the staging directory, which is
        // the folder SET removes or moves and which tests then look for.
        put(orvtest::ownStagingFolder(folder) + "/x64/engine", content);
    }

    // Replaced by every set call, so runs counts only the last execution.
    QSharedPointer<RecordingExecutor> registerStandIn;
    QSharedPointer<RecordingExecutor> deregisterStandIn;
    QSharedPointer<RecordingExecutor> backupStandIn;
    QStringList writesAtHandOver;
    // Everything execute wrote to stdout during the last call, replaced on each call.
    QString printed;
    // Raised only for the duration of a From::Image run.
    bool imageImport = false;
};

using Params = QList<QSharedPointer<CHIntent> >;

// Walks SET's gates by key, by source and by the request's state. Each row seeds the state, the
// stored baseline and the requestor, then runs SET from the row's source. It then checks the
// result, the refusals printed first, whether anything was written, and that the backup ran.
TEST_F(Set, GatesByKeyAndRequestState)
{
    const QString newFolder = root.file("/stage2");
    // The refusal of a baseline while the request's requestor is the appliance; an image import
    // with the self-update flag passes this gate.
    const QString halvex = "Failed to set Baseline URI: Server is under Halvex control, Baseline URI cannot be changed. "
                           "Contact your Halvex administrator to change baseline.";
    // Builds the refusal of a baseline during an installation; the state is passed in so rows
    // check that the message echoes the stored state's own letter case, "Installing" or
    // "installing".
    const auto installing = [](const char* state) {
        return QStringLiteral("Failed to set Baseline URI: the request is %1 and its installation's results are not "
                              "recorded; run DEPLOYFINISH to record the installation's results first, then set the "
                              "baseline URI.")
            .arg(state);
    };
    const struct {
        const char* label;
        const char* state;
        const char* requestor;
        From from;
        Params parameters;
        // The code SET returns; with several refusals in one run the rows expect the first one's
        // code, for example COMMAND_NOT_ALLOWED for "refused, then invalid" and
        // INVALID_PARAMETER_VALUE for "invalid, then refused".
        RetCode result;
        QString refusal;       // what is printed at once; "" for silent refusals
        bool written = false;  // a key beside the refusals was applied
        const char* baseline = "None";  // "UriBaseline" before
    } rows[] = {
        // clang-format off
        {"staging directory while staging", "Staging", "OS Administrator", From::Line, {parameter(3, newFolder)},
         COMMAND_NOT_ALLOWED,
         "Failed to set StagingDirectory: Current deploy status is Staging. Staging directory cannot be changed in this state."},
        {"staging directory while installing", "installing", "OS Administrator", From::Line, {parameter(3, newFolder)},
         COMMAND_NOT_ALLOWED,
         "Failed to set StagingDirectory: Current deploy status is installing. Staging directory cannot be changed in this "
         "state."},
        {"staging directory while installing a self-update", "Installing", "OS Administrator", From::Image,
         {parameter(15, "true"), parameter(3, newFolder)}, OK, "", true},
        {"force while staging", "Staging", "OS Administrator", From::Line, {parameter(4, "REWRITE")}, COMMAND_NOT_ALLOWED,
         "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state."},
        {"force when staged", "Staged", "OS Administrator", From::Line, {parameter(4, "REWRITE")}, OK, "", true},
        {"optional components while staging", "Staging", "OS Administrator", From::Line, {parameter(6, "NMX")},
         COMMAND_NOT_ALLOWED, "Failed to set OptionalComponents: OptionalComponents cannot be set in the Staging state"},
        {"baseline while staging", "Staging", "OS Administrator", From::Line, {parameter(10, kUri)}, COMMAND_NOT_ALLOWED,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state"},
        {"baseline of the appliance's request", "Activated", "ORVHalvex", From::Line, {parameter(10, kUri)},
         COMMAND_NOT_ALLOWED, halvex},
        {"baseline of the appliance's request in a self-update", "Activated", "ORVHalvex", From::Image,
         {parameter(15, "true"), parameter(10, kUri)}, OK, "", true},
        {"retry count while staging", "Staging", "OS Administrator", From::Line, {parameter(12, "2")}, COMMAND_NOT_ALLOWED,
         "Failed to set StageRetryCount: StageRetryCount cannot be set in the Staging state"},
        // "Installing" until the installation's results are recorded, whatever its engine does.
        {"baseline while installing", "Installing", "OS Administrator", From::Line, {parameter(10, kUri)},
         COMMAND_NOT_ALLOWED, installing("Installing")},
        {"another baseline of an import while installing", "installing", "OS Administrator", From::File,
         {parameter(10, kUri)}, COMMAND_NOT_ALLOWED, installing("installing")},
        {"the self-update's baseline while installing", "Installing", "OS Administrator", From::Image,
         {parameter(15, "true"), parameter(10, kUri)}, OK, "", true},
        // A value the agent holds already changes nothing and passes every state gate; from the
        // command line a baseline starts a new request, which is a change.
        {"the same baseline of an import while installing", "Installing", "OS Administrator", From::File,
         {parameter(10, kUri)}, OK, "", false, kStoredUri},
        {"the same baseline from the command line while installing", "Installing", "OS Administrator", From::Line,
         {parameter(10, kUri)}, COMMAND_NOT_ALLOWED, installing("Installing"), false, kStoredUri},
        {"the same baseline of the appliance's request", "Activated", "ORVHalvex", From::File, {parameter(10, kUri)}, OK, "",
         false, kStoredUri},
        {"the same staging directory while staging", "Staging", "OS Administrator", From::Line,
         {parameter(3, stagingDir())}, OK, ""},
        {"the same retry count while staging", "Staging", "OS Administrator", From::Line, {parameter(12, "3")}, OK, ""},
        {"polling interval while staging", "Staging", "OS Administrator", From::Line, {parameter(1, "60")}, OK, "", true},
        // A self-update's bookkeeping, which the full backup holds in every case: passed over while
        // it changes nothing. A file never changes the request's state, the engine or the flag.
        {"internal keys that change nothing", "Idle", "OS Administrator", From::File,
         {parameter(14, "ORVHalvex"), parameter(16, "0"), parameter(17, "idle"), parameter(18, "x"), parameter(15, "false")},
         OK, ""},
        {"internal keys of a file that claims a self-update", "Activated", "OS Administrator", From::File,
         {parameter(15, "true"), parameter(16, "5"), parameter(17, "Installing"), parameter(14, "ORVHalvex")},
         COMMAND_NOT_ALLOWED,
         "Failed to set ISSELFUPDATE: a configuration file never changes whether the agent updates itself; it stays "
         "\"false\" (the file holds \"true\"). Leave ISSELFUPDATE out of the file: it is one of a self-update's own "
         "records.\nFailed to set ORVMAVOPID: a configuration file never changes the process id of the installation's "
         "engine; it stays \"0\" (the file holds \"5\"). Leave ORVMAVOPID out of the file: it is one of a "
         "self-update's own records.\nFailed to set REQUESTSTATUS: a configuration file never changes the request's "
         "state; it stays \"Activated\" (the file holds \"Installing\"). Leave REQUESTSTATUS out of the file: it is "
         "one of a self-update's own records."},
        // Nor does its flag open the gates that yield to the self-update's own import.
        {"another baseline of a file that claims a self-update while installing", "Installing", "OS Administrator",
         From::File, {parameter(15, "true"), parameter(10, kUri)}, COMMAND_NOT_ALLOWED,
         "Failed to set ISSELFUPDATE: a configuration file never changes whether the agent updates itself; it stays "
         "\"false\" (the file holds \"true\"). Leave ISSELFUPDATE out of the file: it is one of a self-update's own "
         "records.\n" + installing("Installing")},
        {"no key", "Idle", "OS Administrator", From::Line, {parameter(0, "x")}, COMMAND_NOT_ALLOWED, ""},
        {"a key after the last", "Idle", "OS Administrator", From::Line, {parameter(19, "x")}, COMMAND_NOT_ALLOWED, ""},
        {"baseline None", "Idle", "OS Administrator", From::Line, {parameter(10, "None")}, INVALID_PARAMETER_VALUE,
         "Argument value provided is invalid 10"},
        {"refused, then invalid", "Idle", "OS Administrator", From::Line, {parameter(0, "x"), parameter(10, "none")},
         COMMAND_NOT_ALLOWED, "Argument value provided is invalid 10"},
        {"invalid, then refused", "Idle", "OS Administrator", From::Line, {parameter(10, "none"), parameter(0, "x")},
         INVALID_PARAMETER_VALUE, "Argument value provided is invalid 10"},
        {"refused twice", "Staging", "OS Administrator", From::Line, {parameter(10, "none"), parameter(12, "1")},
         COMMAND_NOT_ALLOWED,
         "Failed to set Baseline URI: Baseline URI cannot be set in the Staging state\nFailed to set StageRetryCount: "
         "StageRetryCount cannot be set in the Staging state"},
        // The first refusal's code, also beside a key that was applied.
        {"refused, then a value written", "Staging", "OS Administrator", From::Line, {parameter(4, "ALL"), parameter(5, "true")},
         COMMAND_NOT_ALLOWED, "Failed to set ForceOptions: ForceOptions cannot be set in the Staging state.", true},
        {"written, then refused, then invalid", "Staged", "OS Administrator", From::Line,
         {parameter(5, "true"), parameter(0, "x"), parameter(10, "None")}, COMMAND_NOT_ALLOWED,
         "Argument value provided is invalid 10", true},
        {"an imported baseline None is no refusal", "Idle", "OS Administrator", From::File,
         {parameter(10, "None"), parameter(5, "true")}, OK, "", true},
        // clang-format on
    };
    // Each row calls start and reseeds the staging directory, the state, the baseline and the
    // requestor, so its outcome does not depend on an earlier row's writes.
    for (const auto& row : rows) {
        start("registered");
        useStagingDirectory(stagingDir());
        setMember(kSettings, "RequestStatus", row.state);
        setMember(kSettings, "UriBaseline", row.baseline);
        setMember(A, "OperationRequestor", row.requestor);
        EXPECT_EQ(set(row.parameters, row.from), row.result) << row.label;
        // Refusals are printed before anything else, one per line, so the expected prefix is the
        // refusal text plus a newline; a silent refusal expects no prefix at all.
        const QString atOnce = row.refusal.isEmpty() ? QString() : row.refusal + "\n";
        // With a failure and nothing written, the refusals must be all that is printed. Otherwise
        // the applied keys' texts follow them, and none may open another failure line. In
        // "refused, then a value written", the ForceOptions refusal comes first, then the applied
        // key's text.
        if (row.result != OK && !row.written) {
            EXPECT_EQ(printed, atOnce) << row.label;
        } else {
            EXPECT_TRUE(printed.startsWith(atOnce)) << row.label << ": " << printed.toStdString();
            EXPECT_FALSE(printed.mid(atOnce.size()).startsWith("Failed")) << row.label << ": " << printed.toStdString();
        }
        // Rows marked written must reach the controller, and every other row must leave it
        // untouched, including the rows where a value equal to the stored one is passed over.
        EXPECT_EQ(writes().isEmpty(), !row.written) << row.label;
        // The backup follows every SET whose writes went through, refusals beside them or not.
        EXPECT_EQ(backupStandIn->runs, 1) << row.label;
        // Only the first line of a multi-line refusal is looked up in the log, since "refused
        // twice" joins two refusals with a newline.
        if (!row.refusal.isEmpty()) {
            EXPECT_EQ(log.levelOf(row.refusal.split('\n').first()), "[ERROR]") << row.label;
        }
    }
}

// What counts as the value the agent holds already: the stored member by its type, options that
// leave their object as it is, the same mode in any case, and a baseline that starts no request.
TEST_F(Set, AValueTheAgentHoldsAlreadyChangesNothing)
{
    const struct {
        const char* label;
        int key;
        const char* value;
        bool fromImport;
        bool holds;
    } rows[] = {
        {"polling interval", 1, "30", false, true},
        {"another polling interval", 1, "31", false, false},
        {"mode in other letters", 2, "OnDemand", false, true},
        {"staging directory", 3, "@STAGE", false, true},
        {"another staging directory", 3, "@STAGE/x", false, false},
        {"options already set", 4, "DOWNGRADE", false, true},
        {"options not set yet", 4, "DOWNGRADE,REWRITE", false, false},
        {"flag", 5, "FALSE", false, true},
        {"flag turned on", 5, "true", false, false},
        {"components already set", 6, "snmp", false, true},
        {"reboot action", 7, "If-Needed", false, true},
        {"reboot action in other letters", 7, "IF-NEEDED", false, false},
        {"reboot message", 8, "Soon", false, true},
        {"reboot delay", 9, "60", false, true},
        {"baseline of an import", 10, kStoredUri, true, true},
        {"baseline from the command line", 10, kStoredUri, false, false},
        {"retry count", 12, "3", false, true},
    };
    // Every row seeds the same stored values and asks holdsAlready about one key. Those values are
    // the baseline kUri, options with only Downgrade on, and only SNMP among the components. The
    // reboot settings are action "If-Needed", message "Soon" and delay 60, with polling 30 and
    // mode "ondemand".
    for (const auto& row : rows) {
        start("registered");
        useStagingDirectory(stagingDir());
        setMember(kSettings, "UriBaseline", kUri);
        setMember(kSettings, "RequestStatus", "Activated");
        setMember(kSettings, "InstallationOptions",
                  QJsonObject{{"Rewrite", false}, {"Downgrade", true}, {"FirmwareOnly", false}, {"SoftwareOnly", false}});
        setMember(kSettings, "OptionalComponents", QJsonObject{{"NMX", false}, {"SNMP", true}, {"WBEM", false}});
        setMember(kSettings, "RebootOptions",
                  QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "Soon"}, {"DelaySeconds", 60}});
        setMember(A, "PollingIntervalInMinutes", 30);
        setMember(A, "Mode", "ondemand");
        CSetCommandExecutor set(false, false, *cache, Params(), nullptr, nullptr, nullptr, QString(), row.fromImport);
        // The staging directory is known only at run time, so "@STAGE" in a row is replaced with
        // it; "@STAGE/x" then names another folder.
        const QString value = QString(row.value).replace("@STAGE", stagingDir());
        // "OnDemand" is held because modes compare without case, while "IF-NEEDED" is not held for
        // a stored "If-Needed"; "DOWNGRADE" leaves the options object as it is, while
        // "DOWNGRADE,REWRITE" would turn Rewrite on.
        EXPECT_EQ(set.holdsAlready(row.key, value), row.holds) << row.label;
        // Asking whether a value is held must never write to the controller.
        EXPECT_TRUE(writes().isEmpty()) << row.label;
    }
}

// Checks isModeChangeAllowed alone for pairs of stored and requested mode, request state and
// self-update flag. For example, autostage to ondemand is refused in Staging but allowed in
// Staged, while autodeploy to ondemand is refused in Staged. In Installing, autodeploy to ondemand
// passes only with IsSelfUpdate set.
TEST_F(Set, ModeChangeRule)
{
    const struct {
        const char* current;
        const char* mode;
        const char* state;
        bool selfUpdate;
        bool allowed;
    } rows[] = {
        {"autostage", "AUTOSTAGE", "Staging", false, true},
        {"ondemand", "autodeploy", "Staging", false, true},
        {"autodeployreboot", "autostage", "Idle", false, true},
        {"autostage", "autodeployreboot", "Staging", false, true},
        {"autostage", "ondemand", "Staging", false, false},
        {"autostage", "ondemand", "Staged", false, true},
        {"autodeploy", "ondemand", "Staged", false, false},
        {"autodeploy", "autodeployreboot", "InstalledPendingReboot", false, true},
        {"autodeploy", "autostage", "ActivateFailed", false, true},
        {"autodeployreboot", "ondemand", "InstalledPendingReboot", false, false},
        {"autodeployreboot", "autodeploy", "Pending", false, true},
        {"autodeploy", "ondemand", "Installing", true, true},
        {"autodeploy", "ondemand", "Installing", false, false},
        {"autodeploy", "autostage", "Installing", true, false},
        {"autodeployreboot", "ondemand", "Activating", true, false},
    };
    for (const auto& row : rows) {
        const std::string label = QStringLiteral("%1 -> %2 in %3%4")
                                      .arg(row.current, row.mode, row.state, row.selfUpdate ? " (self-update)" : "")
                                      .toStdString();
        start("registered");
        setMember(A, "Mode", row.current);
        setMember(A, "IsSelfUpdate", row.selfUpdate);
        setMember(kSettings, "RequestStatus", row.state);
        CSetCommandExecutor gate(false, false, *cache, Params(), nullptr, nullptr, nullptr, QString(), false);
        bool allowed = false;
        // The gate prints its own refusal, so stdout is captured around this single call and
        // compared with the exact message, or with nothing when the change is allowed.
        const QString shown = QString::fromUtf8(orvtest::captureStdout([&] { allowed = gate.isModeChangeAllowed(row.mode); }));
        EXPECT_EQ(allowed, row.allowed) << label;
        // The message echoes the values as stored and given, for example "Mode cannot be set from
        // autostage to ondemand in the Staging state".
        const QString refusal = QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(row.current, row.mode, row.state);
        EXPECT_EQ(shown, row.allowed ? QString() : refusal + "\n") << label;
        if (!row.allowed) {
            EXPECT_EQ(log.levelOf(refusal), "[ERROR]") << label;
        }
    }
}

// Sets a new baseline, a new mode and a new staging directory in one SET from an Activated
// request. Both pages must be patched before REGISTER runs, and the request must turn Pending. The
// version must be cleared while MessageID stays, and the texts must come in a fixed order.
TEST_F(Set, NewBaselineWritesInOrderAndHandsOver)
{
    const QString newFolder = root.file("/stage2");
    setMember(kSettings, "RequestStatus", "Activated");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaselineVersion", "2023.12");
    // The mode moves from the fixture's stored mode to autostage, which is what makes REGISTER run
    // once and DEREGISTER not at all.
    const RetCode result = set({parameter(10, kUri), parameter(2, "autostage"), parameter(3, newFolder)});

    EXPECT_EQ(result, OK);
    // The new baseline, its version and "Pending" in one patch.
    EXPECT_EQ(writesAtHandOver, QStringList({"rawpatch " + kSettings, "rawpatch " + A}));
    EXPECT_EQ(registerStandIn->runs, 1);
    EXPECT_EQ(deregisterStandIn->runs, 0);
    EXPECT_EQ(backupStandIn->runs, 1);
    EXPECT_TRUE(QFileInfo(stagingDir()).isDir()) << "a named folder stays";
    EXPECT_EQ(settingsMember("UriBaseline"), kUri);
    // A new baseline clears the version of the previous one, read back as an empty string.
    EXPECT_EQ(settingsMember("UriBaselineVersion"), "");
    EXPECT_EQ(settingsMember("RequestStatus"), "Pending");
    EXPECT_EQ(settingsMember("MessageID"), "Success");
    EXPECT_EQ(page(A)["Mode"].toString(), "autostage");
    EXPECT_EQ(page(A)["StagingDirectory"].toString(), newFolder);
    // The note about the previous folder comes first, then the keys' texts in the order the
    // parameters were given, baseline first.
    EXPECT_EQ(printed, "Previous staging directory " + stagingDir() + " left in place\n" + "Set Baseline URI: " + kUri
                           + "\nIssue stage/deploy/deployreboot command for the new baseline setting to take effect\n\n"
                           + "Set Mode: autostage\nService will be registered and started"
                           + "Set StagingDirectory: " + newFolder + "\n\n");
    EXPECT_TRUE(log.contains("Install state set to pending"));
}

TEST_F(Set, HandOverFollowsTheModeAndDecidesTheResult)
{
    const struct {
        const char* label;
        const char* current;
        const char* mode;
        bool silent;
        RetCode serviceResult;
        RetCode result;
        int registers;
        int deregisters;
    } rows[] = {
        {"register", "ondemand", "autostage", false, OK, OK, 1, 0},
        {"register, silent", "ondemand", "autodeploy", true, OK, OK, 1, 0},
        {"register refused", "ondemand", "autostage", false, COMMAND_NOT_ALLOWED, COMMAND_NOT_ALLOWED, 1, 0},
        {"between automatic modes", "autostage", "autodeploy", false, OK, OK, 0, 0},
        {"deregister", "autodeploy", "ondemand", true, OK, OK, 0, 1},
    };
    for (const auto& row : rows) {
        start("registered");
        setMember(A, "Mode", row.current);
        setMember(kSettings, "RequestStatus", "Activated");
        // The stream depends on silent, and its size before the run lets the check below look only
        // at what this run audited.
        const QString auditBefore = audit(row.silent ? 2 : 1);
        EXPECT_EQ(set({parameter(2, row.mode)}, false, row.silent, row.serviceResult), row.result) << row.label;
        EXPECT_EQ(registerStandIn->runs, row.registers) << row.label;
        EXPECT_EQ(deregisterStandIn->runs, row.deregisters) << row.label;
        EXPECT_EQ(page(A)["Mode"].toString(), row.mode) << row.label << ": the mode stays written";
        if (row.registers + row.deregisters) {
            EXPECT_EQ(writesAtHandOver, QStringList{"rawpatch " + A}) << row.label;
        }

        // For "between automatic modes" no hand-over runs, so the text is just the mode line
        // followed by a newline.
        const QString tail = row.registers ? "Service will be registered and started"
                                           : (row.deregisters ? "Service will be stopped and unregistered" : "");
        const QString text = QStringLiteral("Set Mode: %1\n").arg(row.mode) + tail;
        // A refused hand-over prints nothing, audits nothing and runs no backup, even though the
        // mode was already written, as checked above; with OK the text is printed even when
        // silent.
        const bool shown = row.result == OK;
        EXPECT_EQ(printed, shown ? text + "\n" : QString()) << row.label << ": printed even when silent";
        const QString audited = audit(row.silent ? 2 : 1).mid(auditBefore.size());
        // As the log writes the entry: a second line indented.
        EXPECT_EQ(audited.contains(QString(text).replace(QRegularExpression("\n(?=.)"), "\n  ")), shown) << row.label;
        EXPECT_EQ(backupStandIn->runs, shown ? 1 : 0) << row.label;
    }
}

// The stored mode comes from the fixture's setup. The note echoes the value as given. Nothing is
// written and no hand-over runs, but the backup still runs once.
TEST_F(Set, AnUnchangedModeWritesNothingAndStillRewritesTheBackup)
{
    EXPECT_EQ(set({parameter(2, "OnDemand")}), OK);
    EXPECT_EQ(printed, "Mode already set to OnDemand\n");
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_EQ(registerStandIn->runs + deregisterStandIn->runs, 0);
    EXPECT_EQ(backupStandIn->runs, 1);
}

// Makes the controller refuse one call, either on the Settings page or on the agent page A. SET
// must then stop with exactly one message at ERROR and must not run REGISTER or the backup.
TEST_F(Set, AFailedRequestWriteEndsTheCommand)
{
    const struct {
        const char* label;
        const char* cmd;   // the refused call
        Params parameters;
        From from;
        QString message;
    } rows[] = {
        // clang-format off
        {"settings refused by the controller", "rawpatch", {parameter(5, "true"), parameter(2, "autostage")}, From::Line,
         "Failed to write the request's settings (code 20). Nothing of this SET is written; run it again once the "
         "controller takes writes."},
        {"settings not read again", "rawget", {parameter(5, "true"), parameter(2, "autostage")}, From::Line,
         "The request could not be read: the controller's page \"Settings\" did not answer a valid copy (code 1). "
         "Nothing was changed; run the command again once the controller answers."},
        // The imported state is written by the request's one writer, in the namespace's patch.
        {"the imported state refused by the controller", "rawpatch",
         {parameter(15, "true"), parameter(17, "Staged"), parameter(2, "autostage")}, From::Image,
         "Failed to write the request's state \"Staged\" (code 20): \"RequestStatus\" still reads \"Idle\". Nothing "
         "of this SET is written; run it again once the controller takes writes."},
        {"agent refused by the controller", "rawpatch-agent", {parameter(5, "true"), parameter(2, "autostage")}, From::Line,
         "Failed to write the settings of ORV ZELT (code 20). Run SET again once the controller takes writes."},
        // clang-format on
    };
    for (const auto& row : rows) {
        start("registered");
        fake.setConfig(QJsonObject());
        cache->getORVToolsNS();
        cache->getORVToolsSettingsNS();   // loaded before: only the reload meets the fault
        // A row's command is either a controller call to refuse or the table's own name
        // "rawpatch-agent", which stands for refusing the patch of the agent page only.
        const QString cmd = row.cmd ? QString(row.cmd) : QString();
        if (cmd == "rawpatch-agent")
            refuse("rawpatch", A);
        else if (!cmd.isEmpty())
            refuse(cmd, "*/orvzelt/settings");
        const RetCode result = set(row.parameters, row.from);
        EXPECT_NE(result, OK) << row.label;
        // The message must be the whole printed text: no key's text may follow a failed write.
        EXPECT_EQ(printed.toStdString(), (row.message + "\n").toStdString()) << row.label << ": no text";
        EXPECT_EQ(log.levelOf(row.message), "[ERROR]") << row.label;
        // The agent page may be patched only in the row where its own patch is refused; in every
        // other row the settings failure must stop SET before A is written.
        EXPECT_FALSE(writes().contains("rawpatch " + A) && cmd != "rawpatch-agent") << row.label << ": agent written";
        EXPECT_EQ(registerStandIn->runs, 0) << row.label;
        EXPECT_EQ(backupStandIn->runs, 0) << row.label;
    }
}

// Loads both pages into the cache, then changes them behind the cache as another process would.
// SET's patches must carry only its own keys, so the newer RequestStatus, MessageID, version and
// boot time survive beside the new delay and interval.
TEST_F(Set, WritesKeepWhatAnotherProcessWroteMeanwhile)
{
    setMember(kSettings, "RequestStatus", "Activated");
    setMember(A, "LastBootUptime", "20240101120000");
    cache->getORVToolsSettingsNS();
    cache->getORVToolsNS();
    // Meanwhile STAGE ran in the service and DEPLOYFINISH recorded a boot time.
    setMember(kSettings, "RequestStatus", "Staged");
    setMember(kSettings, "MessageID", "Success");
    setMember(kSettings, "UriBaselineVersion", "2024.03");
    setMember(A, "LastBootUptime", "None");
    // Clears the call log so calls below lists only what this SET did.
    fake.clearCalls();

    // The reboot delay lives in RebootOptions on the Settings page and the interval on the agent
    // page, so one SET patches both pages.
    EXPECT_EQ(set({parameter(9, "120"), parameter(1, "60")}), OK);
    EXPECT_EQ(settingsMember("RequestStatus"), "Staged");
    EXPECT_EQ(settingsMember("MessageID"), "Success");
    EXPECT_EQ(settingsMember("UriBaselineVersion"), "2024.03");
    EXPECT_EQ(page(kSettings)["RebootOptions"].toObject()["DelaySeconds"].toInt(), 120);
    EXPECT_EQ(page(A)["LastBootUptime"].toString(), "None");
    EXPECT_EQ(page(A)["PollingIntervalInMinutes"].toInt(), 60);
    // Both pages read afresh inside the writes' hold, then each patched.
    EXPECT_EQ(calls().join(", ").toStdString(),
              QStringList({"rawget " + kSettings, "rawget " + A, "rawpatch " + kSettings, "rawpatch " + A})
                  .join(", ")
                  .toStdString());
}

// An image import writes the imported request state over a newer one. The cache read Activated,
// the page now holds Staged, and SET writes Installing as imported. Applying the self-update's
// records prints nothing.
TEST_F(Set, AnImportedRequestStateIsWrittenAsImported)
{
    setMember(kSettings, "RequestStatus", "Activated");
    cache->getORVToolsSettingsNS();
    setMember(kSettings, "RequestStatus", "Staged");   // meanwhile
    EXPECT_EQ(set({parameter(15, "true"), parameter(17, "Installing"), parameter(16, "4242")}, From::Image), OK);
    EXPECT_EQ(settingsMember("RequestStatus"), "Installing");
    EXPECT_EQ(page(A)["ORVMAVOPID"].toInt(), 4242);
    EXPECT_EQ(page(A)["IsSelfUpdate"].toBool(), true);
    EXPECT_EQ(printed, "");
}

// Runs SET with one staging directory per row from the Idle or Staged state. It checks the stored
// folder and the printed text. It also checks that another program's file in the previous folder
// survives, and that the agent's own folder there is gone exactly when SET succeeds.
TEST_F(Set, StagingDirectory)
{
    const QString target = root.file("/new/stage");
    const QString failed = "Failed to set StagingDirectory: ";
    // What the agent leaves in the previous folder, and says: its own folder goes (copied along
    // first for a staged request).
    const QString removed = " left in place, without ORV ZELT's own folder\n";
    const struct {
        const char* label;
        const char* state;
        bool fromImport;
        QString value;
        std::function<void()> prepare;
        QString text;          // the agent text; "" when nothing is printed at the end
        QString storedFolder;  // "" : unchanged
        QString previousTold;  // after "Previous staging directory <previous>"; "" : nothing said
        RetCode result = INVALID_PARAMETER_VALUE;
    } rows[] = {
        // Paths compare exactly: another folder, which is set.
        {"a folder differing in letter case only", "Idle", false, root.file("/STAGE"),
         [&] { QDir().mkpath(root.file("/STAGE")); }, "Set StagingDirectory: " + root.file("/STAGE") + "\n",
         root.file("/STAGE"), removed, OK},
        {"backslash",
         "Idle",
         false,
         "\\\\server\\share",
         {},
         failed + "Target directory cannot be a UNC path\n",
         "",
         ""},
        {"relative",
         "Idle",
         false,
         "new/stage",
         {},
         failed + kInvalid + "it is a system folder or no absolute path" + kChooseAnother + ".\n",
         "",
         ""},
        {"the test root itself",
         "Idle",
         true,
         root.path(),
         {},
         failed + kInvalid + "it is a system folder or no absolute path" + kChooseAnother + ".\n",
         "",
         ""},
        {"missing parent",
         "Idle",
         false,
         root.file("/none/stage"),
         {},
         failed + "Target directory could not be created\n",
         "",
         ""},
        // What else a folder holds is another program's: it refuses nothing, from the command line
        // or an import.
        {"holding others' files", "Idle", false, target,
         [&] {
             put(target + "/x");
             put(target + "/.hidden");
         },
         "Set StagingDirectory: " + target + "\n", target, removed, OK},
        {"holding others' files, from an import", "Idle", true, target, [&] { put(target + "/x"); },
         "Set StagingDirectory: " + target + "\n", target, removed, OK},
        {"inside the current one",
         "Staged",
         false,
         stagingDir() + "/inner",
         {},
         failed + "Target directory cannot be inside the current staging directory or contain it\n",
         "",
         ""},
        {"holding the current one, inside the root", "Staged", false, root.file("/a"),
         [&] { useStagingDirectory(root.file("/a/stage")); },
         failed + "Target directory cannot be inside the current staging directory or contain it\n", "", ""},
        {"staged content moves", "Staged", false, target, [&] { put(target + "/x"); },
         "Staged components moved to " + target + "\nSet StagingDirectory: " + target + "\n", target, removed, OK},
    };
    for (const auto& row : rows) {
        start("registered");
        // Removes what earlier rows left, the staging directory included, so each row starts from
        // the same folders.
        for (const QString& folder : {root.file("/new"), root.file("/a"), stagingDir()})
            QDir(folder).removeRecursively();
        QDir().mkpath(root.file("/new"));
        useStagingDirectory(stagingDir());
        // Staging an engine makes the agent's own folder exist in the current folder, so its
        // removal or move can be checked afterwards.
        stageEngine(stagingDir(), "staged engine");
        const QString own = orvtest::recordedOwnFolder(stagingDir());
        setMember(kSettings, "RequestStatus", row.state);
        if (row.prepare)
            row.prepare();
        // Read after prepare, because "holding the current one, inside the root" moves the staging
        // directory inside its prepare step.
        const QString previous = page(A)["StagingDirectory"].toString();
        put(previous + "/beside", "another program's");

        EXPECT_EQ(set({parameter(3, row.value)}, row.fromImport ? From::File : From::Line), row.result) << row.label;
        const QString stored = page(A)["StagingDirectory"].toString();
        // An empty storedFolder means the refused value must leave the previous folder stored.
        EXPECT_EQ(stored, row.storedFolder.isEmpty() ? previous : row.storedFolder) << row.label;
        // A refusal is told at once, on its line; what was taken comes with the texts after the writes.
        if (row.result != OK) {
            EXPECT_EQ(printed.toStdString(), row.text.toStdString()) << row.label;
        } else {
            // On success the note about the previous folder opens the text, then the row's text,
            // then a closing newline.
            EXPECT_EQ(printed, "Previous staging directory " + previous + row.previousTold + row.text + "\n")
                << row.label;
        }
        // The previous folder stays with what another program put there; the agent's own folder in
        // it stays only with a refusal.
        EXPECT_EQ(orvtest::readBytes(previous + "/beside"), "another program's") << row.label;
        // The agent's own folder in the previous staging directory is removed on success and kept
        // on any refusal.
        EXPECT_EQ(QFileInfo::exists(own), row.result != OK) << row.label;
        // A Staged request carries its own folder along: the engine keeps its bytes in the new
        // place, and the target holds only that folder and the file put there beforehand.
        if (row.label == QString("staged content moves")) {
            const QString movedOwn = orvtest::recordedOwnFolder(target);
            EXPECT_EQ(orvtest::readBytes(movedOwn + "/x64/engine"), "staged engine");
            EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                      (QStringList{QFileInfo(movedOwn).fileName(), "x"}));
        }
        // A refused relative or missing-parent path must not be created by the refusal.
        if (row.label == QString("missing parent") || row.label == QString("relative")) {
            EXPECT_FALSE(QFileInfo::exists(row.value)) << row.label;
        }
    }
}

}  // namespace

namespace {

// A staging directory is the agent's alone: SET and every import refuse another user's folder and
// the agent's own folders (an import once named the agent's executable folder, which the next
// STAGE emptied); the previous folder keeps everything but the agent's own folder.
TEST_F(Set, StagingDirectoryIsTheAgentsAlone)
{
    // The rows change folder ownership and rely on root's folders, so the test runs only as root.
    ORVTEST_SKIP_UNLESS_ROOT();
    const QString failed = "Failed to set StagingDirectory: ";
    // Why, and what to do: another folder, or one refused as it stands made root's alone.
    const QString othersFolder = failed + kInvalid + "it belongs to user 65534" + kChooseAnother + kOrMakeItRoots + "\n";
    const QString agentsTree =
        failed + kInvalid + "it lies in the agent's own folder " + root.file("/opt/orv/orvzelt") + kChooseAnother + ".\n";
    // One refusal covers every value not written in plain form: a trailing slash, a "." part, a
    // repeated slash, and the ".." parts of the user's link.
    const QString plainly =
        failed
        + "Target directory must be one absolute path without \".\" or \"..\" parts and without repeated or "
          "trailing \"/\"\n";
    const QString target = root.file("/new/stage");
    // Read textually, the ".." parts lead back to the default staging folder, so the plain-form
    // check must refuse it before anything resolves the link.
    const QString usersLink = root.file("/tmp/u/lnk/../../../opt/orv/orvzelt/stagingdirectory");
    const struct {
        const char* label;
        bool fromImport;
        QString value;
        std::function<void()> prepare;
        QString printed;
        bool stored;
        RetCode result;
    } rows[] = {
        {"another user's folder", false, target,
         [&] {
             QDir().mkpath(target);
             ASSERT_TRUE(orvtest::giveToLocalUser(target));
         },
         othersFolder, false, INVALID_PARAMETER_VALUE},
        {"the agent's executable folder, from an import", true, root.file("/opt/orv/orvzelt/bin"),
         [&] { put(root.file("/opt/orv/orvzelt/bin/orvzelt")); }, agentsTree, false, INVALID_PARAMETER_VALUE},
        {"the agent's configuration folder",
         false,
         root.file("/opt/orv/orvzelt/config"),
         {},
         agentsTree,
         false,
         INVALID_PARAMETER_VALUE},
        // Written clean the value names the default folder; the kernel resolves it through the
        // user's link into the user's own folder.
        {"through a user's link", false, usersLink,
         [&] { ASSERT_EQ(orvtest::usersLinkedStagingValue(root), usersLink); }, plainly, false,
         INVALID_PARAMETER_VALUE},
        {"with a trailing slash, from an import", true, target + "/", {}, plainly, false, INVALID_PARAMETER_VALUE},
        {"with a dot part", false, root.file("/new/./stage"), {}, plainly, false, INVALID_PARAMETER_VALUE},
        {"with a repeated slash", false, root.file("/new//stage"), {}, plainly, false, INVALID_PARAMETER_VALUE},
        {"a folder of others' files, from an import", true, target, [&] { put(target + "/data"); },
         "Previous staging directory " + stagingDir() + " left in place\nSet StagingDirectory: " + target + "\n\n",
         true, OK},
    };
    for (const auto& row : rows) {
        start("registered");
        for (const QString& folder : {root.file("/new"), root.file("/tmp/u"), stagingDir()})
            QDir(folder).removeRecursively();
        QDir().mkpath(root.file("/new"));
        useStagingDirectory(stagingDir());
        // A file of another program directly in the current folder, outside the agent's own
        // folder, which no row may touch.
        put(stagingDir() + "/x64/engine", "another program's engine");
        setMember(kSettings, "RequestStatus", "Idle");
        if (row.prepare)
            row.prepare();

        EXPECT_EQ(set({parameter(3, row.value)}, row.fromImport), row.result) << row.label;
        EXPECT_EQ(page(A)["StagingDirectory"].toString(), row.stored ? row.value : stagingDir()) << row.label;
        EXPECT_EQ(printed.toStdString(), row.printed.toStdString()) << row.label;
        EXPECT_EQ(orvtest::readBytes(stagingDir() + "/x64/engine"), "another program's engine") << row.label;
        // The backup runs once in every row, refused or set.
        EXPECT_EQ(backupStandIn->runs, 1) << row.label << ": what was set is backed up";
        // When the user's linked folder exists, it must still hold only "packages", so SET created
        // nothing through the link.
        const QString usersFolder = root.file(orvtest::kUsersLinkedFolder);
        if (QFileInfo::exists(usersFolder)) {
            EXPECT_EQ(QDir(usersFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{"packages"})
                << row.label;
        }
    }
    // Refusing the agent's executable folder left the executable in place.
    EXPECT_TRUE(QFileInfo::exists(root.file("/opt/orv/orvzelt/bin/orvzelt")));
}

// What SET does with the previous folder, and says: the agent's own folder in it goes, the folder
// stays with all else in it, the default folder too; a current folder that can be no staging
// directory ("/") neither stands in the way of a new one nor is touched, and SET says so at WARN,
// not as a failure.
TEST_F(Set, ThePreviousFolderKeepsAllButTheAgentsOwnFolderAndSaysSo)
{
    const QString target = root.file("/new/stage");
    const QString defaultFolder = root.file("/opt/orv/orvzelt/stagingdirectory");
    const QString taken = root.file("/var/lib/private");
    const struct {
        const char* label;
        QString previous;
        std::function<void()> prepare;
        QString told;
        const char* level;
        QStringList left;  // what stays in the previous folder
    } rows[] = {
        {"the default folder",
         defaultFolder,
         [&] {
             stageEngine(defaultFolder, "staged engine");
             put(defaultFolder + "/configure/task.json");
         },
         "Previous staging directory " + defaultFolder + " left in place, without ORV ZELT's own folder",
         "[INFO]",
         {"configure"}},
        {"a folder with others' files",
         taken,
         [&] {
             stageEngine(taken, "staged engine");
             put(taken + "/admin-notes.txt");
             put(taken + "/someservice/state.db");
         },
         "Previous staging directory " + taken + " left in place, without ORV ZELT's own folder",
         "[INFO]",
         {"admin-notes.txt", "someservice"}},
        {"the root folder",
         "/",
         {},
         "Previous staging directory / left in place: it is a system folder or no absolute path, so ORV ZELT "
         "removes nothing from it",
         "[WARN]",
         {}},
    };
    for (const auto& row : rows) {
        start("registered");
        QDir(root.file("/new")).removeRecursively();
        QDir().mkpath(root.file("/new"));
        setMember(kSettings, "RequestStatus", "Idle");
        if (row.prepare)
            row.prepare();
        // Set after prepare so the rows that put files into the previous folder do so before it
        // becomes the stored one.
        setMember(A, "StagingDirectory", row.previous);

        EXPECT_EQ(set({parameter(3, target)}), OK) << row.label;
        EXPECT_EQ(page(A)["StagingDirectory"].toString(), target) << row.label;
        EXPECT_EQ(printed, row.told + "\nSet StagingDirectory: " + target + "\n\n") << row.label;
        // A previous folder that can be no staging directory is reported at WARN, while the usual
        // note is INFO.
        EXPECT_EQ(log.levelOf(row.told), row.level) << row.label;
        // The root folder row lists nothing to keep, so "/" is never listed.
        if (!row.left.isEmpty()) {
            EXPECT_EQ(QDir(row.previous).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                      row.left)
                << row.label;
        }
    }
}

// A key whose setter fails fails the command with 15, also from an import; the keys beside it are
// applied, written, reported and backed up as without it.
TEST_F(Set, AFailedSetterEndsWithFifteenBesideTheKeysItApplied)
{
    const QString target = root.file("/none/stage");
    const QString refusal = "Failed to set StagingDirectory: Target directory could not be created";
    // The same run from the command line and from an import must end alike.
    for (const bool fromImport : {false, true}) {
        start("registered");
        useStagingDirectory(stagingDir());
        setMember(kSettings, "RequestStatus", "Idle");

        // The staging directory's parent does not exist, so its setter fails between two keys that
        // apply.
        EXPECT_EQ(set({parameter(1, "60"), parameter(3, target), parameter(5, "true")}, fromImport),
                  INVALID_PARAMETER_VALUE)
            << fromImport;
        EXPECT_EQ(page(A)["PollingIntervalInMinutes"].toInt(), 60) << fromImport;
        EXPECT_TRUE(page(kSettings)["IgnoreWarnings"].toBool()) << fromImport;
        EXPECT_EQ(page(A)["StagingDirectory"].toString(), stagingDir()) << fromImport;
        // The refusal at once, at ERROR; the texts of what was taken after the writes.
        EXPECT_EQ(printed, refusal + "\nSet IgnoreWarnings: True\n\nSet PollingIntervalInMinutes: 60\n\n")
            << fromImport;
        EXPECT_EQ(log.levelOf(refusal), "[ERROR]") << fromImport;
        EXPECT_EQ(backupStandIn->runs, 1) << fromImport;
    }
}

}  // namespace
