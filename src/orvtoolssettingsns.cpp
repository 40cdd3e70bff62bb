/*
 * Validates one settings namespace. It checks two baseline URIs, the request status and the
 * operation mode, then a nested reboot-options group that holds a delay, a message and an action.
 * A failed check logs the problem and clears the result, but the checks go on, so one call reports
 * every bad or missing value. The only early exit is a missing reboot-options group, because the
 * last three checks read from it. clone() keeps the current node's contents, while instance()
 * makes an empty one under the default class name.
 */
#include "orvtoolssettingsns.h"

#include "command.h"
#include "deploystatus.h"
#include "global.h"

#include <QStringList>

static const char kOrvLogSource[] = "src/orvtoolssettingsns";

namespace {

// Case-insensitive membership test, so "online" or "IF-NEEDED" pass against the lists in
// isValid().
bool isOneOf(const QString& value, const QStringList& allowed)
{
    return allowed.contains(value, Qt::CaseInsensitive);
}

}  // namespace

// The default node carries the class name as its name.
CORVToolsSettingsNS::CORVToolsSettingsNS() : CHIntentInheritor(QStringLiteral("CORVToolsSettingsNS")) {}

// Built from a base-class node, so any base-class value can be turned into this type.
CORVToolsSettingsNS::CORVToolsSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

// Copies this node through the base-class copy constructor.
CORVToolsSettingsNS* CORVToolsSettingsNS::clone() const
{
    return new CORVToolsSettingsNS(*this);
}

// Unlike clone(), this drops every member and gives a new, default-named node.
CORVToolsSettingsNS* CORVToolsSettingsNS::instance() const
{
    return new CORVToolsSettingsNS();
}

bool CORVToolsSettingsNS::isValid() const
{
    // Built once, on the first call, and shared by later calls. The comparison is
    // case-insensitive, so the spelling here only fixes the accepted words.
    static const QStringList operationModes{QStringLiteral("Offline"), QStringLiteral("Online")};
    static const QStringList rebootActions{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("If-Needed")};

    // `valid` gathers the result of every check. `ok` is reused and reset by each lookup.
    bool valid = true;
    bool ok = false;

    QString baseline = gs(QStringLiteral("UriBaseline"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find Baseline uri in orvzelt settings namespace"));
        valid = false;
    } else if (!CCommand::validateValuesSetCommandParam(KEY_BASELINEURI, baseline)) {
        // The URI goes through CGlobal::redactSecrets before it reaches the log.
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Baseline uri value %1 is invalid").arg(CGlobal::redactSecrets(baseline)));
        valid = false;
    }

    QString additionalBaseline = gs(QStringLiteral("AdditionalBaseline"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find Additional Baseline uri in orvzelt settings namespace"));
        valid = false;
    } else if (!CCommand::validateValuesSetCommandParam(KEY_BASELINEURI, additionalBaseline)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Additional Baseline uri value %1 is invalid")
                                     .arg(CGlobal::redactSecrets(additionalBaseline)));
        valid = false;
    }

    const QString requestStatus = gs(QStringLiteral("RequestStatus"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find request status in orvzelt settings namespace"));
        valid = false;
    } else if (!isKnownDeployStatus(requestStatus)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Request Status value %1 is invalid").arg(requestStatus));
        valid = false;
    }

    const QString operationMode = gs(QStringLiteral("OperationMode"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find Operation Mode in orvzelt settings namespace"));
        valid = false;
    } else if (!isOneOf(operationMode, operationModes)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Operation Mode value %1 is invalid").arg(operationMode));
        valid = false;
    }

    // Both a false `ok` and a null pointer count as missing. This is the only check that returns
    // at once, because the delay, message and action below are read through rebootOptions.
    const QSharedPointer<CHIntent> rebootOptions = gh(QStringLiteral("RebootOptions"), ok);
    if (!ok || !rebootOptions) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find reboot options in orvzelt settings namespace"));
        return false;
    }

    const int delay = rebootOptions->gi(QStringLiteral("DelaySeconds"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find reboot delay in orvzelt settings namespace"));
        valid = false;
    } else if (delay < 60 || delay > 3600) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
        valid = false;
    }

    QString message = rebootOptions->gs(QStringLiteral("RebootMessage"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find reboot message in orvzelt settings namespace"));
        valid = false;
    } else if (!CCommand::validateValuesSetCommandParam(KEY_REBOOTMESSAGE, message)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reboot message value %1 is invalid").arg(message));
        valid = false;
    }

    const QString action = rebootOptions->gs(QStringLiteral("Action"), ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find reboot action in orvzelt settings namespace"));
        valid = false;
    } else if (!isOneOf(action, rebootActions)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Reboot action value %1 is invalid").arg(action));
        valid = false;
    }

    return valid;
}
