#include "setkeys.h"

#include <iterator>

#include "hintent.h"
#include "orvtoolsconstants.h"

namespace {
// The reboot options' setter takes one of its three values at a time.
const int NO_REBOOT_DELAY = -1;

int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}
}  // namespace

SetKeyRows setKeyRows()
{
    using Set = CSetCommandExecutor;
    using Run = CSetCommandExecutor::Run;
    const QString* const agent = &ORVTOOLS_NS;
    const QString* const request = &ORVTOOLS_SETTINGS_NS;
    // clang-format off
    static const SetKeyRow rows[] = {
        {KEY_POLLINGINTERVALINMINUTES, "POLLINGINTERVALINMINUTES", false, agent, "PollingIntervalInMinutes",
         pollingIntervalRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setPollingInterval(asNumber(value), run.agent, run.agentText); },
         "PollingIntervalInMinutes"},
        {KEY_MODE, "MODE", false, agent, "Mode", modeRule, &Set::gateMode,
         [](Set& set, const QString& value, Run& run) {
             run.modeGiven = true;
             return set.setMode(value, run.agent, run.agentText, run.registerService, run.deregisterService); },
         "Mode"},
        {KEY_STAGINGDIRECTORY, "STAGINGDIRECTORY", false, agent, "StagingDirectory", stagingDirectoryRule,
         &Set::gateStagingDirectory,
         [](Set& set, const QString& value, Run& run) { return set.applyStagingDirectory(value, run); },
         "StagingDirectory"},
        {KEY_FORCE, "FORCE", false, request, "InstallationOptions", forceValueRule, &Set::gateForceOptions,
         [](Set& set, const QString& value, Run& run) {
             return set.setInstallationOptions(value, run.request, run.requestText); },
         "ForceOptions"},
        {KEY_IGNOREWARNINGS, "IGNOREWARNINGS", false, request, "IgnoreWarnings", trueFalseRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setIgnoreWarnings(value, run.request, run.requestText); },
         "IgnoreWarnings"},
        {KEY_OPTIONALCOMPONENTS, "OPTIONALCOMPONENTS", false, request, "OptionalComponents", optionalComponentsRule,
         &Set::gateOptionalComponents,
         [](Set& set, const QString& value, Run& run) {
             return set.setOptionalComponents(value, run.request, run.requestText); },
         "OptionalComponents"},
        {KEY_REBOOTALLOWED, "REBOOTALLOWED", false, request, "RebootOptions.Action", rebootAllowedRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setRebootOptions(value, QString(), NO_REBOOT_DELAY, run.request, run.requestText); },
         "RebootAllowed"},
        {KEY_REBOOTMESSAGE, "REBOOTMESSAGE", false, request, "RebootOptions.RebootMessage", rebootMessageRule,
         &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setRebootOptions(QString(), value, NO_REBOOT_DELAY, run.request, run.requestText); },
         "RebootMessage"},
        {KEY_REBOOTDELAY, "REBOOTDELAY", false, request, "RebootOptions.DelaySeconds", rebootDelayRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setRebootOptions(QString(), QString(), asNumber(value), run.request, run.requestText); },
         "RebootDelay"},
        {KEY_BASELINEURI, "BASELINEURI", false, request, "UriBaseline", baselineUriRule, &Set::gateBaselineUri,
         [](Set& set, const QString& value, Run& run) {
             return set.setUriBaseline(value, run.request, run.requestText, run.makePending); },
         "Baseline URI"},
        {KEY_SAVELOGS, "SAVELOGS", false, request, "SaveLogs", trueFalseRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setSaveLogs(value, run.request, run.requestText); },
         "SaveLogs"},
        // A request setting, reported with the agent's.
        {KEY_STAGERETRYCOUNT, "STAGERETRYCOUNT", false, request, "StageRetryCount", stageRetryCountRule,
         &Set::gateNotStaging,
         [](Set& set, const QString& value, Run& run) {
             return set.setStageRetryCount(asNumber(value), run.request, run.agentText); },
         "StageRetryCount"},
        {KEY_TPMBYPASSFLAG, "TPMBYPASSFLAG", false, request, "TpmByPassFlag", trueFalseRule, &Set::gateOpen,
         [](Set& set, const QString& value, Run& run) {
             return set.setTpmByPassFlag(value, run.request, run.requestText); },
         "TpmByPassFlag"},
        // The internal keys: no text; the namespace's validity rules judge the values at the write.
        {KEY_OPERATIONREQUESTOR, "OPERATIONREQUESTOR", true, agent, "OperationRequestor", nullptr,
         &Set::gateSelfUpdate,
         [](Set& set, const QString& value, Run& run) { return set.setOperationRequestor(value, run.agent); },
         nullptr},
        {KEY_ISSELFUPDATE, "ISSELFUPDATE", true, agent, "IsSelfUpdate", nullptr, &Set::gateSelfUpdate,
         [](Set& set, const QString& value, Run& run) { return set.setIsSelfUpdate(value, run.agent); },
         nullptr},
        {KEY_ORVMAVOPID, "ORVMAVOPID", true, agent, "ORVMAVOPID", nullptr, &Set::gateSelfUpdate,
         [](Set& set, const QString& value, Run& run) { return set.setORVMAVOPID(value, run.agent); },
         nullptr},
        {KEY_REQUESTSTATUS, "REQUESTSTATUS", true, request, "RequestStatus", nullptr, &Set::gateSelfUpdate,
         [](Set& set, const QString& value, Run& run) { return set.setRequestStatus(value, run.request); },
         nullptr},
        {KEY_BASELINEVERSION, "BASELINEVERSION", true, request, "UriBaselineVersion", nullptr, &Set::gateSelfUpdate,
         [](Set& set, const QString& value, Run& run) { return set.setBaselineVersion(value, run.request); },
         nullptr},
    };
    // clang-format on
    return {std::begin(rows), std::end(rows)};
}

const SetKeyRow* setKeyRow(int key)
{
    for (const SetKeyRow& row : setKeyRows()) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

const SetKeyRow* setKeyRowOfWord(const QString& word, bool withInternal)
{
    for (const SetKeyRow& row : setKeyRows()) {
        if ((withInternal || !row.internal) && word == QLatin1String(row.word))
            return &row;
    }
    return nullptr;
}
