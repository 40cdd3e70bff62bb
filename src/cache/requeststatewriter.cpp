#include "requeststatewriter.h"

#include <stdexcept>

#include <QStringList>

#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"

static const char kOrvLogSource[] = "src/requeststatewriter";

QString statesText(DeployStates states)
{
    QStringList names;
    for (int i = 0; i <= static_cast<int>(DeployStatus::ActivateFailed); ++i) {
        const auto status = static_cast<DeployStatus>(i);
        if (states.contains(status))
            names << QLatin1Char('"') + deployStatusText(status) + QLatin1Char('"');
    }
    return names.join(QStringLiteral(" or "));
}

QString stateDifference(const QString& found, DeployStates expected)
{
    if (expected.names(found))
        return QString();
    return QStringLiteral("\"RequestStatus\" reads \"%1\" where %2 was expected")
        .arg(shownValue(found), statesText(expected));
}

namespace {

// The answer of a read that could not be made inside a hold.
CWriteAnswer unreadAnswer(const RequestUnread& unread, const QString& what)
{
    if (unread.why == RequestUnread::Why::LockNotHad)
        return CWriteAnswer::notWritten({NotWritten::Kind::LockNotHad, GENERAL_FAILURE, what, {}, {}, unread.lockRefusal, {}});
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The request could not be read afresh (%1); %2 is not written\n")
                              .arg(static_cast<int>(unread.code))
                              .arg(what));
    return CWriteAnswer::notWritten({NotWritten::Kind::Unread, unread.code, what, {}, unread, {}, {}});
}

// A not-written answer with the state the check found, unless the page was read again after the
// write (the state it shows then, or that it could not be read): a write refused clearly, or one
// of another page, left "Settings" as the check read it.
CWriteAnswer withFound(const CWriteAnswer& answer, const QString& found)
{
    return answer.visit([&answer]() { return answer; },
                        [&found](const NotWritten& notWritten) {
                            NotWritten told = notWritten;
                            if (told.found.isEmpty() && told.notReadAgain == OK)
                                told.found = shownValue(found);
                            return CWriteAnswer::notWritten(told);
                        });
}

bool isWritten(const CWriteAnswer& answer)
{
    return answer.visit([]() { return true; }, [](const NotWritten&) { return false; });
}

}  // namespace

QString stateWhat(const QString& state)
{
    return QStringLiteral("the request's state \"%1\"").arg(state);
}

CWriteAnswer checkRequestState(CPagesHold& hold, Step writer, bool begun, const std::optional<DecidedRequest>& decided,
                               const QString& what)
{
    return hold.readRequest().visit(
        [&](const RequestFacts& request) {
            const DeployStates over = statesWrittenOver(writer, begun);
            const QString difference = decided ? requestDifference(*decided, DecidedRequest::of(request))
                                               : stateDifference(request.state, over);
            if (difference.isEmpty())
                return CWriteAnswer::written();
            return CWriteAnswer::notWritten(
                {NotWritten::Kind::OtherRequest, GENERAL_FAILURE, what, difference, {}, {}, shownValue(request.state)});
        },
        [&what](const RequestUnread& unread) { return unreadAnswer(unread, what); });
}

RequestStateAnswer writeRequestState(CPagesHold& hold, const RequestStateWrite& write,
                                     const std::optional<DecidedRequest>& decided)
{
    if (!statesWrittenBy(write.writer).names(write.state))
        throw std::logic_error("a writer wrote a state its row does not write: " + write.state.toStdString());
    const QString what = stateWhat(write.state);
    const CWriteAnswer checked = checkRequestState(hold, write.writer, write.begun, decided, what);
    if (!isWritten(checked))
        return {checked};
    // The state as the check read it (the hold's copy: no further read).
    const QString found = hold.readState().visit([](const RequestStateFacts& request) { return request.state; },
                                                 [](const RequestUnread&) { return QString(); });
    if (write.inventory) {
        const CWriteAnswer inventory = hold.writeInventory(
            *write.inventory, QStringLiteral("the inventory \"%1\" before %2").arg(ORVTOOLS_SYSTEM_INVENTORY_NS, what));
        if (!isWritten(inventory))
            return {withFound(inventory, found)};
    }
    const CWriteAnswer records = hold.write(ORVTOOLS_NS, write.recordsFirst, what);
    if (!isWritten(records))
        return {withFound(records, found)};
    QList<PageMember> settings = write.settings;
    if (!write.messageId.isEmpty())
        settings << PageMember{SETTINGS_MESSAGE_ID, write.messageId};
    settings << PageMember{SETTINGS_REQUEST_STATUS, write.state};
    const CWriteAnswer state = hold.write(ORVTOOLS_SETTINGS_NS, settings, what);
    if (!isWritten(state))
        return {withFound(state, found)};
    // An installation that is over leaves no engine number behind: a dead one would stand
    // beside the next installation's engine (its result not looked at).
    QList<PageMember> resets;
    if (isDeployStatus(found, DeployStatus::Installing) && !isDeployStatus(write.state, DeployStatus::Installing))
        resets << PageMember{ORVTOOLS_ORVMAVO_PID, 0};
    resets << write.companions;
    QStringList names;
    for (const PageMember& reset : resets)
        names << QLatin1Char('"') + reset.member + QLatin1Char('"');
    const QString resetsWhat =
        QStringLiteral("%1 beside the written state \"%2\"").arg(names.join(QStringLiteral(", ")), write.state);
    return {state, hold.write(ORVTOOLS_NS, resets, resetsWhat)};
}

QString resetsWayOut()
{
    return QStringLiteral("The request's state stands: go on from it as STATUS says. These keep the request's earlier "
                          "values, which no step goes by: the next STAGE and DEPLOY write their own.");
}
