/*
 * Checks the ORV tools namespace. fault() reads the polling interval, staging directory, mode and
 * operation requestor in that order, logs each problem it finds, and returns the first PageFault
 * that is not on the excluded member. isValid() holds only when fault() returns nothing. clone and
 * instance copy or default-construct the object through CHIntentInheritor. The anonymous helpers
 * build the rule text and the quoted value that a fault shows.
 */
#include "orvtoolsns.h"

#include "global.h"
#include "orvtoolsmembers.h"
#include "outsidevalues.h"
#include "setvaluerules.h"

static const char kOrvLogSource[] = "src/orvtoolsns";

CORVToolsNS::CORVToolsNS() : CHIntentInheritor(QStringLiteral("CORVToolsNS")) {}

CORVToolsNS::CORVToolsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CORVToolsNS* CORVToolsNS::clone() const
{
    return new CORVToolsNS(*this);
}

CORVToolsNS* CORVToolsNS::instance() const
{
    return new CORVToolsNS();
}

namespace {
// Rule text for a polling-interval fault, with the shortest and then the longest limit filled in.
QString intervalRule()
{
    return QStringLiteral("is not a number of minutes from %1 to %2")
        .arg(SHORTEST_POLLING_INTERVAL_MINUTES)
        .arg(LONGEST_POLLING_INTERVAL_MINUTES);
}

// Wraps shownValue's rendering in double quotes, the same form answeredValue gives a text member.
QString quoted(const QString& value)
{
    return QLatin1Char('"') + shownValue(value) + QLatin1Char('"');
}
}  // namespace

// A fault on `besides` is still logged but never returned, so a caller can ask whether anything
// other than that one member is broken.
std::optional<PageFault> CORVToolsNS::fault(const QString& besides) const
{
    std::optional<PageFault> first;
    // Every rule is checked and each fault logged; the first is the answer.
    const auto found = [&first, &besides](const PageFault& fault, const QString& logged) {
        // An empty `logged` writes no log entry; the requestor checks rely on this.
        if (!logged.isEmpty())
            ORVLOG(LOGTYPE_INFO, logged);
        // Once `first` is set, later faults are only logged, so the order of the checks below
        // decides which fault is returned.
        if (!first && fault.member != besides)
            first = fault;
    };
    bool ok = false;
    // A text that is no number ("ten") reads as 0, as the log says; it is told as it was answered.
    const int interval = gi(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, ok);
    const QString answered = answeredValue(*this, ORVTOOLS_POLLING_INTERVAL_IN_MINUTES);
    // Empty for a value that is not integer-like, such as the text "12x" or an object, so that
    // value fails even when gi reported ok.
    const std::optional<int> number = integerMember(*this, ORVTOOLS_POLLING_INTERVAL_IN_MINUTES);
    if (!ok) {
        // Nothing answered means the member is absent: the fault then carries no value and is
        // flagged false. Otherwise it carries the value as answered, together with the interval
        // rule.
        found(answered.isEmpty() ? PageFault{ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, QString(), false, QString()}
                                 : PageFault{ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, answered, true, intervalRule()},
              QStringLiteral("Unable to find polling interval in orvzelt settings namespace"));
    } else if (!number || interval < SHORTEST_POLLING_INTERVAL_MINUTES || interval > LONGEST_POLLING_INTERVAL_MINUTES) {
        // Both limits are inclusive, so a value equal to either limit passes.
        found({ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, answered, true, intervalRule()},
              QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
    }

    QString stagingDirectory = gs(ORVTOOLS_STAGING_DIRECTORY, ok);
    if (!ok) {
        found({ORVTOOLS_STAGING_DIRECTORY, QString(), false, QString()},
              QStringLiteral("Unable to find Staging directory in orvzelt settings namespace"));
    } else if (!stagingDirectoryRule(stagingDirectory)) {
        found({ORVTOOLS_STAGING_DIRECTORY, quoted(stagingDirectory), true, QStringLiteral("names no folder")},
              QStringLiteral("Staging directory value %1 is invalid").arg(shownValue(stagingDirectory)));
    }

    QString mode = gs(ORVTOOLS_MODE, ok);
    if (!ok) {
        found({ORVTOOLS_MODE, QString(), false, QString()}, QStringLiteral("Unable to find mode in orvzelt namespace"));
    } else if (!modeRule(mode)) {
        found({ORVTOOLS_MODE, quoted(mode), true,
               QStringLiteral("names none of the modes ondemand, autostage, autodeploy and autodeployreboot")},
              QStringLiteral("Mode value %1 is invalid").arg(shownValue(mode)));
    }

    // Who placed the current request; an unknown requestor makes the namespace unusable without
    // a log entry of its own.
    const QString requestor = gs(ORVTOOLS_OPERATION_REQUESTOR, ok);
    if (!ok) {
        found({ORVTOOLS_OPERATION_REQUESTOR, QString(), false, QString()}, QString());
    } else if (!CGlobal::sameWord(requestor, ORVTOOLS_REQUESTOR_APPLIANCE)
               && !CGlobal::sameWord(requestor, ORVTOOLS_REQUESTOR_ADMINISTRATOR)) {
        found({ORVTOOLS_OPERATION_REQUESTOR, quoted(requestor), true,
               QStringLiteral("names neither \"%1\" nor \"%2\"")
                   .arg(ORVTOOLS_REQUESTOR_APPLIANCE, ORVTOOLS_REQUESTOR_ADMINISTRATOR)},
              QString());
    }
    // Empty only when all four members passed, or when every fault found was on `besides`.
    return first;
}

bool CORVToolsNS::isValid() const
{
    return !fault();
}
