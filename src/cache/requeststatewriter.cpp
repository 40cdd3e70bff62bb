#include "requeststatewriter.h"

#include <stdexcept>

#include <QStringList>

#include "global.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "operatingsystemsettingsmembers.h"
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
    if (unread.why != RequestUnread::Why::LockNotHad)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The request could not be read afresh (%1); %2 is not written\n")
                                  .arg(static_cast<int>(unread.code))
                                  .arg(what));
    return CWriteAnswer::notWritten(NotWritten::unread(what, unread));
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
            return CWriteAnswer::notWritten(NotWritten::otherRequest(what, difference, shownValue(request.state)));
        },
        [&what](const RequestUnread& unread) { return unreadAnswer(unread, what); });
}

QString applianceDifference(const ApplianceFacts& page, const RequestStateFacts& request,
                            const std::optional<DecidedRequest>& decided)
{
    const std::optional<ApplianceRequest> known = decided ? decided->identity.appliance : std::nullopt;
    if (!page.hasState)
        return QStringLiteral("it holds no \"InstallState\" \"State\"");
    for (const char* none : {"Uninitialized", "NotFound"}) {
        if (CGlobal::sameWord(page.state, QLatin1String(none)))
            return QStringLiteral("its \"InstallState\" reads \"%1\"").arg(shownValue(page.state));
    }
    const auto differs = [](const QString& member, const QString& is, const QString& was) {
        return QStringLiteral("\"%1\" reads \"%2\" where \"%3\" was expected")
            .arg(member, shownValue(CGlobal::redactSecrets(maskAddressValue(is))),
                 shownValue(CGlobal::redactSecrets(maskAddressValue(was))));
    };
    QStringList differences;
    if (known) {
        if (page.request.baselineUri != known->baselineUri)
            differences << differs(SERVER_BASELINE_URI, page.request.baselineUri, known->baselineUri);
        if (!CGlobal::sameWord(page.request.installType, known->installType))
            differences << differs(SERVER_INSTALL_TYPE, page.request.installType, known->installType);
        if (page.request.forceInstall != known->forceInstall)
            differences << differs(SERVER_FORCE_INSTALL, page.request.forceInstall ? "true" : "false",
                                   known->forceInstall ? "true" : "false");
    } else {
        if (page.takenOverBaseline() != request.baseline)
            differences << differs(SERVER_BASELINE_URI, page.request.baselineUri, request.baseline);
        if (!CGlobal::sameWord(page.takenOverMode(), request.operationMode))
            differences << differs(SERVER_INSTALL_TYPE, page.request.installType,
                                   QStringLiteral("a type of the operation mode ") + request.operationMode);
    }
    // "Pending" is the take-over's own only until the agent's request leaves it (or the step's
    // mirror of that could not be made): the appliance asks anew.
    const auto pending = [](const QString& state) { return CGlobal::sameWord(state, QLatin1String("Pending")); };
    if (pending(page.state) && !pending(request.state) && !(decided && decided->applianceShows && pending(*decided->applianceShows)))
        differences << QStringLiteral("its \"InstallState\" reads \"%1\": the appliance asks anew")
                           .arg(shownValue(page.state));
    return differences.join(QStringLiteral(", "));
}

QString mirrorOwedWayOut()
{
    return QStringLiteral("The request's state stands: the next command's synchronisation (STATUS will do) mirrors "
                          "it into the management appliance's page.");
}

namespace {

QString mirrorWhat(const QString& state)
{
    return QStringLiteral("the mirror of the request's state \"%1\" in the management appliance's page").arg(state);
}

// The request ends as the life cycle's row ApplianceChanged says: the failed twin of the state a
// step was about to publish, over a state that row starts from (a request still "Pending" keeps
// it: the next synchronisation takes the appliance's request over). ApplianceChanged, or the
// failed twin's refusal.
CWriteAnswer endForChangedAppliance(CPagesHold& hold, const QString& state, const QString& difference)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The management appliance's page holds another request: %1").arg(difference));
    const NotWritten changed = NotWritten::applianceChanged(stateWhat(state), difference);
    const std::optional<DeployStatus> reached = deployStatusFromText(state);
    const std::optional<DeployStatus> failed = reached ? failedStateOf(*reached) : std::nullopt;
    if (!failed)
        return CWriteAnswer::notWritten(changed);
    const RequestStateWrite failing{Step::ApplianceChanged, deployStatusText(*failed),
                                    convertRetCodeToMessageID(StateChangedInServerSettings)};
    const RequestStateAnswer answer = writeRequestState(hold, failing);
    answer.resets.visit([]() { return 0; },
                        [](const NotWritten& notWritten) {
                            ORVLOG(LOGTYPE_ERROR, notWritten.text(resetsWayOut()));
                            return 0;
                        });
    return answer.state.visit(
        [&changed]() { return CWriteAnswer::notWritten(changed); },
        [&](const NotWritten& notWritten) {
            // Not in a state the row starts from: the request keeps it, and the appliance's is taken over next.
            return notWritten.kind == NotWritten::Kind::OtherRequest ? CWriteAnswer::notWritten(changed) : answer.state;
        });
}

}  // namespace

