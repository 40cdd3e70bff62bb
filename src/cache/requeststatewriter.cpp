#include "requeststatewriter.h"

#include <stdexcept>

#include <QStringList>

#include "global.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "requestread.h"

static const char kOrvLogSource[] = "src/requeststatewriter";

namespace {

// The states of a set, quoted, joined with "or": "\"Pending\" or \"Staged\"".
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

}  // namespace

RequestStateOutcome checkRequestState(CKVRInterface& cache, Step writer, bool begun)
{
    // Past the cache after a wait: the request may have changed while the writer waited.
    const RequestReadFrom from = cache.requestReadSinceWait() ? RequestReadFrom::Cache : RequestReadFrom::Controller;
    return readRequestState(cache, from)
        .visit(
            [writer, begun](const RequestStateFacts& request) -> RequestStateOutcome {
                if (!statesWrittenOver(writer, begun).names(request.state))
                    return {RequestStateOutcome::Changed, GENERAL_FAILURE, request.state};
                return {RequestStateOutcome::Written, OK, request.state};
            },
            [](const RequestUnread& unread) -> RequestStateOutcome {
                ORVLOG(LOGTYPE_ERROR, QStringLiteral("The request could not be read afresh (%1); its state is not "
                                                     "written\n")
                                          .arg(static_cast<int>(unread.code)));
                return {RequestStateOutcome::Unread, unread.code, QString()};
            });
}

RequestStateOutcome writeRequestState(CKVRInterface& cache, const RequestStateWrite& write)
{
    if (!statesWrittenBy(write.writer).names(write.state))
        throw std::logic_error("a writer wrote a state its row does not write: " + write.state.toStdString());
    const RequestStateOutcome checked = checkRequestState(cache, write.writer, write.begun);
    if (checked.kind != RequestStateOutcome::Written)
        return checked;
    // The id is in place on the controller before the state changes.
    if (!write.messageId.isEmpty()) {
        const RetCode idWritten = cache.setString(ORVTOOLS_SETTINGS_NS, SETTINGS_MESSAGE_ID, write.messageId);
        if (idWritten != OK)
            return {RequestStateOutcome::Refused, idWritten, checked.found};
    }
    const RetCode stateWritten = cache.setString(ORVTOOLS_SETTINGS_NS, SETTINGS_REQUEST_STATUS, write.state);
    if (stateWritten != OK)
        return {RequestStateOutcome::Refused, stateWritten, checked.found};
    // An installation that is over leaves no engine number behind: a dead one would stand beside
    // the next installation's engine (its result not looked at).
    if (isDeployStatus(checked.found, DeployStatus::Installing)
        && !isDeployStatus(write.state, DeployStatus::Installing))
        cache.setInteger(ORVTOOLS_NS, ORVTOOLS_ORVMAVO_PID, 0);
    return {RequestStateOutcome::Written, OK, checked.found};
}

QString changedRequestText(const RequestStateWrite& write, const RequestStateOutcome& outcome,
                           const QString& notWritten)
{
    return QStringLiteral("The request changed meanwhile: \"RequestStatus\" reads \"%1\" where %2 was expected, so "
                          "%3 is not written. What was done is kept (results stay recorded); check the request with "
                          "STATUS.")
        .arg(shownValue(outcome.found), statesText(statesWrittenOver(write.writer, write.begun)),
             notWritten.isEmpty() ? QLatin1Char('"') + write.state + QLatin1Char('"') : notWritten);
}
