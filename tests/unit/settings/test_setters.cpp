// SET's setters on working copies of the two namespaces: what each stores, the outcome it answers
// (the lines SET reports, or the refusal it tells), and what it leaves alone.

#include <QJsonDocument>

#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "setcommandexecutor.h"
#include "setters.h"
#include "settingstest.h"

namespace {

// Reads one member by turning the namespace into JSON text and parsing it again; a missing member,
// or text that does not parse, yields QJsonValue::Undefined, which the rows use to mean "absent".
QJsonValue valueOf(const CHIntent& ns, const QString& member)
{
    return QJsonDocument::fromJson(ns.toJsonFromHIntent().toUtf8()).object().value(member);
}

// Each test sets up the controller through SettingsTest, takes working copies from the cache, and
// runs CSetters against an executor built over that same cache.
class Setters : public SettingsTest
{
protected:
    // Builds a fresh executor over the fixture's cache. All arguments are fixed except fromImport,
    // so a row can choose between the import path and the command-line path.
    QSharedPointer<CSetCommandExecutor> executor(bool fromImport = false)
    {
        return QSharedPointer<CSetCommandExecutor>::create(false, false, *cache, QList<QSharedPointer<CHIntent> >(),
                                                           QSharedPointer<CCommandExecutor>(),
                                                           QSharedPointer<CCommandExecutor>(),
                                                           QSharedPointer<CCommandExecutor>(), QString(), fromImport);
    }
};

using Call = std::function<SetOutcome(CSetters&, CHIntent& agent, CHIntent& request)>;

// Table-driven test. Each row runs one setter on fresh working copies, then checks four things:
// the outcome kind, the exact text, one member of either the agent or the request copy, and that
// nothing was written to the controller.
TEST_F(Setters, StoreAndReport)
{
    const QJsonObject options{{"Rewrite", false}, {"Downgrade", true}, {"FirmwareOnly", false}, {"SoftwareOnly", false}};
    const QJsonObject reboot{{"Action", "If-Needed"}, {"RebootMessage", ""}, {"DelaySeconds", 60}};
    const QJsonObject components{{"NMX", false}, {"SNMP", false}, {"WBEM", false}};
    const QString uri = "https://fake-appliance.example/b/NEW.ISO";
    // Trailing lines that some setters add after their "Set ..." line. The state rows show they
    // are left out when the request is pending and replaced by a reissue-stage hint when it is
    // staged.
    const QString later = "Force options will take effect during next stage/deploy operation\n";
    const QString componentsLater = "OptionalComponents settings will take effect during next stage/deploy operation\n";
    const QString rebootLater = "RebootOptions settings will take effect during the next activation operation\n";
    // stored selects Taken versus Refused. value is the member's expected content after the call;
    // refused rows expect what was there before the call (30 for the interval, 3 for the retry
    // count).
    const struct {
        const char* label;
        const char* state;
        bool fromImport;
        Call call;
        bool stored;
        QString text;
        bool agent;   // the member checked is the agent's (else the request's)
        const char* member;
        QJsonValue value;
    } rows[] = {
        {"polling interval", "Idle", false, [](auto& s, auto& a, auto&) { return s.setPollingInterval(45, a); },
         true, "Set PollingIntervalInMinutes: 45\n", true, "PollingIntervalInMinutes", 45},
        {"polling interval too short", "Idle", false, [](auto& s, auto& a, auto&) { return s.setPollingInterval(4, a); },
         false, "Failed to set PollingIntervalInMinutes: Value given is out of range (5-1440)\n", true,
         "PollingIntervalInMinutes", 30},
        {"polling interval too long", "Idle", false,
         [](auto& s, auto& a, auto&) { return s.setPollingInterval(1441, a); }, false,
         "Failed to set PollingIntervalInMinutes: Value given is out of range (5-1440)\n", true, "PollingIntervalInMinutes", 30},
        {"retry count", "Idle", false, [](auto& s, auto&, auto& r) { return s.setStageRetryCount(10, r); }, true,
         "Set StageRetryCount: 10\n", false, "StageRetryCount", 10},
        {"retry count too high", "Idle", false, [](auto& s, auto&, auto& r) { return s.setStageRetryCount(11, r); },
         false, "Failed to set StageRetryCount: Value given is out of range (0-10)\n", false, "StageRetryCount", 3},
        {"negative retry count", "Idle", false, [](auto& s, auto&, auto& r) { return s.setStageRetryCount(-1, r); },
         false, "Failed to set StageRetryCount: Value given is out of range (0-10)\n", false, "StageRetryCount", 3},
        {"ignore warnings", "Idle", false, [](auto& s, auto&, auto& r) { return s.setIgnoreWarnings("TRUE", r); },
         true, "Set IgnoreWarnings: True\n", false, "IgnoreWarnings", true},
        {"save logs false", "Idle", false, [](auto& s, auto&, auto& r) { return s.setSaveLogs("false", r); },
         true, "Set SaveLogs: False\n", false, "SaveLogs", false},
        {"TPM bypass, another word", "Idle", false,
         [](auto& s, auto&, auto& r) { return s.setTpmByPassFlag("maybe", r); }, false,
         "Failed to set TpmByPassFlag\n", false, "TpmByPassFlag", false},
        {"FORCE keeps Downgrade", "Activated", false,
         [](auto& s, auto&, auto& r) { return s.setInstallationOptions("FIRMWARE", r); }, true,
         "Set ForceOptions: FIRMWARE\n" + later, false, "InstallationOptions",
         QJsonObject{{"Rewrite", false}, {"Downgrade", true}, {"FirmwareOnly", true}, {"SoftwareOnly", false}}},
        {"FORCE ALL when staged", "staged", false,
         [](auto& s, auto&, auto& r) { return s.setInstallationOptions("ALL", r); }, true,
         "Set ForceOptions: ALL\nCurrent deploy status is staged. For force options to take effect reissue the stage command\n",
         false, "InstallationOptions",
         QJsonObject{{"Rewrite", true}, {"Downgrade", true}, {"FirmwareOnly", true}, {"SoftwareOnly", true}}},
        {"FORCE when pending", "Pending", false,
         [](auto& s, auto&, auto& r) { return s.setInstallationOptions("rewrite,software", r); }, true,
         "Set ForceOptions: rewrite,software\n", false, "InstallationOptions",
         QJsonObject{{"Rewrite", true}, {"Downgrade", true}, {"FirmwareOnly", false}, {"SoftwareOnly", true}}},
        {"FORCE empty", "Idle", false, [](auto& s, auto&, auto& r) { return s.setInstallationOptions("", r); },
         false, "Failed to set ForceOptions\n", false, "InstallationOptions", options},
        {"FORCE without its object", "Idle", false,
         [](auto& s, auto&, auto& r) {
             // Removing the object before the call makes the setter find nothing to update. The
             // row expects a refusal and the member to stay absent, not to be recreated.
             r.removeMember("InstallationOptions");
             return s.setInstallationOptions("REWRITE", r);
         },
         false, "Failed to set ForceOptions\n", false, "InstallationOptions", QJsonValue::Undefined},
        {"optional components", "InstallFailed", false,
         [](auto& s, auto&, auto& r) { return s.setOptionalComponents("snmp,WBEM", r); }, true,
         "Set OptionalComponents: snmp,WBEM\n" + componentsLater, false, "OptionalComponents",
         QJsonObject{{"NMX", false}, {"SNMP", true}, {"WBEM", true}}},
        {"optional components when staged", "Staged", false,
         [](auto& s, auto&, auto& r) { return s.setOptionalComponents("NMX", r); }, true,
         "Set OptionalComponents: NMX\nCurrent deploy status is staged. For OptionalComponents to take effect reissue the "
         "stage command\n",
         false, "OptionalComponents", QJsonObject{{"NMX", true}, {"SNMP", false}, {"WBEM", false}}},
        {"optional components when pending", "PENDING", false,
         [](auto& s, auto&, auto& r) { return s.setOptionalComponents("WBEM", r); }, true,
         "Set OptionalComponents: WBEM\n", false, "OptionalComponents", QJsonObject{{"NMX", false}, {"SNMP", false}, {"WBEM", true}}},
        {"optional components empty", "Idle", false,
         [](auto& s, auto&, auto& r) { return s.setOptionalComponents("", r); }, false,
         "Failed to set OptionalComponents\n", false, "OptionalComponents", components},
        {"reboot delay only", "Idle", false,
         [](auto& s, auto&, auto& r) { return s.setRebootOptions("", "", 120, r); }, true,
         "Set RebootDelay: 120\n" + rebootLater, false, "RebootOptions",
         QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", ""}, {"DelaySeconds", 120}}},
        {"reboot action in the case passed", "Idle", false,
         [](auto& s, auto&, auto& r) { return s.setRebootOptions("yes", "", -1, r); }, true,
         "Set RebootAllowed: yes\n" + rebootLater, false, "RebootOptions",
         QJsonObject{{"Action", "yes"}, {"RebootMessage", ""}, {"DelaySeconds", 60}}},
        {"reboot message", "Idle", false,
         [](auto& s, auto&, auto& r) { return s.setRebootOptions("", "Bitte  speichern", -1, r); }, true,
         "Set RebootMessage: Bitte  speichern\n" + rebootLater, false, "RebootOptions",
         QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", "Bitte  speichern"}, {"DelaySeconds", 60}}},
        {"a failed reboot store replaces the whole text", "Idle", false,
         [](auto& s, auto&, auto& r) {
             // The flag this call fills is not checked; only the two changes to the reboot object
             // below matter.
             bool ok = false;
             // Swapping the numeric delay for a string before the call makes the store fail. The
             // expected text is then only the refusal line, with none of the "Set ..." lines, and
             // the object keeps the string.
             r.gh("RebootOptions", ok)->removeMember("DelaySeconds");
             r.gh("RebootOptions", ok)->amm("DelaySeconds", QStringLiteral("sixty"));
             return s.setRebootOptions("No", "", 90, r);
         },
         false, "Failed to set RebootOptions\n", false, "RebootOptions",
         QJsonObject{{"Action", "If-Needed"}, {"RebootMessage", ""}, {"DelaySeconds", "sixty"}}},
        {"reboot options missing", "Idle", false,
         [](auto& s, auto&, auto& r) {
             // With the whole reboot object gone, even a call that changes only the action is
             // refused, and the member stays absent.
             r.removeMember("RebootOptions");
             return s.setRebootOptions("No", "", -1, r);
         },
         false, "Failed to set RebootOptions\n", false, "RebootOptions", QJsonValue::Undefined},
        {"URI when pending keeps state and version", "pending", false,
         [uri](auto& s, auto&, auto& r) {
             bool pending = true;
             const SetOutcome outcome = s.setUriBaseline(uri, r, pending);
             EXPECT_FALSE(pending);
             return outcome;
         },
         true, "Set Baseline URI: " + uri + "\n", false, "UriBaselineVersion", "2023.12"},
        {"URI in another state makes pending and clears the version", "Activated", false,
         [uri](auto& s, auto&, auto& r) {
             // Starting the flag at false shows the setter raises it when leaving a non-pending
             // state. The version is emptied and the text adds the stage/deploy hint.
             bool pending = false;
             const SetOutcome outcome = s.setUriBaseline(uri, r, pending);
             EXPECT_TRUE(pending);
             return outcome;
         },
         true,
         "Set Baseline URI: " + uri + "\nIssue stage/deploy/deployreboot command for the new baseline setting to take effect\n",
         false, "UriBaselineVersion", ""},
        // Another address from a file is a new request as the command line's is.
        {"another URI from an import", "Activated", true,
         [uri](auto& s, auto&, auto& r) {
             // Same as the previous row but through the import path; the expected outcome, flag
             // and cleared version are identical.
             bool pending = false;
             const SetOutcome outcome = s.setUriBaseline(uri, r, pending);
             EXPECT_TRUE(pending);
             return outcome;
         },
         true,
         "Set Baseline URI: " + uri + "\nIssue stage/deploy/deployreboot command for the new baseline setting to take effect\n",
         false, "UriBaselineVersion", ""},
        {"self-update flag, another word", "Idle", true,
         [](auto& s, auto& a, auto&) { return s.setIsSelfUpdate("maybe", a); }, false, "", true, "IsSelfUpdate", false},
        {"self-update flag", "Idle", true, [](auto& s, auto& a, auto&) { return s.setIsSelfUpdate("TRUE", a); }, true,
         "", true, "IsSelfUpdate", true},
        {"engine PID not a number", "Idle", true, [](auto& s, auto& a, auto&) { return s.setORVMAVOPID("12a", a); },
         true, "", true, "ORVMAVOPID", 0},
        {"requestor", "Idle", true,
         [](auto& s, auto& a, auto&) { return s.setOperationRequestor("ORVHalvex", a); }, true, "", true,
         "OperationRequestor", "ORVHalvex"},
        {"baseline version", "Idle", true,
         [](auto& s, auto&, auto& r) { return s.setBaselineVersion("2025.01", r); }, true, "", false,
         "UriBaselineVersion", "2025.01"},
    };
    // Every row restarts from a registered setup, so no row sees the state or members left by an
    // earlier one.
    for (const auto& row : rows) {
        start("registered");
        // Each row's state is placed before the copies are taken, so the setters see it. The state
        // is given in mixed case, for example "staged", "Staged", "PENDING" and "pending".
        setMember(kSettings, "RequestStatus", row.state);
        setMember(kSettings, "UriBaselineVersion", "2023.12");
        // Setting Downgrade true lets the FORCE rows show that unnamed options are kept:
        // "FIRMWARE" turns on FirmwareOnly only, and Downgrade stays true.
        setChildMember(kSettings, "InstallationOptions", "Downgrade", true);
        // The copies are taken after the setup, so they carry this row's values. The setters
        // change only these copies.
        CORVToolsNS agent = cache->getORVToolsNS();
        CORVToolsSettingsNS request = cache->getORVToolsSettingsNS();
        // A new executor per row lets fromImport differ between rows. CSetters keeps a reference
        // to it, so it must outlive the setters object.
        const QSharedPointer<CSetCommandExecutor> set = executor(row.fromImport);
        CSetters setters(*set);
        const SetOutcome outcome = row.call(setters, agent, request);
        EXPECT_EQ(outcome.kind, row.stored ? SetOutcome::Kind::Taken : SetOutcome::Kind::Refused) << row.label;
        EXPECT_EQ(outcome.text, row.text) << row.label;
        // The cast gives both arms of the conditional the common CHIntent& type; without it the
        // conditional would not compile.
        EXPECT_EQ(valueOf(row.agent ? static_cast<CHIntent&>(agent) : request, row.member), row.value) << row.label;
        // Setters may only change the working copies; any controller write here is a failure.
        EXPECT_TRUE(writes().isEmpty()) << row.label << ": a setter wrote to the controller";
    }
}

// The imported state is kept for the request's one writer, never put into the working copy; a text
// that names no state is refused at once.
TEST_F(Setters, AnImportedStateIsKeptForTheWriterAndMustNameAState)
{
    // "installing" is expected to be kept verbatim as the imported state. "Bogus" is refused and
    // leaves that state empty.
    const struct {
        const char* value;
        bool kept;
        const char* importedState;
    } rows[] = {{"installing", true, "installing"}, {"Bogus", false, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        start("registered");
        // The run is built from the facts the request read gave. If the read reports nothing, a
        // default RequestFacts is used, so the test still reaches the setter.
        CSetCommandExecutor::Run run(readRequest(*cache).visit([](const RequestFacts& facts) { return facts; },
                                                               [](const RequestUnread&) { return RequestFacts(); }));
        // The executor is built for import (fromImport true), the path that carries an imported
        // state.
        const SetOutcome outcome = CSetters(*executor(true)).setRequestStatus(row.value, run);
        EXPECT_EQ(outcome.kind, row.kept ? SetOutcome::Kind::Taken : SetOutcome::Kind::Refused);
        EXPECT_EQ(run.importedState, row.importedState);
        // In both rows the request copy keeps its "Idle" status: the imported state is stored on
        // the run, not in the copy.
        EXPECT_EQ(valueOf(run.request, "RequestStatus"), "Idle");
        // A kept state produces no text. A refusal names the rejected value in its single line.
        EXPECT_EQ(outcome.text, row.kept ? QString()
                                         : QString("Failed to set RequestStatus: Bogus names none of the request's "
                                                   "states\n"));
        EXPECT_TRUE(writes().isEmpty());
    }
}

// The mode given again is held, told at once and nothing written; a change sets one service flag.
TEST_F(Setters, ModeSetsOneServiceFlagAndHoldsAnUnchangedMode)
{
    using Kind = SetOutcome::Kind;
    // The current mode and the given mode are compared without regard to case, so "ondemand"
    // against "ONDEMAND" is held. Leaving on-demand raises registers, returning to it raises
    // deregisters, and a change between two other modes raises neither and adds no service line.
    const struct {
        const char* current;
        const char* mode;
        Kind kind;
        QString text;
        bool registers;
        bool deregisters;
    } rows[] = {
        {"ondemand", "ONDEMAND", Kind::Held, "Mode already set to ONDEMAND\n", false, false},
        {"ondemand", "autostage", Kind::Taken, "Set Mode: autostage\nService will be registered and started", true, false},
        {"OnDemand", "AUTODEPLOYREBOOT", Kind::Taken, "Set Mode: AUTODEPLOYREBOOT\nService will be registered and started",
         true, false},
        {"autodeploy", "ondemand", Kind::Taken, "Set Mode: ondemand\nService will be stopped and unregistered", false, true},
        {"autostage", "autodeploy", Kind::Taken, "Set Mode: autodeploy\n", false, false},
    };
    for (const auto& row : rows) {
        setMember(A, "Mode", row.current);
        // This runs after the Mode is set and before the copy is taken, so the copy carries the
        // row's current mode. Both the held row and the final check rely on that.
        cache->unInitialize(ORVTOOLS_NS);
        CORVToolsNS agent = cache->getORVToolsNS();
        bool registers = false;
        bool deregisters = false;
        // The outcome starts as a refusal so it can be assigned inside the capture lambda; any row
        // that expects Held or Taken proves setMode replaced it.
        SetOutcome outcome = SetOutcome::refused();
        const QByteArray printed = orvtest::captureStdout(
            [&] { outcome = CSetters(*executor()).setMode(row.mode, agent, registers, deregisters); });
        EXPECT_EQ(outcome.kind, row.kind) << row.mode;
        EXPECT_EQ(outcome.text, row.text) << row.mode;
        // Even a taken mode is not written: written stays false in every row.
        EXPECT_FALSE(outcome.written) << row.mode;
        EXPECT_EQ(registers, row.registers) << row.mode;
        EXPECT_EQ(deregisters, row.deregisters) << row.mode;
        EXPECT_EQ(QString::fromUtf8(printed), "") << row.mode << ": SET tells the outcome, never the setter";
        // A taken mode is stored exactly as given, for example "autostage". A held one leaves the
        // current text, so "ondemand" stays lower case rather than becoming "ONDEMAND".
        EXPECT_EQ(valueOf(agent, "Mode"), QJsonValue(row.kind == Kind::Taken ? row.mode : row.current)) << row.mode;
    }
}

}  // namespace
