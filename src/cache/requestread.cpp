/*
 * Reads the agent's request from the "Settings" and agent pages into RequestStateFacts and
 * RequestFacts, and the appliance's page into ApplianceFacts. readRequest loads "Settings" first
 * and the agent page only when that succeeds, so a failure names exactly one unread page. Each
 * result is either the facts or a RequestUnread, and unreadPage and unreadText turn a failed load
 * into a reason and a message. The members used to decide a step are copied out when the page is
 * read, while rarer ones are read later from the stored page copy. Many of these later reads throw
 * on a type mismatch. DecidedRequest and requestDifference compare the request a step decided on
 * with the one found later.
 */
#include "requestread.h"

#include <stdexcept>
#include <utility>

#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "setvaluerules.h"

static const char kOrvLogSource[] = "src/requestread";

namespace {

// A member of a page read with its typed getter after its type is checked: absent or of another
// type throws, as every member read of the cache does.
template <class T>
T typedMember(const CHIntent& page, const QString& member, int type, T (CHIntent::*get)(QString, bool&) const)
{
    // An absent member also fails this check, so it throws instead of returning a default value.
    if (page.type(member) != type)
        throw std::runtime_error(
            CGlobal::toCString(QStringLiteral("Type mismatch when reading field %1 from Zirm").arg(member)).toStdString());
    bool ok = false;
    // The getter's ok flag is not looked at, because the type check above has already passed.
    return (page.*get)(member, ok);
}

QSharedPointer<CHIntent> objectOf(const CHIntent& page, const QString& member)
{
    bool ok = false;
    const QSharedPointer<CHIntent> object = page.gh(member, ok);
    // The caller receives a clone, or a null pointer when the member is absent, so changing it
    // leaves the stored page copy as it was.
    return object ? QSharedPointer<CHIntent>(object->clone()) : QSharedPointer<CHIntent>();
}

// Loads `ns` (past the cache when asked); OK or the unread answer, logged.
std::optional<RequestUnread> loadPage(CKVRInterface& cache, const QString& ns, RequestReadFrom from)
{
    // Dropping the cached copy first makes the initialize below load the page again from the
    // controller.
    if (from == RequestReadFrom::Controller)
        cache.unInitialize(ns);
    const RetCode read = cache.initialize(ns);
    if (read == OK)
        return std::nullopt;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The page \"%1\" could not be read (code %2)\n").arg(ns).arg(static_cast<int>(read)));
    return unreadPage(cache, ns, read);
}

RequestStateFacts stateFactsOf(const CORVToolsSettingsNS& page)
{
    RequestStateFacts facts;
    bool ok = false;
    // These reads ignore ok, so a missing member gives whatever gs returns, and they never throw.
    facts.state = page.gs(SETTINGS_REQUEST_STATUS, ok);
    facts.baseline = page.gs(SETTINGS_URI_BASELINE, ok);
    facts.operationMode = page.gs(SETTINGS_OPERATION_MODE, ok);
    // The whole page is kept so that the getters below can read the rarer members later.
    facts.settingsPage = page;
    return facts;
}

