#ifndef ORVZELT_REQUESTREAD_H
#define ORVZELT_REQUESTREAD_H

#include <QSharedPointer>
#include <QString>

#include <type_traits>
#include <utility>

#include "operatingsystemsettingsns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "pagefault.h"
#include "requestidentity.h"
#include "retcode.h"

class CHIntent;
class CKVRInterface;

// The one read of the agent's two pages ("Settings", the request, and "ORVZELT" beside it). A page
// that could not be read (the REST tool failed its tries), that answered but breaks its rules, or
// that a hold could not read because the writers' lock was not had, is its own answer, never a
// page of defaults: its reader has no "" to take for "not Installing". The facts are reachable only
// through visit, which takes what the caller does with them and what it does when they could not
// be read; a caller that leaves either out does not compile. On the unread branch nothing is
// removed, reset or written: a command says unreadText() and ends with the read's code.
//
// A read outside a hold of the writers' lock (readRequestState, readRequest) is a look: it decides
// no write and has nothing to write with. Every read a write is decided on is made inside a hold
// (CPagesHold::readState, readRequest, pageshold.h), and every write is made through that hold.

// What "Settings" says of the request. The members the page's rules check are read into fields;
// the others through their getters, which throw std::runtime_error "Type mismatch when reading
// field <member> from Zirm" for a member that is absent or of another type, as every member read
// of the cache does.
struct RequestStateFacts {
    QString state;          // "RequestStatus", as the page holds it (a valid state)
    QString baseline;       // "UriBaseline"
    QString operationMode;  // "OperationMode"
    CORVToolsSettingsNS settingsPage;  // the page as it was read

    QString baselineVersion() const;  // "UriBaselineVersion"
    QString messageId() const;        // "MessageID"
    bool saveLogs() const;            // "SaveLogs"
    bool ignoreWarnings() const;      // "IgnoreWarnings"
    bool tpmBypass() const;           // "TpmByPassFlag"
    int stageRetryCount() const;      // "StageRetryCount"
    int stageRetryDelay() const;      // "StageRetryDelay"
    // The objects of the page, copies; null when absent or of another type.
    QSharedPointer<CHIntent> installationOptions() const;
    QSharedPointer<CHIntent> optionalComponents() const;
    QSharedPointer<CHIntent> rebootOptions() const;
    QSharedPointer<CHIntent> schedule() const;
};

// What the agent's two pages say: "Settings", and "ORVZELT" beside it.
struct RequestFacts : RequestStateFacts {
    int enginePid = 0;        // "ORVMAVOPID": the installing engine's process id; 0 none or absent
    bool selfUpdate = false;  // "IsSelfUpdate"
    QString lastBootUptime;   // "LastBootUptime"; empty when absent or not text (bootRecord throws)
    QString stagingDirectory;  // "StagingDirectory", as the setting names the folder
    QString mode;             // "Mode"
    QString requestor;        // "OperationRequestor"
    int pollingInterval = 0;  // "PollingIntervalInMinutes"
    CORVToolsNS agentPage;    // the page as it was read

    QString serviceState() const;  // "ServiceState"
    // "LastBootUptime" as a reader that decides by it takes it: absent or of another type throws.
    QString bootRecord() const;
    bool fromAppliance() const;    // the requestor is the management appliance
};

// What the management appliance's page "OrvServerSettings" says: the request it asks for, and the
// state of that request as its "InstallState" shows it.
struct ApplianceFacts {
    ApplianceRequest request;
    bool hasState = false;  // an "InstallState" object whose "State" reads as text
    QString state;          // its "State"; empty without one
    COperatingSystemSettingsNS page;  // the page as it was read

    // What the take-over makes of this request in the agent's "Settings": its "UriBaseline" (the
    // address, or "None" for one the request's own rule refuses) and "OperationMode" ("Offline"
    // for "FirmwareOnlyOffline", else "Online").
    QString takenOverBaseline() const;
    QString takenOverMode() const;

    static ApplianceFacts of(const COperatingSystemSettingsNS& page);
};

// A page that could not be read: its namespace's name ("Settings" or "ORVZELT"), the read's code,
// and why.
struct RequestUnread {
    enum class Why {
        NoAnswer,    // the REST tool failed its tries
        BrokenRule,  // the page answered, but `fault` breaks its rules
        LockNotHad,  // a read inside a hold whose writers' lock was not had: `lockRefusal`
    };
    QString page;
    RetCode code;
    Why why = Why::NoAnswer;
    PageFault fault = {};
    QString lockRefusal = {};
};

