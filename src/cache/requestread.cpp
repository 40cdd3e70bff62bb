#include "requestread.h"

#include "global.h"
#include "hintent.h"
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

CRequestStateRead readRequestState(CKVRInterface& cache, RequestReadFrom from)
{
    const RetCode read = loadPage(cache, ORVTOOLS_SETTINGS_NS, from);
    if (read != OK)
        return CRequestStateRead::unread({ORVTOOLS_SETTINGS_NS, read});
    RequestStateFacts request;
    request.state = cache.requestStatus();
    request.baseline = cache.getString(ORVTOOLS_SETTINGS_NS, SETTINGS_URI_BASELINE);
    return CRequestStateRead::of(request);
}

CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom from)
{
    return readRequestState(cache, from)
        .visit(
            [&cache, from](const RequestStateFacts& state) {
                const RetCode read = loadPage(cache, ORVTOOLS_NS, from);
                if (read != OK)
                    return CRequestRead::unread({ORVTOOLS_NS, read});
                RequestFacts facts;
                static_cast<RequestStateFacts&>(facts) = state;
                if (cache.hasMember(ORVTOOLS_NS, ORVTOOLS_ORVMAVO_PID))
                    facts.enginePid = cache.enginePid();
                facts.selfUpdate = cache.isSelfUpdate();
                // Told apart by its readers (a boot record that is no time stamp counts as a boot
                // long ago only where it was read), so never a reason to fail the whole read.
                if (const CHIntent* agent = cache.selectNSObject(ORVTOOLS_NS)) {
                    bool ok = false;
                    facts.lastBootUptime = agent->gs(ORVTOOLS_LAST_BOOT_UPTIME, ok);
                }
                return CRequestRead::of(facts);
            },
            [](const RequestUnread& unread) { return CRequestRead::unread(unread); });
}

QString unreadText(const RequestUnread& unread)
{
    return QStringLiteral("The request could not be read: the controller's page \"%1\" did not answer a valid copy "
                          "(code %2). Nothing was changed; run the command again once the controller answers.")
        .arg(unread.page)
        .arg(static_cast<int>(unread.code));
}