// `faulty`: the member a page read with its fault taken (CKVRInterface::takeFault) breaks; of
// another type, it reads as its type's empty value, since the SET that took it writes it anew.
RequestFacts factsOf(const RequestStateFacts& state, const CORVToolsNS& page, const QString& faulty)
{
    const auto typedMember = [&page, &faulty](const QString& member, int type, auto get) {
        using T = decltype((page.*get)(member, std::declval<bool&>()));
        // Only the member whose fault was taken escapes the throw: if it has the wrong type, it
        // reads as T(), for example 0 for a number, false for a bool or an empty string.
        return member == faulty && page.type(member) != type ? T() : ::typedMember(page, member, type, get);
    };
    RequestFacts facts;
    // This fills only the RequestStateFacts part of facts, copied from state; the agent page
    // members follow.
    static_cast<RequestStateFacts&>(facts) = state;
    bool ok = false;
    // A missing engine pid leaves enginePid at its default instead of throwing.
    if (page.hasMember(ORVTOOLS_ORVMAVO_PID))
        facts.enginePid = typedMember(ORVTOOLS_ORVMAVO_PID, CHIntent::LongLong, &CHIntent::gi);
    facts.selfUpdate = typedMember(ORVTOOLS_IS_SELF_UPDATE, CHIntent::Bool, &CHIntent::gb);
    // Told apart by its readers (a boot record that is no time stamp counts as a boot long ago only
    // where it was read), so never a reason to fail the whole read.
    facts.lastBootUptime = page.type(ORVTOOLS_LAST_BOOT_UPTIME) == CHIntent::String
                               ? page.gs(ORVTOOLS_LAST_BOOT_UPTIME, ok)
                               : QString();
    // The page's rules hold these; of another type they throw, as the cache's getters do.
    facts.stagingDirectory = typedMember(ORVTOOLS_STAGING_DIRECTORY, CHIntent::String, &CHIntent::gs);
    facts.mode = typedMember(ORVTOOLS_MODE, CHIntent::String, &CHIntent::gs);
    facts.requestor = typedMember(ORVTOOLS_OPERATION_REQUESTOR, CHIntent::String, &CHIntent::gs);
    facts.pollingInterval =
        typedMember(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, CHIntent::LongLong, &CHIntent::gi);
    facts.agentPage = page;
    return facts;
}

}  // namespace

QString RequestStateFacts::baselineVersion() const
{
    // Each of these getters reads the stored "Settings" copy when called, and throws if the member
    // is absent or of another type.
    return typedMember(settingsPage, SETTINGS_URI_BASELINE_VERSION, CHIntent::String, &CHIntent::gs);
}

QString RequestStateFacts::messageId() const
{
    return typedMember(settingsPage, SETTINGS_MESSAGE_ID, CHIntent::String, &CHIntent::gs);
}

bool RequestStateFacts::saveLogs() const
{
    return typedMember(settingsPage, SETTINGS_SAVE_LOGS, CHIntent::Bool, &CHIntent::gb);
}

bool RequestStateFacts::ignoreWarnings() const
{
    return typedMember(settingsPage, SETTINGS_IGNORE_WARNINGS, CHIntent::Bool, &CHIntent::gb);
}

bool RequestStateFacts::tpmBypass() const
{
    return typedMember(settingsPage, SETTINGS_TPM_BYPASS_FLAG, CHIntent::Bool, &CHIntent::gb);
}

int RequestStateFacts::stageRetryCount() const
{
    return typedMember(settingsPage, SETTINGS_STAGE_RETRY_COUNT, CHIntent::LongLong, &CHIntent::gi);
}

int RequestStateFacts::stageRetryDelay() const
{
    return typedMember(settingsPage, SETTINGS_STAGE_RETRY_DELAY, CHIntent::LongLong, &CHIntent::gi);
}

QSharedPointer<CHIntent> RequestStateFacts::installationOptions() const
{
    // These give the caller its own copy of the sub-object, or null when the page lacks it.
    return objectOf(settingsPage, SETTINGS_INSTALLATION_OPTIONS);
}

QSharedPointer<CHIntent> RequestStateFacts::optionalComponents() const
{
    return objectOf(settingsPage, SETTINGS_OPTIONAL_COMPONENTS);
}

QSharedPointer<CHIntent> RequestStateFacts::rebootOptions() const
{
    return objectOf(settingsPage, SETTINGS_REBOOT_OPTIONS);
}

QSharedPointer<CHIntent> RequestStateFacts::schedule() const
{
    return objectOf(settingsPage, SETTINGS_SCHEDULE);
}

QString RequestFacts::bootRecord() const
{
    // Unlike lastBootUptime, which falls back to empty, this read throws when the member is not a
    // string.
    return typedMember(agentPage, ORVTOOLS_LAST_BOOT_UPTIME, CHIntent::String, &CHIntent::gs);
}

QString RequestFacts::serviceState() const
{
    return typedMember(agentPage, ORVTOOLS_SERVICE_STATE, CHIntent::String, &CHIntent::gs);
}

bool RequestFacts::fromAppliance() const
{
    return CGlobal::sameWord(requestor, ORVTOOLS_REQUESTOR_APPLIANCE);
}