CWriteAnswer checkApplianceRequest(CPagesHold& hold, const RequestFacts& request, const QString& state, bool firstState,
                                   const std::optional<DecidedRequest>& decided, std::optional<ApplianceSeen>& seen,
                                   std::optional<NotWritten>& unreadMirror)
{
    seen.reset();
    unreadMirror.reset();
    if (!request.fromAppliance())
        return CWriteAnswer::written();
    const QString what = stateWhat(state);
    return hold.readAppliance().visit(
        [&](const ApplianceFacts& page) {
            const QString difference = applianceDifference(page, request, decided);
            if (!difference.isEmpty())
                return endForChangedAppliance(hold, state, difference);
            seen = ApplianceSeen{page.request, page.state};
            return CWriteAnswer::written();
        },
        [&](const RequestUnread& unread) {
            const CWriteAnswer notRead = unreadAnswer(unread, what);
            // Nothing begins on a page not read, unless this step read it already (a check before
            // what cannot be taken back, a reboot's hand-over, or a parent step's state).
            if (firstState && !(decided && decided->applianceShows))
                return notRead;
            // The step's work is done: its state stands, and the mirror is owed.
            notRead.visit([]() { return 0; },
                          [&unreadMirror, &state](const NotWritten& notWritten) {
                              unreadMirror = notWritten;
                              unreadMirror->what = mirrorWhat(state);
                              return 0;
                          });
            return CWriteAnswer::written();
        });
}

namespace {

// The mirror of the state `write` just wrote, in `answer`, into the appliance's page read afresh:
// the appliance writes its page without the writers' lock, so the decision's read may be past.
// Still its request: the mirror's answer. Another request there now: the written state fails as
// the row ApplianceChanged says, over the state just written, and `answer.state` says so.
CWriteAnswer mirrorWrittenState(CPagesHold& hold, const RequestStateWrite& write, const RequestFacts& before,
                                const std::optional<DecidedRequest>& decided, RequestStateAnswer& answer)
{
    const QString what = mirrorWhat(write.state);
    return hold.rereadAppliance().visit(
        [&](const ApplianceFacts& page) {
            const QString difference = applianceDifference(page, before, decided);
            if (!difference.isEmpty()) {
                answer.state = endForChangedAppliance(hold, write.state, difference);
                return CWriteAnswer::written();
            }
            // "MessageID" as the state's patch left it.
            const QString messageId = write.messageId.isEmpty() ? before.messageId() : write.messageId;
            const CWriteAnswer mirror = hold.writeApplianceState(write.state, messageId, what);
            answer.appliance = page.request;
            answer.applianceShows = isWritten(mirror) ? write.state : page.state;
            return mirror;
        },
        [&what](const RequestUnread& unread) {
            return unreadAnswer(unread, what).visit([]() { return CWriteAnswer::written(); },
                                                    [&what](const NotWritten& notWritten) {
                                                        NotWritten owed = notWritten;
                                                        owed.what = what;
                                                        return CWriteAnswer::notWritten(owed);
                                                    });
        });
}

}  // namespace

RequestStateAnswer writeRequestState(CPagesHold& hold, const RequestStateWrite& write,
                                     const std::optional<DecidedRequest>& decided)
{
    if (!statesWrittenBy(write.writer).names(write.state))
        throw std::logic_error("a writer wrote a state its row does not write: " + write.state.toStdString());
    const QString what = stateWhat(write.state);
    const CWriteAnswer checked = checkRequestState(hold, write.writer, write.begun, decided, what);
    if (!isWritten(checked))
        return {checked};
    // The request as the check read it (the hold's copy: no further read).
    const std::optional<RequestFacts> request =
        hold.readRequest().visit([](const RequestFacts& facts) { return std::optional<RequestFacts>(facts); },
                                 [](const RequestUnread&) { return std::optional<RequestFacts>(); });
    const QString found = request ? request->state : QString();
    std::optional<ApplianceSeen> seen;
    std::optional<NotWritten> unreadMirror;
    if (write.mirrored && request) {
        const std::optional<DeployStatus> begins = stepRow(write.writer).begins;
        const bool firstState = !write.begun && begins && isDeployStatus(write.state, *begins);
        const CWriteAnswer there =
            checkApplianceRequest(hold, *request, write.state, firstState, decided, seen, unreadMirror);
        if (!isWritten(there))
            return {there};
    }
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
    RequestStateAnswer answer{state, hold.write(ORVTOOLS_NS, resets, resetsWhat)};
    if (unreadMirror) {
        answer.mirror = CWriteAnswer::notWritten(*unreadMirror);
    } else if (seen) {
        answer.mirror = mirrorWrittenState(hold, write, *request, decided, answer);
    }
    return answer;
}

QString resetsWayOut()
{
    return QStringLiteral("The request's state stands: go on from it as STATUS says. These keep the request's earlier "
                          "values, which no step goes by: the next STAGE and DEPLOY write their own.");
}
