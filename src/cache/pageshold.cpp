#include "pageshold.h"

#include "hintent.h"
#include "kvrinterface.h"
#include "operatingsystemsettingsmembers.h"
#include "orvtoolsconstants.h"

QString NotWritten::text(const QString& wayOut) const
{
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
        if (!found.isEmpty())
            text += QStringLiteral(": \"RequestStatus\" still reads \"%1\"").arg(found);
        return text + QStringLiteral(". ")
               + (wayOut.isEmpty() ? QStringLiteral("Run the command again once the controller takes writes.")
                                   : wayOut);
    }
    case Kind::Unread: {
        const QString why = unread.why == RequestUnread::Why::BrokenRule
                                ? QStringLiteral("holds %1").arg(unread.fault.text())
                                : QStringLiteral("did not answer a valid copy (code %1)").arg(static_cast<int>(unread.code));
        return QStringLiteral("The request could not be read afresh, so %1: the controller's page \"%2\" %3. %4")
            .arg(notDone(), unread.page, why,
                 wayOut.isEmpty() ? QStringLiteral("Run the command again once the controller answers.") : wayOut);
    }
    case Kind::ApplianceChanged:
        // The request has ended as the appliance's change says: no way out of a write applies.
        return QStringLiteral("Operation request was changed unexpectedly while processing previous request");
    case Kind::LockNotHad:
        return refusal + (wayOut.isEmpty() ? QString() : QLatin1Char(' ') + wayOut);
    }
    return QString();
}

QString NotWritten::notDone() const
{
    return instead.isEmpty() ? what + QStringLiteral(" is not written") : instead;
}

CPagesHold::CPagesHold(CKVRInterface& cache, CWritersLock::Wait wait) : m_lock(wait), m_cache(cache) {}

CPagesHold::~CPagesHold()
{
    // The copy that broke its rules is never read past this hold, whatever its writes did.
    if (!m_takenBroken.isEmpty())
        m_cache.unInitialize(m_takenBroken);
}

