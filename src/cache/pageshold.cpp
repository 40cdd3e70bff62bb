/*
 * Reads and writes controller pages while a CWritersLock member is held, and turns each write's
 * return code into a written or not-written answer. The reads and writes first check held(), and
 * refuse with refusal() when it fails. The first read of a page in a hold goes to the controller,
 * and later reads use the cache; the flags m_settingsRead, m_agentRead and m_applianceRead track
 * this. Each write fills a SentWrite and passes through answerOf. On an unclear failure, answerOf
 * reads the page back and counts the write as done when pageHoldsWrite finds it there. Otherwise
 * it clears the page's flag and drops its cached copy, and NotWritten gives the reason and its
 * message.
 */
#include "pageshold.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"

static const char kOrvLogSource[] = "src/pageshold";

namespace {

// The controller's clear refusals: the write was not taken, and the page is as it was.
bool isClearRefusal(RetCode written)
{
    // Only these codes skip the read-back in answerOf; any other failure code, such as a timeout,
    // is treated as possibly taken.
    return written == REST_BAD_REQUEST || written == REST_UNAUTHORIZED || written == REST_NOT_FOUND
           || written == StateChangedInServerSettings;
}

// Whether `read` holds `sent` as a patch leaves it: see pageHoldsWrite.
bool holdsPatched(const QJsonValue& read, const QJsonValue& sent)
{
    // A null sent value counts as held whatever the read page shows at that place.
    if (sent.isNull())
        return true;
    // Only the sent members are checked, so extra members on the page do not matter: sent
    // {"a":{"b":1}} is held by {"a":{"b":1,"c":2},"d":3}.
    if (sent.isObject()) {
        if (!read.isObject())
            return false;
        const QJsonObject readObject = read.toObject();
        const QJsonObject sentObject = sent.toObject();
        for (auto member = sentObject.begin(); member != sentObject.end(); ++member) {
            if (!holdsPatched(readObject.value(member.key()), member.value()))
                return false;
        }
        return true;
    }
    // Arrays must match in length and in each element in turn, so a page holding [1,2,3] does not
    // hold a sent [1,2].
    if (sent.isArray()) {
        const QJsonArray readArray = read.toArray();
        const QJsonArray sentArray = sent.toArray();
        if (!read.isArray() || readArray.size() != sentArray.size())
            return false;
        for (int i = 0; i < sentArray.size(); ++i) {
            if (!holdsPatched(readArray.at(i), sentArray.at(i)))
                return false;
        }
        return true;
    }
    // Scalars and a sent scalar against a read object or array fall through to plain equality.
    return read == sent;
}

}  // namespace

bool pageHoldsWrite(const QString& page, const SentWrite& sent)
{
    const QJsonDocument read = QJsonDocument::fromJson(page.toUtf8());
    const QJsonDocument body = QJsonDocument::fromJson(sent.body.toUtf8());
    // A page or body that is not a JSON object, including text that fails to parse, never counts
    // as holding the write.
    if (!read.isObject() || !body.isObject())
        return false;
    // A write that replaces the page needs the whole page to equal the body; a patch needs only
    // the sent members to be held.
    return sent.replaces ? read.object() == body.object() : holdsPatched(read.object(), body.object());
}

