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
#include "writerslock.h"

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

// A member of "ORVZELT" written with a state, by the type of its value.
void writeCompanion(CKVRInterface& cache, const StateCompanion& companion)
{
    switch (companion.value.type()) {
    case QVariant::Bool:
        cache.setBool(ORVTOOLS_NS, companion.member, companion.value.toBool());
        break;
    case QVariant::Int:
        cache.setInteger(ORVTOOLS_NS, companion.member, companion.value.toInt());
        break;
    default:
        cache.setString(ORVTOOLS_NS, companion.member, companion.value.toString());
        break;
    }
}

}  // namespace

RequestStateOutcome checkRequestState(CKVRInterface& cache, Step writer, bool begun)
{
    // Past the cache after a wait: the request may have changed while the writer waited. Under the
    // writers' lock only a read of this hold is current.
    const bool current = CWritersLock::currentHold() != 0 ? cache.requestReadUnderHold()
                                                          : cache.requestReadSinceWait();
    const RequestReadFrom from = current ? RequestReadFrom::Cache : RequestReadFrom::Controller;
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
    // No other agent process writes from the read below to the last write here.
    const CWritersLock lock;
    if (!lock.held())
        return {RequestStateOutcome::Unread, GENERAL_FAILURE, QString()};
    const RequestStateOutcome checked = checkRequestState(cache, write.writer, write.begun);
    if (checked.kind != RequestStateOutcome::Written)
        return checked;
    for (const StateCompanion& record : write.recordsFirst)
        writeCompanion(cache, record);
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
    for (const StateCompanion& companion : write.companions)
        writeCompanion(cache, companion);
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