CRequestStateRead CPagesHold::readState()
{
    if (!held())
        return CRequestStateRead::unread(
            {ORVTOOLS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
    const CRequestStateRead read =
        readRequestState(m_cache, m_settingsRead ? RequestReadFrom::Cache : RequestReadFrom::Controller);
    m_settingsRead = read.visit([](const RequestStateFacts&) { return true; }, [](const RequestUnread&) { return false; });
    return read;
}

CRequestRead CPagesHold::readRequest()
{
    if (!held())
        return CRequestRead::unread({ORVTOOLS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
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
            m_agentRead = false;
            return 0;
        });
    return read;
}

CApplianceRead CPagesHold::readAppliance()
{
    if (!held())
        return CApplianceRead::unread({OS_SETTINGS_NS, GENERAL_FAILURE, RequestUnread::Why::LockNotHad, {}, refusal()});
    const RetCode read = m_applianceRead ? m_cache.initialize(OS_SETTINGS_NS) : m_cache.pr_readAfresh(OS_SETTINGS_NS);
    m_applianceRead = read == OK;
    if (!m_applianceRead)
        return CApplianceRead::unread({OS_SETTINGS_NS, read});
    return CApplianceRead::of(ApplianceFacts::of(m_cache.getOperatingSystemSettingsNS()));
}

CApplianceRead CPagesHold::rereadAppliance()
{
    m_applianceRead = false;
    return readAppliance();
}

CWriteAnswer CPagesHold::writeApplianceState(const QString& state, const QString& messageId, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(notHad(what));
    QSharedPointer<CHIntent> node(new CHIntent(SERVER_INSTALL_STATE));
    node->amm(SERVER_STATE, state);
    node->amm(SERVER_MESSAGE_ID, messageId);
    node->amm(SERVER_INSTALLED_STATE_TIMESTAMP, CKVRInterface::timeStamp());
    const RetCode written = m_cache.setHIntent(OS_SETTINGS_NS, SERVER_INSTALL_STATE, node);
    if (written == OK)
        return CWriteAnswer::written();
    // What the controller holds now is read again at the next read in this hold.
    m_applianceRead = false;
    m_cache.unInitialize(OS_SETTINGS_NS);
    return CWriteAnswer::notWritten(
        {NotWritten::Kind::Refused, written == Success ? GENERAL_FAILURE : written, what, {}, {}, {}, {}});
}

RetCode CPagesHold::readPage(const QString& page)
{
    bool& read = page == ORVTOOLS_SETTINGS_NS ? m_settingsRead : m_agentRead;
    if (read)
        return m_cache.initialize(page);
    const RetCode result = m_cache.pr_readAfresh(page);
    read = result == OK;
    return result;
}

NotWritten CPagesHold::notHad(const QString& what) const
{
    return {NotWritten::Kind::LockNotHad, GENERAL_FAILURE, what, {}, {}, refusal(), {}};
}

CWriteAnswer CPagesHold::answerOf(RetCode written, const QString& page, const QString& what)
{
    if (written == OK)
        return CWriteAnswer::written();
    // The controller may lack what the cache holds now: the page is read again at its next read,
    // in this hold and by every look after it, never taken from the write that did not happen.
    (page == ORVTOOLS_SETTINGS_NS ? m_settingsRead : m_agentRead) = false;
    m_cache.unInitialize(page);
    return CWriteAnswer::notWritten(
        {NotWritten::Kind::Refused, written == Success ? GENERAL_FAILURE : written, what, {}, {}, {}, {}});
}

CWriteAnswer CPagesHold::write(const QString& page, const QList<PageMember>& members, const QString& what)
{
    if (!held())
        return CWriteAnswer::notWritten(notHad(what));
    if (const RetCode read = readPage(page); read != OK) {
        RequestUnread unread{page, read};
        if (const std::optional<PageFault> fault = m_cache.pageFault(page)) {
            unread.why = RequestUnread::Why::BrokenRule;
            unread.fault = *fault;
        }
        return CWriteAnswer::notWritten({NotWritten::Kind::Unread, read, what, {}, unread, {}, {}});
    }
    if (page == m_takenBroken && !m_cache.pr_keepsRules(page, members))
        return CWriteAnswer::notWritten({NotWritten::Kind::Refused, GENERAL_FAILURE, what, {}, {}, {}, {}});
    return answerOf(m_cache.pr_writeMembers(page, members), page, what);
}

CWriteAnswer CPagesHold::writePage(const CORVToolsNS& changed, const QStringList& members, const QString& what)
{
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
        return CWriteAnswer::notWritten(notHad(what));
    if (!valid)
        return CWriteAnswer::notWritten({NotWritten::Kind::Refused, GENERAL_FAILURE, what, {}, {}, {}, {}});
    return answerOf(m_cache.pr_writeChangedPage(page, changed, members), page, what);
}

std::optional<CPagesHold::BrokenPages> CPagesHold::readBroken()
{
    m_brokenPage.clear();
    if (!held())
        return std::nullopt;
    BrokenPages broken;
    for (const QString& page : {ORVTOOLS_SETTINGS_NS, ORVTOOLS_NS}) {
        if (readPage(page) == OK)
            continue;
        const std::optional<PageFault> fault = m_cache.pageFault(page);
        if (!fault || !broken.page.isEmpty())
            return std::nullopt;
        broken.page = page;
        broken.fault = *fault;
    }
    if (broken.page.isEmpty())
        return std::nullopt;
    broken.settings = broken.page == ORVTOOLS_SETTINGS_NS ? m_cache.m_settingsBroken : m_cache.getORVToolsSettingsNS();
    broken.agent = broken.page == ORVTOOLS_NS ? m_cache.m_agentBroken : m_cache.getORVToolsNS();
    m_brokenPage = broken.page;
    return broken;
}

bool CPagesHold::takeBrokenAsRead()
{
    if (!held() || m_brokenPage.isEmpty())
        return false;
    m_cache.pr_takeBroken(m_brokenPage);
    (m_brokenPage == ORVTOOLS_SETTINGS_NS ? m_settingsRead : m_agentRead) = true;
    m_takenBroken = m_brokenPage;
    return true;
}