QString NotWritten::text(const QString& wayOut) const
{
    // Each kind builds its own sentence; a non-empty wayOut replaces the default advice at the end
    // of the message.
    switch (kind) {
    case Kind::OtherRequest: {
        const QString text = QStringLiteral("The request changed meanwhile: %1, so %2. What was done is kept "
                                            "(results stay recorded)")
                                 .arg(difference, notDone());
        return wayOut.isEmpty() ? text + QStringLiteral("; check the request with STATUS.")
                                : text + QStringLiteral(". ") + wayOut;
    }
    case Kind::Refused: {
        QString text = QStringLiteral("Failed to write %1 (code %2)").arg(what).arg(static_cast<int>(code));
        // A failed read-back takes precedence over found, since found is filled only when the page
        // was read again.
        if (notReadAgain != OK)
            text += QStringLiteral(": the controller's page \"%1\" could not be read again (code %2) to tell whether "
                                   "it took the write")
                        .arg(page)
                        .arg(static_cast<int>(notReadAgain));
        else if (!found.isEmpty())
            text += QStringLiteral(": \"RequestStatus\" still reads \"%1\"").arg(found);
        return text + QStringLiteral(". ")
               + (wayOut.isEmpty() ? QStringLiteral("Run the command again once the controller takes writes.")
                                   : wayOut);
    }
    case Kind::Unread: {
        // BrokenRule names the member's fault; any other reason gives the controller's code.
        const QString why = read.why == RequestUnread::Why::BrokenRule
                                ? QStringLiteral("holds %1").arg(read.fault.text())
                                : QStringLiteral("did not answer a valid copy (code %1)").arg(static_cast<int>(read.code));
        return QStringLiteral("The request could not be read afresh, so %1: the controller's page \"%2\" %3. %4")
            .arg(notDone(), read.page, why,
                 wayOut.isEmpty() ? QStringLiteral("Run the command again once the controller answers.") : wayOut);
    }
    case Kind::ApplianceChanged:
        // The request has ended as the appliance's change says: no way out of a write applies.
        return QStringLiteral("Operation request was changed unexpectedly while processing previous request");
    case Kind::LockNotHad:
        // Only the lock's refusal text is shown here, followed by wayOut when one is given.
        return refusal + (wayOut.isEmpty() ? QString() : QLatin1Char(' ') + wayOut);
    }
    return QString();
}

NotWritten NotWritten::refused(const QString& what, RetCode code)
{
    // A refusal never carries a success code: OK or Success become GENERAL_FAILURE, so the code in
    // text() always reads as a failure.
    return {Kind::Refused, code == OK || code == Success ? GENERAL_FAILURE : code, what, {}, {}, {}, {}};
}

NotWritten NotWritten::unread(const QString& what, const RequestUnread& read)
{
    // An unread page caused by the lock is reported like any write tried without the lock, with
    // the lock's refusal as its text.
    if (read.why == RequestUnread::Why::LockNotHad)
        return lockNotHad(what, read.lockRefusal);
    return {Kind::Unread, read.code, what, {}, read, {}, {}};
}

NotWritten NotWritten::otherRequest(const QString& what, const QString& difference, const QString& found)
{
    return {Kind::OtherRequest, GENERAL_FAILURE, what, difference, {}, {}, found};
}

NotWritten NotWritten::lockNotHad(const QString& what, const QString& refusal)
{
    return {Kind::LockNotHad, GENERAL_FAILURE, what, {}, {}, refusal, {}};
}

NotWritten NotWritten::applianceChanged(const QString& what, const QString& difference)
{
    return {Kind::ApplianceChanged, StateChangedInServerSettings, what, difference, {}, {}, {}};
}

QString NotWritten::notDone() const
{
    // instead, when set, replaces the default "... is not written" in the OtherRequest and Unread
    // messages.
    return instead.isEmpty() ? what + QStringLiteral(" is not written") : instead;
}

// The lock is taken through m_lock's constructor with the given wait, and held() later tells
// whether it was had.
CPagesHold::CPagesHold(CKVRInterface& cache, CWritersLock::Wait wait) : m_lock(wait), m_cache(cache) {}

CPagesHold::~CPagesHold() = default;

