#include "orvtoolssettingsns.h"

#include "deploystatus.h"
#include "global.h"
#include "logmask.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "pagefault.h"
#include "setvaluerules.h"

#include <QStringList>

#include <limits>

static const char kOrvLogSource[] = "src/orvtoolssettingsns";

namespace {

bool isOneOf(const QString& value, const QStringList& allowed)
{
    return allowed.contains(value, Qt::CaseInsensitive);
}

bool isBaselineUri(QString& value)
{
    return baselineUriRule(value);
}

bool isRequestStatus(QString& value)
{
    return isKnownDeployStatus(value);
}

bool isOperationMode(QString& value)
{
    return isOneOf(value, {SETTINGS_OPERATION_MODE_OFFLINE, SETTINGS_OPERATION_MODE_ONLINE});
}

// Its length only: a message that another writer stored with a character SET refuses must not
// make the whole request unreadable. ACTIVATE, the export and the backups use it with each such
// character as a blank (withUnprintableBlanked).
bool isRebootMessage(QString& value)
{
    return value.size() <= LONGEST_REBOOT_MESSAGE;
}

bool isRebootAction(QString& value)
{
    return isOneOf(value, {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("If-Needed")});
}

// One text member and its rule, with what is logged when the member is missing and when the rule
// refuses its value ("%1" the value), and the rule as the page's fault names it.
struct TextRule {
    const QString* key;
    const char* missing;
    const char* invalid;
    bool (*accepts)(QString& value);
    bool secret;  // the value may hold credentials: logged masked
    const char* rule;
};

const TextRule kRequestRules[] = {
    {&SETTINGS_URI_BASELINE, "Unable to find Baseline uri in orvzelt settings namespace",
     "Baseline uri value %1 is invalid", isBaselineUri, true, "is no http or https address of an .iso image"},
    {&SETTINGS_ADDITIONAL_BASELINE, "Unable to find Additional Baseline uri in orvzelt settings namespace",
     "Additional Baseline uri value %1 is invalid", isBaselineUri, true,
     "is no http or https address of an .iso image"},
    {&SETTINGS_REQUEST_STATUS, "Unable to find request status in orvzelt settings namespace",
     "Request Status value %1 is invalid", isRequestStatus, false, "names none of the request's states"},
    {&SETTINGS_OPERATION_MODE, "Unable to find Operation Mode in orvzelt settings namespace",
     "Operation Mode value %1 is invalid", isOperationMode, false, "is neither \"Offline\" nor \"Online\""},
};

const TextRule kRebootRules[] = {
    {&REBOOT_OPTION_MESSAGE, "Unable to find reboot message in orvzelt settings namespace",
     "Reboot message value %1 is invalid", isRebootMessage, false, "is longer than 256 characters"},
    {&REBOOT_OPTION_ACTION, "Unable to find reboot action in orvzelt settings namespace",
     "Reboot action value %1 is invalid", isRebootAction, false, "is none of \"Yes\", \"No\" and \"If-Needed\""},
};

// The value as a fault shows it: quoted, escaped, an address's credentials masked.
QString shownFaultValue(const QString& value, bool secret)
{
    return QLatin1Char('"') + shownValue(secret ? CGlobal::redactSecrets(maskAddressValue(value)) : value)
           + QLatin1Char('"');
}

// The first fault found on a member other than `besides` (empty: every member counts).
struct FirstFault {
    QString besides;
    std::optional<PageFault> fault;
    void found(const PageFault& broken)
    {
        if (!fault && broken.member != besides)
            fault = broken;
    }
};

// Every rule is checked and each fault logged; the first fault is kept in `first`. `prefix` names
// the object the members lie in ("RebootOptions.").
template <std::size_t N>
void checkTextMembers(const CHIntent& node, const TextRule (&rules)[N], const QString& prefix,
                      FirstFault& first)
{
    for (const TextRule& rule : rules) {
        bool ok = false;
        QString value = node.gs(*rule.key, ok);
        if (!ok) {
            ORVLOG(LOGTYPE_INFO, QLatin1String(rule.missing));
            first.found(PageFault{prefix + *rule.key, QString(), false, QString()});
        } else if (!rule.accepts(value)) {
            ORVLOG(LOGTYPE_INFO, QString::fromLatin1(rule.invalid)
                                     .arg(shownValue(rule.secret ? CGlobal::redactSecrets(maskAddressValue(value))
                                                                 : value)));
            first.found(PageFault{prefix + *rule.key, shownFaultValue(value, rule.secret), true,
                                  QString::fromLatin1(rule.rule)});
        }
    }
}

// A number member from `lowest` to `highest`, else it breaks `rule`: a text that is no number
// ("abc") reads as 0, as the log says, and is told as it was answered. `logged` names it in the log
// ("Reboot delay").
void checkRangedInteger(const CHIntent& node, const QString& key, const QString& member, int lowest, int highest,
                        const QString& rule, const char* logged, FirstFault& first)
{
    bool ok = false;
    const int read = node.gi(key, ok);
    const QString answered = answeredValue(node, key);
    const PageFault broken{member, answered, true, rule};
    if (!ok) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Unable to find %1 in orvzelt settings namespace").arg(QString::fromLatin1(logged).toLower()));
        first.found(answered.isEmpty() ? PageFault{member, QString(), false, QString()} : broken);
        return;
    }
    if (!integerMember(node, key) || read < lowest || read > highest) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("%1 value %2 is invalid").arg(QLatin1String(logged)).arg(read));
        first.found(broken);
    }
}

