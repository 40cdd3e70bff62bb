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

bool CORVToolsNS::isValid() const
{
    bool valid = true;
    bool ok = false;

    const int interval = gi(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find polling interval in orvzelt settings namespace"));
        valid = false;
    } else if (interval < SHORTEST_POLLING_INTERVAL_MINUTES || interval > LONGEST_POLLING_INTERVAL_MINUTES) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        valid = false;
    }

    QString stagingDirectory = gs(ORVTOOLS_STAGING_DIRECTORY, ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find Staging directory in orvzelt settings namespace"));
        valid = false;
    } else if (!stagingDirectoryRule(stagingDirectory)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Staging directory value %1 is invalid").arg(shownValue(stagingDirectory)));
        valid = false;
    }

    QString mode = gs(ORVTOOLS_MODE, ok);
    if (!ok) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to find mode in orvzelt namespace"));
        valid = false;
    } else if (!modeRule(mode)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Mode value %1 is invalid").arg(shownValue(mode)));
        valid = false;
    }

    // Who placed the current request; an unknown requestor makes the namespace unusable without
    // a log entry of its own.
    const QString requestor = gs(ORVTOOLS_OPERATION_REQUESTOR, ok);
    if (!ok
        || (!CGlobal::sameWord(requestor, ORVTOOLS_REQUESTOR_APPLIANCE)
            && !CGlobal::sameWord(requestor, ORVTOOLS_REQUESTOR_ADMINISTRATOR)))
        valid = false;

    return valid;
}