// How fresh a look must be: as the cache holds the pages (read once in this process), or from the
// controller, past the cache (after a wait that decides nothing: an operator's answer).
enum class RequestReadFrom { Cache, Controller };

// The answer of a read: `Facts`, or the page that could not be read.
template <class Facts>
class [[nodiscard]] CPageRead
{
public:
    static CPageRead of(const Facts& facts) { return CPageRead(facts); }
    static CPageRead unread(const RequestUnread& unread) { return CPageRead(unread); }

    // Calls onRead(const Facts&) or onUnread(const RequestUnread&); both answer the same type.
    template <class OnRead, class OnUnread>
    auto visit(OnRead&& onRead, OnUnread&& onUnread) const
    {
        static_assert(std::is_same<decltype(onRead(std::declval<const Facts&>())),
                                   decltype(onUnread(std::declval<const RequestUnread&>()))>::value,
                      "both branches of a request read answer the same type");
        return m_read ? std::forward<OnRead>(onRead)(m_facts) : std::forward<OnUnread>(onUnread)(m_unread);
    }

private:
    explicit CPageRead(const Facts& facts) : m_read(true), m_facts(facts), m_unread{QString(), OK} {}
    explicit CPageRead(const RequestUnread& unread) : m_read(false), m_unread(unread) {}

    bool m_read;
    Facts m_facts;
    RequestUnread m_unread;
};

using CRequestStateRead = CPageRead<RequestStateFacts>;
using CRequestRead = CPageRead<RequestFacts>;
using CAgentPageRead = CPageRead<CORVToolsNS>;
using CApplianceRead = CPageRead<ApplianceFacts>;

// A look at the request's state in "Settings" alone (`from` says whether past the cache). A page
// that cannot be read, or fails its validity rules (a "RequestStatus" missing or naming no state, a
// baseline address refused), answers unread.
CRequestStateRead readRequestState(CKVRInterface& cache, RequestReadFrom from = RequestReadFrom::Cache);

// A look at "Settings" and then "ORVZELT", each as readRequestState reads "Settings" (an "ORVZELT"
// that fails its own rules answers unread too). "ORVMAVOPID" absent reads 0; it or "IsSelfUpdate"
// of another type, or "IsSelfUpdate" absent, throws, as every member read of the cache does;
// "LastBootUptime" absent or not text reads empty.
CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom from = RequestReadFrom::Cache);
// A look at "ORVZELT" alone, as readRequest reads it beside "Settings": the page as it was read (a
// report shows what each page says, whether the other could be read or not).
CAgentPageRead readAgentPage(CKVRInterface& cache, RequestReadFrom from = RequestReadFrom::Cache);
// The same with each page's own freshness (a hold reads each page afresh once).
CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom settingsFrom, RequestReadFrom agentFrom);

// The unread answer of `page`, whose load answered `code`: the member that breaks its rules when
// the page answered with one (CKVRInterface::pageFault), else no answer.
RequestUnread unreadPage(const CKVRInterface& cache, const QString& page, RetCode code);

// What a command says when the request could not be read: which page, why (its code; the member
// that breaks its rules; the writers' lock's refusal), that nothing was changed, and what to do.
QString unreadText(const RequestUnread& unread);

// ---- the request a step decided on -------------------------------------------------------------
// The facts a step takes its decision from, read inside a hold: the request's state, the request
// itself (its identity: baseline address and version, requestor, and the appliance's own request
// once a step read it), the staging folder as the setting names it and the engine's record. Every
// later write of the step is made only while a fresh read inside a hold still shows these very
// facts (the state as the step's own writes left it).
struct DecidedRequest {
    QString state;
    RequestIdentity identity;
    QString stagingDirectory;
    int enginePid = 0;
    // The appliance's request: its "InstallState" "State" as the step's last read of that page
    // found it, or as its last mirror wrote it; none before the step read the page.
    std::optional<QString> applianceShows = std::nullopt;

    static DecidedRequest of(const RequestFacts& facts);
};

// Whether `found` is the very request of `decided` (the state without regard to case, the
// identity as sameIdentity compares it, the rest exactly).
bool sameRequest(const DecidedRequest& decided, const DecidedRequest& found);
// How `found` differs from `decided`, member by member ("\"UriBaseline\" reads <found> where
// <decided> was decided on"), each address masked; empty when it is the same request.
QString requestDifference(const DecidedRequest& decided, const DecidedRequest& found);

#endif
