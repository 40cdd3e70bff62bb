#include "requestread.h"

#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"

static const char kOrvLogSource[] = "src/requestread";

namespace {

// Loads `ns` (past the cache when asked); OK or the read's code, logged.
RetCode loadPage(CKVRInterface& cache, const QString& ns, RequestReadFrom from)
{
    if (from == RequestReadFrom::Controller)
        cache.unInitialize(ns);
    const RetCode read = cache.initialize(ns);
    if (read != OK)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The page \"%1\" could not be read (code %2)\n")
                                  .arg(ns)
                                  .arg(static_cast<int>(read)));
    return read;
}

}  // namespace

CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom from)
{
    for (const QString& ns : {ORVTOOLS_SETTINGS_NS, ORVTOOLS_NS}) {
        const RetCode read = loadPage(cache, ns, from);
        if (read != OK)
            return CRequestRead::unread({ns, read});
    }
    RequestFacts facts;
    facts.state = cache.requestStatus();
    if (cache.hasMember(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE))
        facts.baseline = cache.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE);
    if (cache.hasMember(ORVTOOLS_NS, ORVTOOLS_ORVMAVO_PID))
        facts.enginePid = cache.enginePid();
    if (cache.hasMember(ORVTOOLS_NS, ORVTOOLS_IS_SELF_UPDATE))
        facts.selfUpdate = cache.isSelfUpdate();
    if (cache.hasMember(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME))
        facts.lastBootUptime = cache.getString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME);
    return CRequestRead::of(facts);
}

QString unreadText(const RequestUnread& unread)
{
    return QStringLiteral("The request could not be read: the controller's page \"%1\" did not answer a valid copy "
                          "(code %2). Nothing was changed; run the command again once the controller answers.")
        .arg(unread.page)
        .arg(static_cast<int>(unread.code));
}