void checkRebootDelay(const CHIntent& rebootOptions, FirstFault& first)
{
    checkRangedInteger(rebootOptions, REBOOT_OPTION_DELAY_SECONDS,
                       SETTINGS_REBOOT_OPTIONS + QLatin1Char('.') + REBOOT_OPTION_DELAY_SECONDS,
                       SHORTEST_REBOOT_DELAY_SECONDS, LONGEST_REBOOT_DELAY_SECONDS,
                       QStringLiteral("is not a number of seconds from %1 to %2")
                           .arg(SHORTEST_REBOOT_DELAY_SECONDS)
                           .arg(LONGEST_REBOOT_DELAY_SECONDS),
                       "Reboot delay", first);
}

// The request's members that the commands read as they are, checked only where present (a page of
// an earlier version may lack them): a flag must be true or false, the retries a number (a count
// out of SET's range is taken as no retry, or as ten).
void checkReadMembers(const CHIntent& page, FirstFault& first)
{
    for (const QString* flag : {&SETTINGS_IGNORE_WARNINGS, &SETTINGS_SAVE_LOGS, &SETTINGS_TPM_BYPASS_FLAG}) {
        const int type = page.type(*flag);
        if (type == 0 || type == CHIntent::Bool)
            continue;
        const QString answered = answeredValue(page, *flag);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("%1 value %2 is invalid").arg(*flag, answered));
        first.found(PageFault{*flag, answered, true, QStringLiteral("is not true or false")});
    }
    if (page.type(SETTINGS_STAGE_RETRY_COUNT) != 0)
        checkRangedInteger(page, SETTINGS_STAGE_RETRY_COUNT, SETTINGS_STAGE_RETRY_COUNT, std::numeric_limits<int>::min(),
                           std::numeric_limits<int>::max(), QStringLiteral("is not a number"), "StageRetryCount", first);
}

}  // namespace

CORVToolsSettingsNS::CORVToolsSettingsNS() : CHIntentInheritor(QStringLiteral("CORVToolsSettingsNS")) {}

CORVToolsSettingsNS::CORVToolsSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CORVToolsSettingsNS* CORVToolsSettingsNS::clone() const
{
    return new CORVToolsSettingsNS(*this);
}

CORVToolsSettingsNS* CORVToolsSettingsNS::instance() const
{
    return new CORVToolsSettingsNS();
}

std::optional<PageFault> CORVToolsSettingsNS::fault(const QString& besides) const
{
    FirstFault first{besides, std::nullopt};
    checkTextMembers(*this, kRequestRules, QString(), first);
    checkReadMembers(*this, first);
    bool ok = false;
    const QSharedPointer<CHIntent> rebootOptions = gh(SETTINGS_REBOOT_OPTIONS, ok);
    if (!ok || !rebootOptions) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find reboot options in orvzelt settings namespace"));
        first.found({SETTINGS_REBOOT_OPTIONS, QString(), false, QString()});
        return first.fault;
    }
    checkRebootDelay(*rebootOptions, first);
    checkTextMembers(*rebootOptions, kRebootRules, SETTINGS_REBOOT_OPTIONS + QLatin1Char('.'), first);
    return first.fault;
}

bool CORVToolsSettingsNS::isValid() const
{
    return !fault();
}