CRequestStateRead readRequestState(CKVRInterface& cache, RequestReadFrom from)
{
    // A failed load returns its RequestUnread, and the agent page is not touched.
    if (const std::optional<RequestUnread> unread = loadPage(cache, ORVTOOLS_SETTINGS_NS, from))
        return CRequestStateRead::unread(*unread);
    return CRequestStateRead::of(stateFactsOf(cache.getORVToolsSettingsNS()));
}

CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom from)
{
    // With one source for both pages, both come from the controller or both from the cache.
    return readRequest(cache, from, from);
}

CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom settingsFrom, RequestReadFrom agentFrom)
{
    return readRequestState(cache, settingsFrom)
        .visit(
            [&cache, agentFrom](const RequestStateFacts& state) {
                // The agent page is loaded only after "Settings" succeeded, so an unread agent
                // page shows the settings page did load; CPagesHold::readRequest relies on that.
                if (const std::optional<RequestUnread> unread = loadPage(cache, ORVTOOLS_NS, agentFrom))
                    return CRequestRead::unread(*unread);
                // The taken fault's member lets factsOf accept a wrongly typed value for that
                // member alone.
                const std::optional<PageFault> taken = cache.takenFault(ORVTOOLS_NS);
                return CRequestRead::of(factsOf(state, cache.getORVToolsNS(), taken ? taken->member : QString()));
            },
            [](const RequestUnread& unread) { return CRequestRead::unread(unread); });
}

CAgentPageRead readAgentPage(CKVRInterface& cache, RequestReadFrom from)
{
    if (const std::optional<RequestUnread> unread = loadPage(cache, ORVTOOLS_NS, from))
        return CAgentPageRead::unread(*unread);
    return CAgentPageRead::of(cache.getORVToolsNS());
}

RequestUnread unreadPage(const CKVRInterface& cache, const QString& page, RetCode code)
{
    RequestUnread unread{page, code};
    // A page with a recorded fault is reported as BrokenRule with that fault; otherwise the reason
    // stays as constructed, with only page and code.
    if (const std::optional<PageFault> fault = cache.pageFault(page)) {
        unread.why = RequestUnread::Why::BrokenRule;
        unread.fault = *fault;
    }
    return unread;
}

QString unreadText(const RequestUnread& unread)
{
    switch (unread.why) {
    case RequestUnread::Why::LockNotHad:
        return unread.lockRefusal;
    case RequestUnread::Why::BrokenRule: {
        // The controller answers; the page itself is the answer, with the one command that mends it.
        const QString mend = mendingCommand(unread.fault.member);
        // When no single command mends the member, the user is told to correct it on the
        // controller instead.
        if (mend.isEmpty())
            return QStringLiteral("The controller's page \"%1\" holds %2. Nothing was changed; correct that member "
                                  "of the page on the controller, then run the command again.")
                .arg(unread.page, unread.fault.text());
        return QStringLiteral("The controller's page \"%1\" holds %2: set it with %3. Nothing was changed.")
            .arg(unread.page, unread.fault.text(), mend);
    }
    case RequestUnread::Why::NoAnswer:
        break;
    }
    return QStringLiteral("The request could not be read: the controller's page \"%1\" did not answer a valid copy "
                          "(code %2). Nothing was changed; run the command again once the controller answers.")
        .arg(unread.page)
        .arg(static_cast<int>(unread.code));
}

QString ApplianceFacts::takenOverBaseline() const
{
    // The rule gets a copy of the URI, and that copy is returned when the rule accepts it;
    // otherwise the result is "None".
    QString baseline = request.baselineUri;
    return baselineUriRule(baseline) ? baseline : QStringLiteral("None");
}

QString ApplianceFacts::takenOverMode() const
{
    // Only the install type "FirmwareOnlyOffline" maps to offline; every other value, including
    // empty, maps to online.
    return CGlobal::sameWord(request.installType, QStringLiteral("FirmwareOnlyOffline")) ? SETTINGS_OPERATION_MODE_OFFLINE
                                                                                         : SETTINGS_OPERATION_MODE_ONLINE;
}

