#ifndef ORVZELT_REQUESTREAD_H
#define ORVZELT_REQUESTREAD_H

#include <QString>

#include <type_traits>
#include <utility>

#include "retcode.h"

class CKVRInterface;

// The one read of the request beside its one writer (requeststatewriter.h). A page that could not be
// read (the REST tool failed its tries, or the page failed its validity rules) is its own answer,
// never a state: its reader has no "" to take for "not Installing". The facts are reachable only
// through visit, which takes what the caller does with them and what it does when they could not
// be read; a caller that leaves either out does not compile. On the unread branch nothing is
// removed, reset or written: a command says unreadText() and ends with the read's code.

// What "Settings" says of the request.
struct RequestStateFacts {
    QString state;     // "RequestStatus", as the page holds it (a valid state)
    QString baseline;  // "UriBaseline"
};

// What the agent's two pages say of the request: "Settings", and "ORVZELT" beside it.
struct RequestFacts : RequestStateFacts {
    int enginePid = 0;        // "ORVMAVOPID": the installing engine's process id; 0 none
    bool selfUpdate = false;  // "IsSelfUpdate"
    QString lastBootUptime;   // "LastBootUptime"; empty when absent or not text
};

// A page that could not be read: its namespace's name ("Settings" or "ORVZELT") and the read's code.
struct RequestUnread {
    QString page;
    RetCode code;
};

// How fresh a read must be: as the cache holds the pages (read once in this process), or from the
// controller, past the cache (after a wait, before a decision another process may have changed).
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

// Reads the request's state from "Settings" alone (`from` says whether past the cache). A page that
// cannot be read, or fails its validity rules (a "RequestStatus" missing or naming no state, a
// baseline address refused), answers unread.
CRequestStateRead readRequestState(CKVRInterface& cache, RequestReadFrom from = RequestReadFrom::Cache);

// Reads the request from "Settings" and then "ORVZELT", each as readRequestState reads "Settings"
// (an "ORVZELT" that fails its own rules answers unread too). "ORVMAVOPID" absent reads 0; it or "IsSelfUpdate" of another type, or
// "IsSelfUpdate" absent, throws, as every member read of the cache does; "LastBootUptime" absent or
// not text reads empty.
CRequestRead readRequest(CKVRInterface& cache, RequestReadFrom from = RequestReadFrom::Cache);

// What a command says when the request could not be read: which page, its code, and that nothing
// was changed.
QString unreadText(const RequestUnread& unread);

#endif
