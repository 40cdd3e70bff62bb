/*
 * Builds the table behind the SET command's keys: each row ties a key id and its command word to a
 * namespace (agent or request), the member it writes, an optional inner field, a value rule, a
 * gate and a lambda that calls the matching CSetters method with the Run's state. setKeyRow finds
 * a row by id and setKeyRowOfWord finds one by command word. pageMemberOf gives the name a row is
 * reported under. The internal rows carry no rule and no display text, and setKeyRowOfWord finds
 * them only when asked.
 */
#include "setkeys.h"

#include <iterator>

#include "hintent.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"

namespace {
// The reboot options' setter takes one of its three values at a time.
const int NO_REBOOT_DELAY = -1;

// Parses in base 10 with no success flag, so text that is not a number becomes 0, e.g. "15" gives
// 15 and "abc" gives 0. The setter then weighs that 0 like any other value.
int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}
}  // namespace

// The rows live in one function-local static array, built on the first call. Each call returns a
// SetKeyRows made from that array's range.
SetKeyRows setKeyRows()
{
    using Set = CSetters;
    using Run = CSetCommandExecutor::Run;
    const QString* const agent = &ORVTOOLS_NS;
    const QString* const request = &ORVTOOLS_SETTINGS_NS;
    // clang-format off
    static const SetKeyRow rows[] = {
        {KEY_POLLINGINTERVALINMINUTES, "POLLINGINTERVALINMINUTES", false, agent, &ORVTOOLS_POLLING_INTERVAL_IN_MINUTES,
         nullptr, pollingIntervalRule, setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             // The lambda writes through run.agent and takes the minute count from asNumber;
             // setPollingInterval refuses values outside its range.
             return set.setPollingInterval(asNumber(value), run.agent); },
         "PollingIntervalInMinutes"},
        {KEY_MODE, "MODE", false, agent, &ORVTOOLS_MODE, nullptr, modeRule, setGateRow(SetGate::Mode),
         [](Set& set, const QString& value, Run& run) {
             // Set before setMode runs, so the Run records that MODE was given even when the
             // setter refuses or holds it.
             run.modeGiven = true;
             // The two Run flags are set by setMode, which asks for registering when the mode
             // becomes automatic and for deregistering when it becomes on-demand.
             return set.setMode(value, run.agent, run.registerService, run.deregisterService); },
         "Mode"},
        {KEY_STAGINGDIRECTORY, "STAGINGDIRECTORY", false, agent, &ORVTOOLS_STAGING_DIRECTORY, nullptr,
         stagingDirectoryRule, setGateRow(SetGate::StagingDirectory),
         [](Set& set, const QString& value, Run& run) { return set.applyStagingDirectory(value, run); },
         "StagingDirectory"},
        {KEY_FORCE, "FORCE", false, request, &SETTINGS_INSTALLATION_OPTIONS, nullptr, forceValueRule,
         setGateRow(SetGate::ForceOptions),
         [](Set& set, const QString& value, Run& run) {
             // Force options go to the request namespace; a staged request is told to stage again.
             return set.setInstallationOptions(value, run.request); },
         "ForceOptions"},
        {KEY_IGNOREWARNINGS, "IGNOREWARNINGS", false, request, &SETTINGS_IGNORE_WARNINGS, nullptr, trueFalseRule,
         setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             return set.setIgnoreWarnings(value, run.request); },
         "IgnoreWarnings"},
        {KEY_OPTIONALCOMPONENTS, "OPTIONALCOMPONENTS", false, request, &SETTINGS_OPTIONAL_COMPONENTS, nullptr,
         optionalComponentsRule, setGateRow(SetGate::OptionalComponents),
         [](Set& set, const QString& value, Run& run) {
             return set.setOptionalComponents(value, run.request); },
         "OptionalComponents"},
        {KEY_REBOOTALLOWED, "REBOOTALLOWED", false, request, &SETTINGS_REBOOT_OPTIONS, &REBOOT_OPTION_ACTION,
         rebootAllowedRule, setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             // The three reboot rows share one object and each passes only its own part. An empty
             // string or NO_REBOOT_DELAY makes setRebootOptions leave that part alone, e.g.
             // REBOOTDELAY=30 calls setRebootOptions("", "", 30) and writes only the delay.
             return set.setRebootOptions(value, QString(), NO_REBOOT_DELAY, run.request); },
         "RebootAllowed"},
        {KEY_REBOOTMESSAGE, "REBOOTMESSAGE", false, request, &SETTINGS_REBOOT_OPTIONS, &REBOOT_OPTION_MESSAGE,
         rebootMessageRule, setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             return set.setRebootOptions(QString(), value, NO_REBOOT_DELAY, run.request); },
         "RebootMessage"},
        {KEY_REBOOTDELAY, "REBOOTDELAY", false, request, &SETTINGS_REBOOT_OPTIONS, &REBOOT_OPTION_DELAY_SECONDS,
         rebootDelayRule, setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             return set.setRebootOptions(QString(), QString(), asNumber(value), run.request); },
         "RebootDelay"},
        {KEY_BASELINEURI, "BASELINEURI", false, request, &SETTINGS_URI_BASELINE, nullptr, baselineUriRule,
         setGateRow(SetGate::BaselineUri),
         [](Set& set, const QString& value, Run& run) {
             // setUriBaseline sets run.makePending when the new address has to start a new
             // request.
             return set.setUriBaseline(value, run.request, run.makePending); },
         "Baseline URI"},
        {KEY_SAVELOGS, "SAVELOGS", false, request, &SETTINGS_SAVE_LOGS, nullptr, trueFalseRule, setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             return set.setSaveLogs(value, run.request); },
         "SaveLogs"},
        // A request setting, reported with the agent's (CSetCommandExecutor::applyParameter).
        {KEY_STAGERETRYCOUNT, "STAGERETRYCOUNT", false, request, &SETTINGS_STAGE_RETRY_COUNT, nullptr,
         stageRetryCountRule, setGateRow(SetGate::NotStaging),
         [](Set& set, const QString& value, Run& run) {
             // Gated to NotStaging, so the count cannot be changed while a stage is under way.
             return set.setStageRetryCount(asNumber(value), run.request); },
         "StageRetryCount"},
        {KEY_TPMBYPASSFLAG, "TPMBYPASSFLAG", false, request, &SETTINGS_TPM_BYPASS_FLAG, nullptr, trueFalseRule,
         setGateRow(SetGate::Open),
         [](Set& set, const QString& value, Run& run) {
             return set.setTpmByPassFlag(value, run.request); },
         "TpmByPassFlag"},
        // The internal keys: no text; the namespace's validity rules judge the values at the write.
        {KEY_OPERATIONREQUESTOR, "OPERATIONREQUESTOR", true, agent, &ORVTOOLS_OPERATION_REQUESTOR, nullptr, nullptr,
         setGateRow(SetGate::SelfUpdateOnly),
         [](Set& set, const QString& value, Run& run) { return set.setOperationRequestor(value, run.agent); },
         nullptr},
        {KEY_ISSELFUPDATE, "ISSELFUPDATE", true, agent, &ORVTOOLS_IS_SELF_UPDATE, nullptr, nullptr,
         setGateRow(SetGate::SelfUpdateOnly),
         [](Set& set, const QString& value, Run& run) { return set.setIsSelfUpdate(value, run.agent); },
         nullptr},
        {KEY_ORVMAVOPID, "ORVMAVOPID", true, agent, &ORVTOOLS_ORVMAVO_PID, nullptr, nullptr, setGateRow(SetGate::SelfUpdateOnly),
         [](Set& set, const QString& value, Run& run) { return set.setORVMAVOPID(value, run.agent); },
         nullptr},
        {KEY_REQUESTSTATUS, "REQUESTSTATUS", true, request, &SETTINGS_REQUEST_STATUS, nullptr, nullptr,
         setGateRow(SetGate::SelfUpdateOnly),
         [](Set& set, const QString& value, Run& run) { return set.setRequestStatus(value, run); },
         nullptr},
        {KEY_BASELINEVERSION, "BASELINEVERSION", true, request, &SETTINGS_URI_BASELINE_VERSION, nullptr, nullptr,
         setGateRow(SetGate::SelfUpdateOnly),
         [](Set& set, const QString& value, Run& run) { return set.setBaselineVersion(value, run.request); },
         nullptr},
    };
    // clang-format on
    return {std::begin(rows), std::end(rows)};
}

QString pageMemberOf(const SetKeyRow& row)
{
    // Rows with an inner field are reported as member, a dot, then the inner name. The other rows
    // use the member alone.
    return row.inner ? *row.member + QLatin1Char('.') + *row.inner : *row.member;
}

const SetKeyRow* setKeyRow(int key)
{
    // A linear scan of the table in its order: the first row with the key wins, and nullptr means
    // no row has it.
    for (const SetKeyRow& row : setKeyRows()) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

const SetKeyRow* setKeyRowOfWord(const QString& word, bool withInternal)
{
    for (const SetKeyRow& row : setKeyRows()) {
        // A case-sensitive, exact match against the row's upper-case word. Internal rows are
        // skipped unless withInternal is true, so the command line cannot reach them by name.
        if ((withInternal || !row.internal) && word == QLatin1String(row.word))
            return &row;
    }
    return nullptr;
}