ApplianceFacts ApplianceFacts::of(const COperatingSystemSettingsNS& page)
{
    ApplianceFacts facts;
    bool ok = false;
    facts.request.baselineUri = page.gs(SERVER_BASELINE_URI, ok);
    facts.request.installType = page.gs(SERVER_INSTALL_TYPE, ok);
    facts.request.forceInstall = page.gb(SERVER_FORCE_INSTALL, ok);
    // state and hasState are set only when SERVER_INSTALL_STATE reads as an object; otherwise
    // hasState keeps its default.
    const QSharedPointer<CHIntent> installState = page.gh(SERVER_INSTALL_STATE, ok);
    if (ok && installState)
        facts.state = installState->gs(SERVER_STATE, facts.hasState);
    facts.page = page;
    return facts;
}

// ---- the request a step decided on --------------------------------------------------------------

DecidedRequest DecidedRequest::of(const RequestFacts& facts)
{
    bool ok = false;
    // The baseline version is read here without a type check, unlike baselineVersion(), so
    // building a DecidedRequest never throws on it; the appliance part of the identity is not set
    // here.
    return {facts.state,
            {facts.baseline, facts.settingsPage.gs(SETTINGS_URI_BASELINE_VERSION, ok), facts.requestor},
            facts.stagingDirectory,
            facts.enginePid};
}

bool sameRequest(const DecidedRequest& decided, const DecidedRequest& found)
{
    // Requests are the same exactly when requestDifference finds nothing to report.
    return requestDifference(decided, found).isEmpty();
}

QString requestDifference(const DecidedRequest& decided, const DecidedRequest& found)
{
    QStringList differences;
    const auto differs = [&differences](const QString& member, const QString& was, const QString& is) {
        // Each line shows the found value first and the expected value second, both masked and
        // redacted: decided state "A" and found "B" give "<status member>" reads "B" where "A" was
        // expected.
        differences << QStringLiteral("\"%1\" reads \"%2\" where \"%3\" was expected")
                           .arg(member, shownValue(CGlobal::redactSecrets(maskAddressValue(is))),
                                shownValue(CGlobal::redactSecrets(maskAddressValue(was))));
    };
    if (!CGlobal::sameWord(decided.state, found.state))
        differs(SETTINGS_REQUEST_STATUS, decided.state, found.state);
    const RequestIdentity& was = decided.identity;
    const RequestIdentity& is = found.identity;
    if (was.baseline != is.baseline)
        differs(SETTINGS_URI_BASELINE, was.baseline, is.baseline);
    if (was.baselineVersion != is.baselineVersion)
        differs(SETTINGS_URI_BASELINE_VERSION, was.baselineVersion, is.baselineVersion);
    if (!CGlobal::sameWord(was.requestor, is.requestor))
        differs(ORVTOOLS_OPERATION_REQUESTOR, was.requestor, is.requestor);
    // The appliance's request is compared only when both sides carry one, and each of its
    // differing members gets a line.
    if (was.appliance && is.appliance && !sameApplianceRequest(*was.appliance, *is.appliance)) {
        const ApplianceRequest& asked = *was.appliance;
        const ApplianceRequest& now = *is.appliance;
        if (asked.baselineUri != now.baselineUri)
            differs(SERVER_BASELINE_URI, asked.baselineUri, now.baselineUri);
        if (!CGlobal::sameWord(asked.installType, now.installType))
            differs(SERVER_INSTALL_TYPE, asked.installType, now.installType);
        if (asked.forceInstall != now.forceInstall)
            differs(SERVER_FORCE_INSTALL, asked.forceInstall ? QStringLiteral("true") : QStringLiteral("false"),
                    now.forceInstall ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // The staging directory and engine pid are compared exactly; the pid is printed as a number,
    // so 0 shows as "0".
    if (decided.stagingDirectory != found.stagingDirectory)
        differs(ORVTOOLS_STAGING_DIRECTORY, decided.stagingDirectory, found.stagingDirectory);
    if (decided.enginePid != found.enginePid)
        differs(ORVTOOLS_ORVMAVO_PID, QString::number(decided.enginePid), QString::number(found.enginePid));
    // An empty result means no differences, and several differences are joined with commas.
    return differences.join(QStringLiteral(", "));
}