CRequestStateRead CPagesHold::readState()
{
    if (!held())
        return CRequestStateRead::unread(
            {ORVTOOLS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
    // The first read of "Settings" in this hold goes past the cache to the controller; once one
    // has succeeded, later reads use the cached copy.
    const CRequestStateRead read =
        readRequestState(m_cache, m_settingsRead ? RequestReadFrom::Cache : RequestReadFrom::Controller);
    // A failed read clears the flag, so the next read goes to the controller again.
    m_settingsRead = read.visit([](const RequestStateFacts&) { return true; }, [](const RequestUnread&) { return false; });
    return read;
}

CRequestRead CPagesHold::readRequest()
{
    if (!held())
        return CRequestRead::unread({ORVTOOLS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
    // Each of the two pages is fetched from the controller only until it has been read once in
    // this hold.
    const CRequestRead read = ::readRequest(m_cache, m_settingsRead ? RequestReadFrom::Cache : RequestReadFrom::Controller,
                                            m_agentRead ? RequestReadFrom::Cache : RequestReadFrom::Controller);
    read.visit(
        [this](const RequestFacts&) {
            m_settingsRead = true;
            m_agentRead = true;
            return 0;
        },
        [this](const RequestUnread& unread) {
            // "Settings" answered when the unread page is "ORVZELT".
            m_settingsRead = unread.page == ORVTOOLS_NS;
            // An unread agent page, or a failed settings read, always sends the agent page back to
            // the controller next time.
            m_agentRead = false;
            return 0;
        });
    return read;
}

CApplianceRead CPagesHold::readAppliance()
{
    if (!held())
        return CApplianceRead::unread({OS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
    // The appliance's page is read afresh until one read succeeds; after that, initialize answers
    // from the cache.
    const RetCode read = m_applianceRead ? m_cache.initialize(OS_SETTINGS_NS) : m_cache.pr_readAfresh(OS_SETTINGS_NS);
    m_applianceRead = read == OK;
    if (!m_applianceRead)
        return CApplianceRead::unread({OS_SETTINGS_NS, read});
    return CApplianceRead::of(ApplianceFacts::of(m_cache.getOperatingSystemSettingsNS()));
}

CApplianceRead CPagesHold::rereadAppliance()
{
    // Clearing the flag makes readAppliance read the page afresh, since the appliance writes its
    // page without this lock.
    m_applianceRead = false;
    return readAppliance();
}

CWriteAnswer CPagesHold::writeApplianceState(const QString& state, const QString& messageId, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    // The install state node holds the state, the message id and a new time stamp, and replaces
    // the page's SERVER_INSTALL_STATE member.
    QSharedPointer<CHIntent> node(new CHIntent(SERVER_INSTALL_STATE));
    node->amm(SERVER_STATE, state);
    node->amm(SERVER_MESSAGE_ID, messageId);
    node->amm(SERVER_INSTALLED_STATE_TIMESTAMP, CKVRInterface::timeStamp());
    const RetCode written = m_cache.setHIntent(OS_SETTINGS_NS, SERVER_INSTALL_STATE, node);
    QJsonObject body;
    // The same node is rebuilt as JSON under its member name so that answerOf can compare a
    // read-back against it as a patch.
    body.insert(SERVER_INSTALL_STATE, QJsonDocument::fromJson(node->toJsonFromHIntent().toUtf8()).object());
    return answerOf(written, OS_SETTINGS_NS,
                    SentWrite{QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)), false}, what);
}

RetCode CPagesHold::readPage(const QString& page)
{
    // Any page other than "Settings" shares m_agentRead, so it is read afresh only while that flag
    // is false.
    bool& read = page == ORVTOOLS_SETTINGS_NS ? m_settingsRead : m_agentRead;
    if (read)
        return m_cache.initialize(page);
    // A failed fresh read leaves the flag false, and the next call tries the controller again.
    const RetCode result = m_cache.pr_readAfresh(page);
    read = result == OK;
    return result;
}

CWriteAnswer CPagesHold::answerOf(RetCode written, const QString& page, const SentWrite& sent, const QString& what)
{
    if (written == OK)
        return CWriteAnswer::written();
    NotWritten refused = NotWritten::refused(what, written);
    // Pages with no flag, such as the inventory or task pages, are only dropped from the cache
    // after a failed write.
    bool* readInHold = page == ORVTOOLS_SETTINGS_NS ? &m_settingsRead
                       : page == ORVTOOLS_NS        ? &m_agentRead
                       : page == OS_SETTINGS_NS     ? &m_applianceRead
                                                    : nullptr;
    if (!isClearRefusal(written)) {
        // The controller may have taken the write and the answer been lost: the page as it now
        // stands decides. Under this hold no other agent process writes it.
        QString now;
        // A read-back that succeeds decides the answer on its own; only a failed read-back falls
        // through to the unInitialize below.
        const RetCode read = m_cache.pr_readBack(page, now);
        if (read == OK) {
            // An agent's page that answered breaking its rules is read again at its next read in
            // this hold, unless the SET that mends it took its fault (takeFault).
            if (readInHold)
                *readInHold = !m_cache.pageFault(page) || m_cache.takenFault(page);
            if (pageHoldsWrite(now, sent)) {
                ORVLOG(LOGTYPE_WARN, QStringLiteral("The answer to the write of %1 was lost (code %2); the page \"%3\" "
                                                    "read again holds it: it is written")
                                         .arg(what)
                                         .arg(static_cast<int>(written))
                                         .arg(page));
                return CWriteAnswer::written();
            }
            // Only a failed write to "Settings" reports the RequestStatus it found, through
            // refused.found and then text().
            if (page == ORVTOOLS_SETTINGS_NS)
                refused.found = shownValue(
                    QJsonDocument::fromJson(now.toUtf8()).object().value(SETTINGS_REQUEST_STATUS).toString());
            return CWriteAnswer::notWritten(refused);
        }
        // These two make text() say the page could not be read again, naming the page and the
        // read's code.
        refused.notReadAgain = read;
        refused.page = page;
    }
    // The controller may lack what the cache holds now: the page is read again at its next read,
    // in this hold and by every look after it, never taken from the write that did not happen.
    if (readInHold)
        *readInHold = false;
    // Dropping the cached copy means no later read takes the values this failed write left in the
    // cache.
    m_cache.unInitialize(page);
    return CWriteAnswer::notWritten(refused);
}

CWriteAnswer CPagesHold::write(const QString& page, const QList<PageMember>& members, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    // The page is loaded first so that the members are written onto its current copy, and an
    // unread page is reported as Unread.
    if (const RetCode read = readPage(page); read != OK)
        return CWriteAnswer::notWritten(NotWritten::unread(what, unreadPage(m_cache, page, read)));
    // On a page whose fault was taken, the members must keep the page's rules, or the write is
    // refused without being sent.
    if (m_cache.takenFault(page) && !m_cache.pr_keepsRules(page, members))
        return CWriteAnswer::notWritten(NotWritten::refused(what));
    SentWrite sent;
    const RetCode written = m_cache.pr_writeMembers(page, members, sent);
    return answerOf(written, page, sent, what);
}

CWriteAnswer CPagesHold::writePage(const CORVToolsNS& changed, const QStringList& members, const QString& what)
{
    // Both overloads refuse a page that fails isValid() before anything is sent.
    return writeChanged(ORVTOOLS_NS, changed, changed.isValid(), members, what);
}

CWriteAnswer CPagesHold::writePage(const CORVToolsSettingsNS& changed, const QStringList& members, const QString& what)
{
    return writeChanged(ORVTOOLS_SETTINGS_NS, changed, changed.isValid(), members, what);
}

CWriteAnswer CPagesHold::writeChanged(const QString& page, const CHIntent& changed, bool valid,
                                      const QStringList& members, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    if (!valid)
        return CWriteAnswer::notWritten(NotWritten::refused(what));
    SentWrite sent;
    const RetCode written = m_cache.pr_writeChangedPage(page, changed, members, sent);
    return answerOf(written, page, sent, what);
}

CWriteAnswer CPagesHold::writeInventory(const CORVToolsSystemInventoryNS& inventory, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    SentWrite sent;
    // The whole inventory page is written, with no validity check and no prior read.
    const RetCode written = m_cache.pr_writeWholePage(ORVTOOLS_SYSTEM_INVENTORY_NS, inventory, sent);
    return answerOf(written, ORVTOOLS_SYSTEM_INVENTORY_NS, sent, what);
}

CWriteAnswer CPagesHold::writeTaskSettings(const CTaskSettingsNS& tasks, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    // An invalid task settings page is refused before it is sent.
    if (!tasks.isValid())
        return CWriteAnswer::notWritten(NotWritten::refused(what));
    SentWrite sent;
    const RetCode written = m_cache.pr_writeWholePage(ORVTOOLS_TASKSETTINGS_NS, tasks, sent);
    return answerOf(written, ORVTOOLS_TASKSETTINGS_NS, sent, what);
}

CWriteAnswer CPagesHold::writeTaskList(const QString& page, const QList<QSharedPointer<CHIntent> >& list,
                                       const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(NotWritten::lockNotHad(what, refusal()));
    // The task list page is loaded through initialize, which does not touch the hold's read flags.
    if (const RetCode read = m_cache.initialize(page); read != OK)
        return CWriteAnswer::notWritten(NotWritten::unread(what, unreadPage(m_cache, page, read)));
    SentWrite sent;
    const RetCode written = m_cache.pr_writeTaskList(page, list, sent);
    return answerOf(written, page, sent, what);
}
